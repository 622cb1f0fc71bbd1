#include "search/ReadAhead.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "platform/FileNames.h"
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

}  // namespace

void SetDefaultSearchJobs(int Jobs) { gDefaultJobs = Jobs < 0 ? 0 : Jobs; }

int DefaultSearchJobs() { return gDefaultJobs; }

namespace {

// Whether the local folder at `path` answers as a disk does when its folders are not in
// memory (a cold cache): the folder and a few of its subfolders are read, and most of
// them took longer than a folder in memory ever does (one slow read can be the scheduler's
// doing). What is read stays in memory for the walk.
bool AnswersFromDisk(const std::string& path) {
  constexpr int kProbes = 8;
  constexpr auto kInMemory = std::chrono::microseconds(80);  // a listing from memory: a few us
  int read = 0, slow = 0;
  auto timedRead = [&](TFolderListing& listing, auto&& open) {
    const auto start = std::chrono::steady_clock::now();
    const bool opened = open(listing);
    if (!opened) return false;
    ++read;
    if (std::chrono::steady_clock::now() - start > kInMemory) ++slow;
    return true;
  };
  TFolderListing folder;
  if (!timedRead(folder, [&](TFolderListing& l) { return l.Open(path); })) return false;
  for (std::size_t i = 0; i < folder.Count() && read <= kProbes; ++i) {
    if (!folder.IsFolder(i)) continue;
    TFolderListing child;
    timedRead(child, [&](TFolderListing& l) { return l.OpenChild(folder, folder.NameBytes(i)); });
  }
  return 2 * slow > read;
}

}  // namespace

int ReadAheadWorkersFor(int Jobs, const std::string& Path) {
  int jobs = Jobs > 0 ? Jobs : DefaultSearchJobs();
  if (jobs == 0) jobs = IsRemoteFileSystem(Path) || AnswersFromDisk(Path) ? kRemoteWorkers : 1;
  if (jobs <= 1) return 1;
  const std::size_t spare = SpareFileHandles();
  if (spare < kHandleMargin + 2 * kHandlesPerWorker) return 1;
  const std::size_t room = (spare - kHandleMargin) / (2 * kHandlesPerWorker);
  return int(std::min<std::size_t>(std::size_t(jobs), room));
}

TReadAhead::TReadAhead(const TTargetSearch& Search, const TTargetFolder& Target,
                       const std::vector<TNamePattern>& Patterns, const std::atomic<bool>& Stop, int Workers)
    : fSearch(Search),
      fTarget(Target),
      fPatterns(Patterns),
      fStop(Stop),
      fHandleBudget(SpareFileHandles() / 4),
      fRoot(std::make_shared<TAheadFolder>()) {
  fRoot->Path = Target.Folder;
  fRoot->Name = EncodeFileName(Target.Folder);
  fPending.insert(fRoot.get());
  try {
    for (int i = 0; i < Workers; ++i) fWorkers.emplace_back([this] { Work(); });
  } catch (...) {
    // Fewer workers than asked for still read ahead; with none the walk reads alone.
  }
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
      lock.lock();
      continue;
    }
    fWork.wait(lock);
  }
}

bool TReadAhead::Take(TAheadFolder& Folder) {
  std::unique_lock<std::mutex> lock(fLock);
  for (;;) {
    switch (Folder.State) {
      case TAheadFolder::stTaken:
        return true;
      case TAheadFolder::stDone:
        Folder.State = TAheadFolder::stTaken;
        --fAhead;
        fAheadBytes -= Folder.Bytes;
        lock.unlock();
        fWork.notify_all();  // room ahead again
        return true;
      case TAheadFolder::stPending: {
        // No worker has begun it: reading it here is sooner than waiting for one.
        if (Stopped()) return false;
        fPending.erase(&Folder);
        Folder.State = TAheadFolder::stRunning;
        ++fAhead;
        const std::shared_ptr<TAheadFolder> folder = Folder.shared_from_this();
        lock.unlock();
        Read(folder);
        lock.lock();
        break;
      }
      case TAheadFolder::stRunning:
        if (Stopped()) return false;
        fReady.wait_for(lock, kTakeStep);
        break;
    }
  }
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
    ReadInto(Folder, parent, above, subfolders, bytes);
  } catch (...) {
    // Out of memory or threads: what was learnt stands, the rest of the folder is not read.
    folder.ReadOk = false;
    subfolders.clear();
  }
  Finish(Folder, subfolders, bytes);
}

void TReadAhead::ReadInto(const std::shared_ptr<TAheadFolder>& Folder, const std::shared_ptr<TAheadFolder>& parent,
                          const std::vector<TFolderId>& above,
                          std::vector<std::shared_ptr<TAheadFolder>>& subfolders, std::size_t& bytes) {
  TAheadFolder& folder = *Folder;
  if (!Stopped() && !folder.Dropped) {
    bool borrowed = false;
    folder.Opened = OpenFolder(folder, parent, borrowed);
    if (parent) {
      const std::lock_guard<std::mutex> guard(fLock);
      SubfolderOpened(*parent, borrowed);
    }
  }
  const bool cycle =
      folder.Opened && std::find(above.begin(), above.end(), folder.Listing.Id()) != above.end();
  // A cycle is left to the walk, which does not enter it.
  if (folder.Opened && !cycle && !Stopped() && !folder.Dropped) folder.ReadOk = folder.Listing.Read();
  if (folder.ReadOk) {
    const TFolderListing& listing = folder.Listing;
    const std::size_t count = listing.Count();
    folder.Flags.assign(count, 0);
    folder.Records.resize(count);
    bytes += count * (sizeof(TSearchRec) + 16);
    if (fTarget.TestsEntriesAt(folder.Level)) {
      for (std::size_t i = 0; i < count && !Stopped() && !folder.Dropped; ++i) {
        const std::string_view name = listing.NameBytes(i);
        bool selected = false;
        for (const TNamePattern& pattern : fPatterns) selected = selected || pattern.Matches(name);
        TSearchRec& record = folder.Records[i];
        if (!selected || !listing.Describe(i, record)) continue;
        folder.Flags[i] = TAheadFolder::afDescribed;
        bytes += record.Name.size() * sizeof(char16_t);
        if (fSearch.Matches(folder.Path, record, listing, &fStop)) folder.Flags[i] |= TAheadFolder::afAccepted;
      }
    }
    if (fTarget.DescendsFrom(folder.Level)) {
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
      folder.Unopened = subfolders.size();
      for (const auto& child : subfolders) fPending.insert(child.get());
      folder.Subfolders = std::move(subfolders);
      // Its subfolders open inside it while handles are plentiful; else by their paths.
      if (folder.Unopened > 0 && folder.Listing.IsOpen() && fKeptHandles < fHandleBudget) {
        folder.Kept = true;
        ++fKeptHandles;
      } else {
        folder.Listing.Close();
      }
    }
  }
  fWork.notify_all();
  fReady.notify_all();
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
  }
  fWork.notify_all();
}

}  // namespace zorvex
