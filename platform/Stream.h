#pragma once
// Byte streams: read, seek to an absolute offset, position and size. The tag reader
// works on them; a file stream opens regular files only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex {

class TFolderListing;
struct TSearchRec;

class TStream {
 public:
  virtual ~TStream() = default;
  /// Reads up to `count` bytes into `buffer`; returns the number read (0 at the end).
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  /// Moves to absolute offset `position` (may lie past the end; reads there give 0).
  virtual void Seek(std::uint64_t position) = 0;
  virtual std::uint64_t Position() const = 0;
  virtual std::uint64_t Size() const = 0;
  /// Bytes left between the position and the end (0 when past it).
  std::uint64_t Remaining() const {
    const std::uint64_t size = Size(), pos = Position();
    return pos < size ? size - pos : 0;
  }
};

/// A read-only stream over bytes held in memory (owned).
class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : fBytes(std::move(bytes)) {}
  std::size_t Read(void* buffer, std::size_t count) override;
  void Seek(std::uint64_t position) override { fPosition = position; }
  std::uint64_t Position() const override { return fPosition; }
  std::uint64_t Size() const override { return fBytes.size(); }
  const std::vector<std::uint8_t>& Bytes() const { return fBytes; }

 private:
  std::vector<std::uint8_t> fBytes;
  std::uint64_t fPosition = 0;
};

/// Thrown by a file stream whose stop flag was raised: the reader was asked to stop, the
/// file itself is fine. Readers that report damaged files let it pass unreported.
class TReadStopped : public std::runtime_error {
 public:
  TReadStopped() : std::runtime_error("the read was stopped") {}
};

/// Result of opening a file stream.
enum class TOpenResult { Ok, NotFound, Failed };

/// A read-only stream over a regular file. Small reads are served from a 4 KiB buffer;
/// a read of that size or more goes straight into the caller's memory, exactly as asked.
/// With a limit set, the stream ends there: nothing beyond it is ever read (a tag reader
/// never touches the audio after the tag). A file that reports size 0 (a pseudo-file such
/// as /proc/self/status) is read to the end of its data, at most kUnsizedBound bytes; its
/// Size stays 0. Others may read the file meanwhile.
/// Not copyable; closes the file when destroyed.
class TFileStream final : public TStream {
 public:
  TFileStream() = default;
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  /// Opens `path` (bytes) for reading. A FIFO, device or folder is refused without being
  /// opened (opening one can block or disturb whoever uses it): Failed. A missing file
  /// gives NotFound.
  TOpenResult Open(const std::string& path);
  /// The same for the entry `name` of a folder whose listing has its handle open: the
  /// file is found and opened inside that folder, whatever the length of its full path.
  /// `knownRegular`: the caller's own stat of the entry (the walk's) found a regular file,
  /// so it is not asked again before the open; an entry replaced since by a FIFO or device
  /// is still refused unread (opened without blocking, then told by the fstat the size
  /// needs anyway).
  TOpenResult OpenIn(const TFolderListing& folder, std::string_view name, bool knownRegular = false);
  bool IsOpen() const { return fFd >= 0; }
  void Close();
  /// Ends the stream at offset `end` (or at the file's end, if that comes first).
  void SetLimit(std::uint64_t end);
  /// A flag that stops the reading (not owned; nullptr: none): once it is raised, the next
  /// read throws TReadStopped. Large reads go to the file in pieces of kStopStep bytes with
  /// the flag looked at before each, so a stop is seen within one piece whatever is asked.
  void SetStopFlag(const std::atomic<bool>* flag) { fStop = flag; }
  static constexpr std::size_t kStopStep = 1 << 20;
  /// How far a file that reports size 0 is read, for those that never end.
  static constexpr std::uint64_t kUnsizedBound = 64 << 20;

  std::size_t Read(void* buffer, std::size_t count) override;
  void Seek(std::uint64_t position) override { fPosition = position; }
  std::uint64_t Position() const override { return fPosition; }
  std::uint64_t Size() const override { return fSize; }

 private:
  TOpenResult OpenAt(int base, const char* path, bool knownRegular);
  std::size_t ReadFile(std::uint8_t* buffer, std::size_t count, std::uint64_t offset) const;

  static constexpr std::size_t kBufferSize = 4096;
  int fFd = -1;
  const std::atomic<bool>* fStop = nullptr;
  std::uint64_t fFileSize = 0;
  std::uint64_t fSize = 0;  // the file's size, or the limit
  std::uint64_t fEnd = 0;   // where reading ends: fSize, or the bound of a file of size 0
  std::uint64_t fPosition = 0;
  std::uint64_t fBufferStart = 0;  // fBuffer holds the bytes [fBufferStart, fBufferStart + fBufferLength)
  std::size_t fBufferLength = 0;
  std::uint8_t fBuffer[kBufferSize];
};

}  // namespace zorvex
