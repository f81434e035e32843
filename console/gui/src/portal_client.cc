// frmPortalClient: building the window, start-up, the arrangement and the
// keys of the login panel.

#include "orv/console/gui/portal_client.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "orv/console/gui/images.h"
#include "orv/console/gui/password_dialog.h"
#include "orv/console/gui/text_box.h"
#include "orv/console/gui/window_mgr.h"
#include "orv/console/software_policy.h"
#include "orv/console/version.h"
#include "orv/support/local_settings.h"
#include "pictures.h"

namespace orv::console::gui {

namespace {

QString Q(std::string_view s) {
  // Passing the size lets this convert views that are not null-terminated.
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Each group box gets its caption as its accessible name as well as its object name, so it can be
// found both ways.
QGroupBox* Frame(const QString& name, const QString& caption, QWidget* parent) {
  auto* f = new QGroupBox(caption, parent);
  f->setObjectName(name);
  f->setAccessibleName(caption);
  return f;
}

QLabel* Label(const QString& name, const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setAccessibleName(text);
  return l;
}

// The box starts empty, and its label text is used only as the accessible name.
QLineEdit* TextBox(const QString& name, const QString& label, QWidget* parent) {
  auto* t = new QLineEdit(parent);
  t->setObjectName(name);
  t->setAccessibleName(label);
  return t;
}

QPushButton* Command(const QString& name, const QString& caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setAccessibleName(caption);
  // Enter never falls through to these buttons as a default button. Enter in the watched boxes is
  // handled in eventFilter instead.
  b->setAutoDefault(false);
  return b;
}

// A text from the settings as a number of twips; none for an empty, odd or
// useless value.
std::optional<double> TwipsSetting(const std::string& text) {
  // Converts a settings text to twips. For example, "abc" yields none because strtod consumed
  // nothing, "1000" is below the 1500 floor, and "inf" or "nan" fail isfinite. "9000.5" gives
  // 9000.5, and strtod also accepts a number followed by other characters, so "9000x" gives 9000.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v) || v < 1500 || v > 1e6) return std::nullopt;
  return v;
}

// Counts both the main Return key and the keypad Enter as Enter.
bool IsEnter(const QKeyEvent* k) { return k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter; }

}  // namespace

QString WindowCaption() {
  // The build number is joined to the major and minor version, for example 3, 2 and 15 give
  // "Larkspur Ridgeview  3.2 Build 15".
  return QStringLiteral("Larkspur Ridgeview  %1.%2 Build %3")
      .arg(kVersionMajor)
      .arg(kVersionMinor)
      .arg(kVersionRevision);
}

// Each collaborator that the options leave null is created here and owned through own_*.
// Everything else uses only the raw dialogs_, launcher_ and progress_ pointers. The fathom program
// is resolved next to the application when none is given, and that happens before Form_Load. The
// controls and then the menus must exist before Form_Load reads and enables them.
frmPortalClient::frmPortalClient(Options options) : options_(std::move(options)) {
  setObjectName(QStringLiteral("frmPortalClient"));
  if (options_.dialogs == nullptr) {
    own_dialogs_ = std::make_unique<QtDialogs>(this);
    dialogs_ = own_dialogs_.get();
  } else {
    dialogs_ = options_.dialogs;
  }
  if (options_.launcher == nullptr) {
    own_launcher_ = std::make_unique<QtLauncher>(nullptr);
    launcher_ = own_launcher_.get();
  } else {
    launcher_ = options_.launcher;
  }
  if (options_.progress == nullptr) {
    own_progress_ = std::make_unique<QtProgress>(this);
    progress_ = own_progress_.get();
  } else {
    progress_ = options_.progress;
  }
  if (options_.fathom_program.empty()) {
    options_.fathom_program =
        ResolveFathomProgram(QCoreApplication::applicationDirPath().toStdString());
  }
  // The mirror watch polls every 100 ms once started, and starting it is left to other code.
  mirror_timer_.setInterval(100);
  connect(&mirror_timer_, &QTimer::timeout, this, [this] { MirrorWatchTick(); });
  BuildControls();
  BuildMenus();
  Form_Load();
}

frmPortalClient::~frmPortalClient() = default;

// Both conversions use the vertical logical DPI, for horizontal sizes as well as vertical ones.
int frmPortalClient::ToPixels(int twips) const { return TwipsToPixels(twips, logicalDpiY()); }
int frmPortalClient::ToTwips(int pixels) const { return PixelsToTwips(pixels, logicalDpiY()); }

void frmPortalClient::BuildControls() {
  using D = DesignSizes;
  auto px = [this](int twips) { return ToPixels(twips); };

  imgPortalBanner = new Picture(Picture::Kind::kBanner, QStringLiteral("imgPortalBanner"), this);
  imgPortalBanner->setAccessibleName(QStringLiteral("Larkspur support page"));
  imgPortalBanner->setToolTip(QStringLiteral("Open the support page"));
  imgPortalBanner->resize(px(D::kWindowWidth - 100), px(D::kBannerHeight));
  static_cast<Picture*>(imgPortalBanner)->set_on_click([this] { imgPortalBanner_Click(); });

  // ---- task column -------------------------------------------------------
  fraRight = new QWidget(this);
  fraRight->setObjectName(QStringLiteral("fraRight"));
  fraRight->setAccessibleName(QStringLiteral("Tasks"));
  fraManagementTasks =
      Frame(QStringLiteral("fraManagementTasks"), QStringLiteral("Management Tasks"), fraRight);
  fraManagementTasks->setGeometry(0, 0, px(kTaskColumnWidth), px(D::kTaskFrameHeight));
  // Button rows start 300 twips down and 150 twips in, one button height plus one gap apart.
  auto place_button = [&](TaskButton* b, int row) {
    b->setGeometry(px(150), px(300 + row * (D::kButtonHeight + D::kButtonGap)), px(D::kButtonWidth),
                   px(D::kButtonHeight));
  };
  chkLogout =
      new TaskButton(QStringLiteral("chkLogout"), QStringLiteral("Logout"), fraManagementTasks);
  chkGroupDesktops = new TaskButton(QStringLiteral("chkGroupDesktops"),
                                    QStringLiteral("Group Desktops"), fraManagementTasks);
  chkDeploySoftware = new TaskButton(QStringLiteral("chkDeploySoftware"),
                                     QStringLiteral("Deploy Software"), fraManagementTasks);
  chkGenerateReports = new TaskButton(QStringLiteral("chkGenerateReports"),
                                      QStringLiteral("Report"), fraManagementTasks);
  chkSaveConfig = new TaskButton(QStringLiteral("chkSaveConfig"),
                                 QStringLiteral("Save Configuration"), fraManagementTasks);
  chkBackup = new TaskButton(QStringLiteral("chkBackup"), QStringLiteral("Backup/Restore"),
                             fraManagementTasks, TaskButton::Enter::kPassesOn);
  {
    // A button's row is its position in this list, so changing the order moves the buttons.
    int row = 0;
    for (TaskButton* b : {chkLogout, chkGroupDesktops, chkDeploySoftware, chkGenerateReports,
                          chkSaveConfig, chkBackup}) {
      place_button(b, row++);
    }
  }

  fraGroupCommands =
      Frame(QStringLiteral("fraGroupCommands"), QStringLiteral("Group Commands"), fraRight);
  fraGroupCommands->setGeometry(0, px(D::kTaskFrameHeight), px(kTaskColumnWidth),
                                px(D::kCommandFrameHeight));
  chkReferenceTerminal = new TaskButton(QStringLiteral("chkReferenceTerminal"),
                                        QStringLiteral("Reference Terminal"), fraGroupCommands);
  chkAddNewGroup =
      new TaskButton(QStringLiteral("chkAddNewGroup"), QStringLiteral("Add"), fraGroupCommands);
  chkRemoveGroup =
      new TaskButton(QStringLiteral("chkRemoveGroup"), QStringLiteral("Remove"), fraGroupCommands);
  place_button(chkReferenceTerminal, 0);
  place_button(chkAddNewGroup, 1);
  place_button(chkRemoveGroup, 2);
  QLabel** legend_images[] = {&imgLegend1, &imgLegend2, &imgLegend3};
  QLabel** legend_labels[] = {&lblLegend1, &lblLegend2, &lblLegend3};
  for (int i = 0; i < 3; ++i) {
    // Legend rows begin 75 twips below the third command button and are 300 twips apart, each with
    // a 240-twip square image.
    const int top = 300 + 3 * (D::kButtonHeight + D::kButtonGap) + 75 + i * 300;
    const QString caption = Q(kLegendCaptions[i]);
    auto* img = new QLabel(fraGroupCommands);
    img->setObjectName(QStringLiteral("imgLegend%1").arg(i + 1));
    img->setAccessibleName(caption);
    img->setGeometry(px(150), px(top), px(240), px(240));
    *legend_images[i] = img;
    auto* lbl = Label(QStringLiteral("lblLegend%1").arg(i + 1), caption, fraGroupCommands);
    // The last caption is long enough to need a second line.
    lbl->setWordWrap(true);
    lbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Each label fills the column after its 450-twip left offset and a 60-twip right margin. The
    // third label gets twice the height for its second line.
    lbl->setGeometry(px(450), px(top), px(kTaskColumnWidth - 450 - 60), px(i == 2 ? 520 : 260));
    *legend_labels[i] = lbl;
  }

  fraSWCommands = Frame(QStringLiteral("fraSWCommands"), QStringLiteral("Software"), fraRight);
  // This frame shares fraGroupCommands' place in the column, and VScroll1_Change always gives both
  // frames the same top.
  fraSWCommands->setGeometry(0, px(D::kTaskFrameHeight), px(kTaskColumnWidth), px(2300));
  chkUpIfDif = new TaskButton(QStringLiteral("chkUpIfDif"), QStringLiteral("Upgrade if Different"),
                              fraSWCommands);
  chkUpIfNewer = new TaskButton(QStringLiteral("chkUpIfNewer"), QStringLiteral("Upgrade If Newer"),
                                fraSWCommands);
  chkUpDisabled = new TaskButton(QStringLiteral("chkUpDisabled"),
                                 QStringLiteral("Upgrade Disabled"), fraSWCommands);
  chkRemove = new TaskButton(QStringLiteral("chkRemove"), QStringLiteral("Remove Component"),
                             fraSWCommands);
  place_button(chkUpIfDif, 0);
  place_button(chkUpIfNewer, 1);
  place_button(chkUpDisabled, 2);
  place_button(chkRemove, 3);

  VScroll1 = new QScrollBar(Qt::Vertical, fraRight);
  VScroll1->setObjectName(QStringLiteral("VScroll1"));
  VScroll1->setAccessibleName(QStringLiteral("Scroll the task column"));
  // The width follows the style's scroll bar size. The 3000-twip height and the hidden state hold
  // only until Form_Resize applies the arrangement.
  VScroll1->resize(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, VScroll1), px(3000));
  VScroll1->hide();

