#include "search/ReadAhead.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "search/TargetSearch.h"

namespace zorvex {

namespace {

std::atomic<int> gDefaultJobs{0};

// The walk waits for a folder a worker is reading in slices this long, looking at the stop
// flag between them.
constexpr auto kTakeStep = std::chrono::milliseconds(5);

// Descriptors a worker may hold at once: the folder, its parent's while reopening it, a file.
constexpr std::size_t kHandlesPerWorker = 3;
constexpr std::size_t kHandleMargin = 16;

// A folder read that keeps a processor busy this long (testing its files' contents) is
// worth handing to a worker on another processor: a hand-over costs some microseconds.
constexpr std::chrono::nanoseconds kBusyRead = std::chrono::milliseconds(1);
constexpr auto kLookEvery = std::chrono::milliseconds(1);

}  // namespace

void SetDefaultSearchJobs(int Jobs) { gDefaultJobs = Jobs < 0 ? 0 : Jobs; }

int DefaultSearchJobs() { return gDefaultJobs; }

namespace {

std::function<bool()> gDiskWaitHook;

}  // namespace

void SetDiskWaitHook(std::function<bool()> Hook) { gDiskWaitHook = std::move(Hook); }

TReadAheadPlan ReadAheadPlanFor(int Jobs, const std::string& Path) {
  const int jobs = Jobs > 0 ? Jobs : DefaultSearchJobs();
  TReadAheadPlan plan{jobs, jobs};
  if (jobs == 0) plan = {IsRemoteFileSystem(Path) ? kRemoteWorkers : 0, kRemoteWorkers};
  if (plan.Serial()) return {};
  const std::size_t spare = SpareFileHandles();
  const std::size_t room = spare > kHandleMargin ? (spare - kHandleMargin) / (2 * kHandlesPerWorker) : 0;
  plan.Most = int(std::min<std::size_t>(std::size_t(plan.Most), room));
  plan.Start = std::min(plan.Start, plan.Most);
  return plan.Serial() ? TReadAheadPlan{} : plan;
}

TReadAhead::TReadAhead(const TTargetSearch& Search, const TTargetFolder& Target,
                       const std::vector<TNamePattern>& Patterns, const std::atomic<bool>& Stop, TReadAheadPlan Plan)
    : fSearch(Search),
      fTarget(Target),
      fPatterns(Patterns),
      fStop(Stop),
      fHandleBudget(SpareFileHandles() / 4),
      fPlan(Plan),
      fRoot(std::make_shared<TAheadFolder>()),
      fProcessors(std::max(1u, std::thread::hardware_concurrency())) {
  fRoot->Path = Target.Folder;
  fRoot->Name = EncodeFileName(Target.Folder);
  fPending.insert(fRoot.get());
  if (fPlan.Most > fPlan.Start) fWalkCost = TReaderCost::Now();
  Grow();
}

std::size_t TReadAhead::WantedWorkers() const {
  const std::size_t busy = std::min(fBusyReads.load(std::memory_order_relaxed), fProcessors);
  return std::min(std::size_t(fPlan.Most), std::size_t(fPlan.Start) + fDiskWaits.load(std::memory_order_relaxed) + busy);
}

void TReadAhead::Grow() {
  const std::size_t wanted = WantedWorkers();
  try {
    while (fWorkers.size() < wanted) fWorkers.emplace_back([this] { Work(); });
  } catch (...) {
    // Fewer workers than planned still read ahead; with none the walk reads alone.
  }
}

TReadAhead::TReaderCost TReadAhead::TReaderCost::Now() {
  return {std::chrono::steady_clock::now(), ThreadBlockReads(), ThreadProcessorTime(), 0};
}

void TReadAhead::CountSlowRead(TReaderCost& Seen) {
  // Looked at only while the plan still has workers to add.
  if (WantedWorkers() >= std::size_t(fPlan.Most)) return;
  if (gDiskWaitHook) {
    if (gDiskWaitHook()) fDiskWaits.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The thread's counters cost a system call each: asked once per kLookEvery, over the
  // folders read meanwhile (a tree in memory reads dozens in that time).
  ++Seen.Reads;
  if (std::chrono::steady_clock::now() - Seen.When < kLookEvery) return;
  const TReaderCost now = TReaderCost::Now();
  if (now.BlockReads != Seen.BlockReads) fDiskWaits.fetch_add(1, std::memory_order_relaxed);
  if (now.Processor - Seen.Processor > kBusyRead * Seen.Reads) fBusyReads.fetch_add(1, std::memory_order_relaxed);
  Seen = now;
}

TReadAhead::~TReadAhead() {
  {
    const std::lock_guard<std::mutex> guard(fLock);
    fQuit = true;
  }
  fWork.notify_all();
  for (std::thread& worker : fWorkers) worker.join();
}

void TReadAhead::Work() {
  TReaderCost cost = TReaderCost::Now();
  std::unique_lock<std::mutex> lock(fLock);
  while (!fQuit) {
    if (!fPending.empty() && fAhead < kMaxAhead && fAheadBytes < kMaxAheadBytes && !Stopped()) {
      // The pending folder the walk reaches first.
      TAheadFolder* next = *fPending.begin();
      fPending.erase(fPending.begin());
      next->State = TAheadFolder::stRunning;
      ++fAhead;
      const std::shared_ptr<TAheadFolder> folder = next->shared_from_this();
      lock.unlock();
      Read(folder);
      CountSlowRead(cost);
      lock.lock();
      continue;
    }
    fWork.wait(lock);
  }
}

TReadAhead::TTaken TReadAhead::Take(TAheadFolder& Folder) {
  // What the walk read since it last came here (the folder before, its entries' contents)
  // counts as well: a walk that waits on the disk or tests long by itself gets workers.
  CountSlowRead(fWalkCost);
  Grow();
  std::unique_lock<std::mutex> lock(fLock);
  for (;;) {
    switch (Folder.State) {
      case TAheadFolder::stTaken:
        return TTaken::Read;
      case TAheadFolder::stDone:
        Folder.State = TAheadFolder::stTaken;
        --fAhead;
        fAheadBytes -= Folder.Bytes;
        lock.unlock();
        fWork.notify_all();  // room ahead again
        return TTaken::Read;
      case TAheadFolder::stPending: {
        // No worker has begun it: the walk opens it, and reads it once it has announced it.
        if (Stopped()) return TTaken::Stopped;
        fPending.erase(&Folder);
        Folder.State = TAheadFolder::stTaken;
        const std::shared_ptr<TAheadFolder> parent = Folder.Parent.lock();
        lock.unlock();
        bool borrowed = false;
        Folder.Opened = OpenFolder(Folder, parent, borrowed);
        if (parent) {
          lock.lock();
          SubfolderOpened(*parent, borrowed);
        }
        return TTaken::Opened;
      }
      case TAheadFolder::stRunning:
        if (Stopped()) return TTaken::Stopped;
        fReady.wait_for(lock, kTakeStep);
        break;
    }
  }
}

void TReadAhead::ReadHere(TAheadFolder& Folder, bool Entries, bool Subfolders) {
  std::vector<std::shared_ptr<TAheadFolder>> subfolders;
  std::size_t bytes = 0;
  Fill(Folder.shared_from_this(), Entries, Subfolders, subfolders, bytes);
  {
    const std::lock_guard<std::mutex> guard(fLock);
    Publish(Folder, subfolders);
  }
  fWork.notify_all();
}

void TReadAhead::Read(const std::shared_ptr<TAheadFolder>& Folder) {
  TAheadFolder& folder = *Folder;
  std::shared_ptr<TAheadFolder> parent;
  std::vector<TFolderId> above;  // identities of the folders opened above it
  {
    const std::lock_guard<std::mutex> guard(fLock);
    parent = folder.Parent.lock();
    for (std::shared_ptr<TAheadFolder> up = parent; up; up = up->Parent.lock())
      if (up->Opened) above.push_back(up->Listing.Id());
  }
  std::vector<std::shared_ptr<TAheadFolder>> subfolders;
  std::size_t bytes = sizeof(TAheadFolder) + folder.Path.size() * sizeof(char16_t);
  try {
    if (!Stopped() && !folder.Dropped) {
      bool borrowed = false;
      folder.Opened = OpenFolder(folder, parent, borrowed);
      if (parent) {
        const std::lock_guard<std::mutex> guard(fLock);
        SubfolderOpened(*parent, borrowed);
      }
    }
    // A cycle is left to the walk, which does not enter it.
    if (folder.Opened && std::find(above.begin(), above.end(), folder.Listing.Id()) == above.end())
      Fill(Folder, fTarget.TestsEntriesAt(folder.Level), fTarget.DescendsFrom(folder.Level), subfolders, bytes);
  } catch (...) {
    // Out of memory or threads: what was learnt stands, the rest of the folder is not read.
    folder.ReadOk = false;
    subfolders.clear();
  }
  Finish(Folder, subfolders, bytes);
}

void TReadAhead::Fill(const std::shared_ptr<TAheadFolder>& Folder, bool Entries, bool Subfolders,
                      std::vector<std::shared_ptr<TAheadFolder>>& subfolders, std::size_t& bytes) {
  TAheadFolder& folder = *Folder;
  if (!folder.Opened || Stopped() || folder.Dropped) return;
  folder.ReadOk = folder.Listing.Read();
  if (!folder.ReadOk) return;
  const TFolderListing& listing = folder.Listing;
  const std::size_t count = listing.Count();
  folder.Flags.assign(count, 0);
  folder.Records.resize(count);
  bytes += count * (sizeof(TSearchRec) + 16);
  if (Entries) {
    const bool contents = fSearch.TestsContent();
    for (std::size_t i = 0; i < count && !Stopped() && !folder.Dropped; ++i) {
      const std::string_view name = listing.NameBytes(i);
      bool selected = false;
      for (const TNamePattern& pattern : fPatterns) selected = selected || pattern.Matches(name);
      if (!selected) continue;
      TSearchRec& record = folder.Records[i];
      // A plain file whose contents are to be tested is opened first and described from
      // the open file: the question of its type is asked once.
      TFileStream file;
      const bool opened = contents && file.OpenEntry(listing, i, record) == TOpenResult::Ok;
      if (!opened && !listing.Describe(i, record)) continue;
      folder.Flags[i] = TAheadFolder::afDescribed;
      bytes += record.Name.size() * sizeof(char16_t);
      if (opened ? fSearch.Matches(folder.Path, record, file, &fStop)
                 : fSearch.Matches(folder.Path, record, listing, &fStop))
        folder.Flags[i] |= TAheadFolder::afAccepted;
    }
  }
  if (Subfolders) {
    for (std::size_t i = 0; i < count && !Stopped() && !folder.Dropped; ++i) {
      if (!listing.IsFolder(i)) continue;
      auto child = std::make_shared<TAheadFolder>();
      child->Name = listing.NameBytes(i);
      child->Path = folder.Path + DecodeFileName(child->Name) + u'/';
      child->Level = std::uint16_t(folder.Level + 1);
      child->Parent = Folder;
      child->Key = folder.Key;
      child->Key.push_back(std::uint32_t(subfolders.size()));
      bytes += sizeof(TAheadFolder) + child->Path.size() * sizeof(char16_t) + child->Key.size() * 4;
      subfolders.push_back(std::move(child));
    }
  }
}

void TReadAhead::Finish(const std::shared_ptr<TAheadFolder>& Folder,
                        std::vector<std::shared_ptr<TAheadFolder>>& subfolders, std::size_t bytes) {
  TAheadFolder& folder = *Folder;
  folder.Bytes = bytes;
  {
    const std::lock_guard<std::mutex> guard(fLock);
    folder.State = TAheadFolder::stDone;
    if (folder.Dropped) {
      --fAhead;
      folder.Listing.Close();
    } else {
      fAheadBytes += bytes;
      Publish(folder, subfolders);
    }
  }
  fWork.notify_all();
  fReady.notify_all();
}

void TReadAhead::Publish(TAheadFolder& Folder, std::vector<std::shared_ptr<TAheadFolder>>& subfolders) {
  Folder.Unopened = subfolders.size();
  for (const auto& child : subfolders) fPending.insert(child.get());
  Folder.Subfolders = std::move(subfolders);
  // Its subfolders open inside it while handles are plentiful; else by their paths.
  if (Folder.Unopened > 0 && Folder.Listing.IsOpen() && fKeptHandles < fHandleBudget) {
    Folder.Kept = true;
    ++fKeptHandles;
  } else {
    Folder.Listing.Close();
  }
}

bool TReadAhead::OpenFolder(TAheadFolder& Folder, const std::shared_ptr<TAheadFolder>& Parent, bool& Borrowed) {
  if (!Parent) return Folder.Listing.OpenHandle(Folder.Name);
  {
    const std::lock_guard<std::mutex> guard(fLock);
    if (Parent->Kept) {
      ++Parent->Borrowers;
      Borrowed = true;
    }
  }
  if (Borrowed) return Folder.Listing.OpenChildHandle(Parent->Listing, Folder.Name);
  const std::string path = EncodeFileName(Folder.Path);
  if (path.size() < PATH_MAX - 1) return Folder.Listing.OpenHandle(path);
  return OpenByAncestors(Folder, Parent);
}

bool TReadAhead::OpenByAncestors(TAheadFolder& Folder, const std::shared_ptr<TAheadFolder>& Parent) {
  // The nearest ancestor whose path the system takes whole, then each folder down from it
  // inside the one above, each checked to be the folder that was read there before.
  struct TStep {
    std::string Name;
    TFolderId Id;
  };
  std::vector<TStep> down;  // from the parent up
  std::string base;
  {
    const std::lock_guard<std::mutex> guard(fLock);
    for (std::shared_ptr<TAheadFolder> up = Parent; up; up = up->Parent.lock()) {
      if (!up->Opened) return false;
      const std::string path = up->Parent.expired() ? up->Name : EncodeFileName(up->Path);
      if (up->Parent.expired() || path.size() < PATH_MAX - 1) {
        base = path;
        down.push_back({std::string(), up->Listing.Id()});
        break;
      }
      down.push_back({up->Name, up->Listing.Id()});
    }
  }
  if (down.empty()) return false;
  auto at = std::make_unique<TFolderListing>();
  if (!at->OpenHandle(base) || !(at->Id() == down.back().Id)) return false;
  for (std::size_t k = down.size() - 1; k-- > 0;) {
    auto next = std::make_unique<TFolderListing>();
    if (!next->OpenChildHandle(*at, down[k].Name) || !(next->Id() == down[k].Id)) return false;
    at = std::move(next);
  }
  return Folder.Listing.OpenChildHandle(*at, Folder.Name);
}

void TReadAhead::SubfolderOpened(TAheadFolder& Parent, bool Borrowed) {
  if (Borrowed) --Parent.Borrowers;
  if (Parent.Unopened > 0) --Parent.Unopened;
  CloseIfIdle(Parent);
}

void TReadAhead::CloseIfIdle(TAheadFolder& Folder) {
  if (!Folder.Kept || Folder.Unopened > 0 || Folder.Borrowers > 0) return;
  Folder.Listing.Close();
  Folder.Kept = false;
  --fKeptHandles;
}

void TReadAhead::DropBelow(TAheadFolder& Folder) {
  for (const std::shared_ptr<TAheadFolder>& child : Folder.Subfolders) {
    if (child->State == TAheadFolder::stTaken) continue;  // the walk has released it itself
    child->Dropped = true;
    switch (child->State) {
      case TAheadFolder::stPending:
        fPending.erase(child.get());
        if (Folder.Unopened > 0) --Folder.Unopened;
        break;
      case TAheadFolder::stRunning:
        break;  // its reader lets it go when done
      case TAheadFolder::stDone:
        --fAhead;
        fAheadBytes -= child->Bytes;
        DropBelow(*child);
        child->Subfolders.clear();
        child->Unopened = 0;
        CloseIfIdle(*child);
        break;
      case TAheadFolder::stTaken:
        break;
    }
  }
}

void TReadAhead::Release(TAheadFolder& Folder) {
  {
    const std::lock_guard<std::mutex> guard(fLock);
    DropBelow(Folder);
    Folder.Subfolders.clear();
    Folder.Unopened = 0;
    CloseIfIdle(Folder);
    // One the walk opened and then did not read (a cycle, a folder skipped, a stop).
    if (!Folder.Kept) Folder.Listing.Close();
  }
  fWork.notify_all();
}

}  // namespace zorvex
