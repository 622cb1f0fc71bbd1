/*
 * Walks folder trees and records their folders, entries and tag texts in flat parallel arrays,
 * taking over from the previous index what has not changed. BuildIndex runs one TBuilder, which
 * walks the roots in turn, depth first, and adds a folder with all its entries before going into
 * its subfolders. A folder, entry or tag is known by its position in the arrays, so whatever adds
 * one must append to every array of its kind. Size and times decide whether an old tag text is
 * copied or the file is opened again. MergeRoots stands apart and reduces two lists of roots to
 * those not covered by another.
 */
#include "index/IndexBuilder.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/Directory.h"
#include "platform/FileNames.h"
#include "platform/MappedFile.h"
#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "search/TagText.h"
#include "tags/Tonwerk.h"

namespace zorvex {

namespace {

// Good for one build, since Build moves the data out. The old index, the options and the summary
// are held by pointer or reference and must outlive the builder.
class TBuilder {
 public:
  TBuilder(const TIndexFile* old, const TIndexBuildOptions& options, TIndexSummary& summary)
      : fOld(old), fOptions(options), fSummary(summary) {}

  TIndexData Build(const std::vector<std::string>& roots) {
    // Taken before the walk, so that a folder changed while the walk runs has times later than
    // BuiltAt and is listed again by the next build.
    fData.BuiltAt = Now();
    // The array has one element more than there are folders: folder f owns the entries from
    // element f up to, not including, element f + 1. Folders with 3, 0 and 2 entries give 0, 3, 3,
    // 5.
    fData.FolderFirstEntry.push_back(0);
    if (fOld != nullptr) {
      fOldFolders.reserve(fOld->FolderCount());
      for (std::size_t f = 0; f < fOld->FolderCount(); ++f) fOldFolders.emplace(fOld->FolderPath(f), std::uint32_t(f));
    }
    for (const std::string& root : roots) {
      TIndexRoot r;
      r.Path = root;
      r.Identity = FileSystemIdentity(root);
      // A root now on another file system than before is read anew: its folders' times
      // say nothing about this one.
      fReuse = false;
      if (fOld != nullptr)
        for (const TIndexRoot& o : fOld->Roots())
          if (o.Path == root && o.Identity == r.Identity) fReuse = true;
      // The number the root is about to get: Walk adds a record for it first, even if it cannot be
      // opened.
      r.Folder = std::uint32_t(fData.FolderSubtreeEnd.size());
      fData.Roots.push_back(r);
      Walk(root);
    }
    fSummary.Folders = fData.FolderSubtreeEnd.size();
    fSummary.Entries = fData.Size.size();
    // The counts must match as well, because something that is gone raises no counter: a root
    // dropped from the list leaves all three at zero but gives fewer folders. Creation and access
    // times play no part.
    fSummary.SameAsOld = fOld != nullptr && fSummary.FoldersListed == 0 && fSummary.FilesChanged == 0 &&
                         fSummary.TagsRead == 0 && fOld->FolderCount() == fSummary.Folders &&
                         fOld->EntryCount() == fSummary.Entries && fOld->Roots().size() == fData.Roots.size();
    for (std::size_t r = 0; r < fData.Roots.size() && fSummary.SameAsOld; ++r)
      fSummary.SameAsOld = fOld->Roots()[r].Path == fData.Roots[r].Path &&
                           fOld->Roots()[r].Identity == fData.Roots[r].Identity &&
                           fOld->Roots()[r].Folder == fData.Roots[r].Folder;
    return std::move(fData);
  }

 private:
  // One folder on the path from the root to where the walk is. Next is the position in Subfolders
  // of the name to enter next, and Opened tells whether Id was put into the descent and must be
  // taken out again.
  struct TFrame {
    std::uint32_t Folder;
    std::string Path;
    std::vector<std::string> Subfolders;
    std::size_t Next = 0;
    TFolderId Id;
    bool Opened = false;
  };

  std::int64_t Now() const { return fOptions.Now ? fOptions.Now() : UnixNowNanoseconds(); }

