// The window's start-up, the login panel's keys, login, the status box,
// logout and closing.

#include "orv/console/gui/portal_client.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "orv/console/gui/text_box.h"
#include "test_util.h"

namespace orv::console::gui {
namespace {

using testing::Settle;
using testing::WindowFixture;

std::string Text(const QLineEdit* box) { return box->text().toStdString(); }
std::string Status(const frmPortalClient* w) { return w->txtStatus->toPlainText().toStdString(); }
// Shown drops every carriage return so a CRLF status can be compared with the box's plain text;
// for example "a\r\nb" becomes "a\nb".
std::string Shown(const std::string& crlf) {
  std::string out;
  for (char c : crlf) {
    if (c != '\r') out += c;
  }
  return out;
}

// WindowFixture supplies Open, LogIn, dialogs, portal() and the other unqualified members these
// tests use.
class StartUpTest : public ::testing::Test, public WindowFixture {};

// Right after Open, the window is offline. Only the login and status panels show, the status holds
// the offline text, panel 0 is current and the size is the design size of 12120 by 8700 twips. The
// caption puts major.minor, " Build " and the revision after the name and two blanks.
TEST_F(StartUpTest, CaptionSizeAndOfflineState) {
  frmPortalClient* w = Open();
  EXPECT_EQ(w->windowTitle().toStdString(), "Larkspur Ridgeview  " + std::to_string(kVersionMajor) +
                                                "." + std::to_string(kVersionMinor) + " Build " +
                                                std::to_string(kVersionRevision));
  EXPECT_EQ(w->size(), QSize(w->ToPixels(12120), w->ToPixels(8700)));
  EXPECT_TRUE(w->fraPortalLogin->isVisible());
  EXPECT_FALSE(w->fraRight->isVisible());
  EXPECT_FALSE(w->chkRefresh->isVisible());
  EXPECT_FALSE(w->fraReport->isVisible());
  EXPECT_TRUE(w->fraStatus->isVisible());
  EXPECT_EQ(Status(w), Shown(OfflineStatusText()));
  EXPECT_FALSE(w->chkRemoveGroup->isEnabled());
  EXPECT_EQ(w->lblSWSize->text(), QString());
  EXPECT_EQ(w->current_panel(), 0);
}

// Settings hold the size as strings in twips and must be written before Open, which reads them.
// The width "9000.4" ends as 9000 twips.
TEST_F(StartUpTest, SizeComesFromTheSettingsInTwips) {
  const support::CLocalSettings settings;
  settings.RidgeviewHeight("6000");
  settings.RidgeviewWidth("9000.4");
  frmPortalClient* w = Open();
  EXPECT_EQ(w->size(), QSize(w->ToPixels(9000), w->ToPixels(6000)));
}

// One unreadable value drops both. The usable width "9000" is also replaced by the design size.
TEST_F(StartUpTest, UnusableSizeSettingsFallBackToTheDesignSize) {
  const support::CLocalSettings settings;
  settings.RidgeviewHeight("tall");
  settings.RidgeviewWidth("9000");
  frmPortalClient* w = Open();
  EXPECT_EQ(w->size(), QSize(w->ToPixels(12120), w->ToPixels(8700)));
}

// In each case, an empty address or user means that setting is not written. The focus field is the
// objectName expected to hold focus.
struct FocusCase {
  const char* address;
  const char* user;
  const char* focus;
};

class StartUpFocusTest : public ::testing::TestWithParam<FocusCase>, public WindowFixture {};

TEST_P(StartUpFocusTest, FocusEndsInTheFirstBoxThatNeedsInput) {
  const FocusCase& c = GetParam();
  const support::CLocalSettings settings;
  // An empty field leaves the setting unwritten rather than storing an empty string.
  if (*c.address != '\0') settings.LastGoodPortalAddress(c.address);
  if (*c.user != '\0') settings.LastGoodUsername(c.user);
  frmPortalClient* w = Open();
  EXPECT_EQ(Text(w->txtPortalURL), c.address);
  EXPECT_EQ(Text(w->txtUsername), c.user);
  // The password is never filled in from the settings.
  EXPECT_EQ(Text(w->txtPassword), "");
  ASSERT_NE(w->focusWidget(), nullptr);
  EXPECT_EQ(w->focusWidget()->objectName().toStdString(), c.focus);
}

// Focus goes to the first empty box, in the order address, user, password. With both stored, the
// password box gets it.
INSTANTIATE_TEST_SUITE_P(
    Settings, StartUpFocusTest,
    ::testing::Values(FocusCase{"", "", "txtPortalURL"},
                      FocusCase{"portal.test:8080", "", "txtUsername"},
                      FocusCase{"portal.test:8080", "admin", "txtPassword"},
                      // A user name alone (written by hand) leaves the address to type.
                      FocusCase{"", "admin", "txtPortalURL"}));

// The window must be active before key clicks reach QApplication::focusWidget. Each Tab goes to
// whatever holds focus, so the loop follows the real tab chain from the address box: three presses
// end on chkLogin.
TEST_F(StartUpTest, TabWalksAddressUserPasswordLogin) {
  frmPortalClient* w = Open();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  w->txtPortalURL->setFocus();
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"txtUsername", "txtPassword", "chkLogin"}));
}

