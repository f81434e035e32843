// The device menus' actions: the programs they start (recorded through the
// launcher seam), the password dialog they open, and the real diagnostic
// tool started by the real launcher.

#include <signal.h>

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orv/console/gui/password_dialog.h"
#include "orv/console/gui/portal_client.h"
#include "orv/support/reg_man.h"
#include "test_util.h"

namespace orv::console::gui {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Each test builds the window through the fixture's Open and LogIn. The checks then read two
// things: what launcher recorded as started, and what dialogs recorded as shown; dialogs also
// supplies the scripted answers.
class DeviceActionsTest : public ::testing::Test, public testing::WindowFixture {
 protected:
  // Logs in and right-clicks the terminal at `row` of the report.
  frmPortalClient* OpenOnDevice(int row, frmPortalClient::Options o = {}) {
    frmPortalClient* w = Open(std::move(o));
    LogIn();
    w->chkGenerateReports->click();
    // The report is generated first so that topLevelItem(row) exists when the right click lands on
    // it; the menu then acts on that terminal.
    testing::RightClickItem(w->listTerminals, w->listTerminals->topLevelItem(row));
    return w;
  }
};

// A menu item's object name and the command line the launcher is expected to display for it.
struct ActionCase {
  const char* item;
  const char* display;
};

class MenuActionTest : public DeviceActionsTest,
                       public ::testing::WithParamInterface<ActionCase> {};

// Each item must start exactly one program, fathom, for the device at row 1, with no dialog shown
// on the way.
TEST_P(MenuActionTest, StartsTheToolWithTheDevicesAddress) {
  frmPortalClient* w = OpenOnDevice(1);  // kiosk-2, 192.0.2.2
  w->MenuItem(QString::fromLatin1(GetParam().item))->trigger();
  EXPECT_EQ(launcher.Displays(), Names{GetParam().display});
  ASSERT_EQ(launcher.started.size(), 1U);
  EXPECT_EQ(launcher.started[0].program, "fathom");
  EXPECT_TRUE(dialogs.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Items, MenuActionTest,
    ::testing::Values(ActionCase{"mnuKXPing", "fathom /PING /IP 192.0.2.2"},
                      ActionCase{"mnuPCPing", "fathom /PING /IP 192.0.2.2"},
                      ActionCase{"mnuDotNetPing", "fathom /PING /IP 192.0.2.2"},
                      ActionCase{"mnuRegDump", "fathom /KXREGDUMP /IP 192.0.2.2"},
                      ActionCase{"mnuRunningProcesses", "fathom /KXPS /IP 192.0.2.2"},
                      ActionCase{"mnuDiag", "fathom /KXDIAG /IP 192.0.2.2"},
                      ActionCase{"mnuPCLogORVSRV", "fathom /PCLOG /IP 192.0.2.2 /FILE orvsrv.log"},
                      ActionCase{"mnuPCLogUpdate", "fathom /PCLOG /IP 192.0.2.2 /FILE update.log"},
                      ActionCase{"mnuVerInfo", "fathom /DOTNETVERSION /IP 192.0.2.2"},
                      ActionCase{"mnuHWConfig", "fathom /DOTNETHWCONFIG /IP 192.0.2.2"}));

// The question names the row-2 terminal as 00A0C9000003. The second trigger, with kYes scripted,
// starts the restart command with /SILENT at the end.
TEST_F(DeviceActionsTest, PcRestartAsksFirst) {
  frmPortalClient* w = OpenOnDevice(2);  // office-3
  w->MenuItem(QStringLiteral("mnuPCReboot"))->trigger();
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0].text, "Are you sure you want to Restart 00A0C9000003 ?");
  EXPECT_EQ(dialogs.shown[0].title, "Restart Remote Device");
  EXPECT_TRUE(launcher.started.empty());  // answered No
  dialogs.answers = {Answer::kYes};
  w->MenuItem(QStringLiteral("mnuPCReboot"))->trigger();
  EXPECT_EQ(launcher.Displays(), Names{"fathom /PCREBOOT /IP 192.0.2.3 /SILENT"});
}

// With an empty address, the /IP switch is still passed, followed by an empty argument. The
// displayed text therefore ends in "/IP " with a trailing space.
TEST_F(DeviceActionsTest, AnEmptyAddressStillGetsItsSwitch) {
  frmPortalClient* w = Open();
  LogIn();
  w->mutable_data().Terminals[0].IPAddress = "";
  w->chkGenerateReports->click();
  testing::RightClickItem(w->listTerminals, w->listTerminals->topLevelItem(0));
  w->MenuItem(QStringLiteral("mnuKXPing"))->trigger();
  EXPECT_EQ(launcher.Displays(), Names{"fathom /PING /IP "});
  EXPECT_EQ(launcher.started[0].args, (Names{"/PING", "/IP", ""}));
}

