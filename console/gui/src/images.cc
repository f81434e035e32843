/*
 * Draws the terminal images in code: a monitor on a stand whose screen colour and mark depend on
 * the image index. FaceOf picks the colours and DrawTerminal paints on a 32-unit grid.
 * TerminalPixmap scales that grid to the requested pixel size on a transparent pixmap, and
 * TerminalIcon gathers several sizes into one QIcon.
 */
#include "orv/console/gui/images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <numbers>

namespace orv::console::gui {

namespace {

struct Face {
  QColor screen;
  QColor mark;
};

// Any index not named by a case gets the blue screen with pale lines.
Face FaceOf(int index) {
  switch (index) {
    case kImageConfigured:
      return {QColor(46, 139, 87), Qt::white};
    case kImageUnconfigured:
      return {QColor(150, 156, 164), QColor(178, 34, 34)};
    case kImagePendingReference:
      return {QColor(0, 64, 128), QColor(255, 200, 40)};
    default:
      return {QColor(70, 110, 160), QColor(200, 225, 255)};
  }
}

// Drawn on a 32 by 32 grid and scaled.
void DrawTerminal(QPainter& p, int index) {
  const Face face = FaceOf(index);
  p.setRenderHint(QPainter::Antialiasing);
  // Stand and foot.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 60, 60));
  p.drawRect(QRectF(14, 23, 4, 4));
  p.drawRoundedRect(QRectF(8, 26.5, 16, 3), 1.5, 1.5);
  // Bezel and screen.
  p.setBrush(QColor(40, 40, 44));
  p.drawRoundedRect(QRectF(2, 3, 28, 21), 3, 3);
  p.setBrush(face.screen);
  p.drawRect(QRectF(4.5, 5.5, 23, 16));

  QPen pen(face.mark, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (index) {
    case kImageConfigured: {
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      QPainterPath tick;
      tick.moveTo(9.5, 13.5);
      tick.lineTo(14, 18);
      tick.lineTo(22.5, 8.5);
      p.drawPath(tick);
      break;
    }
    case kImageUnconfigured: {
      p.setPen(pen);
      p.drawLine(QPointF(11, 9), QPointF(21, 18));
      p.drawLine(QPointF(21, 9), QPointF(11, 18));
      break;
    }
    case kImagePendingReference: {
      QPolygonF star;
      // Ten points alternate between outer radius 7 and inner radius 3, 36 degrees apart, starting
      // straight up: i = 0 gives (16, 6.8) at the top.
      for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 7.0 : 3.0;
        const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        star << QPointF(16 + r * std::cos(a), 13.8 + r * std::sin(a));
      }
      p.setPen(QPen(QColor(120, 80, 0), 0.8));
      p.setBrush(face.mark);
      p.drawPolygon(star);
      break;
    }
    default: {
      p.setPen(QPen(face.mark, 1.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 10), QPointF(20, 10));
      p.drawLine(QPointF(8, 14), QPointF(24, 14));
      p.drawLine(QPointF(8, 18), QPointF(17, 18));
      break;
    }
  }
}

}  // namespace

QPixmap TerminalPixmap(int index, int size) {
  // An index outside kImageConfigured..kImageTerminal, or a size of zero or less, gives a null
  // pixmap.
  if (index < kImageConfigured || index > kImageTerminal || size <= 0) return {};
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  // Maps the 32-unit grid onto the pixels: size 48 gives a factor of 1.5, so the screen rectangle
  // from 4.5 to 27.5 covers 6.75 to 41.25.
  p.scale(size / 32.0, size / 32.0);
  DrawTerminal(p, index);
  return pixmap;
}

QIcon TerminalIcon(int index) {
  QIcon icon;
  // Null pixmaps are skipped, so an out-of-range index yields an icon with no pixmaps.
  for (int size : {16, 24, 32, 48}) {
    const QPixmap pm = TerminalPixmap(index, size);
    if (!pm.isNull()) icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace orv::console::gui
