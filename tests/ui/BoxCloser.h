#pragma once
// For tests of the real window: modal message boxes closed as they show.
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace zorvex {

// Closes every modal message box as soon as it shows, keeping its text.
class TBoxCloser {
 public:
  TBoxCloser() {
    fTimer.callOnTimeout([this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Texts << box->windowTitle() + ": " + box->text();
        box->done(QMessageBox::Ok);
      }
    });
    fTimer.start(5);
  }
  QStringList Texts;

 private:
  QTimer fTimer;
};

}  // namespace zorvex
