#pragma once

// The window's pictures, drawn at whatever size the arrangement gives
// them: the banner, the login panel's title and its two backgrounds. The
// banner and the title open the support page on a click, or on Enter or
// Space when they have the keyboard focus.

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>

#include <functional>

namespace orv::console::gui {

class Picture : public QLabel {
 public:
  enum class Kind { kBanner, kTitle, kBackgroundLeft, kBackgroundRight };

  Picture(Kind kind, const QString& object_name, QWidget* parent);

  // Set for the clickable pictures.
  void set_on_click(std::function<void()> on_click);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Kind kind_;
  std::function<void()> on_click_;
};

}  // namespace orv::console::gui
