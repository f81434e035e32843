// The task panels: switching, Refresh, the group tree and its lists, drag
// and drop, the data-entry line, the software policy and the popup menus.

#include <QTest>

#include <gtest/gtest.h>

#include "orv/console/gui/portal_client.h"
#include "orv/console/software_policy.h"
#include "test_util.h"

namespace orv::console::gui {
namespace {

using testing::Column;
using testing::FindItem;
using testing::Settle;
using Names = std::vector<std::string>;

class PanelsTest : public ::testing::Test, public testing::WindowFixture {
 protected:
  // Uses EXPECT rather than ASSERT on logged_in, so a failed login is reported but the caller
  // still gets the window.
  frmPortalClient* OpenLoggedIn(frmPortalClient::Options o = {}) {
    frmPortalClient* w = Open(std::move(o));
    LogIn();
    EXPECT_TRUE(w->logged_in());
    return w;
  }
  static Names TopLevel(const QTreeWidget* tree) {
    Names out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      out.push_back(tree->topLevelItem(i)->text(0).toStdString());
    }
    return out;
  }
  // Returns a single "<no node>" entry when the node is missing, so a comparison fails with a
  // readable value instead of reading through a null item.
  static Names Children(QTreeWidget* tree, const char* parent) {
    Names out;
    QTreeWidgetItem* p = FindItem(tree, QString::fromLatin1(parent));
    if (p == nullptr) return {"<no node>"};
    for (int i = 0; i < p->childCount(); ++i) out.push_back(p->child(i)->text(0).toStdString());
    return out;
  }
  // Linear search by MAC address; when nothing matches it returns one shared, default-constructed
  // TerminalInfo, so callers can check its fields without a null test.
  const TerminalInfo& Terminal(frmPortalClient* w, const char* mac) {
    for (const auto& t : w->data().Terminals) {
      if (t.MACAddress == mac) return t;
    }
    static const TerminalInfo none;
    return none;
  }
  // Selects top-level rows only; child rows keep their state.
  void SelectAll(QTreeWidget* list) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setSelected(true);
  }
};

// ---- switching ----------------------------------------------------------------------------

TEST_F(PanelsTest, TaskButtonsSwitchPanelsAndSetCurrentPanel) {
  frmPortalClient* w = OpenLoggedIn();
  // Before any task button is pressed, CurrentPanel is 0; Report is 1, Deploy Software 2, Group
  // Desktops 3.
  EXPECT_EQ(w->current_panel(), 0);

  w->chkGroupDesktops->click();
  EXPECT_EQ(w->current_panel(), 3);
  EXPECT_TRUE(w->fraGroup->isVisible());
  EXPECT_TRUE(w->fraGroupCommands->isVisible());
  EXPECT_TRUE(w->fraManagementTasks->isVisible());
  EXPECT_FALSE(w->fraReport->isVisible());
  EXPECT_FALSE(w->fraSW->isVisible());
  EXPECT_FALSE(w->fraSWCommands->isVisible());
  EXPECT_FALSE(w->fraBackup->isVisible());
  // Unassigned comes first, then the groups in the order of the seeded data, and the Unassigned
  // node starts as the current and selected item, so its terminal is listed at once.
  EXPECT_EQ(TopLevel(w->treeGroups), (Names{"Unassigned", "Sales", "Lab"}));
  ASSERT_NE(w->treeGroups->currentItem(), nullptr);
  EXPECT_EQ(w->treeGroups->currentItem()->text(0), QStringLiteral("Unassigned"));
  EXPECT_TRUE(w->treeGroups->currentItem()->isSelected());
  EXPECT_EQ(Column(w->listGroup, kColName), Names{"kiosk-4"});
  EXPECT_TRUE(w->chkAddNewGroup->isEnabled());
  // Remove Group and Reference Terminal stay disabled while the Unassigned node is current.
  EXPECT_FALSE(w->chkRemoveGroup->isEnabled());
  EXPECT_FALSE(w->chkReferenceTerminal->isEnabled());
  EXPECT_EQ(w->lblGroupHint->text().toStdString(),
            "Select the terminals you wish to move and drag them to a group.");
  EXPECT_EQ(w->lblLegend3->text(), QStringLiteral("Pending Reference Terminal"));
  EXPECT_FALSE(w->imgLegend1->pixmap().isNull());

  w->chkDeploySoftware->click();
  EXPECT_EQ(w->current_panel(), 2);
  EXPECT_TRUE(w->fraSW->isVisible());
  EXPECT_TRUE(w->fraSWCommands->isVisible());
  EXPECT_FALSE(w->fraGroup->isVisible());
  EXPECT_FALSE(w->fraGroupCommands->isVisible());
  EXPECT_EQ(TopLevel(w->treeSW), Names{"Default"});
  EXPECT_EQ(Children(w->treeSW, "Default"), (Names{"KX-21", "PC"}));
  EXPECT_EQ(w->treeSW->currentItem()->text(0), QStringLiteral("Default"));
  EXPECT_EQ(w->listSW->topLevelItemCount(), 0);
  // With the Default node current no module is listed, so the total is 0.
  EXPECT_EQ(w->lblSWSize->text(), QStringLiteral("Total Install Size: 0"));

  w->chkGenerateReports->click();
  EXPECT_EQ(w->current_panel(), 1);
  EXPECT_TRUE(w->fraReport->isVisible());
  EXPECT_FALSE(w->fraSW->isVisible());
  EXPECT_FALSE(w->fraSWCommands->isVisible());

  // Backup/Restore leaves CurrentPanel as it was.
  w->chkBackup->click();
  EXPECT_EQ(w->current_panel(), 1);
  EXPECT_TRUE(w->fraBackup->isVisible());
  EXPECT_FALSE(w->fraReport->isVisible());
  EXPECT_TRUE(w->fraManagementTasks->isVisible());
  ASSERT_EQ(w->lstBackup->topLevelItemCount(), 1);
  EXPECT_EQ(w->lstBackup->topLevelItem(0)->text(0), QStringLiteral("Monday"));
  // Clicking a backup entry copies that entry's memo from the loaded data into the memo box.
  testing::ClickItem(w->lstBackup, w->lstBackup->topLevelItem(0));
  EXPECT_EQ(w->txtBackupMemo->toPlainText().toStdString(), w->data().BackupEntries[0].Memo);
}