  // Keeps its own stack, so deep trees do not use up the call stack. Folders are numbered as they
  // are entered, which puts everything below a folder directly after it.
  void Walk(const std::string& root) {
    std::vector<TFrame> stack;
    std::unordered_map<TFolderId, std::uint32_t, TFolderIdHash> descent;  // the folders entered, by identity
    TFolderListing listing;
    auto enter = [&](const std::string& path) {
      // Asked once per folder. The exception leaves Build as well, so a stopped build returns no
      // data.
      if (fOptions.Stop != nullptr && fOptions.Stop->load()) throw TIndexStopped();
      const bool opened = listing.OpenHandle(path);
      TFrame frame;
      frame.Folder = std::uint32_t(fData.FolderSubtreeEnd.size());
      frame.Path = path;
      frame.Opened = opened;
      if (opened) frame.Id = listing.Id();
      // A folder already entered above on this descent is reached through a link: the
      // walk does not enter it again. It is kept as a link to that folder, for walks that
      // start below it.
      const auto above = opened ? descent.find(frame.Id) : descent.end();
      if (above != descent.end()) {
        AddLink(path, frame.Id, above->second);
        listing.Close();
        return;
      }
      if (opened) descent.emplace(frame.Id, frame.Folder);
      AddFolder(listing, opened, path, frame.Subfolders);
      listing.Close();
      stack.push_back(std::move(frame));
    };
    enter(root);
    while (!stack.empty()) {
      TFrame& top = stack.back();
      if (top.Next == top.Subfolders.size()) {
        // All subfolders are done, so the count is now the end of this subtree. For folder 0
        // holding 1 and 3, with 2 inside 1, the ends are 4, 3, 3, 4.
        fData.FolderSubtreeEnd[top.Folder] = std::uint32_t(fData.FolderSubtreeEnd.size());
        // Keeps just the folders above the current one in the map, so a folder met again beside
        // this one, not below it, is walked in full. Must come before pop_back, which ends the
        // life of top.
        if (top.Opened) descent.erase(top.Id);
        stack.pop_back();
        continue;
      }
      // The paths carry their closing slash, and a root must bring its own: "/music" would give
      // "/musicrock/". Entering may move the stack's elements, so top is not used after this line.
      const std::string child = top.Path + top.Subfolders[top.Next++] + '/';
      enter(child);
    }
  }

  // Writes what folders and links have in common. The caller must still append the times, the
  // flags and the closing FolderFirstEntry, or the arrays fall out of step.
  void AddFolderRecord(const std::string& path, const TFolderId& id, std::uint32_t link) {
    const std::uint32_t folder = std::uint32_t(fData.FolderSubtreeEnd.size());
    fData.FolderPaths += path;
    fData.FolderPathEnds.push_back(fData.FolderPaths.size());
    fData.FolderSubtreeEnd.push_back(folder + 1);
    fData.FolderDevice.push_back(id.Device);
    fData.FolderInode.push_back(id.Inode);
    fData.FolderLink.push_back(link);
  }

  void AddLink(const std::string& path, const TFolderId& id, std::uint32_t target) {
    AddFolderRecord(path, id, target);
    fData.FolderModified.push_back(0);
    fData.FolderChanged.push_back(0);
    fData.FolderFlags.push_back(0);
    // Repeats the current count, which gives the link an empty range of entries.
    fData.FolderFirstEntry.push_back(std::uint32_t(fData.Size.size()));
  }

