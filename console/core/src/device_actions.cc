/*
 * Turns context-menu item names into device actions, and turns each action into a LaunchCommand
 * for an external helper or the mirror client, run through a Launcher that reports failures in a
 * dialog. RunDeviceAction either starts a command, asks a question first, or returns a step for
 * the caller. Deletes go back to the caller. Password actions go back with an rsh_command text:
 * the caller feeds that text to RshPasswordDialog::SetRshCommand, then calls RunPasswordDialogOk
 * with the entered password. The menu state lists the items to disable, depending on whether a
 * mirror client path is set and an rsh client exists.
 */
#include "orv/console/device_actions.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "orv/support/os_info.h"

namespace orv::console {
namespace {

struct MenuAction {
  std::string_view item;
  DeviceAction action;
};

// Several items share one action; an item missing from this table has no action.
constexpr MenuAction kMenuActions[] = {
    {"mnuPCPing", DeviceAction::kPing},
    {"mnuKXPing", DeviceAction::kPing},
    {"mnuDotNetPing", DeviceAction::kPing},
    {"mnuPCReboot", DeviceAction::kPcReboot},
    {"mnuPCLogORVSRV", DeviceAction::kPcLogOrvsrv},
    {"mnuPCLogUpdate", DeviceAction::kPcLogUpdate},
    {"mnuDiag", DeviceAction::kKxDiag},
    {"mnuRegDump", DeviceAction::kRegistryDump},
    {"mnuRunningProcesses", DeviceAction::kRunningProcesses},
    {"mnuVerInfo", DeviceAction::kVersionInfo},
    {"mnuHWConfig", DeviceAction::kHardwareConfig},
    {"mnuReboot", DeviceAction::kDotNetReboot},
    {"mnuLog", DeviceAction::kDotNetLog},
    {"mnuORVverInfo", DeviceAction::kPackageInfo},
    {"mnuPCMirror", DeviceAction::kMirror},
    {"mnuKXMirror", DeviceAction::kMirror},
    {"mnuDotNetMirror", DeviceAction::kMirror},
    {"mnuKXDelete", DeviceAction::kDelete},
    {"mnuPCDelete", DeviceAction::kDelete},
    {"mnuDotNetDelete", DeviceAction::kDelete},
    {"mnuUnkDelete", DeviceAction::kDelete},
};

// Disabled when no mirror client path is set.
constexpr std::string_view kMirrorItems[] = {"mnuPCMirror", "mnuKXMirror", "mnuDotNetMirror"};
// Disabled when no rsh client file is found.
constexpr std::string_view kRshItems[] = {"mnuHWConfig", "mnuLog", "mnuORVverInfo", "mnuVerInfo",
                                          "mnuReboot"};

constexpr std::string_view kPasswordHint =
    "If this terminal is password protected, enter the password below.";

// Copies the views into owned strings, so a command never keeps a view of the caller's ip.
std::vector<std::string> Words(std::initializer_list<std::string_view> words) {
  return {words.begin(), words.end()};
}

// The switches of the password actions; the password itself travels apart.
std::vector<std::string> PasswordActionArgs(DeviceAction action, std::string_view ip) {
  switch (action) {
    case DeviceAction::kDotNetReboot:
      return Words({"/DOTNETREBOOT", "/IP", ip, "/SILENT"});
    case DeviceAction::kDotNetLog:
      return Words({"/DOTNETLOG", "/IP", ip});
    case DeviceAction::kPackageInfo:
      return Words({"/DOTNETORVVERINFO", "/IP", ip});
    // Only the three password actions reach this function, from DeviceCommand and
    // RshPasswordDialog::Command.
    default:
      return {};
  }
}

// A negative pid means the start failed, and StartOrReport has already shown the message. The
// command is moved into the result only after it has been used.
ActionResult Start(Launcher& launcher, Dialogs& dialogs, LaunchCommand command) {
  ActionResult r;
  r.pid = StartOrReport(launcher, dialogs, command);
  r.step = r.pid >= 0 ? ActionStep::kStarted : ActionStep::kStartFailed;
  r.command = std::move(command);
  return r;
}

}  // namespace

// Uses the copy in the console's directory only if it is a regular file the process may execute.
// Otherwise the bare name is returned, leaving the lookup to the launcher. Filesystem errors are
// caught in ec and count as absent.
std::string ResolveFathomProgram(const std::filesystem::path& console_dir) {
  if (!console_dir.empty()) {
    const std::filesystem::path own = console_dir / kFathomName;
    std::error_code ec;
    if (std::filesystem::is_regular_file(own, ec) && ::access(own.c_str(), X_OK) == 0) {
      return own.string();
    }
  }
  return std::string(kFathomName);
}

// The display text starts with kFathomName rather than the resolved path, so messages stay short.
// The password goes into the environment instead of the arguments, and the variable is set on
// every command.
LaunchCommand FathomCommand(std::string_view program, std::vector<std::string> args,
                            std::string_view password) {
  LaunchCommand c;
  c.program = std::string(program);
  c.display = std::string(kFathomName);
  for (const std::string& a : args) c.display += " " + a;
  c.args = std::move(args);
  c.env.emplace_back(std::string(kPasswordVariable), std::string(password));
  return c;
}

std::optional<DeviceAction> ActionForMenuItem(std::string_view item_name) {
  for (const MenuAction& m : kMenuActions) {
    if (m.item == item_name) return m.action;
  }
  return std::nullopt;
}

// Mirror and delete are not helper commands, so they give no command. The password actions are
// built here without a password.
std::optional<LaunchCommand> DeviceCommand(DeviceAction action, std::string_view ip,
                                           std::string_view fathom_program) {
  std::vector<std::string> args;
  switch (action) {
    case DeviceAction::kPing:
      args = Words({"/PING", "/IP", ip});
      break;
    case DeviceAction::kPcReboot:
      args = Words({"/PCREBOOT", "/IP", ip, "/SILENT"});
      break;
    case DeviceAction::kPcLogOrvsrv:
      args = Words({"/PCLOG", "/IP", ip, "/FILE", "orvsrv.log"});
      break;
    case DeviceAction::kPcLogUpdate:
      args = Words({"/PCLOG", "/IP", ip, "/FILE", "update.log"});
      break;
    case DeviceAction::kKxDiag:
      args = Words({"/KXDIAG", "/IP", ip});
      break;
    case DeviceAction::kRegistryDump:
      args = Words({"/KXREGDUMP", "/IP", ip});
      break;
    case DeviceAction::kRunningProcesses:
      args = Words({"/KXPS", "/IP", ip});
      break;
    case DeviceAction::kVersionInfo:
      args = Words({"/DOTNETVERSION", "/IP", ip});
      break;
    case DeviceAction::kHardwareConfig:
      args = Words({"/DOTNETHWCONFIG", "/IP", ip});
      break;
    case DeviceAction::kDotNetReboot:
    case DeviceAction::kDotNetLog:
    case DeviceAction::kPackageInfo:
      args = PasswordActionArgs(action, ip);
      break;
    case DeviceAction::kMirror:
    case DeviceAction::kDelete:
      return std::nullopt;
  }
  return FathomCommand(fathom_program, std::move(args));
}

// The client takes the ip as its only argument; no environment is added.
LaunchCommand MirrorCommand(std::string_view mirror_client_path, std::string_view ip) {
  LaunchCommand c;
  c.program = std::string(mirror_client_path);
  c.args = {std::string(ip)};
  c.display = std::string(mirror_client_path) + " " + std::string(ip);
  return c;
}

// Only the PC and KX-41 models have a restart: for example, "PC" gives /PCREBOOT, and any other
// model gives no command.
std::optional<LaunchCommand> GroupRestartCommand(std::string_view model, std::string_view ip,
                                                 std::string_view fathom_program) {
  if (model == "PC") {
    return FathomCommand(fathom_program, Words({"/PCREBOOT", "/IP", ip, "/SILENT"}));
  }
  if (model == "KX-41") {
    return FathomCommand(fathom_program, Words({"/DOTNETREBOOT", "/IP", ip, "/SILENT"}));
  }
  return std::nullopt;
}

// Only text and icon are set; title and buttons keep their defaults.
Message StartFailureMessage(const LaunchCommand& command) {
  Message m;
  m.text = "Unable to start " + command.display + ".";
  m.icon = Icon::kExclamation;
  return m;
}

// Returns the pid unchanged, so callers decide by its sign.
long StartOrReport(Launcher& launcher, Dialogs& dialogs, const LaunchCommand& command) {
  const long pid = launcher.Start(command);
  if (pid < 0) dialogs.Show(StartFailureMessage(command));
  return pid;
}

// Accepts the texts RshCommandFor produces. Any other value leaves the mode as it was.
void RshPasswordDialog::SetRshCommand(std::string_view value) {
  if (value == "Restart") {
    mode_ = Mode::kRestart;
  } else if (value == "ORVverInfo") {
    mode_ = Mode::kPackageInfo;
  } else if (value == "Log") {
    mode_ = Mode::kLog;
  }
}

std::string RshPasswordDialog::Caption() const {
  switch (mode_) {
    case Mode::kRestart:
      return "Restart Remote Device";
    case Mode::kPackageInfo:
    case Mode::kLog:
      return "CE.NET Password";
    case Mode::kNone:
      break;
  }
  return "RSH Password";
}

// Uses CR-LF line breaks in the restart question. With no mode set, the label is empty.
std::string RshPasswordDialog::Label(std::string_view mac) const {
  switch (mode_) {
    case Mode::kRestart:
      return "Are you sure you want to Restart " + std::string(mac) + " ?\r\n\r\n" +
             std::string(kPasswordHint);
    case Mode::kPackageInfo:
    case Mode::kLog:
      return std::string(kPasswordHint);
    case Mode::kNone:
      break;
  }
  return {};
}

// Every mode except kNone overwrites the starting action; kNone gives no command.
std::optional<LaunchCommand> RshPasswordDialog::Command(std::string_view ip,
                                                        std::string_view password,
                                                        std::string_view fathom_program) const {
  DeviceAction action = DeviceAction::kDotNetReboot;
  switch (mode_) {
    case Mode::kRestart:
      action = DeviceAction::kDotNetReboot;
      break;
    case Mode::kPackageInfo:
      action = DeviceAction::kPackageInfo;
      break;
    case Mode::kLog:
      action = DeviceAction::kDotNetLog;
      break;
    case Mode::kNone:
      return std::nullopt;
  }
  return FathomCommand(fathom_program, PasswordActionArgs(action, ip), password);
}

// The inverse of SetRshCommand's texts. For example, kDotNetLog gives "Log", which sets
// Mode::kLog, and Command turns that back into kDotNetLog.
std::string_view RshCommandFor(DeviceAction action) {
  switch (action) {
    case DeviceAction::kDotNetReboot:
      return "Restart";
    case DeviceAction::kDotNetLog:
      return "Log";
    case DeviceAction::kPackageInfo:
      return "ORVverInfo";
    default:
      return {};
  }
}

// Delete and the password actions return a step for the caller without starting anything. Mirror
// starts the client directly. A PC reboot asks first. Every other action falls through to
// DeviceCommand.
ActionResult RunDeviceAction(DeviceAction action, const DeviceRecord& device,
                             const ActionContext& context, Dialogs& dialogs, Launcher& launcher) {
  ActionResult r;
  switch (action) {
    case DeviceAction::kDelete:
      r.step = ActionStep::kDeleteDevice;
      return r;
    case DeviceAction::kDotNetReboot:
    case DeviceAction::kDotNetLog:
    case DeviceAction::kPackageInfo:
      r.step = ActionStep::kShowPasswordDialog;
      r.rsh_command = std::string(RshCommandFor(action));
      return r;
    case DeviceAction::kMirror:
      // The items are disabled without a client; nothing to start then.
      if (context.mirror_client_path.empty()) return r;
      return Start(launcher, dialogs, MirrorCommand(context.mirror_client_path, device.IPAddress));
    case DeviceAction::kPcReboot: {
      Message ask;
      ask.text = "Are you sure you want to Restart " + device.MACAddress + " ?";
      ask.title = "Restart Remote Device";
      ask.buttons = Buttons::kYesNo;
      if (dialogs.Show(ask) != Answer::kYes) {
        r.step = ActionStep::kDeclined;
        return r;
      }
      break;
    }
    default:
      break;
  }
  auto command = DeviceCommand(action, device.IPAddress, context.fathom_program);
  // A missing command yields the default result, with no start and no dialog.
  if (!command) return r;
  return Start(launcher, dialogs, std::move(*command));
}

// A dialog that has no mode returns a default ActionResult.
ActionResult RunPasswordDialogOk(const RshPasswordDialog& dialog, const DeviceRecord& device,
                                 std::string_view password, const ActionContext& context,
                                 Dialogs& dialogs, Launcher& launcher) {
  auto command = dialog.Command(device.IPAddress, password, context.fathom_program);
  if (!command) return {};
  return Start(launcher, dialogs, std::move(*command));
}

// An item is enabled unless it is in the disabled list.
bool DeviceMenuStates::Enabled(std::string_view item_name) const {
  return std::find(disabled.begin(), disabled.end(), item_name) == disabled.end();
}

std::vector<std::string_view> InitMirrorMenus(std::string_view mirror_client_path) {
  if (!mirror_client_path.empty()) return {};
  return {std::begin(kMirrorItems), std::end(kMirrorItems)};
}

std::vector<std::string_view> InitRshMenus(bool rsh_client_present) {
  if (rsh_client_present) return {};
  return {std::begin(kRshItems), std::end(kRshItems)};
}

// The disabled list is the mirror items, when there is no client path, followed by the rsh items,
// when there is no rsh client.
DeviceMenuStates InitDeviceMenus(std::string_view mirror_client_path, bool rsh_client_present) {
  DeviceMenuStates s;
  s.disabled = InitMirrorMenus(mirror_client_path);
  for (std::string_view item : InitRshMenus(rsh_client_present)) s.disabled.push_back(item);
  return s;
}

// Checks only that a regular file exists; errors count as absent.
bool RshClientPresent(const std::filesystem::path& system_dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(system_dir / kRshClientName, ec);
}

std::filesystem::path SystemDir() { return support::CosInfo().FindSystemDir(); }

}  // namespace orv::console
