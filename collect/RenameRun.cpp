#include "collect/RenameRun.h"

#include "platform/FileSystemType.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/Directory.h"
#include "platform/FileCopy.h"
#include "platform/FileEntry.h"
#include "platform/FileNames.h"

namespace zorvex {

namespace {

constexpr char16_t kDelimiter = u'/';

constexpr const char* kNameTaken = "another file or folder has the upper-case name";

template <typename TString>
TString AsciiUpperCase(TString text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = typename TString::value_type(c - 32);
  return text;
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

// The names a folder stores. Where the file system ignores case, a look-up answers to
// other spellings too; the listing tells which spelling is really there.
class TStoredNames {
 public:
  explicit TStoredNames(const std::string& folder) { fOpen = fListing.Open(folder); }
  bool Holds(std::string_view name) const {
    for (std::size_t i = 0; fOpen && i < fListing.Count(); ++i)
      if (fListing.NameBytes(i) == name) return true;
    return false;
  }

 private:
  TFolderListing fListing;
  bool fOpen = false;
};

// Whether the folder `parent` ignores case when it looks names up (FAT, exFAT, SMB), told
// from an entry it stores, `stored`: that entry answers to its name with the case of
// each letter swapped as well, a name the folder does not store.
bool IgnoresCase(const std::string& parent, const std::string& stored) {
  std::string swapped(stored);
  for (char& c : swapped) c = (c >= 'a' && c <= 'z') ? char(c - 32) : (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  TEntryInfo entry;
  return swapped != stored && LookupEntry(parent + swapped, entry) && !TStoredNames(parent).Holds(swapped);
}

// Where the file system ignores case, a rename that changes case only does nothing, so
// it goes through a temporary name in two steps. The temporary name says what the folder
// is to be called, so that the next run can finish a rename killed between the steps:
// ".zorvex-RRRRCC-NAME" (four random letters or digits, two more from a hash of those and
// the new name, then the new name), or, for a new name too long for that, the folder
// already under its new name inside a holder folder ".zorvex-HHHHHH.ren" named from a
// hash of that name. The hashes keep the run from taking a name of the user's
// (".zorvex-backup-ABBA") for one of its own. Nowhere else does the run make such names:
// on a file system that tells case, a folder named so is the user's own.
constexpr std::string_view kTemporaryPrefix = ".zorvex-";
constexpr std::string_view kHolderSuffix = ".ren";
constexpr std::size_t kTemporaryTag = 6, kTemporaryRandom = 4;
constexpr std::size_t kMaxNameBytes = 255;
constexpr char kTagLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// `count` letters or digits from a hash of `text`.
std::string HashTag(std::string_view text, std::size_t count) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  std::string tag;
  for (std::size_t i = 0; i < count; ++i, hash /= sizeof kTagLetters - 1) tag += kTagLetters[hash % (sizeof kTagLetters - 1)];
  return tag;
}

bool FitsTemporaryName(std::string_view upper) {
  return kTemporaryPrefix.size() + kTemporaryTag + 1 + upper.size() <= kMaxNameBytes;
}

std::string TemporaryName(std::string_view random, std::string_view upper) {
  const std::string seed = std::string(random) + "-" + std::string(upper);
  return std::string(kTemporaryPrefix) + std::string(random) + HashTag(seed, kTemporaryTag - kTemporaryRandom) + "-" +
         std::string(upper);
}

std::string RandomTemporaryName(std::string_view upper) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string random;
  for (std::size_t i = 0; i < kTemporaryRandom; ++i) random += kTagLetters[generator() % (sizeof kTagLetters - 1)];
  return TemporaryName(random, upper);
}

// The new name that a temporary name ".zorvex-RRRRCC-NAME" holds; empty for any other name.
std::string_view IntendedName(std::string_view name) {
  const std::size_t dash = kTemporaryPrefix.size() + kTemporaryTag;
  if (!name.starts_with(kTemporaryPrefix) || name.size() <= dash + 1 || name[dash] != '-') return {};
  for (const char c : name.substr(kTemporaryPrefix.size(), kTemporaryRandom))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  const std::string_view intended = name.substr(dash + 1);
  if (intended == "." || intended == ".." || AsciiUpperCase(std::string(intended)) != intended) return {};
  return TemporaryName(name.substr(kTemporaryPrefix.size(), kTemporaryRandom), intended) == name ? intended
                                                                                                   : std::string_view();
}

std::string HolderName(std::string_view upper) {
  return std::string(kTemporaryPrefix) + HashTag(upper, kTemporaryTag) + std::string(kHolderSuffix);
}

bool IsHolderName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kHolderSuffix) ||
      name.size() != kTemporaryPrefix.size() + kTemporaryTag + kHolderSuffix.size())
    return false;
  for (const char c : name.substr(kTemporaryPrefix.size(), kTemporaryTag))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// A temporary name in `parent` under which a killed run left a folder that was to be
