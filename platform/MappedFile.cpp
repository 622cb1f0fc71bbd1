/*
 * Maps whole files for reading, replaces whole files through a temporary one, and answers small
 * questions about folders, file systems and the clock. A replacement goes through Create, then
 * Write as often as needed, then Commit; the descriptor and temporary name kept between these
 * calls tell Discard what is left to clean up. An unnamed temporary file is tried first and a
 * hidden named one second, and both end in the same rename.
 */
#include "platform/MappedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace zorvex {

// ---- TMappedFile ------------------------------------------------------------------

TMappedFile::~TMappedFile() { Close(); }

void TMappedFile::Close() {
  if (fMapped) munmap(const_cast<unsigned char*>(fData), fSize);
  fData = nullptr;
  fSize = 0;
  fMapped = false;
}

bool TMappedFile::Open(const std::string& path) {
  Close();
  fMissing = false;
  fWhy.clear();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the regular-file check below
  // then turns it away.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    fMissing = errno == ENOENT;
    fWhy = std::strerror(errno);
    return false;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fWhy = S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file";
    close(fd);
    return false;
  }
  fSize = std::size_t(st.st_size);
  // mmap refuses a length of zero, so an empty file succeeds with Data() null, Size() 0 and
  // nothing to unmap.
  if (fSize > 0) {
    void* p = mmap(nullptr, fSize, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      fWhy = std::strerror(errno);
      fSize = 0;
      close(fd);
      return false;
    }
    fData = static_cast<const unsigned char*>(p);
    fMapped = true;
  }
  // The mapping outlives the descriptor.
  close(fd);
  return true;
}

// ---- TAtomicFileWriter ------------------------------------------------------------

namespace {

// The folder part without its slash: "a.txt" gives ".", "/a" gives "/", "/x/a" gives "/x".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
  close(fd);
  return ok;
}

}  // namespace

TAtomicFileWriter::~TAtomicFileWriter() { Discard(); }

// An unnamed file vanishes when its last descriptor closes; a named one must be unlinked. After a
// successful Commit both fields are already cleared, so the destructor removes nothing.
void TAtomicFileWriter::Discard() {
  if (fFd >= 0) close(fFd);
  fFd = -1;
  if (!fTempPath.empty()) unlink(fTempPath.c_str());
  fTempPath.clear();
}

bool TAtomicFileWriter::Create(const std::string& target) {
  Discard();
  fTarget = target;
  const std::string folder = FolderOf(target);
  // Unnamed: a writer killed before the rename leaves no file at all.
  fFd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fFd >= 0) return true;
  std::random_device random;
  const std::size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
    fTempPath = folder + "/." + name + ".tmp-" + suffix;
    fFd = open(fTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fFd >= 0) return true;
    // O_EXCL refuses to take over an existing file. Only such a name clash is worth another random
    // suffix; other errors end the attempts.
    if (errno != EEXIST) break;
  }
  fWhy = std::strerror(errno);
  fTempPath.clear();
  return false;
}

bool TAtomicFileWriter::Write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  // write may take only part of the bytes, so the loop goes on from where it stopped; a signal
  // before any byte was written just repeats the call.
  while (size > 0) {
    const ssize_t n = write(fFd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fWhy = n < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

bool TAtomicFileWriter::Commit() {
  if (fFd < 0) return false;
  // The data must reach the disk before the rename, or a crash could leave the target's name on a
  // file with missing contents.
  if (fsync(fFd) != 0) {
    fWhy = std::strerror(errno);
    Discard();
    return false;
  }
  if (fTempPath.empty()) {
    // An unnamed file gets a name of its own first, then takes the target's in one rename.
    std::random_device random;
    const std::string folder = FolderOf(fTarget);
    const std::string proc = "/proc/self/fd/" + std::to_string(fFd);
    for (int attempt = 0; attempt < 16 && fTempPath.empty(); ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
      const std::size_t slash = fTarget.rfind('/');
      const std::string name = slash == std::string::npos ? fTarget : fTarget.substr(slash + 1);
      const std::string candidate = folder + "/." + name + ".tmp-" + suffix;
      // The /proc entry is a symbolic link to the open file, hence AT_SYMLINK_FOLLOW. linkat does
      // not replace an existing name, so the target cannot be linked over directly.
      if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) fTempPath = candidate;
      else if (errno != EEXIST) break;
    }
    if (fTempPath.empty()) {
      fWhy = std::strerror(errno);
      Discard();
      return false;
    }
  }
  close(fFd);
  fFd = -1;
  if (rename(fTempPath.c_str(), fTarget.c_str()) != 0) {
    fWhy = std::strerror(errno);
    Discard();
    return false;
  }
  fTempPath.clear();
  SyncFolder(FolderOf(fTarget));
  return true;
}

// ---- Folders and file systems -----------------------------------------------------

bool CreateFolders(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  // Parents come first: for "/x/y/z" with only "/x" present, the calls go down to "/x", which
  // exists, then make "/x/y" and last "/x/y/z".
  if (slash != std::string::npos && slash > 0 && !CreateFolders(parent.substr(0, slash))) return false;
  // EEXIST can mean that another process made the entry meanwhile, so a second stat settles
  // whether it is a folder.
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

std::string FileSystemIdentity(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return {};
  // The block device whose node /dev/disk/by-uuid points at is the one holding the path:
  // its UUID names the file system whatever device number it gets at the next boot.
  if (DIR* dir = opendir("/dev/disk/by-uuid")) {
    std::string found;
    while (const dirent* d = readdir(dir)) {
      if (d->d_name[0] == '.') continue;
      struct stat node{};
      // Flags of 0 make fstatat follow the link to the device node: its st_rdev is the device the
      // node stands for, st_dev the one holding the path.
      if (fstatat(dirfd(dir), d->d_name, &node, 0) == 0 && S_ISBLK(node.st_mode) && node.st_rdev == st.st_dev) {
        found = std::string("uuid:") + d->d_name;
        break;
      }
    }
    closedir(dir);
    if (!found.empty()) return found;
  }
  struct statfs fs{};
  if (statfs(path.c_str(), &fs) != 0) return {};
  int words[2];
  static_assert(sizeof words == sizeof fs.f_fsid);
  std::memcpy(words, &fs.f_fsid, sizeof words);
  if (words[0] == 0 && words[1] == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "fsid:%08x%08x:%lx", unsigned(words[0]), unsigned(words[1]),
                static_cast<unsigned long>(fs.f_type));
  return text;
}

std::int64_t UnixNowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace zorvex
