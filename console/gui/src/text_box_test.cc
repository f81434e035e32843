/*
 * Checks TextLineCount on explicit newlines, on an empty text, on a blank middle line, and on one
 * long paragraph wrapped at two widths. It also checks that UpdateStatusScrollBar switches the
 * scroll bar policy on at four lines and back off at three.
 */
#include "orv/console/gui/text_box.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace orv::console::gui {
namespace {

TEST(TextBox, CountsLinesAsTheBoxWrapsThem) {
  testing::EnsureApp();
  QPlainTextEdit box;
  box.setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box.resize(300, 100);
  box.show();
  // The box is shown and events are let through first, so the viewport has its real width before
  // any count is taken.
  testing::Settle();
  box.setPlainText(QStringLiteral("a\nb\nc"));
  EXPECT_EQ(TextLineCount(&box), 3);
  box.setPlainText(QString());
  // An empty text still counts as one line.
  EXPECT_EQ(TextLineCount(&box), 1);
  box.setPlainText(QStringLiteral("a\n\nb"));
  EXPECT_EQ(TextLineCount(&box), 3);
  QString words;
  // Sixty words of five characters each, 300 characters in all, are far too wide for a 300-pixel
  // box, so they must wrap.
  for (int i = 0; i < 60; ++i) words += QStringLiteral("word ");
  box.setPlainText(words);
  const int narrow = TextLineCount(&box);
  EXPECT_GT(narrow, 1);
  // Tripling the width has to fit more words on each line, so the count must drop below the narrow
  // one.
  box.resize(900, 100);
  testing::Settle();
  EXPECT_LT(TextLineCount(&box), narrow);
}

TEST(TextBox, StatusRuleShowsTheBarFromFourLines) {
  testing::EnsureApp();
  QPlainTextEdit box;
  box.resize(600, 100);
  box.show();
  box.setPlainText(QStringLiteral("1\n2\n3"));
  UpdateStatusScrollBar(&box);
  EXPECT_EQ(box.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  box.setPlainText(QStringLiteral("1\n2\n3\n4"));
  UpdateStatusScrollBar(&box);
  EXPECT_EQ(box.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  box.setPlainText(QStringLiteral("1\n2\n3"));
  UpdateStatusScrollBar(&box);
  EXPECT_EQ(box.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

}  // namespace
}  // namespace orv::console::gui
