#pragma once
// Replacing a file safely: the new content goes into an exclusive temporary file in the
// same folder, is flushed to the disk and renamed over the old file in one step, so the
// old file stays whole until then. And the allocation unit of a file's file system.
#include <cstdint>
#include <string>

#include "platform/WriteStream.h"

namespace zorvex {

/// The new content of an existing file. Create makes an exclusive temporary file beside
/// the target (an unnamed O_TMPFILE where the file system has it, else mkstemp); Commit
/// syncs it and renames it over the target; destroying it uncommitted removes it.
/// A symbolic link is followed: the file it points at is replaced, the link stays.
class TReplacementFile {
 public:
  TReplacementFile() = default;
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  /// Prepares the new content of `target` (bytes), with the target's permission bits and,
  /// where the system allows, its owner and group. False when no file can be created.
  bool Create(const std::string& target);
  /// The new file, positioned at 0.
  TReadWriteFileStream& Stream() { return fStream; }
  /// Flushes the new file and renames it over the target. False when that fails; the
  /// target is then unchanged and the new file is removed.
  bool Commit();

 private:
  void Discard();

  TReadWriteFileStream fStream;
  std::string fTarget;    // the resolved path of the file to replace
  std::string fTempPath;  // the temporary file's name once it has one
  bool fCommitted = false;
};

/// The allocation unit (cluster) of the file system holding `path`, in bytes; 0 when
/// the system reports none.
std::uint32_t ClusterSize(const std::string& path);

}  // namespace zorvex
