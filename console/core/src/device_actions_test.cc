/*
 * Tests for the device actions: the fathom command line built for each action, how menu items map
 * to actions, the confirmation asked before a restart, the password dialog's modes, and which
 * device menu items are enabled at start-up. Most tests run an action through RunDeviceAction or
 * RunPasswordDialogOk with a ScriptedDialogs, which answers in order and keeps every message
 * shown. A RecordingLauncher keeps every command that would have been started. The second value of
 * the pair passed as the program settings is the mirror client path, and an empty one means no
 * client is configured.
 */
#include "orv/console/device_actions.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "orv/testsupport/temp_store.h"
#include "scripted_ui.h"

namespace orv::console {
namespace {

using testing::RecordingLauncher;
using testing::ScriptedDialogs;
using V = std::vector<std::string>;

// One row of the command-line table: the action, the address it is given, and the expected display
// string and argument vector.
struct CommandCase {
  DeviceAction action;
  const char* ip;
  const char* display;
  V args;
};

class DeviceCommandTest : public ::testing::TestWithParam<CommandCase> {};

// The program path given to DeviceCommand is passed on unchanged, while the display string always
// begins with the bare name "fathom".
TEST_P(DeviceCommandTest, CommandLine) {
  const CommandCase& c = GetParam();
  // DeviceCommand returns an optional, so the assertion stops the test before it can dereference
  // an empty one.
  const auto command = DeviceCommand(c.action, c.ip, "/opt/orv/bin/fathom");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, "/opt/orv/bin/fathom");
  EXPECT_EQ(command->display, c.display);
  EXPECT_EQ(command->args, c.args);
  // No password from the console's own environment reaches the tool.
  EXPECT_EQ(command->env,
            (std::vector<std::pair<std::string, std::string>>{{"FATHOM_PASSWORD", ""}}));
}

// The display string joins the tool name and the arguments with single spaces. For that reason the
// two empty-address rows expect "/IP " and "/IP  /SILENT", and the argument vector keeps the empty
// address as an element of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceCommandTest,
    ::testing::Values(
        CommandCase{DeviceAction::kPing, "10.1.2.3", "fathom /PING /IP 10.1.2.3",
                    V{"/PING", "/IP", "10.1.2.3"}},
        CommandCase{DeviceAction::kPcReboot, "10.1.2.3", "fathom /PCREBOOT /IP 10.1.2.3 /SILENT",
                    V{"/PCREBOOT", "/IP", "10.1.2.3", "/SILENT"}},
        CommandCase{DeviceAction::kPcLogOrvsrv, "10.1.2.3",
                    "fathom /PCLOG /IP 10.1.2.3 /FILE orvsrv.log",
                    V{"/PCLOG", "/IP", "10.1.2.3", "/FILE", "orvsrv.log"}},
        CommandCase{DeviceAction::kPcLogUpdate, "10.1.2.3",
                    "fathom /PCLOG /IP 10.1.2.3 /FILE update.log",
                    V{"/PCLOG", "/IP", "10.1.2.3", "/FILE", "update.log"}},
        CommandCase{DeviceAction::kKxDiag, "10.1.2.3", "fathom /KXDIAG /IP 10.1.2.3",
                    V{"/KXDIAG", "/IP", "10.1.2.3"}},
        CommandCase{DeviceAction::kRegistryDump, "10.1.2.3", "fathom /KXREGDUMP /IP 10.1.2.3",
                    V{"/KXREGDUMP", "/IP", "10.1.2.3"}},
        CommandCase{DeviceAction::kRunningProcesses, "10.1.2.3", "fathom /KXPS /IP 10.1.2.3",
                    V{"/KXPS", "/IP", "10.1.2.3"}},
        CommandCase{DeviceAction::kVersionInfo, "10.1.2.3", "fathom /DOTNETVERSION /IP 10.1.2.3",
                    V{"/DOTNETVERSION", "/IP", "10.1.2.3"}},
        CommandCase{DeviceAction::kHardwareConfig, "10.1.2.3",
                    "fathom /DOTNETHWCONFIG /IP 10.1.2.3", V{"/DOTNETHWCONFIG", "/IP", "10.1.2.3"}},
        CommandCase{DeviceAction::kDotNetReboot, "10.1.2.3",
                    "fathom /DOTNETREBOOT /IP 10.1.2.3 /SILENT",
                    V{"/DOTNETREBOOT", "/IP", "10.1.2.3", "/SILENT"}},
        CommandCase{DeviceAction::kDotNetLog, "10.1.2.3", "fathom /DOTNETLOG /IP 10.1.2.3",
                    V{"/DOTNETLOG", "/IP", "10.1.2.3"}},
        CommandCase{DeviceAction::kPackageInfo, "10.1.2.3", "fathom /DOTNETORVVERINFO /IP 10.1.2.3",
                    V{"/DOTNETORVVERINFO", "/IP", "10.1.2.3"}},
        // An empty address keeps its place: "/IP" is followed by its space.
        CommandCase{DeviceAction::kPing, "", "fathom /PING /IP ", V{"/PING", "/IP", ""}},
        CommandCase{DeviceAction::kPcReboot, "", "fathom /PCREBOOT /IP  /SILENT",
                    V{"/PCREBOOT", "/IP", "", "/SILENT"}}));

