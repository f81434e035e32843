/*
 * frmPortalClient is the console's single window, built as a plain QWidget. It receives everything
 * from outside through Options: a connector that makes the portal client at login, plus seams for
 * dialogs, program starts, progress, URLs, menus, waits and the clock. When a seam is null, the
 * window creates and owns a Qt implementation of it instead. The data, tree, device and data-entry
 * state that the console's logic works on are held as members and exposed read-only to tests. The
 * public handlers carry the names of the controls and events they serve, so a test can call them
 * directly in place of user input.
 */
#pragma once

// frmPortalClient: the console's one window. It shows what the console's
// logic computes and hands every decision to it; the handlers keep the
// names of the controls and events they serve.

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orv/console/device_actions.h"
#include "orv/console/group_commands.h"
#include "orv/console/group_tree.h"
#include "orv/console/gui/qt_seams.h"
#include "orv/console/gui/task_button.h"
#include "orv/console/gui/views.h"
#include "orv/console/layout.h"
#include "orv/console/session.h"
#include "orv/console/tables.h"
#include "orv/console/terminal_lists.h"
#include "orv/console/ui_seam.h"

namespace orv::console::gui {

// Only pointers to these two types appear here, so declaring them is enough; WindowManager sits in
// a unique_ptr, which is why the destructor is declared below rather than defaulted inline.
class frmRSHPassword;
class WindowManager;

// The page the banner opens.
inline constexpr const char* kSupportUrl = "https://support.fernway.example/ridgeview";

// "Larkspur Ridgeview  <major>.<minor> Build <revision>"
QString WindowCaption();

// Design sizes (twips) the arrangement keeps.
struct DesignSizes {
  // All sizes are in twips; the window turns them into pixels through ToPixels, and ToTwips goes
  // the other way.
  static constexpr int kWindowWidth = 12120;
  static constexpr int kWindowHeight = 8700;
  static constexpr int kBannerHeight = 1200;
  static constexpr int kStatusHeight = 1200;
  static constexpr int kTaskFrameHeight = 3250;
  static constexpr int kCommandFrameHeight = 3000;
  // If buttons are stacked with kButtonGap between them, six buttons take 6*400 + 5*75 = 2775
  // twips, within kTaskFrameHeight's 3250.
  static constexpr int kButtonWidth = 2355;
  static constexpr int kButtonHeight = 400;
  static constexpr int kButtonGap = 75;
  static constexpr int kTitleWidth = 4800;
  static constexpr int kTitleHeight = 1300;
  static constexpr int kLoginWidth = 4800;
  static constexpr int kLoginHeight = 450;
  static constexpr int kBoxWidth = 3000;
  static constexpr int kBoxHeight = 330;
  static constexpr int kRefreshWidth = 1200;
  static constexpr int kRefreshHeight = 450;
  static constexpr int kTreeWidth = 3000;
  static constexpr int kSizeLabelWidth = 3600;
  static constexpr int kSizeLabelHeight = 300;
};

class frmPortalClient : public QWidget {  // NOLINT(readability-identifier-naming)
 public:
  // The constructor takes Options by value and keeps it in options_, so the functions in it must
  // stay callable for the window's whole life.
  struct Options {
    // Makes the portal client of a login; required to log in.
    PortalConnector connect;
    // Seams; null gives the Qt implementations.
    Dialogs* dialogs = nullptr;
    // A null seam here is replaced by the matching own_ member, and dialogs_, launcher_ and
    // progress_ then point at whichever one is in use.
    Launcher* launcher = nullptr;
    Progress* progress = nullptr;
    // Opens the support page; null: the desktop's browser.
    std::function<bool(const QUrl&)> open_url;
    // Pops a menu up; null: at the pointer.
    std::function<void(QMenu*)> popup_menu;
    // Shows the password dialog modally; null: exec().
    std::function<void(frmRSHPassword*)> show_password_dialog;
    // The restore's waits; null: serve paint events for that long.
    WaitFn wait;
    // The clock of backups; null: the workstation's.
    std::function<LocalTime()> now;
    // Where fathom comes from; empty: the console's own folder, else PATH.
    std::string fathom_program;
    // The mirror client and the remote-shell client; nullopt: the local
    // settings and the system folder.
    std::optional<std::string> mirror_client_path;
    // nullopt asks for detection, while a set value, including false or an empty path, is used as
    // given.
    std::optional<bool> rsh_client_present;
    // The X server whose windows the mirror helpers look at; nullopt:
    // $DISPLAY when the window itself is drawn through X11, else none.
    std::optional<std::string> x11_display;
  };

  explicit frmPortalClient(Options options);
  // Defined out of line so that WindowManager is a complete type where its unique_ptr is
  // destroyed.
  ~frmPortalClient() override;
  // Copying is deleted because the window owns its seams, its portal client and its widgets
  // through pointers.
  frmPortalClient(const frmPortalClient&) = delete;
  frmPortalClient& operator=(const frmPortalClient&) = delete;

