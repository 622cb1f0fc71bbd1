#pragma once
// What the engine needs of the UI thread: queue a call to run there, and run the UI
// thread's pending events and queued calls once (the message pump step of a wait).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zorvex {

class TDispatcher {
 public:
  virtual ~TDispatcher() = default;
  /// Queues `call` to run on the UI thread; callable from any thread.
  virtual void Queue(std::function<void()> call) = 0;
  /// On the UI thread: runs the pending events and queued calls; when there are none,
  /// waits at most `maxWait` for one to arrive. Returns true when anything ran.
  virtual bool ProcessPending(std::chrono::milliseconds maxWait) = 0;
};

/// The dispatcher in use; by default a process-wide TQueueDispatcher.
TDispatcher& Dispatcher();

/// Installs `dispatcher` (not owned; nullptr restores the default).
void SetDispatcher(TDispatcher* dispatcher);

/// A plain queue drained by the thread that calls ProcessPending: the CLI's and the
/// tests' UI thread.
class TQueueDispatcher final : public TDispatcher {
 public:
  void Queue(std::function<void()> call) override;
  bool ProcessPending(std::chrono::milliseconds maxWait) override;
  /// Runs queued calls one at a time until `done` answers true (checked before each call
  /// and after each wait).
  void RunUntil(const std::function<bool()>& done);

 private:
  std::mutex fLock;
  std::condition_variable fArrived;
  std::deque<std::function<void()>> fCalls;
};

}  // namespace zorvex
