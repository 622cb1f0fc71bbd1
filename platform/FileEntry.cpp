/*
 * Works on single entries by path: each system call takes the folder descriptor and name that a
 * TPathAt gives, and a descriptor of -1 counts as failure. Renaming asks the kernel to refuse an
 * existing target and falls back on reading the target's folder where that flag is unknown.
 */
#include "platform/FileEntry.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/Directory.h"
#include "platform/PathAt.h"

namespace zorvex {

std::string ErrorText(int Error) { return std::error_code(Error, std::generic_category()).message(); }

bool LookupEntry(const std::string& Path, TEntryInfo& Info) {
  const TPathAt at(Path);
  struct stat st{};
  if (at.Fd() == -1 || ::fstatat(at.Fd(), at.Name(), &st, 0) != 0) return false;
  Info.IsFolder = S_ISDIR(st.st_mode);
  Info.IsRegular = S_ISREG(st.st_mode);
  // A folder's or device's st_size is no content length, so it is reported as 0.
  Info.Size = Info.IsRegular ? std::uint64_t(st.st_size) : 0;
  Info.Device = std::uint64_t(st.st_dev);
  Info.Inode = std::uint64_t(st.st_ino);
  Info.ModifiedSeconds = std::int64_t(st.st_mtim.tv_sec);
  return true;
}

bool IsLinkAt(const std::string& Path) {
  const TPathAt at(Path);
  struct stat st{};
  // Without following the link, a dangling one still counts here, though LookupEntry fails on it.
  return at.Fd() != -1 && ::fstatat(at.Fd(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// Bytes above 0x7F stay as they are, so accented letters in UTF-8 are not folded.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool SameNameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Whether the folder of `path` lists an entry named like its last level, "a" to "z" folded.
bool ListedFolded(const std::string& path) {
  // The slash stays with the folder: "/b" gives "/" and "b", while "b" alone gives an empty
  // folder.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  TFolderListing listing;
  if (!listing.Open(folder)) return true;  // cannot tell: count it as present
  for (std::size_t i = 0; i < listing.Count(); ++i)
    if (SameNameFolded(listing.NameBytes(i), name)) return true;
  return false;
}

}  // namespace

bool CreateFolder(const std::string& Path) {
  const TPathAt at(Path);
  return !Path.empty() && at.Fd() != -1 && ::mkdirat(at.Fd(), at.Name(), 0777) == 0;
}

bool RemoveEmptyFolder(const std::string& Path) {
  const TPathAt at(Path);
  // AT_REMOVEDIR makes this an rmdir: files and filled folders are refused.
  return !Path.empty() && at.Fd() != -1 && ::unlinkat(at.Fd(), at.Name(), AT_REMOVEDIR) == 0;
}

TRenameResult RenameNoReplace(const std::string& From, const std::string& To) {
  const TPathAt from(From), to(To);
  if (from.Fd() == -1 || to.Fd() == -1) return TRenameResult::Failed;
  if (::renameat2(from.Fd(), from.Name(), to.Fd(), to.Name(), RENAME_NOREPLACE) == 0) return TRenameResult::Renamed;
  if (errno == EEXIST) return TRenameResult::Exists;
  // Other errors end here, since the plain rename below would replace an existing target.
  if (errno != EINVAL && errno != ENOSYS) return TRenameResult::Failed;
  // The file system knows no such flag (older FUSE file systems, some network ones).
  if (ListedFolded(To)) return TRenameResult::Exists;
  // Reached only when no listed name matches; renaming "a" to "A" in one folder therefore gives
  // Exists, as "a" itself matches.
  return ::renameat(from.Fd(), from.Name(), to.Fd(), to.Name()) == 0 ? TRenameResult::Renamed : TRenameResult::Failed;
}

}  // namespace zorvex