// named `intended` there: the folder ".zorvex-XXXXXX-NAME" itself, or the holder of
// `intended`.
struct TLeftover {
  std::string Name;
  bool Holder = false;
};

enum TFinish {
  fnNotOurs,   // no folder of the run's own under that name, or a file system where the run makes none
  fnFinished,  // the folder has its intended name (a dry run: would have)
  fnLeft,      // the run's temporary folder, left as it is: its intended name is taken
};

// Gives the folder that a killed run left under a temporary name in `parent` the name it
// was to get, never replacing an entry. On fnLeft, `why` says what kept it.
TFinish FinishLeftover(const std::string& parent, const TLeftover& leftover, const std::string& intended,
                       bool dryRun, std::string& why) {
  const std::string at = parent + leftover.Name + (leftover.Holder ? "/" + intended : std::string());
  TEntryInfo folder, existing;
  if (!LookupEntry(at, folder) || !folder.IsFolder || !IgnoresCase(parent, leftover.Name)) return fnNotOurs;
  const std::string left = "the folder that an earlier run left as " + leftover.Name + " keeps that name: ";
  if (dryRun) {
    if (LookupEntry(parent + intended, existing)) why = left + "another file or folder has its name";
    else if (!CanWriteInto(parent)) why = left + "the folder above it cannot be written into";
    return why.empty() ? fnFinished : fnLeft;
  }
  const TRenameResult renamed = RenameNoReplace(at, parent + intended);
  if (renamed != TRenameResult::Renamed) {
    why = left + (renamed == TRenameResult::Exists ? "another file or folder has its name" : ErrorText(errno));
    return fnLeft;
  }
  if (leftover.Holder) RemoveEmptyFolder(parent + leftover.Name);
  return fnFinished;
}

// The leftover of a killed run that was to name a folder `upper` in `parent`, if any.
TLeftover FindLeftover(const std::string& parent, const std::string& upper) {
  if (!FitsTemporaryName(upper)) {
    TEntryInfo entry;
    const std::string holder = HolderName(upper);
    return LookupEntry(parent + holder + "/" + upper, entry) ? TLeftover{holder, true} : TLeftover{};
  }
  TFolderListing listing;
  if (!listing.Open(parent)) return {};
  for (std::size_t i = 0; i < listing.Count(); ++i)
    if (IntendedName(listing.NameBytes(i)) == upper) return {std::string(listing.NameBytes(i)), false};
  return {};
}

// A killed run may leave the holder of a long name empty: before the folder went in, or
// after it came out.
void RemoveEmptyHolder(const std::string& parent, const std::string& upper) {
  if (FitsTemporaryName(upper)) return;
  const std::string holder = HolderName(upper);
  TEntryInfo entry;
  if (LookupEntry(parent + holder, entry) && entry.IsFolder && IgnoresCase(parent, holder))
    RemoveEmptyFolder(parent + holder);
}

// Why a rename that did not happen failed: another entry at the name, or the system's error.
std::string RenameFailure(TRenameResult result, int error) {
  return result == TRenameResult::Exists ? std::string(kNameTaken) : ErrorText(error);
}

// Gives the folder `parent` + `name` the name `upper` on a file system where both name
// the same entry, through a temporary name. On lmFailed, `why` says why.
TLogMark RenameCaseOnly(const std::string& parent, const std::string& name, const std::string& upper,
                        std::string& leftAt, std::string& why) {
  const std::string from = parent + name, to = parent + upper;
  if (!FitsTemporaryName(upper)) {
    const std::string holder = parent + HolderName(upper), inside = holder + "/" + upper;
    if (!CreateFolder(holder)) {
      why = "the temporary folder " + HolderName(upper) + " cannot be created: " +
            (errno == EEXIST ? "an entry has its name" : ErrorText(errno));
      return lmFailed;
    }
    if (const TRenameResult in = RenameNoReplace(from, inside); in != TRenameResult::Renamed) {
      why = RenameFailure(in, errno);
      RemoveEmptyFolder(holder);
      return lmFailed;
    }
    const TRenameResult renamed = RenameNoReplace(inside, to);
    if (renamed != TRenameResult::Renamed) why = RenameFailure(renamed, errno);
    if (renamed != TRenameResult::Renamed && RenameNoReplace(inside, from) != TRenameResult::Renamed) {
      leftAt = inside;
      return lmFailed;
    }
    RemoveEmptyFolder(holder);
    return renamed == TRenameResult::Renamed ? lmDone : lmFailed;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string temporary = parent + RandomTemporaryName(upper);
    const TRenameResult away = RenameNoReplace(from, temporary);
    if (away == TRenameResult::Exists) continue;
    if (away == TRenameResult::Failed) {
      why = ErrorText(errno);
      return lmFailed;
    }
    const TRenameResult renamed = RenameNoReplace(temporary, to);
    if (renamed == TRenameResult::Renamed) return lmDone;
    why = RenameFailure(renamed, errno);
    if (RenameNoReplace(temporary, from) != TRenameResult::Renamed) leftAt = temporary;
    return lmFailed;
  }
  why = "no free temporary name was found";
  return lmFailed;
}

