/*
 * Checks the form layout at the design size, in a larger window and in a zero-size window, using
 * the same button size for all three buttons.
 */
#include "orv/diag/layout.h"

#include <gtest/gtest.h>

namespace orv::diag {
namespace {

constexpr TwipsSize kButton{1335, 375};

TEST(FormLayoutTest, DesignSize) {
  const FormLayout l = ComputeFormLayout(0, 0, 6870, 5415, kButton, kButton, kButton);
  EXPECT_DOUBLE_EQ(l.results.left, 0);
  EXPECT_DOUBLE_EQ(l.results.top, 0);
  EXPECT_DOUBLE_EQ(l.results.width, 6870);
  // 5415 - 1.5 * 375 = 4852.5.
  EXPECT_DOUBLE_EQ(l.results.height, 4852.5);
  EXPECT_DOUBLE_EQ(l.save.left, 200.25);
  // save.left 200.25 + 1335 + 0.15 * 1335 (200.25) = 1735.5.
  EXPECT_DOUBLE_EQ(l.copy.left, 1735.5);
  // 6870 - 1.15 * 1335 (1535.25) = 5334.75.
  EXPECT_DOUBLE_EQ(l.exit.left, 5334.75);
  for (const TwipsRect& b : {l.save, l.copy, l.exit}) {
    // 5415 - 1.15 * 375 (431.25) = 4983.75.
    EXPECT_DOUBLE_EQ(b.top, 4983.75);
    EXPECT_DOUBLE_EQ(b.width, 1335);
    EXPECT_DOUBLE_EQ(b.height, 375);
  }
}

TEST(FormLayoutTest, LargeWindow) {
  const FormLayout l = ComputeFormLayout(0, 0, 10000, 8000, kButton, kButton, kButton);
  EXPECT_DOUBLE_EQ(l.exit.left, 10000 - 1535.25);
  EXPECT_DOUBLE_EQ(l.results.height, 8000 - 562.5);
  EXPECT_TRUE(l.results.valid);
}

TEST(FormLayoutTest, MinimisedWindowSkipsOnlyTheTextBox) {
  const FormLayout l = ComputeFormLayout(0, 0, 0, 0, kButton, kButton, kButton);
  EXPECT_FALSE(l.results.valid);
  EXPECT_TRUE(l.save.valid);
  EXPECT_TRUE(l.exit.valid);
  // Exit keeps its right-aligned placement, so it lands left of a zero-width rectangle.
  EXPECT_DOUBLE_EQ(l.exit.left, -1535.25);
}

}  // namespace
}  // namespace orv::diag