TEST_F(StartUpTest, ControlsCarryTheirNamesAndAccessibleNames) {
  frmPortalClient* w = Open();
  const std::pair<const char*, const char*> named[] = {
      {"txtPortalURL", "Management Portal"},
      {"txtUsername", "Username"},
      {"txtPassword", "Password"},
      {"chkLogin", "Login"},
      {"chkLogout", "Logout"},
      {"chkGroupDesktops", "Group Desktops"},
      {"chkDeploySoftware", "Deploy Software"},
      {"chkGenerateReports", "Report"},
      {"chkSaveConfig", "Save Configuration"},
      {"chkBackup", "Backup/Restore"},
      {"chkRefresh", "Refresh"},
      {"chkReferenceTerminal", "Reference Terminal"},
      {"chkAddNewGroup", "Add"},
      {"chkRemoveGroup", "Remove"},
      {"chkUpIfDif", "Upgrade if Different"},
      {"chkUpIfNewer", "Upgrade If Newer"},
      {"chkUpDisabled", "Upgrade Disabled"},
      {"chkRemove", "Remove Component"},
      {"fraPortalLogin", "Portal Login"},
      {"fraManagementTasks", "Management Tasks"},
      {"fraGroupCommands", "Group Commands"},
      {"fraSWCommands", "Software"},
      {"fraReport", "Report"},
      {"fraSW", "Deploy Software"},
      {"fraGroup", "Group Desktops"},
      {"fraBackup", "Backup/Restore Configuration"},
      {"lblPortalURL", "Management Portal"},
      {"lblUsername", "Username"},
      {"lblPassword", "Password"},
      {"cmdBackup", "Backup Configuration"},
      {"cmdRestore", "Restore Configuration"},
      {"lblLegend1", "Configured"},
      {"lblLegend2", "Unconfigured"},
      {"lblLegend3", "Pending Reference Terminal"},
  };
  // Each listed widget must exist under its objectName and carry that accessible name. The
  // streamed name shows which entry failed.
  for (const auto& [name, accessible] : named) {
    auto* widget = w->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_EQ(widget->accessibleName().toStdString(), accessible) << name;
  }
  // These widgets need only exist under their names.
  for (const char* name :
       {"imgPortalBanner", "imgPortalTitle", "fraRight",      "fraStatus",     "txtStatus",
        "VScroll1",        "listTerminals",  "treeSW",        "listSW",        "lblSWSize",
        "treeGroups",      "listGroup",      "txtBackupName", "txtBackupMemo", "lstBackup",
        "lblDataEntry",    "txtDataEntry",   "cmdAccept",     "imgLegend1",    "imgLegend2",
        "imgLegend3"}) {
    auto* widget = w->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(widget, nullptr) << name;
  }
  // Two children share the name imgBackground1, so findChild would find only one of them.
  // findChildren counts both.
  EXPECT_EQ(w->findChildren<QWidget*>(QStringLiteral("imgBackground1")).size(), 2);
  const auto headers = w->lstBackup->headerItem();
  EXPECT_EQ(headers->text(0), QStringLiteral("Backup Name"));
  EXPECT_EQ(headers->text(1), QStringLiteral("Date"));
  EXPECT_EQ(headers->text(2), QStringLiteral("Time"));
  // Every task and command button wears the console's blue.
  int task_buttons = 0;
  // Only TaskButton instances are counted. Each one's style sheet must contain the blue, and there
  // must be exactly 15 of them.
  for (auto* b : w->findChildren<QPushButton*>()) {
    if (dynamic_cast<TaskButton*>(b) == nullptr) continue;
    ++task_buttons;
    EXPECT_TRUE(b->styleSheet().contains(QStringLiteral("rgb(0, 64, 128)")))
        << b->objectName().toStdString();
  }
  EXPECT_EQ(task_buttons, 15);
}