// Gives the folder `folder`, at `parent` + `name`, the name `upper`, never replacing
// another entry. `leftAt` receives the folder's path when a failure leaves it elsewhere;
// on lmFailed, `why` says why.
TLogMark RenameToUpper(const std::string& parent, const std::string& name, const std::string& upper,
                       const TEntryInfo& folder, bool dryRun, std::string& leftAt, std::string& why) {
  const std::string from = parent + name, to = parent + upper;
  TEntryInfo existing;
  if (dryRun) {
    if (!CanWriteInto(parent)) {
      why = "the folder above it cannot be written into";
      return lmFailed;
    }
    if (!LookupEntry(to, existing) || existing.SameEntry(folder)) return lmDone;
  } else {
    const TRenameResult renamed = RenameNoReplace(from, to);
    if (renamed == TRenameResult::Renamed) return lmDone;
    if (renamed == TRenameResult::Failed) {
      why = ErrorText(errno);
      return lmFailed;
    }
  }
  // Something answers to the new name: another folder, or this one on a file system that
  // ignores case. The folder's own listing tells which names are really stored.
  const TStoredNames stored(parent);
  const bool holdsOld = stored.Holds(name), holdsUpper = stored.Holds(upper);
  if (holdsUpper && !holdsOld) return lmPresent;  // stored in upper case already
  if (!holdsOld || holdsUpper) {
    why = kNameTaken;
    return lmFailed;
  }
  return dryRun ? lmDone : RenameCaseOnly(parent, name, upper, leftAt, why);
}

// Where the folders this run renamed (or found renamed) are, as replacements of leading
// paths (each ending in "/"), in order: a later location at or below one of them is
// resolved through them. A dry run renames nothing, so its moves change only the paths it
// shows, while the disk paths it looks at stay where the folders are.
class TMoves {
 public:
  void Add(std::u16string shownFrom, std::u16string shownTo, std::u16string diskFrom, std::u16string diskTo) {
    fMoves.push_back({std::move(shownFrom), std::move(shownTo), std::move(diskFrom), std::move(diskTo)});
  }
  std::u16string Shown(std::u16string path) const {
    for (const TMove& m : fMoves) path = Apply(path, m.ShownFrom, m.ShownTo);
    return path;
  }
  std::u16string Disk(std::u16string path) const {
    for (const TMove& m : fMoves) path = Apply(path, m.DiskFrom, m.DiskTo);
    return path;
  }

 private:
  static std::u16string Apply(const std::u16string& path, const std::u16string& from, const std::u16string& to) {
    return !from.empty() && path.starts_with(from) ? to + path.substr(from.size()) : path;
  }
  struct TMove {
    std::u16string ShownFrom, ShownTo, DiskFrom, DiskTo;
  };
  std::vector<TMove> fMoves;
};

class TRenamer {
 public:
  explicit TRenamer(bool dryRun) : fDryRun(dryRun) {}

