#pragma once
// The workers of the copy and rename runs, and the hand-over of their output to the UI
// thread. A worker is created suspended, started once, and released on the UI thread
// after its end hand-off has run.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collect/CopyRun.h"
#include "collect/RunControl.h"
#include "search/Scanlet.h"

namespace zorvex {

class TDispatcher;

/// A tag save: works through its files on the worker, handing one line per file to `Log`.
using TTagSaveRun = std::function<TRunResult(const TRunControl& Control, const std::function<void(std::u16string)>& Log)>;

/// The side of the window that carries out its runs on their workers: each run over the
/// snapshot it was started with, reading the runs' stop flag and handing its lines and
/// progress to the UI thread. Called on the worker.
class TRunOwner {
 public:
  virtual TRunResult copy0(const TCopySettings& Settings, const std::vector<TCopyRow>& Rows) = 0;
  virtual TRunResult RenDir0(const std::vector<TCopyRow>& Rows) = 0;
  virtual TRunResult TagSave0(const TTagSaveRun& run) = 0;

 protected:
  ~TRunOwner() = default;
};

/// Carries a run's log lines and progress from its worker to the UI thread. The worker
/// adds; the first addition after a take calls `arrived` (on the worker), which queues a
/// take for the UI thread. Lines keep their order. A window that falls far behind makes
/// the worker wait for it rather than hold lines without bound.
class TRunOutput {
 public:
  explicit TRunOutput(std::function<void()> arrived) : fArrived(std::move(arrived)) {}
  TRunOutput(const TRunOutput&) = delete;
  TRunOutput& operator=(const TRunOutput&) = delete;

  /// Worker: one log line.
  void Line(std::u16string line);
  /// Worker: where the run stands now (replaces what was not taken yet).
  void Progress(const TRunProgress& progress);

  /// UI thread: what has arrived since the last take, at most `maxLines` lines in their
  /// order; `More` when lines are left for the next take (which the UI thread then owes:
  /// no further arrival is announced until it has taken them).
  struct TBatch {
    std::vector<std::u16string> Lines;
    std::optional<TRunProgress> Progress;
    bool More = false;
  };
  TBatch Take(std::size_t maxLines);

  /// Lines the worker may hand over before it waits for a take.
  static constexpr std::size_t kMaxWaiting = std::size_t(1) << 16;

 private:
  void Arrived();  // with fLock held

  std::function<void()> fArrived;
  std::mutex fLock;
  std::condition_variable fRoom;
  bool fTakeQueued = false;
  std::deque<std::u16string> fLines;
  std::optional<TRunProgress> fProgress;
};

/// The worker of one run. Start runs Execute on a thread of its own at `Priority` (where
/// the system allows a raise; otherwise at the process's priority, silently), keeps the
/// error of a run that failed, and then queues OnTerminate for the UI thread as its last
/// act. The destructor joins; release the worker on the UI thread from OnTerminate or later.
class TRunThread {
 public:
  explicit TRunThread(TRunOwner& owner) : Owner(owner) {}
  virtual ~TRunThread();
  TRunThread(const TRunThread&) = delete;
  TRunThread& operator=(const TRunThread&) = delete;

  /// The window whose run this worker carries out.
  TRunOwner& Owner;
  /// Set before Start.
  TThreadPriority Priority = tpNormal;
  /// The end notification, run on the UI thread after Execute has returned. Set before Start.
  std::function<void(TRunThread& Sender)> OnTerminate;

  /// Starts the thread (once); throws std::system_error when it cannot be created.
  void Start();
  /// The message of an error that ended the run, empty when none. Read it in OnTerminate.
  const std::string& Error() const { return fError; }

 protected:
  /// The run, on the worker.
  virtual TRunResult Execute() = 0;

 private:
  void Run();

  TDispatcher* fDispatcher = nullptr;
  std::string fError;
  std::thread fThread;
};

/// Runs the owner's copy0 over its snapshot.
class TCopyThread final : public TRunThread {
 public:
  TCopyThread(TRunOwner& owner, TCopySettings settings, std::vector<TCopyRow> rows)
      : TRunThread(owner), fSettings(std::move(settings)), fRows(std::move(rows)) {}

 protected:
  TRunResult Execute() override;

 private:
  const TCopySettings fSettings;
  const std::vector<TCopyRow> fRows;
};

/// Runs the owner's RenDir0 over its snapshot.
class TRenThread final : public TRunThread {
 public:
  TRenThread(TRunOwner& owner, std::vector<TCopyRow> rows) : TRunThread(owner), fRows(std::move(rows)) {}

 protected:
  TRunResult Execute() override;

 private:
  const std::vector<TCopyRow> fRows;
};

/// Runs the owner's TagSave0 with the save handed over.
class TTagSaveThread final : public TRunThread {
 public:
  using TRun = TTagSaveRun;
  TTagSaveThread(TRunOwner& owner, TRun run) : TRunThread(owner), fRun(std::move(run)) {}

 protected:
  TRunResult Execute() override;

 private:
  const TRun fRun;
};

}  // namespace zorvex
