/*
 * Keeps a number box's text, its red mark and its tooltip in step. Each text change runs
 * ShowState, which asks Value whether the text is a number in range, then either remembers that
 * number or marks the box. StepBy goes through Value and SetValue, so the keys and the arrow
 * buttons change the number by the same path.
 */
#include "ui/window/SizeBox.h"

#include <QKeyEvent>
#include <QLocale>
#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace zorvex {

TSizeBox::TSizeBox(int maximum, QWidget* parent) : QLineEdit(parent), fMaximum(maximum) {
  // Runs before the signals are connected, so it relies on SetValue calling ShowState itself to
  // set the first tooltip.
  SetValue(0);
  // Reading the box again on every change keeps the mark and the value in step with the
  // text, whether typed, pasted or set.
  connect(this, &QLineEdit::textChanged, this, [this] { ShowState(); });
  connect(this, &QLineEdit::editingFinished, this, [this] {
    if (const auto value = Value()) SetValue(*value);  // "1234" shows as the locale writes it
  });
}

std::optional<int> TSizeBox::Value() const {
  bool ok = false;
  // QLocale reads back the grouped form SetValue writes: "1,234" gives 1234 in an English locale.
  // Empty text fails and gives no value.
  const int value = QLocale().toInt(text().trimmed(), &ok);
  if (!ok || value < 0 || value > fMaximum) return std::nullopt;
  return value;
}

void TSizeBox::SetValue(int value) {
  // Clamping stops a step at the ends: a page down from 5 asks for -5 and shows 0.
  const QString shown = QLocale().toString(std::clamp(value, 0, fMaximum));
  if (text() != shown) setText(shown);
  ShowState();
}

void TSizeBox::StepBy(int steps) { SetValue(Value().value_or(fLastValid) + steps); }

void TSizeBox::keyPressEvent(QKeyEvent* event) {
  const int steps = event->key() == Qt::Key_Up         ? 1
                    : event->key() == Qt::Key_Down     ? -1
                    : event->key() == Qt::Key_PageUp   ? 10
                    : event->key() == Qt::Key_PageDown ? -10
                                                       : 0;
  if (steps != 0)
    StepBy(steps);
  else
    QLineEdit::keyPressEvent(event);
}

void TSizeBox::ShowState() {
  const QLocale locale;
  const QString range = QStringLiteral("Kilobytes, 0 to %1; 0: no bound").arg(locale.toString(fMaximum));
  const std::optional<int> value = Value();
  // Starting from the parent's palette drops the red of an earlier refusal once the text is valid
  // again.
  QPalette colours = parentWidget() != nullptr ? parentWidget()->palette() : QPalette();
  if (value) {
    fLastValid = *value;
    setToolTip(range);
  } else {
    // Digits alone are a number over the limit; anything else is no number at all.
    const QString typed = text().trimmed();
    const bool digits = !typed.isEmpty() && std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isDigit(); });
    // The three arguments are filled in at one pass, so a "%2" typed by the user is shown as
    // typed.
    setToolTip(QStringLiteral("\"%1\" is refused: %2\n%3")
                   .arg(text(),
                        digits ? QStringLiteral("at most %1").arg(locale.toString(fMaximum))
                               : QStringLiteral("a whole number from 0 to %1").arg(locale.toString(fMaximum)),
                        range));
    colours.setColor(QPalette::Base, QColor(255, 214, 214));
    colours.setColor(QPalette::Text, QColor(160, 0, 0));
  }
  setPalette(colours);
  setAccessibleDescription(toolTip());
}

TUpDown::TUpDown(TSizeBox* bound, QWidget* parent) : QWidget(parent), fBound(bound) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const bool up : {true, false}) {
    auto* arrow = new QToolButton(this);
    arrow->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
    // A held arrow repeats its clicked signal, one step each time.
    arrow->setAutoRepeat(true);
    arrow->setFocusPolicy(Qt::NoFocus);  // the arrow keys in the bound box do the same
    arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    arrow->setAccessibleName(up ? "Up" : "Down");
    connect(arrow, &QToolButton::clicked, this, [this, up] { fBound->StepBy(up ? 1 : -1); });
    layout->addWidget(arrow);
  }
  setFocusPolicy(Qt::NoFocus);
}

}  // namespace zorvex
