#pragma once

// The device actions of the popup menus, the group restart and the
// remote-shell password dialog, as programs to start. The console starts
// the diagnostic tool "fathom" (from its own folder, else from PATH) or the
// mirror client, detached, with the arguments as a vector and never through
// a shell.
//
// A remote-shell password never goes on a command line, where every local
// user can read it: it travels in the child's environment as
// FATHOM_PASSWORD (readable by the owner only). Every command of the
// diagnostic tool sets that variable, empty when there is no password, so a
// value in the console's own environment never reaches the tool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console/terminal_lists.h"
#include "orv/console/ui_seam.h"

namespace orv::console {

inline constexpr std::string_view kFathomName = "fathom";
inline constexpr std::string_view kPasswordVariable = "FATHOM_PASSWORD";
inline constexpr std::string_view kRshClientName = "rsh";

// `console_dir`/fathom when that is an executable file, else "fathom", which
// the launcher looks up on PATH.
std::string ResolveFathomProgram(const std::filesystem::path& console_dir);

// A command of the diagnostic tool. `display` is "fathom" and the
// arguments joined by single spaces; an empty argument (an empty IP
// address) keeps its place, so "/IP" is still followed by its space.
LaunchCommand FathomCommand(std::string_view program, std::vector<std::string> args,
                            std::string_view password = {});

enum class DeviceAction {
  kPing,              // mnuPCPing, mnuKXPing, mnuDotNetPing
  kPcReboot,          // mnuPCReboot (asks first)
  kPcLogOrvsrv,       // mnuPCLogORVSRV
  kPcLogUpdate,       // mnuPCLogUpdate
  kKxDiag,            // mnuDiag
  kRegistryDump,      // mnuRegDump
  kRunningProcesses,  // mnuRunningProcesses
  kVersionInfo,       // mnuVerInfo
  kHardwareConfig,    // mnuHWConfig
  kDotNetReboot,      // mnuReboot (password dialog)
  kDotNetLog,         // mnuLog (password dialog)
  kPackageInfo,       // mnuORVverInfo (password dialog)
  kMirror,            // mnuPCMirror, mnuKXMirror, mnuDotNetMirror
  kDelete,            // mnuKXDelete, mnuPCDelete, mnuDotNetDelete, mnuUnkDelete
};

// The action behind a menu item's objectName; none for the group menu's
// items and separators.
std::optional<DeviceAction> ActionForMenuItem(std::string_view item_name);

// The diagnostic tool's command for an action on `ip`; the password actions
// without a password. None for kMirror and kDelete.
std::optional<LaunchCommand> DeviceCommand(DeviceAction action, std::string_view ip,
                                           std::string_view fathom_program);

// The mirror client with the address as its single argument; the path is
// used as it is (spaces and all), never split.
LaunchCommand MirrorCommand(std::string_view mirror_client_path, std::string_view ip);

// The restart of one device of a group: "/PCREBOOT" for "PC", "/DOTNETREBOOT"
// for "KX-41", both silent. None for other models.
std::optional<LaunchCommand> GroupRestartCommand(std::string_view model, std::string_view ip,
                                                 std::string_view fathom_program);

// Starts the command; when it cannot be started, says so in a message box
// (the console goes on). The process id, or -1.
long StartOrReport(Launcher& launcher, Dialogs& dialogs, const LaunchCommand& command);
// "Unable to start " + display + "." with the exclamation icon.
Message StartFailureMessage(const LaunchCommand& command);

// frmRSHPassword's modes. The mode survives the dialog's closing and is
// replaced by the next RshCommand; an unknown value keeps it.
class RshPasswordDialog {
 public:
  enum class Mode { kNone, kRestart, kPackageInfo, kLog };

  // "Restart", "ORVverInfo" or "Log".
  void SetRshCommand(std::string_view value);
  // Write-only in effect.
  [[nodiscard]] static std::string RshCommand() { return {}; }
  [[nodiscard]] Mode mode() const { return mode_; }

  // Window caption and lblPassword text when the dialog loads; `mac` is the
  // device record's MAC address.
  [[nodiscard]] std::string Caption() const;
  [[nodiscard]] std::string Label(std::string_view mac) const;

  // What OK starts: none without a mode.
  [[nodiscard]] std::optional<LaunchCommand> Command(std::string_view ip, std::string_view password,
                                                     std::string_view fathom_program) const;

 private:
  Mode mode_ = Mode::kNone;
};

// The RshCommand value a password action sets; empty for other actions.
std::string_view RshCommandFor(DeviceAction action);

// What a menu click leads to.
struct ActionContext {
  std::string fathom_program;      // ResolveFathomProgram
  std::string mirror_client_path;  // the MirrorClientPath setting
};
enum class ActionStep {
  kStarted,             // a program was started (pid set)
  kDeclined,            // the question was answered No
  kStartFailed,         // could not start; the message was shown
  kShowPasswordDialog,  // set RshCommand (rsh_command) and show the dialog modally
  kDeleteDevice,        // run RemoveDevice
  kNothing,             // no such action
};
struct ActionResult {
  ActionStep step = ActionStep::kNothing;
  long pid = -1;
  std::string rsh_command;
  std::optional<LaunchCommand> command;  // what was started or tried
};
// Runs a menu action for the device record: asks where the action asks,
// starts the program, or says what the window does instead. For kMirror
// the window then looks for the client's window (pid).
ActionResult RunDeviceAction(DeviceAction action, const DeviceRecord& device,
                             const ActionContext& context, Dialogs& dialogs, Launcher& launcher);
// OK in the password dialog (also Enter in the password box). Cancel
// starts nothing and needs no call.
ActionResult RunPasswordDialogOk(const RshPasswordDialog& dialog, const DeviceRecord& device,
                                 std::string_view password, const ActionContext& context,
                                 Dialogs& dialogs, Launcher& launcher);

// Which device-menu items are enabled, decided once at start-up: the three
// mirror items need a mirror client path; the remote-shell items of the
// .NET menu need the rsh client in the system folder.
struct DeviceMenuStates {
  std::vector<std::string_view> disabled;  // item names
  [[nodiscard]] bool Enabled(std::string_view item_name) const;
};
std::vector<std::string_view> InitMirrorMenus(std::string_view mirror_client_path);
std::vector<std::string_view> InitRshMenus(bool rsh_client_present);
DeviceMenuStates InitDeviceMenus(std::string_view mirror_client_path, bool rsh_client_present);
// Whether `system_dir`/rsh is a file.
bool RshClientPresent(const std::filesystem::path& system_dir);
// The system folder of the workstation (support's CosInfo).
std::filesystem::path SystemDir();

}  // namespace orv::console
