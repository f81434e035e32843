/*
 * Checks TaskButton's contract. A mouse click or a setChecked(true) from code runs the action once
 * and leaves the button unchecked, while setChecked(false) runs nothing. A disabled button ignores
 * both mouse and keys. Return and Enter act only when the button is built with Enter::kActs, but
 * Space acts in either mode. Each test builds the button under a throwaway parent and reads
 * acted() as the number of times the action ran.
 */
#include "orv/console/gui/task_button.h"

#include <QTest>

#include <gtest/gtest.h>

#include "test_util.h"

namespace orv::console::gui {
namespace {

class TaskButtonTest : public ::testing::Test {
 protected:
  // Widgets can only be built once a Qt application object exists, so the suite makes sure of one
  // before any test runs.
  static void SetUpTestSuite() { testing::EnsureApp(); }
};

TEST_F(TaskButtonTest, AClickActsOnceAndLeavesTheButtonUnchecked) {
  QWidget parent;
  TaskButton b(QStringLiteral("chkReport"), QStringLiteral("Report"), &parent);
  std::vector<bool> checked_while_acting;
  // The action records isChecked() at the moment it runs, which lets the test see that the check
  // state is already cleared before the action fires.
  b.set_action([&] { checked_while_acting.push_back(b.isChecked()); });
  QTest::mouseClick(&b, Qt::LeftButton);
  EXPECT_EQ(checked_while_acting, std::vector<bool>{false});  // unchecked before it acts
  EXPECT_FALSE(b.isChecked());
  QTest::mouseClick(&b, Qt::LeftButton);
  // Both clicks ran the same action, so acted() counts 2 and the button is back to unchecked after
  // each one.
  EXPECT_EQ(b.acted(), 2);
  EXPECT_FALSE(b.isChecked());
}

TEST_F(TaskButtonTest, CheckingFromCodeActsAndUncheckingDoesNot) {
  QWidget parent;
  TaskButton b(QStringLiteral("chkLogin"), QStringLiteral("Login"), &parent);
  // A check from code counts as an action and is undone at once, so the later setChecked(false)
  // finds the button already unchecked and acted() stays at 1.
  b.setChecked(true);
  EXPECT_EQ(b.acted(), 1);
  EXPECT_FALSE(b.isChecked());
  b.setChecked(false);
  EXPECT_EQ(b.acted(), 1);
}

TEST_F(TaskButtonTest, DisabledButtonsDoNotAct) {
  QWidget parent;
  TaskButton b(QStringLiteral("chkRemoveGroup"), QStringLiteral("Remove"), &parent);
  b.setEnabled(false);
  QTest::mouseClick(&b, Qt::LeftButton);
  QTest::keyClick(&b, Qt::Key_Return);
  EXPECT_EQ(b.acted(), 0);
}

// One row of the key table: the Enter mode the button is built with, the key pressed, and how many
// times the action is expected to run.
struct KeyCase {
  TaskButton::Enter enter;
  Qt::Key key;
  int acted;
};

class TaskButtonKeyTest : public TaskButtonTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TaskButtonKeyTest, EnterActsOnlyWhereItShould) {
  QWidget parent;
  TaskButton b(QStringLiteral("chk"), QStringLiteral("Task"), &parent, GetParam().enter);
  QTest::keyClick(&b, GetParam().key);
  EXPECT_EQ(b.acted(), GetParam().acted);
  EXPECT_FALSE(b.isChecked());
}

// Return and Enter act only under kActs, while Space acts under kPassesOn too, just as a click
// does.
INSTANTIATE_TEST_SUITE_P(Keys, TaskButtonKeyTest,
                         ::testing::Values(KeyCase{TaskButton::Enter::kActs, Qt::Key_Return, 1},
                                           KeyCase{TaskButton::Enter::kActs, Qt::Key_Enter, 1},
                                           KeyCase{TaskButton::Enter::kPassesOn, Qt::Key_Return, 0},
                                           KeyCase{TaskButton::Enter::kPassesOn, Qt::Key_Enter, 0},
                                           KeyCase{TaskButton::Enter::kActs, Qt::Key_Space, 1},
                                           KeyCase{TaskButton::Enter::kPassesOn, Qt::Key_Space,
                                                   1}));

// Enter on the buttons of the window: the twelve named ones act, Backup and
// Refresh react to clicks only, Login logs in.
TEST(TaskButtonsOfTheWindow, EnterModes) {
  testing::WindowFixture f;
  frmPortalClient* w = f.Open();
  for (const char* name :
       {"chkLogout", "chkSaveConfig", "chkGenerateReports", "chkDeploySoftware", "chkGroupDesktops",
        "chkAddNewGroup", "chkRemoveGroup", "chkReferenceTerminal", "chkUpDisabled", "chkUpIfDif",
        "chkUpIfNewer", "chkRemove", "chkLogin"}) {
    // The button is looked up by its object name as a QPushButton; the dynamic_cast yields null if
    // that widget is not a TaskButton, and the ASSERT then reports the name.
    auto* b = dynamic_cast<TaskButton*>(w->findChild<QPushButton*>(QString::fromLatin1(name)));
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->enter(), TaskButton::Enter::kActs) << name;
  }
  EXPECT_EQ(w->chkBackup->enter(), TaskButton::Enter::kPassesOn);
  EXPECT_EQ(w->chkRefresh->enter(), TaskButton::Enter::kPassesOn);
}

}  // namespace
}  // namespace orv::console::gui
