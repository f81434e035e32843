/*
 * Counts the lines a QPlainTextEdit shows after wrapping by laying out each paragraph with
 * QTextLayout at the box's usable width. UpdateStatusScrollBar uses that count to turn the
 * vertical scroll bar fully on or off against kStatusScrollLines, rather than leaving Qt to
 * decide.
 */
#include "orv/console/gui/text_box.h"

#include <QScrollBar>
#include <QStringList>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace orv::console::gui {

int TextLineCount(const QPlainTextEdit* box) {
  const QTextDocument* doc = box->document();
  const qreal margin = doc->documentMargin();
  // The viewport loses the scroll bar's width while it is shown; counting
  // against the width without it keeps the rule from flipping back and forth.
  int width = box->viewport()->width();
  if (box->verticalScrollBar()->isVisible()) width += box->verticalScrollBar()->width();
  // The width minus the document margin on both sides, kept at least 1 so that a box with no width
  // still gives a positive line width.
  const qreal line_width = std::max<qreal>(1.0, width - 2 * margin);
  QTextOption option = doc->defaultTextOption();
  option.setWrapMode(box->wordWrapMode());
  int lines = 0;
  // Splitting on newlines makes an empty text one empty paragraph, and a blank line between two
  // others its own paragraph, so "a\n\nb" counts as 3.
  const QStringList paragraphs = box->toPlainText().split(QLatin1Char('\n'));
  for (const QString& paragraph : paragraphs) {
    QTextLayout layout(paragraph, box->font());
    layout.setTextOption(option);
    layout.beginLayout();
    int here = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // Lines are fitted to line_width only when the box wraps at its widget width; in other modes
      // no width is set on the line.
      if (box->lineWrapMode() == QPlainTextEdit::WidgetWidth) line.setLineWidth(line_width);
      ++here;
    }
    layout.endLayout();
    // A paragraph that produced no line still occupies one row in the box.
    lines += std::max(here, 1);
  }
  return lines;
}

void ShowVerticalScrollBar(QPlainTextEdit* box) {
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void HideVerticalScrollBar(QPlainTextEdit* box) {
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void UpdateStatusScrollBar(QPlainTextEdit* box) {
  // Three counted lines turn the bar off and four turn it on, as the test checks with "1\n2\n3"
  // and "1\n2\n3\n4".
  if (TextLineCount(box) < kStatusScrollLines) {
    HideVerticalScrollBar(box);
  } else {
    ShowVerticalScrollBar(box);
  }
}

}  // namespace orv::console::gui
