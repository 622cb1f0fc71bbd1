/*
 * Carries out a run on its own thread and passes its output and its end to the UI thread.
 * TRunOutput collects lines and the latest progress under one lock; TRunThread runs Execute, keeps
 * the error text and queues the end notification.
 */
#include "ui/runs/RunThreads.h"

#include <algorithm>
#include <iterator>

#include "platform/Dispatcher.h"
#include "platform/ThreadPriority.h"
#include "search/Scanlet.h"

namespace zorvex {

// ---- Output ------------------------------------------------------------------------

void TRunOutput::Line(std::u16string line) {
  std::unique_lock<std::mutex> lock(fLock);
  fRoom.wait(lock, [this] { return fLines.size() < kMaxWaiting; });
  fLines.push_back(std::move(line));
  Arrived();
}

void TRunOutput::Progress(const TRunProgress& progress) {
  std::lock_guard<std::mutex> lock(fLock);
  fProgress = progress;
  Arrived();
}

void TRunOutput::Arrived() {
  if (fTakeQueued) return;
  fTakeQueued = true;
  // Runs with fLock held, so the callback must only queue the take: calling Take from here would
  // deadlock.
  fArrived();
}

TRunOutput::TBatch TRunOutput::Take(std::size_t maxLines) {
  TBatch batch;
  {
    std::lock_guard<std::mutex> lock(fLock);
    const std::size_t count = std::min(maxLines, fLines.size());
    batch.Lines.assign(std::make_move_iterator(fLines.begin()), std::make_move_iterator(fLines.begin() + count));
    fLines.erase(fLines.begin(), fLines.begin() + count);
    batch.Progress.swap(fProgress);
    batch.More = !fLines.empty();
    // Stays set while lines are left. With 5 lines and a maximum of 3, the first take leaves 2 and
    // announces nothing; the second clears the flag.
    fTakeQueued = batch.More;
  }
  fRoom.notify_all();
  return batch;
}

// ---- Workers -------------------------------------------------------------------------

TRunThread::~TRunThread() {
  // The derived part, with its rows, is already destroyed here, so Execute must have returned
  // before the worker is released.
  if (fThread.joinable()) fThread.join();
}

void TRunThread::Start() {
  fDispatcher = &Dispatcher();
  fThread = std::thread([this] { Run(); });
}

void TRunThread::Run() {
  if (Priority != tpNormal) SetCurrentThreadNice(NiceOf(Priority));  // refused without the privilege
  try {
    fError = Execute().Error;
  } catch (const std::exception& e) {
    fError = e.what();
  } catch (...) {
    // Not an error the program knows: the run ends without a message.
  }
  TRunThread* self = this;
  // Queued last because OnTerminate may release this worker; nothing after it may touch a member.
  fDispatcher->Queue([self] {
    if (self->OnTerminate) self->OnTerminate(*self);
  });
}

TRunResult TCopyThread::Execute() { return Owner.copy0(fSettings, fRows); }
TRunResult TRenThread::Execute() { return Owner.RenDir0(fRows); }
TRunResult TTagSaveThread::Execute() { return Owner.TagSave0(fRun); }

}  // namespace zorvex