// The three ping items from the three menus must resolve to an action and produce equal launch
// commands, environment included. Only the address appears in the command: the MAC address passed
// with it does not.
TEST(DeviceActionTest, PingIsTheSameFromEveryMenu) {
  ScriptedDialogs dialogs;
  std::vector<LaunchCommand> started;
  for (const char* item : {"mnuPCPing", "mnuKXPing", "mnuDotNetPing"}) {
    const auto action = ActionForMenuItem(item);
    ASSERT_TRUE(action) << item;
    RecordingLauncher launcher;
    // Each pass uses a new launcher, so index 0 is always the command started by the current menu
    // item.
    RunDeviceAction(*action, {"10.1.2.3", "0A0B0C0D0E0F"}, {"fathom", ""}, dialogs, launcher);
    ASSERT_EQ(launcher.started.size(), 1U);
    started.push_back(launcher.started[0]);
  }
  EXPECT_EQ(started[0], started[1]);
  EXPECT_EQ(started[0], started[2]);
  EXPECT_EQ(started[0].display, "fathom /PING /IP 10.1.2.3");
}

// A client path that contains spaces stays one program, and the address is its only argument.
// Unlike the fathom commands, the mirror command sets no environment variable.
TEST(DeviceActionTest, MirrorClientPathWithSpacesIsOneProgram) {
  const LaunchCommand c = MirrorCommand("/opt/mirror client/bin/orv mirror", "10.1.2.3");
  EXPECT_EQ(c.program, "/opt/mirror client/bin/orv mirror");
  EXPECT_EQ(c.args, V{"10.1.2.3"});
  EXPECT_EQ(c.display, "/opt/mirror client/bin/orv mirror 10.1.2.3");
  EXPECT_TRUE(c.env.empty());

  ScriptedDialogs dialogs;
  RecordingLauncher launcher;
  // The configured client path from the program settings, not a path built into the action, is the
  // program that is started. The test expects pid 1001 from the recording launcher.
  const ActionResult r = RunDeviceAction(DeviceAction::kMirror, {"10.1.2.3", "x"},
                                         {"fathom", "/opt/mirror client/m"}, dialogs, launcher);
  EXPECT_EQ(r.step, ActionStep::kStarted);
  EXPECT_EQ(r.pid, 1001);
  ASSERT_EQ(launcher.started.size(), 1U);
  EXPECT_EQ(launcher.started[0].program, "/opt/mirror client/m");
}

// The confirmation names the device by its MAC address, not its address on the network, and uses
// Yes/No buttons with no icon.
TEST(DeviceActionTest, PcRestartAsksFirst) {
  const DeviceRecord device{"10.1.2.3", "0A0B0C0D0E0F"};
  const Message ask{"Are you sure you want to Restart 0A0B0C0D0E0F ?", "Restart Remote Device",
                    Buttons::kYesNo, Icon::kNone};
  {
    // Answering No gives kDeclined: the question is the only message shown and nothing is
    // launched.
    ScriptedDialogs dialogs({Answer::kNo});
    RecordingLauncher launcher;
    const ActionResult r =
        RunDeviceAction(DeviceAction::kPcReboot, device, {"fathom", ""}, dialogs, launcher);
    EXPECT_EQ(r.step, ActionStep::kDeclined);
    EXPECT_EQ(dialogs.shown, std::vector<Message>{ask});
    EXPECT_TRUE(launcher.started.empty());
  }
  {
    ScriptedDialogs dialogs({Answer::kYes});
    RecordingLauncher launcher;
    RunDeviceAction(DeviceAction::kPcReboot, device, {"fathom", ""}, dialogs, launcher);
    ASSERT_EQ(launcher.started.size(), 1U);
    EXPECT_EQ(launcher.started[0].display, "fathom /PCREBOOT /IP 10.1.2.3 /SILENT");
  }
}