TEST_F(PanelsTest, SoftwarePolicyButtons) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkDeploySoftware->click();
  testing::ClickItem(w->treeSW,
                     FindItem(w->treeSW, QStringLiteral("KX-21"), QStringLiteral("Default")));
  ASSERT_EQ(w->listSW->topLevelItemCount(), 1);
  QTreeWidgetItem* shell = w->listSW->topLevelItem(0);
  EXPECT_EQ(shell->text(kSwColName), QStringLiteral("KX-21 Shell"));
  EXPECT_EQ(shell->text(kSwColPolicy), QStringLiteral("Upgrade If Newer"));
  EXPECT_EQ(w->lblSWSize->text(), QStringLiteral("Total Install Size: 1,234,567"));
  EXPECT_TRUE(w->chkRemove->isEnabled());
  shell->setSelected(true);
  // The policy buttons act on the selected rows: the module's Policy becomes "2", its row text
  // changes, and the total install size drops from 1,234,567 to 0.
  w->chkUpDisabled->click();
  EXPECT_EQ(w->data().SoftwareModules[0].Name, "KX-21 Shell");
  EXPECT_EQ(w->data().SoftwareModules[0].Policy, "2");
  EXPECT_EQ(w->listSW->topLevelItem(0)->text(kSwColPolicy), QStringLiteral("Upgrade Disabled"));
  EXPECT_EQ(w->lblSWSize->text(), QStringLiteral("Total Install Size: 0"));
  EXPECT_EQ(portal().Log("writeValue").size(), 1U);  // only the login's ActiveConnection
  testing::ClickItem(w->treeSW,
                     FindItem(w->treeSW, QStringLiteral("PC"), QStringLiteral("Default")));
  // Remove follows the current node: enabled for KX-21, which lists a module, disabled for PC.
  EXPECT_FALSE(w->chkRemove->isEnabled());
}

// ---- refresh ------------------------------------------------------------------------------

enum class Before { kNothing, kReport, kGroupDesktops, kDeploySoftware };

// Each case builds a different panel before Refresh is pressed, or none.
class RefreshTest : public PanelsTest, public ::testing::WithParamInterface<Before> {};

