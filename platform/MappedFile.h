#pragma once
// Whole files in memory and whole files replaced: a read-only mapping of a file, and a
// new file written beside its target, synced and renamed over it in one step, so that a
// reader sees the old file or the new one and a killed writer leaves the old one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvex {

/// A file mapped read-only into memory, whole. Not copyable; unmaps when destroyed.
class TMappedFile {
 public:
  TMappedFile() = default;
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;

  /// Maps the regular file at `path` (bytes). False when it cannot be opened or mapped;
  /// Why() then says so in words ("No such file or directory"). An empty file maps to no bytes.
  bool Open(const std::string& path);
  void Close();
  const unsigned char* Data() const { return fData; }
  std::size_t Size() const { return fSize; }
  /// Whether the file is missing (as opposed to unreadable) after a failed Open.
  bool Missing() const { return fMissing; }
  const std::string& Why() const { return fWhy; }

 private:
  const unsigned char* fData = nullptr;
  std::size_t fSize = 0;
  bool fMapped = false;
  bool fMissing = false;
  std::string fWhy;
};

/// A file written whole and put in place of `target` only once complete: an unnamed
/// temporary file in the target's folder (a hidden named one where the file system has no
/// unnamed ones), synced, then renamed over the target and the folder synced. Destroyed
/// before Commit, it leaves nothing behind and the target as it was.
class TAtomicFileWriter {
 public:
  TAtomicFileWriter() = default;
  ~TAtomicFileWriter();
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  /// Creates the temporary file for `target` (bytes), with mode 0600. False when it
  /// cannot; Why() says why.
  bool Create(const std::string& target);
  /// Appends bytes; false on a write error (Why()).
  bool Write(const void* data, std::size_t size);
  /// Syncs the file and puts it in place of the target; false when any step failed
  /// (Why()), the target then being left as it was.
  bool Commit();
  const std::string& Why() const { return fWhy; }

 private:
  void Discard();
  int fFd = -1;
  std::string fTarget;
  std::string fTempPath;  // the named temporary file, when there is one
  std::string fWhy;
};

/// Creates `path` (bytes) and its missing parents as folders (mode 0700 for new ones);
/// false when it does not end up a folder.
bool CreateFolders(const std::string& path);

/// An identity of the file system that holds `path` (bytes) that outlives device numbers:
/// "uuid:" and the file system's UUID as /dev/disk/by-uuid names it, else "fsid:" and the
/// file system id statfs reports (hex), else empty when nothing can be told.
std::string FileSystemIdentity(const std::string& path);

/// Nanoseconds since 1970-01-01 UTC now.
std::int64_t UnixNowNanoseconds();

}  // namespace zorvex