// These actions only tell the caller what to do next. The returned rsh_command must equal
// RshCommandFor(action), so the caller can set up the password dialog from the result alone.
TEST(DeviceActionTest, DialogAndDeleteActionsStartNothingThemselves) {
  const std::pair<DeviceAction, ActionStep> cases[] = {
      {DeviceAction::kDotNetReboot, ActionStep::kShowPasswordDialog},
      {DeviceAction::kDotNetLog, ActionStep::kShowPasswordDialog},
      {DeviceAction::kPackageInfo, ActionStep::kShowPasswordDialog},
      {DeviceAction::kDelete, ActionStep::kDeleteDevice},
      {DeviceAction::kMirror, ActionStep::kNothing},  // no client configured
  };
  // Fresh dialogs and a fresh launcher for each case, so an empty record belongs to that case
  // alone.
  for (const auto& [action, step] : cases) {
    ScriptedDialogs dialogs;
    RecordingLauncher launcher;
    const ActionResult r =
        RunDeviceAction(action, {"10.1.2.3", "x"}, {"fathom", ""}, dialogs, launcher);
    EXPECT_EQ(r.step, step);
    EXPECT_EQ(r.rsh_command, RshCommandFor(action));
    EXPECT_TRUE(launcher.started.empty());
    EXPECT_TRUE(dialogs.shown.empty());
  }
}

// When the launcher refuses, the step is kStartFailed, the pid is -1, and one message with an
// empty title and an exclamation icon repeats the display string with a full stop at the end.
TEST(DeviceActionTest, AStartThatFailsIsReported) {
  ScriptedDialogs dialogs;
  RecordingLauncher launcher;
  launcher.fail = true;
  const ActionResult r =
      RunDeviceAction(DeviceAction::kKxDiag, {"10.1.2.3", "x"}, {"fathom", ""}, dialogs, launcher);
  EXPECT_EQ(r.step, ActionStep::kStartFailed);
  EXPECT_EQ(r.pid, -1);
  EXPECT_EQ(dialogs.shown, (std::vector<Message>{{"Unable to start fathom /KXDIAG /IP 10.1.2.3.",
                                                  "", Buttons::kOk, Icon::kExclamation}}));
}

// --- password dialog -------------------------------------------------------------

struct ModeCase {
  // The mode string passed to SetRshCommand, followed by the caption, label, display string and
  // arguments expected in that mode.
  const char* rsh_command;
  const char* caption;
  const char* label;
  const char* display;
  V args;
};

class PasswordDialogTest : public ::testing::TestWithParam<ModeCase> {};

// The label text for the modes that do not ask to confirm anything.
constexpr const char* kHint = "If this terminal is password protected, enter the password below.";

// The mode is set on the instance. The test checks that the static RshCommand() still returns an
// empty string afterwards.
TEST_P(PasswordDialogTest, CaptionLabelAndCommand) {
  const ModeCase& c = GetParam();
  RshPasswordDialog dialog;
  dialog.SetRshCommand(c.rsh_command);
  EXPECT_EQ(RshPasswordDialog::RshCommand(), "");
  EXPECT_EQ(dialog.Caption(), c.caption);
  EXPECT_EQ(dialog.Label("0A0B0C0D0E0F"), c.label);

  // With a password: in the child's environment only, never in its
  // arguments or in what is shown; slashes and spaces whole.
  for (const char* password : {"secret", "se/cret pass", ""}) {
    ScriptedDialogs dialogs;
    RecordingLauncher launcher;
    const ActionResult r = RunPasswordDialogOk(dialog, {"10.1.2.3", "0A0B0C0D0E0F"}, password,
                                               {"fathom", ""}, dialogs, launcher);
    EXPECT_EQ(r.step, ActionStep::kStarted);
    ASSERT_EQ(launcher.started.size(), 1U);
    const LaunchCommand& cmd = launcher.started[0];
    EXPECT_EQ(cmd.display, c.display);
    EXPECT_EQ(cmd.args, c.args);
    EXPECT_EQ(cmd.env,
              (std::vector<std::pair<std::string, std::string>>{{"FATHOM_PASSWORD", password}}));
  }
}

// Only the Restart mode puts the MAC address into its label, as a question followed by a blank
// line and then the hint. The other two modes share one caption and show the hint alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordDialogTest,
    ::testing::Values(
        ModeCase{"Restart", "Restart Remote Device",
                 "Are you sure you want to Restart 0A0B0C0D0E0F ?\r\n\r\nIf this terminal is "
                 "password protected, enter the password below.",
                 "fathom /DOTNETREBOOT /IP 10.1.2.3 /SILENT",
                 V{"/DOTNETREBOOT", "/IP", "10.1.2.3", "/SILENT"}},
        ModeCase{"ORVverInfo", "CE.NET Password", kHint, "fathom /DOTNETORVVERINFO /IP 10.1.2.3",
                 V{"/DOTNETORVVERINFO", "/IP", "10.1.2.3"}},
        ModeCase{"Log", "CE.NET Password", kHint, "fathom /DOTNETLOG /IP 10.1.2.3",
                 V{"/DOTNETLOG", "/IP", "10.1.2.3"}}));