  // Works on one row's location (ending in "/"); `path` receives the line's path, and
  // `why` what kept a failed row from being renamed.
  TLogMark Row(const std::u16string& location, std::u16string& path, std::string& why) {
    std::u16string shown = fMoves.Shown(location), disk = fMoves.Disk(location);
    if (const std::optional<TLogMark> mark = FinishTemporaryLevels(location, shown, disk, path, why)) return *mark;
    FollowRenamedLevels(location, shown, disk);

    const TFolderLevel shownLevel = SplitLastLevel(shown), diskLevel = SplitLastLevel(disk);
    const std::u16string upper = AsciiUpperCase(shownLevel.Name);
    path = shownLevel.Parent + upper + kDelimiter;
    const std::string parent = EncodeFileName(diskLevel.Parent), name = EncodeFileName(diskLevel.Name),
                      upperBytes = EncodeFileName(upper);
    if (!fDryRun) RemoveEmptyHolder(parent, upperBytes);
    TEntryInfo folder;
    if (!LookupEntry(EncodeFileName(disk), folder)) {
      // The location ends in "/": a file there answers "Not a directory".
      const int error = errno;
      if (error != ENOTDIR || !LookupEntry(parent + name, folder) || folder.IsFolder)
        return Missing(shownLevel, diskLevel, upper, path, error, why);
    }
    if (!folder.IsFolder) {
      why = "the location is not a folder";  // a file (or a device) is never renamed
      return lmFailed;
    }
    // Nor a link to a folder: its folder is renamed under its own name, and the link
    // would not follow.
    if (IsLinkAt(parent + name)) {
      why = "the location is a link to a folder, which is renamed under its own name";
      return lmFailed;
    }
    if (upper == shownLevel.Name) return lmPresent;
    // Where a folder's rename would empty it, no folder is renamed: the dry run says so too.
    if (NameTraits(parent).LosesRenamedFolders) {
      why = "this file system loses the content of a folder it renames";
      return lmFailed;
    }

    std::string leftAt;
    const TLogMark mark = RenameToUpper(parent, name, upperBytes, folder, fDryRun, leftAt, why);
    if (!leftAt.empty()) path = DecodeFileName(leftAt) + kDelimiter;
    // Also a folder stored in upper case already, named in another case by the row.
    if (mark == lmDone || mark == lmPresent) Moved(shown, path, disk, diskLevel.Parent + upper + kDelimiter);
    return mark;
  }

 private:
  // Records the move of a folder: in the paths shown, and on disk unless this is a dry run.
  void Moved(std::u16string shownFrom, std::u16string shownTo, std::u16string diskFrom, std::u16string diskTo) {
    if (fDryRun) diskFrom.clear();
    fMoves.Add(std::move(shownFrom), std::move(shownTo), std::move(diskFrom), std::move(diskTo));
  }

  // A location found by a search may run through a folder that a killed run left under a
  // temporary name: such a folder is given its intended name, or left as it is, but never
  // renamed to upper case as a row of its own. Returns the row's mark when the row's own
  // folder was such a folder.
  std::optional<TLogMark> FinishTemporaryLevels(const std::u16string& location, std::u16string& shown,
                                                std::u16string& disk, std::u16string& path, std::string& why) {
    const std::u16string prefix16(kTemporaryPrefix.begin(), kTemporaryPrefix.end());
    for (std::size_t start = 0, end; (end = disk.find(kDelimiter, start)) != std::u16string::npos;) {
      if (disk.compare(start, prefix16.size(), prefix16) != 0) {
        start = end + 1;
        continue;
      }
      // The shown path ends with this level and those below it, as the disk path does,
      // unless a dry run has finished this level already.
      const std::u16string_view fromLevel = std::u16string_view(disk).substr(start);
      const std::size_t at = shown.size() - fromLevel.size();
      if (!std::u16string_view(shown).ends_with(fromLevel) || (at > 0 && shown[at - 1] != kDelimiter)) {
        start = end + 1;
        continue;
      }
      const std::string name = EncodeFileName(disk.substr(start, end - start));
      const std::string parent = EncodeFileName(disk.substr(0, start));
      const std::size_t next = disk.find(kDelimiter, end + 1);
      const bool last = next == std::u16string::npos, holder = IsHolderName(name);
      std::string intended(IntendedName(name));
      if (holder && !last) {
        const std::string child = EncodeFileName(disk.substr(end + 1, next - end - 1));
        if (HolderName(child) == name) intended = child;
      }
      std::string left;
      const TFinish finish =
          intended.empty() ? fnNotOurs : FinishLeftover(parent, {name, holder}, intended, fDryRun, left);
      // Whether the row's own folder is the one left under this name.
      const bool ownFolder = holder ? !last && disk.find(kDelimiter, next + 1) == std::u16string::npos : last;
      if (finish == fnLeft && ownFolder) {
        path = shown;
        why = left;
        return lmFailed;
      }
      if (finish != fnFinished) {
        start = end + 1;
        continue;
      }
      const std::u16string shownAt = shown.substr(0, at + end - start + 1), shownParent = shown.substr(0, at);
      const std::u16string intended16 = DecodeFileName(intended) + kDelimiter;
      const std::u16string diskAt = disk.substr(0, end + 1), diskParent = disk.substr(0, start);
      if (holder) Moved(shownAt + intended16, shownParent + intended16, diskAt + intended16, diskParent + intended16);
      else Moved(shownAt, shownParent + intended16, diskAt, diskParent + intended16);
      shown = fMoves.Shown(location);
      disk = fMoves.Disk(location);
      if (ownFolder) {
        path = shown;
        return lmDone;
      }
      // A dry run leaves the disk path as it is; a real one put the intended name at `start`.
      start = fDryRun ? (holder ? next : end) + 1 : start + intended16.size();
    }
    return std::nullopt;
  }

