/*
 * Implements writable streams over memory and over a file descriptor, and the copy between
 * streams. Both streams keep their own position, which Read and Write advance by the bytes
 * actually moved. The file stream passes that position to pread and pwrite, so the descriptor's
 * own offset plays no part, and it caches the size to bound reads. It also records the file's
 * state on opening, which StillNamedBy later compares with the descriptor and the path.
 */
#include "platform/WriteStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zorvex {

std::size_t TMemoryWriteStream::Read(void* buffer, std::size_t count) {
  if (fPosition >= fBytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(count, fBytes.size() - fPosition);
  if (n > 0) std::memcpy(buffer, fBytes.data() + fPosition, n);
  fPosition += n;
  return n;
}

std::size_t TMemoryWriteStream::Write(const void* buffer, std::size_t count) {
  // Writing nothing must not grow the stream, even when the position lies past the end.
  if (count == 0) return 0;
  // A gap left by seeking past the end fills with zeros: with 3 bytes held, writing 2 at position
  // 5 gives 7 bytes, 3 and 4 being zero.
  if (fPosition + count > fBytes.size()) fBytes.resize(std::size_t(fPosition + count));
  std::memcpy(fBytes.data() + fPosition, buffer, count);
  fPosition += count;
  return count;
}

bool TMemoryWriteStream::Truncate(std::uint64_t size) {
  // The position stays put; if it is now past the end, Read returns 0.
  fBytes.resize(std::size_t(size));
  return true;
}

namespace {

TFileState StateOf(const struct stat& st) {
  return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec),
          std::int64_t(st.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<TFileState> FileStateAt(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return StateOf(st);
}

TReadWriteFileStream::~TReadWriteFileStream() { Close(); }

TOpenResult TReadWriteFileStream::Open(const std::string& path) {
  Close();
  struct stat st;
  // Checked before opening, so that a device or FIFO found here is never opened.
  if (::stat(path.c_str(), &st) != 0) return (errno == ENOENT || errno == ENOTDIR) ? TOpenResult::NotFound : TOpenResult::Failed;
  if (!S_ISREG(st.st_mode)) return TOpenResult::Failed;
  // The path may change after the check above: O_NONBLOCK keeps a FIFO from stalling the open, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? TOpenResult::NotFound : TOpenResult::Failed;
  // Asks the descriptor itself, so the size and state recorded below belong to the file really
  // opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TOpenResult::Failed;
  }
  fFd = fd;
  fSize = std::uint64_t(st.st_size);
  fPosition = 0;
  fOpened = StateOf(st);
  return TOpenResult::Ok;
}

bool TReadWriteFileStream::OpenScratch() {
  Close();
  std::error_code ec;
  std::string folder = std::filesystem::temp_directory_path(ec).string();
  if (ec || folder.empty()) folder = "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // No O_TMPFILE on this file system: a uniquely named file, created exclusively and
    // unlinked at once.
    std::string pattern = folder + "/zorvex-scratch-XXXXXX";
    // mkostemp writes the chosen name into the pattern, which unlink then uses.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::unlink(pattern.c_str());
  }
  Adopt(fd);
  return true;
}

void TReadWriteFileStream::Adopt(int fd) {
  // Releases the file held before, so fd must not be the descriptor this stream already owns.
  Close();
  struct stat st;
  fFd = fd;
  const bool known = ::fstat(fd, &st) == 0;
  fSize = known ? std::uint64_t(st.st_size) : 0;
  fOpened = known ? StateOf(st) : TFileState{};
  fPosition = 0;
}

bool TReadWriteFileStream::Close() {
  // A close that fails has released the descriptor all the same: it is not retried.
  const bool closed = fFd < 0 || ::close(fFd) == 0;
  // fOpened is left alone, so OpenedState still answers after closing.
  fFd = -1;
  fSize = fPosition = 0;
  return closed;
}

void TReadWriteFileStream::NoteState() {
  struct stat st;
  if (fFd >= 0 && ::fstat(fFd, &st) == 0) fOpened = StateOf(st);
}

// The descriptor check notices changes made in place; the path check notices another file renamed
// over the name, whose inode differs. The caller's own writes count as changes until NoteState is
// called.
bool TReadWriteFileStream::StillNamedBy(const std::string& path) const {
  struct stat now, named;
  return fFd >= 0 && ::fstat(fFd, &now) == 0 && StateOf(now) == fOpened && ::stat(path.c_str(), &named) == 0 &&
         StateOf(named) == fOpened;
}

std::uint64_t TReadWriteFileStream::LinkCount() const {
  struct stat st;
  return fFd >= 0 && ::fstat(fFd, &st) == 0 ? std::uint64_t(st.st_nlink) : 0;
}

// The data and what is needed to read it back (the size); the times can wait.
bool TReadWriteFileStream::Sync() { return fFd >= 0 && ::fdatasync(fFd) == 0; }

std::size_t TReadWriteFileStream::Read(void* buffer, std::size_t count) {
  if (fFd < 0 || fPosition >= fSize) return 0;
  // Bounded by the cached size: bytes another process appends after opening are not seen.
  count = std::size_t(std::min<std::uint64_t>(count, fSize - fPosition));
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fFd, out + done, count - done, off_t(fPosition + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  fPosition += done;
  return done;
}

std::size_t TReadWriteFileStream::Write(const void* buffer, std::size_t count) {
  if (fFd < 0) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fFd, in + done, count - done, off_t(fPosition + done));
    if (n < 0 && errno == EINTR) continue;
    // Ends with a short count; the position then stands just after the last byte written.
    if (n <= 0) break;
    done += std::size_t(n);
  }
  fPosition += done;
  fSize = std::max(fSize, fPosition);
  return done;
}

bool TReadWriteFileStream::Truncate(std::uint64_t size) {
  if (fFd < 0 || ::ftruncate(fFd, off_t(size)) != 0) return false;
  // Updated only once ftruncate has succeeded; the position is not moved.
  fSize = size;
  return true;
}

std::uint64_t CopyStream(TStream& from, TWriteStream& to, std::uint64_t count) {
  // Blocks hold at most 1 MiB: with full reads, 2,500,000 bytes go as 1,048,576 twice, then
  // 402,848.
  std::vector<std::uint8_t> block(std::size_t(std::min<std::uint64_t>(count, 1u << 20)));
  std::uint64_t done = 0;
  while (done < count) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(block.size(), count - done));
    const std::size_t got = from.Read(block.data(), want);
    if (got == 0) break;
    const std::size_t put = to.Write(block.data(), got);
    done += put;
    // After a short write `from` is already past bytes that never reached `to`, so going on would
    // leave a hole in the copy.
    if (put != got) break;
  }
  return done;
}

}  // namespace zorvex