// ---- keys of the login panel ------------------------------------------------------------

class LoginKeysTest : public ::testing::Test, public WindowFixture {};

// Enter in the empty address box shows one OK-only message, keeps focus there and makes no portal
// call.
TEST_F(LoginKeysTest, EnterInAnEmptyAddressAsksForOneAndStays) {
  frmPortalClient* w = Open();
  QTest::keyClick(w->txtPortalURL, Qt::Key_Return);
  EXPECT_EQ(dialogs.Texts(),
            (std::vector<std::string>{"Please enter a valid management portal address."}));
  EXPECT_EQ(dialogs.shown[0].buttons, Buttons::kOk);
  EXPECT_EQ(w->focusWidget(), w->txtPortalURL);
  EXPECT_TRUE(portal().calls().empty());
}

// Return and keypad Enter both move focus to the next box without changing its text. Only Enter in
// the password box starts the login, which is finished by Settle before the checks. Afterwards the
// login button is unchecked again.
TEST_F(LoginKeysTest, EnterMovesOnAndEnterInThePasswordLogsIn) {
  frmPortalClient* w = Open();
  QTest::keyClicks(w->txtPortalURL, "portal.test");
  QTest::keyClick(w->txtPortalURL, Qt::Key_Return);
  EXPECT_EQ(w->focusWidget(), w->txtUsername);
  EXPECT_EQ(Text(w->txtPortalURL), "portal.test");  // the key is swallowed
  QTest::keyClicks(w->txtUsername, "admin");
  QTest::keyClick(w->txtUsername, Qt::Key_Enter);
  EXPECT_EQ(w->focusWidget(), w->txtPassword);
  EXPECT_TRUE(portal().calls().empty());
  QTest::keyClicks(w->txtPassword, "secret");
  QTest::keyClick(w->txtPassword, Qt::Key_Return);
  Settle();
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(w->logged_in());
  EXPECT_EQ(Status(w), "Status: Connected to portal.test as admin");
  EXPECT_FALSE(w->chkLogin->isChecked());
}

// Enter on the login button acts like a click. An empty user name still logs in, so the status
// ends in "as " with nothing after it.
TEST_F(LoginKeysTest, EnterOnTheLoginButtonLogsIn) {
  frmPortalClient* w = Open();
  w->txtPortalURL->setText(QStringLiteral("portal.test"));
  QTest::keyClick(w->chkLogin, Qt::Key_Return);
  Settle();
  EXPECT_TRUE(w->logged_in());
  EXPECT_EQ(Status(w), "Status: Connected to portal.test as ");
}

// ---- login -------------------------------------------------------------------------------

class LoginTest : public ::testing::Test, public WindowFixture {};

TEST_F(LoginTest, LoginShowsTheReportAndRemembersTheAddress) {
  frmPortalClient* w = Open();
  LogIn("portal.test:8080", "admin", "secret");
  ASSERT_EQ(end_points.size(), 1U);
  EXPECT_EQ(end_points[0].url, "http://portal.test:8080/Portal/DOCKremote.wsdl");
  EXPECT_EQ(end_points[0].user, "admin");
  EXPECT_EQ(end_points[0].password, "secret");
  EXPECT_TRUE(w->connection_confirmed());
  EXPECT_TRUE(w->fraReport->isVisible());
  EXPECT_TRUE(w->fraRight->isVisible());
  EXPECT_TRUE(w->fraManagementTasks->isVisible());
  EXPECT_TRUE(w->chkRefresh->isVisible());
  EXPECT_FALSE(w->fraPortalLogin->isVisible());
  EXPECT_EQ(testing::Column(w->listTerminals, kColName),
            (std::vector<std::string>{"kiosk-1", "kiosk-2", "office-3", "kiosk-4"}));
  EXPECT_EQ(Status(w), "Status: Connected to portal.test:8080 as admin");
  EXPECT_EQ(w->current_panel(), 0);
  const support::CLocalSettings settings;
  EXPECT_EQ(settings.LastGoodPortalAddress(), "portal.test:8080");
  EXPECT_EQ(settings.LastGoodUsername(), "admin");
  // Nothing of the password is left in a text the window shows.
  EXPECT_EQ(Status(w).find("secret"), std::string::npos);
}

