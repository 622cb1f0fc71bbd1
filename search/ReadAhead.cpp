#include "search/ReadAhead.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "search/TargetSearch.h"

namespace zorvex {

namespace {

std::atomic<int> gDefaultJobs{0};

// The walk waits for a folder a worker is reading in slices this long, looking at the stop
// flag between them.
constexpr auto kTakeStep = std::chrono::milliseconds(5);

// Descriptors a worker may hold at once: the folder and a file.
constexpr std::size_t kHandlesPerWorker = 2;
constexpr std::size_t kHandleMargin = 16;

// A folder read that keeps a processor busy this long (testing its files' contents) is
// worth handing to a worker on another processor: a hand-over costs some microseconds.
constexpr std::chrono::nanoseconds kBusyRead = std::chrono::milliseconds(1);
constexpr auto kLookEvery = std::chrono::milliseconds(1);
constexpr std::uint64_t kBlockUnits = 8;       // 512-byte units in a block
constexpr std::uint64_t kFoldersPerBlock = 4;  // folder reads that one block read may come with

// The file handles the walk and the kept folders may take: what the process may still
// open, less what the workers hold while they read and a margin for everyone else.
std::size_t HandlesBesideWorkers(const TReadAheadPlan& Plan) {
  const std::size_t spare = SpareFileHandles();
  const std::size_t reserved = kHandleMargin + std::size_t(std::max(Plan.Most, 0)) * kHandlesPerWorker;
  return spare > reserved ? spare - reserved : 0;
}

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

std::string_view TAheadFolder::Name() const {
  // The walk and a worker that opens a folder hold its parent, so the name stays.
  if (const std::shared_ptr<TAheadFolder> parent = Parent.lock())
    return parent->Listing.NameBytes(parent->Subfolders[Position]);
  return RootPath;
}

TReadAhead::TReadAhead(const TTargetSearch& Search, const TTargetFolder& Target,
                       const std::vector<TNamePattern>& Patterns, const std::atomic<bool>& Stop, TReadAheadPlan Plan)
    : TReadAhead(Search, Target, Patterns, Stop, Plan, nullptr) {}

TReadAhead::TReadAhead(const TTargetSearch& Search, const TTargetFolder& Target,
                       const std::vector<TNamePattern>& Patterns, const std::atomic<bool>& Stop, TReadAheadPlan Plan,
                       TAheadStart& Start)
    : TReadAhead(Search, Target, Patterns, Stop, Plan, &Start) {}

TReadAhead::TReadAhead(const TTargetSearch& Search, const TTargetFolder& Target,
                       const std::vector<TNamePattern>& Patterns, const std::atomic<bool>& Stop, TReadAheadPlan Plan,
                       TAheadStart* Start)
    : fSearch(Search),
      fTarget(Target),
      fPatterns(Patterns),
      fStop(Stop),
      fHandleBudget(HandlesBesideWorkers(Plan) / 4),
      fWalkBudget(std::max<std::size_t>(1, HandlesBesideWorkers(Plan) / 2)),
      fPlan(Plan),
      fRoot(std::make_shared<TAheadFolder>()),
      fProcessors(std::max(1u, std::thread::hardware_concurrency())) {
  if (Start == nullptr) {
    fRootPath = Target.Folder;
    fRoot->RootPath = EncodeFileName(Target.Folder);
    OrderInsertBefore(*fRoot, nullptr);
  } else {
    // Opened by the walk, which takes it first: no worker begins it.
    fRootPath = Start->Path;
    fRoot->RootPath = EncodeFileName(Start->Path);
    fRoot->Level = Start->Level;
    fRoot->Linked = Start->Linked;
    fRoot->Listing.Swap(*Start->Listing);
    fRoot->Opened = Start->Opened;
    fRootOpened = true;
    fAbove = std::move(Start->Above);
    fReopenRoot = std::move(Start->Reopen);
    if (Start->Entered) {
      // The walk's own folder already: read, and taken, with the subfolders it leaves.
      TAheadFolder& root = *fRoot;
      root.ReadOk = true;
      root.State = TAheadFolder::stTaken;
      root.WalkHolds = root.Listing.IsOpen();
      for (std::size_t i = Start->FirstEntry; i < root.Listing.Count(); ++i)
        if (root.Listing.IsFolder(i)) root.Subfolders.push_back(std::uint32_t(i));
      fWalkAt = &root;
      fWalkNext = 0;
      Publish(root);
    }
  }
  Grow();
}

void TReadAhead::GiveBackStart(TFolderListing& Listing) {
  // No worker may be opening a subfolder inside it meanwhile.
  StopWorkers();
  Listing.Swap(fRoot->Listing);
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

bool ReadsWaitedOnDisk(std::uint64_t BlockUnits, std::size_t Reads) {
  const std::uint64_t blocks = (BlockUnits + kBlockUnits - 1) / kBlockUnits;  // of the usual 4 KiB
  return blocks > 0 && blocks * kFoldersPerBlock >= Reads;
}

TReadCost::TReadCost()
    : fWhen(std::chrono::steady_clock::now()), fBlockReads(ThreadBlockReads()), fProcessor(ThreadProcessorTime()) {}

void TReadCost::Count(std::atomic<std::size_t>& DiskWaits, std::atomic<std::size_t>& BusyReads) {
  if (gDiskWaitHook) {
    if (gDiskWaitHook()) DiskWaits.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The thread's counters cost a system call each: asked once per kLookEvery, over the
  // folders read meanwhile (a tree in memory reads dozens in that time).
  ++fReads;
  const auto when = std::chrono::steady_clock::now();
  if (when - fWhen < kLookEvery) return;
  const std::uint64_t blockReads = ThreadBlockReads();
  const std::chrono::nanoseconds processor = ThreadProcessorTime();
  // A sign counts when the stretch before showed it too: a cold tree or long tests show
  // it stretch after stretch, while a block the system let go of, or a stretch that grew a
  // large buffer, comes alone.
  const bool waited = ReadsWaitedOnDisk(blockReads - fBlockReads, fReads);
  const bool busy = processor - fProcessor > kBusyRead * fReads;
  if (waited && fWaited) DiskWaits.fetch_add(1, std::memory_order_relaxed);
  if (busy && fBusy) BusyReads.fetch_add(1, std::memory_order_relaxed);
  fWaited = waited;
  fBusy = busy;
  fWhen = when;
  fBlockReads = blockReads;
  fProcessor = processor;
  fReads = 0;
}

void TReadAhead::CountSlowRead(TReadCost& Seen) {
  // Looked at only while the plan still has workers to add.
  if (WantedWorkers() >= std::size_t(fPlan.Most)) return;
  Seen.Count(fDiskWaits, fBusyReads);
}

TReadAhead::~TReadAhead() { StopWorkers(); }

void TReadAhead::StopWorkers() {
  {
    const std::lock_guard<std::mutex> guard(fLock);
    fQuit = true;
  }
  fWork.notify_all();
  for (std::thread& worker : fWorkers)
    if (worker.joinable()) worker.join();
}

void TReadAhead::OrderInsertBefore(TAheadFolder& Folder, TAheadFolder* Next) {
  Folder.OrderNext = Next;
  Folder.OrderPrev = Next != nullptr ? Next->OrderPrev : fOrderTail;
  (Folder.OrderPrev != nullptr ? Folder.OrderPrev->OrderNext : fOrderHead) = &Folder;
  (Next != nullptr ? Next->OrderPrev : fOrderTail) = &Folder;
  Folder.InOrder = true;
}

void TReadAhead::OrderRemove(TAheadFolder& Folder) {
  if (!Folder.InOrder) return;
  (Folder.OrderPrev != nullptr ? Folder.OrderPrev->OrderNext : fOrderHead) = Folder.OrderNext;
  (Folder.OrderNext != nullptr ? Folder.OrderNext->OrderPrev : fOrderTail) = Folder.OrderPrev;
  Folder.OrderPrev = Folder.OrderNext = nullptr;
  Folder.InOrder = false;
}

std::shared_ptr<TAheadFolder> TReadAhead::NewChild(TAheadFolder& Parent, std::size_t Position) {
  auto child = std::make_shared<TAheadFolder>();
  child->Parent = Parent.shared_from_this();
  child->Position = std::uint32_t(Position);
  if (Position == Parent.NextChild) ++Parent.NextChild;  // else the one left to the walk
  child->Level = std::uint16_t(Parent.Level + 1);
  child->Linked = Parent.Linked || !Parent.Listing.IsPlainFolder(Parent.Subfolders[child->Position]);
  // The parent's handle stays open until the child has been opened inside it.
  ++Parent.Borrowers;
  if (Parent.NextChild == Parent.Subfolders.size()) OrderRemove(Parent);
  return child;
}

std::shared_ptr<TAheadFolder> TReadAhead::NextToRead() {
  // The first folder in the walk's order that no one reads yet: the target folder, or the
  // next subfolder of a folder read (folders being read come before their subfolders).
  for (TAheadFolder *folder = fOrderHead, *after = nullptr; folder != nullptr; folder = after) {
    after = folder->OrderNext;
    if (folder->State == TAheadFolder::stRunning) continue;
    std::shared_ptr<TAheadFolder> next;
    if (folder->State == TAheadFolder::stPending) {
      next = folder->shared_from_this();
    } else {
      // A subfolder that has subfolders of its own keeps its handle open for them.
      if (fKeptHandles >= fHandleBudget) return nullptr;
      // The subfolder the walk takes next is left to it: the walk would only wait for the
      // worker that read it (on a chain of single folders, for every one). So is the first
      // of a folder the walk is waiting for.
      if ((folder == fWalkAt && folder->NextChild == fWalkNext) || (folder == fWaitingFor && folder->NextChild == 0)) {
        folder->LeftToWalk = true;  // its handle stays open for the walk
        if (++folder->NextChild == folder->Subfolders.size()) {
          OrderRemove(*folder);
          continue;
        }
      }
      next = NewChild(*folder, folder->NextChild);
      folder->Begun.push_back(next);
      // Before its parent: the parent's later subfolders come after this one's.
      OrderInsertBefore(*next, folder->InOrder ? folder : after);
    }
    next->State = TAheadFolder::stRunning;
    ++fAhead;
    return next;
  }
  return nullptr;
}

void TReadAhead::Work() {
  TReadCost cost;
  std::unique_lock<std::mutex> lock(fLock);
  while (!fQuit) {
    if (fAhead < kMaxAhead && fAheadBytes < kMaxAheadBytes && !Stopped()) {
      if (const std::shared_ptr<TAheadFolder> folder = NextToRead()) {
        lock.unlock();
        Read(folder);
        CountSlowRead(cost);
        lock.lock();
        continue;
      }
    }
    fWork.wait(lock);
  }
}

TReadAhead::TTaken TReadAhead::TakeLocked(TAheadFolder& Folder, std::unique_lock<std::mutex>& Lock) {
  for (;;) {
    switch (Folder.State) {
      case TAheadFolder::stTaken:
        return TTaken::Read;
      case TAheadFolder::stDone: {
        fWaitingFor = nullptr;
        const bool blocked = WorkersBlocked();
        Folder.State = TAheadFolder::stTaken;
        --fAhead;
        fAheadBytes -= Folder.Bytes;
        // A handle kept for workers is the walk's now, for as long as it is below.
        if (Folder.Kept) {
          Folder.Kept = false;
          --fKeptHandles;
        }
        Folder.WalkHolds = Folder.Listing.IsOpen();
        fWalkAt = &Folder;
        fWalkNext = 0;
        const bool freed = blocked && !WorkersBlocked();
        Lock.unlock();
        if (freed) fWork.notify_all();  // room ahead again
        return TTaken::Read;
      }
      case TAheadFolder::stPending:
        // Only the target folder waits unbegun: the walk opens it, and reads it once it
        // has announced it.
        if (Stopped()) return TTaken::Stopped;
        OrderRemove(Folder);
        Folder.State = TAheadFolder::stTaken;
        if (!fRootOpened) Folder.Opened = Folder.Listing.OpenHandle(Folder.RootPath);
        Folder.WalkHolds = Folder.Opened;
        fWalkAt = &Folder;
        fWalkNext = 0;
        return TTaken::Opened;
      case TAheadFolder::stRunning:
        if (Stopped()) {
          fWaitingFor = nullptr;
          return TTaken::Stopped;
        }
        fWaitingFor = &Folder;
        fReady.wait_for(Lock, kTakeStep);
        break;
    }
  }
}

TReadAhead::TTaken TReadAhead::Take(TAheadFolder& Folder) {
  // What the walk read since it last came here (the folder before, its entries' contents)
  // counts as well: a walk that waits on the disk or tests long by itself gets workers.
  CountSlowRead(fWalkCost);
  Grow();
  std::unique_lock<std::mutex> lock(fLock);
  return TakeLocked(Folder, lock);
}

TReadAhead::TTaken TReadAhead::TakeChild(TAheadFolder& Parent, std::size_t Position, std::size_t Depth,
                                         std::shared_ptr<TAheadFolder>& Child) {
  CountSlowRead(fWalkCost);
  Grow();
  std::unique_lock<std::mutex> lock(fLock);
  TTaken taken;
  if (Parent.BegunTaken < Parent.Begun.size() && Parent.Begun[Parent.BegunTaken]->Position == Position) {
    Child = Parent.Begun[Parent.BegunTaken];
    taken = TakeLocked(*Child, lock);
    if (!lock.owns_lock()) lock.lock();
    if (taken == TTaken::Stopped) return taken;  // dropped with the parent
    Parent.Begun[Parent.BegunTaken++].reset();
    // The taken ones are let go of as the walk goes: a wide folder costs what is ahead.
    if (Parent.BegunTaken * 2 >= Parent.Begun.size()) {
      Parent.Begun.erase(Parent.Begun.begin(), Parent.Begun.begin() + std::ptrdiff_t(Parent.BegunTaken));
      Parent.BegunTaken = 0;
    }
  } else {
    // No worker has begun it: the walk opens it inside its parent, as the serial walk does.
    if (Stopped()) return TTaken::Stopped;
    Child = NewChild(Parent, Position);
    Parent.LeftToWalk = false;
    Child->State = TAheadFolder::stTaken;
    fWalkAt = Child.get();
    fWalkNext = 0;
    lock.unlock();
    Child->Opened = Parent.Listing.IsOpen() && Child->Listing.OpenChildHandle(Parent.Listing, Child->Name());
    if (Child->Opened && !Child->Linked && Child->Listing.IsMountRoot()) Child->Linked = true;
    lock.lock();
    Child->WalkHolds = Child->Opened;
    --Parent.Borrowers;
    taken = TTaken::Opened;
  }
  // Deeper than the serial walk keeps handles: the parent's is given back, and opened
  // again through ".." when the walk returns to it.
  if (Depth + 1 > fWalkBudget) Parent.WalkHolds = false;
  CloseIfIdle(Parent);
  return taken;
}

bool TReadAhead::Resume(TAheadFolder& Folder, TAheadFolder& Child) {
  const std::lock_guard<std::mutex> guard(fLock);
  if (Folder.Listing.IsOpen()) return true;
  // As the serial walk does, also when no subfolder is left to open: the folder above
  // reopens through this one's "..".
  bool same = Child.Listing.IsOpen() && Folder.Listing.Reopen(&Child.Listing, "..");
  // Workers have begun every subfolder: nothing is left to open inside it.
  if (!same && Folder.NextChild >= Folder.Subfolders.size() && !Folder.LeftToWalk) return true;
  if (!same) {
    // Reached through a link: down again from the nearest folder above that is open,
    // each folder checked to be the one walked.
    std::vector<std::shared_ptr<TAheadFolder>> down{Folder.shared_from_this()};
    while (down.back()->Parent.lock() && !down.back()->Parent.lock()->Listing.IsOpen())
      down.push_back(down.back()->Parent.lock());
    const std::shared_ptr<TAheadFolder> top = down.back()->Parent.lock();
    same = true;
    for (std::size_t k = down.size(); same && k-- > 0;) {
      TAheadFolder& folder = *down[k];
      const std::shared_ptr<TAheadFolder> above = k + 1 < down.size() ? down[k + 1] : top;
      same = above ? folder.Listing.Reopen(&above->Listing, folder.Name()) : ReopenRoot(folder);
      if (k + 1 < down.size() && !above->WalkHolds && !above->Kept) above->Listing.Close();
    }
  }
  if (same) Folder.WalkHolds = true;
  return same;
}

void TReadAhead::ReadHere(TAheadFolder& Folder, const std::u16string& Path, bool Entries, bool Subfolders) {
  std::size_t bytes = 0;
  Fill(Folder.shared_from_this(), &Path, Entries, Subfolders, bytes);
  std::size_t work;
  {
    const std::lock_guard<std::mutex> guard(fLock);
    Publish(Folder);
    // Its first subfolder is the walk's next (NextToRead leaves it to the walk).
    work = Folder.InOrder ? Folder.Subfolders.size() - 1 : 0;
  }
  WakeWorkers(work);
}

bool TReadAhead::ReopenRoot(TAheadFolder& Root) {
  // A first folder handed over by the walk is reached as that walk reaches it, through the
  // folders above it: its path may be longer than the system takes in one call.
  if (fReopenRoot) return fReopenRoot(Root.Listing);
  return Root.Listing.Reopen(nullptr, Root.RootPath);
}

bool TReadAhead::OpenFolder(TAheadFolder& Folder, const std::shared_ptr<TAheadFolder>& Parent) {
  if (!Parent) return Folder.Listing.OpenHandle(Folder.RootPath);
  // The parent's handle was kept open for this (NewChild borrowed it).
  if (!Folder.Listing.OpenChildHandle(Parent->Listing, Folder.Name())) return false;
  if (!Folder.Linked && Folder.Listing.IsMountRoot()) Folder.Linked = true;
  return true;
}

bool TReadAhead::RepeatsAncestor(const TAheadFolder& Folder, const std::shared_ptr<TAheadFolder>& Parent) {
  // Below plain folders of one mount no folder can repeat an ancestor: only a folder
  // reached through a link or a mount is looked up the descent.
  if (!Folder.Linked) return false;
  if (std::find(fAbove.begin(), fAbove.end(), Folder.Listing.Id()) != fAbove.end()) return true;
  const std::lock_guard<std::mutex> guard(fLock);  // the walk reopens folders meanwhile
  for (std::shared_ptr<TAheadFolder> up = Parent; up; up = up->Parent.lock())
    if (up->Opened && up->Listing.Id() == Folder.Listing.Id()) return true;
  return false;
}

std::u16string TReadAhead::PathOf(const TAheadFolder& Folder) const {
  std::vector<std::shared_ptr<const TAheadFolder>> chain;
  for (std::shared_ptr<const TAheadFolder> at = Folder.shared_from_this(); at->Parent.lock(); at = at->Parent.lock())
    chain.push_back(at);
  std::u16string path = fRootPath;
  for (std::size_t k = chain.size(); k-- > 0;) {
    path += DecodeFileName(chain[k]->Name());
    path += u'/';
  }
  return path;
}

void TReadAhead::Read(const std::shared_ptr<TAheadFolder>& Folder) {
  TAheadFolder& folder = *Folder;
  const std::shared_ptr<TAheadFolder> parent = folder.Parent.lock();
  std::size_t bytes = sizeof(TAheadFolder);
  try {
    if (!Stopped() && !folder.Dropped && (parent || &folder == fRoot.get())) folder.Opened = OpenFolder(folder, parent);
  } catch (...) {
    folder.Opened = false;
  }
  if (parent) {
    bool freed;
    {
      const std::lock_guard<std::mutex> guard(fLock);
      const bool blocked = WorkersBlocked();
      --parent->Borrowers;
      CloseIfIdle(*parent);
      freed = blocked && !WorkersBlocked();
    }
    if (freed) fWork.notify_all();
  }
  try {
    // A cycle is left to the walk, which does not enter it.
    if (folder.Opened && !RepeatsAncestor(folder, parent))
      Fill(Folder, nullptr, fTarget.TestsEntriesAt(folder.Level), fTarget.DescendsFrom(folder.Level), bytes);
  } catch (...) {
    // Out of memory or threads: what was learnt stands, the rest of the folder is not read.
    folder.ReadOk = false;
    folder.Subfolders.clear();
  }
  Finish(Folder, bytes);
}

void TReadAhead::Fill(const std::shared_ptr<TAheadFolder>& Folder, const std::u16string* Path, bool Entries,
                      bool Subfolders, std::size_t& bytes) {
  TAheadFolder& folder = *Folder;
  if (!folder.Opened || Stopped() || folder.Dropped) return;
  folder.ReadOk = folder.Listing.Read();
  if (!folder.ReadOk) return;
  const TFolderListing& listing = folder.Listing;
  const std::size_t count = listing.Count();
  bytes += listing.MemoryBytes();
  if (Entries) {
    std::u16string built;  // when the walk gave none, built when first needed
    for (std::size_t i = 0; i < count && !Stopped() && !folder.Dropped; ++i) {
      const std::string_view name = listing.NameBytes(i);
      bool selected = false;
      for (const TNamePattern& pattern : fPatterns) selected = selected || pattern.Matches(name);
      if (!selected) continue;
      TSearchRec record;
      if (!listing.Describe(i, record)) continue;
      if (folder.Flags.empty()) {
        folder.Flags.assign(count, 0);
        bytes += count;
      }
      if (Path == nullptr && built.empty()) built = PathOf(folder);
      const std::u16string& path = Path != nullptr ? *Path : built;
      folder.Flags[i] = TAheadFolder::afDescribed;
      // As on the walk: the record's tests first, and only a file that passes them is
      // opened. What the tag reader reports meanwhile waits for the walk to come here, so
      // the reports come in the walk's order.
      bool accepted;
      {
        TReportCapture capture;
        accepted = fSearch.Matches(path, record, listing, &fStop);
        for (const std::u16string& message : capture.Messages()) {
          folder.Reports.push_back({std::uint32_t(folder.Records.size()), message});
          bytes += sizeof(folder.Reports.back()) + message.capacity() * sizeof(char16_t);
        }
      }
      if (accepted) folder.Flags[i] |= TAheadFolder::afAccepted;
      bytes += sizeof(TSearchRec) + record.Name.capacity() * sizeof(char16_t);
      folder.Records.push_back(std::move(record));
    }
  }
  if (Subfolders) {
    for (std::size_t i = 0; i < count && !Stopped() && !folder.Dropped; ++i)
      if (listing.IsFolder(i)) folder.Subfolders.push_back(std::uint32_t(i));
    bytes += folder.Subfolders.capacity() * sizeof(std::uint32_t);
  }
}

void TReadAhead::Finish(const std::shared_ptr<TAheadFolder>& Folder, std::size_t bytes) {
  TAheadFolder& folder = *Folder;
  std::size_t work = 0;
  bool freed = false;
  {
    const std::lock_guard<std::mutex> guard(fLock);
    folder.Bytes = bytes;
    folder.State = TAheadFolder::stDone;
    if (folder.Dropped) {
      const bool blocked = WorkersBlocked();
      --fAhead;
      OrderRemove(folder);
      folder.Listing.Close();
      freed = blocked && !WorkersBlocked();
    } else {
      fAheadBytes += bytes;
      Publish(folder);
      // The worker that read it goes on with the first of its subfolders itself.
      if (folder.InOrder && folder.Subfolders.size() > 1) work = folder.Subfolders.size() - 1;
    }
  }
  if (freed)
    fWork.notify_all();
  else
    WakeWorkers(work);
  fReady.notify_all();
}

void TReadAhead::Publish(TAheadFolder& Folder) {
  if (Folder.Subfolders.empty() || !Folder.Listing.IsOpen()) {
    OrderRemove(Folder);
    if (!Folder.WalkHolds) Folder.Listing.Close();
    return;
  }
  if (Folder.State == TAheadFolder::stTaken) {
    // The walk's own folder: nothing is pending before its subfolders.
    OrderInsertBefore(Folder, fOrderHead);
  } else {
    // Read ahead: it stays in its place in the order, its handle kept for its subfolders.
    Folder.Kept = true;
    ++fKeptHandles;
  }
}

void TReadAhead::CloseIfIdle(TAheadFolder& Folder) {
  if (Folder.Borrowers > 0 || Folder.WalkHolds || Folder.State == TAheadFolder::stRunning) return;
  // A subfolder left to the walk is opened inside it once the walk has taken it.
  if (Folder.LeftToWalk && Folder.State != TAheadFolder::stTaken && !Folder.Dropped) return;
  if (Folder.Kept && Folder.NextChild < Folder.Subfolders.size() && !Folder.Dropped) return;
  if (Folder.Kept) {
    Folder.Kept = false;
    --fKeptHandles;
  }
  OrderRemove(Folder);
  Folder.Listing.Close();
}

void TReadAhead::DropBelow(TAheadFolder& Folder) {
  for (std::size_t k = Folder.BegunTaken; k < Folder.Begun.size(); ++k) {
    TAheadFolder* const child = Folder.Begun[k].get();
    child->Dropped = true;
    if (child->State == TAheadFolder::stDone) {
      --fAhead;
      fAheadBytes -= child->Bytes;
      DropBelow(*child);
      CloseIfIdle(*child);
    }
    // One being read is let go by its reader when done.
  }
  Folder.Begun.clear();
  Folder.BegunTaken = 0;
  Folder.NextChild = Folder.Subfolders.size();
  if (Folder.State != TAheadFolder::stRunning) OrderRemove(Folder);
}

void TReadAhead::Release(TAheadFolder& Folder) {
  bool freed;
  {
    const std::lock_guard<std::mutex> guard(fLock);
    const bool blocked = WorkersBlocked();
    DropBelow(Folder);
    Folder.WalkHolds = false;
    CloseIfIdle(Folder);
    // Back in the parent, whose next subfolder comes after this one.
    const std::shared_ptr<TAheadFolder> parent = Folder.Parent.lock();
    fWalkAt = parent.get();
    fWalkNext = Folder.Position + 1;
    freed = blocked && !WorkersBlocked();
  }
  if (freed) fWork.notify_all();
}

bool TReadAhead::WorkersBlocked() const {
  return fAhead >= kMaxAhead || fAheadBytes >= kMaxAheadBytes || fKeptHandles >= fHandleBudget;
}

void TReadAhead::WakeWorkers(std::size_t Work) {
  // Each wake-up is a switch of threads: no more are woken than there is new work for.
  for (std::size_t k = 0; k < Work && k < std::size_t(fPlan.Most); ++k) fWork.notify_one();
}

}  // namespace zorvex
