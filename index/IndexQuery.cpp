#include "index/IndexQuery.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/FileNames.h"
#include "platform/MappedFile.h"
#include "search/TagText.h"
#include "search/TargetSearch.h"

namespace zorvex {

namespace {

// The record the walk would have made of a stored entry (its name left to the caller).
void StoredRecord(const TIndexFile& index, std::size_t e, TSearchRec& rec) {
  rec.Attr = std::int32_t(index.Attr(e));
  rec.Size = std::int64_t(index.Size(e));
  rec.FindData.ftCreationTime = FileTimeFromUnixNanoseconds(index.Created(e));
  rec.FindData.ftLastWriteTime = FileTimeFromUnixNanoseconds(index.Modified(e));
  rec.FindData.ftLastAccessTime = FileTimeFromUnixNanoseconds(index.Accessed(e));
}

bool Inside(std::string_view inner, std::string_view outer) {
  return inner.size() >= outer.size() && inner.compare(0, outer.size(), outer) == 0;
}

// The folder whose name ends the stored path of folder `f`.
std::string_view LastName(const TIndexFile& index, std::uint32_t f) {
  std::string_view path = index.FolderPath(f);
  path.remove_suffix(1);
  return path.substr(path.rfind('/') + 1);
}

// The folder whose entries and subfolders a folder shows: the one a link names, else itself.
std::uint32_t Source(const TIndexFile& index, std::uint32_t f) {
  return index.FolderLink(f) == kNoLink ? f : index.FolderLink(f);
}

// The stored folder that shows what the folder `rest` (names ending in "/") below the
// stored folder `from` holds, following links back up; none when it was not there.
std::optional<std::uint32_t> Resolve(const TIndexFile& index, std::uint32_t from, std::string_view rest) {
  std::uint32_t at = from;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
    std::optional<std::uint32_t> child;
    for (std::uint32_t c = at + 1; c < index.SubtreeEnd(at) && !child; c = index.SubtreeEnd(c))
      if (LastName(index, c) == name) child = Source(index, c);
    if (!child) return std::nullopt;
    at = *child;
  }
  return at;
}

// The stored folder of each target folder (or none: covered by a root, but not there
// when the index was made). Throws TIndexError for a folder that no root covers.
std::vector<std::optional<std::uint32_t>> PlaceTargets(const TIndexFile& index, const TTargetSearch& search) {
  const TTargetFolderList& targets = search.TargetFolders();
  std::vector<std::optional<std::uint32_t>> places(std::size_t(targets.Count()));
  std::vector<bool> rootChecked(index.Roots().size(), false);
  for (int i = 0; i < targets.Count(); ++i) {
    const std::string path = EncodeFileName(targets.FolderAt(i).Folder);
    std::optional<std::size_t> root;
    for (std::size_t r = 0; r < index.Roots().size() && !root; ++r)
      if (!path.empty() && Inside(path, index.Roots()[r].Path)) root = r;
    if (!root)
      throw TIndexError("the index '" + index.Path() + "' does not cover '" + (path.empty() ? "." : path) +
                        "' (add it with: zorvex-cli index LOCATION)");
    const TIndexRoot& covering = index.Roots()[*root];
    if (!rootChecked[*root]) {
      rootChecked[*root] = true;
      const std::string now = FileSystemIdentity(covering.Path);
      if (!now.empty() && !covering.Identity.empty() && now != covering.Identity)
        throw TIndexError("'" + covering.Path + "' is now on another file system than when the index '" + index.Path() +
                          "' was made (run zorvex-cli index again)");
    }
    places[std::size_t(i)] = Resolve(index, covering.Folder, std::string_view(path).substr(covering.Path.size()));
  }
  return places;
}

// One search over an index.
class TIndexSearch {
 public:
  TIndexSearch(const TIndexFile& index, const TSearchCriteria& criteria, const TIndexQueryEvents& events,
               const std::atomic<bool>* stop)
      : fIndex(index), fLive(criteria), fStored(criteria), fEvents(events), fStop(stop) {
    // Last-access times move whenever a file is read: they are judged on the disk's.
    fStored.TimeStamp().SetAccessedBefore(0);
    fStored.TimeStamp().SetAccessedAfter(0);
    fContent = fLive.TestsContent();
    if (fContent) {
      fTagPhrase = TagSearchPhrase(fLive.Content().TargetPhrase());
      fIndex.CheckTagTexts();
    }
    fNeedsName = !fLive.TargetFolders().ExcludedFiles().empty();
  }

  TIndexQueryCounts Run() {
    const std::vector<std::optional<std::uint32_t>> places = PlaceTargets(fIndex, fLive);
    const TTargetFolderList& targets = fLive.TargetFolders();
    // In the order they first appeared: the list holds the newest first.
    for (int i = targets.Count() - 1; i >= 0 && !Stopped(); --i) {
      const TTargetFolder& target = targets.FolderAt(i);
      if (places[std::size_t(i)]) {
        SearchTarget(target, *places[std::size_t(i)]);
      } else {
        // Not there when the index was made: the walk would announce it and find nothing.
        ++fCounts.Folders;
        if (fEvents.OnFolder) fEvents.OnFolder(target.Folder);
      }
    }
    return fCounts;
  }

 private:
  bool Stopped() const { return fStop != nullptr && fStop->load(std::memory_order_relaxed); }