// A click with no address shows the same message and creates no end point. The button does not
// stay checked.
TEST_F(LoginTest, EmptyAddressAsksAndSendsNothing) {
  frmPortalClient* w = Open();
  w->chkLogin->click();
  EXPECT_EQ(dialogs.Texts(),
            (std::vector<std::string>{"Please enter a valid management portal address."}));
  EXPECT_TRUE(end_points.empty());
  EXPECT_EQ(w->focusWidget(), w->txtPortalURL);
  EXPECT_FALSE(w->chkLogin->isChecked());
  EXPECT_FALSE(w->logged_in());
}

// The version is set before Open. rfind with position 0 is a starts-with test on the status. No
// writeValue call is made, so the mismatch stops login before anything is written.
TEST_F(LoginTest, VersionMismatchStaysOffline) {
  portal().version = "1.4.34";
  frmPortalClient* w = Open();
  LogIn();
  EXPECT_FALSE(w->logged_in());
  EXPECT_EQ(Status(w).rfind("Login Error: 1;   Source: Login;   Description: The Larkspur "
                            "Management Portal that you are connecting to only supports version "
                            "1.4.34 of Ridgeview.",
                            0),
            0U)
      << Status(w);
  EXPECT_EQ(w->focusWidget(), w->txtPortalURL);
  EXPECT_FALSE(w->chkRefresh->isVisible());
  EXPECT_EQ(portal().Count("writeValue"), 0U);
}

// When the ActiveConnection write is refused, data still loads (refresh shows). But logged_in and
// connection_confirmed stay false, and the status returns to the offline text.
TEST_F(LoginTest, UnconfirmedConnectionLoadsButStaysOnTheLoginPanel) {
  portal().RefuseWrites(std::string(kManagementKey), "ActiveConnection");
  frmPortalClient* w = Open();
  LogIn();
  EXPECT_FALSE(w->logged_in());
  EXPECT_FALSE(w->connection_confirmed());
  EXPECT_TRUE(w->chkRefresh->isVisible());
  EXPECT_EQ(Status(w), Shown(OfflineStatusText()));
}

// The banner and the title each open the support page once, so opened records it twice.
TEST_F(LoginTest, BannerOpensTheSupportPage) {
  frmPortalClient* w = Open();
  QTest::mouseClick(w->imgPortalBanner, Qt::LeftButton);
  QTest::mouseClick(w->imgPortalTitle, Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<std::string>{kSupportUrl, kSupportUrl}));
}

// ---- the status box ----------------------------------------------------------------------

struct StatusCase {
  const char* text;
  bool scroll_bar;
};

class StatusScrollTest : public ::testing::TestWithParam<StatusCase>, public WindowFixture {};

// The policy turns AlwaysOn from four lines on, and three lines keep it off. The rows use CRLF
// breaks as the portal texts do.
TEST_P(StatusScrollTest, ScrollBarFromFourLinesOn) {
  frmPortalClient* w = Open();
  w->SetStatus(GetParam().text);
  Settle();
  EXPECT_EQ(w->txtStatus->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, GetParam().scroll_bar)
      << TextLineCount(w->txtStatus) << " lines";
}

INSTANTIATE_TEST_SUITE_P(Lines, StatusScrollTest,
                         ::testing::Values(StatusCase{"one", false},
                                           StatusCase{"one\r\ntwo\r\nthree", false},
                                           StatusCase{"one\r\ntwo\r\nthree\r\nfour", true},
                                           StatusCase{"1\r\n2\r\n3\r\n4\r\n5", true}));

