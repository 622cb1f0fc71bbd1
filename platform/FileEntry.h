#pragma once
// Single file-system entries by path: look one up, create a folder, rename without
// replacing. Paths are the file system's bytes.
#include <cstdint>
#include <string>

namespace zorvex {

/// What is known of the entry at a path (a link is followed).
struct TEntryInfo {
  bool IsFolder = false;
  bool IsRegular = false;
  std::uint64_t Size = 0;  ///< bytes
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t ModifiedSeconds = 0;  ///< last-write time, whole seconds since 1970-01-01 UTC
  /// Both name one entry on disk (a hard link, a symbolic link, "//", "/./"...).
  bool SameEntry(const TEntryInfo& Other) const { return Device == Other.Device && Inode == Other.Inode; }
};

/// The system's text for an error number, e.g. "No space left on device", as the copy and
/// rename runs give it for a failed row.
std::string ErrorText(int Error);

/// Describes the entry at `Path`; false when there is none (or it cannot be reached).
bool LookupEntry(const std::string& Path, TEntryInfo& Info);

/// Whether the entry at `Path` (without a delimiter at its end) is a symbolic link.
bool IsLinkAt(const std::string& Path);

/// Creates one folder (mode 0777 less the umask); false when it was not created, an
/// existing one included.
bool CreateFolder(const std::string& Path);

/// Removes the folder at `Path` when it is empty; false when it was not removed.
bool RemoveEmptyFolder(const std::string& Path);

/// Result of RenameNoReplace.
enum class TRenameResult { Renamed, Exists, Failed };

/// Renames `From` to `To`, never replacing an entry at `To` (Exists). On a file system
/// that cannot refuse atomically (older FUSE file systems), the folder of `To` is read
/// first, and any entry whose name equals To's with "a" to "z" folded counts as present
/// (such a file system may ignore case, and its cached look-ups may be stale).
TRenameResult RenameNoReplace(const std::string& From, const std::string& To);

}  // namespace zorvex
