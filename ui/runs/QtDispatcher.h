#pragma once
// The engine's dispatcher on Qt's event loop: queued calls run on the UI thread in the
// order queued, from the event loop or from a wait that processes pending events.
#include <QObject>
#include <functional>
#include <string>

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
/// worker waits until the user has closed it. A report about a file in hand (a damaged
/// tag) never waits and never blocks the window, so a search can still be stopped: the
/// first of a run shows a box without modality that names the file, the later ones go
/// to `log` (on the UI thread) as one line each with the file and the message.
void InstallWindowReporter(std::function<void(const std::u16string& line)> log = {});

}  // namespace zorvex