TEST_P(RefreshTest, RebuildsThePanelOfCurrentPanel) {
  frmPortalClient* w = OpenLoggedIn();
  switch (GetParam()) {
    case Before::kNothing:
      break;
    case Before::kReport:
      w->chkGenerateReports->click();
      break;
    case Before::kGroupDesktops:
      w->chkGroupDesktops->click();
      testing::ClickItem(w->treeGroups, FindItem(w->treeGroups, QStringLiteral("Sales")));
      break;
    case Before::kDeploySoftware:
      w->chkDeploySoftware->click();
      testing::ClickItem(w->treeSW,
                         FindItem(w->treeSW, QStringLiteral("KX-21"), QStringLiteral("Default")));
      break;
  }
  // A terminal checks in meanwhile.
  seed::Terminal(portal(), "00A0C9000009", "kiosk-9", "3", "Sales", "5.1", "");
  w->chkRefresh->click();
  EXPECT_FALSE(w->chkRefresh->isChecked());
  // The data is reloaded in every case; what differs is which panel, if any, is rebuilt from it.
  EXPECT_EQ(w->data().Terminals.back().Name, "kiosk-9");
  const Names report = Column(w->listTerminals, kColName);
  const bool report_has_it = std::find(report.begin(), report.end(), "kiosk-9") != report.end();
  switch (GetParam()) {
    case Before::kNothing:
      // No task button pressed yet: nothing is rebuilt.
      EXPECT_FALSE(report_has_it);
      // The report frame is on show, but its list was never rebuilt from the new data.
      EXPECT_TRUE(w->fraReport->isVisible());
      break;
    case Before::kReport:
      EXPECT_TRUE(report_has_it);
      break;
    case Before::kGroupDesktops:
      EXPECT_TRUE(w->fraGroup->isVisible());
      EXPECT_EQ(w->treeGroups->currentItem()->text(0), QStringLiteral("Sales"));
      // The rebuild keeps Sales as the current node and lists the new terminal after the two that
      // were already there.
      EXPECT_EQ(Column(w->listGroup, kColName), (Names{"kiosk-1", "office-3", "kiosk-9"}));
      break;
    case Before::kDeploySoftware:
      EXPECT_TRUE(w->fraSW->isVisible());
      EXPECT_EQ(w->treeSW->currentItem()->text(0), QStringLiteral("KX-21"));
      EXPECT_EQ(Column(w->listSW, kSwColName), Names{"KX-21 Shell"});
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Panels, RefreshTest,
                         ::testing::Values(Before::kNothing, Before::kReport,
                                           Before::kGroupDesktops, Before::kDeploySoftware));

// ---- the group tree -----------------------------------------------------------------------

TEST_F(PanelsTest, TreeNodesImagesAndLists) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  // Each group node has one child per model among that group's terminals.
  EXPECT_EQ(Children(w->treeGroups, "Unassigned"), Names{"KX-21"});
  EXPECT_EQ(Children(w->treeGroups, "Sales"), (Names{"KX-21", "PC"}));
  EXPECT_EQ(Children(w->treeGroups, "Lab"), Names{"KX-21"});
  testing::ClickItem(w->treeGroups, FindItem(w->treeGroups, QStringLiteral("Sales")));
  EXPECT_EQ(Column(w->listGroup, kColName), (Names{"kiosk-1", "office-3"}));
  EXPECT_TRUE(w->chkRemoveGroup->isEnabled());
  EXPECT_TRUE(w->chkReferenceTerminal->isEnabled());
  // Each node carries its key at Qt::UserRole + 2, and selecting the node stores that key as the
  // tree's selected node.
  EXPECT_EQ(w->tree_state().selected_node_key,
            w->treeGroups->currentItem()->data(0, Qt::UserRole + 2).toString().toStdString());
  testing::ClickItem(w->treeGroups,
                     FindItem(w->treeGroups, QStringLiteral("PC"), QStringLiteral("Sales")));
  EXPECT_EQ(Column(w->listGroup, kColName), Names{"office-3"});
  EXPECT_FALSE(w->chkRemoveGroup->isEnabled());  // a model node
  // Selecting a terminal in the list disables the group buttons but keeps Reference Terminal
  // enabled.
  testing::ClickItem(w->listGroup, w->listGroup->topLevelItem(0));
  EXPECT_FALSE(w->chkAddNewGroup->isEnabled());
  EXPECT_FALSE(w->chkRemoveGroup->isEnabled());
  EXPECT_TRUE(w->chkReferenceTerminal->isEnabled());
}

TEST_F(PanelsTest, ExpandedStateSurvivesRebuilds) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  FindItem(w->treeGroups, QStringLiteral("Sales"))->setExpanded(true);
  FindItem(w->treeGroups, QStringLiteral("Lab"))->setExpanded(false);
  // Expansion flags are set by hand on three nodes so that the rebuild below has to restore each
  // of them.
  FindItem(w->treeGroups, QStringLiteral("Unassigned"))->setExpanded(true);

  // Adding a group rebuilds the tree.
  w->chkAddNewGroup->click();
  QTest::keyClicks(w->txtDataEntry, "Zeta");
  // Return accepts the line just as cmdAccept does.
  QTest::keyClick(w->txtDataEntry, Qt::Key_Return);
  Settle();
  EXPECT_EQ(TopLevel(w->treeGroups), (Names{"Unassigned", "Sales", "Lab", "Zeta"}));
  EXPECT_TRUE(FindItem(w->treeGroups, QStringLiteral("Sales"))->isExpanded());
  EXPECT_FALSE(FindItem(w->treeGroups, QStringLiteral("Lab"))->isExpanded());
  EXPECT_TRUE(FindItem(w->treeGroups, QStringLiteral("Unassigned"))->isExpanded());
  // A group that did not exist before the rebuild starts collapsed.
  EXPECT_FALSE(FindItem(w->treeGroups, QStringLiteral("Zeta"))->isExpanded());

  // The other way round, through a reference-terminal toggle.
  FindItem(w->treeGroups, QStringLiteral("Sales"))->setExpanded(false);
  FindItem(w->treeGroups, QStringLiteral("Lab"))->setExpanded(true);
  testing::ClickItem(w->treeGroups, FindItem(w->treeGroups, QStringLiteral("Lab")));
  // Lab's only listed terminal is kT2; it has to be both selected and current before the toggle.
  w->listGroup->topLevelItem(0)->setSelected(true);
  w->listGroup->setCurrentItem(w->listGroup->topLevelItem(0));
  w->chkReferenceTerminal->click();
  EXPECT_TRUE(Terminal(w, seed::kT2).IsReference);
  EXPECT_FALSE(FindItem(w->treeGroups, QStringLiteral("Sales"))->isExpanded());
  EXPECT_TRUE(FindItem(w->treeGroups, QStringLiteral("Lab"))->isExpanded());
  // The toggle rebuilds the tree and keeps both the expansion flags and the current node.
  EXPECT_EQ(w->treeGroups->currentItem()->text(0), QStringLiteral("Lab"));
}

// ---- drag and drop ------------------------------------------------------------------------

