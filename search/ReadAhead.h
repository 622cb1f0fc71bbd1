#pragma once
// Read-ahead of a folder walk: a small pool of workers lists folders, describes their
// entries and tests the files' contents ahead of where a depth-first walk stands, so that
// a file system that answers each question after a round trip has many questions in
// flight. The walk takes the folders in its own order and decides everything else (the
// events, the levels, the cycle guard), so what it reports is what a serial walk reports.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Directory.h"

namespace zorvex {

class TNamePattern;
class TTargetSearch;
struct TTargetFolder;

/// The number of read-ahead workers for a search whose own choice is automatic (0):
/// 0 again (automatic: ReadAheadWorkersFor decides) or a fixed number; 1 means the serial
/// walk. Process-wide, for a program's command line; set it before searching.
void SetDefaultSearchJobs(int Jobs);
int DefaultSearchJobs();

/// How many read-ahead workers a walk has: Start from its beginning, and one more for each
/// folder read (by the walk or a worker) that waited on a disk or kept a processor busy for
/// long (its files' contents; these add no more workers than there are processors), up to
/// Most. Most of 0 or 1 is the serial walk.
struct TReadAheadPlan {
  int Start = 0;
  int Most = 0;
  bool Serial() const { return Most <= 1; }
};

/// The plan for a walk of the folder `Path` (bytes) with `Jobs` (0 automatic, 1 serial, N
/// that many from the start): automatic starts kRemoteWorkers on network and FUSE file
/// systems, where every question waits on a round trip; on a local one it starts none and
/// adds them while the reads wait on the disk (a cold cache) or take long to test, so a
/// tree in memory, which answers faster than threads hand over, is walked by the walk
/// alone. Fewer when the process is near its limit of open files.
TReadAheadPlan ReadAheadPlanFor(int Jobs, const std::string& Path);
constexpr int kRemoteWorkers = 8;

/// Test seam: when set, decides in place of the thread's block reads and processor time
/// whether a folder read waited on a disk. Set it while no search runs; empty: none.
void SetDiskWaitHook(std::function<bool()> Hook);

/// Whether a stretch of `Reads` folder reads during which a thread read `BlockUnits`
/// (512-byte units) from block devices waited on a disk: at least one 4 KiB block for every
/// four folders. A cold tree reads one or more for each; a warm one now and then reads a
/// block the system had let go of, which is no reason to start workers.
bool ReadsWaitedOnDisk(std::uint64_t BlockUnits, std::size_t Reads);

/// What one reading thread has spent, looked at now and then over the folders it read
/// meanwhile: the signs that workers would help. A stretch of reads waited on a disk
/// (ReadsWaitedOnDisk), or kept a processor busy when it took more than a millisecond of
/// processor time per folder (testing the files' contents); each counts when two stretches
/// in a row show it.
class TReadCost {
 public:
  TReadCost();
  /// Counts one folder read by the calling thread (the thread that made this object).
  void Count(std::atomic<std::size_t>& DiskWaits, std::atomic<std::size_t>& BusyReads);

 private:
  std::chrono::steady_clock::time_point fWhen;
  std::uint64_t fBlockReads = 0;
  std::chrono::nanoseconds fProcessor{0};
  std::size_t fReads = 0;
  bool fWaited = false;  // the stretch before waited on a disk
  bool fBusy = false;    // and kept a processor busy
};

/// A folder of a walk that the walk itself has opened, handed to a read-ahead as its first
/// folder: the serial walk goes on with workers once its reads have shown they would help.
/// Either not yet announced (the read-ahead's walk enters it), or entered, read and tested
/// by the serial walk, which hands over its subfolders from FirstEntry on.
struct TAheadStart {
  TFolderListing* Listing = nullptr;  ///< its handle and entries move to the read-ahead
  bool Entered = false;               ///< announced, read and its entries tested already
  std::size_t FirstEntry = 0;         ///< when entered: the first entry whose subfolders are left
  bool Opened = false;                ///< whether it could be opened
  std::uint16_t Level = 1;            ///< its level in the walk
  std::u16string Path;                ///< its path, ending in "/"
  bool Linked = false;                ///< reached through a link or a mount
  std::vector<TFolderId> Above;       ///< the folders open above it on the walk's descent
  /// Opens its handle again (into the listing given) the way the walk that handed it over
  /// reaches it, inside the nearest folder above it that holds a handle; false when it is
  /// no longer the same folder. Called on the walk's thread, when the read-ahead gave the
  /// handle back and cannot reopen it through a subfolder's "..". Empty: by its path.
  std::function<bool(TFolderListing&)> Reopen;
};

/// One folder of a walk as the read-ahead found it. Its results are the walk's to read
/// once TReadAhead::Take has returned it (and ReadHere, when the walk read it itself), and
/// stay until it is released. A folder knows its parent and its place in the parent's
/// listing, not its path: a deep tree costs the same per folder as a shallow one.
struct TAheadFolder : std::enable_shared_from_this<TAheadFolder> {
  /// Entry flags.
  enum : std::uint8_t {
    afDescribed = 1,  ///< passed a mask and was described: it has a record
    afAccepted = 2,   ///< and passed the criteria, the contained text included
  };

