#include "search/Scanlet.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Text.h"
#include "platform/ThreadPriority.h"
#include "search/ReadAhead.h"
#include "search/TargetSearch.h"

namespace zorvex {

namespace {

// The component whose worker runs on this thread, if any: Abort called from a handler on
// the worker must not wait for its own thread.
thread_local const TScanlet* tWorkerOwner = nullptr;

// Abort's barrier retries its lock this often while it runs the UI thread's calls.
constexpr std::chrono::milliseconds kBarrierStep{1};
// Waiting for the termination notice needs no polling: its arrival wakes the dispatcher.
constexpr std::chrono::milliseconds kNoticeStep{50};

// The program's standard error report: its title as caption, the message with a final
// "." added when it ends in a character that comes after "." in code order.
void ShowError(const std::u16string& message) {
  std::u16string text = message;
  if (!text.empty() && text.back() > u'.') text += u'.';
  try {
    ReportError(u"Zorvex", text);
  } catch (...) {
    // A reporter that fails cannot be reported through; the worker must still end.
  }
}

}  // namespace

// ---- The worker ------------------------------------------------------------------

/// The worker of one threaded search: runs the owner's walk, reports an exception that
/// escapes it, then queues the termination notice for the UI thread. Joined on release.
class TSearchThread {
 public:
  TSearchThread(TScanlet& owner, TDispatcher& dispatcher, TThreadPriority priority)
      : fOwner(owner), fDispatcher(dispatcher), fPriority(priority) {}
  ~TSearchThread() {
    if (fThread.joinable()) fThread.join();
  }
  TSearchThread(const TSearchThread&) = delete;
  TSearchThread& operator=(const TSearchThread&) = delete;

  /// Starts the thread; throws std::system_error when it cannot be created.
  void Start() { fThread = std::thread([this] { Run(); }); }

 private:
  void Run() {
    tWorkerOwner = &fOwner;
    if (fPriority != tpNormal) SetCurrentThreadNice(NiceOf(fPriority));
    try {
      fOwner.SearchTargetFolders();
    } catch (const std::exception& e) {
      ShowError(FromUtf8(e.what()));
    } catch (...) {
      ShowError(u"The search stopped on an unknown error");
    }
    tWorkerOwner = nullptr;
    TScanlet* owner = &fOwner;
    // The last thing the worker does: the owner waits for this notice before it may go.
    fDispatcher.Queue([owner] { owner->SearchThreadTerminated(); });
  }

