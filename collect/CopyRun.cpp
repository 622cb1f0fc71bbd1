#include "collect/CopyRun.h"

#include <map>
#include <set>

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
      if (!fControl.DryRun) CreateFolder(EncodeFileName(fSettings.DestinationRoot));
      fRules.Portable = fSettings.PortableNames || RefusesWindowsNames(EncodeFileName(fSettings.DestinationRoot));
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
  bool StopRequested() const { return fControl.Stop != nullptr && fControl.Stop->load(); }

  void Report() {
    if (fControl.Progress) fControl.Progress(fProgress);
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
    TCopyPlan plan = PlanCopy(fSettings, row, named ? &names : nullptr, NativePathStyle(), fRules);
    line.Path = plan.TargetPath;
    if (!plan.Confined) {
      line.Mark = lmFailed;
      return true;
    }
    const std::string source = EncodeFileName(plan.SourcePath);
    TEntryInfo sourceInfo;
    const bool sourceExists = LookupEntry(source, sourceInfo);
    // A row without a source writes nothing and claims no target.
    if (sourceExists)
      plan.TargetPath = ClaimTarget(plan, std::to_string(sourceInfo.Device) + ":" + std::to_string(sourceInfo.Inode));
    line.Path = plan.TargetPath;
    const std::string target = EncodeFileName(plan.TargetPath);
    if (!fControl.DryRun) {
      for (const std::u16string& folder : FoldersToCreate(fSettings.DestinationRoot, plan.RelativeFolder))
        CreateFolder(EncodeFileName(folder));
    }

    TEntryInfo targetInfo;
    const bool targetExists = LookupEntry(target, targetInfo);
    if (SamePathText(plan.SourcePath, plan.TargetPath) ||
        (targetExists && sourceExists && targetInfo.SameEntry(sourceInfo))) {
      line.Mark = lmSamePath;  // a copy onto itself would destroy the file
      return true;
    }
    if (targetExists && targetInfo.IsRegular && TargetPresent(targetInfo.Size, row.SizeText)) {
      line.Mark = lmPresent;
      return true;
    }
    if (fControl.DryRun) {
      line.Mark = CouldCopy(source, EncodeFileName(plan.DestinationFolder)) ? lmDone : lmFailed;
      return true;
    }

    const std::string folder = EncodeFileName(plan.DestinationFolder);
    if (fCleanedFolders.insert(folder).second) RemoveStaleCopies(folder);
    const std::uint64_t before = fProgress.BytesCopied;
    const TCopyFileResult copied = CopyFileAtomic(source, target, fControl.Stop, [&](std::uint64_t bytes) {
      fProgress.BytesCopied = before + bytes;
      Report();
    });
    if (copied == TCopyFileResult::Stopped) return false;
    line.Mark = copied == TCopyFileResult::Copied ? lmDone : lmFailed;
    return true;
  }

  // The target path this row may write: the planned one, or the first numbered name that
  // no earlier row of the run claimed for another source file. The same file listed
  // twice keeps its one target.
  std::u16string ClaimTarget(const TCopyPlan& plan, const std::string& sourceKey) {
    const std::u16string name = plan.TargetPath.substr(plan.DestinationFolder.size());
    for (int n = 1;; ++n) {
      std::u16string path = plan.DestinationFolder + (n == 1 ? name : NumberedName(name, n));
      // Such drives ignore case: "Intro.mp3" would land on "INTRO.MP3".
      const auto [claim, fresh] = fClaims.try_emplace(fRules.Portable ? UpperCase(path) : path, sourceKey);
      if (fresh || claim->second == sourceKey) return path;
    }
  }

  const TCopySettings& fSettings;
  const std::vector<TCopyRow>& fRows;
  const TRunControl& fControl;
  TRunResult fResult;
  TRunProgress fProgress;
  TNameRules fRules;
  std::map<std::u16string, std::string> fClaims;  // target path -> its source file (device:inode)
  std::set<std::string> fCleanedFolders;  // destination folders already rid of stale partial copies
};

}  // namespace

TRunResult CopyRun(const TCopySettings& Settings, const std::vector<TCopyRow>& Rows, const TRunControl& Control) {
  return TCopyRunner(Settings, Rows, Control).Run();
}

}  // namespace zorvex
