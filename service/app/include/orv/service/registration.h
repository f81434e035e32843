#pragma once

// Registration of the server (store entries below HKEY_CLASSES_ROOT and the
// D-Bus files) and installation of the systemd unit.
//
// Files, below the prefix TIDEWATER_SYSTEM_ROOT (empty: the real system):
//   etc/systemd/system/Tidewater.service                  unit ("Service" only)
//   usr/share/dbus-1/system-services/org.orv.Tidewater.service   activation
//   usr/share/dbus-1/system.d/org.orv.Tidewater.conf      bus policy
//   usr/share/dbus-1/interfaces/org.orv.Tidewater.*.xml   interface descriptions

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/store.h"

namespace orv::service {

inline constexpr std::string_view kServiceName = "Tidewater";
inline constexpr std::string_view kUnitName = "Tidewater.service";
inline constexpr std::string_view kLocalService = "LocalService";
inline constexpr std::string_view kServiceParameters = "ServiceParameters";
inline constexpr std::string_view kServiceParametersValue = "-Service";
inline constexpr std::string_view kBusPolicyGroup = "orv";

struct InstallLayout {
  std::filesystem::path unit_dir;
  std::filesystem::path activation_dir;
  std::filesystem::path policy_dir;
  std::filesystem::path interfaces_dir;

  static InstallLayout UnderRoot(const std::filesystem::path& root);
  // TIDEWATER_SYSTEM_ROOT, else "/".
  static InstallLayout FromEnvironment();

  [[nodiscard]] std::filesystem::path UnitFile() const;
  [[nodiscard]] std::filesystem::path ActivationFile() const;
  [[nodiscard]] std::filesystem::path PolicyFile() const;
};

// What the unit may write (ProtectSystem=strict): the machine store's
// folder, the installation directory the store names (or the default) and
// root's home (its own store), as this process sees them.
std::vector<std::string> UnitWritablePaths();
// The same for a given store file and installation directory.
std::vector<std::string> UnitWritablePaths(const std::string& machine_store,
                                           const std::string& installation);
// Paths that are not absolute or hold control characters are left out.
std::string UnitFileText(const std::string& executable,
                         const std::vector<std::string>& writable_paths);
std::string ActivationFileText(const std::string& executable, bool via_systemd);
// Root owns and calls the name; members of `group` call the methods open to
// unprivileged callers (caller_access.h); nobody else owns or calls it.
std::string PolicyFileText(std::string_view group = kBusPolicyGroup);

// --------------------------------------------------------- store entries ----

// "AppID\{...}" below HKEY_CLASSES_ROOT.
std::string AppIdKeyPath();
// The AppID key and the key named after the executable file.
store::Status WriteAppIdEntries(const std::string& executable);
store::Status RemoveAppIdEntries(const std::string& executable);
// ProgID, CLSID, interface and type library keys of the four classes.
store::Status WriteClassEntries(const std::string& executable, const InstallLayout& layout);
store::Status RemoveClassEntries();
// "LocalService" = "Tidewater" and "ServiceParameters" = "-Service".
store::Status WriteLocalService();
void DeleteLocalService();

// ------------------------------------------------------ service manager ----

// systemd's manager through the shared client (systemd_client.h), on the
// bus of bus_choice.h (the system bus; the session bus, that is the user's
// manager, when TIDEWATER_BUS=session).
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // nullptr when the manager cannot be reached.
  static std::unique_ptr<ServiceManager> Connect(std::string* error);

  virtual bool Reload(std::string* error) = 0;
  virtual bool EnableUnitFile(const std::string& file, std::string* error) = 0;
  virtual bool DisableUnitFile(const std::string& unit, std::string* error) = 0;
  virtual bool LoadUnit(const std::string& unit, std::string* error) = 0;
  virtual bool StartUnit(const std::string& unit, std::string* error) = 0;
  virtual bool StopUnit(const std::string& unit, std::string* error) = 0;
  // "active", "inactive", ...; empty when it cannot be read.
  virtual std::string ActiveState(const std::string& unit) = 0;
};

// --------------------------------------------------------------- actions ----

// Each prints failures on standard error as "Tidewater: <text>" and returns
// the process exit status (0 on success).
int InstallService(const InstallLayout& layout, const std::string& executable);
int UninstallService(const InstallLayout& layout);
// "RegServer" (as_service false) and "Service" (true). "Service" whose unit
// cannot be installed removes the entries and files again (unregistered).
int RegisterServer(const InstallLayout& layout, const std::string& executable, bool as_service);
// The unit is stopped, disabled and removed first; when that fails the
// entries and files stay, so a rerun finishes.
int UnregisterServer(const InstallLayout& layout, const std::string& executable);

// The unit and bus files of "Service" for `executable`, written below
// `layout` as a package ships them: the unit names the default store and
// installation directory, whatever this process's environment says. False,
// with a diagnostic line, when a file cannot be written.
bool WritePackageFiles(const InstallLayout& layout, const std::string& executable);

// The store entries of "Service" (AppID, LocalService, classes), without
// files and without the service manager: what a package's installation
// writes, the files being the package's own.
int RegisterPackagedServer(const InstallLayout& layout, const std::string& executable);

// Full path of the running executable.
std::string ExecutablePath();

}  // namespace orv::service
