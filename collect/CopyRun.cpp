#include "collect/CopyRun.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "collect/CopyPlan.h"
#include "collect/TagNames.h"
#include "platform/FileCopy.h"
#include "platform/FileEntry.h"
#include "platform/FileNames.h"
#include "platform/FileSystemType.h"
#include "platform/Text.h"

namespace zorvex {

namespace {

// One run's state, kept on the run's own thread.
class TCopyRunner {
 public:
  TCopyRunner(const TCopySettings& settings, const std::vector<TCopyRow>& rows, const TRunControl& control)
      : fSettings(settings), fRows(rows), fControl(control) {
    fProgress.RowCount = rows.size();
  }

  TRunResult Run() {
    try {
      const std::string root = EncodeFileName(fSettings.DestinationRoot);
      if (!fControl.DryRun) CreateFolders(root, fRootError);
      const TNameTraits traits = NameTraits(root);
      fCoarseTimes = traits.RefusesWindowsNames;
      fRules.Portable = fSettings.PortableNames || traits.RefusesWindowsNames;
      fRules.AsciiOnly = traits.OnlyAscii;
      fIgnoresCase = traits.IgnoresCase;
      for (std::size_t r = 1; r <= fRows.size(); ++r) {
        if (StopRequested()) {
          fResult.Stopped = true;
          break;
        }
        fProgress.CurrentRow = r;
        Report();
        TLogLine line;
        line.Row = r;
        if (!CopyRow(fRows[r - 1], line)) {
          fResult.Stopped = true;  // stopped inside the copy: the target is as it was
          break;
        }
        ++fResult.Marks[line.Mark];
        if (fControl.Log) fControl.Log(line);
        fProgress.RowsDone = r;
        Report();
      }
    } catch (const std::exception& e) {
      fResult.Error = e.what();
    }
    fProgress.CurrentRow = 0;
    return fResult;
  }

 private:
  // A claim of the run on a target path: the source file it is for, and whether a dry
  // run said that file would be copied there.
  struct TClaim {
    std::string Source;  // device:inode
    bool Planned = false;
  };

  bool StopRequested() const { return fControl.Stop != nullptr && fControl.Stop->load(); }

  void Report() {
    if (fControl.Progress) fControl.Progress(fProgress);
  }

  // Creates one folder; the error of the first level that could not be made is kept in
  // `error` (0 while none): a copy below it fails on its own, and says that error.
  static void MakeFolder(const std::string& path, int& error) {
    if (!CreateFolder(path) && errno != EEXIST && error == 0) error = errno;
  }

  // Every missing level of `path`, outermost first.
  static void CreateFolders(const std::string& path, int& error) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (path[slash - 1] != '/') MakeFolder(path.substr(0, slash), error);
    MakeFolder(path, error);
  }

  // Looks up the entry at `target` in the destination folder `folder`. A dry run sees a
  // copy that a killed run put in place without its time with the time its note gives,
  // which the real run gives it before it looks (RemoveStaleCopies).
  bool LookupTarget(const std::string& folder, const std::string& target, TEntryInfo& info) {
    if (!LookupEntry(target, info)) return false;
    if (!fControl.DryRun || !info.IsRegular) return true;
    const auto [noted, fresh] = fUnsettled.try_emplace(folder);
    if (fresh) noted->second = UnsettledCopies(folder);
    const std::string_view name = std::string_view(target).substr(target.rfind('/') + 1);
    for (const TUnsettledCopy& copy : noted->second)
      if (copy.Size == info.Size && (copy.Name == name || (fIgnoresCase && SameNameIgnoringCase(copy.Name, name))))
        info.ModifiedSeconds = copy.ModifiedSeconds;
    return true;
  }

  static bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
  }

  bool SameFile(const std::string& source, const TEntryInfo& sourceInfo, const std::string& target,
                const TEntryInfo& targetInfo) const {
    return targetInfo.SameEntry(sourceInfo) ||
           (fIgnoresCase && targetInfo.Device == sourceInfo.Device && SameFileIgnoringCase(source, target));
  }

