// The arrangement of the window in pixels: the task column's scroll bar,
// the login boxes under the Login button, the panel frames' margins.

#include <QTest>

#include <gtest/gtest.h>

#include "orv/console/gui/portal_client.h"
#include "test_util.h"

namespace orv::console::gui {
namespace {

class LayoutTest : public ::testing::Test, public testing::WindowFixture {
 protected:
  // Converts the twip size to pixels through the window's own ToPixels, then runs Settle so the
  // resize has been laid out before any test reads geometry.
  void ResizeTwips(frmPortalClient* w, int width, int height) {
    w->resize(w->ToPixels(width), w->ToPixels(height));
    testing::Settle();
  }
};

// One case: a window height in twips, whether a command frame is shown (Group Desktops) or not
// (Report), and whether the scroll bar is expected at that height.
struct ColumnCase {
  int height_twips;
  bool commands;  // a command frame shown (Group Desktops) or not (Report)
  bool scroll_bar;
};

class TaskColumnTest : public LayoutTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(TaskColumnTest, ScrollBarWhenTheColumnIsTooLow) {
  frmPortalClient* w = Open();
  LogIn();
  if (GetParam().commands) {
    w->chkGroupDesktops->click();
  } else {
    w->chkGenerateReports->click();
  }
  // The width stays at 12120 twips so that only the height decides whether the task column fits.
  ResizeTwips(w, 12120, GetParam().height_twips);
  const int bar = w->VScroll1->width();
  EXPECT_EQ(w->VScroll1->isVisible(), GetParam().scroll_bar);
  if (GetParam().scroll_bar) {
    // With the bar shown, the column widens by exactly the bar's width, so the tasks keep
    // kTaskColumnWidth and the bar sits flush at the column's right edge, 150 twips down.
    EXPECT_EQ(w->fraRight->width(), w->ToPixels(kTaskColumnWidth) + bar);
    EXPECT_EQ(w->VScroll1->x(), w->fraRight->width() - bar);
    EXPECT_EQ(w->VScroll1->y(), w->ToPixels(150));
  } else {
    EXPECT_EQ(w->fraRight->width(), w->ToPixels(kTaskColumnWidth));
  }
  // Every panel frame keeps 50 twips from the column (100 from its left
  // edge, which is 50 from the window's) and 50 from the window's right.
  const int column_right_twips = 50 + w->ToTwips(w->fraRight->width());
  // Geometry is read in pixels and turned back into twips, so the comparison allows 15 twips
  // either way.
  EXPECT_NEAR(w->ToTwips(w->fraReport->x()), column_right_twips + 50, 15);
  // QRect::right() is inclusive, so width minus right minus one is the gap in pixels on the
  // window's right side.
  EXPECT_NEAR(w->ToTwips(w->width() - w->fraReport->geometry().right() - 1), 50, 15);
}

// The bar depends on both height and frames: at 7000 twips it shows with the command frame but not
// without it, and without it the bar only appears once the height is as low as 5000.
INSTANTIATE_TEST_SUITE_P(Heights, TaskColumnTest,
                         ::testing::Values(ColumnCase{8700, true, false},
                                           ColumnCase{7000, true, true},
                                           ColumnCase{7000, false, false},
                                           ColumnCase{5000, false, true}));

TEST_F(LayoutTest, ScrollBarComesAndGoesWithTheWindowHeight) {
  frmPortalClient* w = Open();
  LogIn();
  w->chkGroupDesktops->click();
  ResizeTwips(w, 12120, 7000);
  ASSERT_TRUE(w->VScroll1->isVisible());
  // The steps are in twips: a value of 250 moves the frames 250 twips, as checked below.
  EXPECT_EQ(w->VScroll1->singleStep(), 50);
  EXPECT_EQ(w->VScroll1->pageStep(), 250);
  // needed height minus the bar's height
  const int height = w->ToTwips(w->height());
  // The room for the column is the window height less banner, status and 175 twips, and the
  // maximum is whatever the task and command frames need beyond that room.
  const int bar_height = (height - DesignSizes::kBannerHeight - DesignSizes::kStatusHeight) - 175;
  EXPECT_EQ(w->VScroll1->maximum(),
            DesignSizes::kTaskFrameHeight + DesignSizes::kCommandFrameHeight - bar_height);
  w->VScroll1->setValue(250);
  // The command frame follows directly under the task frame, so both move up by the same 250
  // twips.
  EXPECT_EQ(w->fraManagementTasks->y(), -w->ToPixels(250));
  EXPECT_EQ(w->fraGroupCommands->y(), w->ToPixels(DesignSizes::kTaskFrameHeight - 250));
  // A resize starts the column at the top again.
  ResizeTwips(w, 12120, 7200);
  EXPECT_EQ(w->VScroll1->value(), 0);
  EXPECT_EQ(w->fraManagementTasks->y(), 0);
  ResizeTwips(w, 12120, 9000);
  // At 9000 twips everything fits, so the bar goes and the column narrows back to
  // kTaskColumnWidth.
  EXPECT_FALSE(w->VScroll1->isVisible());
  EXPECT_EQ(w->fraRight->width(), w->ToPixels(kTaskColumnWidth));
  EXPECT_EQ(w->fraGroupCommands->y(), w->ToPixels(DesignSizes::kTaskFrameHeight));
}

struct SizeCase {
  int width;
  int height;
};

class LoginBoxesTest : public LayoutTest, public ::testing::WithParamInterface<SizeCase> {};

// Runs without logging in, so only the login panel is laid out.
TEST_P(LoginBoxesTest, BoxesRightAlignedUnderLoginAndLabelsLeftAligned) {
  frmPortalClient* w = Open();
  ResizeTwips(w, GetParam().width, GetParam().height);
  const QRect login = w->chkLogin->geometry();
  const QRect title = w->imgPortalTitle->geometry();
  EXPECT_EQ(login.left(), title.left());
  EXPECT_GT(login.top(), title.bottom());
  // `above` carries the previous widget's bottom, so the boxes must stack in the order URL, user
  // name, password, each lower than the one before.
  int above = login.bottom();
  for (QLineEdit* box : {w->txtPortalURL, w->txtUsername, w->txtPassword}) {
    const QRect r = box->geometry();
    EXPECT_EQ(r.right(), login.right()) << box->objectName().toStdString();
    EXPECT_GT(r.top(), above) << box->objectName().toStdString();
    above = r.bottom();
  }
  for (auto [label, box] :
       {std::pair{w->lblPortalURL, w->txtPortalURL}, std::pair{w->lblUsername, w->txtUsername},
        std::pair{w->lblPassword, w->txtPassword}}) {
    EXPECT_EQ(label->x(), login.left()) << label->objectName().toStdString();
    EXPECT_EQ(label->y(), box->y()) << label->objectName().toStdString();
    // A label may end exactly where its box starts, but must not reach into it.
    EXPECT_LE(label->geometry().right(), box->x()) << "label and box overlap";
  }
  // The login panel spans the window less the margins, banner and status.
  EXPECT_EQ(w->fraPortalLogin->x(), w->ToPixels(50));
  EXPECT_EQ(w->fraPortalLogin->y(), w->imgPortalBanner->height());
  // Again bottom() is inclusive, so adding one means the status frame ends at the window's last
  // row.
  EXPECT_EQ(w->fraStatus->geometry().bottom() + 1, w->height());
}

// The default size, a larger one and a narrower one.
INSTANTIATE_TEST_SUITE_P(Sizes, LoginBoxesTest,
                         ::testing::Values(SizeCase{12120, 8700}, SizeCase{18000, 12345},
                                           SizeCase{9015, 7500}));

TEST_F(LayoutTest, AVeryLowWindowStopsTheArrangementQuietly) {
  frmPortalClient* w = Open();
  const QRect login_before = w->chkLogin->geometry();
  // At 1500 twips the column would need a negative height; the layout marks itself incomplete and
  // moves nothing, and a usable height makes it complete again.
  ResizeTwips(w, 12120, 1500);  // column height below zero
  EXPECT_FALSE(w->last_layout().complete);
  EXPECT_EQ(w->chkLogin->geometry(), login_before);
  ResizeTwips(w, 12120, 8700);
  EXPECT_TRUE(w->last_layout().complete);
}

TEST_F(LayoutTest, AfterLogoutOnlyTheLoginPanelAndStatusShow) {
  frmPortalClient* w = Open();
  LogIn();
  w->chkDeploySoftware->click();
  // The queued No answers the question the logout raises, so the logout goes ahead without saving.
  dialogs.answers = {Answer::kNo};
  w->chkLogout->click();
  for (QWidget* hidden : std::initializer_list<QWidget*>{
           w->fraRight, w->fraReport, w->fraSW, w->fraGroup, w->fraBackup, w->fraSWCommands,
           w->fraGroupCommands, w->chkRefresh}) {
    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
  }
  EXPECT_TRUE(w->fraPortalLogin->isVisible());
  EXPECT_TRUE(w->fraStatus->isVisible());
  EXPECT_TRUE(w->txtStatus->isVisible());
}

}  // namespace
}  // namespace orv::console::gui