  std::uint16_t Level = 1;   ///< 1 for the target folder
  bool Opened = false;       ///< the folder could be opened
  bool ReadOk = false;       ///< and its entries read
  TFolderListing Listing;    ///< names and identity; its handle belongs to the read-ahead
  std::vector<std::uint8_t> Flags;      ///< per entry of Listing (empty when none was tested)
  std::vector<TSearchRec> Records;      ///< one per afDescribed entry, in listing order
  /// What the tag reader reported while an entry was tested (its index in Records), in
  /// order: shown by the walk when it tests the entry, as the serial walk would.
  std::vector<std::pair<std::uint32_t, std::u16string>> Reports;
  /// Listing positions of the subfolders to walk (links to folders included), when the
  /// target descends from this level.
  std::vector<std::uint32_t> Subfolders;

  /// The name in its parent (the file system's bytes); the target folder's whole path.
  std::string_view Name() const;

 private:
  friend class TReadAhead;
  enum TState : std::uint8_t { stPending, stRunning, stDone, stTaken };
  std::weak_ptr<TAheadFolder> Parent;   // never keeps an ancestor alive
  std::string RootPath;                 // the target folder's only
  std::uint32_t Position = 0;           // index into the parent's Subfolders
  TState State = stPending;
  std::atomic<bool> Dropped{false};     // the walk will not come here
  bool Linked = false;                  // reached through a link or a mount: may repeat an ancestor
  bool Kept = false;                    // the handle stays open for workers to open subfolders in
  bool WalkHolds = false;               // the walk keeps the handle open while it is below
  std::size_t Borrowers = 0;            // subfolders being opened inside the handle now
  std::size_t NextChild = 0;            // Subfolders[NextChild] is the next one to begin
  bool LeftToWalk = false;              // one before NextChild is the walk's to open: not begun
  // Begun by workers and not yet taken, in order, from Begun[BegunTaken] on.
  std::vector<std::shared_ptr<TAheadFolder>> Begun;
  std::size_t BegunTaken = 0;
  std::size_t Bytes = 0;                // memory of the results
  // The read-ahead's order of work: folders being read, and folders with subfolders a
  // worker may begin, in the walk's depth-first pre-order.
  TAheadFolder* OrderPrev = nullptr;
  TAheadFolder* OrderNext = nullptr;
  bool InOrder = false;
};

/// The read-ahead of one target folder's walk (or of the tree below one of its subfolders,
/// TAheadStart). A folder no worker has begun when the walk comes to it is opened by the
/// walk, announced and only then read, as the serial walk does; so while no worker runs,
/// what an OnFolderChange handler changes is seen. Workers leave to the walk the subfolder
/// it takes next, and the first one below a folder it waits for: reading it would only
/// make the walk wait (on a chain of single folders, at every step). Bounds:
/// at most kMaxAhead folders read and not yet taken (or being read), and kMaxAheadBytes of
/// their listings, records and folder records. Every folder is opened inside its parent's
/// open handle, once: handles are kept open for workers while fewer than a quarter of the
/// process's spare file handles are so kept (no worker begins a folder beyond that), and
/// the walk keeps those of its descent as the serial walk does, giving back the ones above
/// half of the spare handles and reopening them through ".." on its way back. A worker
/// holds at most two handles at a time, and reads contents through the search's own
/// buffers, so nothing read ahead waits in memory but listings and records. The stop flag
/// ends every worker's read at its next step.
class TReadAhead {
 public:
  static constexpr std::size_t kMaxAhead = 256;
  static constexpr std::size_t kMaxAheadBytes = 32u << 20;

  /// Starts `Plan.Start` threads on the walk of `Target` (owned by `Search`, both outliving
  /// this object), more later as the plan says. `Patterns` are the target's masks.
  /// Belongs to the walk's thread.
  TReadAhead(const TTargetSearch& Search, const TTargetFolder& Target, const std::vector<TNamePattern>& Patterns,
             const std::atomic<bool>& Stop, TReadAheadPlan Plan);
  /// The same below a folder the walk has opened: `Start` comes first instead of the
  /// target folder.
  TReadAhead(const TTargetSearch& Search, const TTargetFolder& Target, const std::vector<TNamePattern>& Patterns,
             const std::atomic<bool>& Stop, TReadAheadPlan Plan, TAheadStart& Start);
  /// Stops the workers and waits for them: each ends within one step of its read.
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  /// The target folder, not yet taken (taken already when it was handed over entered).
  std::shared_ptr<TAheadFolder> Root() const { return fRoot; }
  /// Stops the workers and moves the first folder's listing back into `Listing` (the one
  /// it came from), once the walk is done with it.
  void GiveBackStart(TFolderListing& Listing);
  enum class TTaken {
    Read,     ///< a worker has read it: listing, records, answers and subfolders are in
    Opened,   ///< no worker had begun it: the walk opened it (Opened tells) and reads it with ReadHere
    Stopped,  ///< the stop flag was raised meanwhile
  };
  /// Hands the target folder to the walk, waiting while a worker reads it.
  TTaken Take(TAheadFolder& Folder);
  /// Hands subfolder `Position` of `Parent` (the walk's folder, taken; positions in order)
  /// to the walk as `Child`, waiting while a worker reads it. `Depth` is the number of
  /// folders on the walk's descent, `Parent` included.
  TTaken TakeChild(TAheadFolder& Parent, std::size_t Position, std::size_t Depth,
                   std::shared_ptr<TAheadFolder>& Child);
  /// Reads a folder that Take left to the walk, as a worker would: its entries described
  /// and tested when `Entries`, its subfolders listed when `Subfolders`. `Path` is its
  /// path, as the walk has it.
  void ReadHere(TAheadFolder& Folder, const std::u16string& Path, bool Entries, bool Subfolders);
  /// The walk is back in `Folder` from `Child`: a handle it gave back is opened again
  /// (through the child's "..", checked to be the same folder). False when it can no
  /// longer be reached.
  bool Resume(TAheadFolder& Folder, TAheadFolder& Child);
  /// The walk is done with `Folder`: what it did not visit below it is dropped (workers
  /// reading there stop at their next step) and its memory and handle are given back.
  void Release(TAheadFolder& Folder);