  // Levels above the row's folder that are gone while a folder of their upper-case name
  // is there: another run renamed them, working on the same tree at the same time or
  // since the rows were found. The row follows them as it follows this run's own renames.
  void FollowRenamedLevels(const std::u16string& location, std::u16string& shown, std::u16string& disk) {
    const std::u16string parent = SplitLastLevel(disk).Parent;
    TEntryInfo entry;
    if (shown != disk || parent.empty() || LookupEntry(EncodeFileName(parent), entry)) return;
    for (std::size_t end = disk.find(kDelimiter, 1); end != std::u16string::npos && end < parent.size();
         end = disk.find(kDelimiter, end + 1)) {
      const std::u16string prefix = disk.substr(0, end + 1);
      if (LookupEntry(EncodeFileName(prefix), entry)) continue;
      const TFolderLevel level = SplitLastLevel(prefix);
      const std::u16string upper = AsciiUpperCase(level.Name), renamed = level.Parent + upper;
      if (upper == level.Name || !LookupEntry(EncodeFileName(renamed), entry) || !entry.IsFolder ||
          IsLinkAt(EncodeFileName(renamed)))
        return;
      fMoves.Add(prefix, renamed + kDelimiter, prefix, renamed + kDelimiter);
      shown = disk = fMoves.Disk(location);
    }
  }

  // The row's folder is not there: a run renamed it already, or was killed while doing it.
  // `error` is why its look-up failed.
  TLogMark Missing(const TFolderLevel& shownLevel, const TFolderLevel& diskLevel, const std::u16string& upper,
                   const std::u16string& path, int error, std::string& why) {
    const std::string notFound = "the folder cannot be found: " + ErrorText(error);
    if (upper.empty()) {
      why = notFound;
      return lmFailed;
    }
    const std::string parent = EncodeFileName(diskLevel.Parent), upperBytes = EncodeFileName(upper);
    const std::u16string diskFrom = diskLevel.Parent + diskLevel.Name + kDelimiter;
    const std::u16string shownFrom = shownLevel.Parent + shownLevel.Name + kDelimiter;
    TEntryInfo renamed;
    if (upper != shownLevel.Name && LookupEntry(parent + upperBytes, renamed) && renamed.IsFolder) {
      fMoves.Add(shownFrom, path, diskFrom, diskLevel.Parent + upper + kDelimiter);
      return lmPresent;
    }
    const TLeftover leftover = FindLeftover(parent, upperBytes);
    const TFinish finish =
        leftover.Name.empty() ? fnNotOurs : FinishLeftover(parent, leftover, upperBytes, fDryRun, why);
    if (finish != fnFinished) {
      if (finish == fnNotOurs) why = notFound;
      return lmFailed;
    }
    // A dry run finds the folder where it was left.
    const std::u16string left = DecodeFileName(leftover.Name) + kDelimiter + (leftover.Holder ? upper + kDelimiter : u"");
    fMoves.Add(shownFrom, path, diskFrom, diskLevel.Parent + (fDryRun ? left : upper + kDelimiter));
    return lmDone;
  }

  bool fDryRun;
  TMoves fMoves;
};

}  // namespace

TRunResult RenameRun(const std::vector<TCopyRow>& Rows, const TRunControl& Control) {
  TRunResult result;
  TRunProgress progress;
  progress.RowCount = Rows.size();
  auto report = [&] {
    if (Control.Progress) Control.Progress(progress);
  };
  TRenamer renamer(Control.DryRun);
  try {
    for (std::size_t r = 1; r <= Rows.size(); ++r) {
      if (Control.Stop != nullptr && Control.Stop->load()) {
        result.Stopped = true;
        break;
      }
      progress.CurrentRow = r;
      report();
      std::u16string location = Rows[r - 1].Location;
      if (location.empty() || location.back() != kDelimiter) location += kDelimiter;
      TLogLine line;
      line.Row = r;
      std::string why;
      line.Mark = renamer.Row(location, line.Path, why);
      if (line.Mark == lmFailed) line.Reason = DecodeFileName(why);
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
