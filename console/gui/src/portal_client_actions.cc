// frmPortalClient: panels, task buttons, the views' events, menus and the
// commands. Every rule lives in the console's logic; these handlers show
// its results.

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "orv/console/gui/images.h"
#include "orv/console/gui/password_dialog.h"
#include "orv/console/gui/portal_client.h"
#include "orv/console/gui/window_mgr.h"
#include "orv/console/software_policy.h"

namespace orv::console::gui {

namespace {

// Converts a std::string to a QString; Qt's fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The hourglass while the portal is worked with.
class BusyCursor {
 public:
  // The constructor pushes the wait cursor onto Qt's override-cursor stack and the destructor pops
  // it, so every scope holding one restores exactly what it set, even on early return.
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  // Copying is deleted so that one object always pairs one set with one restore; a copy would pop
  // the stack twice.
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// MirrorWatchTick pre-increments its counter and stops when the count exceeds this limit, so the
// timer gives up on the 151st tick.
constexpr int kMirrorWatchTicks = 150;  // 15 s at 100 ms

}  // namespace

// ---- helpers -----------------------------------------------------------------------

ActionContext frmPortalClient::Context() const {
  // Bundles the program path and the mirror client's path; RunDeviceAction and the password dialog
  // both take this.
  return {options_.fathom_program, mirror_client_path_};
}

// An injected clock in options_ wins over the system's local time; the result is passed to the
// logout, save, backup and restore logic.
LocalTime frmPortalClient::Now() const { return options_.now ? options_.now() : LocalNow(); }

// isVisibleTo(this) measures visibility relative to the form, so the answer holds even while the
// form itself is hidden. The report needs both its list and its frame shown; the result is passed
// to RemoveDevice.
VisiblePanel frmPortalClient::Visible() const {
  if (listTerminals->isVisibleTo(this) && fraReport->isVisibleTo(this))
    return VisiblePanel::kReport;
  if (listGroup->isVisibleTo(this) && fraGroup->isVisibleTo(this))
    return VisiblePanel::kGroupDesktops;
  return VisiblePanel::kOther;
}

// The current item counts only if it is also selected; NodeOf maps it back to a node index and can
// itself yield no index.
std::optional<std::size_t> frmPortalClient::SelectedGroupNode() const {
  const QTreeWidgetItem* cur = treeGroups->currentItem();
  if (cur == nullptr || !cur->isSelected()) return std::nullopt;
  return treeGroups->NodeOf(cur);
}

std::optional<std::size_t> frmPortalClient::SelectedSoftwareNode() const {
  const QTreeWidgetItem* cur = treeSW->currentItem();
  if (cur == nullptr || !cur->isSelected()) return std::nullopt;
  return treeSW->NodeOf(cur);
}

// Every frame is set from its flag, so a flag left false in PanelFrames hides that frame.
void frmPortalClient::SetPanelFrames(const PanelFrames& f) {
  fraRight->setVisible(f.fraRight);
  fraManagementTasks->setVisible(f.fraManagementTasks);
  fraPortalLogin->setVisible(f.fraPortalLogin);
  fraReport->setVisible(f.fraReport);
  fraSW->setVisible(f.fraSW);
  fraSWCommands->setVisible(f.fraSWCommands);
  fraGroup->setVisible(f.fraGroup);
  fraGroupCommands->setVisible(f.fraGroupCommands);
  fraBackup->setVisible(f.fraBackup);
  chkRefresh->setVisible(f.chkRefresh);
  fraStatus->setVisible(f.fraStatus);
}

// Called by the deploy and group panels.
void frmPortalClient::EnableTaskButtons() {
  for (TaskButton* b : {chkDeploySoftware, chkGenerateReports, chkGroupDesktops, chkLogout}) {
    b->setEnabled(true);
  }
}

// Terminal kinds 1 to 3 get a 16-pixel image and a caption. The caption is decoded with an
// explicit length because a string_view need not end in a null.
void frmPortalClient::SetLegend() {
  QLabel* images[] = {imgLegend1, imgLegend2, imgLegend3};
  QLabel* labels[] = {lblLegend1, lblLegend2, lblLegend3};
  for (int i = 0; i < 3; ++i) {
    images[i]->setPixmap(TerminalPixmap(i + 1, 16));
    labels[i]->setText(QString::fromUtf8(kLegendCaptions[i].data(),
                                         static_cast<qsizetype>(kLegendCaptions[i].size())));
  }
}

void frmPortalClient::ApplyGroupButtons(const GroupButtons& b) {
  chkAddNewGroup->setEnabled(b.add);
  chkRemoveGroup->setEnabled(b.remove);
  chkReferenceTerminal->setEnabled(b.reference);
}

// A popup_menu hook in options_ takes over the showing; otherwise the menu pops up at the mouse
// position without blocking.
void frmPortalClient::PopupMenu(QMenu* menu) {
  if (menu == nullptr) return;
  if (options_.popup_menu) {
    options_.popup_menu(menu);
  } else {
    menu->popup(QCursor::pos());
  }
}

// ---- panels ------------------------------------------------------------------------

void frmPortalClient::ShowLoginPanel() {
  // Local portal data and all three lists are cleared, so nothing from the last session shows
  // after logout. Form_Resize runs both before and after the frames change.
  Form_Resize();
  SetPanelFrames(FramesFor(Panel::kLogin));
  ClearPortalData(&data_);
  listTerminals->SetRows({});
  listGroup->SetRows({});
  listSW->clear();
  Form_Resize();
}

void frmPortalClient::ShowReport() {
  SetPanelFrames(FramesFor(Panel::kReport));
  listTerminals->SetRows(ReportRows(data_));
  Form_Resize();
}

void frmPortalClient::ShowDeploySoftware() {
  SetPanelFrames(FramesFor(Panel::kDeploySoftware));
  EnableTaskButtons();
  BuildSoftwareTree();
  Form_Resize();
}

void frmPortalClient::ShowGroupDesktops() {
  SetPanelFrames(FramesFor(Panel::kGroupDesktops));
  EnableTaskButtons();
  SetLegend();
  BuildGroupTree();
  Form_Resize();
}

// The frames are built by hand here: chkRefresh keeps its current visibility, because it is only
// shown once data has been loaded. The backup list is filled after the resize.
void frmPortalClient::ShowBackupPanel() {
  PanelFrames f;
  f.fraRight = true;
  f.fraManagementTasks = true;
  f.fraBackup = true;
  f.chkRefresh = chkRefresh->isVisibleTo(this);
  SetPanelFrames(f);
  Form_Resize();
  FillBackupList();
}

// Setting the mode to kNone makes cmdAccept_Click do nothing until ShowDataEntry is called again.
void frmPortalClient::ResetDataEntry() {
  Form_Resize();
  txtStatus->show();
  lblDataEntry->hide();
  txtDataEntry->hide();
  cmdAccept->hide();
  lblDataEntry->setText(QString());
  data_entry_mode_ = DataEntryMode::kNone;
}

// The mode is stored first because cmdAccept_Click dispatches on it. The prompt is also given,
// trimmed, as the entry field's accessible name.
void frmPortalClient::ShowDataEntry(const DataEntryRequest& request) {
  data_entry_mode_ = request.mode;
  txtStatus->hide();
  lblDataEntry->show();
  txtDataEntry->show();
  cmdAccept->show();
  txtDataEntry->setMaxLength(static_cast<int>(request.max_length));
  txtDataEntry->clear();
  const QString prompt = Q(request.prompt);
  lblDataEntry->setText(prompt);
  txtDataEntry->setAccessibleName(prompt.trimmed());
  txtDataEntry->setFocus(Qt::OtherFocusReason);
}

// The tree as currently shown is passed in, so the console's logic can carry state over from it;
// tree_state_ is both read and updated.
void frmPortalClient::BuildGroupTree() {
  const GroupTree shown = treeGroups->Shown();
  const GroupTree tree = console::BuildGroupTree(data_, shown, &tree_state_);
  treeGroups->SetNodes(tree, &tree_state_);
}

// There is no tree state for software. Scrolling to each node from index 1 onward makes each of
// them visible, and the last scroll wins. listSW is emptied because no node is selected yet.
void frmPortalClient::BuildSoftwareTree() {
  GroupTree tree;
  tree.nodes = console::BuildSoftwareTree(data_);
  treeSW->SetNodes(tree, nullptr);
  for (std::size_t i = 1; i < tree.nodes.size(); ++i) {
    if (QTreeWidgetItem* item = treeSW->ItemAt(i)) treeSW->scrollToItem(item);
  }
  listSW->clear();
}

// Column 0 carries the backup's key in UserRole and its position in BackupEntries in UserRole + 1;
// lstBackup_ItemClick reads the position back.
void frmPortalClient::FillBackupList() {
  lstBackup->clear();
  for (const BackupListItem& b : BackupListItems(data_)) {
    auto* item = new QTreeWidgetItem(lstBackup, {Q(b.name), Q(b.date), Q(b.time)});
    item->setData(0, Qt::UserRole, Q(b.key));
    item->setData(0, Qt::UserRole + 1, static_cast<qulonglong>(b.index));
  }
}

void frmPortalClient::lstBackup_ItemClick(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  const auto index = item->data(0, Qt::UserRole + 1).toULongLong();
  // The stored position is checked against BackupEntries because the data can be reloaded after
  // the list was filled.
  if (index < data_.BackupEntries.size()) {
    txtBackupMemo->setPlainText(Q(data_.BackupEntries[index].Memo));
  }
}

// ---- login, refresh, logout, closing ----------------------------------------------------

void frmPortalClient::chkLogin_Click() {
  // The busy cursor and the progress scope live only inside the braces, so both end before the
  // result is applied to the form.
  LoginResult result;
  {
    BusyCursor busy;
    ProgressScope scope(own_progress_.get());
    PortalConnector connect = options_.connect;
    // With no connector injected, a fallback connector makes every login attempt fail with code
    // 429 and a message.
    if (!connect) {
      connect = [](const EndPoint&) {
        return PortalResult<std::unique_ptr<PortalRemote>>::Fail(
            {429, "Login", "No portal client is available."});
      };
    }
    result = Login(connect, txtPortalURL->text().toStdString(), txtUsername->text().toStdString(),
                   txtPassword->text().toStdString(), &data_, *dialogs_, progress_);
  }
  // portal_ is replaced only when a new portal came back, so a failed attempt keeps any earlier
  // one.
  if (result.portal) portal_ = std::move(result.portal);
  connection_confirmed_ = result.connection_confirmed;
  if (result.data_loaded) chkRefresh->show();
  if (result.status) SetStatus(*result.status);
  if (result.logged_in) {
    // The address and user are stored only on success; RefreshData builds the status text from
    // them.
    login_address_ = txtPortalURL->text().toStdString();
    login_user_ = txtUsername->text().toStdString();
    ShowReport();
  }
  if (result.focus_address) txtPortalURL->setFocus(Qt::OtherFocusReason);
}

void frmPortalClient::RefreshData() {
  // Without a portal there is nothing to reload, and the panels stay as they are.
  if (!portal_) return;
  {
    ProgressScope scope(own_progress_.get());
    console::RefreshData(*portal_, &data_, progress_);
  }
  if (logged_in()) SetStatus(ConnectedStatusText(login_address_, login_user_, data_));
  // current_panel_ holds the value CurrentPanelNumber gave in the task-button handlers; cases 1 to
  // 3 redraw the report, software and group panels, and any other value redraws nothing.
  switch (current_panel_) {
    case 1:
      ShowReport();
      break;
    // The node last clicked is shown again with the reloaded data; the
    // rebuilt tree's own selection (by position) may be another node now.
    case 2:
      ShowDeploySoftware();
      if (!ReselectNodeByKey(treeSW, false)) {
        if (const auto node = SelectedSoftwareNode()) treeSW_NodeClick(*node);
      }
      break;
    case 3:
      ShowGroupDesktops();
      if (!ReselectNodeByKey(treeGroups, true)) {
        if (const auto node = SelectedGroupNode()) treeGroups_NodeClick(*node, false);
      }
      break;
    default:
      break;
  }
}

// Finds the item by the saved node key and replays its click before selecting it. The click
// handler stores the same key again, so the key survives. A false result lets the caller fall back
// to the tree's own selection.
bool frmPortalClient::ReselectNodeByKey(NodeTree* tree, bool group_tree) {
  QTreeWidgetItem* item = tree->ItemByKey(Q(tree_state_.selected_node_key));
  if (item == nullptr) return false;  // the node is gone
  const auto node = tree->NodeOf(item);
  if (!node) return false;
  if (group_tree) {
    treeGroups_NodeClick(*node, false);
  } else {
    treeSW_NodeClick(*node);
  }
  tree->setCurrentItem(item);
  item->setSelected(true);
  return true;
}

void frmPortalClient::chkRefresh_Click() {
  BusyCursor busy;
  RefreshData();
}

// When Logout returns false, the handler returns at once and the portal, data and panels are left
// untouched. Without a portal, only the local data is cleared.
void frmPortalClient::chkLogout_Click() {
  if (portal_) {
    BusyCursor busy;
    ProgressScope scope(own_progress_.get());
    if (!Logout(*portal_, &data_, *dialogs_, Now(), progress_)) return;
  } else {
    ClearPortalData(&data_);
  }
  // From here on the form is offline: the password is cleared, data entry is reset and the login
  // panel is shown with the address ready to edit.
  portal_.reset();
  connection_confirmed_ = false;
  SetStatus(OfflineStatusText());
  txtPortalURL->selectAll();
  txtPassword->clear();
  ResetDataEntry();
  ShowLoginPanel();
  txtPortalURL->setFocus(Qt::OtherFocusReason);
}

// Ignoring the event keeps the window open when the save question is declined. The mirror timer is
// stopped before accepting, so no tick runs after close.
void frmPortalClient::closeEvent(QCloseEvent* event) {
  if (logged_in() && portal_) {
    BusyCursor busy;
    ProgressScope scope(own_progress_.get());
    if (!AskSaveBeforeLeaving(*portal_, &data_, *dialogs_, Now(), progress_)) {
      event->ignore();
      return;
    }
  }
  mirror_timer_.stop();
  event->accept();
}

void frmPortalClient::imgPortalBanner_Click() {
  // An open_url hook in options_ replaces the desktop's default handler.
  const QUrl url(QString::fromLatin1(kSupportUrl));
  if (options_.open_url) {
    options_.open_url(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

// ---- task buttons ------------------------------------------------------------------------

void frmPortalClient::chkGenerateReports_Click() {
  Form_Resize();
  ShowReport();
  ResetDataEntry();
  // Recording the panel lets RefreshData redraw this view after a reload.
  current_panel_ = CurrentPanelNumber(Panel::kReport);
}

void frmPortalClient::chkDeploySoftware_Click() {
  Form_Resize();
  ShowDeploySoftware();
  ResetDataEntry();
  // The first node is selected and its list shown; this is skipped when the tree is empty.
  if (QTreeWidgetItem* first = treeSW->ItemAt(0)) {
    treeSW_NodeClick(0);
    treeSW->setCurrentItem(first);
    first->setSelected(true);
  }
  current_panel_ = CurrentPanelNumber(Panel::kDeploySoftware);
}

void frmPortalClient::chkGroupDesktops_Click() {
  Form_Resize();
  ShowGroupDesktops();
  ResetDataEntry();
  if (QTreeWidgetItem* first = treeGroups->ItemAt(0)) {
    treeGroups_NodeClick(0, false);
    treeGroups->setCurrentItem(first);
    first->setSelected(true);
  }
  current_panel_ = CurrentPanelNumber(Panel::kGroupDesktops);
}

// The view is refreshed only while the group panel is visible and a node is selected; otherwise
// there is nothing to redraw.
void frmPortalClient::AfterSave() {
  // The group view shows the saved state.
  if (treeGroups->isVisibleTo(this) && fraGroup->isVisibleTo(this) && SelectedGroupNode()) {
    ReselectNodeByKey(treeGroups, true);
  }
}

void frmPortalClient::chkSaveConfig_Click() {
  if (!portal_) return;
  bool saved = false;
  {
    ProgressScope scope(own_progress_.get());
    BusyCursor busy;
    // The window size goes to the logic in twips, height first and then width. Because BusyCursor
    // is declared after the scope, the cursor is restored before the progress scope ends.
    saved = SaveConfigurationButton(
        *portal_, &data_, *dialogs_, Now(),
        WindowSize{static_cast<double>(ToTwips(height())), static_cast<double>(ToTwips(width()))},
        progress_);
  }
  // On a failed or declined save, the entry line is left as it was.
  if (!saved) return;
  AfterSave();
  ResetDataEntry();
}

void frmPortalClient::chkBackup_Click() {
  ShowBackupPanel();
  ResetDataEntry();
}

void frmPortalClient::cmdBackup_Click() {
  if (!portal_) return;
  ProgressScope scope(own_progress_.get());
  BusyCursor busy;
  // The backup is named and described by the two text fields; the group view is refreshed only
  // when the backup succeeds.
  if (BackupConfiguration(*portal_, &data_, txtBackupName->text().toStdString(),
                          txtBackupMemo->toPlainText().toStdString(), *dialogs_, Now(),
                          progress_)) {
    AfterSave();
  }
}

void frmPortalClient::cmdRestore_Click() {
  if (!portal_) return;
  std::optional<std::string> selected;
  // A backup name is passed only when the current row is also selected; column 0 holds the name.
  if (const QTreeWidgetItem* item = lstBackup->currentItem();
      item != nullptr && item->isSelected()) {
    selected = item->text(0).toStdString();
  }
  WaitFn wait = options_.wait;
  if (!wait) {
    // The default wait runs a local event loop until a single-shot timer quits it. User input is
    // excluded, so the window repaints but clicks do not reach the form while the portal restarts.
    wait = [this](std::chrono::milliseconds span) {
      if (progress_ != nullptr) progress_->Report("Waiting for the portal to restart", 0, 0);
      QEventLoop loop;
      QTimer::singleShot(span, &loop, &QEventLoop::quit);
      loop.exec(QEventLoop::ExcludeUserInputEvents);
    };
  }
  RestoreOutcome outcome;
  {
    ProgressScope scope(own_progress_.get());
    BusyCursor busy;
    // connection_confirmed_ is passed by pointer so the restore logic can change it.
    outcome = RestoreConfiguration(*portal_, &data_, selected, &connection_confirmed_, *dialogs_,
                                   wait, Now(), progress_);
  }
  if (outcome == RestoreOutcome::kRestored) AfterSave();
}

// ---- group tree and lists ------------------------------------------------------------------

void frmPortalClient::RefillGroupListForSelected() {
  const auto node = SelectedGroupNode();
  if (!node) return;
  // The node's key is saved before the list is refilled, so a later reload can find the same node.
  tree_state_.selected_node_key = treeGroups->tree().nodes[*node].key;
  listGroup->SetRows(GroupListRows(data_, treeGroups->tree(), *node));
  QTreeWidgetItem* item = treeGroups->ItemAt(*node);
  treeGroups->setCurrentItem(item);
  item->setSelected(true);
}

void frmPortalClient::treeGroups_NodeClick(std::size_t node, bool right_button) {
  const GroupTree& tree = treeGroups->tree();
  // An index past the tree's end is ignored.
  if (node >= tree.nodes.size()) return;
  tree_state_.selected_node_key = tree.nodes[node].key;
  listGroup->SetRows(GroupListRows(data_, tree, node));
  // The tree's click: which group commands apply.
  ApplyGroupButtons(ButtonsAfterNodeClick(tree, node));
  // The menu's state is kept in group_menu_ because MenuItem_Click reads its group name and
  // restart flag after the menu closes. Clearing the last mouse button keeps the next click from
  // also counting as a right click.
  if (right_button) {
    group_menu_ = GroupMenuFor(tree, node);
    if (QAction* restart = MenuItem(QStringLiteral("mnuRestartGroup"))) {
      restart->setVisible(group_menu_.restart_visible);
    }
    PopupMenu(MenuNamed(QStringLiteral("mnuGroup")));
    treeGroups->clear_last_mouse_button();
  }
}

void frmPortalClient::treeSW_NodeClick(std::size_t node) {
  const GroupTree& tree = treeSW->tree();
  if (node >= tree.nodes.size()) return;
  tree_state_.selected_node_key = tree.nodes[node].key;
  // Each row keeps its key in column 0's UserRole, which ApplyPolicy uses to select the same rows
  // again. The size column is right-aligned.
  const SoftwareListView view = SoftwareNodeClick(data_, tree.nodes, node);
  listSW->clear();
  for (const SoftwareRow& row : view.rows) {
    auto* item = new QTreeWidgetItem(listSW);
    for (std::size_t c = 0; c < row.columns.size(); ++c) {
      item->setText(static_cast<int>(c), Q(row.columns[c]));
    }
    item->setTextAlignment(kSwColSize, Qt::AlignRight | Qt::AlignVCenter);
    item->setData(0, Qt::UserRole, Q(row.key));
  }
  lblSWSize->setText(Q(view.size_label));
  lblSWSize->setAccessibleName(Q(view.size_label));
  chkRemove->setEnabled(view.remove_enabled);
}

// The name and model of each selected row go to the console's policy logic.
void frmPortalClient::ApplyPolicy(int code) {
  std::vector<SelectedSoftware> selected;
  for (int i = 0; i < listSW->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = listSW->topLevelItem(i);
    if (item->isSelected()) {
      selected.push_back(
          {item->text(kSwColName).toStdString(), item->text(kSwColModel).toStdString()});
    }
  }
  console::ApplyPolicy(&data_, code, selected);
  // The keys are collected before treeSW_NodeClick runs, because that clears listSW and deletes
  // its items. For example, with rows A, B and C and only B selected, B's key is kept, and B is
  // selected again in the rebuilt list.
  std::vector<std::string> keep;
  for (int i = 0; i < listSW->topLevelItemCount(); ++i) {
    if (listSW->topLevelItem(i)->isSelected()) {
      keep.push_back(listSW->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString());
    }
  }
  if (const auto node = SelectedSoftwareNode()) {
    treeSW_NodeClick(*node);
    // The rows just changed stay selected, so the next button acts on them too.
    for (int i = 0; i < listSW->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = listSW->topLevelItem(i);
      const std::string key = item->data(0, Qt::UserRole).toString().toStdString();
      if (std::find(keep.begin(), keep.end(), key) != keep.end()) item->setSelected(true);
    }
  }
}

void frmPortalClient::listGroup_Click() { ApplyGroupButtons(ButtonsAfterListClick()); }

// For listGroup, the keys of all selected rows are stored. With exactly one selected row, that row
// supplies the device. Other lists always pass a count of 1.
void frmPortalClient::DeviceMenu(TerminalList* list, QTreeWidgetItem* item) {
  const ListRow* row = list->RowOf(item);
  if (row == nullptr) return;
  const auto selected = list->SelectedRows();
  if (list == listGroup) {
    selected_terminal_keys_.clear();
    for (const ListRow* r : selected) selected_terminal_keys_.push_back(r->key);
  }
  // listGroup reads the device from its selected item, which is the item
  // clicked whenever the menu opens at all.
  const ListRow* source = row;
  if (list == listGroup && selected.size() == 1) source = selected.front();
  const auto request = DeviceMenuForItem(*source, list == listGroup ? selected.size() : 1);
  // The mouse button is cleared even when no menu follows. device_ is kept for MenuItem_Click.
  list->clear_last_mouse_button();
  if (!request) return;
  device_ = request->device;
  PopupMenu(MenuNamed(Q(std::string(Menu(request->menu).name))));
}

void frmPortalClient::listGroup_ItemMenu(QTreeWidgetItem* item) { DeviceMenu(listGroup, item); }
void frmPortalClient::listTerminals_ItemMenu(QTreeWidgetItem* item) {
  DeviceMenu(listTerminals, item);
}

// ---- group commands ----------------------------------------------------------------------

void frmPortalClient::ApplyOutcome(const CommandOutcome& o) {
  if (o.show_report) ShowReport();
  if (o.show_group_desktops) ShowGroupDesktops();
  if (o.rebuild_tree) BuildGroupTree();
  if (o.clear_selected_index) {
    tree_state_.selected_node_index.reset();
    if (const auto node = SelectedGroupNode()) {
      tree_state_.selected_node_key = treeGroups->tree().nodes[*node].key;
    }
  }
  if (o.refill_group_list) RefillGroupListForSelected();
  if (o.reset_data_entry) ResetDataEntry();
  if (o.select_entry_text) {
    txtDataEntry->setCursorPosition(0);
    txtDataEntry->selectAll();
    txtDataEntry->setFocus(Qt::OtherFocusReason);
  }
}

void frmPortalClient::chkAddNewGroup_Click() { ShowDataEntry(StartAddGroup()); }

// The kAddManagedDevice case uses menu_group_name_, which MenuItem_Click set before opening the
// entry line.
void frmPortalClient::cmdAccept_Click() {
  const std::string text = txtDataEntry->text().toStdString();
  switch (data_entry_mode_) {
    case DataEntryMode::kGroup:
      ApplyOutcome(AcceptGroupName(&data_, text, *dialogs_));
      break;
    case DataEntryMode::kAddManagedDevice:
      ApplyOutcome(AcceptManagedDevice(&data_, text, menu_group_name_, *dialogs_));
      break;
    case DataEntryMode::kNone:
      break;
  }
}

void frmPortalClient::chkRemoveGroup_Click() {
  // The node may be absent when nothing is selected; RemoveGroup receives it either way.
  ApplyOutcome(RemoveGroup(&data_, treeGroups->tree(), SelectedGroupNode(), *dialogs_));
}

void frmPortalClient::chkReferenceTerminal_Click() {
  // The MAC address comes from the current item if it is selected, otherwise from the first
  // selected row. Rows too short to have a MAC column give none.
  std::optional<std::string> mac;
  const QTreeWidgetItem* cur = listGroup->currentItem();
  const ListRow* row = cur != nullptr && cur->isSelected() ? listGroup->RowOf(cur) : nullptr;
  if (row == nullptr) {
    const auto selected = listGroup->SelectedRows();
    if (!selected.empty()) row = selected.front();
  }
  if (row != nullptr && row->columns.size() > kColMac) mac = row->columns[kColMac];
  std::optional<std::string_view> mac_view;
  if (mac) mac_view = *mac;
  ApplyOutcome(ToggleReferenceTerminal(&data_, mac_view, *dialogs_));
}

// The node is absent for a drop outside any node. Selected rows without a MAC column are skipped.
void frmPortalClient::treeGroups_OLEDragDrop(std::optional<std::size_t> node) {
  std::vector<std::string> macs;
  for (const ListRow* row : listGroup->SelectedRows()) {
    if (row->columns.size() > kColMac) macs.push_back(row->columns[kColMac]);
  }
  ApplyOutcome(DropOnTree(&data_, treeGroups->tree(), node, macs, *dialogs_));
}

// ---- menus ---------------------------------------------------------------------------------

void frmPortalClient::MenuItem_Click(const QString& item_name) {
  // The group name comes from the selected node, or else from the last right-click menu.
  // cmdAccept_Click reads it when the device is entered.
  if (item_name == QLatin1String("mnuAddManagedDevice")) {
    if (const auto node = SelectedGroupNode()) {
      menu_group_name_ = NodeGroupName(treeGroups->tree(), *node);
    } else {
      menu_group_name_ = group_menu_.group_name;
    }
    ShowDataEntry(StartAddManagedDevice());
    return;
  }
  if (item_name == QLatin1String("mnuRestartGroup")) {
    RestartGroup(data_, group_menu_, options_.fathom_program, *dialogs_, *launcher_);
    return;
  }
  const auto action = ActionForMenuItem(item_name.toStdString());
  if (!action) return;
  // Deleting needs a connected portal and does nothing without one.
  if (*action == DeviceAction::kDelete) {
    if (!portal_) return;
    CommandOutcome outcome;
    {
      BusyCursor busy;
      outcome = RemoveDevice(&data_, *portal_, device_, Visible(), *dialogs_);
    }
    ApplyOutcome(outcome);
    return;
  }
  const ActionResult result = RunDeviceAction(*action, device_, Context(), *dialogs_, *launcher_);
  switch (result.step) {
    case ActionStep::kShowPasswordDialog: {
      RshPasswordDialog mode;
      mode.SetRshCommand(result.rsh_command);
      // The dialog runs modally unless a show_password_dialog hook takes it over.
      frmRSHPassword dialog(mode, device_, Context(), dialogs_, launcher_, this);
      if (options_.show_password_dialog) {
        options_.show_password_dialog(&dialog);
      } else {
        dialog.exec();
      }
      break;
    }
    case ActionStep::kStarted:
      // Only a started mirror action with a process id sets up the window watch.
      if (*action == DeviceAction::kMirror) StartMirrorWatch(result.pid);
      break;
    default:
      break;
  }
}

// ---- the mirror client's window ------------------------------------------------------------

void frmPortalClient::StartMirrorWatch(long pid) {
  // Ids of zero or below are ignored. The display comes from options_ if set; otherwise the
  // display string stays empty and the watch starts only when X11 is available.
  if (pid <= 0) return;
  std::string display;
  if (options_.x11_display) {
    display = *options_.x11_display;
  } else if (!X11Available()) {
    return;  // no X server: the client is only started
  }
  // The window manager is created once and reused; it is dropped when it cannot connect, so the
  // next start tries again.
  if (!window_mgr_) {
    window_mgr_ = std::make_unique<WindowManager>(display);
  }
  if (!window_mgr_->connected()) {
    window_mgr_.reset();
    return;
  }
  // The watch state and tick count are reset before the timer starts, so a second mirror does not
  // inherit the first one's window.
  window_mgr_->mirror_process_id = pid;
  window_mgr_->mirror_window_found = false;
  window_mgr_->mirror_window = 0;
  mirror_ticks_ = 0;
  mirror_timer_.start();
}

void frmPortalClient::MirrorWatchTick() {
  // Gone, or given up: nothing to bring up.
  const bool gone = window_mgr_ &&
                    kill(static_cast<pid_t>(window_mgr_->mirror_process_id), 0) != 0 &&
                    errno == ESRCH;
  if (!window_mgr_ || gone || ++mirror_ticks_ > kMirrorWatchTicks) {
    mirror_timer_.stop();
    return;
  }
  // Each window is passed to MirrorWindowProc, which records whether the mirror's window was
  // found. Once it is found, the timer stops and that window is raised.
  window_mgr_->EnumWindows(
      [this](WindowManager::Window w) { return window_mgr_->MirrorWindowProc(w); });
  if (!window_mgr_->mirror_window_found) return;
  mirror_timer_.stop();
  window_mgr_->BringWindowUp(window_mgr_->mirror_window);
}

}  // namespace orv::console::gui