TEST_F(PanelsTest, DragTwoTerminalsOntoAGroupNode) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  testing::ClickItem(w->treeGroups, FindItem(w->treeGroups, QStringLiteral("Sales")));
  ASSERT_EQ(Column(w->listGroup, kColName), (Names{"kiosk-1", "office-3"}));
  SelectAll(w->listGroup);
  // The number of writes is taken before the drag, so any write caused by the drop would show.
  const auto writes = portal().Count("writeValue");
  QTreeWidgetItem* lab = FindItem(w->treeGroups, QStringLiteral("Lab"));
  // DragSelectionOnto returns the node that was highlighted during the drag, and once the drop
  // ends no highlight remains.
  QTreeWidgetItem* highlighted = testing::DragSelectionOnto(w->listGroup, w->treeGroups, lab);
  EXPECT_EQ(highlighted, lab);
  EXPECT_EQ(w->treeGroups->drop_highlight(), nullptr);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(Terminal(w, seed::kT1).Group, "Lab");
  EXPECT_EQ(Terminal(w, seed::kT3).Group, "Lab");
  EXPECT_FALSE(Terminal(w, seed::kT1).IsReference);
  // After the move Lab holds one KX-21 and one PC, so it gets a model node for each, while Sales
  // loses all its children.
  EXPECT_EQ(Children(w->treeGroups, "Lab"), (Names{"KX-21", "PC"}));
  EXPECT_EQ(Children(w->treeGroups, "Sales"), Names{});
  // The tree's selected node is shown again: Sales, now empty.
  EXPECT_EQ(w->treeGroups->currentItem()->text(0), QStringLiteral("Sales"));
  EXPECT_EQ(w->listGroup->topLevelItemCount(), 0);
  // Nothing reaches the portal before a save.
  EXPECT_EQ(portal().Count("writeValue"), writes);
}

TEST_F(PanelsTest, DragTwoTerminalsOntoAModelNodeMovesThemIntoItsGroup) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  testing::ClickItem(w->treeGroups, FindItem(w->treeGroups, QStringLiteral("Sales")));
  SelectAll(w->listGroup);
  QTreeWidgetItem* lab_kx = FindItem(w->treeGroups, QStringLiteral("KX-21"), QStringLiteral("Lab"));
  // A model node stands for its group, so the drop target's parent decides where the terminals go.
  EXPECT_EQ(testing::DragSelectionOnto(w->listGroup, w->treeGroups, lab_kx), lab_kx);
  // Whatever their model: the PC goes to Lab as well.
  EXPECT_EQ(Terminal(w, seed::kT1).Group, "Lab");
  EXPECT_EQ(Terminal(w, seed::kT3).Group, "Lab");
  EXPECT_EQ(Children(w->treeGroups, "Lab"), (Names{"KX-21", "PC"}));
}

TEST_F(PanelsTest, DropBesideEveryNodeAsksForAGroup) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  testing::ClickItem(w->treeGroups, FindItem(w->treeGroups, QStringLiteral("Sales")));
  SelectAll(w->listGroup);
  // A drop where there is no node moves nothing; it only shows the message.
  EXPECT_EQ(testing::DragSelectionOnto(w->listGroup, w->treeGroups, nullptr), nullptr);
  EXPECT_EQ(dialogs.Texts(), Names{"Please select a Group."});
  EXPECT_EQ(Terminal(w, seed::kT1).Group, "Sales");
  EXPECT_EQ(w->treeGroups->drop_highlight(), nullptr);
}

TEST_F(PanelsTest, TheDropHighlightFollowsThePointerAndIsDrawn) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  testing::ClickItem(w->treeGroups, FindItem(w->treeGroups, QStringLiteral("Sales")));
  SelectAll(w->listGroup);
  // The event does not take ownership of the mime data, so the unique_ptr keeps it alive and frees
  // it.
  std::unique_ptr<QMimeData> mime(w->listGroup->DragData());
  QTreeWidgetItem* lab = FindItem(w->treeGroups, QStringLiteral("Lab"));
  const QPoint pos = w->treeGroups->visualItemRect(lab).center();
  QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                        Qt::NoModifier);
  QCoreApplication::sendEvent(w->treeGroups->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(w->treeGroups->drop_highlight(), lab);
  // The highlighted node is painted with the palette's Highlight colour, and a drag leave puts
  // back an empty brush.
  EXPECT_EQ(lab->background(0).color(), w->treeGroups->palette().color(QPalette::Highlight));
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(w->treeGroups->viewport(), &leave);
  EXPECT_EQ(w->treeGroups->drop_highlight(), nullptr);
  EXPECT_EQ(lab->background(0).style(), Qt::NoBrush);
  // Other drags are not taken.
  QMimeData text;
  text.setText(QStringLiteral("kiosk-1"));
  QDragEnterEvent foreign(pos, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w->treeGroups->viewport(), &foreign);
  EXPECT_FALSE(foreign.isAccepted());
}

// ---- the data-entry line ------------------------------------------------------------------

struct EntryCase {
  // The typed text and the expected message.
  const char* typed;
  const char* message;  // empty: accepted or ignored
};