  // Whether the file at `path` is the source of a row of this run: a song found in the
  // destination folder when it lies inside the library. Such a file passes for another
  // source's copy only when its bytes are that source's, since size and time alone may
  // match by chance between two songs of the run, and one of them would go uncopied. The
  // sources are looked up once, the first time a target passes the quick check.
  bool IsSourceOfRun(const std::u16string& path, const TEntryInfo& info) {
    if (!fSourcesKnown) {
      fSourcesKnown = true;
      for (const TCopyRow& row : fRows) {
        const std::u16string source = row.Location + row.Name;
        fSourcePaths.insert(fIgnoresCase ? UpperCase(source) : source);
        TEntryInfo entry;
        if (LookupEntry(EncodeFileName(source), entry)) fSourceIds.emplace(entry.Device, entry.Inode);
      }
    }
    return fSourceIds.contains({info.Device, info.Inode}) || fSourcePaths.contains(fIgnoresCase ? UpperCase(path) : path);
  }

  // Works out one row and carries it out; false when the stop flag ended its copy midway.
  bool CopyRow(const TCopyRow& row, TLogLine& line) {
    TTagNames names;
    bool named = false;
    if (fSettings.Naming != fnPathDepth) {
      const std::u16string source = row.Location + row.Name;
      try {
        names = ReadTagNames(source);
        named = true;
      } catch (const TTagOpenError&) {
        // The file cannot be opened: it keeps the folder of its location.
      }
    }
    const TCopyPlan plan = PlanCopy(fSettings, row, named ? &names : nullptr, NativePathStyle(), fRules);
    line.Path = plan.TargetPath;
    line.Mark = lmFailed;
    if (!plan.Confined) {
      line.Reason = u"the name does not make a file inside the destination folder";
      return true;
    }
    if (SamePathText(plan.SourcePath, plan.TargetPath)) {
      line.Mark = lmSamePath;  // a copy onto itself would destroy the file
      return true;
    }
    const std::string source = EncodeFileName(plan.SourcePath);
    TEntryInfo sourceInfo;
    // A row without a file to copy writes nothing and claims no target.
    if (!LookupEntry(source, sourceInfo)) {
      line.Reason = u"the source cannot be read: " + DecodeFileName(ErrorText(errno));
      return true;
    }
    if (!sourceInfo.IsRegular) {
      line.Reason = u"the source is not a file";
      return true;
    }
    const std::string sourceKey = std::to_string(sourceInfo.Device) + ":" + std::to_string(sourceInfo.Inode);
    const std::string folder = EncodeFileName(plan.DestinationFolder);
    int folderError = fRootError;
    if (!fControl.DryRun) {
      for (const std::u16string& level : FoldersToCreate(fSettings.DestinationRoot, plan.RelativeFolder))
        MakeFolder(EncodeFileName(level), folderError);
      // Before any name in the folder is looked at: a copy killed while it was put in
      // place there gets the time it was to have, and passes for its source's copy.
      if (fCleanedFolders.insert(folder).second) RemoveStaleCopies(folder);
    }

    // The planned name, else the first "NAME (n).EXT" that holds this source's copy or
    // nothing. A file there that is not its copy is another file, which a copy never
    // replaces: an earlier copy of another song, or a source of this very run.
    const std::u16string name = plan.TargetPath.substr(plan.DestinationFolder.size());
    bool lookedAgain = false;
    int waitedAt = 0;  // the n whose file was looked at again once no copy was being put in place
    for (int n = 1;; ++n) {
      line.Path = plan.DestinationFolder + (n == 1 ? name : NumberedName(name, n));
      const std::string target = EncodeFileName(line.Path);
      TEntryInfo targetInfo;
      const bool exists = LookupTarget(folder, target, targetInfo);
      // The source itself, whichever row's target the name is.
      if (SamePathText(plan.SourcePath, line.Path) || (exists && SameFile(source, sourceInfo, target, targetInfo))) {
        line.Mark = lmSamePath;
        return true;
      }
      // A name the run took for a file is that file's alone: another source of the same
      // size and time must not pass for its copy. Such drives ignore case: "Intro.mp3"
      // would land on "INTRO.MP3".
      const auto [claim, fresh] = fClaims.try_emplace(fRules.Portable ? UpperCase(line.Path) : line.Path,
                                                      TClaim{sourceKey});
      if (!fresh && claim->second.Source != sourceKey) continue;
      // Anything at the name: a file, a folder, a link that leads nowhere, or a file that
      // another program (another run copying this file) put there since the first look.
      if (exists || EntryAt(target)) {
        const bool found = exists || LookupTarget(folder, target, targetInfo);
        if (found && IsCopyOf(targetInfo, sourceInfo, fCoarseTimes) &&
            (!IsSourceOfRun(line.Path, targetInfo) || SameContent(source, target))) {
          line.Mark = lmPresent;
          return true;
        }
        if (fresh) fClaims.erase(claim);  // another file's name (or a dangling link's): not this run's
        // A file of the source's size may be another run's copy of it, caught after its
        // rename and before its time was given again (fusefat sets the time of a file it
        // renames): looked at once more when no copy is being put in place there.
        if (!fControl.DryRun && found && targetInfo.IsRegular && targetInfo.Size == sourceInfo.Size && waitedAt != n) {
          waitedAt = n;
          WaitForCopiesPutInPlace(folder);
          --n;
        }
        continue;
      }
      if (fControl.DryRun) {
        // The same file listed again finds the copy an earlier row said it would make.
        if (!fresh && claim->second.Planned) {
          line.Mark = lmPresent;
          return true;
        }
        std::string why;
        claim->second.Planned = CouldCopy(source, folder, &why);
        line.Mark = claim->second.Planned ? lmDone : lmFailed;
        line.Reason = DecodeFileName(why);
        return true;
      }

      const std::uint64_t before = fProgress.BytesCopied;
      std::string why;
      const TCopyFileResult copied = CopyFileAtomic(
          source, target, fControl.Stop,
          [&](std::uint64_t bytes) {
            fProgress.BytesCopied = before + bytes;
            Report();
          },
          &why);
      if (copied == TCopyFileResult::Stopped) return false;
      // Put there meanwhile by another program, perhaps another run copying this file:
      // the name is looked at once more.
      if (copied == TCopyFileResult::Exists && !lookedAgain) {
        lookedAgain = true;
        --n;
      }
      if (copied == TCopyFileResult::Exists) continue;
      line.Mark = copied == TCopyFileResult::Copied ? lmDone : lmFailed;
      if (line.Mark == lmFailed) {
        // A folder that could not be made is why, not its absence.
        if (folderError != 0 && !EntryAt(folder)) why = "the destination folder cannot be created: " + ErrorText(folderError);
        line.Reason = DecodeFileName(why);
      }
      return true;
    }
  }

  const TCopySettings& fSettings;
  const std::vector<TCopyRow>& fRows;
  const TRunControl& fControl;
  TRunResult fResult;
  TRunProgress fProgress;
  TNameRules fRules;
  int fRootError = 0;  // why the destination root could not be made (0: it was, or it was there)
  bool fCoarseTimes = false;  // the destination is a drive of FAT's kind, whose times may be rounded
  bool fIgnoresCase = false;  // the destination's file system ignores case
  std::map<std::u16string, TClaim> fClaims;  // target path (upper case where case is ignored) -> its claim
  bool fSourcesKnown = false;
  std::set<std::pair<std::uint64_t, std::uint64_t>> fSourceIds;  // device and inode of every row's source
  std::set<std::u16string> fSourcePaths;  // every row's source path (upper case where case is ignored)
  std::set<std::string> fCleanedFolders;  // destination folders already rid of stale partial copies
  std::map<std::string, std::vector<TUnsettledCopy>> fUnsettled;  // dry run: destination folder -> its noted copies
};

}  // namespace

TRunResult CopyRun(const TCopySettings& Settings, const std::vector<TCopyRow>& Rows, const TRunControl& Control) {
  return TCopyRunner(Settings, Rows, Control).Run();
}

}  // namespace zorvex
