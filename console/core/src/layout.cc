/*
 * Computes where each console control goes for a window of a given size, in twips, and returns
 * this as a list of placements instead of moving anything. Arrange places the banner and the task
 * column and decides whether the column needs a scroll bar. It then hands one Arranger to the
 * login, status and panel helpers, in that order. The Arranger's stop flag is the only state they
 * share, and it ends the whole run at the first negative size. LayoutResult::Find folds repeated
 * placements of one control into one geometry, and the remaining functions convert twips and
 * pixels and map panels to their frames and numbers.
 */
#include "orv/console/layout.h"

#include <algorithm>
#include <cmath>

namespace orv::console {
namespace {

// Fallback when no screen DPI is known yet; at 96 dpi a pixel is 15 twips, as the tests check.
constexpr double kDefaultDpi = 96.0;

// Any non-positive DPI, such as 0 before a screen exists, falls back to the default, so the
// twips-per-pixel division never divides by zero or goes negative.
double Dpi(double logical_dpi) { return logical_dpi > 0 ? logical_dpi : kDefaultDpi; }

// A position-only geometry: the size fields stay empty, so the control keeps whatever size it has.
Geometry At(int left, int top) { return {left, top, std::nullopt, std::nullopt}; }
Geometry Box(int left, int top, int width, int height) { return {left, top, width, height}; }

// Places controls in order until one would get a negative size; from then
// on nothing is placed.
class Arranger {
 public:
  // Appends to the caller's result, which must outlive the Arranger.
  explicit Arranger(LayoutResult* result) : r_(result) {}

