/*
 * Paints a QLabel-derived picture in one of four styles chosen at construction, scaling everything
 * to the widget's current height. set_on_click makes a picture interactive by storing the
 * callback, giving it a pointing cursor and tab focus. After that, a left-button release inside
 * the picture, or Return, Enter or Space while it has focus, runs the callback. All other input
 * goes to the normal QLabel handling.
 */
#include "pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <utility>

#include "orv/console/gui/images.h"

namespace orv::console::gui {

Picture::Picture(Kind kind, const QString& object_name, QWidget* parent)
    : QLabel(parent), kind_(kind) {
  setObjectName(object_name);
  // The picture has no natural size of its own, and a 1x1 minimum lets the arrangement shrink it
  // to almost nothing without reaching zero.
  setMinimumSize(1, 1);
}

void Picture::set_on_click(std::function<void()> on_click) {
  on_click_ = std::move(on_click);
  // Only pictures that get a callback take keyboard focus, so the others are skipped by Tab.
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

void Picture::mouseReleaseEvent(QMouseEvent* event) {
  // Requiring the release point to be inside the picture lets the user cancel a press by dragging
  // off it.
  if (on_click_ && event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint())) {
    on_click_();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

void Picture::keyPressEvent(QKeyEvent* event) {
  if (on_click_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                    event->key() == Qt::Key_Space)) {
    on_click_();
    return;
  }
  QLabel::keyPressEvent(event);
}

void Picture::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  switch (kind_) {
    case Kind::kBanner: {
      QLinearGradient g(r.topLeft(), r.topRight());
      g.setColorAt(0, QColor(0, 40, 84));
      g.setColorAt(0.6, QColor(0, 64, 128));
      g.setColorAt(1, QColor(46, 110, 170));
      p.fillRect(r, g);
      const int h = height();
      // The icon is two thirds of the height, at least 8 pixels. For h = 60 the icon is 40 pixels,
      // drawn at x = 15 and y = (60 - 40) / 2 = 10.
      const QPixmap icon = TerminalPixmap(kImagePendingReference, std::max(8, h * 2 / 3));
      p.drawPixmap(QPointF(h / 4.0, (h - icon.height()) / 2.0), icon);
      QFont f = font();
      f.setBold(true);
      f.setPixelSize(std::max(8, h * 2 / 5));
      p.setFont(f);
      p.setPen(Qt::white);
      // The title starts a quarter-height gap after the icon (15 + 40 + 15 = 70 for h = 60). It is
      // bottom-aligned in the top 62% of the banner, and the subtitle starts at 64%.
      const QRectF text(h / 4.0 + icon.width() + h / 4.0, 0, r.width(), h * 0.62);
      p.drawText(text, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Larkspur Ridgeview"));
      f.setBold(false);
      f.setPixelSize(std::max(7, h / 6));
      p.setFont(f);
      p.setPen(QColor(200, 222, 245));
      p.drawText(QRectF(text.left(), h * 0.64, r.width(), h * 0.3), Qt::AlignLeft | Qt::AlignTop,
                 QStringLiteral("Terminal fleet management  \u2022  click for support"));
      break;
    }
    case Kind::kTitle: {
      p.setPen(QPen(QColor(0, 64, 128), 2));
      p.setBrush(QColor(255, 255, 255, 230));
      p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 8, 8);
      QFont f = font();
      f.setBold(true);
      f.setPixelSize(std::max(8, height() / 3));
      p.setFont(f);
      p.setPen(QColor(0, 64, 128));
      // The main line is centred in the area above the bottom quarter, and the subtitle is centred
      // in the lower half.
      p.drawText(r.adjusted(0, 0, 0, -height() / 4.0), Qt::AlignCenter,
                 QStringLiteral("Management Portal"));
      f.setBold(false);
      f.setPixelSize(std::max(7, height() / 7));
      p.setFont(f);
      p.setPen(QColor(60, 80, 100));
      p.drawText(r.adjusted(0, height() / 2.0, 0, 0), Qt::AlignCenter,
                 QStringLiteral("Log in to administer your terminals"));
      break;
    }
    case Kind::kBackgroundLeft:
    case Kind::kBackgroundRight: {
      QLinearGradient g(r.topLeft(), r.bottomRight());
      // The two backgrounds share one diagonal gradient and differ only in their colours.
      const bool left = kind_ == Kind::kBackgroundLeft;
      g.setColorAt(0, left ? QColor(222, 232, 243) : QColor(232, 238, 245));
      g.setColorAt(1, left ? QColor(190, 208, 228) : QColor(205, 218, 234));
      p.fillRect(r, g);
      break;
    }
  }
  // The focus frame is drawn after every kind, so it stays visible over whatever the picture
  // painted.
  if (hasFocus()) {
    p.setPen(QPen(QColor(255, 210, 74), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(1, 1, -1, -1));
  }
}

}  // namespace orv::console::gui