  // Adds the folder at `path` and its entries; `subfolders` gets the names to walk.
  void AddFolder(TFolderListing& listing, bool opened, const std::string& path, std::vector<std::string>& subfolders) {
    AddFolderRecord(path, opened ? listing.Id() : TFolderId{}, kNoLink);
    TEntryTimes times;
    const bool timed = opened && listing.FolderTimes(times);
    fData.FolderModified.push_back(timed ? times.Modified : 0);
    fData.FolderChanged.push_back(timed ? times.Changed : 0);

    const auto known = fReuse ? fOldFolders.find(std::string_view(path)) : fOldFolders.end();
    // An unreadable folder or a link was stored without a full set of names, so its old record
    // cannot stand in for a listing.
    const bool hadFolder = known != fOldFolders.end() && (fOld->FolderFlags(known->second) & ifUnreadable) == 0 &&
                           fOld->FolderLink(known->second) == kNoLink;
    // The 0 is a placeholder; the uses below all depend on hadFolder.
    const std::uint32_t oldFolder = hadFolder ? known->second : 0;
    // The rule of mlocate: a folder whose times are as they were, and were already old
    // when they were recorded, holds the same names.
    const bool settled = hadFolder && timed && fOld->FolderModified(oldFolder) == times.Modified &&
                         fOld->FolderChanged(oldFolder) == times.Changed &&
                         std::max(times.Modified, times.Changed) + kSettledNanoseconds <= fOld->BuiltAt();
    std::vector<std::string_view> names;
    // Stays false for a folder that could not be opened, which is then flagged unreadable; a
    // listing replaces it with its own result.
    bool readable = timed;
    if (settled) {
      // Only the listing is saved here. The entries are still described one by one below, as a
      // file's content can change without touching its folder's times.
      for (std::uint32_t e = fOld->FirstEntry(oldFolder); e < fOld->EndEntry(oldFolder); ++e) names.push_back(fOld->Name(e));
    } else if (opened) {
      ++fSummary.FoldersListed;
      readable = listing.Read();
      if (readable)
        for (std::size_t i = 0; i < listing.Count(); ++i) names.push_back(listing.NameBytes(i));
    }
    fData.FolderFlags.push_back(readable ? 0u : std::uint32_t(ifUnreadable));

    // The last index's entries of this folder, by name, for the ones whose tag it read.
    std::unordered_map<std::string_view, std::uint32_t> oldEntries;
    // Filled for folders listed anew too, so one added file does not cause the tags of its
    // neighbours to be read again.
    if (hadFolder)
      for (std::uint32_t e = fOld->FirstEntry(oldFolder); e < fOld->EndEntry(oldFolder); ++e)
        oldEntries.emplace(fOld->Name(e), e);

    const std::u16string folder16 = DecodeFileName(path);
    std::u16string file16;
    TSearchRec rec;
    for (const std::string_view name : names) {
      TEntryTimes t;
      // Must stay ahead of the first append, so that a skipped name leaves no half entry in the
      // arrays.
      if (!listing.DescribeName(name, rec, t)) continue;  // gone since it was listed
      fData.Names.append(name);
      fData.NameEnds.push_back(fData.Names.size());
      fData.Size.push_back(std::uint64_t(rec.Size));
      fData.Attr.push_back(std::uint32_t(rec.Attr));
      fData.Created.push_back(t.Created);
      fData.Modified.push_back(t.Modified);
      fData.Accessed.push_back(t.Accessed);
      fData.Changed.push_back(t.Changed);
      const auto before = oldEntries.find(name);
      // A new name counts as changed too. A removed one does not, and shows in the number of
      // entries instead.
      const bool same = before != oldEntries.end() && fOld->Size(before->second) == std::uint64_t(rec.Size) &&
                        fOld->Modified(before->second) == t.Modified && fOld->Changed(before->second) == t.Changed;
      if (!same) ++fSummary.FilesChanged;
      file16 = folder16;
      file16 += rec.Name;
      std::uint32_t tag = kNoTag;
      if ((rec.Attr & faArchive) != 0 && TakesTagTest(file16)) {
        // A file without a tag also gets a tag record, with empty texts, so it is not opened again
        // until its size or times change. kNoTag stands for a file that was not put to the test.
        const std::uint32_t oldTag = before != oldEntries.end() ? fOld->Tag(before->second) : kNoTag;
        if (oldTag != kNoTag && fOld->TagSize(oldTag) == std::uint64_t(rec.Size) &&
            fOld->TagModified(oldTag) == t.Modified && fOld->TagChanged(oldTag) == t.Changed) {
          fOld->CheckTagTexts();
          tag = AddTag(rec, t, fOld->TagTexts(oldTag));
        } else {
          tag = AddTag(rec, t, ReadTagTexts(listing, name, file16));
          ++fSummary.TagsRead;
        }
      }
      fData.Tag.push_back(tag);
      // Copied, because the name may point into the listing, which is closed before the subfolders
      // are walked.
      if ((rec.Attr & faDirectory) != 0) subfolders.emplace_back(name);
      // Reports at 1024, 2048 and so on, counted over the whole build and not per folder.
      if (fOptions.Progress && (fData.Size.size() & 0x3FF) == 0) {
        fSummary.Folders = fData.FolderSubtreeEnd.size();
        fSummary.Entries = fData.Size.size();
        fOptions.Progress(fSummary);
      }
    }
    fData.FolderFirstEntry.push_back(std::uint32_t(fData.Size.size()));
  }

