#pragma once
// The search component: walks the target folders of a compiled search depth-first, on
// the caller's thread or on a worker of its own, and reports folders and matches through
// events whose answers steer the walk.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/Directory.h"
#include "search/Criteria.h"

namespace zorvex {

class TDispatcher;
class TReadAhead;
class TSearchThread;
struct TAheadFolder;
struct TReadAheadPlan;
class TTargetSearch;
struct TTargetFolder;

/// What an OnFolderChange handler asks of the walk for the folder it was told about.
enum TFolderIgnore {
  fiNone,               ///< test and report the folder's entries, walk its subfolders
  fiJustThis,           ///< skip the folder's entries, walk its subfolders
  fiJustSubfolders,     ///< test and report the folder's entries, skip its subfolders
  fiThisAndSubfolders,  ///< skip both
};

/// Scheduling priority of the search worker. On Linux it becomes the worker's nice value
/// (19, 10, 5, unchanged, -5, -10, -20); raising it above the process's own needs the
/// privilege to do so, and without it the worker keeps the process's priority, so only
/// lowering always takes effect.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

/// The nice value a worker thread of this priority asks for (19 for tpIdle to -20 for
/// tpTimeCritical); shared by the search worker and the copy and rename workers.
int NiceOf(TThreadPriority priority);

class TScanlet;

/// A directory entry passed every criterion. Folder: the path of the folder that holds it, ending in "/".
using TFileMatchEvent = std::function<void(TScanlet& Sender, const std::u16string& Folder, const TSearchRec& FileInfo)>;
/// The walk enters Folder (ending in "/"); IgnoreFolder comes in as fiNone and may be changed.
using TFolderChangeEvent =
    std::function<void(TScanlet& Sender, const std::u16string& Folder, TFolderIgnore& IgnoreFolder)>;
/// A search began, ended or was aborted.
using TNotifyEvent = std::function<void(TScanlet& Sender)>;

/// The search component. Fill Criteria(), connect the events and call Execute(); one
/// component runs any number of searches, one at a time.
///
/// The walk: each target folder depth-first and pre-order, one pass over a folder's
/// entries per mask (the last mask first), then its subfolders; links are followed. A
/// folder is announced (OnFolderChange) before it is read, and read only when its entries
/// or subfolders are wanted. A folder reached through a link while it is already entered
/// higher up the same descent is not entered (a link cycle) and not announced. A folder
/// that cannot be read is announced and yields nothing. Files and subfolders are opened
/// inside their open folder, so paths longer than the system's limit are walked too; the
/// folders of the descent keep their handles while the process is far from its limit of
/// open files, and beyond that only the deepest does. Folders below level 65535 (the range
/// of CurrentLevel) are not entered.
///
/// With read-ahead workers (Jobs) folders are listed, their entries described and their
/// files' contents tested ahead of the walk; the walk still takes them in its own order and
/// raises every event itself, so on a tree that does not change meanwhile the events are
/// those of the serial walk. What differs once a worker runs: a folder may be read before
/// it is announced, so what an OnFolderChange handler changes in it may not be seen, and a
/// folder's entries are described before the first of them is reported.
///
/// Threads: Execute, Abort and the destructor belong to the UI thread (the one that drains
/// Dispatcher()); Abort may also be called from an OnFolderChange or OnFileMatch handler.
/// In threaded mode OnFolderChange and OnFileMatch run on the worker while it holds the
/// component's lock; OnSearchBegin runs inside Execute, OnSearchFinish on the UI thread
/// through the worker's termination notice (or inside Abort's wait), OnSearchAbort on the
/// thread that called Abort. A threaded search uses the dispatcher that was installed when
/// it began.
///
/// Destroying the component stops a running search and waits for its worker, raising no
/// begin, finish or abort event. A derived class that overrides the notifiers must not be
/// destroyed while a threaded search runs: stop it with Abort and let it end first.
class TScanlet {
 public:
  TScanlet();
  virtual ~TScanlet();
  TScanlet(const TScanlet&) = delete;
  TScanlet& operator=(const TScanlet&) = delete;

  /// The criteria of the next search, owned by the component.
  TSearchCriteria& Criteria() { return fCriteria; }
  const TSearchCriteria& Criteria() const { return fCriteria; }
  /// Copies `Value` into the owned criteria; the caller keeps its own object.
  void SetCriteria(const TSearchCriteria& Value);

  /// Run the next search on a worker thread (default false).
  bool Threaded() const { return fThreaded; }
  void SetThreaded(bool Value) { fThreaded = Value; }
  /// Priority given to the worker of the next threaded search (default tpNormal).
  TThreadPriority ThreadPriority() const { return fThreadPriority; }
  void SetThreadPriority(TThreadPriority Value) { fThreadPriority = Value; }
  /// Workers that list folders and test files ahead of the walk in the next search: 0
  /// (default) the process's default (SetDefaultSearchJobs), which is automatic unless set
  /// (ReadAheadPlanFor): several from the start on network and FUSE file systems; on a
  /// local one none at first, and more as the walk's reads wait on the disk or take long
  /// to test; 1 the serial walk; N that many. The events and counts are the same whatever
  /// the number.
  int Jobs() const { return fJobs; }
  void SetJobs(int Value) { fJobs = Value < 0 ? 0 : Value; }