 private:
  TReadAhead(const TTargetSearch& Search, const TTargetFolder& Target, const std::vector<TNamePattern>& Patterns,
             const std::atomic<bool>& Stop, TReadAheadPlan Plan, TAheadStart* Start);
  void Work();
  void Grow();
  void StopWorkers();
  std::size_t WantedWorkers() const;
  bool WorkersBlocked() const;
  void WakeWorkers(std::size_t Work);
  void CountSlowRead(TReadCost& Seen);
  std::shared_ptr<TAheadFolder> NextToRead();
  std::shared_ptr<TAheadFolder> NewChild(TAheadFolder& Parent, std::size_t Position);
  TTaken TakeLocked(TAheadFolder& Folder, std::unique_lock<std::mutex>& Lock);
  void Read(const std::shared_ptr<TAheadFolder>& Folder);
  bool OpenFolder(TAheadFolder& Folder, const std::shared_ptr<TAheadFolder>& Parent);
  bool RepeatsAncestor(const TAheadFolder& Folder, const std::shared_ptr<TAheadFolder>& Parent);
  bool ReopenRoot(TAheadFolder& Root);
  std::u16string PathOf(const TAheadFolder& Folder) const;
  void Fill(const std::shared_ptr<TAheadFolder>& Folder, const std::u16string* Path, bool Entries, bool Subfolders,
            std::size_t& Bytes);
  void Finish(const std::shared_ptr<TAheadFolder>& Folder, std::size_t Bytes);
  void Publish(TAheadFolder& Folder);
  void DropBelow(TAheadFolder& Folder);
  void CloseIfIdle(TAheadFolder& Folder);
  void OrderInsertBefore(TAheadFolder& Folder, TAheadFolder* Next);
  void OrderRemove(TAheadFolder& Folder);
  bool Stopped() const { return fStop.load(std::memory_order_relaxed) || fQuit.load(std::memory_order_relaxed); }

  const TTargetSearch& fSearch;
  const TTargetFolder& fTarget;
  const std::vector<TNamePattern>& fPatterns;
  const std::atomic<bool>& fStop;
  const std::size_t fHandleBudget;     // handles kept for workers
  const std::size_t fWalkBudget;       // handles the walk keeps on its descent
  const TReadAheadPlan fPlan;
  std::shared_ptr<TAheadFolder> fRoot;
  const std::size_t fProcessors;
  std::atomic<std::size_t> fDiskWaits{0};  // folder reads that waited on a disk
  std::atomic<std::size_t> fBusyReads{0};  // folder reads that kept a processor busy for long
  TReadCost fWalkCost;                     // the walk thread's
  std::u16string fRootPath;                // the first folder's path, ending in "/"
  bool fRootOpened = false;                // the walk opened the first folder (Opened tells)
  std::vector<TFolderId> fAbove;           // folders open above the first on the walk's descent
  std::function<bool(TFolderListing&)> fReopenRoot;  // how the walk that handed it over reopens it

  std::mutex fLock;                    // guards everything below and the folders' private state
  std::condition_variable fWork;       // workers: something to read, or quit
  std::condition_variable fReady;      // the walk: a folder was read
  TAheadFolder* fOrderHead = nullptr;
  TAheadFolder* fOrderTail = nullptr;
  std::size_t fAhead = 0;              // folders read or being read, not taken
  std::size_t fAheadBytes = 0;
  std::size_t fKeptHandles = 0;
  const TAheadFolder* fWalkAt = nullptr;  // the walk's deepest folder
  std::size_t fWalkNext = 0;           // and the position of the subfolder it takes next there
  const TAheadFolder* fWaitingFor = nullptr;  // the folder the walk waits for a worker to read
  std::atomic<bool> fQuit{false};
  std::vector<std::thread> fWorkers;   // the walk's thread only
};

}  // namespace zorvex
