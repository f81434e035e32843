/*
 * Checks frmRSHPassword for each RSH mode through a parameterised suite. Every case gives a
 * command, the expected title and label, a password to type and the arguments the launcher should
 * receive. The main test types the password, presses Enter and checks that exactly one program
 * started. It also checks that the password reached that program only through the environment
 * variable named by kPasswordVariable, and that the box was emptied. Further tests cover Cancel,
 * the restart label and an unrecognised mode.
 */
#include "orv/console/gui/password_dialog.h"

#include <QTest>

#include <gtest/gtest.h>

#include "test_util.h"

namespace orv::console::gui {
namespace {

// An empty label means the case expects RestartLabel(), and an empty password tests that nothing
// typed is still passed on.
struct ModeCase {
  const char* rsh_command;
  const char* caption;
  const char* label;
  const char* password;
  std::vector<std::string> args;
};

// The second field is the MAC address that RestartLabel() expects to find in the label text.
const DeviceRecord kDevice{"192.0.2.7", "00A0C9000007"};
const char* const kHint = "If this terminal is password protected, enter the password below.";

std::string RestartLabel() {
  return "Are you sure you want to Restart 00A0C9000007 ?\n\n" + std::string(kHint);
}

class PasswordDialogTest : public ::testing::TestWithParam<ModeCase> {
 protected:
  static void SetUpTestSuite() { testing::EnsureApp(); }
  testing::ScriptedDialogs dialogs_;
  testing::RecordingLauncher launcher_;
};

TEST_P(PasswordDialogTest, ModeSetsCaptionAndLabelAndOkStartsTheTool) {
  const ModeCase& c = GetParam();
  RshPasswordDialog mode;
  mode.SetRshCommand(c.rsh_command);
  // The context's first value, "fathom", is the program name the recording launcher is expected to
  // report.
  frmRSHPassword dialog(mode, kDevice, {"fathom", ""}, &dialogs_, &launcher_, nullptr);
  EXPECT_EQ(dialog.windowTitle().toStdString(), c.caption);
  // The first character of the label is checked, so an empty label string selects the restart
  // wording.
  const std::string label = *c.label == '\0' ? RestartLabel() : std::string(c.label);
  EXPECT_EQ(dialog.lblPassword->text().toStdString(), label);
  EXPECT_EQ(dialog.txtPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.txtPassword->text(), QString());
  EXPECT_TRUE(dialog.isModal());
  EXPECT_EQ(dialog.cmdOK->text(), QStringLiteral("OK"));
  EXPECT_EQ(dialog.cmdCancel->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(dialog.txtPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                   dialog.txtPassword),
            '*');
  QTest::keyClicks(dialog.txtPassword, QString::fromLatin1(c.password));
  // Enter in the box is OK.
  QTest::keyClick(dialog.txtPassword, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // ASSERT stops the test here, so started[0] below is never read from an empty list.
  ASSERT_EQ(launcher_.started.size(), 1U);
  const LaunchCommand& started = launcher_.started[0];
  EXPECT_EQ(started.program, "fathom");
  EXPECT_EQ(started.args, c.args);
  // The password travels apart from the command line.
  for (const auto& a : started.args) EXPECT_EQ(a.find("s3cr"), std::string::npos);
  EXPECT_EQ(started.display.find("s3cr"), std::string::npos);
  const std::string want_password = c.password;
  bool found = false;
  // The variable must be present even when the password is empty, and its value must match the
  // typed text exactly.
  for (const auto& [name, value] : started.env) {
    if (name == kPasswordVariable) {
      found = true;
      EXPECT_EQ(value, want_password);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(dialog.txtPassword->text(), QString());
}

TEST_P(PasswordDialogTest, CancelStartsNothing) {
  RshPasswordDialog mode;
  mode.SetRshCommand(GetParam().rsh_command);
  frmRSHPassword dialog(mode, kDevice, {"fathom", ""}, &dialogs_, &launcher_, nullptr);
  QTest::keyClicks(dialog.txtPassword, QStringLiteral("typed-anyway"));
  dialog.cmdCancel->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(launcher_.started.empty());
  // Cancel must neither launch anything nor show a message through the dialogs object.
  EXPECT_TRUE(dialogs_.shown.empty());
}

// The two Restart cases differ only by an empty password. The ORVverInfo password contains a
// slash, the same character that starts each argument, so it checks that the password stays out of
// the argument list.
INSTANTIATE_TEST_SUITE_P(
    Modes, PasswordDialogTest,
    ::testing::Values(
        ModeCase{"Restart",
                 "Restart Remote Device",
                 "",
                 "s3cret",
                 {"/DOTNETREBOOT", "/IP", "192.0.2.7", "/SILENT"}},
        ModeCase{"Restart",
                 "Restart Remote Device",
                 "",
                 "",
                 {"/DOTNETREBOOT", "/IP", "192.0.2.7", "/SILENT"}},
        ModeCase{"ORVverInfo",
                 "CE.NET Password",
                 kHint,
                 "s3cr/et",
                 {"/DOTNETORVVERINFO", "/IP", "192.0.2.7"}},
        ModeCase{"Log", "CE.NET Password", kHint, "", {"/DOTNETLOG", "/IP", "192.0.2.7"}},
        ModeCase{"Log", "CE.NET Password", kHint, "s3cret", {"/DOTNETLOG", "/IP", "192.0.2.7"}}));

TEST(PasswordDialogRestartLabel, NamesTheDevice) {
  testing::EnsureApp();
  testing::ScriptedDialogs dialogs;
  testing::RecordingLauncher launcher;
  RshPasswordDialog mode;
  mode.SetRshCommand("Restart");
  frmRSHPassword dialog(mode, kDevice, {"fathom", ""}, &dialogs, &launcher, nullptr);
  EXPECT_EQ(dialog.lblPassword->text().toStdString(), RestartLabel());
}

// "Something" matches no known mode, so the default title stays and OK launches nothing.
TEST(PasswordDialogNoMode, KeepsItsOwnCaptionAndStartsNothing) {
  testing::EnsureApp();
  testing::ScriptedDialogs dialogs;
  testing::RecordingLauncher launcher;
  RshPasswordDialog mode;
  mode.SetRshCommand("Something");
  frmRSHPassword dialog(mode, kDevice, {"fathom", ""}, &dialogs, &launcher, nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("RSH Password"));
  dialog.cmdOK->click();
  EXPECT_TRUE(launcher.started.empty());
}

}  // namespace
}  // namespace orv::console::gui
