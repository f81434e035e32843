#pragma once

// Test and benchmark support: a dockportal (and, where wanted, a tidewater)
// process on loopback with a users file in a temporary folder. The caller
// owns the TempStore / DBusDaemon that the children inherit.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orv/portal/server.h"
#include "orv/portal/users.h"
#include "orv/soap/client.h"
#include "orv/store/store.h"
#include "orv/support/variant.h"

extern char** environ;

namespace orv::portal::testing {

inline constexpr const char* kAdminUser = "admin";
inline constexpr const char* kAdminPassword = "correct-horse-7";
inline constexpr const char* kTerminalUser = "kiosk";
inline constexpr const char* kTerminalPassword = "terminal-pass-9";

// A child process started without a shell; SIGTERM and reaped on destruction.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { Stop(); }
  Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      Stop();
      pid_ = o.pid_;
      o.pid_ = -1;
    }
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Exit status after SIGTERM (-1 when not running).
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // Waits for the child to end by itself.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  [[nodiscard]] bool Running() const {
    if (pid_ <= 0) return false;
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls until `ready` holds or the timeout passes.
template <typename Fn>
bool WaitFor(Fn&& ready, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// Writes a users file with an admin and a terminal account.
inline bool WriteUsers(const std::filesystem::path& path) {
  std::vector<UserEntry> users;
  const auto admin = HashPassword(kAdminPassword);
  const auto term = HashPassword(kTerminalPassword);
  if (!admin || !term) return false;
  users.push_back({kAdminUser, Role::kAdmin, *admin});
  users.push_back({kTerminalUser, Role::kTerminal, *term});
  std::string error;
  return SaveUsersFile(path, users, &error);
}

inline std::string DockportalBinary() {
#ifdef DOCKPORTAL_BIN
  return DOCKPORTAL_BIN;
#else
  const char* bin = std::getenv("DOCKPORTAL_BIN");
  return bin != nullptr ? bin : "dockportal";
#endif
}

inline std::optional<std::string> TidewaterBinary() {
#ifdef TIDEWATER_BIN
  return std::string(TIDEWATER_BIN);
#else
  const char* bin = std::getenv("TIDEWATER_BIN");
  if (bin == nullptr || *bin == '\0') return std::nullopt;
  return std::string(bin);
#endif
}

// The service as the portal's own description gives it.
inline std::shared_ptr<const soap::Service> DockService() {
  static const std::shared_ptr<const soap::Service> service = [] {
    auto r = soap::ParseWsdl(WsdlText(), "DOCKremote", "DOCKregistrySoapPort");
    return r.ok() ? std::make_shared<const soap::Service>(std::move(*r.value)) : nullptr;
  }();
  return service;
}

// The root argument: &H80000002 as a signed 32-bit number.
inline support::Variant Root() { return support::Variant(static_cast<std::int32_t>(0x80000002U)); }

// A call's result as text, Boolean or texts; failures show as text that no
// expected value equals.
inline std::string TextOf(const soap::Result<support::Variant>& r) {
  if (!r.ok()) return "<error " + std::to_string(r.error.number) + ": " + r.error.description + ">";
  const auto* text = r.value->text();
  return text != nullptr ? *text : "<not a text>";
}
inline bool IsTrue(const soap::Result<support::Variant>& r) {
  return r.ok() && *r.value == support::Variant(true);
}
inline std::vector<std::string> ItemsOf(const soap::Result<support::Variant>& r) {
  if (!r.ok()) return {"<error " + r.error.description + ">"};
  return soap::TextsOf(*r.value).value_or(std::vector<std::string>{"<not an array>"});
}

// An argument element exactly as written.
inline soap::Element Arg(std::string name, std::string text, std::string xsi_type = "") {
  soap::Element e;
  e.name = std::move(name);
  e.text = std::move(text);
  e.xsi_type = std::move(xsi_type);
  return e;
}
inline soap::Element RootArg() { return Arg("root", "-2147483646", "xsd:int"); }

// A request envelope of the service, for tests that send it by hand.
inline std::string EnvelopeOf(std::string_view operation, const std::vector<soap::Element>& args) {
  auto r = soap::RequestEnvelope("urn:orv:dockremote", operation, args);
  return r.ok() ? *r.value : std::string();
}

// A running dockportal on 127.0.0.1 with an ephemeral port. The store
// (ORV_MACHINE_STORE) must be set up by the caller before Start.
class Portal {
 public:
  explicit Portal(std::filesystem::path dir) : dir_(std::move(dir)) {}

  bool Start(const std::vector<std::string>& extra = {}, const std::string& config_text = "") {
    std::filesystem::create_directories(dir_);
    users_ = dir_ / "users";
    if (!std::filesystem::exists(users_) && !WriteUsers(users_)) return false;
    const auto config = dir_ / "dockportal.conf";
    std::ofstream(config) << config_text;
    const auto port_file = dir_ / "port";
    std::filesystem::remove(port_file);
    std::vector<std::string> argv = {DockportalBinary(), "--config",        config.string(),
                                     "--users",          users_.string(),   "--address",
                                     "127.0.0.1",        "--port",          "0",
                                     "--port-file",      port_file.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child_ = Child(argv, dir_ / "dockportal.log");
    if (!child_.started()) return false;
    if (!WaitFor([&] { return std::filesystem::exists(port_file) || !child_.Running(); })) {
      return false;
    }
    const auto text = ReadFile(port_file);
    if (text.empty()) return false;
    port_ = std::stoi(text);
    return port_ > 0;
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string Log() const { return ReadFile(dir_ / "dockportal.log"); }
  [[nodiscard]] const std::filesystem::path& users_file() const { return users_; }
  Child& child() { return child_; }

  [[nodiscard]] std::string Url(const std::string& path = "/Portal") const {
    return BaseUrl() + path + "/DOCKremote.wsdl";
  }
  // A client of the SOAP service; the credentials go as HTTP Basic.
  [[nodiscard]] soap::Client Client(const std::string& user = kAdminUser,
                                    const std::string& password = kAdminPassword,
                                    const std::string& path = "/Portal") const {
    return soap::Client(DockService(), {Url(path), user, password});
  }
  [[nodiscard]] std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path users_;
  Child child_;
  int port_ = 0;
};

// Points "InstallationDirectory" at `dir`.
inline bool SetInstallationDirectory(const std::filesystem::path& dir) {
  store::Key key;
  if (store::Create(store::Root::kLocalMachine, "Software\\Orv\\Kestrel Management",
                    store::Access::kFull, &key) != store::Status::kOk) {
    return false;
  }
  const auto text = dir.string();
  return key.WriteValue("InstallationDirectory", store::kString, text) == store::Status::kOk;
}

// A value of the machine store as it stands; `missing` says "<no key>" or
// "<no value>" when it is not there.
struct StoredValue {
  std::string missing;
  std::uint32_t type = 0;
  std::string data;
};
inline StoredValue ReadStored(const std::string& key, const std::string& name) {
  StoredValue v;
  store::Key k;
  if (store::Open(store::Root::kLocalMachine, key, store::Access::kRead, &k) !=
      store::Status::kOk) {
    v.missing = "<no key>";
  } else if (k.ReadValue(name, 4096, &v.type, &v.data) != store::Status::kOk) {
    v.missing = "<no value>";
  }
  return v;
}
// A text value up to its terminator, or what is missing.
inline std::string StoredText(const std::string& key, const std::string& name) {
  const auto v = ReadStored(key, name);
  return v.missing.empty() ? v.data.substr(0, v.data.find('\0')) : v.missing;
}

}  // namespace orv::portal::testing
