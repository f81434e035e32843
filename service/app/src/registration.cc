/*
 * Turns the program into a registered server and back: it writes the class store entries, the
 * D-Bus activation, policy and introspection files and, for service mode, a systemd unit that it
 * enables and starts through a ServiceManager. RegisterServer always runs UninstallService first,
 * then writes the store entries, then the bus files, and only then the unit, rolling the entries
 * and files back when the unit cannot be installed. UnregisterServer reverses that order and
 * removes the unit before anything else. Every installed file goes through WriteFile, which writes
 * a temporary sibling and renames it over the target. Only WritePackageFiles,
 * RegisterPackagedServer and TidewaterMain's switches drive this without a user at the keyboard.
 */
#include "orv/service/registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "orv/core/schema.h"
#include "orv/service/caller_access.h"
#include "orv/service/interface_descriptions.h"
#include "orv/service/surface.h"
#include "orv/service/systemd_client.h"

namespace orv::service {

namespace fs = std::filesystem;

namespace {

// Every key this file writes or removes lies below this one root.
constexpr store::Root kClassesRoot = store::Root::kClassesRoot;

// Prints "<service name>: text (detail)" on stderr; the parentheses are left out when detail is
// empty.
void Complain(std::string_view text, const std::string& detail = {}) {
  std::cerr << kServiceName << ": " << text;
  if (!detail.empty()) std::cerr << " (" << detail << ")";
  std::cerr << "\n";
}

// Installed files are read by the bus daemon and systemd (and anyone who
// looks), never written but by root: these modes, whatever the umask.
constexpr mode_t kInstalledFileMode = 0644;
constexpr mode_t kInstalledFolderMode = 0755;

// Creates the missing folders of `dir`.
bool MakeFolders(const fs::path& dir) {
  fs::path partial;
  // Walks the path one component at a time, so "/a/b" tries "/", then "/a", then "/a/b";
  // components that already exist fail with EEXIST and are skipped.
  for (const fs::path& part : dir) {
    partial /= part;
    // mkdir's mode is reduced by the umask, so a folder this call created is set to 0755
    // explicitly; folders that already existed keep their modes.
    if (::mkdir(partial.c_str(), kInstalledFolderMode) == 0) {
      if (::chmod(partial.c_str(), kInstalledFolderMode) != 0) return false;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  std::error_code ec;
  // The final check catches a component that exists but is not a folder, since mkdir reports
  // EEXIST for it too; an empty path also fails here.
  return fs::is_directory(dir, ec);
}

// Loops because write may take only part of the text; EINTR retries, and any other error or a
// zero-byte write returns false.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Written beside and renamed over the old file, so a reader (the bus daemon
// reloading its policy) sees the old or the new file whole.
bool WriteFile(const fs::path& path, const std::string& text) {
  // The temporary file sits in the same folder so the rename below stays within one file system
  // and replaces the target in one step.
  if (!MakeFolders(path.parent_path())) return false;
  const fs::path temp =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()));
  ::unlink(temp.c_str());  // left by a run that died
  // O_EXCL with O_NOFOLLOW refuses to write through a file or link that appeared at the temporary
  // name after the unlink above.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kInstalledFileMode);
  if (fd < 0) return false;
  // fchmod overrides the umask that open applied to the mode; fsync makes the contents durable
  // before the rename publishes them.
  bool ok = ::fchmod(fd, kInstalledFileMode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  // close runs even when an earlier step failed, so the descriptor is never leaked, and its
  // failure also counts.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  // Whatever failed, the temporary file is removed and the old target is left as it was.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Only the last component is kept, so "/usr/bin/tidewater" yields "tidewater", the name of its
// AppID key.
std::string FileName(const std::string& executable) {
  return fs::path(executable).filename().string();
}

// Writes the default (unnamed) text value of `path`, creating the key.
store::Status SetDefault(std::string_view path, std::string_view text) {
  // Create opens the key when it already exists, so rewriting an entry overwrites its value.
  store::Key key;
  store::Status status = store::Create(kClassesRoot, path, store::Access::kFull, &key);
  if (status != store::Status::kOk) return status;
  return core::schema::WriteText(key, "", text);
}

// Makes a key with no value, for entries whose presence alone carries meaning, such as
// "Programmable".
store::Status CreateKey(std::string_view path) {
  store::Key key;
  return store::Create(kClassesRoot, path, store::Access::kFull, &key);
}

store::Status SetNamed(std::string_view path, std::string_view name, std::string_view text) {
  store::Key key;
  store::Status status = store::Create(kClassesRoot, path, store::Access::kFull, &key);
  if (status != store::Status::kOk) return status;
  return core::schema::WriteText(key, name, text);
}

// Removes a key with its subtree; a missing key is not an error.
store::Status RemoveTree(std::string_view path) {
  // Treating kNotFound as success makes each removal idempotent, so unregistering twice or after a
  // partial failure succeeds.
  const store::Status status = store::Key::OfRoot(kClassesRoot).DeleteTree(path);
  return status == store::Status::kNotFound ? store::Status::kOk : status;
}

// Callers pass calls in braces; those calls are all evaluated left to right before this runs, so
// every write is attempted and only the first failure is reported.
store::Status First(std::initializer_list<store::Status> statuses) {
  for (const store::Status s : statuses) {
    if (s != store::Status::kOk) return s;
  }
  return store::Status::kOk;
}

std::string Quoted(const std::string& path) {
  if (path.find_first_of(" \t\"'\\") == std::string::npos) return path;
  std::string out = "\"";
  for (const char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A word of a unit file: quoted when it must be, "%" doubled (systemd
// expands specifiers there); nullopt for a text a unit line cannot carry.
std::optional<std::string> UnitWord(const std::string& text) {
  // Any control character, newline included, would end or corrupt the unit line, so such text is
  // refused outright.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  std::string out;
  // Quoting first and doubling "%" second, so /opt/50%/tw becomes /opt/50%%/tw and systemd reads
  // back the literal path.
  for (const char c : Quoted(text)) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// The one versioned type library key that class and interface entries point at and that
// RemoveClassEntries deletes as a whole.
std::string TypeLibVersionKey() { return "TypeLib\\" + std::string(kTypeLibId) + "\\1.0"; }

}  // namespace

// ------------------------------------------------------------- layout ----

InstallLayout InstallLayout::UnderRoot(const fs::path& root) {
  // The braces fill unit, activation, policy and interfaces folders in that order, each below
  // root; a root of "/" gives the real system folders.
  return {root / "etc/systemd/system", root / "usr/share/dbus-1/system-services",
          root / "usr/share/dbus-1/system.d", root / "usr/share/dbus-1/interfaces"};
}

InstallLayout InstallLayout::FromEnvironment() {
  // An unset or empty TIDEWATER_SYSTEM_ROOT means "/", so only a non-empty value redirects
  // installation.
  const char* root = std::getenv("TIDEWATER_SYSTEM_ROOT");
  return UnderRoot(root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/"));
}

fs::path InstallLayout::UnitFile() const { return unit_dir / std::string(kUnitName); }
fs::path InstallLayout::ActivationFile() const {
  return activation_dir / (std::string(kBusName) + ".service");
}
fs::path InstallLayout::PolicyFile() const {
  return policy_dir / (std::string(kBusName) + ".conf");
}

// Starts from the built-in installation folder and takes the management key's value instead only
// when it can be read and is non-empty.
std::vector<std::string> UnitWritablePaths() {
  std::string installation(core::schema::kDefaultInstallationDirectory);
  store::Key management;
  if (core::schema::OpenManagement("", store::Access::kRead, &management) == store::Status::kOk) {
    if (auto named = core::schema::ReadText(management, core::schema::kInstallationDirectory,
                                            core::schema::kInstallationDirectoryCapacity);
        named && !named->empty()) {
      installation = std::move(*named);
    }
  }
  return UnitWritablePaths(store::BackendPath(store::Root::kLocalMachine), installation);
}

// The machine store's folder rather than its file is made writable, and "/root" is listed for
// root's own store.
std::vector<std::string> UnitWritablePaths(const std::string& machine_store,
                                           const std::string& installation) {
  // Root's own store (HKEY_CURRENT_USER of the registry XML methods) is
  // created below $HOME/.config when missing.
  return {fs::path(machine_store).parent_path().lexically_normal().string(),
          fs::path(installation).lexically_normal().string(), "/root"};
}

// Each writable path becomes a ReadWritePaths line prefixed with "-", which tells systemd to
// ignore a path that does not exist.
std::string UnitFileText(const std::string& executable,
                         const std::vector<std::string>& writable_paths) {
  // "RPCSS" of the native service becomes the D-Bus socket. The service
  // talks only over AF_UNIX (the bus, the notification socket), writes only
  // the store, the installation directory and root's own store, and as root
  // needs just two capabilities: to give its files the group "orv"
  // (CAP_CHOWN) and to use store files another member of that group made
  // (CAP_DAC_OVERRIDE).
  std::string writable;
  for (const std::string& path : writable_paths) {
    // Empty and relative paths are refused as well as texts UnitWord rejects, since ReadWritePaths
    // takes only absolute paths.
    const auto word = path.empty() || path.front() != '/' ? std::nullopt : UnitWord("-" + path);
    if (!word) {
      Complain("Leaving out of ReadWritePaths a path a unit cannot name", path);
      continue;
    }
    writable += "ReadWritePaths=" + *word + "\n";
  }
  // ExecStart falls back to an empty word when the executable cannot be written; InstallService
  // and WritePackageFiles refuse such paths before calling here.
  return "[Unit]\n"
         "Description=Tidewater\n"
         "Requires=dbus.socket\n"
         "After=dbus.socket\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "NotifyAccess=main\n"
         "ExecStart=" +
         UnitWord(executable).value_or(std::string()) +
         "\n"
         "User=root\n"
         "Restart=no\n"
         "UMask=0027\n"
         "NoNewPrivileges=yes\n"
         "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE\n"
         "ProtectSystem=strict\n" +
         writable +
         "ProtectHome=read-only\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "DevicePolicy=closed\n"
         "PrivateNetwork=yes\n"
         "IPAddressDeny=any\n"
         "PrivateMounts=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "RestrictAddressFamilies=AF_UNIX\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "KeyringMode=private\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// The Exec line uses plain quoting without "%" doubling; SystemdService is added only in service
// mode so the bus daemon activates through the unit instead of running Exec itself.
std::string ActivationFileText(const std::string& executable, bool via_systemd) {
  std::string text = "[D-BUS Service]\nName=" + std::string(kBusName) +
                     "\nExec=" + Quoted(executable) + "\nUser=root\n";
  if (via_systemd) text += "SystemdService=" + std::string(kUnitName) + "\n";
  return text;
}

// Root may own the name and call anything; the group may call only the listed methods; everyone
// else is denied. dbus-daemon applies default-context policies before group and user ones, so the
// later allows override the default denies.
std::string PolicyFileText(std::string_view group) {
  const std::string name(kBusName);
  std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <policy user=\"root\">\n"
      "    <allow own=\"" +
      name +
      "\"/>\n"
      "    <allow send_destination=\"" +
      name +
      "\"/>\n"
      "  </policy>\n"
      "  <policy group=\"" +
      std::string(group) + "\">\n";
  // The group may call what is open to unprivileged callers, on the class
  // objects; the service checks the same table itself.
  for (const OpenMethod& method : OpenMethods()) {
    // One rule per open method, scoped to that interface's class object path, interface and
    // member, so a group member cannot reach other objects or methods.
    text += "    <allow send_destination=\"" + name + "\" send_path=\"" +
            ClassObjectPath(method.iface) + "\" send_interface=\"" +
            std::string(SpecOf(method.iface).dbus_name) + "\" send_member=\"" +
            std::string(method.method) + "\"/>\n";
  }
  text +=
      "  </policy>\n"
      "  <policy context=\"default\">\n"
      "    <deny own=\"" +
      name +
      "\"/>\n"
      "    <deny send_destination=\"" +
      name +
      "\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  return text;
}

// ------------------------------------------------------- store entries ----

std::string AppIdKeyPath() { return "AppID\\" + std::string(kAppId); }

// Two entries: the AppID key named after the service, and a key named after the executable's file
// name whose AppID value points back to it.
store::Status WriteAppIdEntries(const std::string& executable) {
  return First({SetDefault(AppIdKeyPath(), kServiceName),
                SetNamed("AppID\\" + FileName(executable), "AppID", kAppId)});
}

// Removes the same two keys WriteAppIdEntries makes; both removals run even when the first fails.
store::Status RemoveAppIdEntries(const std::string& executable) {
  return First({RemoveTree(AppIdKeyPath()), RemoveTree("AppID\\" + FileName(executable))});
}

// Each interface gets 15 entries: its ProgIDs with their CLSID and CurVer, the CLSID key with
// AppID, ProgIDs, Programmable, LocalServer32 and TypeLib, and the interface key with its TypeLib
// and Version.
store::Status WriteClassEntries(const std::string& executable, const InstallLayout& layout) {
  std::vector<store::Status> statuses;
  const std::string typelib(kTypeLibId);
  for (const InterfaceSpec& spec : AllInterfaces()) {
    const std::string description = std::string(spec.class_name) + " Class";
    const std::string progid(spec.progid);
    const std::string independent(spec.progid_independent);
    const std::string clsid_key = "CLSID\\" + std::string(spec.clsid);
    const std::string iface_key = "Interface\\" + std::string(spec.iid);
    // Every entry in the list is attempted before any status is checked, so a failure in the
    // middle still lets later entries be written.
    for (const store::Status s :
         {SetDefault(progid, description), SetDefault(progid + "\\CLSID", spec.clsid),
          SetDefault(independent, description), SetDefault(independent + "\\CLSID", spec.clsid),
          SetDefault(independent + "\\CurVer", progid), SetDefault(clsid_key, description),
          SetNamed(clsid_key, "AppID", kAppId), SetDefault(clsid_key + "\\ProgID", progid),
          SetDefault(clsid_key + "\\VersionIndependentProgID", independent),
          CreateKey(clsid_key + "\\Programmable"),
          SetDefault(clsid_key + "\\LocalServer32", executable),
          SetDefault(clsid_key + "\\TypeLib", typelib),
          SetDefault(iface_key, std::string(spec.interface_name) + " Interface"),
          SetDefault(iface_key + "\\TypeLib", typelib),
          SetNamed(iface_key + "\\TypeLib", "Version", "1.0")}) {
      statuses.push_back(s);
    }
  }
  // The type library key records the folder of the installed introspection files, so readers find
  // the interface descriptions through the store.
  statuses.push_back(SetDefault(TypeLibVersionKey(), "Tidewater 1.0 Type Library"));
  statuses.push_back(SetDefault(TypeLibVersionKey() + "\\FLAGS", "0"));
  statuses.push_back(
      SetDefault(TypeLibVersionKey() + "\\409\\dbus", layout.interfaces_dir.string()));
  // Returns the first failure in the order the entries were written.
  for (const store::Status s : statuses) {
    if (s != store::Status::kOk) return s;
  }
  return store::Status::kOk;
}

// Removal goes on past a failure so as much as possible is removed; the first failure is returned.
store::Status RemoveClassEntries() {
  store::Status result = store::Status::kOk;
  // Keeps only the first non-OK status; later statuses are ignored once one is recorded.
  auto keep_first = [&result](store::Status s) {
    if (result == store::Status::kOk) result = s;
  };
  for (const InterfaceSpec& spec : AllInterfaces()) {
    keep_first(RemoveTree(spec.progid));
    keep_first(RemoveTree(spec.progid_independent));
    keep_first(RemoveTree("CLSID\\" + std::string(spec.clsid)));
    keep_first(RemoveTree("Interface\\" + std::string(spec.iid)));
  }
  keep_first(RemoveTree("TypeLib\\" + std::string(kTypeLibId)));
  return result;
}

// Both named values go on the service's AppID key; TidewaterMain reads LocalService there to
// choose service mode.
store::Status WriteLocalService() {
  return First({SetNamed(AppIdKeyPath(), kLocalService, kServiceName),
                SetNamed(AppIdKeyPath(), kServiceParameters, kServiceParametersValue)});
}

// Only the LocalService value is removed and failures are ignored; a missing key means there is
// nothing to delete.
void DeleteLocalService() {
  store::Key key;
  if (store::Open(kClassesRoot, AppIdKeyPath(), store::Access::kFull, &key) == store::Status::kOk) {
    key.DeleteValue(kLocalService);
  }
}

// ----------------------------------------------------- service manager ----

namespace {

// The shared systemd client (systemd_client.h) behind the installer's interface.
class SystemdManager final : public ServiceManager {
 public:
  // Owns the client for as long as the manager lives; each override turns a SystemdError into text
  // for the caller.
  explicit SystemdManager(std::unique_ptr<SystemdClient> client) : client_(std::move(client)) {}

  bool Reload(std::string* error) override {
    return Text(error, [&](SystemdError* e) { return client_->Reload(e); });
  }
  bool EnableUnitFile(const std::string& file, std::string* error) override {
    return Text(error, [&](SystemdError* e) { return client_->EnableUnitFile(file, e); });
  }
  bool DisableUnitFile(const std::string& unit, std::string* error) override {
    return Text(error, [&](SystemdError* e) { return client_->DisableUnitFile(unit, e); });
  }
  bool LoadUnit(const std::string& unit, std::string* error) override {
    return Text(error, [&](SystemdError* e) { return client_->LoadUnit(unit, e).has_value(); });
  }
  bool StartUnit(const std::string& unit, std::string* error) override {
    return Text(error, [&](SystemdError* e) { return client_->StartUnit(unit, e).has_value(); });
  }
  bool StopUnit(const std::string& unit, std::string* error) override {
    return Text(error, [&](SystemdError* e) { return client_->StopUnit(unit, e).has_value(); });
  }
  // Not part of the ServiceManager interface; Connect uses it to prove the connection reaches
  // systemd.
  bool Reachable(std::string* error) {
    return Text(error, [&](SystemdError* e) { return client_->Ping(e); });
  }
  // Loads the unit to get its object path and reads its ActiveState; any failure yields an empty
  // string, which never equals "inactive" or "failed".
  std::string ActiveState(const std::string& unit) override {
    SystemdError error;
    const auto path = client_->LoadUnit(unit, &error);
    if (!path) return {};
    return client_->UnitProperty<std::string>(*path, "ActiveState", &error).value_or("");
  }

 private:
  // Runs fn with a fresh SystemdError and copies its text into *error only when fn reports
  // failure, leaving *error untouched on success.
  template <class Fn>
  static bool Text(std::string* error, Fn&& fn) {
    SystemdError e;
    if (fn(&e)) return true;
    *error = e.Text();
    return false;
  }

  std::unique_ptr<SystemdClient> client_;
};

}  // namespace

// Fails when the bus connection cannot be opened or the manager does not answer a ping, putting
// the reason in *error and returning nullptr.
std::unique_ptr<ServiceManager> ServiceManager::Connect(std::string* error) {
  SystemdError e;
  auto client = SystemdClient::Connect(&e);
  if (!client) {
    *error = e.Text();
    return nullptr;
  }
  auto manager = std::make_unique<SystemdManager>(std::move(client));
  // Opening the manager means reaching it: ask for something harmless.
  if (!manager->Reachable(error)) return nullptr;
  return manager;
}

// ------------------------------------------------------------- actions ----

int InstallService(const InstallLayout& layout, const std::string& executable) {
  std::error_code ec;
  // An existing unit file counts as installed, so this returns 0 without contacting systemd;
  // RegisterServer removes the unit beforehand so a fresh install still happens there.
  if (fs::exists(layout.UnitFile(), ec)) return 0;
  std::string error;
  // The manager is reached before any file is written, so a missing systemd leaves no unit file
  // behind.
  const auto manager = ServiceManager::Connect(&error);
  if (!manager) {
    Complain("Couldn't open service manager", error);
    return 1;
  }
  if (!UnitWord(executable)) {
    Complain("Couldn't create service", "the executable's path cannot go in a unit file");
    return 1;
  }
  // Writable paths are read from the store at install time, so an installation folder set in the
  // management key is honoured.
  if (!WriteFile(layout.UnitFile(), UnitFileText(executable, UnitWritablePaths()))) {
    Complain("Couldn't create service", "cannot write " + layout.UnitFile().string());
    return 1;
  }
  // Reload must precede enabling so systemd sees the new file; if either fails the unit file is
  // removed, keeping "file exists" equal to "installed".
  if (!manager->Reload(&error) || !manager->EnableUnitFile(layout.UnitFile().string(), &error)) {
    fs::remove(layout.UnitFile(), ec);
    Complain("Couldn't create service", error);
    return 1;
  }
  // A unit that is enabled but fails to start still counts as installed: the complaint is printed
  // and 0 is returned.
  if (!manager->StartUnit(std::string(kUnitName), &error)) {
    Complain("Couldn't start service", error);
  }
  return 0;
}

// No unit file means nothing to uninstall, so 0 is returned without contacting systemd.
int UninstallService(const InstallLayout& layout) {
  std::error_code ec;
  if (!fs::exists(layout.UnitFile(), ec)) return 0;
  std::string error;
  const auto manager = ServiceManager::Connect(&error);
  if (!manager) {
    Complain("Couldn't open service manager", error);
    return 1;
  }
  const std::string unit(kUnitName);
  if (!manager->LoadUnit(unit, &error)) {
    Complain("Couldn't open service", error);
    return 1;
  }
  // Each refusal leaves the unit file, so a rerun finds the service and tries again.
  if (!manager->StopUnit(unit, &error)) {
    Complain("Couldn't stop service", error);
    return 1;
  }
  // Any state other than "inactive" or "failed", including an empty string from a failed query,
  // leads to a one-second wait and a second query.
  const std::string state = manager->ActiveState(unit);
  if (state != "inactive" && state != "failed") {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the wait hint
    manager->ActiveState(unit);
  }
  // The unit is disabled only after it was stopped; refusal leaves the file so a rerun repeats the
  // whole sequence.
  if (!manager->DisableUnitFile(unit, &error)) {
    Complain("Couldn't delete service", error);
    return 1;
  }
  // The file is removed only after systemd has disabled the unit; errors from removal and the
  // final reload are ignored, and 0 is returned.
  fs::remove(layout.UnitFile(), ec);
  manager->Reload(&error);
  return 0;
}

namespace {

// The activation and policy files are chained with &&, so a failed activation file skips the
// policy file.
bool InstallBusFiles(const InstallLayout& layout, const std::string& executable, bool via_systemd) {
  bool ok = WriteFile(layout.ActivationFile(), ActivationFileText(executable, via_systemd)) &&
            WriteFile(layout.PolicyFile(), PolicyFileText());
  for (const IntrospectionFile& file : IntrospectionFiles()) {
    // WriteFile comes before "&& ok", so every introspection file is still attempted after an
    // earlier failure.
    ok = WriteFile(layout.interfaces_dir / std::string(file.name), std::string(file.text)) && ok;
  }
  return ok;
}

// Errors are ignored, so missing files and folders are fine; folders created by MakeFolders are
// left in place.
void RemoveBusFiles(const InstallLayout& layout) {
  std::error_code ec;
  fs::remove(layout.ActivationFile(), ec);
  fs::remove(layout.PolicyFile(), ec);
  for (const IntrospectionFile& file : IntrospectionFiles()) {
    fs::remove(layout.interfaces_dir / std::string(file.name), ec);
  }
}

// Prints the store status name as the detail and returns the exit code 1 for the caller to return.
int StoreFailure(std::string_view what, store::Status status) {
  Complain(what, std::string(store::StatusName(status)));
  return 1;
}

// Back to unregistered, as after UnregServer: classes registered for a
// service that is not installed would name a unit that does not exist.
void RollBackRegistration(const InstallLayout& layout, const std::string& executable) {
  // Both store removals run before the bus files go, and the first store failure is reported; the
  // bus files are removed even then.
  const store::Status classes = RemoveClassEntries();
  const store::Status app_id = RemoveAppIdEntries(executable);
  RemoveBusFiles(layout);
  if (const store::Status s = First({classes, app_id}); s != store::Status::kOk) {
    StoreFailure("Couldn't remove the registration entries", s);
  }
}

// The store entries of "RegServer" (as_service false) and "Service".
int WriteRegistrationEntries(const InstallLayout& layout, const std::string& executable,
                             bool as_service) {
  // The AppID entries come first because DeleteLocalService and WriteLocalService work on the
  // AppID key they create.
  if (const auto s = WriteAppIdEntries(executable); s != store::Status::kOk) {
    return StoreFailure("Couldn't write the AppID entries", s);
  }
  // LocalService is cleared in both modes, so RegServer after Service leaves console mode
  // selected; Service then writes it again.
  DeleteLocalService();
  if (as_service) {
    if (const auto s = WriteLocalService(); s != store::Status::kOk) {
      return StoreFailure("Couldn't write the AppID entries", s);
    }
  }
  if (const auto s = WriteClassEntries(executable, layout); s != store::Status::kOk) {
    return StoreFailure("Couldn't register the classes", s);
  }
  return 0;
}

}  // namespace

// Returns 0 on success and 1 on the first failure; an existing unit is always stopped and removed
// first, so switching from Service to RegServer leaves no unit.
int RegisterServer(const InstallLayout& layout, const std::string& executable, bool as_service) {
  // A unit that cannot be removed stops the whole registration before any entry is written.
  if (const int rc = UninstallService(layout); rc != 0) return rc;
  if (const int rc = WriteRegistrationEntries(layout, executable, as_service); rc != 0) return rc;
  // The bus policy must be in place before the unit starts and takes the name.
  if (!InstallBusFiles(layout, executable, as_service)) {
    Complain("Couldn't install the D-Bus files", layout.ActivationFile().parent_path().string());
    return 1;
  }
  if (!as_service) return 0;
  // The unit starts the service in service mode, so the entries come first
  // and go again when the unit cannot be installed.
  if (const int rc = InstallService(layout, executable); rc != 0) {
    // InstallService's own complaint is already printed; the rollback removes the entries and bus
    // files so nothing refers to a unit that does not exist.
    RollBackRegistration(layout, executable);
    return rc;
  }
  return 0;
}

int UnregisterServer(const InstallLayout& layout, const std::string& executable) {
  // The unit goes first: while it cannot be stopped, disabled and removed,
  // the entries and files stay, so a rerun finds both and finishes the job.
  if (const int rc = UninstallService(layout); rc != 0) {
    Complain("Registration left in place until the service is removed");
    return rc;
  }
  int rc = 0;
  // Removal of the class entries still runs when the AppID removal fails; the exit code keeps the
  // first reported failure.
  if (const auto s = RemoveAppIdEntries(executable); s != store::Status::kOk) {
    rc = StoreFailure("Couldn't remove the AppID entries", s);
  }
  if (const auto s = RemoveClassEntries(); s != store::Status::kOk && rc == 0) {
    rc = StoreFailure("Couldn't remove the class entries", s);
  }
  // Bus files go last and their failures are not reported.
  RemoveBusFiles(layout);
  return rc;
}

// Writes the unit and bus files only, with no store entries and no systemd calls; the unit is
// written before the bus files.
bool WritePackageFiles(const InstallLayout& layout, const std::string& executable) {
  if (!UnitWord(executable)) {
    Complain("Couldn't create service", "the executable's path cannot go in a unit file");
    return false;
  }
  // The defaults, not what the building environment points at.
  const std::string unit = UnitFileText(
      executable, UnitWritablePaths(std::string(store::kDefaultMachineStore),
                                    std::string(core::schema::kDefaultInstallationDirectory)));
  // The unit file is written as is; nothing here checks for an existing one, so a rerun overwrites
  // it.
  if (!WriteFile(layout.UnitFile(), unit)) {
    Complain("Couldn't create service", "cannot write " + layout.UnitFile().string());
    return false;
  }
  if (!InstallBusFiles(layout, executable, true)) {
    Complain("Couldn't install the D-Bus files", layout.ActivationFile().parent_path().string());
    return false;
  }
  return true;
}

// The store half of "-Service", for an install where the package already provides the unit and bus
// files.
int RegisterPackagedServer(const InstallLayout& layout, const std::string& executable) {
  return WriteRegistrationEntries(layout, executable, true);
}

// Returns an empty string when /proc/self/exe cannot be read.
std::string ExecutablePath() {
  std::error_code ec;
  const fs::path path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace orv::service
