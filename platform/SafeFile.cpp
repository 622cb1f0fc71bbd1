#include "platform/SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace zorvex {

namespace {

constexpr std::string_view kMarker = ".zorvex-";
constexpr std::size_t kSuffixLength = 12;
constexpr std::size_t kNameBytes = 200;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSuffixLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Random letters no one can guess (the caller creates or links the name exclusively and
// retries on a clash).
std::string RandomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string out;
  for (std::size_t i = 0; i < kSuffixLength; ++i) out += kLetters[random() % (sizeof kLetters - 1)];
  return out;
}

bool IsReplacementName(std::string_view name) {
  if (name.size() < 1 + kMarker.size() + kSuffixLength || name[0] != '.') return false;
  const std::string_view suffix = name.substr(name.size() - kSuffixLength);
  return name.substr(name.size() - kSuffixLength - kMarker.size(), kMarker.size()) == kMarker &&
         std::all_of(suffix.begin(), suffix.end(), IsSuffixLetter);
}

// A new hidden file beside the target, locked at once so that RemoveStaleReplacements
// leaves it alone while this process lives. -1 on failure.
int CreateNamedTemporary(const std::string& folder, const std::string& name, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = folder + "/" + ReplacementTemporaryName(name, RandomSuffix());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    // A cleaner may have taken the file between its creation and the lock: then it is
    // gone, and another name is tried.
    struct stat st;
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  path.clear();
  return -1;
}

std::string Number(unsigned long value) { return std::to_string(value); }

}  // namespace

std::string ReplacementTemporaryName(const std::string& name, const std::string& suffix) {
  // Cut where a character begins: half a UTF-8 sequence is an invalid name on file
  // systems that store names as Unicode (exFAT, NTFS, SMB shares).
  std::size_t cut = std::min(name.size(), kNameBytes);
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  // Appended piece by piece: GCC 12 takes "." + a temporary string for an overlapping
  // copy (-Wrestrict), wrongly.
  std::string temporary = ".";
  temporary.append(name, 0, cut).append(kMarker).append(suffix);
  return temporary;
}

int RemoveStaleReplacements(const std::string& folder) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* dir = ::fdopendir(::dup(dirFd));
  if (dir == nullptr) {
    ::close(dirFd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsReplacementName(entry->d_name)) continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // A write in progress holds its lock; a killed one released it with its process.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlinkat(dirFd, entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  ::close(dirFd);
  return removed;
}

TReplacementFile::~TReplacementFile() { Discard(); }

void TReplacementFile::Discard() {
  fStream.Close();
  if (!fCommitted && !fTempPath.empty()) ::unlink(fTempPath.c_str());
  fTempPath.clear();
}

bool TReplacementFile::CopyAttributes(int from, int to) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0) {
      if (size < 0 && errno != ENOTSUP) fWarnings.push_back(std::string("its extended attributes could not be read (") + std::strerror(errno) + ")");
      return true;
    }
    names.resize(std::size_t(size));
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(std::size_t(got));
      break;
    }
    if (errno != ERANGE) return true;  // the list grew meanwhile: asked again
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    ssize_t size = ::fgetxattr(from, name, nullptr, 0);
    if (size >= 0) {
      value.resize(std::size_t(size));
      size = ::fgetxattr(from, name, value.data(), value.size());
    }
    if (size >= 0 && ::fsetxattr(to, name, value.data(), std::size_t(size), 0) == 0) continue;
    const std::string why = std::strerror(errno);
    // Without its ACL the new file would give its group what the ACL mask allowed the
    // named users and groups: no write is better than that.
    if (std::strncmp(name, "system.posix_acl_", 17) == 0) {
      fWhy = "its access control list cannot be given to a new file here (" + why + ")";
      return false;
    }
    fWarnings.push_back(std::string("its extended attribute ") + name + " could not be kept (" + why + ")");
  }
  return true;
}

bool TReplacementFile::Create(const std::string& target, const TReadWriteFileStream& original) {
  Discard();
  fCommitted = false;
  fWhy.clear();
  fWarnings.clear();
  char resolved[PATH_MAX];
  if (::realpath(target.c_str(), resolved) == nullptr) return false;
  fTarget = resolved;
  struct stat st;
  if (!original.IsOpen() || ::fstat(original.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string folder = FolderOf(fTarget);
  RemoveStaleReplacements(folder);

  // An unnamed file leaves nothing behind when the process dies before Commit. It gets a
  // name through /proc at Commit, so it is only used where /proc is there. Its lock
  // stays with it when it gets that name.
  int fd = -1;
  if (::access("/proc/self/fd", X_OK) == 0) fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::flock(fd, LOCK_EX);
  } else {
    fd = CreateNamedTemporary(folder, NameOf(fTarget), fTempPath);
    if (fd < 0) return false;
  }
  fStream.Adopt(fd);
  // Owner first: changing it clears the set-id bits, which fchmod then restores.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, uid_t(-1), st.st_gid);
  (void)::fchmod(fd, st.st_mode & 07777);
  struct stat made;
  if (::fstat(fd, &made) == 0) {
    if (made.st_uid != st.st_uid)
      fWarnings.push_back("its owner (user " + Number(st.st_uid) + ") could not be kept: it now belongs to user " + Number(made.st_uid));
    if (made.st_gid != st.st_gid)
      fWarnings.push_back("its group (" + Number(st.st_gid) + ") could not be kept: its group is now " + Number(made.st_gid));
  }
  if (!CopyAttributes(original.Descriptor(), fd)) {
    Discard();
    return false;
  }
  return true;
}

TCommitResult TReplacementFile::Commit(TReadWriteFileStream& original) {
  if (!fStream.IsOpen() || fCommitted) return TCommitResult::Failed;
  auto fail = [this](TCommitResult result) {
    Discard();
    return result;
  };
  if (!fStream.Sync()) return fail(TCommitResult::Failed);
  const std::string folder = FolderOf(fTarget);
  if (fTempPath.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fStream.Descriptor());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = folder + "/" + ReplacementTemporaryName(NameOf(fTarget), RandomSuffix());
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        fTempPath = name;
        break;
      }
      if (errno != EEXIST) break;
    }
    if (fTempPath.empty()) return fail(TCommitResult::Failed);
  }
  // The lock is held through a second descriptor until the rename, so that no cleaner
  // takes the named file; the close is checked, as a network or FUSE file system may
  // report a failed write only there.
  const int lock = ::dup(fStream.Descriptor());
  const bool closed = fStream.Close();
  TCommitResult result = TCommitResult::Ok;
  if (!closed) {
    result = TCommitResult::Failed;
  } else if (!original.StillNamedBy(fTarget)) {
    // Another program saved the file since it was read: its version stays.
    result = TCommitResult::Changed;
  } else {
    original.Close();
    if (::rename(fTempPath.c_str(), fTarget.c_str()) != 0) result = TCommitResult::Failed;
  }
  if (lock >= 0) ::close(lock);
  if (result != TCommitResult::Ok) return fail(result);
  // The folder is not synced: after a crash its entry names the old file or the new one,
  // both whole, which is all a writer of tags needs; a sync per file would cost more than
  // writing the tag.
  fCommitted = true;
  fTempPath.clear();
  return TCommitResult::Ok;
}

std::uint32_t ClusterSize(const std::string& path) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return 0;
  const unsigned long unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  return unit > 0 && unit <= (1u << 24) ? std::uint32_t(unit) : 0;
}

}  // namespace zorvex
