#include "ui/DesktopActions.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTableView>

#include "ui/Main.h"

namespace zorvex {
namespace {

// The list's own keys: Return opens the current row, Ctrl+C copies the rows as text
// (the view alone would copy only the current cell).
class TListKeys final : public QObject {
 public:
  explicit TListKeys(TMainForm& form) : QObject(&form), fForm(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
      if (fForm.Files1()->currentIndex().isValid()) fForm.Guard([this] { fForm.Logic().SourceFDblClick(); });
      return true;
    }
    if (key->matches(QKeySequence::Copy)) {
      fForm.Guard([this] { fForm.Logic().Copytoclipboard1Click(); });
      return true;
    }
    return false;
  }

 private:
  TMainForm& fForm;
};

}  // namespace

void ConnectDesktopActions(TMainForm& form) {
  // Only while the search button is enabled: a search already running takes no second one.
  auto search = [&form] {
    if (form.Enabled(ctFindButton)) form.Guard([&form] { form.Logic().FindButtonClick(); });
  };
  for (TControl box : {ctFilename, ctPhrase, ctLocation})
    QObject::connect(static_cast<QLineEdit*>(form.Control(box)), &QLineEdit::returnPressed, &form, search);
  form.Files1()->installEventFilter(new TListKeys(form));
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &form);
  escape->setObjectName("StopShortcut");
  QObject::connect(escape, &QShortcut::activated, &form, [&form] { form.Guard([&form] { form.Logic().StopClick(); }); });
}

}  // namespace zorvex
