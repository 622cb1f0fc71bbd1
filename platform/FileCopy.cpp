#include "platform/FileCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileEntry.h"
#include "platform/FileNames.h"
#include "platform/PathAt.h"
#include "platform/Text.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorvex {

namespace {

constexpr std::string_view kPartPrefix = ".zorvex-";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kMoveSuffix = ".move";  // the note of a copy being put in place
constexpr std::string_view kMoveHeader = "zorvex move 1\n";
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

bool IsHiddenName(std::string_view name, std::string_view suffix) {
  return name.size() == kPartPrefix.size() + kRandomLength + suffix.size() && name.starts_with(kPartPrefix) &&
         name.ends_with(suffix);
}

bool IsPartName(std::string_view name) { return IsHiddenName(name, kPartSuffix); }

// ".zorvex-XXXXXX.part" <-> ".zorvex-XXXXXX.move": a part file and the note of its move.
std::string WithSuffix(std::string_view name, std::string_view from, std::string_view to) {
  return std::string(name.substr(0, name.size() - from.size())) + std::string(to);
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

// A file created under a fresh hidden name in the open `folder`, held with an exclusive lock so
// that RemoveStaleCopies leaves it alone while this process lives. Where the file system
// has no locks (NFS without a lock service) the file goes unlocked: no cleaner can lock
// it either, so none removes it. -1 on failure, and nothing is left behind.
int CreatePartFile(int folder, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = RandomPartName();
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const bool locked = ::flock(fd, LOCK_EX) == 0;
    struct stat st{}, named{};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::unlinkat(folder, name.c_str(), 0);
      ::close(fd);
      errno = error;
      return -1;
    }
    // A cleaner may have taken the file between its creation and the lock: then it is
    // gone, or (a FUSE driver hides a removed file that is still open) under another
    // name, and another name is tried.
    if (st.st_nlink > 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      return fd;
    ::close(fd);
    if (!locked) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Copies the bytes [offset, end) of `in` to the same offsets of `out`: in the kernel
// while it copies, else through `buffer`. Advances `offset`; stops early at the end of a
// file that shrank. False on a write or read error, with errno set and `readFailed` true
// when it was reading the source that failed.
bool CopyRange(int in, int out, off_t& offset, off_t end, bool& kernelCopy, std::unique_ptr<char[]>& buffer,
               bool& readFailed) {
  constexpr std::size_t kBufferSize = 1u << 20;
  while (offset < end) {
    const std::size_t want = std::size_t(end - offset);
    if (kernelCopy) {
      off_t inOffset = offset, outOffset = offset;
      const ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset, want, 0);
      if (n > 0) {
        offset += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF &&
          errno != EPERM)
        return false;
      // Not between these files, or nothing copied before the range's end (some FUSE and
      // network file systems answer 0): reading and writing tells the truth.
      kernelCopy = false;
    }
    if (!buffer) buffer = std::make_unique<char[]>(kBufferSize);
    const ssize_t n = ::pread(in, buffer.get(), std::min(want, kBufferSize), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      readFailed = true;
      return false;
    }
    if (n == 0) return true;  // the file is shorter now
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::pwrite(out, buffer.get() + written, std::size_t(n - written), offset + written);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      written += w;
    }
    offset += n;
  }
  return true;
}

// Copies the whole of `in` into the empty `out`: its data extents at their offsets and
// its holes left unwritten, so that a sparse file stays sparse where the target's file
// system holds holes; the size is set at the end. On failure `why` says what failed.
TCopyFileResult CopyContent(int in, int out, const std::atomic<bool>* stop, const TCopyFileProgress& progress,
                            std::string& why) {
  bool kernelCopy = true;
  bool readFailed = false;
  auto fail = [&] {
    why = readFailed ? "the source cannot be read: " + ErrorText(errno) : ErrorText(errno);
    return TCopyFileResult::Failed;
  };
  std::unique_ptr<char[]> buffer;
  off_t offset = 0;
  for (;;) {
    off_t data = ::lseek(in, offset, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole up to the end
    off_t end = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
    const bool mapped = data >= 0 && end >= 0;
    if (!mapped) {
      // No extent map here: copied to the end the file has now.
      data = offset;
      end = std::numeric_limits<off_t>::max();
    }
    offset = data;
    // Copied a chunk at a time, with a look at the stop flag between chunks.
    while (offset < end) {
      if (offset > 0 && stop != nullptr && stop->load()) return TCopyFileResult::Stopped;
      const off_t before = offset;
      const off_t chunkEnd = end - offset > off_t(kChunk) ? offset + off_t(kChunk) : end;
      if (!CopyRange(in, out, offset, chunkEnd, kernelCopy, buffer, readFailed)) return fail();
      if (progress && offset > before) progress(std::uint64_t(offset));
      if (offset < chunkEnd) break;  // the file ended early
    }
    if (!mapped || offset < end) break;
  }
  // The file's size as it is now: past its last extent there may be a hole.
  struct stat st{};
  if (::fstat(in, &st) != 0) {
    readFailed = true;
    return fail();
  }
  const off_t size = std::max<off_t>(st.st_size, offset);
  if (::ftruncate(out, size) == 0) return TCopyFileResult::Copied;
  // Some FUSE drivers (fusefat) refuse to set a size at all: the data written already
  // gives it, and a hole at the end is written out as zeros.
  struct stat written{};
  if (::fstat(out, &written) != 0) return fail();
  if (written.st_size < size && ::pwrite(out, "", 1, size - 1) != 1) return fail();
  if (::fstat(out, &written) != 0) return fail();
  if (written.st_size == size) return TCopyFileResult::Copied;
  why = "the copy's size could not be set";
  return TCopyFileResult::Failed;
}

// Gives the complete copy its source's permission bits and times, where the file system
// can hold them: FAT and some FUSE or network file systems refuse one or the other, and
// the content alone is still a good copy there. Both times are given: exfat-fuse answers
// success to a last-access time left out and then keeps neither.
void FinishAttributes(int out, const struct stat& source) {
  const timespec times[2] = {source.st_atim, source.st_mtim};
  ::fchmod(out, source.st_mode & 0777);
  ::futimens(out, times);
}

// A copy is known again by its last-write time (the quick check of the copy run), so it
// is read back once the copy has its name: some FUSE drivers (fusefat) set the time of
// a file they rename, and it is given again then.
void KeepTime(int folder, const std::string& name, const struct stat& source) {
  struct stat st{};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_mtim.tv_sec == source.st_mtim.tv_sec)
    return;
  const timespec times[2] = {source.st_atim, source.st_mtim};
  ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Writes the note of the part file `part` about to be renamed to `target`: the source's
// size and times and the target's name. Returns the note's name, or an empty text when it
// could not be written (nothing is left then).
std::string WriteMoveNote(int folder, const std::string& part, const std::string& target, const struct stat& source) {
  const std::string note = WithSuffix(part, kPartSuffix, kMoveSuffix);
  const TFd fd(::openat(folder, note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.Get() < 0) return {};
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, "%lld %lld %ld %lld %ld\n", static_cast<long long>(source.st_size),
                static_cast<long long>(source.st_atim.tv_sec), source.st_atim.tv_nsec,
                static_cast<long long>(source.st_mtim.tv_sec), source.st_mtim.tv_nsec);
  const std::string text = std::string(kMoveHeader) + numbers + target;
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd.Get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::unlinkat(folder, note.c_str(), 0);
      return {};
    }
    written += std::size_t(n);
  }
  return note;
}