  // ---- login panel ---------------------------------------------------------
  fraPortalLogin = Frame(QStringLiteral("fraPortalLogin"), QStringLiteral("Portal Login"), this);
  imgBackground1_0 =
      new Picture(Picture::Kind::kBackgroundLeft, QStringLiteral("imgBackground1"), fraPortalLogin);
  // Both backgrounds share the object name imgBackground1 and are told apart by their "index"
  // property.
  imgBackground1_0->setProperty("index", 0);
  imgBackground1_1 = new Picture(Picture::Kind::kBackgroundRight, QStringLiteral("imgBackground1"),
                                 fraPortalLogin);
  imgBackground1_1->setProperty("index", 1);
  imgPortalTitle =
      new Picture(Picture::Kind::kTitle, QStringLiteral("imgPortalTitle"), fraPortalLogin);
  imgPortalTitle->setAccessibleName(QStringLiteral("Larkspur support page"));
  imgPortalTitle->setToolTip(QStringLiteral("Open the support page"));
  imgPortalTitle->resize(px(D::kTitleWidth), px(D::kTitleHeight));
  // The title opens the same support handler as the banner.
  static_cast<Picture*>(imgPortalTitle)->set_on_click([this] { imgPortalBanner_Click(); });
  lblPortalURL =
      Label(QStringLiteral("lblPortalURL"), QStringLiteral("Management Portal"), fraPortalLogin);
  lblUsername = Label(QStringLiteral("lblUsername"), QStringLiteral("Username"), fraPortalLogin);
  lblPassword = Label(QStringLiteral("lblPassword"), QStringLiteral("Password"), fraPortalLogin);
  txtPortalURL =
      TextBox(QStringLiteral("txtPortalURL"), QStringLiteral("Management Portal"), fraPortalLogin);
  txtUsername = TextBox(QStringLiteral("txtUsername"), QStringLiteral("Username"), fraPortalLogin);
  txtPassword = TextBox(QStringLiteral("txtPassword"), QStringLiteral("Password"), fraPortalLogin);
  txtPassword->setEchoMode(QLineEdit::Password);
  lblPortalURL->setBuddy(txtPortalURL);
  lblUsername->setBuddy(txtUsername);
  lblPassword->setBuddy(txtPassword);
  chkLogin = new TaskButton(QStringLiteral("chkLogin"), QStringLiteral("Login"), fraPortalLogin);
  chkLogin->resize(px(D::kLoginWidth), px(D::kLoginHeight));
  for (QLineEdit* box : {txtPortalURL, txtUsername, txtPassword}) {
    box->resize(px(D::kBoxWidth), px(D::kBoxHeight));
    // eventFilter receives these boxes' key presses so that Enter can move the focus or log in.
    box->installEventFilter(this);
  }
  for (QLabel* l : {lblPortalURL, lblUsername, lblPassword}) l->resize(px(1750), px(D::kBoxHeight));
  // The order the keys walk: address, user name, password, Login.
  setTabOrder(txtPortalURL, txtUsername);
  setTabOrder(txtUsername, txtPassword);
  setTabOrder(txtPassword, chkLogin);

