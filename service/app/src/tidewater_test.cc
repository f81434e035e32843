// The tidewater program as a whole: registration into redirected folders,
// installation against a stand-in for systemd's manager (same bus name,
// object, interface and method signatures as the real one), and a real
// tidewater process on a private bus, called through the project's own
// client code and through busctl and gdbus.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "orv/core/schema.h"
#include "orv/service/areas.h"
#include "orv/service/caches.h"
#include "orv/service/registration.h"
#include "orv/service/surface.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"

// Passed to posix_spawnp so children inherit the environment the fixture sets, including the
// system root and the notification socket.
extern char** environ;

namespace orv::service {
namespace {

// The shipped service answers every method of its four interfaces; an area
// left out of the build shows here rather than as a failing call in the field.
TEST(TidewaterAreas, EveryInterfaceMethodIsImplemented) {
  // Builds the table exactly as RunService does, so any method without a handler is listed by
  // Unimplemented.
  ServiceState state;
  MethodTable table(state);
  RegisterAreas(table);
  EXPECT_EQ(table.Unimplemented(), std::vector<std::string>{});
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with its output in files.
class Process {
 public:
  // Output goes to files in dir so it can be read after the process ends, even when it is killed.
  Process(std::vector<std::string> argv, const fs::path& dir)
      : out_(dir / "out"), err_(dir / "err") {
    // The shared counter gives each process its own out and err files, such as out1 and err1, then
    // out2 and err2.
    static int counter = 0;
    out_ += std::to_string(++counter);
    err_ += std::to_string(counter);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // posix_spawnp searches PATH for names like busctl; when spawning fails pid_ stays -1 and Wait
    // returns -1.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A process still running is killed and reaped so no child outlives its test.
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Sends sig to the child; a Process whose spawn failed or that was already reaped has pid_ -1.
  void Signal(int sig) const { kill(pid_, sig); }
  // Exit status, or -1 when it did not exit normally within the timeout.
  int Wait(std::chrono::seconds timeout = 60s) {
    // Polls waitpid with WNOHANG every 10 ms until the child exits or the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  [[nodiscard]] std::string out() const { return Slurp(out_); }
  [[nodiscard]] std::string err() const { return Slurp(err_); }

 private:
  pid_t pid_ = -1;
  fs::path out_, err_;
};

// Stand-in for org.freedesktop.systemd1 on the private bus: remembers the
// calls it gets and refuses the methods named by Refuse (AccessDenied, as
// systemd answers a caller without the right).
class FakeSystemd {
 public:
  // Connects to the session bus under the systemd manager's name, so the client code under test
  // talks to it as it would to systemd.
  FakeSystemd() : connection_(sdbus::createSessionBusConnection("org.freedesktop.systemd1")) {
    manager_ = sdbus::createObject(*connection_, "/org/freedesktop/systemd1");
    const std::string m = "org.freedesktop.systemd1.Manager";
    manager_->registerMethod("Reload").onInterface(m).implementedAs([this] { Log("Reload"); });
    manager_->registerMethod("EnableUnitFiles")
        .onInterface(m)
        .implementedAs([this](const std::vector<std::string>& files, bool runtime, bool force) {
          Log("EnableUnitFiles " + files.at(0) + (runtime ? " runtime" : "") +
              (force ? " force" : ""));
          // Reports that the unit has install information and no changes.
          return std::make_tuple(
              true, std::vector<sdbus::Struct<std::string, std::string, std::string>>{});
        });
    manager_->registerMethod("DisableUnitFiles")
        .onInterface(m)
        .implementedAs([this](const std::vector<std::string>& files, bool) {
          Log("DisableUnitFiles " + files.at(0));
          return std::vector<sdbus::Struct<std::string, std::string, std::string>>{};
        });
    manager_->registerMethod("LoadUnit").onInterface(m).implementedAs([this](const std::string& u) {
      Log("LoadUnit " + u);
      return sdbus::ObjectPath(kUnitPath);
    });
    manager_->registerMethod("StartUnit")
        .onInterface(m)
        .implementedAs([this](const std::string& u, const std::string& mode) {
          Log("StartUnit " + u + " " + mode);
          // StartUnit and StopUnit change the state ActiveState reports, so a stop makes the later
          // ActiveState read "inactive" and UninstallService skips its one-second wait.
          SetState("active");
          return sdbus::ObjectPath("/org/freedesktop/systemd1/job/1");
        });
    manager_->registerMethod("StopUnit")
        .onInterface(m)
        .implementedAs([this](const std::string& u, const std::string& mode) {
          Log("StopUnit " + u + " " + mode);
          SetState("inactive");
          return sdbus::ObjectPath("/org/freedesktop/systemd1/job/2");
        });
    manager_->finishRegistration();
    // The unit object is served at the one path LoadUnit returns, whatever unit name is asked for.
    unit_ = sdbus::createObject(*connection_, kUnitPath);
    unit_->registerProperty("ActiveState")
        .onInterface("org.freedesktop.systemd1.Unit")
        .withGetter([this] {
          const std::lock_guard lock(mutex_);
          return state_;
        });
    unit_->finishRegistration();
    // Calls are served on sdbus's own thread, so every shared field is read and written under
    // mutex_.
    connection_->enterEventLoopAsync();
  }
  ~FakeSystemd() { connection_->leaveEventLoop(); }
  FakeSystemd(const FakeSystemd&) = delete;
  FakeSystemd& operator=(const FakeSystemd&) = delete;

  // Returns the calls seen since the last TakeCalls and empties the list, so each check sees only
  // the calls of one step.
  std::vector<std::string> TakeCalls() {
    const std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  // Replaces the refused set; an empty set lets every call through.
  void Refuse(std::set<std::string> methods) {
    const std::lock_guard lock(mutex_);
    refused_ = std::move(methods);
  }

 private:
  static constexpr const char* kUnitPath = "/org/freedesktop/systemd1/unit/Tidewater_2eservice";
  // Records the call ("Method args..."), then refuses it when its method is listed.
  void Log(std::string call) {
    const std::lock_guard lock(mutex_);
    // The method name is the text before the first space, such as "EnableUnitFiles" in
    // "EnableUnitFiles /x force".
    const std::string method = call.substr(0, call.find(' '));
    calls_.push_back(std::move(call));
    // The call is recorded before the refusal, so refused calls still appear in TakeCalls;
    // throwing sdbus::Error makes sdbus send the error reply.
    if (refused_.count(method) != 0) {
      throw sdbus::Error("org.freedesktop.DBus.Error.AccessDenied", "refused by the test");
    }
  }
  void SetState(std::string state) {
    const std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::set<std::string> refused_;
  std::string state_ = "inactive";
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> manager_;
  std::unique_ptr<sdbus::IObject> unit_;
};

class TidewaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All files live in the temporary store's folder so each test starts from an empty root.
    root_ = store_.dir() / "root";
    // Children inherit this, so InstallLayout::FromEnvironment in tidewater resolves to the same
    // folders as layout_.
    setenv("TIDEWATER_SYSTEM_ROOT", root_.c_str(), 1);
    // Shortens the watchers' check interval for the running-service tests.
    setenv("TIDEWATER_CHECK_INTERVAL_MS", "500", 1);
    layout_ = InstallLayout::UnderRoot(root_);
  }
  void TearDown() override { unsetenv("TIDEWATER_SYSTEM_ROOT"); }

  // Prepends the built tidewater binary; output files go to the store's folder.
  Process Run(std::vector<std::string> args) {
    args.insert(args.begin(), TIDEWATER_BINARY);
    return Process(std::move(args), store_.dir());
  }
  static bool KeyExists(std::string_view path) {
    store::Key key;
    return store::Open(store::Root::kClassesRoot, path, store::Access::kRead, &key) ==
           store::Status::kOk;
  }
  // Returns nullopt when the key is missing as well as when the value is absent.
  static std::optional<std::string> Text(std::string_view path, std::string_view name) {
    store::Key key;
    if (store::Open(store::Root::kClassesRoot, path, store::Access::kRead, &key) !=
        store::Status::kOk) {
      return std::nullopt;
    }
    return core::schema::ReadText(key, name, 4096);
  }
  std::string AppId() const { return AppIdKeyPath(); }

  // Declared before bus_, so the bus is torn down before the store's folder.
  testsupport::TempStore store_;
  testsupport::DBusDaemon bus_;
  fs::path root_;
  InstallLayout layout_;
};

TEST_F(TidewaterTest, RegServerWritesTheEntriesAndUnregServerRemovesThem) {
  // The slash form here and the lowercase "-unregserver" below both select registration switches.
  Process reg = Run({"/RegServer"});
  ASSERT_EQ(reg.Wait(), 0) << reg.err();
  const std::string exe = fs::canonical(TIDEWATER_BINARY).string();
  EXPECT_EQ(Text(AppId(), ""), "Tidewater");
  EXPECT_EQ(Text("AppID\\tidewater", "AppID"), "{4D381932-68B6-4655-8265-10C986209267}");
  EXPECT_FALSE(Text(AppId(), "LocalService").has_value());
  for (const InterfaceSpec& spec : AllInterfaces()) {
    SCOPED_TRACE(spec.class_name);
    const std::string clsid = "CLSID\\" + std::string(spec.clsid);
    const std::string description = std::string(spec.class_name) + " Class";
    EXPECT_EQ(Text(spec.progid, ""), description);
    EXPECT_EQ(Text(std::string(spec.progid) + "\\CLSID", ""), spec.clsid);
    EXPECT_EQ(Text(std::string(spec.progid_independent) + "\\CurVer", ""), spec.progid);
    EXPECT_EQ(Text(clsid, ""), description);
    EXPECT_EQ(Text(clsid, "AppID"), "{4D381932-68B6-4655-8265-10C986209267}");
    // LocalServer32 holds the canonical binary path, since registration takes it from
    // /proc/self/exe.
    EXPECT_EQ(Text(clsid + "\\LocalServer32", ""), exe);
    EXPECT_EQ(Text(clsid + "\\VersionIndependentProgID", ""), spec.progid_independent);
    EXPECT_TRUE(KeyExists(clsid + "\\Programmable"));
    EXPECT_EQ(Text(clsid + "\\TypeLib", ""), "{6B09D368-BEBD-48CC-A90C-D45BC68605B4}");
  }
  EXPECT_EQ(Slurp(layout_.ActivationFile()), ActivationFileText(exe, false));
  const std::string policy = Slurp(layout_.PolicyFile());
  EXPECT_NE(policy.find("<policy group=\"orv\">"), std::string::npos);
  EXPECT_NE(policy.find("<deny own=\"org.orv.Tidewater\"/>"), std::string::npos);
  EXPECT_TRUE(fs::exists(layout_.interfaces_dir / "org.orv.Tidewater.IOrvXmlReg.xml"));
  // RegServer writes no unit; only "-Service" does.
  EXPECT_FALSE(fs::exists(layout_.UnitFile()));

  Process unreg = Run({"-unregserver"});
  ASSERT_EQ(unreg.Wait(), 0) << unreg.err();
  EXPECT_FALSE(KeyExists(AppId()));
  EXPECT_FALSE(KeyExists("AppID\\tidewater"));
  for (const InterfaceSpec& spec : AllInterfaces()) {
    EXPECT_FALSE(KeyExists(spec.progid));
    EXPECT_FALSE(KeyExists(spec.progid_independent));
    EXPECT_FALSE(KeyExists("CLSID\\" + std::string(spec.clsid)));
  }
  // Only each class's own subtree is removed; the shared parent keys stay.
  EXPECT_TRUE(KeyExists("CLSID"));
  EXPECT_TRUE(KeyExists("AppID"));
  EXPECT_FALSE(fs::exists(layout_.ActivationFile()));
  EXPECT_FALSE(fs::exists(layout_.PolicyFile()));
  EXPECT_FALSE(fs::exists(layout_.interfaces_dir / "org.orv.Tidewater.IOrvXmlReg.xml"));
}

TEST_F(TidewaterTest, ServiceInstallsAndStartsTheUnitAndRegServerRemovesIt) {
  // The manager must be on the bus before "-Service" runs, since InstallService connects to it
  // before writing the unit.
  FakeSystemd systemd;
  Process service = Run({"-Service"});
  ASSERT_EQ(service.Wait(), 0) << service.err();
  EXPECT_EQ(Text(AppId(), "LocalService"), "Tidewater");
  EXPECT_EQ(Text(AppId(), "ServiceParameters"), "-Service");
  const std::string unit = Slurp(layout_.UnitFile());
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("After=dbus.socket\n"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=" + fs::canonical(TIDEWATER_BINARY).string() + "\n"),
            std::string::npos);
  EXPECT_NE(Slurp(layout_.ActivationFile()).find("SystemdService=Tidewater.service"),
            std::string::npos);
  // EnableUnitFiles is asked with force but not runtime, and the unit is started in "replace"
  // mode.
  EXPECT_EQ(systemd.TakeCalls(),
            (std::vector<std::string>{"Reload",
                                      "EnableUnitFiles " + layout_.UnitFile().string() + " force",
                                      "StartUnit Tidewater.service replace"}));

  // Installing again does nothing: the service exists.
  EXPECT_EQ(InstallService(layout_, "/x"), 0);
  // The existing unit file makes InstallService return before connecting, so systemd receives no
  // call.
  EXPECT_TRUE(systemd.TakeCalls().empty());

  Process reg = Run({"-RegServer"});
  ASSERT_EQ(reg.Wait(), 0) << reg.err();
  // The second LoadUnit comes from ActiveState after the stop; since the state is "inactive" there
  // is no wait and no third query.
  EXPECT_EQ(
      systemd.TakeCalls(),
      (std::vector<std::string>{"LoadUnit Tidewater.service", "StopUnit Tidewater.service replace",
                                "LoadUnit Tidewater.service",  // its ActiveState
                                "DisableUnitFiles Tidewater.service", "Reload"}));
  EXPECT_FALSE(fs::exists(layout_.UnitFile()));
  EXPECT_FALSE(Text(AppId(), "LocalService").has_value());
  EXPECT_TRUE(KeyExists("Tidewater.OrvXmlReg.1"));
}

// True when every class entry of the four classes and the type library is there
// (all: true) or none is (all: false).
bool ClassEntries(bool all) {
  // The type library key is checked with every class's ProgIDs, CLSID and interface keys; all must
  // match the expected presence.
  std::vector<std::string> keys = {"TypeLib\\{6B09D368-BEBD-48CC-A90C-D45BC68605B4}"};
  for (const InterfaceSpec& spec : AllInterfaces()) {
    keys.emplace_back(spec.progid);
    keys.emplace_back(spec.progid_independent);
    keys.push_back("CLSID\\" + std::string(spec.clsid));
    keys.push_back("Interface\\" + std::string(spec.iid));
  }
  for (const std::string& path : keys) {
    store::Key key;
    const bool exists = store::Open(store::Root::kClassesRoot, path, store::Access::kRead, &key) ==
                        store::Status::kOk;
    if (exists != all) return false;
  }
  return true;
}

// A unit installation systemd refuses leaves the server unregistered, as
// UnregServer would (no class entries, no LocalService, no unit, no bus
// files), and the same command run again installs it.
TEST_F(TidewaterTest, RefusedUnitInstallationLeavesNoEntriesAndARerunInstalls) {
  FakeSystemd systemd;
  struct Case {
    std::set<std::string> refused;
    const char* complaint;
  };
  // A refusal of either step makes InstallService fail, which in turn rolls the whole registration
  // back.
  const Case cases[] = {
      {{"Reload"}, "Tidewater: Couldn't create service"},
      {{"EnableUnitFiles"}, "Tidewater: Couldn't create service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.refused.begin());
    systemd.Refuse(c.refused);
    Process refused = Run({"-Service"});
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(refused.err().find(c.complaint), std::string::npos) << refused.err();
    EXPECT_TRUE(ClassEntries(false));
    EXPECT_FALSE(KeyExists(AppId()));
    EXPECT_FALSE(KeyExists("AppID\\tidewater"));
    EXPECT_FALSE(fs::exists(layout_.UnitFile()));
    EXPECT_FALSE(fs::exists(layout_.ActivationFile()));
    EXPECT_FALSE(fs::exists(layout_.PolicyFile()));

    // With refusals lifted the same command must now complete, proving the rollback left nothing
    // that blocks a rerun.
    systemd.Refuse({});
    systemd.TakeCalls();
    Process rerun = Run({"-Service"});
    ASSERT_EQ(rerun.Wait(), 0) << rerun.err();
    EXPECT_TRUE(ClassEntries(true));
    EXPECT_EQ(Text(AppId(), "LocalService"), "Tidewater");
    EXPECT_TRUE(fs::exists(layout_.UnitFile()));
    EXPECT_EQ(systemd.TakeCalls(),
              (std::vector<std::string>{"Reload",
                                        "EnableUnitFiles " + layout_.UnitFile().string() + " force",
                                        "StartUnit Tidewater.service replace"}));

    // Unregistering at the end of each case gives the next case an empty starting point.
    Process unreg = Run({"-UnregServer"});
    ASSERT_EQ(unreg.Wait(), 0) << unreg.err();
  }
}

// An uninstallation systemd refuses leaves the unit file and every entry
// and file (the unit stays enabled, so the registration must too); the same
// command run again stops, disables and removes the unit, then the entries.
TEST_F(TidewaterTest, FailedUninstallLeavesTheEntriesAndARerunFinishes) {
  FakeSystemd systemd;
  struct Case {
    const char* refused;
    const char* complaint;
  };
  // Each case refuses one step of UninstallService; every refusal must leave the unit file, the
  // entries and the bus files.
  const Case cases[] = {
      {"LoadUnit", "Tidewater: Couldn't open service"},
      {"StopUnit", "Tidewater: Couldn't stop service"},
      {"DisableUnitFiles", "Tidewater: Couldn't delete service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    // The install itself must succeed, so refusals from the previous case are cleared first.
    systemd.Refuse({});
    Process service = Run({"-Service"});
    ASSERT_EQ(service.Wait(), 0) << service.err();

    systemd.Refuse({c.refused});
    Process refused = Run({"-UnregServer"});
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(refused.err().find(c.complaint), std::string::npos) << refused.err();
    EXPECT_TRUE(ClassEntries(true));
    EXPECT_EQ(Text(AppId(), "LocalService"), "Tidewater");
    EXPECT_TRUE(KeyExists("AppID\\tidewater"));
    EXPECT_TRUE(fs::exists(layout_.UnitFile()));
    EXPECT_TRUE(fs::exists(layout_.ActivationFile()));

    systemd.Refuse({});
    systemd.TakeCalls();
    Process rerun = Run({"-UnregServer"});
    ASSERT_EQ(rerun.Wait(), 0) << rerun.err();
    // The rerun's calls are searched for the disable rather than compared whole, since the exact
    // order is checked elsewhere.
    const auto calls = systemd.TakeCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "DisableUnitFiles Tidewater.service"),
              calls.end());
    EXPECT_TRUE(ClassEntries(false));
    EXPECT_FALSE(KeyExists(AppId()));
    EXPECT_FALSE(fs::exists(layout_.UnitFile()));
    EXPECT_FALSE(fs::exists(layout_.ActivationFile()));
  }
}

// The files registration installs are read by the bus daemon and systemd
// and written by root only, whatever umask the installer runs with.
TEST_F(TidewaterTest, InstalledFilesAre0644InFolders0755WhateverTheUmask) {
  FakeSystemd systemd;
  // A restrictive and an open umask are both tried; the installed modes must be the same in each.
  for (const mode_t mask : {mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    // Removing the root makes MakeFolders create every folder again under the current umask.
    fs::remove_all(root_);
    const mode_t old = ::umask(mask);
    Process service = Run({"-Service"});
    const int status = service.Wait();
    ::umask(old);
    ASSERT_EQ(status, 0) << service.err();
    std::vector<fs::path> files = {layout_.UnitFile(), layout_.ActivationFile(),
                                   layout_.PolicyFile()};
    for (const auto& entry : fs::directory_iterator(layout_.interfaces_dir)) {
      files.push_back(entry.path());
    }
    // Three fixed files plus five in the interfaces folder; a temporary file left behind there
    // would raise the count.
    EXPECT_EQ(files.size(), 3U + 5U);
    for (const fs::path& file : files) {
      EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644)) << file;
      // Every folder from the file up to the store's folder must be 0755, covering all the folders
      // registration created.
      for (fs::path dir = file.parent_path(); dir != store_.dir(); dir = dir.parent_path()) {
        EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0755)) << dir;
      }
    }
    // Written beside and renamed: nothing else is left in the folders.
    for (const fs::path& dir : {layout_.unit_dir, layout_.activation_dir, layout_.policy_dir}) {
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << dir;
    }
    systemd.TakeCalls();
  }
}

// Where systemd-analyze is, or empty.
std::string SystemdAnalyze() {
  // Returns the first executable systemd-analyze found in these folders.
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::string path = std::string(dir) + "/systemd-analyze";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// The unit the service installs is valid and scores "OK" or better in
// systemd's exposure assessment (it scored 5.3 "MEDIUM" before its sandbox).
TEST_F(TidewaterTest, InstalledUnitVerifiesAndIsWellConfined) {
  const std::string analyze = SystemdAnalyze();
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  FakeSystemd systemd;
  Process service = Run({"-Service"});
  ASSERT_EQ(service.Wait(), 0) << service.err();
  const std::string unit = layout_.UnitFile().string();

  // verify must exit 0 and print no warning naming the unit file.
  Process verify({analyze, "verify", unit}, store_.dir());
  EXPECT_EQ(verify.Wait(), 0) << verify.out() << verify.err();
  EXPECT_EQ(verify.err().find(layout_.UnitFile().filename().string() + ":"), std::string::npos)
      << verify.err();

  // --offline assesses the file alone, without a running systemd.
  Process security({analyze, "security", "--offline=true", "--no-pager", unit}, store_.dir());
  ASSERT_EQ(security.Wait(), 0) << security.err();
  const std::string out = security.out();
  const std::string head = "Overall exposure level for Tidewater.service: ";
  const auto at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out << security.err();
  std::istringstream line(out.substr(at + head.size()));
  // Starting above any possible score makes a failed parse fail the exposure check.
  double exposure = 99;
  std::string level;
  line >> exposure >> level;
  EXPECT_TRUE(level == "OK" || level == "SAFE" || level == "PERFECT") << level << "\n" << out;
  EXPECT_LT(exposure, 5.0) << out;
}

TEST_F(TidewaterTest, FailuresPrintTheTextsAndSetTheStatus) {
  // No service manager on this bus.
  Process service = Run({"-Service"});
  // No manager is on this bus, so InstallService fails after the entries were written and the
  // rollback removes them, leaving no AppID key.
  EXPECT_EQ(service.Wait(), 1);
  EXPECT_NE(service.err().find("Tidewater: Couldn't open service manager"), std::string::npos)
      << service.err();
  EXPECT_FALSE(fs::exists(layout_.UnitFile()));
  EXPECT_FALSE(KeyExists(AppId()));

  // A unit file left behind cannot be removed without the manager either.
  fs::create_directories(layout_.unit_dir);
  // A unit file planted by hand makes UninstallService need the manager, which is absent here.
  std::ofstream(layout_.UnitFile()) << "[Unit]\n";
  Process unreg = Run({"-UnregServer"});
  EXPECT_EQ(unreg.Wait(), 1);
  EXPECT_NE(unreg.err().find("Couldn't open service manager"), std::string::npos);
  fs::remove(layout_.UnitFile());

  // Not registered: start refuses.
  Process start = Run({});
  // With no switch and no AppID key, TidewaterMain refuses before starting the server.
  EXPECT_EQ(start.Wait(), 1);
  EXPECT_NE(start.err().find("not registered"), std::string::npos);
}

// Waits until the service owns its name on the bus.
bool WaitForName(sdbus::IConnection& connection) {
  auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  // Up to 3000 checks 10 ms apart, about thirty seconds, before giving up.
  for (int i = 0; i < 3000; ++i) {
    bool has = false;
    bus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string(kBusName))
        .storeResultsTo(has);
    if (has) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(TidewaterTest, ARunningServiceAnswersOnTheBusAndStopsOnSigterm) {
  // Registration must come first: without the AppID key the plain run exits with "not registered".
  ASSERT_EQ(Run({"-RegServer"}).Wait(), 0);
  Process service = Run({});
  auto connection = sdbus::createSessionBusConnection();
  ASSERT_TRUE(WaitForName(*connection)) << service.err();

  auto reg = sdbus::createProxy(*connection, std::string(kBusName), "/org/orv/Tidewater/OrvXmlReg");
  std::string out;
  // ORVSayHello returns its argument unchanged.
  reg->callMethod("ORVSayHello")
      .onInterface("org.orv.Tidewater.IOrvXmlReg")
      .withArguments(std::string("hello"))
      .storeResultsTo(out);
  EXPECT_EQ(out, "hello");

  // Introspection serves every method of the checked-in XML, with its arguments.
  for (const InterfaceSpec& spec : AllInterfaces()) {
    SCOPED_TRACE(spec.dbus_name);
    auto proxy = sdbus::createProxy(*connection, std::string(kBusName), ClassObjectPath(spec.id));
    std::string xml;
    proxy->callMethod("Introspect")
        .onInterface("org.freedesktop.DBus.Introspectable")
        .storeResultsTo(xml);
    pugi::xml_document served, checked_in;
    ASSERT_TRUE(served.load_string(xml.c_str()));
    // The checked-in XML is the contract: every one of its methods must be served with the same
    // arguments in the same order, names, types and directions.
    ASSERT_TRUE(checked_in.load_file(
        (fs::path(ORV_SERVICE_XML_DIR) / (std::string(spec.dbus_name) + ".xml")).c_str()));
    const auto served_iface =
        served.child("node").find_child_by_attribute("interface", "name", spec.dbus_name.data());
    ASSERT_TRUE(served_iface);
    for (const auto method : checked_in.child("node").child("interface").children("method")) {
      const auto found =
          served_iface.find_child_by_attribute("method", "name", method.attribute("name").value());
      ASSERT_TRUE(found) << method.attribute("name").value();
      auto served_arg = found.children("arg").begin();
      for (const auto arg : method.children("arg")) {
        ASSERT_NE(served_arg, found.children("arg").end());
        EXPECT_STREQ(served_arg->attribute("name").value(), arg.attribute("name").value());
        EXPECT_STREQ(served_arg->attribute("type").value(), arg.attribute("type").value());
        EXPECT_STREQ(served_arg->attribute("direction").value(),
                     arg.attribute("direction").value());
        ++served_arg;
      }
    }
    for (const auto prop : checked_in.child("node").child("interface").children("property")) {
      const auto found =
          served_iface.find_child_by_attribute("property", "name", prop.attribute("name").value());
      ASSERT_TRUE(found);
      // Every property of the checked-in interface must be served as read-write.
      EXPECT_STREQ(found.attribute("access").value(), "readwrite");
    }
  }

  // The shell tools see the same contract.
  const fs::path dir = store_.dir();
  // busctl prints the reply's signature, then the value.
  Process busctl({"busctl", "--user", "call", "org.orv.Tidewater", "/org/orv/Tidewater/OrvXmlReg",
                  "org.orv.Tidewater.IOrvXmlReg", "ORVSayHello", "s", "from busctl"},
                 dir);
  EXPECT_EQ(busctl.Wait(), 0) << busctl.err();
  EXPECT_EQ(busctl.out(), "s \"from busctl\"\n");
  Process gdbus({"gdbus", "call", "--session", "--dest", "org.orv.Tidewater", "--object-path",
                 "/org/orv/Tidewater/OrvXmlReg", "--method",
                 "org.orv.Tidewater.IOrvXmlReg.ORVUpdateRegistry", "<not xml"},
                dir);
  // Malformed XML must come back as a D-Bus error with the service's Fail name rather than a
  // success.
  EXPECT_NE(gdbus.Wait(), 0);
  EXPECT_NE(gdbus.err().find("org.orv.Tidewater.Error.Fail"), std::string::npos) << gdbus.err();
  Process factory({"gdbus", "call", "--session", "--dest", "org.orv.Tidewater", "--object-path",
                   "/org/orv/Tidewater", "--method", "org.orv.Tidewater.Factory.CreateInstance",
                   "Tidewater.OrvGroupInterface"},
                  dir);
  EXPECT_EQ(factory.Wait(), 0) << factory.err();
  // The factory hands out object paths; the first instance created on a fresh service is number 1.
  EXPECT_EQ(factory.out(), "(objectpath '/org/orv/Tidewater/OrvGroupInterface/1',)\n");

  // SIGTERM must end the service with status 0; console mode prints its diagnostic lines to
  // stdout.
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_NE(service.out().find("Service started\n"), std::string::npos) << service.out();
}

TEST_F(TidewaterTest, ConsoleModeStopsOnSigint) {
  ASSERT_EQ(Run({"-RegServer"}).Wait(), 0);
  Process service = Run({});
  auto connection = sdbus::createSessionBusConnection();
  ASSERT_TRUE(WaitForName(*connection)) << service.err();
  // SIGINT is waited for only in console mode, so it stops this run.
  service.Signal(SIGINT);
  EXPECT_EQ(service.Wait(), 0);
}

// systemd's side of sd_notify: a datagram socket named by NOTIFY_SOCKET.
class NotifySocket {
 public:
  // A datagram socket bound at path receives what the child sends with sd_notify.
  explicit NotifySocket(const fs::path& path) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf truncates a path longer than sun_path instead of overflowing it.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    // Children started afterwards inherit NOTIFY_SOCKET through environ; the destructor removes it
    // again.
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // Waits for a message containing `text`.
  bool WaitFor(std::string_view text) {
    // Up to 60 one-second polls; messages that do not contain text are read and dropped.
    for (int i = 0; i < 60; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buffer[512];
      // Each datagram is one sd_notify message; at most 512 bytes of it are examined.
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).find(text) !=
                       std::string_view::npos) {
        return true;
      }
    }
    return false;
  }

  [[nodiscard]] bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST_F(TidewaterTest, ServiceModeReportsToSystemdAndKeepsQuiet) {
  ASSERT_EQ(Run({"-RegServer"}).Wait(), 0);
  // Writes LocalService directly into the same store the child reads, turning on service mode
  // without installing a unit.
  ASSERT_EQ(WriteLocalService(), store::Status::kOk);
  NotifySocket notify(store_.dir() / "notify");
  ASSERT_TRUE(notify.bound());
  Process service = Run({});
  ASSERT_TRUE(notify.WaitFor("READY=1")) << service.err();
  auto connection = sdbus::createSessionBusConnection();
  ASSERT_TRUE(WaitForName(*connection));
  service.Signal(SIGTERM);
  EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
  EXPECT_EQ(service.Wait(), 0);
  // Nothing may reach stdout in service mode, not even the "Service started" line.
  EXPECT_EQ(service.out(), "");  // diagnostic lines are dropped in service mode
}

TEST_F(TidewaterTest, LocalServiceWithoutSystemdRunsInConsoleMode) {
  ASSERT_EQ(Run({"-RegServer"}).Wait(), 0);
  // LocalService is set but no NOTIFY_SOCKET exists, so sd_notify returns 0 and tidewater falls
  // back to console mode, which SIGINT stops and which prints its lines.
  ASSERT_EQ(WriteLocalService(), store::Status::kOk);
  Process service = Run({});
  auto connection = sdbus::createSessionBusConnection();
  ASSERT_TRUE(WaitForName(*connection)) << service.err();
  service.Signal(SIGINT);
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_NE(service.out().find("Service started"), std::string::npos);
}

}  // namespace
}  // namespace orv::service
