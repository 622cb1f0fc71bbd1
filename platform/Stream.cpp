#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorvex {

namespace {

// The first refill after opening reads this much, each later one twice as much as the
// one before, up to kRefillSize.
constexpr std::size_t kFirstRefillSize = 4 * 1024;
constexpr std::size_t kRefillSize = 64 * 1024;
// A read of at least this much that the buffer cannot serve goes straight into the
// caller's memory, exactly as asked: a picture frame is copied once, not twice.
constexpr std::size_t kDirectReadSize = 16 * 1024;

// pread until `count` bytes are in or the file ends; returns the number read.
std::size_t ReadAt(int fd, std::uint8_t* buffer, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, buffer + done, count - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // an I/O error reads like the end of the file
    }
    if (n == 0) break;
    done += std::size_t(n);
  }
  return done;
}

// The read buffer of the last stream this thread closed: the next file stream takes it
// over, so that reading many files one after another allocates and clears it once.
thread_local std::vector<std::uint8_t> tSpareBuffer;

}  // namespace

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  if (fPosition >= fBytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(count, fBytes.size() - fPosition);
  if (n > 0) std::memcpy(buffer, fBytes.data() + fPosition, n);
  fPosition += n;
  return n;
}

TFileStream::~TFileStream() { Close(); }

TOpenResult TFileStream::Open(const std::string& path) {
  Close();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? TOpenResult::NotFound : TOpenResult::Failed;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TOpenResult::Failed;
  }
  fFd = fd;
  fSize = std::uint64_t(st.st_size);
  fPosition = 0;
  fBufferStart = 0;
  fBufferLength = 0;
  return TOpenResult::Ok;
}

void TFileStream::Close() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
  fSize = 0;
  fPosition = 0;
  fBufferStart = 0;
  fBufferLength = 0;
  if (fBuffer.size() > tSpareBuffer.size()) tSpareBuffer.swap(fBuffer);
  fBuffer = std::vector<std::uint8_t>();
}

void TFileStream::Seek(std::uint64_t position) { fPosition = position; }

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  if (fFd < 0 || count == 0 || fPosition >= fSize) return 0;
  count = std::size_t(std::min<std::uint64_t>(count, fSize - fPosition));
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;

  // What the buffer already holds at the position.
  if (fPosition >= fBufferStart && fPosition < fBufferStart + fBufferLength) {
    const std::size_t offset = std::size_t(fPosition - fBufferStart);
    const std::size_t n = std::min(count, fBufferLength - offset);
    std::memcpy(out, fBuffer.data() + offset, n);
    done = n;
    fPosition += n;
  }
  if (done == count) return done;

  const std::size_t rest = count - done;
  if (rest >= kDirectReadSize) {
    const std::size_t n = ReadAt(fFd, out + done, rest, fPosition);
    fPosition += n;
    return done + n;
  }
  // Read-ahead grows with what was read so far: a short tag costs a short read, and what
  // lies after a tag (the audio) is hardly touched.
  const std::size_t want = fBufferLength == 0 ? kFirstRefillSize : std::min(kRefillSize, 2 * fBufferLength);
  const std::size_t refill = std::size_t(std::min<std::uint64_t>(std::max(want, rest), fSize - fPosition));
  if (fBuffer.size() < refill) {
    if (tSpareBuffer.size() > fBuffer.size()) fBuffer.swap(tSpareBuffer);
    if (fBuffer.size() < refill) fBuffer.resize(kRefillSize);
  }
  fBufferStart = fPosition;
  fBufferLength = ReadAt(fFd, fBuffer.data(), refill, fPosition);
  const std::size_t n = std::min(rest, fBufferLength);
  std::memcpy(out + done, fBuffer.data(), n);
  fPosition += n;
  return done + n;
}

}  // namespace zorvex