  // ---- panels ----------------------------------------------------------------
  fraReport = Frame(QStringLiteral("fraReport"), QStringLiteral("Report"), this);
  listTerminals =
      new TerminalList(QStringLiteral("listTerminals"), QStringLiteral("Terminals"), fraReport);
  listTerminals->setSelectionMode(QAbstractItemView::SingleSelection);

  fraSW = Frame(QStringLiteral("fraSW"), QStringLiteral("Deploy Software"), this);
  treeSW = new NodeTree(QStringLiteral("treeSW"), QStringLiteral("Models"), fraSW);
  treeSW->resize(px(D::kTreeWidth), treeSW->height());
  listSW = new QTreeWidget(fraSW);
  listSW->setObjectName(QStringLiteral("listSW"));
  listSW->setAccessibleName(QStringLiteral("Software"));
  listSW->setRootIsDecorated(false);
  listSW->setUniformRowHeights(true);
  listSW->setAllColumnsShowFocus(true);
  listSW->setSelectionMode(QAbstractItemView::ExtendedSelection);
  {
    QStringList headers;
    for (auto c : kSoftwareColumns) headers << Q(c);
    listSW->setHeaderLabels(headers);
    listSW->setColumnWidth(0, 200);
  }
  lblSWSize = Label(QStringLiteral("lblSWSize"), QString(), fraSW);
  lblSWSize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblSWSize->resize(px(D::kSizeLabelWidth), px(D::kSizeLabelHeight));