class GroupEntryTest : public PanelsTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(GroupEntryTest, AcceptsOrRefusesAGroupName) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  w->chkAddNewGroup->click();
  EXPECT_EQ(w->data_entry_mode(), DataEntryMode::kGroup);
  EXPECT_EQ(w->lblDataEntry->text(), QStringLiteral("Enter Group Name:  "));
  EXPECT_TRUE(w->txtDataEntry->isVisible());
  EXPECT_TRUE(w->cmdAccept->isVisible());
  EXPECT_FALSE(w->txtStatus->isVisible());
  EXPECT_EQ(w->txtDataEntry->maxLength(), 30);
  EXPECT_EQ(w->focusWidget(), w->txtDataEntry);
  // A copy of the groups is kept so that a refused name can be shown to leave them unchanged.
  const auto groups = w->data().Groups;
  const std::string typed = GetParam().typed;
  QTest::keyClicks(w->txtDataEntry, QString::fromStdString(typed));
  w->cmdAccept->click();
  Settle();
  const std::string message = GetParam().message;
  // On a refusal the line stays open, keeping the text all selected and focused, so typing again
  // replaces it.
  if (!message.empty()) {
    ASSERT_EQ(dialogs.shown.size(), 1U);
    EXPECT_EQ(dialogs.shown[0].text, message);
    // Title and icon are checked only for the invalid-name messages; the duplicate message is
    // checked by its text alone.
    if (message.find("invalid") != std::string::npos) {
      EXPECT_EQ(dialogs.shown[0].title, "Add New Group");
      EXPECT_EQ(dialogs.shown[0].icon, Icon::kExclamation);
    }
    EXPECT_EQ(w->data().Groups, groups);
    EXPECT_TRUE(w->txtDataEntry->isVisible());
    EXPECT_EQ(w->txtDataEntry->text().toStdString(), typed);
    EXPECT_EQ(w->txtDataEntry->selectedText().toStdString(), typed);
    EXPECT_EQ(w->focusWidget(), w->txtDataEntry);
  } else if (typed.empty()) {
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(w->txtDataEntry->isVisible());  // ignored: the line stays open
    EXPECT_EQ(w->data().Groups, groups);
  } else {
    EXPECT_TRUE(dialogs.shown.empty());
    // An accepted name is appended at the end of Groups, the line closes, the status box comes
    // back and the tree gets the node.
    EXPECT_EQ(w->data().Groups.back(), typed);
    EXPECT_FALSE(w->txtDataEntry->isVisible());
    EXPECT_TRUE(w->txtStatus->isVisible());
    EXPECT_NE(FindItem(w->treeGroups, QString::fromStdString(typed)), nullptr);
  }
}

// Limit cases: 30 characters are accepted, a leading "." or space is refused, "/" is refused, and
// an exact duplicate is refused.
INSTANTIATE_TEST_SUITE_P(
    Names, GroupEntryTest,
    ::testing::Values(
        EntryCase{"", ""}, EntryCase{"Kitchen", ""},
        EntryCase{"sales", ""},                           // duplicates are case-sensitive
        EntryCase{"abcdefghijklmnopqrstuvwxyz0123", ""},  // exactly 30
        EntryCase{".hidden",
                  ".hidden is an invalid group name.\r\nA group name cannot start with a \".\" or "
                  "an empty space."},
        EntryCase{" Lead",
                  " Lead is an invalid group name.\r\nA group name cannot start with a \".\" or "
                  "an empty space."},
        EntryCase{"Front/Back",
                  "Front/Back is an invalid group name.\r\nA group name cannot contain the "
                  "following characters:  \\ / : * ? \" < > |"},
        EntryCase{"Sales",
                  "The group 'Sales ' already exists.  Please enter a unique group name."}));

TEST_F(PanelsTest, TheGroupBoxTakesThirtyCharactersAtMost) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  w->chkAddNewGroup->click();
  // Of 36 characters typed, maxLength keeps the first 30.
  QTest::keyClicks(w->txtDataEntry, "abcdefghijklmnopqrstuvwxyz0123456789");
  EXPECT_EQ(w->txtDataEntry->text().size(), 30);
}

class MacEntryTest : public PanelsTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(MacEntryTest, AcceptsOrRefusesAMacAddress) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  // The right click on Lab opens the group menu and makes Lab the group the new device goes into.
  testing::RightClickItem(w->treeGroups, FindItem(w->treeGroups, QStringLiteral("Lab")));
  ASSERT_EQ(popups, Names{"mnuGroup"});
  w->MenuItem(QStringLiteral("mnuAddManagedDevice"))->trigger();
  Settle();
  EXPECT_EQ(w->data_entry_mode(), DataEntryMode::kAddManagedDevice);
  EXPECT_EQ(w->lblDataEntry->text(), QStringLiteral("Enter a 12 digit MAC Address:  "));
  EXPECT_EQ(w->txtDataEntry->maxLength(), 12);
  const auto count = w->data().Terminals.size();
  const std::string typed = GetParam().typed;
  QTest::keyClicks(w->txtDataEntry, QString::fromStdString(typed));
  QTest::keyClick(w->txtDataEntry, Qt::Key_Return);
  Settle();
  const std::string message = GetParam().message;
  if (message.empty()) {
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(w->data().Terminals.size(), count + 1);
    const TerminalInfo& added = w->data().Terminals.back();
    // The typed lower-case address is stored in upper case: "00a0c90000ab" becomes "00A0C90000AB".
    EXPECT_EQ(added.MACAddress, "00A0C90000AB");
    EXPECT_EQ(added.Group, "Lab");
    // A device added by hand gets version "0.0", an empty name and the group of the node that was
    // clicked.
    EXPECT_EQ(added.SWVersionCode, "0.0");
    EXPECT_EQ(added.Name, "");
    EXPECT_FALSE(w->txtDataEntry->isVisible());
    // Listed under its group, under no model node.
    EXPECT_EQ(w->treeGroups->currentItem()->text(0), QStringLiteral("Lab"));
    EXPECT_EQ(Column(w->listGroup, kColMac), (Names{"00A0C9000002", "00A0C90000AB"}));
  } else {
    ASSERT_EQ(dialogs.shown.size(), 1U);
    EXPECT_EQ(dialogs.shown[0].text, message);
    EXPECT_EQ(dialogs.shown[0].title, "Add Managed Device");
    EXPECT_EQ(dialogs.shown[0].icon, Icon::kExclamation);
    EXPECT_EQ(w->data().Terminals.size(), count);
    EXPECT_TRUE(w->txtDataEntry->isVisible());
    EXPECT_EQ(w->txtDataEntry->selectedText(), w->txtDataEntry->text());
    EXPECT_EQ(w->focusWidget(), w->txtDataEntry);
  }
}