// The test checks two things: a path containing a space arrives as a single program name, and the
// address is the client's sole argument.
TEST_F(DeviceActionsTest, MirrorStartsTheClientWithTheAddressAsItsOnlyArgument) {
  frmPortalClient::Options o;
  o.mirror_client_path = "/opt/desk mirror/ORVmirror";
  frmPortalClient* w = OpenOnDevice(0, std::move(o));
  w->MenuItem(QStringLiteral("mnuKXMirror"))->trigger();
  ASSERT_EQ(launcher.started.size(), 1U);
  EXPECT_EQ(launcher.started[0].program, "/opt/desk mirror/ORVmirror");
  EXPECT_EQ(launcher.started[0].args, Names{"192.0.2.1"});
}

// A password item: its object name, the expected window title of the dialog, and the exact
// arguments the tool must get.
struct PasswordCase {
  const char* item;
  const char* caption;
  Names args;
};

class PasswordActionTest : public DeviceActionsTest,
                           public ::testing::WithParamInterface<PasswordCase> {};

// The hook stands in for showing the dialog: it records the title, checks that the dialog is
// modal, types "pw" and presses OK. The password must reach the tool as FATHOM_PASSWORD in its
// environment and never among its arguments.
TEST_P(PasswordActionTest, TheDialogStartsTheTool) {
  std::vector<std::string> captions;
  frmPortalClient::Options o;
  o.show_password_dialog = [&](frmRSHPassword* dialog) {
    captions.push_back(dialog->windowTitle().toStdString());
    EXPECT_TRUE(dialog->isModal());
    QTest::keyClicks(dialog->txtPassword, QStringLiteral("pw"));
    dialog->cmdOK->click();
  };
  frmPortalClient* w = OpenOnDevice(1, std::move(o));
  // The menu itself starts nothing; the dialog does.
  w->MenuItem(QString::fromLatin1(GetParam().item))->trigger();
  EXPECT_EQ(captions, Names{GetParam().caption});
  ASSERT_EQ(launcher.started.size(), 1U);
  EXPECT_EQ(launcher.started[0].args, GetParam().args);
  EXPECT_EQ(launcher.started[0].env,
            (std::vector<std::pair<std::string, std::string>>{{"FATHOM_PASSWORD", "pw"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Items, PasswordActionTest,
    ::testing::Values(PasswordCase{"mnuReboot",
                                   "Restart Remote Device",
                                   {"/DOTNETREBOOT", "/IP", "192.0.2.2", "/SILENT"}},
                      PasswordCase{"mnuLog", "CE.NET Password", {"/DOTNETLOG", "/IP", "192.0.2.2"}},
                      PasswordCase{"mnuORVverInfo",
                                   "CE.NET Password",
                                   {"/DOTNETORVVERINFO", "/IP", "192.0.2.2"}}));

// Pressing Cancel after typing a password must leave the launcher untouched.
TEST_F(DeviceActionsTest, CancelInThePasswordDialogStartsNothing) {
  frmPortalClient::Options o;
  o.show_password_dialog = [](frmRSHPassword* dialog) {
    QTest::keyClicks(dialog->txtPassword, QStringLiteral("pw"));
    dialog->cmdCancel->click();
  };
  frmPortalClient* w = OpenOnDevice(1, std::move(o));
  w->MenuItem(QStringLiteral("mnuLog"))->trigger();
  EXPECT_TRUE(launcher.started.empty());
}

// With launcher.fail set, the start fails. Exactly one message must contain the command line, and
// the window must stay logged in and visible.
TEST_F(DeviceActionsTest, AToolThatCannotStartIsReportedAndTheConsoleGoesOn) {
  frmPortalClient* w = OpenOnDevice(1);
  launcher.fail = true;
  w->MenuItem(QStringLiteral("mnuKXPing"))->trigger();
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_NE(dialogs.shown[0].text.find("fathom /PING /IP 192.0.2.2"), std::string::npos);
  EXPECT_TRUE(w->logged_in());
  EXPECT_TRUE(w->isVisible());
}

// This uses the real QtLauncher with a program path that does not exist. The single message names
// the command as "fathom /PING ...", not the full path that was given.
TEST_F(DeviceActionsTest, AMissingToolGivesOneMessageNamingTheCommand) {
  QtLauncher real(nullptr);
  frmPortalClient::Options o;
  o.launcher = &real;
  o.fathom_program = "/nonexistent/folder/fathom";
  frmPortalClient* w = OpenOnDevice(1, std::move(o));
  w->MenuItem(QStringLiteral("mnuKXPing"))->trigger();
  EXPECT_EQ(dialogs.Texts(), Names{"Unable to start fathom /PING /IP 192.0.2.2."});
  EXPECT_TRUE(w->logged_in());
}

// ---- the real diagnostic tool ----------------------------------------------------------------

#ifdef FATHOM_PATH

std::string ReadProc(long pid, const char* what) {
  // Reads the whole /proc file of the process. When the process is gone the file cannot be opened
  // and the result is empty.
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gone, or a zombie waiting for a parent that is not us.
bool Ended(long pid) {
  // /proc/<pid>/stat reads "pid (comm) state ...", and comm may itself contain ')', so the last
  // ')' is searched for. The state letter sits two characters after it, past the space: in "812
  // (fathom) Z 1 ..." the 'Z' is at close + 2.
  const std::string stat = ReadProc(pid, "stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The window's real launcher, with the ids it hands out kept.
class KeepingLauncher : public Launcher {
 public:
  // Forwards each start to the real launcher and keeps the process id it returns, unchanged, so
  // the test can inspect and stop that process.
  explicit KeepingLauncher(QtLauncher* inner) : inner_(inner) {}
  long Start(const LaunchCommand& command) override {
    const long pid = inner_->Start(command);
    pids.push_back(pid);
    return pid;
  }
  std::vector<long> pids;

 private:
  QtLauncher* inner_;
};

TEST_F(DeviceActionsTest, PingFromTheMenuStartsTheRealTool) {
  QtLauncher real(nullptr);
  KeepingLauncher keeping(&real);
  frmPortalClient::Options o;
  o.launcher = &keeping;
  o.fathom_program = FATHOM_PATH;
  frmPortalClient* w = Open(std::move(o));
  LogIn();
  w->mutable_data().Terminals[0].IPAddress = "127.0.0.1";
  w->chkGenerateReports->click();
  testing::RightClickItem(w->listTerminals, w->listTerminals->topLevelItem(0));
  w->MenuItem(QStringLiteral("mnuKXPing"))->trigger();
  ASSERT_EQ(keeping.pids.size(), 1U);
  const long pid = keeping.pids[0];
  // If the start failed, the text of the first dialog, when there is one, is printed to show why.
  ASSERT_GT(pid, 0) << (dialogs.shown.empty() ? "" : dialogs.shown[0].text);
  // The tool runs with the command line as a vector and its own environment.
  const std::string cmdline = ReadProc(pid, "cmdline");
  // /proc cmdline holds each argument followed by a NUL, the program path first. This proves the
  // arguments arrived as separate strings and were not joined into one line.
  EXPECT_EQ(cmdline,
            std::string(FATHOM_PATH) + '\0' + "/PING" + '\0' + "/IP" + '\0' + "127.0.0.1" + '\0')
      << cmdline;
  const std::string environ_text = ReadProc(pid, "environ");
  // The 18-character pattern has a NUL on both sides. It matches an entry FATHOM_PASSWORD= with an
  // empty value that follows another entry. The explicit length keeps the embedded NULs, which a
  // plain C string would cut off.
  EXPECT_NE(environ_text.find(std::string("\0FATHOM_PASSWORD=\0", 18)), std::string::npos);
  EXPECT_TRUE(dialogs.shown.empty());
  // It has a window of its own and no end by itself: ours to stop.
  EXPECT_FALSE(Ended(pid));
  // The tool must still be running before SIGTERM is sent; the test then polls until it is gone or
  // has become a zombie.
  kill(static_cast<pid_t>(pid), SIGTERM);
  EXPECT_TRUE(testing::WaitFor([&] { return Ended(pid); }));
}

TEST_F(DeviceActionsTest, RealToolInConsoleModeThroughTheRealLauncher) {
  {
    // The braces end the CRegMan's life before the tool starts, once it has stored PingRetryCount
    // "1" under the current user's settings key.
    support::CRegMan reg;
    reg.Root(support::kHkeyCurrentUser);
    reg.key(support::kSettingsKey);
    reg.Value("PingRetryCount", support::Variant(std::string("1")));
  }
  testsupport::TempDir dir;
  const fs::path out = dir.path() / "fathom.out";
  QtLauncher launcher_real(&dialogs);
  // The launcher is told to write the tool's output to this file, which is read back after the
  // process ends.
  launcher_real.set_output_file(QString::fromStdString(out.string()));
  auto command = DeviceCommand(DeviceAction::kPing, "127.0.0.1", FATHOM_PATH);
  ASSERT_TRUE(command);
  // /CONSOLE is appended to the ping command that DeviceCommand built, before the launcher starts
  // it.
  command->args.emplace_back("/CONSOLE");
  const long pid = launcher_real.Start(*command);
  ASSERT_GT(pid, 0);
  // Waits up to 60 seconds for the tool to end. rfind(..., 0) == 0 then checks that the output
  // starts with the ping header.
  EXPECT_TRUE(testing::WaitFor([&] { return Ended(pid); }, std::chrono::seconds(60)));
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("Pinging 127.0.0.1 with 32 bytes of data:", 0), 0U) << text;
}

#endif

}  // namespace
}  // namespace orv::console::gui