  fraGroup = Frame(QStringLiteral("fraGroup"), QStringLiteral("Group Desktops"), this);
  treeGroups = new NodeTree(QStringLiteral("treeGroups"), QStringLiteral("Groups"), fraGroup);
  treeGroups->resize(px(D::kTreeWidth), treeGroups->height());
  // Drops must be accepted on the viewport as well as on the tree, because items are dropped onto
  // the viewport. listGroup only drags, and it offers copies.
  treeGroups->setAcceptDrops(true);
  treeGroups->viewport()->setAcceptDrops(true);
  treeGroups->setDragDropMode(QAbstractItemView::DropOnly);
  treeGroups->setIconSize(QSize(16, 16));
  listGroup = new TerminalList(QStringLiteral("listGroup"),
                               QStringLiteral("Terminals of the group"), fraGroup);
  listGroup->setSelectionMode(QAbstractItemView::ExtendedSelection);
  listGroup->setDragEnabled(true);
  listGroup->setDragDropMode(QAbstractItemView::DragOnly);
  listGroup->setDefaultDropAction(Qt::CopyAction);
  lblGroupHint = Label(QStringLiteral("lblGroupHint"), Q(kGroupListHint), fraGroup);

  fraBackup =
      Frame(QStringLiteral("fraBackup"), QStringLiteral("Backup/Restore Configuration"), this);
  {
    auto* fraNewBackup =
        Frame(QStringLiteral("fraNewBackup"), QStringLiteral("New Backup Name"), fraBackup);
    txtBackupName =
        TextBox(QStringLiteral("txtBackupName"), QStringLiteral("New Backup Name"), fraNewBackup);
    cmdBackup =
        Command(QStringLiteral("cmdBackup"), QStringLiteral("Backup Configuration"), fraNewBackup);
    auto* nb = new QHBoxLayout(fraNewBackup);
    nb->addWidget(txtBackupName, 1);
    nb->addWidget(cmdBackup);

    auto* fraBackupInfo =
        Frame(QStringLiteral("fraBackupInfo"), QStringLiteral("Backup Information"), fraBackup);
    txtBackupMemo = new QPlainTextEdit(fraBackupInfo);
    txtBackupMemo->setObjectName(QStringLiteral("txtBackupMemo"));
    txtBackupMemo->setAccessibleName(QStringLiteral("Backup Information"));
    // Tab moves the focus on instead of inserting a tab character.
    txtBackupMemo->setTabChangesFocus(true);
    auto* bi = new QVBoxLayout(fraBackupInfo);
    bi->addWidget(txtBackupMemo);

    auto* fraRestore =
        Frame(QStringLiteral("fraRestore"), QStringLiteral("Restore Backup"), fraBackup);
    lstBackup = new QTreeWidget(fraRestore);
    lstBackup->setObjectName(QStringLiteral("lstBackup"));
    lstBackup->setAccessibleName(QStringLiteral("Restore Backup"));
    lstBackup->setRootIsDecorated(false);
    lstBackup->setUniformRowHeights(true);
    lstBackup->setAllColumnsShowFocus(true);
    lstBackup->setHeaderLabels(
        {QStringLiteral("Backup Name"), QStringLiteral("Date"), QStringLiteral("Time")});
    lstBackup->setColumnWidth(0, 220);
    lstBackup->setColumnWidth(1, 110);
    cmdRestore =
        Command(QStringLiteral("cmdRestore"), QStringLiteral("Restore Configuration"), fraRestore);
    auto* rb = new QVBoxLayout(fraRestore);
    rb->addWidget(lstBackup, 1);
    auto* rbb = new QHBoxLayout();
    rbb->addStretch(1);
    rbb->addWidget(cmdRestore);
    rb->addLayout(rbb);

    // The new-backup box sits top left with the information box below it, and the restore list
    // spans both rows on the right. Spare height goes to the information row, and spare width is
    // split 2:3 between the columns.
    auto* grid = new QGridLayout(fraBackup);
    grid->addWidget(fraNewBackup, 0, 0);
    grid->addWidget(fraBackupInfo, 1, 0);
    grid->addWidget(fraRestore, 0, 1, 2, 1);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);
  }

