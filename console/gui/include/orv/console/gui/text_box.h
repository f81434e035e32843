#pragma once

// Line counting and scroll-bar control for the multi-line status box.

#include <QPlainTextEdit>

namespace orv::console::gui {

// The number of lines the box shows for its text, as it wraps it at the
// current width of its viewport.
int TextLineCount(const QPlainTextEdit* box);
void ShowVerticalScrollBar(QPlainTextEdit* box);
void HideVerticalScrollBar(QPlainTextEdit* box);

// The status box's rule: the scroll bar from 4 lines on.
inline constexpr int kStatusScrollLines = 4;
void UpdateStatusScrollBar(QPlainTextEdit* box);

}  // namespace orv::console::gui
