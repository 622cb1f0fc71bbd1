#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace zorvex {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A hidden name beside the target that no one can guess: ".NAME.zorvex-" and random
// letters (the caller creates or links it exclusively and retries on a clash).
std::string TemporaryName(const std::string& folder, const std::string& name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string out = folder + "/." + name.substr(0, 200) + ".zorvex-";
  for (int i = 0; i < 12; ++i) out += kLetters[random() % (sizeof kLetters - 1)];
  return out;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TReplacementFile::~TReplacementFile() { Discard(); }

void TReplacementFile::Discard() {
  fStream.Close();
  if (!fCommitted && !fTempPath.empty()) ::unlink(fTempPath.c_str());
  fTempPath.clear();
}

bool TReplacementFile::Create(const std::string& target) {
  Discard();
  fCommitted = false;
  char resolved[PATH_MAX];
  if (::realpath(target.c_str(), resolved) == nullptr) return false;
  fTarget = resolved;
  struct stat st;
  if (::stat(fTarget.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string folder = FolderOf(fTarget);

  // An unnamed file leaves nothing behind when the process dies before Commit. It gets a
  // name through /proc at Commit, so it is only used where /proc is there.
  int fd = -1;
  if (::access("/proc/self/fd", X_OK) == 0) fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      fTempPath = TemporaryName(folder, NameOf(fTarget));
      fd = ::open(fTempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      fTempPath.clear();
      return false;
    }
  }
  // Owner first: changing it clears the set-id bits, which fchmod then restores.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, uid_t(-1), st.st_gid);
  (void)::fchmod(fd, st.st_mode & 07777);
  fStream.Adopt(fd);
  return true;
}

bool TReplacementFile::Commit() {
  if (!fStream.IsOpen() || fCommitted) return false;
  if (!fStream.Sync()) {
    Discard();
    return false;
  }
  const std::string folder = FolderOf(fTarget);
  if (fTempPath.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fStream.Descriptor());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = TemporaryName(folder, NameOf(fTarget));
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        fTempPath = name;
        break;
      }
      if (errno != EEXIST) break;
    }
    if (fTempPath.empty()) {
      Discard();
      return false;
    }
  }
  if (::rename(fTempPath.c_str(), fTarget.c_str()) != 0) {
    Discard();
    return false;
  }
  fCommitted = true;
  fTempPath.clear();
  fStream.Close();
  SyncFolder(folder);
  return true;
}

std::uint32_t ClusterSize(const std::string& path) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return 0;
  const unsigned long unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  return unit > 0 && unit <= (1u << 24) ? std::uint32_t(unit) : 0;
}

}  // namespace zorvex