  // ---- status frame ----------------------------------------------------------
  fraStatus = Frame(QStringLiteral("fraStatus"), QString(), this);
  fraStatus->setAccessibleName(QStringLiteral("Status"));
  fraStatus->resize(px(D::kWindowWidth - 100), px(D::kStatusHeight));
  txtStatus = new QPlainTextEdit(fraStatus);
  txtStatus->setObjectName(QStringLiteral("txtStatus"));
  txtStatus->setAccessibleName(QStringLiteral("Status"));
  txtStatus->setReadOnly(true);
  txtStatus->setTabChangesFocus(true);
  txtStatus->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  txtStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The refresh button here, like chkBackup, passes Enter on.
  chkRefresh = new TaskButton(QStringLiteral("chkRefresh"), QStringLiteral("Refresh"), fraStatus,
                              TaskButton::Enter::kPassesOn);
  chkRefresh->setGeometry(0, px(300), px(D::kRefreshWidth), px(D::kRefreshHeight));
  lblDataEntry = Label(QStringLiteral("lblDataEntry"), QString(), fraStatus);
  lblDataEntry->setGeometry(px(150), px(330), px(2600), px(D::kBoxHeight));
  txtDataEntry = TextBox(QStringLiteral("txtDataEntry"), QString(), fraStatus);
  txtDataEntry->setGeometry(px(2800), px(330), px(3600), px(D::kBoxHeight));
  // The data entry box and the Add button are both watched so that Enter in either runs
  // cmdAccept_Click.
  txtDataEntry->installEventFilter(this);
  lblDataEntry->setBuddy(txtDataEntry);
  cmdAccept = Command(QStringLiteral("cmdAccept"), QStringLiteral("Add"), fraStatus);
  cmdAccept->setGeometry(px(6550), px(300), px(1200), px(D::kButtonHeight));
  cmdAccept->installEventFilter(this);

  // Maps the arrangement's control ids to widgets. PlaceControl skips any id missing here, so
  // widgets left out of this map, such as the task buttons and legends, keep the geometry set
  // above.
  controls_ = {
      {Control::imgPortalBanner, imgPortalBanner},
      {Control::fraRight, fraRight},
      {Control::VScroll1, VScroll1},
      {Control::fraPortalLogin, fraPortalLogin},
      {Control::imgBackground1_0, imgBackground1_0},
      {Control::imgBackground1_1, imgBackground1_1},
      {Control::imgPortalTitle, imgPortalTitle},
      {Control::chkLogin, chkLogin},
      {Control::txtPortalURL, txtPortalURL},
      {Control::txtUsername, txtUsername},
      {Control::txtPassword, txtPassword},
      {Control::lblPortalURL, lblPortalURL},
      {Control::lblUsername, lblUsername},
      {Control::lblPassword, lblPassword},
      {Control::fraStatus, fraStatus},
      {Control::txtStatus, txtStatus},
      {Control::chkRefresh, chkRefresh},
      {Control::fraManagementTasks, fraManagementTasks},
      {Control::fraSWCommands, fraSWCommands},
      {Control::fraGroupCommands, fraGroupCommands},
      {Control::fraReport, fraReport},
      {Control::fraSW, fraSW},
      {Control::fraGroup, fraGroup},
      {Control::fraBackup, fraBackup},
      {Control::listTerminals, listTerminals},
      {Control::treeSW, treeSW},
      {Control::listSW, listSW},
      {Control::lblSWSize, lblSWSize},
      {Control::treeGroups, treeGroups},
      {Control::listGroup, listGroup},
  };