  // The walk of one target folder over the stored tree: depth-first, pre-order, the
  // subfolders in the order they were listed; a folder whose identity is already on the
  // descent (a link cycle) is not entered; a link back up shows the folder it names.
  void SearchTarget(const TTargetFolder& target, std::uint32_t top) {
    std::vector<TNamePattern> patterns;
    for (const std::u16string& mask : target.FileMasks) patterns.emplace_back(mask);
    struct TVisit {
      std::uint32_t Source;
      std::size_t PathLength;  // of fDiskFolder
      std::uint32_t Next;      // the next stored child
      bool Descend;
    };
    std::vector<TVisit> stack;
    std::unordered_set<TFolderId, TFolderIdHash> descent;
    auto idOf = [this](std::uint32_t f) { return TFolderId{fIndex.FolderDevice(f), fIndex.FolderInode(f)}; };
    auto enter = [&](std::uint32_t source) {
      const std::uint16_t level = std::uint16_t(stack.size() + 1);
      const TFolderId id = idOf(source);
      if (!(id == TFolderId{})) descent.insert(id);
      ++fCounts.Folders;
      fFolder = DecodeFileName(fDiskFolder);
      if (fEvents.OnFolder) fEvents.OnFolder(fFolder);
      const bool readable = (fIndex.FolderFlags(source) & ifUnreadable) == 0;
      if (readable && target.TestsEntriesAt(level))
        for (std::size_t m = patterns.size(); m-- > 0 && !Stopped();)
          for (std::uint32_t e = fIndex.FirstEntry(source); e < fIndex.EndEntry(source) && !Stopped(); ++e)
            if (patterns[m].Matches(fIndex.Name(e))) Judge(e);
      stack.push_back({source, fDiskFolder.size(), source + 1, readable && target.DescendsFrom(level)});
    };
    fDiskFolder = EncodeFileName(target.Folder);
    enter(top);
    while (!stack.empty() && !Stopped()) {
      TVisit& visit = stack.back();
      if (!visit.Descend || visit.Next >= fIndex.SubtreeEnd(visit.Source)) {
        const TFolderId id = idOf(visit.Source);
        if (!(id == TFolderId{})) descent.erase(id);
        stack.pop_back();
        if (!stack.empty()) fDiskFolder.resize(stack.back().PathLength);
        continue;
      }
      const std::uint32_t child = visit.Next;
      visit.Next = fIndex.SubtreeEnd(child);
      const std::uint32_t source = Source(fIndex, child);
      if (descent.count(idOf(source)) > 0) continue;
      fDiskFolder.resize(visit.PathLength);
      fDiskFolder += LastName(fIndex, child);
      fDiskFolder += '/';
      enter(source);
    }
  }

  // The stored entry first, then the disk's.
  void Judge(std::uint32_t e) {
    StoredRecord(fIndex, e, fRecord);
    fRecord.Name.clear();
    if (fNeedsName) DecodeFileNameInto(fIndex.Name(e), fRecord.Name);
    if (!fStored.MatchesRecord(fFolder, fRecord)) return;
    bool tagTest = false;
    if (fContent) {
      // An entry with tag texts was given them because the tag test is its content test.
      // Else the name alone tells as well as the path: the test looks at the last three
      // code units, and a name too short for them leaves a "/" among them.
      if (fIndex.Tag(e) != kNoTag) {
        tagTest = true;
      } else {
        if (!fNeedsName) DecodeFileNameInto(fIndex.Name(e), fRecord.Name);
        tagTest = TakesTagTest(fRecord.Name);
      }
      if (tagTest && !StoredTagHolds(e)) return;
    }
    // Checked on the disk before it is reported.
    fDiskPath.assign(fDiskFolder);
    fDiskPath.append(fIndex.Name(e));
    TEntryTimes times;
    if (!DescribePath(fDiskPath, fDisk, times)) {
      ++fCounts.Gone;
      return;
    }
    const bool same = fDisk.Attr == std::int32_t(fIndex.Attr(e)) && std::uint64_t(fDisk.Size) == fIndex.Size(e) &&
                      times.Modified == fIndex.Modified(e) && times.Changed == fIndex.Changed(e) &&
                      times.Created == fIndex.Created(e);
    bool matches;
    if (!same) {
      ++fCounts.Changed;
      matches = fLive.Matches(fFolder, fDisk, fStop);
    } else {
      matches = fLive.MatchesRecord(fFolder, fDisk);
      if (matches && fContent && !tagTest) matches = fLive.Content().Matches(fFolder + fDisk.Name, fStop);
    }
    if (!matches) return;
    ++fCounts.Matches;
    if (fEvents.OnMatch) fEvents.OnMatch(fFolder, fDisk);
  }

  bool StoredTagHolds(std::uint32_t e) const {
    const std::uint32_t tag = fIndex.Tag(e);
    if (tag == kNoTag) return false;  // not a regular file, so the tag test cannot open it
    const std::u16string_view texts = fIndex.TagTexts(tag);
    for (std::size_t from = 0; from < texts.size();) {
      const std::size_t nul = texts.find(u'\0', from);
      const std::size_t to = nul == std::u16string_view::npos ? texts.size() : nul;
      if (TagSearchTextHolds(texts.substr(from, to - from), fTagPhrase)) return true;
      from = to + 1;
    }
    return false;
  }

  const TIndexFile& fIndex;
  TTargetSearch fLive;    // the criteria as given
  TTargetSearch fStored;  // without the last-access bounds, for the stored records
  const TIndexQueryEvents& fEvents;
  const std::atomic<bool>* fStop;
  bool fContent = false;
  bool fNeedsName = false;
  std::u16string fTagPhrase;
  TIndexQueryCounts fCounts;
  std::u16string fFolder;
  std::string fDiskFolder, fDiskPath;  // the folder being walked, as the disk's bytes
  TSearchRec fRecord, fDisk;
};

}  // namespace

TIndexQueryCounts SearchIndex(const TIndexFile& index, const TSearchCriteria& criteria,
                              const TIndexQueryEvents& events, const std::atomic<bool>* Stop) {
  return TIndexSearch(index, criteria, events, Stop).Run();
}

}  // namespace zorvex