// A dialog with no mode set shows "RSH Password", builds no command, and reports kNothing to its
// OK handler. A mode string is matched exactly, case included, so "restart" leaves the earlier Log
// mode in place.
TEST(PasswordDialogModeTest, UnknownValuesKeepTheModeAndNoModeStartsNothing) {
  RshPasswordDialog dialog;
  EXPECT_EQ(dialog.Caption(), "RSH Password");
  EXPECT_FALSE(dialog.Command("10.1.2.3", "pw", "fathom"));
  ScriptedDialogs dialogs;
  RecordingLauncher launcher;
  EXPECT_EQ(RunPasswordDialogOk(dialog, {}, "pw", {"fathom", ""}, dialogs, launcher).step,
            ActionStep::kNothing);
  EXPECT_TRUE(launcher.started.empty());

  dialog.SetRshCommand("Log");
  dialog.SetRshCommand("restart");  // case matters: ignored
  EXPECT_EQ(dialog.mode(), RshPasswordDialog::Mode::kLog);
  dialog.SetRshCommand("Restart");
  EXPECT_EQ(dialog.mode(), RshPasswordDialog::Mode::kRestart);
}

// --- menus at start-up -----------------------------------------------------------

std::vector<std::string_view> EnabledItems(MenuId menu, const DeviceMenuStates& states) {
  // Collects the captions of the enabled non-separator items, in menu order, so that a whole menu
  // can be compared at once.
  std::vector<std::string_view> out;
  for (const MenuItem& item : Menu(menu).items) {
    if (!item.separator && states.Enabled(item.name)) out.push_back(item.caption);
  }
  return out;
}

TEST(DeviceMenuStatesTest, MirrorAndRemoteShellItems) {
  using SV = std::vector<std::string_view>;
  // With no mirror client and no remote shell client, the menu of one device family keeps only
  // Ping and Delete Device, while the PC menu keeps five items.
  const DeviceMenuStates none = InitDeviceMenus("", false);
  EXPECT_EQ(EnabledItems(MenuId::kDotNet, none), (SV{"Ping", "Delete Device"}));
  EXPECT_EQ(EnabledItems(MenuId::kPC, none),
            (SV{"Ping", "Restart Remote Device", "Show Diagnostic Log", "Show Software Update Log",
                "Delete Device"}));
  EXPECT_EQ(EnabledItems(MenuId::kKestrel, none).front(), "Ping");

  // A mirror client path alone adds Mirror Remote Device, which comes first in that menu.
  const DeviceMenuStates mirror_only = InitDeviceMenus("/opt/m", false);
  EXPECT_EQ(EnabledItems(MenuId::kDotNet, mirror_only),
            (SV{"Mirror Remote Device", "Ping", "Delete Device"}));

  const DeviceMenuStates all = InitDeviceMenus("/opt/m", true);
  // With both clients present, no item is left disabled.
  EXPECT_TRUE(all.disabled.empty());
}

// RshClientPresent looks for the client in the given folder. ResolveFathomProgram returns the full
// path only for an executable fathom in that folder, and otherwise returns the bare name, so that
// the one on PATH is run. An empty folder also gives the bare name.
TEST(DeviceMenuStatesTest, RemoteShellClientAndFathomAreLookedUpInTheirFolders) {
  testsupport::TempDir dir;
  EXPECT_FALSE(RshClientPresent(dir.path()));
  EXPECT_EQ(ResolveFathomProgram(dir.path()), "fathom");
  EXPECT_EQ(ResolveFathomProgram({}), "fathom");

  // Writes a small shell script under the given name and sets its permission bits, so the same
  // file can be tested both as not executable and as executable.
  const auto write = [&](const char* name, mode_t mode) {
    auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
  };
  write("rsh", 0755);
  EXPECT_TRUE(RshClientPresent(dir.path()));
  // Not executable: the one on PATH is used.
  const auto fathom = write("fathom", 0644);
  EXPECT_EQ(ResolveFathomProgram(dir.path()), "fathom");
  ::chmod(fathom.c_str(), 0755);
  EXPECT_EQ(ResolveFathomProgram(dir.path()), fathom.string());
}

}  // namespace
}  // namespace orv::console