  // ---- events ----------------------------------------------------------------
  chkLogin->set_action([this] { chkLogin_Click(); });
  chkLogout->set_action([this] { chkLogout_Click(); });
  chkRefresh->set_action([this] { chkRefresh_Click(); });
  chkGenerateReports->set_action([this] { chkGenerateReports_Click(); });
  chkDeploySoftware->set_action([this] { chkDeploySoftware_Click(); });
  chkGroupDesktops->set_action([this] { chkGroupDesktops_Click(); });
  chkSaveConfig->set_action([this] { chkSaveConfig_Click(); });
  chkBackup->set_action([this] { chkBackup_Click(); });
  chkAddNewGroup->set_action([this] { chkAddNewGroup_Click(); });
  chkRemoveGroup->set_action([this] { chkRemoveGroup_Click(); });
  chkReferenceTerminal->set_action([this] { chkReferenceTerminal_Click(); });
  // The four software buttons differ only in the policy they apply.
  chkUpIfDif->set_action([this] { ApplyPolicy(kPolicyUpgradeIfDifferent); });
  chkUpIfNewer->set_action([this] { ApplyPolicy(kPolicyUpgradeIfNewer); });
  chkUpDisabled->set_action([this] { ApplyPolicy(kPolicyUpgradeDisabled); });
  chkRemove->set_action([this] { ApplyPolicy(kPolicyRemoveComponent); });
  connect(cmdAccept, &QPushButton::clicked, this, [this] { cmdAccept_Click(); });
  connect(cmdBackup, &QPushButton::clicked, this, [this] { cmdBackup_Click(); });
  connect(cmdRestore, &QPushButton::clicked, this, [this] { cmdRestore_Click(); });
  // Keyboard moves through the list reach the same handler as clicks do. currentItemChanged passes
  // a null item when the list loses its current item.
  connect(lstBackup, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item, int) { lstBackup_ItemClick(item); });
  connect(lstBackup, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) { lstBackup_ItemClick(item); });
  connect(VScroll1, &QScrollBar::valueChanged, this, [this](int v) { VScroll1_Change(v); });

  treeGroups->on_node_click = [this](std::size_t node, bool right) {
    treeGroups_NodeClick(node, right);
  };
  treeGroups->on_drop = [this](std::optional<std::size_t> node) { treeGroups_OLEDragDrop(node); };
  treeSW->on_node_click = [this](std::size_t node, bool) { treeSW_NodeClick(node); };
  listGroup->on_item_click = [this](QTreeWidgetItem*) { listGroup_Click(); };
  listGroup->on_item_menu = [this](QTreeWidgetItem* item) { listGroup_ItemMenu(item); };
  listTerminals->on_item_menu = [this](QTreeWidgetItem* item) { listTerminals_ItemMenu(item); };
}

// Each item's action is indexed by the item's name in menu_items_, separators included, so
// Form_Load can enable every entry by name. Only real items are connected to MenuItem_Click, and a
// repeated name replaces the earlier entry in the map.
void frmPortalClient::BuildMenus() {
  for (const MenuDef& menu_def : AllMenus()) {
    auto* menu = new QMenu(Q(menu_def.caption), this);
    menu->setObjectName(Q(menu_def.name));
    menu->setAccessibleName(Q(menu_def.caption));
    for (const console::MenuItem& item : menu_def.items) {
      QAction* action = item.separator ? menu->addSeparator() : menu->addAction(Q(item.caption));
      action->setObjectName(Q(item.name));
      const QString name = Q(item.name);
      menu_items_[name] = action;
      if (!item.separator) {
        connect(action, &QAction::triggered, this, [this, name] { MenuItem_Click(name); });
      }
    }
    menus_[Q(menu_def.name)] = menu;
  }
}

// Unknown names give nullptr, so callers must check the result.
QMenu* frmPortalClient::MenuNamed(const QString& name) const {
  auto it = menus_.find(name);
  return it == menus_.end() ? nullptr : it->second;
}

QAction* frmPortalClient::MenuItem(const QString& name) const {
  auto it = menu_items_.find(name);
  return it == menu_items_.end() ? nullptr : it->second;
}

