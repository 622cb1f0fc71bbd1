/*
 * Brings calls from any thread onto the UI thread and shows error reports there. Queued calls are
 * held in fCalls until a posted event or a ProcessPending call drains them. The reporter hands
 * over a report about a file and returns; with any other report it keeps the reporting thread
 * until the modal box is closed.
 */
#include "ui/runs/QtDispatcher.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>

#include "platform/Reporter.h"
#include "ui/runs/CollectRuns.h"

namespace zorvex {

void TQtDispatcher::Queue(std::function<void()> call) {
  // Stored before the event is posted, so the event cannot come too early. An event whose call an
  // earlier drain has already run finds nothing and, with a wait of zero, returns at once.
  fCalls.Queue(std::move(call));
  // The calls run from the queue in their order; this event only wakes the loop.
  QMetaObject::invokeMethod(this, [this] { fCalls.ProcessPending(std::chrono::milliseconds(0)); },
                            Qt::QueuedConnection);
}

bool TQtDispatcher::ProcessPending(std::chrono::milliseconds maxWait) {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return fCalls.ProcessPending(maxWait);
}

namespace {

// A box that leaves the window usable: the run it reports on goes on and can be stopped.
void ShowBoxWithoutModality(const QString& title, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, QApplication::activeWindow());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

}  // namespace

void InstallWindowReporter(std::function<void(const std::u16string& line)> log) {
  // The run whose box has been shown; none at first.
  auto boxRun = std::make_shared<std::atomic<std::uint64_t>>(~std::uint64_t(0));
  SetReporter([log = std::move(log), boxRun](const std::u16string& caption, const std::u16string& message) {
    const bool onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    if (const std::u16string* file = FileInHand()) {
      const std::u16string text = *file + u": " + message;
      const std::uint64_t run = ReportRun();
      std::function<void()> call;
      // The exchange compares and stores in one atomic step, so of two workers reporting in the
      // same run only one gets the box. Runs 7, 7, 8 give box, log line, box; without a log each
      // report gets a box.
      if (boxRun->exchange(run) != run || !log)
        call = [title = QString::fromStdU16String(caption), text = QString::fromStdU16String(text)] {
          ShowBoxWithoutModality(title, text);
        };
      else
        call = [log, line = OneLogLine(caption + u": " + text)] { log(line); };
      if (onUiThread)
        call();
      else
        Dispatcher().Queue(std::move(call));
      return;
    }
    const QString title = QString::fromStdU16String(caption), text = QString::fromStdU16String(message);
    auto show = [title, text] { QMessageBox::critical(QApplication::activeWindow(), title, text); };
    // The UI thread shows the box itself: waiting below for a call that only it can run would
    // never end.
    if (onUiThread) {
      show();
      return;
    }
    std::promise<void> shown;
    std::future<void> done = shown.get_future();
    Dispatcher().Queue([&show, &shown] {
      show();
      shown.set_value();
    });
    done.wait();
  });
}

}  // namespace zorvex
