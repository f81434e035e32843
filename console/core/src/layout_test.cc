/*
 * Checks the layout against a window built from fixed design sizes. The tests cover when the task
 * column gets a scroll bar; the margins of the panels, status bar and login controls; the exact
 * boxes of the inner controls; where a negative size stops the run; and the panel, scrolling and
 * twips helpers. Each test calls Arrange or a helper directly and reads results through Find, so a
 * control placed twice is checked in its merged form.
 */
#include "orv/console/layout.h"

#include <gtest/gtest.h>

namespace orv::console {
namespace {

// Design sizes of a plausible window, in twips.
LayoutInput Window(int width, int height, bool command_frame = true) {
  // Only the window size and the command frame vary between tests; every other size is fixed, so
  // expected values can be worked out by hand.
  LayoutInput in;
  in.width = width;
  in.height = height;
  in.banner_height = 900;
  in.status_height = 1200;
  in.task_frame_height = 3300;
  in.group_commands_height = 2400;
  in.command_frame_visible = command_frame;
  in.scroll_bar_width = 255;
  in.portal_title = {4500, 1200};
  in.login_button = {1200, 375};
  in.url_box = {3600, 315};
  in.username_box = {2400, 315};
  in.password_box = {2400, 315};
  in.refresh_width = 1000;
  in.sw_tree_width = 2500;
  in.group_tree_width = 2800;
  in.sw_size_label = {3000, 255};
  return in;
}

// Reports a missing control by name and returns an empty geometry, so the test can go on
// comparing.
Geometry Get(const LayoutResult& r, Control c) {
  const auto g = r.Find(c);
  EXPECT_TRUE(g) << ControlName(c);
  return g.value_or(Geometry{});
}

TEST(LayoutTest, ScrollBarAppearsWhenTooLowAndGoesWhenEnlarged) {
  // Column height 7000 - 900 - 1200 = 4900 < 3300 + 2400.
  const LayoutResult low = Arrange(Window(12000, 7000));
  ASSERT_TRUE(low.complete);
  // The column grows by the bar's 255.
  EXPECT_EQ(low.column_width, 2655 + 255);
  EXPECT_EQ(Get(low, Control::fraRight).width, 2655 + 255);
  ASSERT_TRUE(low.scroll_bar);
  EXPECT_EQ(low.scroll_bar->visible, true);
  EXPECT_EQ(low.scroll_bar->value, 0);
  const Geometry bar = Get(low, Control::VScroll1);
  EXPECT_EQ(bar, (Geometry{2655, 150, std::nullopt, 4900 - 175}));
  // Content height minus bar height: 5700 - 4725 = 975.
  EXPECT_EQ(low.scroll_bar->maximum, 5700 - (4900 - 175));

  // A height of 9000 gives a 6900 column, which is enough for 5700, so the column stays 2655 and
  // no bar is placed.
  const LayoutResult tall = Arrange(Window(12000, 9000));
  ASSERT_TRUE(tall.complete);
  EXPECT_EQ(tall.column_width, 2655);
  EXPECT_EQ(Get(tall, Control::fraRight).width, 2655);
  EXPECT_EQ(tall.scroll_bar->visible, false);
  EXPECT_FALSE(tall.Find(Control::VScroll1));

  // Without a command frame the task buttons alone fit.
  EXPECT_EQ(Arrange(Window(12000, 7000, false)).scroll_bar->visible, false);
}

// The three windows cover both column widths: the 7000-high one has a scroll bar and the other two
// do not.
TEST(LayoutTest, PanelsKeepFiftyTwipsFromTheColumnAndTheRightEdge) {
  for (const LayoutInput& in : {Window(12000, 7000), Window(12000, 9000), Window(9000, 12000)}) {
    const LayoutResult r = Arrange(in);
    ASSERT_TRUE(r.complete);
    const Geometry column = Get(r, Control::fraRight);
    // The right edge uses column_width, which the merged fraRight width also equals.
    const int column_right = *column.left + r.column_width;
    for (Control panel :
         {Control::fraReport, Control::fraSW, Control::fraGroup, Control::fraBackup}) {
      const Geometry g = Get(r, panel);
      EXPECT_EQ(*g.left - column_right, 50) << ControlName(panel);
      EXPECT_EQ(in.width - (*g.left + *g.width), 50) << ControlName(panel);
      EXPECT_EQ(g.top, in.banner_height);
      EXPECT_EQ(g.height, in.height - in.banner_height - in.status_height);
    }
    EXPECT_EQ(column.left, 50);
    const Geometry status = Get(r, Control::fraStatus);
    EXPECT_EQ(status, (Geometry{50, in.height - in.status_height, in.width - 100, std::nullopt}));
  }
}

// Recomputes the chain of tops from the input sizes and the placed button, so the check holds for
// any window size rather than for fixed numbers.
TEST(LayoutTest, LoginBoxesAreRightAlignedUnderTheButtonAtAnySize) {
  for (const LayoutInput& in : {Window(9000, 7000), Window(16000, 11000)}) {
    const LayoutResult r = Arrange(in);
    ASSERT_TRUE(r.complete);
    const Geometry button = Get(r, Control::chkLogin);
    const Geometry title = Get(r, Control::imgPortalTitle);
    EXPECT_EQ(button.left, title.left);
    EXPECT_EQ(*button.top, *title.top + in.portal_title.height + in.login_button.height / 2);
    const int right = *button.left + in.login_button.width;
    struct Row {
      Control box;
      Control label;
      TwipSize size;
    };
    const Row rows[] = {{Control::txtPortalURL, Control::lblPortalURL, in.url_box},
                        {Control::txtUsername, Control::lblUsername, in.username_box},
                        {Control::txtPassword, Control::lblPassword, in.password_box}};
    int bottom = *button.top + in.login_button.height;
    for (const Row& row : rows) {
      const Geometry box = Get(r, row.box);
      EXPECT_EQ(*box.left + row.size.width, right) << ControlName(row.box);
      EXPECT_EQ(*box.top, bottom + row.size.height / 2) << ControlName(row.box);
      // Labels get only a position: the button's left and their box's top.
      EXPECT_EQ(Get(r, row.label), (Geometry{button.left, box.top, std::nullopt, std::nullopt}));
      bottom = *box.top + row.size.height;
    }
  }
}

// A 9000-high window has no scroll bar, so the column is 2655 wide and the panel frame is fw 9195
// by fh 6900.
TEST(LayoutTest, InnerControlsOfThePanels) {
  const LayoutInput in = Window(12000, 9000);
  const LayoutResult r = Arrange(in);
  const int fw = 12000 - 2655 - 150;
  const int fh = 9000 - 900 - 1200;
  EXPECT_EQ(Get(r, Control::listTerminals), (Geometry{50, 400, fw - 100, fh - 500}));
  EXPECT_EQ(Get(r, Control::treeSW), (Geometry{50, 400, std::nullopt, fh - 900}));
  // A 2500 tree + 200 gives the left of 2700, and fw - 2500 - 300 gives the width fw - 2800.
  EXPECT_EQ(Get(r, Control::listSW), (Geometry{2700, 400, fw - 2800, fh - 900}));
  EXPECT_EQ(Get(r, Control::lblSWSize),
            (Geometry{fw - 3200, fh - 305, std::nullopt, std::nullopt}));
  EXPECT_EQ(Get(r, Control::treeGroups), (Geometry{50, 400, std::nullopt, fh - 500}));
  EXPECT_EQ(Get(r, Control::listGroup), (Geometry{3000, 400, fw - 3100, fh - 500}));
  // A status height of 1200 - 200 gives 1000.
  EXPECT_EQ(Get(r, Control::txtStatus), (Geometry{50, 150, 12000 - 100 - 1000 - 200, 1000}));
  EXPECT_EQ(Get(r, Control::chkRefresh).left, 12000 - 100 - 1000 - 100);
  EXPECT_EQ(Get(r, Control::fraGroupCommands), (Geometry{0, 3300, std::nullopt, std::nullopt}));
  EXPECT_EQ(Get(r, Control::fraSWCommands), (Geometry{0, 3300, std::nullopt, std::nullopt}));
}

// Each case names the control placed last. The first case instead expects no placements at all,
// since the banner is the first step.
TEST(LayoutTest, ANegativeSizeEndsTheArrangementAtThatStep) {
  struct Case {
    const char* name;
    LayoutInput in;
    Control last_placed;  // what was placed last before the stop
  };
  // Window(12000, 2200) gives a column of 100: the column itself places, then the bar height 100 -
  // 175 is negative. Window(2000, 9000) places everything up to fraGroupCommands, then fraReport's
  // width 2000 - 2655 - 150 is negative.
  const Case cases[] = {
      // The banner's width would be negative: nothing moves.
      {"TooNarrowForTheBanner", Window(80, 9000), Control::fraRight},
      // The column height is fine, the scroll bar's is not.
      {"TooLowForTheScrollBar", Window(12000, 2200), Control::fraRight},
      // Wide enough for the column, not for the panels beside it.
      {"TooNarrowForThePanels", Window(2000, 9000), Control::fraGroupCommands},
  };
  for (const Case& c : cases) {
    const LayoutResult r = Arrange(c.in);
    EXPECT_FALSE(r.complete) << c.name;
    // Width 80 stops at the banner, so this case's last_placed is never checked.
    if (c.in.width < 100) {
      EXPECT_TRUE(r.placements.empty()) << c.name;
      EXPECT_FALSE(r.scroll_bar) << c.name;
      continue;
    }
    ASSERT_FALSE(r.placements.empty()) << c.name;
    EXPECT_EQ(r.placements.back().control, c.last_placed) << c.name;
  }
  // The column was widened before the scroll bar failed; its state stays unknown.
  const LayoutResult low = Arrange(Window(12000, 2200));
  EXPECT_EQ(Get(low, Control::fraRight).width, 2655 + 255);
  EXPECT_FALSE(low.Find(Control::VScroll1));
  ASSERT_TRUE(low.scroll_bar);
  // scroll_bar was set before the column widened, and the failed bar leaves visible as
  // constructed.
  EXPECT_FALSE(low.scroll_bar->visible);
}

TEST(LayoutTest, ScrollingTheTaskColumn) {
  // At 0, both frames keep their design tops.
  EXPECT_EQ(ScrollTaskColumn(0, 3300), (ColumnTops{0, 3300}));
  EXPECT_EQ(ScrollTaskColumn(250, 3300), (ColumnTops{-250, 3050}));
  EXPECT_EQ(kScrollSmallChange, 50);
  EXPECT_EQ(kScrollLargeChange, 250);
}

// Comparing against a default PanelFrames ties the login result to that type's defaults.
TEST(LayoutTest, PanelsAndFrames) {
  PanelFrames login;
  login.fraPortalLogin = true;
  EXPECT_EQ(FramesFor(Panel::kLogin), login);  // and fraStatus; Refresh hidden
  EXPECT_TRUE(FramesFor(Panel::kLogin).fraStatus);
  EXPECT_FALSE(FramesFor(Panel::kLogin).chkRefresh);

  const PanelFrames group = FramesFor(Panel::kGroupDesktops);
  EXPECT_TRUE(group.fraGroup && group.fraGroupCommands && group.fraRight && group.chkRefresh);
  EXPECT_FALSE(group.fraSW || group.fraSWCommands || group.fraReport || group.fraPortalLogin);
  const PanelFrames sw = FramesFor(Panel::kDeploySoftware);
  EXPECT_TRUE(sw.fraSW && sw.fraSWCommands);
  EXPECT_FALSE(sw.fraGroup || sw.fraGroupCommands || sw.fraReport);
  const PanelFrames report = FramesFor(Panel::kReport);
  EXPECT_TRUE(report.fraReport && report.fraManagementTasks);
  EXPECT_FALSE(report.fraGroupCommands || report.fraSWCommands);
  EXPECT_EQ(CurrentPanelNumber(Panel::kReport), 1);
  EXPECT_EQ(CurrentPanelNumber(Panel::kDeploySoftware), 2);
  EXPECT_EQ(CurrentPanelNumber(Panel::kGroupDesktops), 3);
}

TEST(LayoutTest, TwipsAndPixels) {
  EXPECT_DOUBLE_EQ(TwipsPerPixel(96), 15.0);
  EXPECT_DOUBLE_EQ(TwipsPerPixel(144), 10.0);
  // 177 pixels at 96 dpi is exactly the 2655-twip column. At 144 dpi, 2655 / 10 = 265.5 rounds up
  // to 266.
  EXPECT_EQ(PixelsToTwips(177, 96), 2655);
  EXPECT_EQ(TwipsToPixels(2655, 96), 177);
  EXPECT_EQ(TwipsToPixels(2655, 144), 266);
  EXPECT_DOUBLE_EQ(TwipsPerPixel(0), 15.0);  // no screen yet
}

}  // namespace
}  // namespace orv::console