  std::uint32_t AddTag(const TSearchRec& rec, const TEntryTimes& t, std::u16string_view texts) {
    fData.TagSize.push_back(std::uint64_t(rec.Size));
    fData.TagModified.push_back(t.Modified);
    fData.TagChanged.push_back(t.Changed);
    fData.TagTexts.append(texts);
    fData.TagTextEnds.push_back(fData.TagTexts.size());
    return std::uint32_t(fData.TagSize.size() - 1);
  }

  // The search texts of the tag of an MP3 file, read as the tag test reads it; none when
  // it cannot be opened or has no tag.
  std::u16string ReadTagTexts(const TFolderListing& listing, std::string_view name, const std::u16string& file16) {
    std::u16string texts;
    TFileStream file;
    if (file.OpenIn(listing, name, true) != TOpenResult::Ok) return texts;
    TID3v2Tag tag;
    const TFileInHand inHand(file16);  // the reader's reports name the file through it
    // The result is not looked at; the text frames the tag holds afterwards are used.
    tag.ReadFromOpenFile(file);
    for (const TID3v2Frame* frame : tag.GetAllTextFrames()) {
      try {
        texts += TagSearchText(*frame);
        // Ends each text, so that "Song" and "Ann" do not run together as "SongAnn".
        texts += u'\0';
      } catch (...) {
        // A frame whose text cannot be taken never matches; it is left out.
      }
    }
    return texts;
  }

  const TIndexFile* fOld;
  const TIndexBuildOptions& fOptions;
  TIndexSummary& fSummary;
  TIndexData fData;
  bool fReuse = false;
  // Keys are views of the old index's paths, which must stay in place during the build.
  std::unordered_map<std::string_view, std::uint32_t> fOldFolders;
};

// A plain prefix test that relies on the closing slash: "/music2/" is not inside "/music/", but
// "/music2" would be inside "/music". A path is inside itself.
bool Inside(const std::string& inner, const std::string& outer) {
  return inner.size() >= outer.size() && inner.compare(0, outer.size(), outer) == 0;
}

}  // namespace

TIndexData BuildIndex(const std::vector<std::string>& roots, const TIndexFile* old, const TIndexBuildOptions& options,
                      TIndexSummary& summary) {
  summary = {};
  return TBuilder(old, options, summary).Build(roots);
}

// Keeps the order, the given roots first. Given "/a/b/" and previous "/a/", the result is "/a/"
// alone.
std::vector<std::string> MergeRoots(const std::vector<std::string>& given, const std::vector<std::string>& previous) {
  std::vector<std::string> all = given;
  all.insert(all.end(), previous.begin(), previous.end());
  std::vector<std::string> merged;
  for (std::size_t i = 0; i < all.size(); ++i) {
    bool covered = false;
    // Equal roots cover each other, so j < i lets the first of them stay; without it both would be
    // dropped.
    for (std::size_t j = 0; j < all.size() && !covered; ++j)
      covered = j != i && Inside(all[i], all[j]) && (all[i] != all[j] || j < i);
    if (!covered) merged.push_back(all[i]);
  }
  return merged;
}

}  // namespace zorvex
