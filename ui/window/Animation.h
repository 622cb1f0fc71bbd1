#pragma once
// The search animation: a 48 x 50 picture of a magnifier passing over a folder of
// files, 8 frames played in an endless loop while a search runs. The program's icon is
// its first frame.
#include <QIcon>
#include <QTimer>
#include <QWidget>

namespace zorvex {

class TAnimate final : public QWidget {
 public:
  static constexpr int kFrames = 8;
  static constexpr int kWidth = 48, kHeight = 50;

  explicit TAnimate(QWidget* parent = nullptr);
  /// Starts or stops the loop; stopping shows the first frame again.
  void SetActive(bool active);
  bool Active() const { return fTimer.isActive(); }
  int Frame() const { return fFrame; }

  /// Draws frame `frame` into the 48 x 50 box at the painter's origin.
  static void PaintFrame(QPainter& painter, int frame);
  /// The program's icon.
  static QIcon ProgramIcon();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer fTimer;
  int fFrame = 0;
};

}  // namespace zorvex