void frmPortalClient::Form_Load() {
  // 1. Caption.
  setWindowTitle(WindowCaption());
  setAccessibleName(windowTitle());

  // 2. Size from the settings, else the design size.
  const support::CLocalSettings settings;
  double height_twips = DesignSizes::kWindowHeight;
  double width_twips = DesignSizes::kWindowWidth;
  // The stored size is used only if both height and width pass TwipsSetting. A valid height with
  // an empty width falls back to the design size in both directions.
  if (const auto h = TwipsSetting(settings.RidgeviewHeight())) {
    if (const auto w = TwipsSetting(settings.RidgeviewWidth())) {
      height_twips = *h;
      width_twips = *w;
    }
  }
  // Twips are rounded to whole numbers before the pixel conversion.
  resize(ToPixels(static_cast<int>(std::lround(width_twips))),
         ToPixels(static_cast<int>(std::lround(height_twips))));

  // 3. The remembered address and user; the focus goes to the first box
  // that still needs input.
  const std::string last_address = settings.LastGoodPortalAddress();
  const std::string last_user = settings.LastGoodUsername();
  txtPortalURL->setText(QString::fromStdString(last_address));
  txtUsername->setText(QString::fromStdString(last_user));
  QLineEdit* first = txtPortalURL;
  // With no address the focus goes to the address box. With an address but no user it goes to the
  // user box, and with both it goes to the password box.
  if (!last_address.empty()) first = last_user.empty() ? txtUsername : txtPassword;
  first->setFocus(Qt::OtherFocusReason);

  // 4. Device menus.
  mirror_client_path_ =
      options_.mirror_client_path ? *options_.mirror_client_path : settings.MirrorClientPath();
  const bool rsh =
      options_.rsh_client_present ? *options_.rsh_client_present : RshClientPresent(SystemDir());
  menu_states_ = InitDeviceMenus(mirror_client_path_, rsh);
  // Every named action, separators included, takes its enabled state from menu_states_.
  for (const auto& [name, action] : menu_items_) {
    action->setEnabled(menu_states_.Enabled(name.toStdString()));
  }

  // 5. Centred on its screen.
  if (const QScreen* s = screen()) {
    const QRect avail = s->availableGeometry();
    // For example, a 1920-pixel-wide available area at x = 0 and a 1200-pixel window give x = 360.
    move(avail.left() + (avail.width() - width()) / 2,
         avail.top() + (avail.height() - height()) / 2);
  }

  // 6. Column and its scroll bar.
  VScroll1->setSingleStep(kScrollSmallChange);
  VScroll1->setPageStep(kScrollLargeChange);

  // 7.-8. Arrangement, login panel, offline text.
  loaded_ = true;
  Form_Resize();
  ShowLoginPanel();
  SetStatus(OfflineStatusText());

  // 10. No group chosen yet.
  chkRemoveGroup->setEnabled(false);
  lblSWSize->setText(QString());
  SetLegend();
}

void frmPortalClient::SetStatus(const std::string& text) {
  QString shown = QString::fromStdString(text);
  // Windows line breaks become single newlines before the text is shown.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  txtStatus->setPlainText(shown);
  UpdateStatusScrollBar(txtStatus);
}

// ---- arrangement ---------------------------------------------------------------

void frmPortalClient::resizeEvent(QResizeEvent* event) {
  // The base handler runs first, so width() and height() already hold the new size when the
  // arrangement runs.
  QWidget::resizeEvent(event);
  Form_Resize();
}

// Only fields set in the geometry change, and the others keep the widget's current values.
void frmPortalClient::PlaceControl(Control control, const Geometry& g) {
  auto it = controls_.find(control);
  if (it == controls_.end() || it->second == nullptr) return;
  QWidget* w = it->second;
  QRect r = w->geometry();
  // Edges are converted, not sizes, so that controls aligned in twips stay
  // aligned in pixels.
  if (g.left) {
    // The right edge is converted rather than the width. For example, a control at left 100 and
    // width 100 ends at 200 twips, and so does its neighbour starting there. Both therefore meet
    // at the same pixel whatever rounding the conversion uses.
    const int right = g.width ? *g.left + *g.width : -1;
    r.moveLeft(ToPixels(*g.left));
    if (g.width) r.setWidth(ToPixels(right) - ToPixels(*g.left));
  } else if (g.width) {
    r.setWidth(ToPixels(*g.width));
  }
  if (g.top) {
    const int bottom = g.height ? *g.top + *g.height : -1;
    r.moveTop(ToPixels(*g.top));
    if (g.height) r.setHeight(ToPixels(bottom) - ToPixels(*g.top));
  } else if (g.height) {
    r.setHeight(ToPixels(*g.height));
  }
  w->setGeometry(r);
}