// What the note of a move says: the source's size and times, and the target's name.
struct TMoveNote {
  long long Size = 0, Atime = 0, Mtime = 0;
  long AtimeNs = 0, MtimeNs = 0;
  std::string Target;
};

// Reads the note `note` in `folder`; false when it cannot be read or is not one.
bool ReadMoveNote(int folder, const std::string& note, TMoveNote& move) {
  std::string text;
  {
    const TFd fd(::openat(folder, note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st{};
    if (fd.Get() >= 0 && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 4096) {
      text.resize(std::size_t(st.st_size));
      if (::pread(fd.Get(), text.data(), text.size(), 0) != ssize_t(text.size())) text.clear();
    }
  }
  int used = 0;
  const std::size_t numbers = kMoveHeader.size();
  const std::size_t lineEnd = text.find('\n', numbers);
  if (!text.starts_with(kMoveHeader) || lineEnd == std::string::npos ||
      std::sscanf(text.c_str() + numbers, "%lld %lld %ld %lld %ld%n", &move.Size, &move.Atime, &move.AtimeNs,
                  &move.Mtime, &move.MtimeNs, &used) != 5 ||
      numbers + std::size_t(used) != lineEnd)
    return false;
  move.Target = text.substr(lineEnd + 1);
  return !move.Target.empty() && move.Target != "." && move.Target != ".." &&
         move.Target.find('/') == std::string::npos;
}

// Whether the move noted in `note` got its file in place but not its time: its part file
// is gone (a part file is never removed while its note is there, so its rename happened)
// and the target is a file of the noted size with another last-write time, the one the
// rename gave it.
bool LacksItsTime(int folder, const std::string& note, const TMoveNote& move) {
  const std::string part = WithSuffix(note, kMoveSuffix, kPartSuffix);
  struct stat st{};
  return ::fstatat(folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
         ::fstatat(folder, move.Target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_size == move.Size && st.st_mtim.tv_sec != move.Mtime;
}

// The move notes in the open `folder`.
std::vector<std::string> MoveNotes(int folder) {
  std::vector<std::string> notes;
  if (DIR* dir = ::fdopendir(::dup(folder))) {
    while (const dirent* entry = ::readdir(dir))
      if (IsHiddenName(entry->d_name, kMoveSuffix)) notes.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  return notes;
}

// Finishes what the move noted in `note` left undone when its process was killed: the
// copy it put in place gets the source's times, which the rename may have changed.
// Called with the folder locked, so that no copy is being put in place meanwhile. The
// note is removed.
void SettleMove(int folder, const std::string& note) {
  TMoveNote move;
  if (ReadMoveNote(folder, note, move) && LacksItsTime(folder, note, move)) {
    const timespec times[2] = {{move.Atime, move.AtimeNs}, {move.Mtime, move.MtimeNs}};
    ::utimensat(folder, move.Target.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  ::unlinkat(folder, note.c_str(), 0);
}

// Renames the complete copy `from` to `to` in `folder` unless an entry is there, and
// gives it the source's times again where the rename changed them.
TCopyFileResult PutInPlace(int folder, const std::string& from, const std::string& to, const struct stat& source) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
    KeepTime(folder, to, source);
    return TCopyFileResult::Copied;
  }
  if (errno == EEXIST) return TCopyFileResult::Exists;
  if (errno != EINVAL && errno != ENOSYS) return TCopyFileResult::Failed;
  // A file system that cannot refuse atomically (FUSE drivers, some network ones): the
  // name is looked at, then the copy renamed. Their own look-up finds any spelling, as
  // they ignore case. The folder's lock keeps every other copy (another run, another
  // thread) from doing the same in between; the kernel drops it with a killed process,
  // and a file system without locks goes on unlocked.
  const TFd lock(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool locked = lock.Get() >= 0 && ::flock(lock.Get(), LOCK_EX) == 0;
  struct stat st{};
  if (::fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return TCopyFileResult::Exists;
  if (errno != ENOENT) return TCopyFileResult::Failed;
  // Some drivers (fusefat) set the time of a file they rename: a process killed before
  // the time is given again would leave a copy that the next run takes for another file.
  // The note lets the next cleaning of the folder, which takes the lock too, finish it.
  const std::string note = locked ? WriteMoveNote(folder, from, to, source) : std::string();
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) {
    const int error = errno;
    if (!note.empty()) ::unlinkat(folder, note.c_str(), 0);  // before the part file goes
    errno = error;
    return TCopyFileResult::Failed;
  }
  KeepTime(folder, to, source);
  if (!note.empty()) ::unlinkat(folder, note.c_str(), 0);
  return TCopyFileResult::Copied;
}

}  // namespace

TCopyFileResult CopyFileAtomic(const std::string& Source, const std::string& Target, const std::atomic<bool>* Stop,
                               const TCopyFileProgress& Progress, std::string* Why) {
  auto fail = [&](std::string why) {
    if (Why != nullptr) *Why = std::move(why);
    return TCopyFileResult::Failed;
  };
  // O_NONBLOCK: a FIFO put in place of the file must not block the open; it is refused below.
  const TPathAt sourceAt(Source);
  TFd in(::openat(sourceAt.Fd(), sourceAt.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat source{};
  if (in.Get() < 0 || ::fstat(in.Get(), &source) != 0) return fail("the source cannot be read: " + ErrorText(errno));
  if (!S_ISREG(source.st_mode)) return fail("the source is not a file");
  ::fcntl(in.Get(), F_SETFL, 0);
  ::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // The copy is made and named inside the target's folder, held open: a path of any
  // length works, and the folder cannot change under the copy.
  const TPathAt folderAt(FolderOf(Target));
  const TFd folder(::openat(folderAt.Fd(), folderAt.Name(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return fail("the destination folder cannot be opened: " + ErrorText(errno));
  const std::string targetName = Target.substr(Target.rfind('/') + 1);
  TFd out(::openat(folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  std::string partName;  // empty while the copy has no name
  if (out.Get() >= 0) {
    ::flock(out.Get(), LOCK_EX);  // kept when the file gets a name below
  } else {
    out.Reset(CreatePartFile(folder.Get(), partName));
    if (out.Get() < 0) return fail(ErrorText(errno));
  }
  auto discard = [&](TCopyFileResult result) {
    if (!partName.empty()) ::unlinkat(folder.Get(), partName.c_str(), 0);
    return result;
  };

  std::string why;
  const TCopyFileResult copied = CopyContent(in.Get(), out.Get(), Stop, Progress, why);
  if (copied == TCopyFileResult::Failed) return discard(fail(why));
  if (copied != TCopyFileResult::Copied) return discard(copied);
  FinishAttributes(out.Get(), source);
  // Closed before the target is replaced: the target may be the source itself under
  // another spelling (a file system that ignores case), and some file systems (exFAT
  // through FUSE) fail hard when a file still open is replaced.
  in.Reset(-1);

  if (partName.empty()) {
    // An unnamed file: linked straight to the target, never over an entry there.
    const std::string self = "/proc/self/fd/" + std::to_string(out.Get());
    if (::linkat(AT_FDCWD, self.c_str(), folder.Get(), targetName.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno != EEXIST && ::linkat(out.Get(), "", folder.Get(), targetName.c_str(), AT_EMPTY_PATH) == 0))
      return TCopyFileResult::Copied;
    return errno == EEXIST ? TCopyFileResult::Exists : fail(ErrorText(errno));
  }
  const TCopyFileResult placed = PutInPlace(folder.Get(), partName, targetName, source);
  if (placed == TCopyFileResult::Failed) return discard(fail(ErrorText(errno)));
  if (placed != TCopyFileResult::Copied) return discard(placed);
  return TCopyFileResult::Copied;
}

bool EntryAt(const std::string& Path) {
  const TPathAt at(Path);
  struct stat st{};
  return at.Fd() != -1 && ::fstatat(at.Fd(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SameFileIgnoringCase(const std::string& A, const std::string& B) {
  struct stat a{}, b{};
  if (::stat(A.c_str(), &a) != 0 || ::stat(B.c_str(), &b) != 0 || a.st_dev != b.st_dev) return false;
  if (a.st_ino == b.st_ino) return true;
  // Each folder with its links resolved; the names are compared as the file system
  // compares them, without case.
  auto resolved = [](const std::string& path) {
    const std::string folder = FolderOf(path);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    if (!real) return std::u16string();
    return UpperCase(DecodeFileName(std::string(real.get()) + "/" + path.substr(path.rfind('/') + 1)));
  };
  const std::u16string ra = resolved(A);
  return !ra.empty() && ra == resolved(B);
}

bool SameContent(const std::string& A, const std::string& B) {
  const TPathAt atA(A), atB(B);
  const TFd a(::openat(atA.Fd(), atA.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  const TFd b(::openat(atB.Fd(), atB.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat sa{}, sb{};
  if (a.Get() < 0 || b.Get() < 0 || ::fstat(a.Get(), &sa) != 0 || ::fstat(b.Get(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
      !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
    return false;
  constexpr std::size_t kChunk = 1u << 16;
  const std::unique_ptr<char[]> bufA(new char[kChunk]), bufB(new char[kChunk]);
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(a.Get(), bufA.get(), kChunk, offset);
    if (n < 0) return false;
    if (n == 0) return ::pread(b.Get(), bufB.get(), 1, offset) == 0;
    ssize_t got = 0;
    while (got < n) {
      const ssize_t m = ::pread(b.Get(), bufB.get() + got, std::size_t(n - got), offset + got);
      if (m <= 0) return false;
      got += m;
    }
    if (std::memcmp(bufA.get(), bufB.get(), std::size_t(n)) != 0) return false;
    offset += n;
  }
}

bool CanWriteInto(const std::string& Folder) {
  std::string path = Folder.empty() ? "." : Folder;
  for (;;) {
    const TPathAt at(path);
    struct stat st{};
    if (at.Fd() != -1 && ::fstatat(at.Fd(), at.Name(), &st, 0) == 0)
      return S_ISDIR(st.st_mode) && ::faccessat(at.Fd(), at.Name(), W_OK | X_OK, AT_EACCESS) == 0;
    if (at.Fd() == -1 || errno != ENOENT) return false;  // a file in the way, a folder that cannot be searched
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
}

bool CouldCopy(const std::string& Source, const std::string& TargetFolder, std::string* Why) {
  const TPathAt at(Source);
  const TFd in(::openat(at.Fd(), at.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st{};
  std::string why;
  if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0)
    why = "the source cannot be read: " + ErrorText(errno);
  else if (!S_ISREG(st.st_mode))
    why = "the source is not a file";
  else if (!CanWriteInto(TargetFolder))
    why = "the destination folder cannot be written into";
  if (!why.empty() && Why != nullptr) *Why = why;
  return why.empty();
}

int RemoveStaleCopies(const std::string& Folder) {
  const TPathAt at(Folder);
  const TFd dirFd(::openat(at.Fd(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() < 0) return 0;
  // Where the folder takes unnamed files, a copy never names a part file or a note: an
  // entry named like one there is the user's own, and is left alone.
  if (const TFd probe(::openat(dirFd.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)); probe.Get() >= 0) return 0;
  // The folder's lock, which a copy holds while it is put in place there: every note
  // found under it is a killed copy's.
  const bool locked = ::flock(dirFd.Get(), LOCK_EX) == 0;
  std::vector<std::string> parts, notes;
  if (DIR* dir = ::fdopendir(::dup(dirFd.Get()))) {
    while (const dirent* entry = ::readdir(dir)) {
      if (IsPartName(entry->d_name)) parts.emplace_back(entry->d_name);
      if (IsHiddenName(entry->d_name, kMoveSuffix)) notes.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  // The notes first: one tells by its part file's absence that its rename happened.
  if (locked)
    for (const std::string& note : notes) SettleMove(dirFd.Get(), note);
  int removed = 0;
  for (const std::string& name : parts) {
    struct stat st{};
    if (::fstatat(dirFd.Get(), WithSuffix(name, kPartSuffix, kMoveSuffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      continue;  // noted, and not settled: kept for a cleaning that can lock the folder
    const TFd part(::openat(dirFd.Get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (part.Get() < 0 || ::fstat(part.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A copy in progress holds its lock; a killed one released it with its process.
    if (::flock(part.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(dirFd.Get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

std::vector<TUnsettledCopy> UnsettledCopies(const std::string& Folder) {
  const TPathAt at(Folder);
  const TFd dirFd(::openat(at.Fd(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<TUnsettledCopy> copies;
  if (dirFd.Get() < 0) return copies;
  for (const std::string& note : MoveNotes(dirFd.Get())) {
    TMoveNote move;
    if (ReadMoveNote(dirFd.Get(), note, move) && LacksItsTime(dirFd.Get(), note, move))
      copies.push_back({move.Target, std::uint64_t(move.Size), std::int64_t(move.Mtime)});
  }
  return copies;
}

void WaitForCopiesPutInPlace(const std::string& Folder) {
  const TPathAt at(Folder);
  const TFd dirFd(::openat(at.Fd(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Let go when the descriptor closes. Every note found under the lock is a killed copy's.
  if (dirFd.Get() < 0 || ::flock(dirFd.Get(), LOCK_EX) != 0) return;
  for (const std::string& note : MoveNotes(dirFd.Get())) SettleMove(dirFd.Get(), note);
}

}  // namespace zorvex