  TScanlet& fOwner;
  TDispatcher& fDispatcher;
  const TThreadPriority fPriority;
  std::thread fThread;
};

// ---- The component ---------------------------------------------------------------

/// One folder on the walk's current descent. Only the deepest holds its handle open; the
/// others get theirs back when the walk returns to them. Frames are kept from folder to
/// folder, and with them the memory of their listings.
struct TScanlet::TFrame {
  TFolderListing Listing;
  std::string Name;               // in its parent (the target folder's path for the first)
  bool Opened = false;            // the folder could be opened
  bool Descend = false;           // its subfolders are to be walked
  bool Linked = false;            // reached through a link or a mount, or below one
  std::size_t Next = 0;           // next entry of the subfolder pass
  std::size_t ParentLength = 0;   // length of the parent's path, restored on leaving
};

TScanlet::TScanlet() = default;

TScanlet::~TScanlet() {
  fDestroying = true;
  if (fSearchThread) {
    // Also after an Abort from a handler on the worker, which did not wait: the
    // termination notice must have run before the component goes.
    fAborted = true;
    fStopRequested = true;
    WaitForWorker();
  } else if (fBusy) {
    Abort();
  }
}

void TScanlet::SetCriteria(const TSearchCriteria& Value) { fCriteria.Assign(Value); }

void TScanlet::Execute() {
  if (fBusy) return;
  BeginSearch();
  if (!fThreaded) {
    try {
      SearchTargetFolders();
    } catch (...) {
      EndSearch();
      throw;
    }
    EndSearch();
    return;
  }
  try {
    fDispatcher = &Dispatcher();
    fSearchThread = std::make_unique<TSearchThread>(*this, *fDispatcher, fThreadPriority);
    fSearchThread->Start();
  } catch (...) {
    fSearchThread.reset();
    EndSearch();
    throw;
  }
}

void TScanlet::Abort() {
  if (!fBusy) return;
  if (fAborted.exchange(true)) return;
  // After fAborted: the walk that sees this flag also sees that the search is aborted.
  fStopRequested = true;
  if (tWorkerOwner == this) {
    // From a handler on the worker: the lock is this thread's own and there is nothing
    // to wait for. The walk returns at its next check and the termination notice ends
    // the search on the UI thread.
    NotifySearchAbort();
    return;
  }
  // The barrier runs the UI thread's calls, and the worker may end meanwhile: its notice
  // is held back so that OnSearchFinish cannot come before OnSearchAbort.
  struct THold {
    TScanlet& Owner;
    explicit THold(TScanlet& owner) : Owner(owner) { Owner.fHoldNotice = true; }
    ~THold() {
      if (!Owner.fHoldNotice) return;
      // Left by an exception: hand a held notice back to the queue.
      Owner.fHoldNotice = false;
      if (Owner.fNoticeHeld) {
        Owner.fNoticeHeld = false;
        TScanlet* owner = &Owner;
        try {
          Owner.fDispatcher->Queue([owner] { owner->SearchThreadTerminated(); });
        } catch (...) {
        }
      }
    }
  } hold(*this);
  // Once the lock has been had, no handler that began before the flag is still running.
  // A handler may be waiting for the UI thread, so its calls keep running meanwhile.
  TDispatcher& ui = fDispatcher != nullptr ? *fDispatcher : Dispatcher();
  while (!fCS.try_lock()) ui.ProcessPending(kBarrierStep);
  fCS.unlock();
  NotifySearchAbort();
  fHoldNotice = false;
  if (fNoticeHeld) {
    fNoticeHeld = false;
    SearchThreadTerminated();
  }
  WaitForWorker();
}

void TScanlet::WaitForWorker() {
  // The notice forgets the worker after it has run EndSearch; until then keep running
  // the UI thread's calls, the notice among them.
  while (fSearchThread) fDispatcher->ProcessPending(kNoticeStep);
}

void TScanlet::BeginSearch() {
  fBusy = true;
  fAborted = false;
  fStopRequested = false;
  fDispatcher = nullptr;
  try {
    // The texts are compiled here, so later changes to Criteria leave this search alone.
    fTargetSearch = std::make_unique<TTargetSearch>(fCriteria);
    NotifySearchBegin();
  } catch (...) {
    // A search that could not begin has not begun: the component stays usable.
    fTargetSearch.reset();
    fBusy = false;
    throw;
  }
}

void TScanlet::EndSearch() {
  struct TRelease {
    TScanlet& Owner;
    ~TRelease() {
      Owner.fTargetSearch.reset();
      Owner.fBusy = false;
    }
  } release{*this};
  // Busy is still set and Aborted tells how the search ended while OnSearchFinish runs.
  NotifySearchFinish();
}

void TScanlet::SearchThreadTerminated() {
  if (fHoldNotice) {
    fNoticeHeld = true;  // Abort runs it once OnSearchAbort has been raised
    return;
  }
  const std::unique_ptr<TSearchThread> worker = std::move(fSearchThread);
  EndSearch();
}

void TScanlet::SearchTargetFolders() {
  TTargetFolderList& targets = fTargetSearch->TargetFolders();
  std::vector<std::unique_ptr<TFrame>> frames;  // reused from target to target
  struct TReset {
    TScanlet& Owner;
    ~TReset() {
      Owner.fCurrentLevel = 0;
      Owner.fActiveTargetFolder = nullptr;
      Owner.fDescent.clear();
    }
  } reset{*this};
  // Half of what may still be opened, for the descent; the rest for files and whoever
  // else the process serves.
  fKeptDepth = SpareFileHandles() / 2;
  // The list holds its folders newest first: from the last index they come in the order
  // in which they were first named.
  for (int i = targets.Count() - 1; i >= 0; --i) {
    if (Stopping()) return;
    fCurrentLevel = 0;
    const TTargetFolder& target = targets.FolderAt(i);
    fActiveTargetFolder = &target;
    fPatterns.clear();
    for (const std::u16string& mask : target.FileMasks) fPatterns.emplace_back(mask);
    fFolder = target.Folder;
    const TReadAheadPlan plan = fJobs == 1 ? TReadAheadPlan{} : ReadAheadPlanFor(fJobs, EncodeFileName(target.Folder));
    if (plan.Serial()) {
      SearchFolder(frames, nullptr);
    } else if (plan.Start == 0) {
      // Automatic on a local file system: the serial walk, watching its own reads, until
      // they show that workers would help (a cold cache, long content tests).
      SearchFolder(frames, &plan);
    } else {
      TReadAhead ahead(*fTargetSearch, target, fPatterns, fStopRequested, plan);
      SearchFolderAhead(ahead);
    }
  }
}

void TScanlet::SearchFolderAhead(TReadAhead& Ahead, bool Entered) {
  if (Stopping()) return;
  // The serial walk's loop over folders the read-ahead has read: each folder's results are
  // taken in the walk's order, and everything the walk decides is decided here.
  struct TStep {
    std::shared_ptr<TAheadFolder> Folder;
    bool Descend = false;
    std::size_t Next = 0;
    std::size_t ParentLength = 0;
  };
  std::vector<TStep> steps;
  struct TUnwind {
    TReadAhead& Ahead;
    std::vector<TStep>& Steps;
    ~TUnwind() {
      for (TStep& step : Steps) Ahead.Release(*step.Folder);
    }
  } unwind{Ahead, steps};
  const std::shared_ptr<TAheadFolder> root = Ahead.Root();
  if (Entered) {
    // The serial walk's folder, entered and tested there: its subfolders are walked here,
    // and the serial walk leaves it when this is done.
    steps.push_back({root, true, 0, fFolder.size()});
  } else {
    const TReadAhead::TTaken took = Ahead.Take(*root);
    if (took == TReadAhead::TTaken::Stopped) {
      Ahead.Release(*root);
      return;
    }
    steps.push_back({root, false, 0, fFolder.size()});
    steps.back().Descend = EnterAheadFolder(Ahead, *root, took == TReadAhead::TTaken::Opened);
  }
  while (!steps.empty()) {
    TStep& top = steps.back();
    if (Entered && steps.size() == 1 && (!top.Descend || Stopping() || top.Next == top.Folder->Subfolders.size())) {
      Ahead.Release(*top.Folder);
      steps.pop_back();
      continue;
    }
    if (!top.Descend || Stopping() || top.Next == top.Folder->Subfolders.size()) {
      fCurrentLevel.store(std::uint16_t(fCurrentLevel.load(std::memory_order_relaxed) - 1),
                          std::memory_order_relaxed);
      if (top.Folder->Opened) fDescent.erase(top.Folder->Listing.Id());
      if (steps.size() >= 2 && !fAborted) {
        TStep& parent = steps[steps.size() - 2];
        if (parent.Descend && !Ahead.Resume(*parent.Folder, *top.Folder))
          parent.Descend = false;  // moved or removed meanwhile
      }
      Ahead.Release(*top.Folder);
      fFolder.resize(top.ParentLength);
      steps.pop_back();
      continue;
    }
    std::shared_ptr<TAheadFolder> child;
    const TReadAhead::TTaken took = Ahead.TakeChild(*top.Folder, top.Next++, steps.size(), child);
    if (took == TReadAhead::TTaken::Stopped) continue;  // the next round sees it
    // A folder already open above this one is reached through a link: a cycle.
    if (child->Opened && OnDescentPath(child->Listing.Id())) {
      Ahead.Release(*child);
      continue;
    }
    const std::size_t parentLength = fFolder.size();
    fFolder += DecodeFileName(child->Name());
    fFolder += u'/';
    steps.push_back({child, false, 0, parentLength});
    steps.back().Descend = EnterAheadFolder(Ahead, *child, took == TReadAhead::TTaken::Opened);
  }
}

bool TScanlet::EnterAheadFolder(TReadAhead& Ahead, TAheadFolder& Folder, bool ReadHere) {
  const std::uint16_t level = std::uint16_t(fCurrentLevel.load(std::memory_order_relaxed) + 1);
  fCurrentLevel.store(level, std::memory_order_relaxed);
  if (Folder.Opened) fDescent.insert(Folder.Listing.Id());
  const TFolderIgnore ignore = NotifyFolderChange(fFolder);
  if (!Folder.Opened) return false;
  const bool entries = WantsEntries(ignore, level);
  const bool subfolders = WantsSubfolders(ignore, level);
  if ((!entries && !subfolders) || Stopping()) return false;
  // Left to the walk by the read-ahead: read now that the handler has had its say.
  if (ReadHere) Ahead.ReadHere(Folder, fFolder, entries, subfolders);
  if (!Folder.ReadOk) return false;
  if (entries) {
    const TFolderListing& listing = Folder.Listing;
    const std::size_t count = listing.Count();
    for (std::size_t m = fPatterns.size(); m-- > 0;) {
      if (Stopping()) break;
      const TNamePattern& pattern = fPatterns[m];
      // Records are kept for the described entries alone, in listing order.
      std::size_t record = 0, report = 0;
      for (std::size_t i = 0; i < count && !Folder.Flags.empty(); ++i) {
        if ((Folder.Flags[i] & TAheadFolder::afDescribed) == 0) continue;
        const std::size_t r = record++;
        const TSearchRec& rec = Folder.Records[r];
        while (report < Folder.Reports.size() && Folder.Reports[report].first < r) ++report;
        if (!pattern.Matches(listing.NameBytes(i))) continue;
        // The reports of its test, where the serial walk's test would have made them.
        if (report < Folder.Reports.size() && Folder.Reports[report].first == r) {
          const std::u16string file = fFolder + rec.Name;
          const TFileInHand inHand(file);
          for (std::size_t k = report; k < Folder.Reports.size() && Folder.Reports[k].first == r; ++k)
            ReportError(u"Error", Folder.Reports[k].second);
        }
        const bool accepted = (Folder.Flags[i] & TAheadFolder::afAccepted) != 0;
        fReadAnswer = &accepted;
        const bool accepts = AcceptsFile(fFolder, rec);
        fReadAnswer = nullptr;
        if (accepts) NotifyFileMatch(fFolder, rec);
        if (Stopping()) break;
      }
    }
  }
  return subfolders;
}

bool TScanlet::WantsEntries(TFolderIgnore Ignore, std::uint16_t Level) const {
  return (Ignore == fiNone || Ignore == fiJustSubfolders) && fActiveTargetFolder->TestsEntriesAt(Level);
}

bool TScanlet::WantsSubfolders(TFolderIgnore Ignore, std::uint16_t Level) const {
  return (Ignore == fiNone || Ignore == fiJustThis) && fActiveTargetFolder->DescendsFrom(Level);
}

void TScanlet::SearchFolder(std::vector<std::unique_ptr<TFrame>>& Frames, const TReadAheadPlan* Automatic) {
  if (Stopping()) return;
  // With an automatic plan, the walk's own reads are watched; once they have waited on a
  // disk or kept the processor busy, each subfolder it comes to is walked with workers.
  std::atomic<std::size_t> diskWaits{0}, busyReads{0};
  std::optional<TReadCost> cost;
  if (Automatic != nullptr) cost.emplace();
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  auto wantedWorkers = [&] {
    return std::min<std::size_t>(std::size_t(Automatic->Most), diskWaits + std::min(busyReads.load(), processors));
  };
  // Depth-first, pre-order, without recursion: a tree of any depth cannot exhaust the
  // stack, and each level keeps only its listing and the place it has reached. Only the
  // deepest folder holds its handle, so a deep tree needs no more than two at a time.
  std::size_t depth = 0;
  auto frameAt = [&Frames](std::size_t index) -> TFrame& {
    if (index == Frames.size()) Frames.push_back(std::make_unique<TFrame>());
    return *Frames[index];
  };
  {
    TFrame& root = frameAt(0);
    root.Listing.Forget();
    root.Name = EncodeFileName(fFolder);
    root.Opened = root.Listing.OpenHandle(root.Name);
    root.Linked = false;
    root.ParentLength = fFolder.size();
    depth = 1;
    EnterFolder(root);
  }
  while (depth > 0) {
    TFrame& top = *Frames[depth - 1];
    if (!top.Descend || Stopping() || top.Next == top.Listing.Count()) {
      fCurrentLevel.store(std::uint16_t(fCurrentLevel.load(std::memory_order_relaxed) - 1),
                          std::memory_order_relaxed);
      if (depth >= 2 && !fAborted) ResumeParent(Frames, depth - 1);
      top.Listing.Forget();
      fFolder.resize(top.ParentLength);
      --depth;
      continue;
    }
    const std::size_t i = top.Next++;
    if (!top.Listing.IsFolder(i)) continue;
    if (cost) {
      // What the walk read and tested since it last came here counts as one folder's read.
      cost->Count(diskWaits, busyReads);
      // Workers take over the rest of this folder's subfolders, this one first; only while
      // the folder keeps its handle, so that leaving it needs no walk down again.
      if (wantedWorkers() > 0 && top.Listing.IsOpen()) {
        SearchRestAhead(Frames, depth - 1, i, *Automatic, wantedWorkers());
        top.Next = top.Listing.Count();
        continue;
      }
    }
    const std::string_view name = top.Listing.NameBytes(i);
    TFrame& child = frameAt(depth);
    // Its identity is asked for only when it could repeat a folder above it.
    child.Opened = child.Listing.OpenChildHandle(top.Listing, name, true);
    child.Linked = top.Linked || !top.Listing.IsPlainFolder(i) || (child.Opened && child.Listing.IsMountRoot());
    // A folder already open above this one is reached through a link: a cycle. Below
    // plain folders of one mount none can be.
    if (child.Opened && child.Linked && RepeatsFrame(Frames, depth, child.Listing.Id())) {
      child.Listing.Forget();
      continue;
    }
    // Near the limit of open files a parent's handle is given back, and reopened when the
    // walk returns to it.
    if (child.Opened && depth >= fKeptDepth) top.Listing.Close();
    child.Name = name;
    child.ParentLength = fFolder.size();
    DecodeFileNameInto(name, fName);
    fFolder += fName;
    fFolder += u'/';
    ++depth;
    EnterFolder(child);
  }
}

void TScanlet::SearchRestAhead(std::vector<std::unique_ptr<TFrame>>& Frames, std::size_t Index,
                               std::size_t FirstEntry, const TReadAheadPlan& Automatic, std::size_t Workers) {
  TFrame& Frame = *Frames[Index];
  // The read-ahead's cycle check looks up the folders of this walk's descent too.
  struct TAbove {
    std::unordered_set<TFolderId, TFolderIdHash>& Descent;
    std::vector<TFolderId> Added;
    ~TAbove() {
      for (const TFolderId& id : Added) Descent.erase(id);
    }
  } above{fDescent, {}};
  for (std::size_t k = 0; k <= Index; ++k)
    if (Frames[k]->Opened && fDescent.insert(Frames[k]->Listing.Id()).second) above.Added.push_back(Frames[k]->Listing.Id());
  TAheadStart start;
  start.Listing = &Frame.Listing;
  start.Entered = true;
  start.FirstEntry = FirstEntry;
  start.Opened = true;
  start.Level = fCurrentLevel.load(std::memory_order_relaxed);
  start.Path = fFolder;
  start.Linked = Frame.Linked;
  start.Above.assign(fDescent.begin(), fDescent.end());
  // Once the read-ahead has given its handle back, the folder is reached as this walk
  // reaches its folders, through the nearest one above that holds a handle: its path may be
  // too long for the system to take whole.
  start.Reopen = [this, &Frames, Index](TFolderListing& Listing) { return ReopenFrame(Frames, Index, Listing); };
  TReadAheadPlan plan = Automatic;
  plan.Start = int(std::min<std::size_t>(Workers, std::size_t(plan.Most)));
  struct TGiveBack {
    TFolderListing& Listing;
    TAheadStart& Start;
    std::optional<TReadAhead> Ahead;
    ~TGiveBack() {
      // The listing comes back to the serial walk, which leaves the folder next.
      if (Ahead) Ahead->GiveBackStart(Listing);
    }
  } giveBack{Frame.Listing, start, std::nullopt};
  giveBack.Ahead.emplace(*fTargetSearch, *fActiveTargetFolder, fPatterns, fStopRequested, plan, start);
  SearchFolderAhead(*giveBack.Ahead, true);
}

void TScanlet::ResumeParent(std::vector<std::unique_ptr<TFrame>>& Frames, std::size_t Child) {
  TFrame& child = *Frames[Child];
  TFolderListing& parent = Frames[Child - 1]->Listing;
  if (parent.IsOpen()) return;
  // The parent is the child's ".." unless the child was reached through a link; else the
  // descent is opened again from the target folder, each folder checked to be the same.
  if (child.Listing.IsOpen() && parent.Reopen(&child.Listing, "..")) return;
  // Moved or removed meanwhile: the rest of its subfolders cannot be reached.
  if (!ReopenFrame(Frames, Child - 1, parent)) Frames[Child - 1]->Descend = false;
}

bool TScanlet::ReopenFrame(std::vector<std::unique_ptr<TFrame>>& Frames, std::size_t Index, TFolderListing& Listing) {
  // Down from the nearest folder above that holds its handle (the target folder by its
  // path when none does), one name at a time, each folder checked to be the one walked; the
  // handles opened on the way are given back again.
  std::size_t from = Index;
  while (from > 0 && !Frames[from - 1]->Listing.IsOpen()) --from;
  bool same = true;
  for (std::size_t k = from; same && k <= Index; ++k) {
    TFolderListing& listing = k == Index ? Listing : Frames[k]->Listing;
    same = k == 0 ? listing.Reopen(nullptr, Frames[0]->Name) : listing.Reopen(&Frames[k - 1]->Listing, Frames[k]->Name);
    if (k > from) Frames[k - 1]->Listing.Close();
  }
  return same;
}

void TScanlet::EnterFolder(TFrame& Frame) {
  const std::uint16_t level = std::uint16_t(fCurrentLevel.load(std::memory_order_relaxed) + 1);
  fCurrentLevel.store(level, std::memory_order_relaxed);
  Frame.Descend = false;
  Frame.Next = 0;

  // Announced before it is read: a handler may skip the folder without its cost, and
  // what a handler puts into it is seen.
  const TFolderIgnore ignore = NotifyFolderChange(fFolder);
  if (!Frame.Opened) return;  // unreadable: announced, but it yields nothing
  const bool entries = WantsEntries(ignore, level);
  const bool subfolders = WantsSubfolders(ignore, level);
  if ((!entries && !subfolders) || Stopping() || !Frame.Listing.Read()) return;

  if (entries) {
    const TFolderListing& listing = Frame.Listing;
    struct TEntriesOf {
      TScanlet& Owner;
      TEntriesOf(TScanlet& owner, const TFolderListing& listing) : Owner(owner) { Owner.fEntriesListing = &listing; }
      ~TEntriesOf() { Owner.fEntriesListing = nullptr; }
    } scope(*this, listing);
    const std::size_t count = listing.Count();
    // One pass per mask, the last mask first: an entry that two masks select is reported twice.
    for (std::size_t m = fPatterns.size(); m-- > 0;) {
      if (Stopping()) break;
      const TNamePattern& pattern = fPatterns[m];
      for (std::size_t i = 0; i < count; ++i) {
        // Only names that pass the mask are described; one that vanished is skipped.
        if (!pattern.Matches(listing.NameBytes(i)) || !listing.Describe(i, fRecord)) continue;
        if (AcceptsFile(fFolder, fRecord)) NotifyFileMatch(fFolder, fRecord);
        if (Stopping()) break;
      }
    }
  }
  Frame.Descend = subfolders;
}

bool TScanlet::OnDescentPath(const TFolderId& Id) const {
  return fDescent.count(Id) > 0;
}

bool TScanlet::RepeatsFrame(const std::vector<std::unique_ptr<TFrame>>& Frames, std::size_t Depth,
                            const TFolderId& Id) const {
  // Each folder above learns its identity the first time one below asks.
  for (std::size_t k = 0; k < Depth; ++k)
    if (Frames[k]->Opened && Frames[k]->Listing.Id() == Id) return true;
  return false;
}

bool TScanlet::AcceptsFile(const std::u16string& Folder, const TSearchRec& FileInfo) {
  if (Stopping()) return false;
  if (fReadAnswer != nullptr) return *fReadAnswer;  // tested ahead, on a worker
  // During the walk's pass over a folder the content test opens the file inside it. A
  // stop ends the test of the file in hand at its next block.
  if (fEntriesListing != nullptr) return fTargetSearch->Matches(Folder, FileInfo, *fEntriesListing, &fStopRequested);
  return fTargetSearch->Matches(Folder, FileInfo, &fStopRequested);
}

bool TScanlet::Stopping() {
  // A request from RequestAbort becomes an Abort on the walking thread (Abort itself
  // raises fAborted before the request flag, so it is never taken for a new request).
  if (fStopRequested.load() && !fAborted.load()) Abort();
  return fAborted.load();
}

TFolderIgnore TScanlet::NotifyFolderChange(const std::u16string& Folder) {
  TFolderIgnore answer = fiNone;
  if (!Stopping() && OnFolderChange) {
    const std::lock_guard<std::recursive_mutex> lock(fCS);
    // Abort may have been called while this thread waited for the lock.
    if (!fAborted) OnFolderChange(*this, Folder, answer);
  }
  return answer;
}

void TScanlet::NotifyFileMatch(const std::u16string& Folder, const TSearchRec& FileInfo) {
  if (!Stopping() && OnFileMatch) {
    const std::lock_guard<std::recursive_mutex> lock(fCS);
    if (!fAborted) OnFileMatch(*this, Folder, FileInfo);
  }
}

void TScanlet::NotifySearchBegin() {
  if (OnSearchBegin && !fDestroying) OnSearchBegin(*this);
}

void TScanlet::NotifySearchFinish() {
  if (OnSearchFinish && !fDestroying) OnSearchFinish(*this);
}

void TScanlet::NotifySearchAbort() {
  if (OnSearchAbort && !fDestroying) OnSearchAbort(*this);
}

int NiceOf(TThreadPriority priority) {
  switch (priority) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
  }
  return 0;
}

}  // namespace zorvex
