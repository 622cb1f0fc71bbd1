#include "search/TargetSearch.h"

namespace zorvex {

// --- TTargetFolderList ---------------------------------------------------------------

TTargetFolderList::TTargetFolderList(const TPathStyle& Style) : fStyle(&Style) {}

TTargetFolder& TTargetFolderList::FolderAt(int Index) { return *fFolders.at(std::size_t(Index)); }

const TTargetFolder& TTargetFolderList::FolderAt(int Index) const { return *fFolders.at(std::size_t(Index)); }

int TTargetFolderList::IndexOfFolder(const std::u16string& Folder) const {
  for (std::size_t i = 0; i < fFolders.size(); ++i)
    if (SameFolder(fFolders[i]->Folder, Folder, *fStyle)) return int(i);
  return -1;
}

TTargetFolder& TTargetFolderList::AddFolder(const std::u16string& Folder) {
  const std::u16string full = AddTrailingDelimiter(fStyle->ExpandFileName(Folder), *fStyle);
  if (const int index = IndexOfFolder(full); index >= 0) return *fFolders[std::size_t(index)];
  auto folder = std::make_unique<TTargetFolder>();
  folder->Folder = full;
  // The walk takes folders from the last index down, so inserting at the front keeps
  // them in the order in which they first appeared.
  fFolders.insert(fFolders.begin(), std::move(folder));
  return *fFolders.front();
}

bool TTargetFolderList::IsExcluded(const std::u16string& Folder, const std::u16string& FileName) const {
  for (auto mask = fExcludedFiles.rbegin(); mask != fExcludedFiles.rend(); ++mask)
    if (PathMaskMatch(Folder, FileName, *mask, *fStyle)) return true;
  return false;
}

// --- TTargetSearch -------------------------------------------------------------------

TTargetSearch::TTargetSearch(const TSearchCriteria& Criteria, const TPathStyle& Style)
    : fStyle(&Style), fTargetFolders(Style) {
  Compile(Criteria.Files());
  fAttribute.Assign(Criteria.Attribute());
  fTimeStamp.Assign(Criteria.TimeStamp());
  fSize.Assign(Criteria.Size());
  fContent.Assign(Criteria.Content());
  // A phrase lives in files only. Going through the set also clears every bit that the
  // set cannot express.
  if (fContent.PhraseLen() > 0)
    fAttribute.SetAttributes(TFileAttributes(fAttribute.Attributes() & ~(1u << ffDirectory)));
}

void TTargetSearch::Compile(const TFileCriteria& Files) {
  fTargetFolders.ExcludedFiles() = Files.Excluded();

  for (const std::u16string& entry : Files.Included()) {
    const TPrefixedEntry prefixed = TakeSubfolderPrefix(entry, Files.Subfolders());
    TTargetFolder& target = fTargetFolders.AddFolder(FolderPart(prefixed.Text, *fStyle));
    target.FileMasks.push_back(FileNamePart(prefixed.Text, *fStyle));
    target.Subfolders = prefixed.Subfolders;
    target.MinLevel = Files.MinLevel();
    target.MaxLevel = Files.MaxLevel();
  }

  const TStringList masks = SplitList(Files.FileName(), lkMasks, *fStyle);
  const TStringList locations = SplitList(Files.Location(), lkLocations, *fStyle);
  for (const std::u16string& location : locations) {
    const TPrefixedEntry prefixed = TakeSubfolderPrefix(location, Files.Subfolders());
    TTargetFolder& target = fTargetFolders.AddFolder(prefixed.Text);
    target.FileMasks.insert(target.FileMasks.end(), masks.begin(), masks.end());
    target.Subfolders = prefixed.Subfolders;
    target.MinLevel = Files.MinLevel();
    target.MaxLevel = Files.MaxLevel();
  }
}

bool TTargetSearch::Matches(const std::u16string& Folder, const TSearchRec& SR, const std::atomic<bool>* Stop) const {
  return Test(Folder, SR, nullptr, Stop);
}

bool TTargetSearch::Matches(const std::u16string& Folder, const TSearchRec& SR, const TFolderListing& Open,
                            const std::atomic<bool>* Stop) const {
  return Test(Folder, SR, &Open, Stop);
}

bool TTargetSearch::MatchesRecord(const std::u16string& Folder, const TSearchRec& SR) const {
  if (!fAttribute.Matches(SR.Attr)) return false;
  if (!fSize.Matches(SR.Size < 0 ? 0 : std::uint64_t(SR.Size))) return false;
  if (!fTimeStamp.Matches(SR.FindData.ftCreationTime, SR.FindData.ftLastWriteTime,
                          SR.FindData.ftLastAccessTime))
    return false;
  return !fTargetFolders.IsExcluded(Folder, SR.Name);
}

bool TTargetSearch::Test(const std::u16string& Folder, const TSearchRec& SR, const TFolderListing* Open,
                         const std::atomic<bool>* Stop) const {
  // Cheap tests of the record first; the content test, which opens the file, last.
  if (!MatchesRecord(Folder, SR)) return false;
  if (!TestsContent()) return true;  // before the full name is put together
  if (Open == nullptr) return fContent.Matches(Folder + SR.Name, Stop);
  // The record comes from the walk's stat of the entry: a plain archive is a regular file
  // (or a link that cannot be followed, which the open then does not find either).
  return fContent.Matches(Folder + SR.Name, *Open, Stop, (SR.Attr & faArchive) != 0);
}

}  // namespace zorvex
