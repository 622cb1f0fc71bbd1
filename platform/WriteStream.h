#pragma once
// Byte streams that can also be written and cut short: a growable memory stream and a
// read-write file stream, for the tag writer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Stream.h"

namespace zorvex {

/// A stream that can be written at its position (growing it) and truncated.
class TWriteStream : public TStream {
 public:
  /// Writes `count` bytes at the position and moves past them; returns the number
  /// written (fewer only on a failure such as a full disk).
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  /// Cuts the stream (or lengthens it with zeros) to `size` bytes; false on failure.
  virtual bool Truncate(std::uint64_t size) = 0;
};

/// A stream over bytes held in memory (owned), growing as it is written.
class TMemoryWriteStream final : public TWriteStream {
 public:
  TMemoryWriteStream() = default;
  explicit TMemoryWriteStream(std::vector<std::uint8_t> bytes) : fBytes(std::move(bytes)) {}
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  bool Truncate(std::uint64_t size) override;
  void Seek(std::uint64_t position) override { fPosition = position; }
  std::uint64_t Position() const override { return fPosition; }
  std::uint64_t Size() const override { return fBytes.size(); }
  const std::vector<std::uint8_t>& Bytes() const { return fBytes; }

 private:
  std::vector<std::uint8_t> fBytes;
  std::uint64_t fPosition = 0;
};

/// What tells one state of a file from another: where it lives (device and inode), its
/// size and its modification time.
struct TFileState {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  bool operator==(const TFileState&) const = default;
};

/// The state of the file at `path` (bytes; a link is followed); nothing when it cannot be
/// reached.
std::optional<TFileState> FileStateAt(const std::string& path);

/// A read-write stream over a regular file, unbuffered (pread/pwrite). Not copyable;
/// closes the file when destroyed.
class TReadWriteFileStream final : public TWriteStream {
 public:
  TReadWriteFileStream() = default;
  ~TReadWriteFileStream() override;
  TReadWriteFileStream(const TReadWriteFileStream&) = delete;
  TReadWriteFileStream& operator=(const TReadWriteFileStream&) = delete;

  /// Opens the existing regular file `path` (bytes) for reading and writing; a FIFO,
  /// device or folder is refused (Failed), a missing file gives NotFound.
  TOpenResult Open(const std::string& path);
  /// Opens a new anonymous file in the system's temporary folder for scratch data: it
  /// has no name (or loses it at once), so nothing can be placed there first and
  /// nothing is left behind. False when none can be made.
  bool OpenScratch();
  /// Takes over an open descriptor of a regular file.
  void Adopt(int fd);
  bool IsOpen() const { return fFd >= 0; }
  int Descriptor() const { return fFd; }
  /// Closes the file; false when the close reports an error (network and FUSE file
  /// systems may report a failed write only there).
  bool Close();
  /// The file's state when it was opened, or when NoteState was last called.
  const TFileState& OpenedState() const { return fOpened; }
  /// Takes the file's present state as the one StillNamedBy compares with: after the
  /// caller's own writes.
  void NoteState();
  /// True when `path` still names this file and the file is as OpenedState says: nobody
  /// replaced, rewrote or touched it since.
  bool StillNamedBy(const std::string& path) const;
  /// The number of names (hard links) the file has now; 0 when it cannot be told.
  std::uint64_t LinkCount() const;
  /// Flushes the file's data to the disk; false on failure.
  bool Sync();

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  bool Truncate(std::uint64_t size) override;
  void Seek(std::uint64_t position) override { fPosition = position; }
  std::uint64_t Position() const override { return fPosition; }
  std::uint64_t Size() const override { return fSize; }

 private:
  int fFd = -1;
  std::uint64_t fSize = 0;
  std::uint64_t fPosition = 0;
  TFileState fOpened;
};

/// Copies `count` bytes from `from` at its position to `to` at its position, in blocks;
/// returns the number copied (fewer when a read or write falls short).
std::uint64_t CopyStream(TStream& from, TWriteStream& to, std::uint64_t count);

}  // namespace zorvex
