#pragma once

// The main window's arrangement (Form_Resize) as arithmetic on twips, the
// task column's scrolling, the frames each panel shows, and the twips/pixel
// conversion. The window converts its sizes to twips, calls Arrange, and
// applies the geometry it gets back to the controls of those names.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orv::console {

// 1440 twips per logical inch of the window's screen.
inline constexpr int kTwipsPerInch = 1440;
double TwipsPerPixel(double logical_dpi);  // 15 at 96 dpi
int PixelsToTwips(int pixels, double logical_dpi);
int TwipsToPixels(int twips, double logical_dpi);  // rounded to the nearest pixel

inline constexpr int kTaskColumnWidth = 2655;
inline constexpr int kScrollSmallChange = 50;
inline constexpr int kScrollLargeChange = 250;

struct TwipSize {
  int width = 0;
  int height = 0;
};

// Everything the arrangement depends on, in twips. Design sizes are the
// controls' own sizes, which the arrangement keeps.
struct LayoutInput {
  int left = 0;                        // L, the inner left edge
  int width = 0;                       // W
  int height = 0;                      // H
  int banner_height = 0;               // B
  int status_height = 0;               // S, the status frame's height
  int task_frame_height = 0;           // fraManagementTasks
  int group_commands_height = 0;       // fraGroupCommands (used for either command frame)
  bool command_frame_visible = false;  // fraGroupCommands or fraSWCommands shown
  int scroll_bar_width = 0;            // VScroll1
  TwipSize portal_title;               // imgPortalTitle
  TwipSize login_button;               // chkLogin
  TwipSize url_box;                    // txtPortalURL
  TwipSize username_box;               // txtUsername
  TwipSize password_box;               // txtPassword
  int refresh_width = 0;               // chkRefresh
  int sw_tree_width = 0;               // treeSW
  int group_tree_width = 0;            // treeGroups
  TwipSize sw_size_label;              // lblSWSize
};

enum class Control {
  imgPortalBanner,
  fraRight,
  VScroll1,
  fraPortalLogin,
  imgBackground1_0,  // imgBackground1(0)
  imgBackground1_1,  // imgBackground1(1)
  imgPortalTitle,
  chkLogin,
  txtPortalURL,
  txtUsername,
  txtPassword,
  lblPortalURL,
  lblUsername,
  lblPassword,
  fraStatus,
  txtStatus,
  chkRefresh,
  fraManagementTasks,
  fraSWCommands,
  fraGroupCommands,
  fraReport,
  fraSW,
  fraGroup,
  fraBackup,
  listTerminals,
  treeSW,
  listSW,
  lblSWSize,
  treeGroups,
  listGroup,
};
// The control's objectName ("imgBackground1" for both pictures).
std::string_view ControlName(Control control);

// The properties a step sets; the others keep their values.
struct Geometry {
  std::optional<int> left;
  std::optional<int> top;
  std::optional<int> width;
  std::optional<int> height;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct Placement {
  Control control;
  Geometry geometry;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// VScroll1: value and minimum are reset with the column; visibility and
// maximum are decided by the next step (unset when the arrangement ended
// before it).
struct ScrollBarState {
  int value = 0;
  int minimum = 0;
  std::optional<bool> visible;
  std::optional<int> maximum;
  friend bool operator==(const ScrollBarState&, const ScrollBarState&) = default;
};

struct LayoutResult {
  // In the order placed. A placement that would give a negative width or
  // height ends the arrangement there: it and every later control keep
  // their previous geometry.
  std::vector<Placement> placements;
  bool complete = false;
  // Set once the column step has run.
  std::optional<ScrollBarState> scroll_bar;
  int column_width = kTaskColumnWidth;

  // The geometry given to a control, if it was placed.
  [[nodiscard]] std::optional<Geometry> Find(Control control) const;
};

// Form_Resize. The window updates the status box's scroll bar first.
LayoutResult Arrange(const LayoutInput& in);

// Tops inside the task column for a scroll-bar value.
struct ColumnTops {
  int management_tasks = 0;  // fraManagementTasks
  int command_frames = 0;    // fraSWCommands and fraGroupCommands
  friend bool operator==(const ColumnTops&, const ColumnTops&) = default;
};
ColumnTops ScrollTaskColumn(int value, int task_frame_height);

// The frames a panel shows; every other panel and command frame is hidden.
enum class Panel { kLogin, kReport, kDeploySoftware, kGroupDesktops };
struct PanelFrames {
  bool fraRight = false;
  bool fraManagementTasks = false;
  bool fraPortalLogin = false;
  bool fraReport = false;
  bool fraSW = false;
  bool fraSWCommands = false;
  bool fraGroup = false;
  bool fraGroupCommands = false;
  bool fraBackup = false;
  bool chkRefresh = false;
  bool fraStatus = true;
  friend bool operator==(const PanelFrames&, const PanelFrames&) = default;
};
// Deploy Software and Group Desktops leave the task column as it was since
// login (shown).
PanelFrames FramesFor(Panel panel);
// CurrentPanel's number for Report, Deploy Software and Group Desktops (1,
// 2, 3); 0 for the login panel.
int CurrentPanelNumber(Panel panel);

}  // namespace orv::console
