#pragma once
// Copying one file so that its target is never seen partly written: the copy is written
// under a name no other process can hold and put in place only when complete.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvex {

/// How CopyFileAtomic ended.
enum class TCopyFileResult {
  Copied,   ///< the target holds the complete copy
  Failed,   ///< nothing changed at the target
  Stopped,  ///< the stop flag was seen midway; nothing changed at the target
  Exists,   ///< an entry was at the target (it may have come meanwhile); it was left alone
};

/// Receives the bytes of the file copied so far.
using TCopyFileProgress = std::function<void(std::uint64_t BytesCopied)>;

/// Copies the regular file `Source` to `Target` (paths as bytes), never over an entry
/// already at `Target`. The content goes with it, and the times and the permission bits
/// (rwx) where the target's file system can hold them; the last-write time is read back
/// and given again where the file system changed it.
/// The copy is written as an unnamed file in the target's folder where the file system
/// has them, else under an exclusive hidden name ".zorvex-XXXXXX.part" held locked while
/// it is written; it gets the target's name only when complete, and is removed on any
/// failure. Memory does not grow with the file's size. `Stop` (may be null) is read
/// between chunks of a few MiB; `Progress` (may be empty) is called after each chunk.
/// Where the file system cannot refuse a rename over an entry (FUSE drivers), the name is
/// looked at and the copy renamed with the folder locked (flock), so that copies made at
/// once by other processes or threads cannot take the same name; where the rename changes
/// the copy's time (fusefat), a hidden note ".zorvex-XXXXXX.move" lives as long as the
/// rename and the time set after it, for RemoveStaleCopies to finish a killed copy.
/// On Failed, `Why` (may be null) gets the reason: the system's error text, e.g. "No
/// space left on device", or what was wrong ("the source cannot be read: ...").
TCopyFileResult CopyFileAtomic(const std::string& Source, const std::string& Target,
                               const std::atomic<bool>* Stop = nullptr, const TCopyFileProgress& Progress = {},
                               std::string* Why = nullptr);

/// Whether any entry, a dangling link included, is at `Path`.
bool EntryAt(const std::string& Path);

/// Whether `A` and `B` (paths of existing files) are one file on a file system that
/// ignores case: the same device, and the same inode or the same path once links are
/// resolved and case is set aside (exfat-fuse gives each spelling of a name an inode
/// number of its own).
bool SameFileIgnoringCase(const std::string& A, const std::string& B);

/// Whether a copy of `Source` into `TargetFolder` could be made, told without writing
/// anything (for a dry run): the source is a regular file that opens for reading, and
/// the nearest existing entry at or above `TargetFolder` is a folder this process may
/// write into. When not, `Why` (may be null) gets the reason.
bool CouldCopy(const std::string& Source, const std::string& TargetFolder, std::string* Why = nullptr);

/// Whether the files `A` and `B` (paths as bytes) hold the same bytes; false when either
/// cannot be read.
bool SameContent(const std::string& A, const std::string& B);

/// Whether this process may create entries in the nearest existing folder at or above
/// `Folder` (also false on a read-only mount).
bool CanWriteInto(const std::string& Folder);

/// A copy that a killed run put in place before it gave it its time again, as the note of
/// its move tells: its name in the folder, and the size and last-write time (whole
/// seconds since 1970) of its source.
struct TUnsettledCopy {
  std::string Name;
  std::uint64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
};

/// The copies in `Folder` whose times RemoveStaleCopies would give again; changes nothing
/// and takes no lock (for a dry run).
std::vector<TUnsettledCopy> UnsettledCopies(const std::string& Folder);

/// Waits until no copy is being put in place in `Folder` (the folder's lock), then gives
/// a copy killed while it was put in place there its times, as RemoveStaleCopies does.
/// A file seen at a name meanwhile may have been another copy's, caught after its rename
/// and before its time was given again.
void WaitForCopiesPutInPlace(const std::string& Folder);

/// Removes the hidden partial copies in `Folder` that no running copy holds any more (left
/// by a copy that was killed), after giving a copy killed while it was put in place the
/// times it was to get (its note says which); returns how many partial copies were
/// removed. Takes the folder's lock, waiting for a copy being put in place there. Does
/// nothing where the folder takes unnamed files: no copy names a part file there.
int RemoveStaleCopies(const std::string& Folder);

}  // namespace zorvex
