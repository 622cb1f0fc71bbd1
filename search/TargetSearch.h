#pragma once
// The compiled search: the folders to walk with their masks, the excluded masks, and
// private copies of the entry tests. Built when a search begins and used by its walk
// alone (one thread); the caller's criteria can change meanwhile without effect on it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Directory.h"
#include "search/Criteria.h"
#include "search/PathRules.h"

namespace zorvex {

/// One folder to walk: its path (ending in a delimiter, or empty for the current folder),
/// whether to descend, the masks handed to the enumeration (one pass each) and the level bounds.
struct TTargetFolder {
  std::u16string Folder;
  bool Subfolders = false;
  TStringList FileMasks;
  std::uint16_t MinLevel = 0, MaxLevel = 0;

  /// Folders below this level (the range of a level) are not entered.
  static constexpr std::uint16_t kDeepestLevel = 0xFFFF;
  /// Whether the entries of a folder at `Level` (1 for this folder) are tested.
  bool TestsEntriesAt(std::uint16_t Level) const { return Level >= MinLevel; }
  /// Whether the subfolders of a folder at `Level` are walked.
  bool DescendsFrom(std::uint16_t Level) const {
    return Subfolders && (MaxLevel == 0 || MaxLevel > Level) && Level < kDeepestLevel;
  }
};

/// The target folders of a search, newest first, and the excluded masks. Owns its folders;
/// references to them stay valid while the list lives.
class TTargetFolderList {
 public:
  explicit TTargetFolderList(const TPathStyle& Style = NativePathStyle());
  TTargetFolderList(const TTargetFolderList&) = delete;
  TTargetFolderList& operator=(const TTargetFolderList&) = delete;

  int Count() const { return int(fFolders.size()); }
  /// The folder at Index (0 to Count() - 1; throws std::out_of_range otherwise).
  TTargetFolder& FolderAt(int Index);
  const TTargetFolder& FolderAt(int Index) const;
  /// The excluded masks, optionally with a path.
  TStringList& ExcludedFiles() { return fExcludedFiles; }
  const TStringList& ExcludedFiles() const { return fExcludedFiles; }

  /// The lowest index whose folder is Folder (compared as the style compares folders), or -1.
  int IndexOfFolder(const std::u16string& Folder) const;
  /// The target folder for Folder, expanded to a full path ending in a delimiter; a new one
  /// is inserted at index 0.
  TTargetFolder& AddFolder(const std::u16string& Folder);
  /// Whether an excluded mask hits the entry FileName of Folder.
  bool IsExcluded(const std::u16string& Folder, const std::u16string& FileName) const;

 private:
  const TPathStyle* fStyle;
  std::vector<std::unique_ptr<TTargetFolder>> fFolders;
  TStringList fExcludedFiles;
};

/// The criteria of one search compiled for its walk.
class TTargetSearch {
 public:
  explicit TTargetSearch(const TSearchCriteria& Criteria, const TPathStyle& Style = NativePathStyle());
  TTargetSearch(const TTargetSearch&) = delete;
  TTargetSearch& operator=(const TTargetSearch&) = delete;

  TTargetFolderList& TargetFolders() { return fTargetFolders; }
  const TTargetFolderList& TargetFolders() const { return fTargetFolders; }
  TAttributeCriteria& Attribute() { return fAttribute; }
  const TAttributeCriteria& Attribute() const { return fAttribute; }
  TDateTimeCriteria& TimeStamp() { return fTimeStamp; }
  const TDateTimeCriteria& TimeStamp() const { return fTimeStamp; }
  TSizeCriteria& Size() { return fSize; }
  const TSizeCriteria& Size() const { return fSize; }
  TContentCriteria& Content() { return fContent; }
  const TContentCriteria& Content() const { return fContent; }

  /// Whether the entry SR of Folder (ending in a delimiter) passes: attributes, size, time
  /// stamps, excluded masks and last the contained text, the only test that opens the file.
  /// Once `Stop` (if given) is raised, a content test being read ends and answers false.
  bool Matches(const std::u16string& Folder, const TSearchRec& SR, const std::atomic<bool>* Stop = nullptr) const;
  /// The same for an entry of the open folder `Open` (the walk's): the content test opens
  /// the file inside it, so the length of its full path does not matter.
  bool Matches(const std::u16string& Folder, const TSearchRec& SR, const TFolderListing& Open,
               const std::atomic<bool>* Stop = nullptr) const;
  /// The tests of the record alone, in the order Matches runs them: attributes, size,
  /// time stamps and excluded masks; everything but the contained text.
  bool MatchesRecord(const std::u16string& Folder, const TSearchRec& SR) const;
  /// Whether the criteria test files' contents (and so open them).
  bool TestsContent() const { return fContent.PhraseLen() > 0; }

 private:
  bool Test(const std::u16string& Folder, const TSearchRec& SR, const TFolderListing* Open,
            const std::atomic<bool>* Stop) const;
  void Compile(const TFileCriteria& Files);

  const TPathStyle* fStyle;
  TTargetFolderList fTargetFolders;
  TAttributeCriteria fAttribute;
  TDateTimeCriteria fTimeStamp;
  TSizeCriteria fSize;
  TContentCriteria fContent;
};

}  // namespace zorvex
