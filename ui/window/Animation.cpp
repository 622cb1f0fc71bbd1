/*
 * Paints a folder whose sheets lift in turn while a magnifier circles over it, all with plain
 * QPainter calls. A timer steps the frame number and asks for a repaint, and paintEvent stretches
 * the fixed drawing box to the widget's size and passes the frame to PaintFrame. PaintFrame keeps
 * no state of its own, so ProgramIcon can use it without a widget.
 */
#include "ui/window/Animation.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace zorvex {

TAnimate::TAnimate(QWidget* parent) : QWidget(parent) {
  // Eight frames of 110 ms make one round last 0.88 seconds.
  fTimer.setInterval(110);
  connect(&fTimer, &QTimer::timeout, this, [this] {
    fFrame = (fFrame + 1) % kFrames;
    update();
  });
}

void TAnimate::SetActive(bool active) {
  // Starting a running timer again would restart its interval and delay the next frame.
  if (active == fTimer.isActive()) return;
  if (active) {
    fTimer.start();
  } else {
    fTimer.stop();
    fFrame = 0;
  }
  update();
}

void TAnimate::PaintFrame(QPainter& p, int frame) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The folder, open at the top, with three sheets standing in it.
  const QColor folderBack(0xD9, 0xA4, 0x1E), folderFront(0xF6, 0xC9, 0x4A), outline(0x7A, 0x55, 0x0A);
  QPainterPath back;
  back.moveTo(4, 18);
  back.lineTo(16, 18);
  back.lineTo(19, 22);
  back.lineTo(42, 22);
  back.lineTo(42, 44);
  back.lineTo(4, 44);
  back.closeSubpath();
  p.setPen(QPen(outline, 1));
  p.setBrush(folderBack);
  p.drawPath(back);
  // The sheet being looked at lifts a little, one after the other.
  for (int i = 0; i < 3; ++i) {
    // Each sheet stays up for two frames: 0 and 1 lift the first, 2 and 3 the second, 4 and 5 the
    // third, 6 and 7 the first again.
    const int lift = (frame / 2) % 3 == i ? 4 : 0;
    const QRectF sheet(9 + i * 9, 14 - lift + i, 14, 20);
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    p.setPen(QPen(QColor(0x60, 0x80, 0xC0), 1));
    for (int line = 0; line < 3; ++line)
      p.drawLine(QPointF(sheet.left() + 3, sheet.top() + 4 + line * 4), QPointF(sheet.right() - 3, sheet.top() + 4 + line * 4));
  }
  QPainterPath front;
  front.moveTo(2, 27);
  front.lineTo(44, 27);
  front.lineTo(42, 46);
  front.lineTo(4, 46);
  front.closeSubpath();
  p.setPen(QPen(outline, 1));
  p.setBrush(folderFront);
  p.drawPath(front);

  // The magnifier circles over the folder, one eighth of a turn per frame.
  const double angle = frame * (2 * M_PI / kFrames);
  const QPointF lens(24 + 9 * std::cos(angle), 22 + 6 * std::sin(angle));
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(lens + QPointF(6, 6), lens + QPointF(13, 13));
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 2));
  p.setBrush(QColor(0xC8, 0xE6, 0xFF, 170));
  p.drawEllipse(lens, 8, 8);
  p.restore();
}

QIcon TAnimate::ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(size / double(kHeight), size / double(kHeight));
    // The box is fitted by its height, so its 48 units are moved right by (50 - 48) / 2 = 1 to
    // centre them in the square.
    p.translate((kHeight - kWidth) / 2.0, 0);
    PaintFrame(p, 0);
    p.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

void TAnimate::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.scale(width() / double(kWidth), height() / double(kHeight));
  PaintFrame(p, fFrame);
}

}  // namespace zorvex
