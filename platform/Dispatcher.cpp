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
  // `done` is asked again between a call's arrival and its run: a condition that became
  // true while the thread waited (an interrupt, say) is seen before the call changes the
  // state it is about (the search's end notice, say).
  for (;;) {
    if (done()) return;
    std::function<void()> call;
    {
      std::unique_lock<std::mutex> guard(fLock);
      if (!fArrived.wait_for(guard, std::chrono::milliseconds(50), [this] { return !fCalls.empty(); })) continue;
    }
    if (done()) return;
    {
      std::lock_guard<std::mutex> guard(fLock);
      if (fCalls.empty()) continue;
      call = std::move(fCalls.front());
      fCalls.pop_front();
    }
    call();
  }
}

}  // namespace zorvex