  /// Set by Abort; cleared when a search begins. Safe to read from any thread.
  bool Aborted() const { return fAborted.load(); }
  /// A search has begun and has not yet ended. Safe to read from any thread.
  bool Busy() const { return fBusy.load(); }
  /// Depth of the folder being walked: 1 for a target folder, 2 for its subfolders...;
  /// 0 between target folders.
  std::uint16_t CurrentLevel() const { return fCurrentLevel.load(std::memory_order_relaxed); }

  /// Starts a search; does nothing while Busy. Not threaded: returns when the search has
  /// ended, passing on an exception from the walk or a handler after OnSearchFinish.
  /// Threaded: returns once the worker runs.
  void Execute();
  /// Stops the running search; does nothing when not Busy or already Aborted. Called on
  /// the UI thread during a threaded search it returns once the search has ended
  /// (OnSearchAbort, then OnSearchFinish), running the dispatcher's calls while it waits.
  void Abort();
  /// Asks the running search to stop, from any thread or from a signal handler (it only
  /// raises a lock-free flag): a file whose content is being tested stops being read at
  /// its next block, and the walk calls Abort at its next step, on the thread that walks.
  /// Abort raises the same flag, so a stop never waits for the file in hand.
  void RequestAbort() noexcept { fStopRequested.store(true); }

  TFileMatchEvent OnFileMatch;
  TFolderChangeEvent OnFolderChange;
  TNotifyEvent OnSearchBegin;
  TNotifyEvent OnSearchFinish;
  TNotifyEvent OnSearchAbort;

 protected:
  /// Raises OnSearchBegin (not while the component is being destroyed).
  virtual void NotifySearchBegin();
  /// Raises OnSearchFinish (not while the component is being destroyed).
  virtual void NotifySearchFinish();
  /// Raises OnSearchAbort (not while the component is being destroyed).
  virtual void NotifySearchAbort();
  /// Raises OnFolderChange under the lock unless aborted; returns the handler's answer.
  virtual TFolderIgnore NotifyFolderChange(const std::u16string& Folder);
  /// Raises OnFileMatch under the lock unless aborted.
  virtual void NotifyFileMatch(const std::u16string& Folder, const TSearchRec& FileInfo);
  /// The criteria test of one entry: false once aborted.
  virtual bool AcceptsFile(const std::u16string& Folder, const TSearchRec& FileInfo);

 private:
  friend class TSearchThread;
  struct TFrame;

  void BeginSearch();
  void EndSearch();
  void SearchTargetFolders();
  void SearchFolder(std::vector<std::unique_ptr<TFrame>>& Frames, const TReadAheadPlan* Automatic);
  void SearchRestAhead(std::vector<std::unique_ptr<TFrame>>& Frames, std::size_t Index, std::size_t FirstEntry,
                       const TReadAheadPlan& Automatic, std::size_t Workers);
  void EnterFolder(TFrame& Frame);
  void SearchFolderAhead(TReadAhead& Ahead, bool Entered = false);
  bool EnterAheadFolder(TReadAhead& Ahead, TAheadFolder& Folder, bool ReadHere);
  bool WantsEntries(TFolderIgnore Ignore, std::uint16_t Level) const;
  bool WantsSubfolders(TFolderIgnore Ignore, std::uint16_t Level) const;
  void ResumeParent(std::vector<std::unique_ptr<TFrame>>& Frames, std::size_t Child);
  bool ReopenFrame(std::vector<std::unique_ptr<TFrame>>& Frames, std::size_t Index, TFolderListing& Listing);
  bool OnDescentPath(const TFolderId& Id) const;
  bool RepeatsFrame(const std::vector<std::unique_ptr<TFrame>>& Frames, std::size_t Depth, const TFolderId& Id) const;
  bool Stopping();
  void SearchThreadTerminated();
  void WaitForWorker();

  TSearchCriteria fCriteria;
  bool fThreaded = false;
  TThreadPriority fThreadPriority = tpNormal;
  int fJobs = 0;
  std::atomic<bool> fAborted{false};
  std::atomic<bool> fBusy{false};
  std::atomic<bool> fDestroying{false};
  std::atomic<bool> fStopRequested{false};  // raised by RequestAbort and Abort; seen by reads
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<std::uint16_t> fCurrentLevel{0};
  std::unique_ptr<TTargetSearch> fTargetSearch;        // exists exactly while Busy
  const TTargetFolder* fActiveTargetFolder = nullptr;  // owned by fTargetSearch
  std::unique_ptr<TSearchThread> fSearchThread;        // UI thread only
  TDispatcher* fDispatcher = nullptr;                  // of the current threaded search
  bool fHoldNotice = false;                            // UI thread: Abort is in its barrier
  bool fNoticeHeld = false;                            // UI thread: the notice came meanwhile
  std::recursive_mutex fCS;                            // held while OnFolderChange/OnFileMatch run

  // Scratch of the walk, reused from folder to folder.
  std::vector<TNamePattern> fPatterns;  // the active target folder's masks
  // Folders entered by a read-ahead walk, and those above it when the serial walk handed it
  // over (the serial walk looks up its own frames).
  std::unordered_set<TFolderId, TFolderIdHash> fDescent;
  const TFolderListing* fEntriesListing = nullptr;  // the folder whose entries are being tested
  const bool* fReadAnswer = nullptr;    // the read-ahead's answer for the entry being tested
  std::size_t fKeptDepth = 0;           // the serial walk keeps this many folder handles open
  std::u16string fFolder;               // path of the folder being walked
  std::u16string fName;                 // a subfolder's name, decoded
  TSearchRec fRecord;
};

}  // namespace zorvex
