#include "collect/RenameRun.h"

#include <random>
#include <string_view>
#include <utility>

#include "platform/Directory.h"
#include "platform/FileCopy.h"
#include "platform/FileEntry.h"
#include "platform/FileNames.h"

namespace zorvex {

namespace {

constexpr char16_t kDelimiter = u'/';

std::u16string AsciiUpperCase(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return upper;
}

// A folder path split into the path of its parent (ending in "/", or empty) and its last level.
struct TFolderLevel {
  std::u16string Parent;
  std::u16string Name;
};

TFolderLevel SplitLastLevel(std::u16string_view location) {
  while (!location.empty() && location.back() == kDelimiter) location.remove_suffix(1);
  const std::size_t slash = location.rfind(kDelimiter);
  if (slash == std::u16string_view::npos) return {{}, std::u16string(location)};
  return {std::u16string(location.substr(0, slash + 1)), std::u16string(location.substr(slash + 1))};
}

// Whether the folder `parent` lists an entry named exactly `name`.
bool Lists(const std::string& parent, std::string_view name) {
  TFolderListing listing;
  if (!listing.Open(parent)) return false;
  for (std::size_t i = 0; i < listing.Count(); ++i)
    if (listing.NameBytes(i) == name) return true;
  return false;
}

constexpr std::string_view kTemporaryPrefix = ".zorvex-";
constexpr std::size_t kTemporaryRandom = 6;
constexpr std::size_t kMaxNameBytes = 255;

// The name a folder has between the two steps of a rename that changes case only:
// ".zorvex-XXXXXX-" followed by the name it is to get, so that a later run can finish a
// rename that was killed midway. A name too long for that gets ".zorvex-XXXXXX.ren".
std::string TemporaryName(const std::string& upper) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string name(kTemporaryPrefix);
  for (std::size_t i = 0; i < kTemporaryRandom; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
  if (name.size() + 1 + upper.size() > kMaxNameBytes) return name + ".ren";
  return name + "-" + upper;
}

// The temporary name under which a killed run left the folder that was to be named
// `upper` in `parent`; empty when there is none.
std::string InterruptedRename(const std::string& parent, const std::string& upper) {
  TFolderListing listing;
  if (!listing.Open(parent)) return {};
  const std::size_t dash = kTemporaryPrefix.size() + kTemporaryRandom;
  for (std::size_t i = 0; i < listing.Count(); ++i) {
    const std::string_view name = listing.NameBytes(i);
    if (name.size() == dash + 1 + upper.size() && name.starts_with(kTemporaryPrefix) && name[dash] == '-' &&
        name.substr(dash + 1) == upper)
      return std::string(name);
  }
  return {};
}

// Gives the folder `parent` + `name` the name `upper`, never replacing another entry.
// Where the file system ignores case, the new name looks up the folder itself: the rename
// then goes through a temporary name, since a rename that changes case only does nothing
// there. `leftAt` receives the folder's path when a failure leaves it elsewhere.
TLogMark RenameToUpper(const std::string& parent, const std::string& name, const std::string& upper, bool dryRun,
                       std::string& leftAt) {
  const std::string from = parent + name, to = parent + upper;
  TEntryInfo folder, existing;
  if (!LookupEntry(from, folder)) {
    // Not there: perhaps under the temporary name of a run that was killed midway.
    const std::string interrupted = InterruptedRename(parent, upper);
    if (interrupted.empty()) return lmFailed;
    if (dryRun) return CanWriteInto(parent) ? lmDone : lmFailed;
    if (RenameNoReplace(parent + interrupted, to) == TRenameResult::Renamed) return lmDone;
    leftAt = parent + interrupted;
    return lmFailed;
  }
  if (dryRun) {
    if (!folder.IsFolder || !CanWriteInto(parent)) return lmFailed;
    if (!LookupEntry(to, existing) || existing.SameEntry(folder)) return lmDone;
  } else {
    const TRenameResult renamed = RenameNoReplace(from, to);
    if (renamed == TRenameResult::Renamed) return lmDone;
    if (renamed == TRenameResult::Failed) return lmFailed;
  }
  // Something answers to the new name: another folder, or this one on a file system that
  // ignores case. The folder's own listing tells which names are really stored.
  const bool holdsOld = Lists(parent, name), holdsUpper = Lists(parent, upper);
  if (holdsUpper && !holdsOld) return lmPresent;  // stored in upper case already
  if (!holdsOld || holdsUpper) return lmFailed;   // another entry has the name
  if (dryRun) return lmDone;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string temporary = parent + TemporaryName(upper);
    const TRenameResult away = RenameNoReplace(from, temporary);
    if (away == TRenameResult::Exists) continue;
    if (away == TRenameResult::Failed) return lmFailed;
    if (RenameNoReplace(temporary, to) == TRenameResult::Renamed) return lmDone;
    if (RenameNoReplace(temporary, from) != TRenameResult::Renamed) leftAt = temporary;
    return lmFailed;
  }
  return lmFailed;
}

}  // namespace

TRunResult RenameRun(const std::vector<TCopyRow>& Rows, const TRunControl& Control) {
  TRunResult result;
  TRunProgress progress;
  progress.RowCount = Rows.size();
  auto report = [&] {
    if (Control.Progress) Control.Progress(progress);
  };
  // The folders this run renamed, old path and new path (each ending in "/"), in order:
  // a later location at or below one of them is resolved through it.
  std::vector<std::pair<std::u16string, std::u16string>> renamed;
  try {
    for (std::size_t r = 1; r <= Rows.size(); ++r) {
      if (Control.Stop != nullptr && Control.Stop->load()) {
        result.Stopped = true;
        break;
      }
      progress.CurrentRow = r;
      report();
      std::u16string location = Rows[r - 1].Location;
      for (const auto& [from, to] : renamed)
        if (location.starts_with(from)) location = to + location.substr(from.size());

      const TFolderLevel level = SplitLastLevel(location);
      const std::u16string upper = AsciiUpperCase(level.Name);
      TLogLine line;
      line.Row = r;
      line.Path = level.Parent + upper + kDelimiter;
      if (upper == level.Name) {
        // Nothing to change: upper case already, renamed by an earlier row, or a root;
        // unless there is no such folder. A dry run renamed nothing.
        TEntryInfo folder;
        const bool there = LookupEntry(EncodeFileName(Control.DryRun ? Rows[r - 1].Location : location), folder);
        line.Mark = there && folder.IsFolder ? lmPresent : lmFailed;
      } else {
        // A dry run renamed nothing: the folder is still where the row's location says.
        const std::u16string& parent = Control.DryRun ? SplitLastLevel(Rows[r - 1].Location).Parent : level.Parent;
        std::string leftAt;
        line.Mark = RenameToUpper(EncodeFileName(parent), EncodeFileName(level.Name), EncodeFileName(upper),
                                  Control.DryRun, leftAt);
        if (!leftAt.empty()) line.Path = DecodeFileName(leftAt) + kDelimiter;
        if (line.Mark == lmDone) renamed.emplace_back(level.Parent + level.Name + kDelimiter, line.Path);
      }
      ++result.Marks[line.Mark];
      if (Control.Log) Control.Log(line);
      progress.RowsDone = r;
      report();
    }
  } catch (const std::exception& e) {
    result.Error = e.what();
  }
  return result;
}

}  // namespace zorvex
