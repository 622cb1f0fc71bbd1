#pragma once
// The directory enumeration: a folder's entries read once, the name pattern that
// selects among them, and the file record that describes one entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace zorvex {

/// Attribute bits of a file record.
enum : std::int32_t {
  faReadOnly = 0x01,
  faHidden = 0x02,
  faSysFile = 0x04,
  faVolumeID = 0x08,
  faDirectory = 0x10,
  faArchive = 0x20,
  faDevice = 0x40,
  faNormal = 0x80,
  faTemporary = 0x100,
};

/// The three UTC file times of an entry.
struct TFindData {
  TFileTime ftCreationTime = 0;
  TFileTime ftLastAccessTime = 0;
  TFileTime ftLastWriteTime = 0;
};

/// The record of one directory entry, as the enumeration describes it.
/// Attr: folder 0x10; regular file 0x20; FIFO and socket 0x04; device 0x40; plus 0x01
/// when the owner write bit is clear and 0x02 when the name begins with ".".
/// Size: bytes (0 for folders). Time: packed local last-write time (FileTimeToPackedLocal).
struct TSearchRec {
  std::u16string Name;
  std::int32_t Attr = 0;
  std::int64_t Size = 0;
  std::int32_t Time = 0;
  TFindData FindData;
};

/// A file name pattern of the enumeration: compared character by character without regard
/// to case (simple case folding), "*" any run, "?" exactly one character (a character
/// beyond U+FFFF included, and each byte of a name that is not UTF-8); "*.*" matches
/// every name.
class TNamePattern {
 public:
  explicit TNamePattern(std::u16string_view mask);
  /// Whether a name, given as the file system's bytes, passes the pattern.
  bool Matches(std::string_view nameBytes) const;

 private:
  std::u32string fFolded;  // the mask's characters, case-folded
  bool fAll = false;       // "*.*" or "*"
  bool fAscii = true;      // the mask is ASCII: ASCII names match on bytes
};

/// Identity of a folder on disk (device and inode), for telling link cycles.
struct TFolderId {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const TFolderId&) const = default;
};

/// A folder's entries (without "." and ".."), read in one go when opened, in the order
/// the file system delivers them. Holds the folder open so that entries are described
/// and subfolders opened relative to it, whatever the length of the full path.
/// Not copyable; belongs to the thread that opened it.
class TFolderListing {
 public:
  TFolderListing() = default;
  ~TFolderListing();
  TFolderListing(const TFolderListing&) = delete;
  TFolderListing& operator=(const TFolderListing&) = delete;

  /// Opens and reads the folder at `path` (bytes; empty means the current folder).
  /// False when it cannot be opened (missing, not a folder, no access).
  bool Open(const std::string& path);
  /// Opens and reads the subfolder `name` of an open listing (links followed).
  bool OpenChild(const TFolderListing& parent, std::string_view name);

  /// Device and inode of the open folder.
  TFolderId Id() const { return fId; }
  std::size_t Count() const { return fEntries.size(); }
  /// Name of entry `i` as the file system's bytes.
  std::string_view NameBytes(std::size_t i) const;
  /// Whether entry `i` is a folder (a link is followed; nothing is opened for entries
  /// whose type the listing already tells).
  bool IsFolder(std::size_t i) const;
  /// Fills `rec` for entry `i`. False when the entry vanished since the listing was read.
  bool Describe(std::size_t i, TSearchRec& rec) const;

 private:
  struct TEntry {
    std::uint32_t Offset;  // into fNames
    std::uint32_t Length;
    unsigned char Type;  // d_type
  };
  bool ReadEntries();
  int fFd = -1;
  TFolderId fId;
  std::string fNames;
  std::vector<TEntry> fEntries;
};

}  // namespace zorvex