void frmPortalClient::Form_Resize() {
  // Builds the arrangement input in twips from the current pixel size and the design sizes, and
  // asks Arrange for the placements.
  if (!loaded_) return;
  using D = DesignSizes;
  // 1. The status box's scroll bar.
  UpdateStatusScrollBar(txtStatus);

  LayoutInput in;
  in.left = 0;
  in.width = ToTwips(width());
  in.height = ToTwips(height());
  in.banner_height = D::kBannerHeight;
  in.status_height = D::kStatusHeight;
  in.task_frame_height = D::kTaskFrameHeight;
  in.group_commands_height = D::kCommandFrameHeight;
  // A command frame counts as visible when either of the two frames that share its place is
  // visible.
  in.command_frame_visible =
      fraGroupCommands->isVisibleTo(this) || fraSWCommands->isVisibleTo(this);
  in.scroll_bar_width = ToTwips(VScroll1->width());
  in.portal_title = {D::kTitleWidth, D::kTitleHeight};
  in.login_button = {D::kLoginWidth, D::kLoginHeight};
  in.url_box = {D::kBoxWidth, D::kBoxHeight};
  in.username_box = {D::kBoxWidth, D::kBoxHeight};
  in.password_box = {D::kBoxWidth, D::kBoxHeight};
  in.refresh_width = D::kRefreshWidth;
  in.sw_tree_width = D::kTreeWidth;
  in.group_tree_width = D::kTreeWidth;
  in.sw_size_label = {D::kSizeLabelWidth, D::kSizeLabelHeight};

  last_layout_ = Arrange(in);
  // Signals are blocked while the scroll range and value are set, so VScroll1_Change runs once
  // explicitly below rather than partway through placement. The earlier blocked state is then
  // restored rather than simply unblocked.
  const bool signals_were_blocked = VScroll1->blockSignals(true);
  for (const Placement& p : last_layout_.placements) PlaceControl(p.control, p.geometry);
  if (last_layout_.scroll_bar) {
    const ScrollBarState& s = *last_layout_.scroll_bar;
    VScroll1->setMinimum(s.minimum);
    // The maximum is clamped so it is never below the minimum.
    if (s.maximum) VScroll1->setMaximum(std::max(s.minimum, *s.maximum));
    VScroll1->setValue(s.value);
    if (s.visible) VScroll1->setVisible(*s.visible);
    // The column width is updated only when the arrangement returns scroll bar state.
    column_width_twips_ = last_layout_.column_width;
    VScroll1_Change(s.value);
  }
  VScroll1->blockSignals(signals_were_blocked);

  // The drag hint sits above the group list.
  if (auto g = last_layout_.Find(Control::listGroup); g && g->left && g->width) {
    // The hint spans the group list's width from 110 to 400 twips down, one pixel short of the
    // bottom edge, and is always at least 1 pixel tall.
    lblGroupHint->setGeometry(ToPixels(*g->left), ToPixels(110), ToPixels(*g->width),
                              std::max(1, ToPixels(400) - ToPixels(110) - 1));
  }
}

void frmPortalClient::VScroll1_Change(int value) {
  // Only the vertical positions change, and both command frames get the same top.
  const ColumnTops tops = ScrollTaskColumn(value, DesignSizes::kTaskFrameHeight);
  fraManagementTasks->move(fraManagementTasks->x(), ToPixels(tops.management_tasks));
  fraGroupCommands->move(fraGroupCommands->x(), ToPixels(tops.command_frames));
  fraSWCommands->move(fraSWCommands->x(), ToPixels(tops.command_frames));
}

// ---- keys ------------------------------------------------------------------------

bool frmPortalClient::eventFilter(QObject* watched, QEvent* event) {
  // Only Enter key presses are handled here, and every other event goes to the base filter.
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (!IsEnter(key)) return QWidget::eventFilter(watched, event);
  if (watched == txtPortalURL) {
    // An empty or whitespace-only address shows a message and keeps the focus in the address box.
    if (txtPortalURL->text().trimmed().isEmpty()) {
      dialogs_->Show({std::string(kEnterAddressMessage), "", Buttons::kOk, Icon::kExclamation});
      txtPortalURL->setFocus(Qt::OtherFocusReason);
    } else {
      txtUsername->setFocus(Qt::TabFocusReason);
    }
    // Returning true consumes the key so the watched box does not also handle it.
    return true;
  }
  if (watched == txtUsername) {
    txtPassword->setFocus(Qt::TabFocusReason);
    return true;
  }
  if (watched == txtPassword) {
    // Enter in the password box checks the Login button instead of calling chkLogin_Click
    // directly.
    chkLogin->setChecked(true);
    return true;
  }
  // Enter in the data entry box or on the Add button runs the same handler as a click.
  if (watched == txtDataEntry || watched == cmdAccept) {
    cmdAccept_Click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orv::console::gui
