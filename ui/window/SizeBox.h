#pragma once
// The kilobyte boxes of the size bounds and the up-down arrows beside them.
#include <QLineEdit>
#include <QWidget>
#include <optional>

class QKeyEvent;

namespace zorvex {

/// A number box for 0 to a maximum, shown with the locale's thousands separator. Text
/// that is no whole number of that range is not replaced by another number: it stays as
/// typed, marked as refused (red, the reason and the range in its tooltip and
/// accessible description), and the box has no value until it holds a valid one.
class TSizeBox final : public QLineEdit {
 public:
  TSizeBox(int maximum, QWidget* parent);
  /// The number in the box, nothing while its text is refused.
  std::optional<int> Value() const;
  void SetValue(int value);
  /// Steps within the range, without wrapping; a refused text steps from the last valid number.
  void StepBy(int steps);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowState();

  int fMaximum;
  int fLastValid = 0;
};

/// Up-down arrows bound to a size box: they step its number by 1 within its range.
class TUpDown final : public QWidget {
 public:
  TUpDown(TSizeBox* bound, QWidget* parent);
  TSizeBox* Bound() const { return fBound; }

 private:
  TSizeBox* fBound;
};

}  // namespace zorvex
