#include "platform/Stream.h"

#include "platform/HandleShortage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Directory.h"

namespace zorvex {

namespace {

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

TOpenResult OpenFailure() {
  NoteOpenFailure(errno);
  return (errno == ENOENT || errno == ENOTDIR) ? TOpenResult::NotFound : TOpenResult::Failed;
}

}  // namespace

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  if (fPosition >= fBytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(count, fBytes.size() - fPosition);
  if (n > 0) std::memcpy(buffer, fBytes.data() + fPosition, n);
  fPosition += n;
  return n;
}

TFileStream::~TFileStream() { Close(); }

TOpenResult TFileStream::Open(const std::string& path) { return OpenAt(AT_FDCWD, path.c_str(), false); }

TOpenResult TFileStream::OpenIn(const TFolderListing& folder, std::string_view name, bool knownRegular) {
  if (folder.fFd < 0) return TOpenResult::Failed;
  return OpenAt(folder.fFd, std::string(name).c_str(), knownRegular);
}

TOpenResult TFileStream::OpenAt(int base, const char* path, bool knownRegular) {
  Close();
  struct stat st;
  // A FIFO or device is not opened at all (that alone can block or disturb its user);
  // when the caller's stat already told a regular file, that question is not asked twice.
  if (!knownRegular) {
    if (::fstatat(base, path, &st, 0) != 0) return OpenFailure();
    if (!S_ISREG(st.st_mode)) return TOpenResult::Failed;
  }
  // The entry may have been replaced since: O_NONBLOCK keeps a FIFO put there meanwhile
  // from blocking the open, and fstat refuses it.
  const int fd = ::openat(base, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return OpenFailure();
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TOpenResult::Failed;
  }
  fFd = fd;
  fFileSize = fSize = std::uint64_t(st.st_size);
  fEnd = fSize == 0 ? kUnsizedBound : fSize;
  return TOpenResult::Ok;
}

void TFileStream::Close() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
  fFileSize = fSize = fEnd = fPosition = fBufferStart = 0;
  fBufferLength = 0;
}

void TFileStream::SetLimit(std::uint64_t end) {
  fSize = std::min(end, fFileSize);
  fEnd = fFileSize == 0 ? std::min(end, kUnsizedBound) : fSize;
  if (fBufferStart + fBufferLength > fEnd) fBufferLength = fBufferStart < fEnd ? std::size_t(fEnd - fBufferStart) : 0;
}

std::size_t TFileStream::ReadFile(std::uint8_t* buffer, std::size_t count, std::uint64_t offset) const {
  if (fStop == nullptr) return ReadAt(fFd, buffer, count, offset);
  std::size_t done = 0;
  while (done < count) {
    if (fStop->load(std::memory_order_relaxed)) throw TReadStopped();
    const std::size_t piece = std::min(count - done, kStopStep);
    const std::size_t n = ReadAt(fFd, buffer + done, piece, offset + done);
    done += n;
    if (n < piece) break;
  }
  return done;
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  if (fFd < 0 || count == 0 || fPosition >= fEnd) return 0;
  count = std::size_t(std::min<std::uint64_t>(count, fEnd - fPosition));
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  if (fPosition >= fBufferStart && fPosition < fBufferStart + fBufferLength) {
    const std::size_t offset = std::size_t(fPosition - fBufferStart);
    done = std::min(count, fBufferLength - offset);
    std::memcpy(out, fBuffer + offset, done);
    fPosition += done;
  }
  const std::size_t rest = count - done;
  if (rest == 0) return done;
  if (rest >= kBufferSize) {
    const std::size_t n = ReadFile(out + done, rest, fPosition);
    fPosition += n;
    return done + n;
  }
  fBufferStart = fPosition;
  fBufferLength = ReadFile(fBuffer, std::size_t(std::min<std::uint64_t>(kBufferSize, fEnd - fPosition)), fPosition);
  const std::size_t n = std::min(rest, fBufferLength);
  std::memcpy(out + done, fBuffer, n);
  fPosition += n;
  return done + n;
}

}  // namespace zorvex