// Displayed lines are counted, so wrapping counts too: 400 copies of "word " (2000 characters)
// wrap to at least four lines. A short text afterwards turns the bar back off, so the policy is
// reset as well as set.
TEST_F(StatusScrollTest, WrappedLinesCount) {
  frmPortalClient* w = Open();
  w->SetStatus("Status: Connected to portal.test as admin");
  EXPECT_EQ(TextLineCount(w->txtStatus), 1);
  // One long line that wraps to at least four.
  std::string long_line;
  while (long_line.size() < 2000) long_line += "word ";
  w->SetStatus(long_line);
  EXPECT_GE(TextLineCount(w->txtStatus), 4);
  EXPECT_EQ(w->txtStatus->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  w->SetStatus("short again");
  EXPECT_EQ(w->txtStatus->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// ---- logout and closing -------------------------------------------------------------------

class LeaveTest : public ::testing::Test, public WindowFixture {};

// Cancel at the save question changes nothing. The window stays logged in on the group panel, and
// data, status and password are kept. No portal call is made, and the logout button is unchecked.
TEST_F(LeaveTest, CancelAtLogoutChangesNothing) {
  frmPortalClient* w = Open();
  LogIn();
  w->chkGroupDesktops->click();
  const PortalData before = w->data();
  const std::string status = Status(w);
  const auto calls = portal().calls().size();
  dialogs.answers = {Answer::kCancel};
  w->chkLogout->click();
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0], (Message{"Do you wish to save your settings?", "Save Configuration",
                                       Buttons::kYesNoCancel, Icon::kQuestion}));
  EXPECT_TRUE(w->logged_in());
  EXPECT_TRUE(w->fraGroup->isVisible());
  EXPECT_EQ(w->data().Terminals, before.Terminals);
  EXPECT_EQ(w->data().Groups, before.Groups);
  EXPECT_EQ(Status(w), status);
  EXPECT_EQ(Text(w->txtPassword), "secret");
  EXPECT_EQ(portal().calls().size(), calls);
  EXPECT_FALSE(w->chkLogout->isChecked());
}

// No logs out without any writeValue. The password is cleared, and the address is kept, fully
// selected and focused so typing replaces it. Data shrinks to one default TerminalInfo.
TEST_F(LeaveTest, NoAtLogoutGoesOfflineWithoutSaving) {
  frmPortalClient* w = Open();
  LogIn();
  const auto writes = portal().Count("writeValue");
  dialogs.answers = {Answer::kNo};
  w->chkLogout->click();
  Settle();
  EXPECT_FALSE(w->logged_in());
  EXPECT_TRUE(w->fraPortalLogin->isVisible());
  EXPECT_FALSE(w->chkRefresh->isVisible());
  EXPECT_FALSE(w->fraRight->isVisible());
  EXPECT_FALSE(w->fraReport->isVisible());
  EXPECT_TRUE(w->fraStatus->isVisible());
  EXPECT_EQ(Status(w), Shown(OfflineStatusText()));
  EXPECT_EQ(Text(w->txtPassword), "");
  EXPECT_EQ(Text(w->txtPortalURL), "portal.test");
  EXPECT_EQ(w->txtPortalURL->selectedText(), QStringLiteral("portal.test"));
  EXPECT_EQ(w->focusWidget(), w->txtPortalURL);
  EXPECT_EQ(w->data().Terminals, std::vector<TerminalInfo>(1));
  EXPECT_EQ(portal().Count("writeValue"), writes);
}

// Yes saves before going offline: more than one value is written, and seed terminal kT2's Portal
// Group reads Lab afterwards.
TEST_F(LeaveTest, YesAtLogoutSavesFirst) {
  frmPortalClient* w = Open();
  LogIn();
  dialogs.answers = {Answer::kYes};
  w->chkLogout->click();
  EXPECT_FALSE(w->logged_in());
  EXPECT_GT(portal().Log("writeValue").size(), 1U);
  EXPECT_EQ(portal().Value(seed::K(std::string("Managed Terminals\\") + seed::kT2), "Portal Group"),
            "Lab");
}

// close() returns false on Cancel and the window stays up with no portal call. A later No lets
// close() succeed, still without calls.
TEST_F(LeaveTest, CancelAtClosingKeepsTheWindow) {
  frmPortalClient* w = Open();
  LogIn();
  const auto calls = portal().calls().size();
  dialogs.answers = {Answer::kCancel};
  EXPECT_FALSE(w->close());
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->logged_in());
  EXPECT_EQ(portal().calls().size(), calls);
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0].title, "Save Configuration");
  dialogs.answers = {Answer::kNo};
  EXPECT_TRUE(w->close());
  EXPECT_EQ(portal().calls().size(), calls);
}

// Offline, closing asks nothing.
TEST_F(LeaveTest, ClosingOfflineAsksNothing) {
  frmPortalClient* w = Open();
  EXPECT_TRUE(w->close());
  EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace orv::console::gui