// The colon form is cut to its first 12 characters, "00:A0:C9:00:", and draws the 12-digit
// message; "G" is not a hex digit, so the next case draws the valid-address message; the last
// address matches a seeded terminal.
INSTANTIATE_TEST_SUITE_P(
    Addresses, MacEntryTest,
    ::testing::Values(
        EntryCase{"00a0c90000ab", ""},
        EntryCase{"00A0C90000", "Please enter a 12 digit MAC address for this device."},
        EntryCase{"00:A0:C9:00:00:AB", "Please enter a 12 digit MAC address for this device."},
        EntryCase{"00A0C90000AG", "Please enter a valid MAC address for this device."},
        EntryCase{"00A0C9000001",
                  "This MAC address already exists.  Please enter a unique MAC address."}));

// ---- popup menus --------------------------------------------------------------------------

struct MenuCase {
  const char* model;
  const char* menu;
};

class DeviceMenuTest : public PanelsTest, public ::testing::WithParamInterface<MenuCase> {};

// The model is changed in memory before the report is built, so row 1 (kiosk-2) shows it, and the
// right click picks the menu from that model.
TEST_P(DeviceMenuTest, TheModelColumnChoosesTheMenu) {
  frmPortalClient* w = OpenLoggedIn();
  w->mutable_data().Terminals[1].Model = GetParam().model;
  w->chkGenerateReports->click();
  QTreeWidgetItem* item = w->listTerminals->topLevelItem(1);
  ASSERT_EQ(item->text(kColName), QStringLiteral("kiosk-2"));
  testing::RightClickItem(w->listTerminals, item);
  EXPECT_EQ(popups, Names{GetParam().menu});
  // The right click also records the row's MAC and IP address as the current device.
  EXPECT_EQ(w->device().MACAddress, "00A0C9000002");
  EXPECT_EQ(w->device().IPAddress, "192.0.2.2");
}

// KX-41 maps to the DotNet menu; KX-10, KX-21 and KX-23 to Kestrel; any other model, even an empty
// one, to the unknown-device menu.
INSTANTIATE_TEST_SUITE_P(
    Models, DeviceMenuTest,
    ::testing::Values(MenuCase{"PC", "mnuPC"}, MenuCase{"KX-41", "mnuDotNet"},
                      MenuCase{"KX-10", "mnuKestrel"}, MenuCase{"KX-21", "mnuKestrel"},
                      MenuCase{"KX-23", "mnuKestrel"}, MenuCase{"KX-42", "mnuUnknown"},
                      MenuCase{"UNKNOWN", "mnuUnknown"}, MenuCase{"", "mnuUnknown"}));

TEST_F(PanelsTest, MenusHoldTheirItemsInOrder) {
  frmPortalClient* w = Open();
  // Lists each action as its object name, plus "=text" for all but separators, so the order and
  // the place of each separator are both checked.
  auto items = [&](const char* menu) {
    Names out;
    for (QAction* a : w->MenuNamed(QString::fromLatin1(menu))->actions()) {
      out.push_back(a->objectName().toStdString() +
                    (a->isSeparator() ? "" : "=" + a->text().toStdString()));
    }
    return out;
  };
  EXPECT_EQ(items("mnuKestrel"),
            (Names{"mnuKXMirror=Mirror Remote Device", "mnuKXPing=Ping", "mnuRegDump=Registry Dump",
                   "mnuRunningProcesses=Running Processes", "mnuDiag=Show Diagnostic Log",
                   "mnuKXSep1", "mnuKXDelete=Delete Device"}));
  EXPECT_EQ(
      items("mnuPC"),
      (Names{"mnuPCMirror=Mirror Remote Device", "mnuPCPing=Ping",
             "mnuPCReboot=Restart Remote Device", "mnuPCLogORVSRV=Show Diagnostic Log",
             "mnuPCLogUpdate=Show Software Update Log", "mnuPCSep1", "mnuPCDelete=Delete Device"}));
  EXPECT_EQ(
      items("mnuDotNet"),
      (Names{"mnuHWConfig=Hardware Config", "mnuDotNetMirror=Mirror Remote Device",
             "mnuDotNetPing=Ping", "mnuReboot=Restart Remote Device", "mnuLog=Show Diagnostic Log",
             "mnuORVverInfo=Software Package Information", "mnuVerInfo=Version Information",
             "mnuDotNetSep1", "mnuDotNetDelete=Delete Device"}));
  EXPECT_EQ(items("mnuUnknown"), Names{"mnuUnkDelete=Delete Device"});
  EXPECT_EQ(items("mnuGroup"), (Names{"mnuAddManagedDevice=Add Managed Device",
                                      "mnuRestartGroup=Restart Managed Devices"}));
  EXPECT_EQ(w->MenuNamed(QStringLiteral("mnuDotNet"))->title(), QStringLiteral("DotNet"));
}

