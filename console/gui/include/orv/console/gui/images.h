#pragma once

// The console's image list, drawn at run time: a small terminal screen
// whose face tells its state.

#include <QIcon>
#include <QPixmap>

namespace orv::console::gui {

// Indices of the image list.
inline constexpr int kImageConfigured = 1;
inline constexpr int kImageUnconfigured = 2;
inline constexpr int kImagePendingReference = 3;
inline constexpr int kImageTerminal = 4;

// One image at `size` pixels square; index outside 1..4 gives a null pixmap.
QPixmap TerminalPixmap(int index, int size = 16);
// The image as an icon with a small and a large rendering.
QIcon TerminalIcon(int index);

}  // namespace orv::console::gui