  // ---- controls (objectName = member name) ---------------------------------
  QLabel* imgPortalBanner = nullptr;
  // Each control pointer stays null until the window creates that widget, so nothing may use one
  // before construction has finished.
  QWidget* fraRight = nullptr;
  QGroupBox* fraManagementTasks = nullptr;
  TaskButton* chkLogout = nullptr;
  TaskButton* chkGroupDesktops = nullptr;
  TaskButton* chkDeploySoftware = nullptr;
  TaskButton* chkGenerateReports = nullptr;
  TaskButton* chkSaveConfig = nullptr;
  TaskButton* chkBackup = nullptr;
  QGroupBox* fraGroupCommands = nullptr;
  TaskButton* chkReferenceTerminal = nullptr;
  TaskButton* chkAddNewGroup = nullptr;
  TaskButton* chkRemoveGroup = nullptr;
  QLabel* imgLegend1 = nullptr;
  QLabel* imgLegend2 = nullptr;
  QLabel* imgLegend3 = nullptr;
  QLabel* lblLegend1 = nullptr;
  QLabel* lblLegend2 = nullptr;
  QLabel* lblLegend3 = nullptr;
  QGroupBox* fraSWCommands = nullptr;
  TaskButton* chkUpIfDif = nullptr;
  TaskButton* chkUpIfNewer = nullptr;
  TaskButton* chkUpDisabled = nullptr;
  TaskButton* chkRemove = nullptr;
  QScrollBar* VScroll1 = nullptr;  // NOLINT(readability-identifier-naming)

  QGroupBox* fraPortalLogin = nullptr;
  // The _0 and _1 suffixes stand in for the (0) and (1) indices of a control array.
  QLabel* imgBackground1_0 = nullptr;  // imgBackground1(0)
  QLabel* imgBackground1_1 = nullptr;  // imgBackground1(1)
  QLabel* imgPortalTitle = nullptr;
  TaskButton* chkLogin = nullptr;
  QLineEdit* txtPortalURL = nullptr;
  QLineEdit* txtUsername = nullptr;
  QLineEdit* txtPassword = nullptr;
  QLabel* lblPortalURL = nullptr;
  QLabel* lblUsername = nullptr;
  QLabel* lblPassword = nullptr;

  QGroupBox* fraReport = nullptr;
  // listTerminals, listGroup, treeSW and treeGroups are the console's own view types from views.h,
  // not plain Qt widgets.
  TerminalList* listTerminals = nullptr;

  QGroupBox* fraSW = nullptr;
  NodeTree* treeSW = nullptr;
  QTreeWidget* listSW = nullptr;
  QLabel* lblSWSize = nullptr;

  QGroupBox* fraGroup = nullptr;
  NodeTree* treeGroups = nullptr;
  TerminalList* listGroup = nullptr;
  QLabel* lblGroupHint = nullptr;

  QGroupBox* fraBackup = nullptr;
  QLineEdit* txtBackupName = nullptr;
  QPushButton* cmdBackup = nullptr;
  QPlainTextEdit* txtBackupMemo = nullptr;
  QTreeWidget* lstBackup = nullptr;
  QPushButton* cmdRestore = nullptr;

  QGroupBox* fraStatus = nullptr;
  QPlainTextEdit* txtStatus = nullptr;
  TaskButton* chkRefresh = nullptr;
  QLabel* lblDataEntry = nullptr;
  QLineEdit* txtDataEntry = nullptr;
  QPushButton* cmdAccept = nullptr;

  // The popup menus by objectName ("mnuKestrel", "mnuPC", ...), and their
  // items by objectName.
  [[nodiscard]] QMenu* MenuNamed(const QString& name) const;
  // MenuNamed searches menus_ and MenuItem searches menu_items_, both keyed by objectName.
  [[nodiscard]] QAction* MenuItem(const QString& name) const;

  // ---- state the tests read ------------------------------------------------
  [[nodiscard]] const PortalData& data() const { return data_; }
  // Lets a test change data_ directly, without going through the loaders.
  PortalData& mutable_data() { return data_; }
  [[nodiscard]] int current_panel() const { return current_panel_; }
  [[nodiscard]] const TreeViewState& tree_state() const { return tree_state_; }
  [[nodiscard]] const DeviceRecord& device() const { return device_; }
  [[nodiscard]] const GroupMenuContext& group_menu() const { return group_menu_; }
  [[nodiscard]] DataEntryMode data_entry_mode() const { return data_entry_mode_; }
  [[nodiscard]] bool connection_confirmed() const { return connection_confirmed_; }
  // isVisibleTo(this) reports whether the login frame would be shown once the window is, so this
  // works even before the window itself has been shown.
  [[nodiscard]] bool logged_in() const { return !fraPortalLogin->isVisibleTo(this); }
  // Null for as long as portal_ holds no client.
  [[nodiscard]] PortalRemote* portal() const { return portal_.get(); }
  [[nodiscard]] const LayoutResult& last_layout() const { return last_layout_; }
  [[nodiscard]] int ToPixels(int twips) const;
  [[nodiscard]] int ToTwips(int pixels) const;