TEST_F(PanelsTest, TwoSelectedTerminalsOpenNoMenu) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  testing::ClickItem(w->treeGroups, FindItem(w->treeGroups, QStringLiteral("Sales")));
  SelectAll(w->listGroup);
  popups.clear();
  // A right click on an already selected row keeps both rows selected.
  testing::RightClickItem(w->listGroup, w->listGroup->topLevelItem(0));
  // A right click on a selected item keeps the selection: two items, no menu.
  EXPECT_EQ(w->listGroup->selectedItems().size(), 2);
  EXPECT_TRUE(popups.empty());
  w->listGroup->clearSelection();
  w->listGroup->topLevelItem(1)->setSelected(true);
  // Called directly with a single row selected, the item menu opens the PC menu and records that
  // row (kT3) as the device.
  w->listGroup_ItemMenu(w->listGroup->topLevelItem(1));
  EXPECT_EQ(popups, Names{"mnuPC"});
  EXPECT_EQ(w->device().MACAddress, seed::kT3);
}

// The node to click and its parent ("" for a top-level node), the group the menu should record,
// and whether Restart is expected.
struct GroupMenuCase {
  const char* node;
  const char* parent;
  const char* group_name;
  bool restart;
};

class GroupMenuTest : public PanelsTest, public ::testing::WithParamInterface<GroupMenuCase> {};

TEST_P(GroupMenuTest, RestartIsOfferedOnPcAndDotNetNodesOfRealGroups) {
  frmPortalClient* w = OpenLoggedIn();
  w->mutable_data().Terminals[1].Model = "KX-41";  // a .NET device in Lab
  // The model is added to the model list as well as to the terminal, so the Lab tree gets a KX-41
  // node.
  w->mutable_data().Models.push_back({"KX-41", "10"});
  w->chkGroupDesktops->click();
  const GroupMenuCase& c = GetParam();
  QTreeWidgetItem* item =
      FindItem(w->treeGroups, QString::fromLatin1(c.node), QString::fromLatin1(c.parent));
  ASSERT_NE(item, nullptr) << c.node;
  testing::RightClickItem(w->treeGroups, item);
  EXPECT_EQ(popups, Names{"mnuGroup"});
  // For a group node the recorded group is the node itself; for a model node it is the parent
  // group.
  EXPECT_EQ(w->group_menu().group_name, c.group_name);
  EXPECT_EQ(w->group_menu().node_text, c.node);
  EXPECT_EQ(w->MenuItem(QStringLiteral("mnuRestartGroup"))->isVisible(), c.restart);
  // The right click fills the list too.
  EXPECT_EQ(w->treeGroups->currentItem(), item);
}

// Restart shows only on the PC and KX-41 model nodes of named groups, never on a group node, on a
// KX-21 node, or anywhere under Unassigned.
INSTANTIATE_TEST_SUITE_P(Nodes, GroupMenuTest,
                         ::testing::Values(GroupMenuCase{"PC", "Sales", "Sales", true},
                                           GroupMenuCase{"KX-41", "Lab", "Lab", true},
                                           GroupMenuCase{"KX-21", "Sales", "Sales", false},
                                           GroupMenuCase{"Sales", "", "Sales", false},
                                           GroupMenuCase{"Unassigned", "", "Unassigned", false},
                                           GroupMenuCase{"KX-21", "Unassigned", "Unassigned",
                                                         false}));

TEST_F(PanelsTest, ItemsAreGreyedWithoutMirrorOrRemoteShellClient) {
  frmPortalClient::Options o;
  // An empty mirror path and no remote shell client grey out the mirror items and the DotNet items
  // listed first, while ping, delete and PC restart stay enabled.
  o.mirror_client_path = "";
  o.rsh_client_present = false;
  frmPortalClient* w = Open(std::move(o));
  for (const char* name : {"mnuPCMirror", "mnuKXMirror", "mnuDotNetMirror", "mnuHWConfig", "mnuLog",
                           "mnuORVverInfo", "mnuVerInfo", "mnuReboot"}) {
    EXPECT_FALSE(w->MenuItem(QString::fromLatin1(name))->isEnabled()) << name;
  }
  for (const char* name : {"mnuDotNetPing", "mnuDotNetDelete", "mnuKXPing", "mnuPCReboot"}) {
    EXPECT_TRUE(w->MenuItem(QString::fromLatin1(name))->isEnabled()) << name;
  }
}

TEST_F(PanelsTest, EverythingEnabledWithBothClients) {
  frmPortalClient* w = Open();
  // With the default options every item of every menu defined in AllMenus is enabled.
  for (const auto& menu_def : AllMenus()) {
    for (const auto& item : menu_def.items) {
      EXPECT_TRUE(
          w->MenuItem(QString::fromUtf8(item.name.data(), static_cast<qsizetype>(item.name.size())))
              ->isEnabled())
          << item.name;
    }
  }
}

