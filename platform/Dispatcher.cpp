#include "platform/Dispatcher.h"

#include <atomic>

namespace zorvex {

namespace {
TQueueDispatcher& DefaultDispatcher() {
  static TQueueDispatcher instance;
  return instance;
}
std::atomic<TDispatcher*> gDispatcher{nullptr};
}  // namespace

TDispatcher& Dispatcher() {
  TDispatcher* d = gDispatcher.load(std::memory_order_acquire);
  return d != nullptr ? *d : DefaultDispatcher();
}

void SetDispatcher(TDispatcher* dispatcher) { gDispatcher.store(dispatcher, std::memory_order_release); }

void TQueueDispatcher::Queue(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fCalls.push_back(std::move(call));
  }
  fArrived.notify_all();
}

bool TQueueDispatcher::ProcessPending(std::chrono::milliseconds maxWait) {
  size_t pending;
  {
    std::unique_lock<std::mutex> guard(fLock);
    if (fCalls.empty() && maxWait.count() > 0) fArrived.wait_for(guard, maxWait, [this] { return !fCalls.empty(); });
    pending = fCalls.size();
  }
  // One call at a time, outside the lock: a call may queue further calls (they wait for
  // the next step), and a call that throws leaves the rest queued.
  for (size_t i = 0; i < pending; ++i) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> guard(fLock);
      if (fCalls.empty()) break;
      call = std::move(fCalls.front());
      fCalls.pop_front();
    }
    call();
  }
  return pending > 0;
}

void TQueueDispatcher::RunUntil(const std::function<bool()>& done) {
  while (!done()) ProcessPending(std::chrono::milliseconds(50));
}

}  // namespace zorvex