  // ---- handlers ------------------------------------------------------------
  void Form_Load();
  void Form_Resize();
  void ShowLoginPanel();
  void ShowReport();
  void ShowDeploySoftware();
  void ShowGroupDesktops();
  void ShowBackupPanel();
  void ResetDataEntry();
  void ShowDataEntry(const DataEntryRequest& request);
  void SetStatus(const std::string& text);
  void BuildGroupTree();
  void BuildSoftwareTree();
  void FillBackupList();
  void RefreshData();

  void chkLogin_Click();
  void chkLogout_Click();
  void chkRefresh_Click();
  void chkGenerateReports_Click();
  void chkDeploySoftware_Click();
  void chkGroupDesktops_Click();
  void chkSaveConfig_Click();
  void chkBackup_Click();
  void chkAddNewGroup_Click();
  void chkRemoveGroup_Click();
  void chkReferenceTerminal_Click();
  void ApplyPolicy(int code);
  void cmdAccept_Click();
  void cmdBackup_Click();
  void cmdRestore_Click();
  void lstBackup_ItemClick(QTreeWidgetItem* item);
  void imgPortalBanner_Click();

  // node is an index into the group tree, and right_button tells a right click from a left one.
  void treeGroups_NodeClick(std::size_t node, bool right_button);
  // The drop target is optional, so a drop can arrive with no node.
  void treeGroups_OLEDragDrop(std::optional<std::size_t> node);
  void treeSW_NodeClick(std::size_t node);
  void listGroup_Click();
  void listGroup_ItemMenu(QTreeWidgetItem* item);
  void listTerminals_ItemMenu(QTreeWidgetItem* item);
  void MenuItem_Click(const QString& item_name);
  void VScroll1_Change(int value);

 protected:
  // Qt's own event overrides, kept apart from the handlers that are named after controls.
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  void SetPanelFrames(const PanelFrames& frames);
  void EnableTaskButtons();
  void SetLegend();
  void ApplyGroupButtons(const GroupButtons& buttons);
  void ApplyOutcome(const CommandOutcome& outcome);
  void RefillGroupListForSelected();
  bool ReselectNodeByKey(NodeTree* tree, bool group_tree);
  void DeviceMenu(TerminalList* list, QTreeWidgetItem* item);
  void PopupMenu(QMenu* menu);
  void StartMirrorWatch(long pid);
  void MirrorWatchTick();
  void AfterSave();
  // Gathers the window's state that the device actions need into an ActionContext.
  [[nodiscard]] ActionContext Context() const;
  // Uses options_.now when it is set, and the workstation's clock otherwise.
  [[nodiscard]] LocalTime Now() const;
  [[nodiscard]] VisiblePanel Visible() const;
  [[nodiscard]] std::optional<std::size_t> SelectedGroupNode() const;
  [[nodiscard]] std::optional<std::size_t> SelectedSoftwareNode() const;
  void PlaceControl(Control control, const Geometry& g);

  // Kept whole, so each seam in it can be checked for null at the moment it is used.
  Options options_;
  std::unique_ptr<QtDialogs> own_dialogs_;
  std::unique_ptr<QtLauncher> own_launcher_;
  std::unique_ptr<QtProgress> own_progress_;
  // Non-owning: each points either at the caller's seam in options_ or at the matching own_ object
  // above.
  Dialogs* dialogs_ = nullptr;
  Launcher* launcher_ = nullptr;
  Progress* progress_ = nullptr;

  PortalData data_;
  // Owned client of the current login, made through options_.connect.
  std::unique_ptr<PortalRemote> portal_;
  bool connection_confirmed_ = false;
  std::string login_address_;
  std::string login_user_;
  TreeViewState tree_state_;
  int current_panel_ = 0;
  DeviceRecord device_;
  GroupMenuContext group_menu_;
  std::string menu_group_name_;
  std::vector<std::string> selected_terminal_keys_;
  DataEntryMode data_entry_mode_ = DataEntryMode::kNone;
  DeviceMenuStates menu_states_;
  std::string mirror_client_path_;
  LayoutResult last_layout_;
  // Starts at layout.h's kTaskColumnWidth and is kept in twips like DesignSizes.
  int column_width_twips_ = kTaskColumnWidth;

  // These maps fill the lookups MenuNamed and MenuItem perform.
  std::map<QString, QMenu*> menus_;
  std::map<QString, QAction*> menu_items_;
  // Links each layout Control to its widget, so PlaceControl can apply a Geometry without knowing
  // which member it is.
  std::map<Control, QWidget*> controls_;

  // Held by pointer, since only a forward declaration of the type is available here.
  std::unique_ptr<WindowManager> window_mgr_;
  // StartMirrorWatch and MirrorWatchTick use this timer together with mirror_ticks_ to watch a
  // started mirror client by its pid.
  QTimer mirror_timer_;
  int mirror_ticks_ = 0;
  bool loaded_ = false;
};

}  // namespace orv::console::gui
