#include "platform/FileCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>

namespace zorvex {

namespace {

constexpr std::string_view kPartPrefix = ".zorvex-";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::size_t kRandomLength = 6;
constexpr std::uint64_t kChunk = 8u << 20;  // between two looks at the stop flag

// Closes a descriptor when it goes.
class TFd {
 public:
  explicit TFd(int fd = -1) : fFd(fd) {}
  ~TFd() {
    if (fFd >= 0) ::close(fFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fFd; }
  void Reset(int fd) {
    if (fFd >= 0) ::close(fFd);
    fFd = fd;
  }

 private:
  int fFd;
};

bool IsPartName(std::string_view name) {
  return name.size() == kPartPrefix.size() + kRandomLength + kPartSuffix.size() && name.starts_with(kPartPrefix) &&
         name.ends_with(kPartSuffix);
}

std::string RandomPartName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string name(kPartPrefix);
  for (std::size_t i = 0; i < kRandomLength; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
  name += kPartSuffix;
  return name;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A file created under a fresh hidden name in `folder`, held with an exclusive lock so
// that RemoveStaleCopies leaves it alone while this process lives. -1 on failure.
int CreatePartFile(const std::string& folder, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = folder + "/" + RandomPartName();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // A cleaner may have taken the file between its creation and the lock: then it is
    // gone, and another name is tried.
    struct stat st{};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  return -1;
}

// Copies the whole of `in` into `out` from offset 0, in chunks.
TCopyFileResult CopyContent(int in, int out, const std::atomic<bool>* stop,
                            const TCopyFileProgress& progress) {
  std::uint64_t done = 0;
  bool kernelCopy = true;
  std::unique_ptr<char[]> buffer;
  constexpr std::size_t kBufferSize = 1u << 20;
  for (;;) {
    if (done > 0 && stop != nullptr && stop->load()) return TCopyFileResult::Stopped;
    // Copied to the end the file has now, whatever size it had when opened.
    std::uint64_t chunkDone = 0;
    bool atEnd = false;
    while (chunkDone < kChunk) {
      ssize_t n;
      if (kernelCopy) {
        n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(kChunk - chunkDone), 0);
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EBADF || errno == EPERM) && done + chunkDone == 0) {
          kernelCopy = false;  // not between these files: copy through memory
          continue;
        }
      } else {
        if (!buffer) buffer = std::make_unique<char[]>(kBufferSize);
        n = ::read(in, buffer.get(), kBufferSize);
        if (n > 0) {
          for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer.get() + written, std::size_t(n - written));
            if (w < 0) {
              if (errno == EINTR) continue;
              return TCopyFileResult::Failed;
            }
            written += w;
          }
        }
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return TCopyFileResult::Failed;
      }
      if (n == 0) {
        atEnd = true;
        break;
      }
      chunkDone += std::uint64_t(n);
    }
    done += chunkDone;
    if (progress && chunkDone > 0) progress(done);
    if (atEnd) return TCopyFileResult::Copied;
  }
}

// Gives the complete copy its source's permission bits and last-write time, where the
// file system can hold them: FAT and some FUSE or network file systems refuse one or the
// other, and the content alone is still a good copy there.
void FinishAttributes(int out, const struct stat& source) {
  const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  ::fchmod(out, source.st_mode & 0777);
  ::futimens(out, times);
}

}  // namespace

TCopyFileResult CopyFileAtomic(const std::string& Source, const std::string& Target, const std::atomic<bool>* Stop,
                               const TCopyFileProgress& Progress) {
  // O_NONBLOCK: a FIFO put in place of the file must not block the open; it is refused below.
  TFd in(::open(Source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat source{};
  if (in.Get() < 0 || ::fstat(in.Get(), &source) != 0 || !S_ISREG(source.st_mode)) return TCopyFileResult::Failed;
  ::fcntl(in.Get(), F_SETFL, 0);
  ::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const std::string folder = FolderOf(Target);
  TFd out(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  std::string partPath;  // empty while the copy has no name
  if (out.Get() >= 0) {
    ::flock(out.Get(), LOCK_EX);  // kept when the file gets a name below
  } else {
    out.Reset(CreatePartFile(folder, partPath));
    if (out.Get() < 0) return TCopyFileResult::Failed;
  }
  auto discard = [&](TCopyFileResult result) {
    if (!partPath.empty()) ::unlink(partPath.c_str());
    return result;
  };

  const TCopyFileResult copied = CopyContent(in.Get(), out.Get(), Stop, Progress);
  if (copied != TCopyFileResult::Copied) return discard(copied);
  FinishAttributes(out.Get(), source);
  // Closed before the target is replaced: the target may be the source itself under
  // another spelling (a file system that ignores case), and some file systems (exFAT
  // through FUSE) fail hard when a file still open is replaced.
  in.Reset(-1);

  if (partPath.empty()) {
    // An unnamed file: linked straight to the target when nothing is there, else under a
    // hidden name first, to be renamed over the target.
    const std::string self = "/proc/self/fd/" + std::to_string(out.Get());
    auto linkTo = [&](const std::string& path) {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
             (errno != EEXIST && ::linkat(out.Get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0);
    };
    if (linkTo(Target)) return TCopyFileResult::Copied;
    if (errno != EEXIST) return TCopyFileResult::Failed;
    for (int attempt = 0; attempt < 100 && partPath.empty(); ++attempt) {
      const std::string candidate = folder + "/" + RandomPartName();
      if (linkTo(candidate)) partPath = candidate;
      else if (errno != EEXIST) return TCopyFileResult::Failed;
    }
    if (partPath.empty()) return TCopyFileResult::Failed;
  }
  if (::rename(partPath.c_str(), Target.c_str()) != 0) return discard(TCopyFileResult::Failed);
  return TCopyFileResult::Copied;
}

int RemoveStaleCopies(const std::string& Folder) {
  const TFd dirFd(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() < 0) return 0;
  DIR* dir = ::fdopendir(::dup(dirFd.Get()));
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsPartName(entry->d_name)) continue;
    const TFd part(::openat(dirFd.Get(), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st{};
    if (part.Get() < 0 || ::fstat(part.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A copy in progress holds its lock; a killed one released it with its process.
    if (::flock(part.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(dirFd.Get(), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace zorvex
