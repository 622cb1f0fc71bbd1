#pragma once
// The engine's dispatcher on Qt's event loop: queued calls run on the UI thread in the
// order queued, from the event loop or from a wait that processes pending events.
#include <QObject>

#include "platform/Dispatcher.h"

namespace zorvex {

class TQtDispatcher final : public QObject, public TDispatcher {
 public:
  explicit TQtDispatcher(QObject* parent = nullptr) : QObject(parent) {}
  /// Callable from any thread; wakes the UI thread's event loop.
  void Queue(std::function<void()> call) override;
  /// UI thread: processes pending events, then runs queued calls (waiting at most
  /// `maxWait` for one when there are none).
  bool ProcessPending(std::chrono::milliseconds maxWait) override;

 private:
  TQueueDispatcher fCalls;
};

/// Installs the error reporter of the window: a modal box on the UI thread; a reporting
/// worker waits until the user has closed it.
void InstallWindowReporter();

}  // namespace zorvex
