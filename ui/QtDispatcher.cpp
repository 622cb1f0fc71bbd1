/*
 * Carries calls from any thread to the UI thread through a queue that Qt's event loop drains, and
 * shows reported errors there as modal boxes.
 */
#include "ui/QtDispatcher.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <future>

#include "platform/Reporter.h"

namespace zorvex {

void TQtDispatcher::Queue(std::function<void()> call) {
  // Stored before the event is posted, so the wake-up cannot run ahead of its call.
  fCalls.Queue(std::move(call));
  // The calls run from the queue in their order; this event only wakes the loop.
  QMetaObject::invokeMethod(this, [this] { fCalls.ProcessPending(std::chrono::milliseconds(0)); },
                            Qt::QueuedConnection);
}

bool TQtDispatcher::ProcessPending(std::chrono::milliseconds maxWait) {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return fCalls.ProcessPending(maxWait);
}

void InstallWindowReporter() {
  SetReporter([](const std::u16string& caption, const std::u16string& message) {
    const QString title = QString::fromStdU16String(caption), text = QString::fromStdU16String(message);
    auto show = [title, text] { QMessageBox::critical(QApplication::activeWindow(), title, text); };
    // On the UI thread, waiting below for a queued call would block the very thread that has to
    // run it.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      show();
      return;
    }
    std::promise<void> shown;
    std::future<void> done = shown.get_future();
    // References to locals hold here because the worker stays in the wait below until the box has
    // closed.
    Dispatcher().Queue([&show, &shown] {
      show();
      shown.set_value();
    });
    done.wait();
  });
}

}  // namespace zorvex