  // Returns false both for the control that would get a negative size, which is not recorded, and
  // for every call after it. Zero sizes and negative positions are accepted, because only widths
  // and heights are checked.
  bool Place(Control control, Geometry g) {
    if (stopped_) return false;
    if ((g.width && *g.width < 0) || (g.height && *g.height < 0)) {
      stopped_ = true;
      return false;
    }
    r_->placements.push_back({control, g});
    return true;
  }
  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  LayoutResult* r_;
  bool stopped_ = false;
};

// Gives the login frame the banner's 50-twip side margins, then places its content: two background
// images side by side, the title centred horizontally, the login button under the title, and three
// text boxes with labels below the button.
void PlaceLoginPanel(const LayoutInput& in, Arranger* a) {
  const int pl = in.left + 50;
  const int pw = in.width - 100;
  const int ph = in.height - in.banner_height - in.status_height;
  if (!a->Place(Control::fraPortalLogin, Box(pl, in.banner_height, pw, ph))) return;

  // The second image starts at the first one's right edge, so its left depends on the first
  // image's width.
  const Geometry bg0 = Box(pl + 50, 300, pw / 2 - 50, ph - 400);
  if (!a->Place(Control::imgBackground1_0, bg0)) return;
  if (!a->Place(Control::imgBackground1_1,
                Box(*bg0.left + *bg0.width, 300, pw / 2 - 200, ph - 400)))
    return;

  const int title_left = (pw - in.portal_title.width) / 2;
  // The height difference is divided by 2.5 and truncated: with ph 4900 and a 1200-high title,
  // 3700 / 2.5 gives a top of 1480.
  const int title_top = static_cast<int>((ph - in.portal_title.height) / 2.5);
  if (!a->Place(Control::imgPortalTitle, At(title_left, title_top))) return;

  const TwipSize& button = in.login_button;
  const int button_left = title_left;
  // The gap is half a button height; a 375-high button gives 187 after integer division.
  const int button_top = title_top + in.portal_title.height + button.height / 2;
  if (!a->Place(Control::chkLogin, At(button_left, button_top))) return;

  // Each box's right edge on the button's right edge, one under the other.
  struct Entry {
    Control box;
    Control label;
    TwipSize size;
  };
  const Entry entries[] = {{Control::txtPortalURL, Control::lblPortalURL, in.url_box},
                           {Control::txtUsername, Control::lblUsername, in.username_box},
                           {Control::txtPassword, Control::lblPassword, in.password_box}};
  // Each box starts half its own height below the previous bottom, beginning at the button's
  // bottom. With the button at 2867 and 375 high, the 315-high URL box gets top 2867 + 375 + 157 =
  // 3399.
  int above_bottom = button_top + button.height;
  int tops[3] = {};
  for (int i = 0; i < 3; ++i) {
    const Entry& e = entries[i];
    tops[i] = above_bottom + e.size.height / 2;
    // The box's left is the button's right edge minus the box width, so a box wider than the
    // button reaches left of it. A 1200-wide button at 2200 and a 3600-wide box give left -200,
    // which Place accepts.
    if (!a->Place(e.box, At(button_left + button.width - e.size.width, tops[i]))) return;
    above_bottom = tops[i] + e.size.height;
  }
  // Labels go in a second pass after all the boxes, each at the button's left and at its box's
  // top.
  for (int i = 0; i < 3; ++i) {
    if (!a->Place(entries[i].label, At(button_left, tops[i]))) return;
  }
}

// The status frame spans the banner's width and sits on the window's bottom edge, with its height
// untouched. Its text box leaves room on the right for the refresh control.
void PlaceStatus(const LayoutInput& in, Arranger* a) {
  const int left = in.left + 50;
  const int width = in.width - 100;
  if (!a->Place(Control::fraStatus, {left, in.height - in.status_height, width, std::nullopt}))
    return;
  if (!a->Place(Control::txtStatus,
                Box(left, 150, width - in.refresh_width - 200, in.status_height - 200)))
    return;
  // The left is counted from the status frame's width, not the window's, and only the left is set:
  // a frame width of 11900 with a refresh width of 1000 gives 10800.
  a->Place(Control::chkRefresh,
           {width - in.refresh_width - 100, std::nullopt, std::nullopt, std::nullopt});
}

// All four panel frames get the same box to the right of the task column. The column width is
// passed in because the scroll bar may have widened it.
void PlacePanels(const LayoutInput& in, int column_width, Arranger* a) {
  // The column's right edge is in.left + 50 + column_width, so this leaves a 50-twip gap. fw then
  // ends the frames 50 short of in.left + in.width.
  const int left = in.left + column_width + 100;
  const int fw = in.width - column_width - 150;
  const int fh = in.height - in.banner_height - in.status_height;
  for (Control frame :
       {Control::fraReport, Control::fraSW, Control::fraGroup, Control::fraBackup}) {
    if (!a->Place(frame, Box(left, in.banner_height, fw, fh))) return;
  }
  // The inner controls start at 50,400, and their sizes come from fw and fh, the frame size, not
  // from the window.
  if (!a->Place(Control::listTerminals, Box(50, 400, fw - 100, fh - 500))) return;
  if (!a->Place(Control::treeSW, {50, 400, std::nullopt, fh - 900})) return;
  // The list starts sw_tree_width + 200 in and ends 100 short of fw; the tree beside it keeps its
  // own width.
  if (!a->Place(Control::listSW,
                Box(in.sw_tree_width + 200, 400, fw - in.sw_tree_width - 300, fh - 900)))
    return;
  // Bottom-right corner: 200 in from the right and 50 up from fh.
  if (!a->Place(Control::lblSWSize,
                At(fw - in.sw_size_label.width - 200, fh - in.sw_size_label.height - 50)))
    return;
  if (!a->Place(Control::treeGroups, {50, 400, std::nullopt, fh - 500})) return;
  a->Place(Control::listGroup,
           Box(in.group_tree_width + 200, 400, fw - in.group_tree_width - 300, fh - 500));
}

}  // namespace

// Twips per inch over dots per inch; 96 dpi gives 15 and 144 gives 10.
double TwipsPerPixel(double logical_dpi) { return kTwipsPerInch / Dpi(logical_dpi); }

int PixelsToTwips(int pixels, double logical_dpi) {
  return static_cast<int>(std::lround(pixels * TwipsPerPixel(logical_dpi)));
}

// Rounds half away from zero: 2655 twips at 144 dpi is 265.5 pixels, which gives 266.
int TwipsToPixels(int twips, double logical_dpi) {
  return static_cast<int>(std::lround(twips / TwipsPerPixel(logical_dpi)));
}

// Both background image ids map to one name. A value outside the listed cases gives an empty view.
std::string_view ControlName(Control control) {
  switch (control) {
    case Control::imgPortalBanner:
      return "imgPortalBanner";
    case Control::fraRight:
      return "fraRight";
    case Control::VScroll1:
      return "VScroll1";
    case Control::fraPortalLogin:
      return "fraPortalLogin";
    case Control::imgBackground1_0:
    case Control::imgBackground1_1:
      return "imgBackground1";
    case Control::imgPortalTitle:
      return "imgPortalTitle";
    case Control::chkLogin:
      return "chkLogin";
    case Control::txtPortalURL:
      return "txtPortalURL";
    case Control::txtUsername:
      return "txtUsername";
    case Control::txtPassword:
      return "txtPassword";
    case Control::lblPortalURL:
      return "lblPortalURL";
    case Control::lblUsername:
      return "lblUsername";
    case Control::lblPassword:
      return "lblPassword";
    case Control::fraStatus:
      return "fraStatus";
    case Control::txtStatus:
      return "txtStatus";
    case Control::chkRefresh:
      return "chkRefresh";
    case Control::fraManagementTasks:
      return "fraManagementTasks";
    case Control::fraSWCommands:
      return "fraSWCommands";
    case Control::fraGroupCommands:
      return "fraGroupCommands";
    case Control::fraReport:
      return "fraReport";
    case Control::fraSW:
      return "fraSW";
    case Control::fraGroup:
      return "fraGroup";
    case Control::fraBackup:
      return "fraBackup";
    case Control::listTerminals:
      return "listTerminals";
    case Control::treeSW:
      return "treeSW";
    case Control::listSW:
      return "listSW";
    case Control::lblSWSize:
      return "lblSWSize";
    case Control::treeGroups:
      return "treeGroups";
    case Control::listGroup:
      return "listGroup";
  }
  return {};
}

// Merges every placement of the control in list order, each set field overriding earlier ones, and
// returns empty when the control was never placed. For example, fraRight placed as (50, 900, 2655,
// 4900) and then with only width 2910 reads back as (50, 900, 2910, 4900).
std::optional<Geometry> LayoutResult::Find(Control control) const {
  std::optional<Geometry> found;
  for (const Placement& p : placements) {
    if (p.control != control) continue;
    // A later placement of the same control sets more of it.
    Geometry g = found.value_or(Geometry{});
    if (p.geometry.left) g.left = p.geometry.left;
    if (p.geometry.top) g.top = p.geometry.top;
    if (p.geometry.width) g.width = p.geometry.width;
    if (p.geometry.height) g.height = p.geometry.height;
    found = g;
  }
  return found;
}

// complete is set only at the end, so each early return hands back the placements made so far with
// complete left as constructed.
LayoutResult Arrange(const LayoutInput& in) {
  LayoutResult r;
  Arranger a(&r);
  const int column_height = in.height - in.banner_height - in.status_height;

  // A window under 100 wide makes the banner width negative, so the run stops here before anything
  // is placed and before scroll_bar is set.
  if (!a.Place(Control::imgPortalBanner, {in.left + 50, 0, in.width - 100, std::nullopt})) return r;
  if (!a.Place(Control::fraRight,
               Box(in.left + 50, in.banner_height, kTaskColumnWidth, column_height)))
    return r;
  // From here on scroll_bar holds a state, even if a later step stops the run.
  r.scroll_bar = ScrollBarState{};

  // The height the column's content needs: the task frame, plus the group command frame when it is
  // shown.
  const int needed =
      in.task_frame_height + (in.command_frame_visible ? in.group_commands_height : 0);
  // Example: a window height of 7000 gives a column of 4900, while the content needs 3300 + 2400 =
  // 5700. The column therefore widens from 2655 to 2910, and a 4725-high bar is placed at left
  // 2655 with maximum 5700 - 4725 = 975.
  if (needed > column_height) {
    r.column_width = kTaskColumnWidth + in.scroll_bar_width;
    // A second placement that only widens the column; Find merges it with the first one.
    if (!a.Place(Control::fraRight, {std::nullopt, std::nullopt, r.column_width, std::nullopt}))
      return r;
    const int bar_height = column_height - 175;
    if (!a.Place(Control::VScroll1,
                 {r.column_width - in.scroll_bar_width, 150, std::nullopt, bar_height}))
      return r;
    // The bar's maximum is a 16-bit number.
    r.scroll_bar->maximum = std::clamp(needed - bar_height, 0, 32767);
    r.scroll_bar->visible = true;
  } else {
    // Maximum and value stay as constructed when no bar is needed.
    r.scroll_bar->visible = false;
  }

  PlaceLoginPanel(in, &a);
  if (a.stopped()) return r;
  PlaceStatus(in, &a);
  if (a.stopped()) return r;

  // These three carry only positions, so they cannot stop the run, and their results go unchecked.
  // Both command frames sit at the same spot, directly under the task frame.
  a.Place(Control::fraManagementTasks, At(0, 0));
  a.Place(Control::fraSWCommands, At(0, in.task_frame_height));
  a.Place(Control::fraGroupCommands, At(0, in.task_frame_height));

  PlacePanels(in, r.column_width, &a);
  r.complete = !a.stopped();
  return r;
}

// Scrolling by value moves both the task frame and the command frame up by that amount: value 250
// with a 3300-high task frame gives tops -250 and 3050.
ColumnTops ScrollTaskColumn(int value, int task_frame_height) {
  return {-value, task_frame_height - value};
}

// The login panel sets only fraPortalLogin and leaves every other field at its default. Every
// other panel also shows the task column, the task frame and the refresh control, plus its own
// frames.
PanelFrames FramesFor(Panel panel) {
  PanelFrames f;
  if (panel == Panel::kLogin) {
    f.fraPortalLogin = true;
    return f;
  }
  f.fraRight = true;
  f.fraManagementTasks = true;
  f.chkRefresh = true;
  switch (panel) {
    case Panel::kReport:
      f.fraReport = true;
      break;
    case Panel::kDeploySoftware:
      f.fraSW = true;
      f.fraSWCommands = true;
      break;
    case Panel::kGroupDesktops:
      f.fraGroup = true;
      f.fraGroupCommands = true;
      break;
    case Panel::kLogin:
      break;
  }
  return f;
}

// Login, and any value outside the listed cases, gives 0.
int CurrentPanelNumber(Panel panel) {
  switch (panel) {
    case Panel::kReport:
      return 1;
    case Panel::kDeploySoftware:
      return 2;
    case Panel::kGroupDesktops:
      return 3;
    case Panel::kLogin:
      break;
  }
  return 0;
}

}  // namespace orv::console