// ---- group commands that reach the portal or start programs ------------------------------

TEST_F(PanelsTest, RestartManagedDevicesStartsOneToolPerTerminal) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  testing::RightClickItem(w->treeGroups,
                          FindItem(w->treeGroups, QStringLiteral("PC"), QStringLiteral("Sales")));
  // The Yes answers the confirmation, whose text names both the model and the group.
  dialogs.answers = {Answer::kYes};
  w->MenuItem(QStringLiteral("mnuRestartGroup"))->trigger();
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0].text,
            "Are you sure you want to Restart all PC Devices in the Sales group?");
  EXPECT_EQ(launcher.Displays(), Names{"fathom /PCREBOOT /IP 192.0.2.3 /SILENT"});
}

TEST_F(PanelsTest, RemoveGroupMovesItsTerminalsToUnassigned) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGroupDesktops->click();
  testing::ClickItem(w->treeGroups, FindItem(w->treeGroups, QStringLiteral("Sales")));
  // OK confirms the removal; Sales leaves Groups, its terminals move to Unassigned, and the tree
  // drops its node.
  dialogs.answers = {Answer::kOk};
  w->chkRemoveGroup->click();
  EXPECT_EQ(dialogs.shown.at(0).text, "Are you sure you want to remove the Sales group?");
  // Groups holds only the named groups; Unassigned still heads the tree without being in this
  // list.
  EXPECT_EQ(w->data().Groups, (Names{"Lab"}));
  EXPECT_EQ(Terminal(w, seed::kT1).Group, "Unassigned");
  EXPECT_EQ(TopLevel(w->treeGroups), (Names{"Unassigned", "Lab"}));
}

TEST_F(PanelsTest, DeleteDeviceRemovesItsKeyAtOnce) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkGenerateReports->click();
  testing::RightClickItem(w->listTerminals, w->listTerminals->topLevelItem(1));
  ASSERT_EQ(popups, Names{"mnuKestrel"});
  dialogs.answers = {Answer::kYes};
  w->MenuItem(QStringLiteral("mnuKXDelete"))->trigger();
  Settle();
  EXPECT_EQ(dialogs.shown.at(0).text, "Are you sure you want to Remove 00A0C9000002 ?");
  // Unlike moves between groups, a delete removes the terminal's key from the portal straight
  // away, and the report list is rebuilt without kiosk-2.
  EXPECT_FALSE(portal().HasKey(seed::K(std::string("Managed Terminals\\") + seed::kT2)));
  EXPECT_EQ(Column(w->listTerminals, kColName), (Names{"kiosk-1", "office-3", "kiosk-4"}));
}

TEST_F(PanelsTest, SaveConfigurationAsksAndStoresTheWindowSize) {
  frmPortalClient* w = OpenLoggedIn();
  // With No nothing is stored; with Yes the window's height and width are stored in twips as
  // decimal strings.
  dialogs.answers = {Answer::kNo};
  w->chkSaveConfig->click();
  EXPECT_EQ(support::CLocalSettings().RidgeviewHeight(), "");
  dialogs.answers = {Answer::kYes};
  w->chkSaveConfig->click();
  EXPECT_EQ(support::CLocalSettings().RidgeviewHeight(), std::to_string(w->ToTwips(w->height())));
  EXPECT_EQ(support::CLocalSettings().RidgeviewWidth(), std::to_string(w->ToTwips(w->width())));
}

TEST_F(PanelsTest, BackupAndRestoreThroughThePanel) {
  frmPortalClient* w = OpenLoggedIn();
  w->chkBackup->click();
  w->cmdBackup->click();
  // Backup with no name is refused with a message before anything is written.
  EXPECT_EQ(dialogs.Texts(), Names{"Please enter a name for the backup first."});
  QTest::keyClicks(w->txtBackupName, "Friday");
  w->txtBackupMemo->setPlainText(QStringLiteral("before the move"));
  w->cmdBackup->click();
  // The backup is written under Backups\Friday, with the memo as its Memo value.
  EXPECT_EQ(portal().Value(seed::K("Backups\\Friday"), "Memo"), "before the move");
  dialogs.shown.clear();
  w->cmdRestore->click();
  EXPECT_EQ(dialogs.Texts(), Names{"Please select a backup from the list first."});
  dialogs.shown.clear();
  // The first row is still Monday, the seeded backup, which is the one the warning names.
  w->lstBackup->setCurrentItem(w->lstBackup->topLevelItem(0));
  dialogs.answers = {Answer::kYes};
  w->cmdRestore->click();
  ASSERT_GE(dialogs.shown.size(), 2U);
  EXPECT_EQ(dialogs.shown[0].text,
            "WARNING! The current configuration will be lost and IIS will be restarted.  Do you "
            "wish to restore the backup Monday?");
  EXPECT_EQ(dialogs.shown.back().text, "Backup restored successfully.");
  // The confirmation is answered Yes, so the restore runs once and ends with a success message.
  EXPECT_EQ(portal().Count("restoreGroups"), 1U);
}

}  // namespace
}  // namespace orv::console::gui
