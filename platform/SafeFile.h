#pragma once
// Replacing a file safely: the new content goes into an exclusive temporary file in the
// same folder, is flushed to the disk and renamed over the old file in one step, so the
// old file stays whole until then. And the allocation unit of a file's file system.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WriteStream.h"

namespace zorvex {

/// How a replacement ended.
enum class TCommitResult {
  Ok,       // the new file stands under the target's name
  Failed,   // a write, sync or rename failed; the target is unchanged
  Changed,  // the target is no longer the file that was read: left alone
};

/// The new content of an existing file. Create makes an exclusive temporary file beside
/// the target (an unnamed O_TMPFILE where the file system has it, else a hidden named
/// one), held with a lock while it lives; Commit syncs it and renames it over the target;
/// destroying it uncommitted removes it. A symbolic link is followed: the file it points
/// at is replaced, the link stays.
class TReplacementFile {
 public:
  TReplacementFile() = default;
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  /// Prepares the new content of `target` (bytes), which `original` has open: the new
  /// file gets its permission bits, its extended attributes (the POSIX ACL among them)
  /// and, where the system allows, its owner and group. What could not be kept is listed
  /// in Warnings(). False when no file can be created or the ACL cannot be kept (Why()
  /// then says so). Removes the temporary files that killed writers left in the folder.
  bool Create(const std::string& target, const TReadWriteFileStream& original);
  /// The new file, positioned at 0.
  TReadWriteFileStream& Stream() { return fStream; }
  /// Flushes and closes the new file, checks that the target still names `original` as
  /// it was opened, closes `original` (some FUSE file systems refuse to replace a file
  /// that is open) and renames the new file over the target. On anything but Ok the new
  /// file is removed and the target left as it is.
  TCommitResult Commit(TReadWriteFileStream& original);

  /// Why Create failed, when it is more than "no file could be made".
  const std::string& Why() const { return fWhy; }
  /// What Create could not carry over to the new file, one sentence each.
  const std::vector<std::string>& Warnings() const { return fWarnings; }

 private:
  void Discard();
  bool CopyAttributes(int from, int to);

  TReadWriteFileStream fStream;
  std::string fTarget;    // the resolved path of the file to replace
  std::string fTempPath;  // the temporary file's name once it has one
  std::string fWhy;
  std::vector<std::string> fWarnings;
  bool fCommitted = false;
};

/// The hidden name a temporary file of TReplacementFile gets beside `name`: "." NAME
/// (cut to at most 200 bytes, at a UTF-8 character boundary) ".zorvex-" and `suffix`.
std::string ReplacementTemporaryName(const std::string& name, const std::string& suffix);

/// Removes the temporary files of TReplacementFile in `folder` whose lock is free (their
/// writer was killed); returns how many.
int RemoveStaleReplacements(const std::string& folder);

/// The allocation unit (cluster) of the file system holding `path`, in bytes; 0 when
/// the system reports none.
std::uint32_t ClusterSize(const std::string& path);

}  // namespace zorvex
