#pragma once
// The directory enumeration: a folder's entries read once, the name pattern that
// selects among them, and the file record that describes one entry.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

struct statx;

namespace zorvex {

class TFolderListing;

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

/// The times of an entry at full precision, nanoseconds since 1970-01-01 UTC: those of
/// its file record (creation is the last-write time where the file system keeps no birth
/// time) and the last status change, which every change of content or mode moves.
struct TEntryTimes {
  std::int64_t Created = 0;
  std::int64_t Modified = 0;
  std::int64_t Accessed = 0;
  std::int64_t Changed = 0;
};

/// The file time of a time in nanoseconds since 1970-01-01 UTC, as a file record holds it.
TFileTime FileTimeFromUnixNanoseconds(std::int64_t ns);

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
  std::string fTail;       // the ASCII characters that end the mask after its last wildcard
  bool fAll = false;       // "*.*" or "*"
  bool fTailDecides = false;  // the mask is stars and fTail: a name that ends in it passes
  bool fAscii = true;      // the mask is ASCII: ASCII names match on bytes
};

/// Identity of a folder on disk (device and inode), for telling link cycles.
struct TFolderId {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const TFolderId&) const = default;
};

struct TFolderIdHash {
  std::size_t operator()(const TFolderId& id) const { return std::size_t(id.Inode * 0x9E3779B97F4A7C15ull ^ id.Device); }
};

/// A folder's entries (without "." and ".."), read in one go, in the order the file
/// system delivers them. While its handle is open, entries are described, files opened
/// and subfolders opened relative to it, whatever the length of the full path; once the
/// handle is closed the names and the identity stay, and the handle can be opened again.
/// Not copyable; belongs to the thread that opened it (a listing whose identity is learnt
/// later learns it on the first call of Id, which must come from that thread too).
class TFolderListing {
 public:
  TFolderListing() = default;
  ~TFolderListing();
  TFolderListing(const TFolderListing&) = delete;
  TFolderListing& operator=(const TFolderListing&) = delete;

  /// Opens and reads the folder at `path` (bytes; empty means the current folder). False
  /// when it cannot be opened (missing, not a folder, no access).
  bool Open(const std::string& path);
  /// Opens and reads the subfolder `name` of a listing whose handle is open (links followed).
  bool OpenChild(const TFolderListing& parent, std::string_view name);
  /// The two steps of Open apart: open the handle and learn the folder's identity, reading
  /// nothing yet; then read the entries. False when the folder cannot be opened or read.
  bool OpenHandle(const std::string& path);
  /// With `IdLater` the identity is not asked for now but on the first call of Id (or when
  /// the handle is closed): a walk that checks only some folders for cycles saves a system
  /// call on every other one. Whether the folder is the root of a mount is known at once
  /// all the same.
  bool OpenChildHandle(const TFolderListing& parent, std::string_view name, bool IdLater = false);
  bool Read();
  /// Closes the handle; the entries and the identity stay.
  void Close();
  /// Closes the handle and lets go of the entries and the identity, keeping the memory
  /// of an ordinary folder's names for the next folder opened with this object.
  void Forget();
  /// Exchanges everything, the handle included, with `other` (of the same thread).
  void Swap(TFolderListing& other);
  bool IsOpen() const { return fFd >= 0; }
  /// Opens the handle again, as `name` inside the open folder `from` (a path of its own
  /// when `from` is null), and keeps it only when it is this same folder.
  bool Reopen(const TFolderListing* from, std::string_view name);

  /// Device and inode of the folder (asked for now if the open left it for later).
  TFolderId Id() const {
    if (!fIdKnown) LearnId();
    return fId;
  }
  /// Whether the folder is the root of a mount (a bind mount included), or the system
  /// cannot tell: a walk may meet it again below itself.
  bool IsMountRoot() const { return fMountRoot; }
  /// The memory its names and entries take.
  std::size_t MemoryBytes() const { return fNames.capacity() + fEntries.capacity() * sizeof(TEntry); }
  std::size_t Count() const { return fEntries.size(); }
  /// Name of entry `i` as the file system's bytes.
  std::string_view NameBytes(std::size_t i) const;
  /// Whether the listing tells entry `i` a folder itself (not a link to one).
  bool IsPlainFolder(std::size_t i) const;
  /// Whether entry `i` is a folder (a link is followed; nothing is opened for entries
  /// whose type the listing already tells). Needs the handle open.
  bool IsFolder(std::size_t i) const;
  /// Fills `rec` for entry `i`. False when the entry vanished since the listing was read
  /// or the handle is closed.
  bool Describe(std::size_t i, TSearchRec& rec) const;
  /// Fills `rec` and `times` for the entry `name` of this folder, as Describe would for
  /// it; false when there is none or the handle is closed.
  bool DescribeName(std::string_view name, TSearchRec& rec, TEntryTimes& times) const;
  /// The times of the folder itself, through its open handle; false when closed.
  bool FolderTimes(TEntryTimes& times) const;

 private:
  struct TEntry {
    std::uint32_t Offset;  // into fNames
    std::uint32_t Length;
    unsigned char Type;  // d_type
  };
  friend class TFileStream;  // opens files inside the folder
  bool OpenAt(int base, const char* name, bool idLater = false);
  void LearnId() const;
  void Drop();
  void Record(std::size_t i, const struct statx& sx, TSearchRec& rec) const;
  bool ReadEntries();
  int fFd = -1;
  mutable TFolderId fId;
  mutable bool fIdKnown = false;
  bool fMountRoot = false;
  std::string fNames;
  std::vector<TEntry> fEntries;
};

/// Fills `rec` for the entry at `path` (the file system's bytes) as a listing of its
/// folder would; false when there is none or it cannot be reached.
bool DescribePath(const std::string& path, TSearchRec& rec);
/// The same, with the entry's times at full precision.
bool DescribePath(const std::string& path, TSearchRec& rec, TEntryTimes& times);

/// How many more files this process may open before it reaches its limit (the soft
/// RLIMIT_NOFILE less the descriptors open now); counted once, so callers keep a margin.
std::size_t SpareFileHandles();

/// Whether the folder at `path` (bytes) lies on a file system where each question is a
/// round trip: NFS, SMB/CIFS, AFS, Ceph, 9p and any FUSE file system (sshfs, rclone...).
/// False when it is local or cannot be told.
bool IsRemoteFileSystem(const std::string& path);

/// How much the calling thread has read from block devices so far (512-byte units): it
/// grows when the thread waited on a disk, and stays put while what it reads comes from
/// memory.
std::uint64_t ThreadBlockReads();

/// The processor time the calling thread has used so far.
std::chrono::nanoseconds ThreadProcessorTime();

/// Test seam: called on the reading thread each time a listing has been read, before any
/// of its entries is described. Set it while no search runs; empty: none.
void SetListingReadHook(std::function<void(const TFolderListing&)> hook);

}  // namespace zorvex
