#pragma once
// The library index file: one file per index, in columns, mapped into memory and read in
// place. A header (magic, version, byte order, the place and checksum of every column)
// comes first; every offset, length and cross reference is checked before use, so a
// damaged or foreign file is refused with a message, never trusted.
//
// What it holds: the roots (each a folder path and the identity of its file system), the
// folders in the walk's order (depth-first, pre-order, each folder's path once, with the
// range of its subtree, its times when listed and whether it could be read), and per
// entry, grouped by folder in the order the folder listed them: name, size, attribute
// word, creation, last-write, last-access and status-change times in nanoseconds, and
// for MP3 files the texts the tag test searches, with the size and times the file had
// when its tag was read.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MappedFile.h"

namespace zorvex {

/// A file that is not a usable index, or an index that cannot answer: the message says
/// why, for a user.
class TIndexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Folder flags.
enum : std::uint32_t {
  ifUnreadable = 1,  ///< the folder could not be opened or read: it yields nothing
};

/// A folder that is no link back to a folder above it.
inline constexpr std::uint32_t kNoLink = 0xFFFFFFFF;

/// An entry without tag texts (not an MP3 file, or not a regular one).
inline constexpr std::uint32_t kNoTag = 0xFFFFFFFF;

/// One root of an index: a folder path (bytes, ending in "/") and the identity of the file
/// system that held it (FileSystemIdentity), and its folder's index.
struct TIndexRoot {
  std::string Path;
  std::string Identity;
  std::uint32_t Folder = 0;
};

/// An index in memory, as it is built: the columns the file holds. Element i of a
/// "...Ends" column is where item i of its blob ends (item i starts where i - 1 ends).
struct TIndexData {
  std::int64_t BuiltAt = 0;  ///< when the folders were listed, ns since 1970 UTC
  std::vector<TIndexRoot> Roots;

  std::string FolderPaths;
  std::vector<std::uint64_t> FolderPathEnds;
  std::vector<std::uint32_t> FolderFirstEntry;  ///< one more than there are folders
  std::vector<std::uint32_t> FolderSubtreeEnd;  ///< the first folder after the subtree
  std::vector<std::int64_t> FolderModified, FolderChanged;
  std::vector<std::uint32_t> FolderFlags;
  /// Device and inode of the folder as it was opened (0 and 0 when it could not be): the
  /// walk's identity of folders, compared only with each other.
  std::vector<std::uint64_t> FolderDevice, FolderInode;
  /// For a folder that is a link back to a folder above it on its path (a link cycle, which
  /// the walk from the root does not enter): that folder; else kNoLink. Such a folder has
  /// no entries or subfolders of its own: a walk that starts below the folder it names
  /// enters it and finds that folder's.
  std::vector<std::uint32_t> FolderLink;

  std::string Names;
  std::vector<std::uint64_t> NameEnds;
  std::vector<std::uint64_t> Size;
  std::vector<std::uint32_t> Attr;
  std::vector<std::int64_t> Created, Modified, Accessed, Changed;
  std::vector<std::uint32_t> Tag;  ///< index into the tag columns, or kNoTag

  std::vector<std::uint64_t> TagSize;
  std::vector<std::int64_t> TagModified, TagChanged;
  std::vector<std::uint64_t> TagTextEnds;  ///< in code units of TagTexts
  std::u16string TagTexts;                 ///< each frame's search text followed by U+0000
};

/// Writes `data` as the index file `path` (bytes): a temporary file beside it, synced and
/// renamed over it. Throws TIndexError when it cannot; the old file then stays.
void WriteIndexFile(const std::string& path, const TIndexData& data);

/// An index file, mapped and checked. Not copyable.
class TIndexFile {
 public:
  TIndexFile() = default;
  TIndexFile(const TIndexFile&) = delete;
  TIndexFile& operator=(const TIndexFile&) = delete;

  /// Maps and checks the file at `path`. Throws TIndexError naming the file and the fault
  /// (missing, unreadable, not an index, another version, damaged).
  void Open(const std::string& path);
  const std::string& Path() const { return fPath; }

  std::int64_t BuiltAt() const { return fBuiltAt; }
  const std::vector<TIndexRoot>& Roots() const { return fRoots; }

  std::size_t FolderCount() const { return fFolderSubtreeEnd.size(); }
  std::string_view FolderPath(std::size_t f) const { return Item(fFolderPaths, fFolderPathEnds, f); }
  std::uint32_t FirstEntry(std::size_t f) const { return fFolderFirstEntry[f]; }
  std::uint32_t EndEntry(std::size_t f) const { return fFolderFirstEntry[f + 1]; }
  std::uint32_t SubtreeEnd(std::size_t f) const { return fFolderSubtreeEnd[f]; }
  std::int64_t FolderModified(std::size_t f) const { return fFolderModified[f]; }
  std::int64_t FolderChanged(std::size_t f) const { return fFolderChanged[f]; }
  std::uint32_t FolderFlags(std::size_t f) const { return fFolderFlags[f]; }
  std::uint64_t FolderDevice(std::size_t f) const { return fFolderDevice[f]; }
  std::uint64_t FolderInode(std::size_t f) const { return fFolderInode[f]; }
  std::uint32_t FolderLink(std::size_t f) const { return fFolderLink[f]; }

  std::size_t EntryCount() const { return fSize.size(); }
  std::string_view Name(std::size_t e) const { return Item(fNames, fNameEnds, e); }
  std::uint64_t Size(std::size_t e) const { return fSize[e]; }
  std::uint32_t Attr(std::size_t e) const { return fAttr[e]; }
  std::int64_t Created(std::size_t e) const { return fCreated[e]; }
  std::int64_t Modified(std::size_t e) const { return fModified[e]; }
  std::int64_t Accessed(std::size_t e) const { return fAccessed[e]; }
  std::int64_t Changed(std::size_t e) const { return fChanged[e]; }
  std::uint32_t Tag(std::size_t e) const { return fTag[e]; }

  std::size_t TagCount() const { return fTagSize.size(); }
  std::uint64_t TagSize(std::size_t t) const { return fTagSize[t]; }
  std::int64_t TagModified(std::size_t t) const { return fTagModified[t]; }
  std::int64_t TagChanged(std::size_t t) const { return fTagChanged[t]; }
  /// The search texts of tag `t`, each followed by U+0000. The text column is checked
  /// against its checksum the first time it is asked for (CheckTagTexts).
  std::u16string_view TagTexts(std::size_t t) const {
    const std::uint64_t from = t == 0 ? 0 : fTagTextEnds[t - 1];
    return {fTagTexts.data() + from, std::size_t(fTagTextEnds[t] - from)};
  }
  /// Checks the tag text column against its checksum; throws TIndexError when damaged.
  /// Call before TagTexts; once is enough.
  void CheckTagTexts() const;

  /// The bytes of the file.
  std::size_t FileSize() const { return fMap.Size(); }

 private:
  static std::string_view Item(std::span<const char> blob, std::span<const std::uint64_t> ends, std::size_t i) {
    const std::uint64_t from = i == 0 ? 0 : ends[i - 1];
    return {blob.data() + from, std::size_t(ends[i] - from)};
  }
  [[noreturn]] void Fail(const std::string& why) const;

  TMappedFile fMap;
  std::string fPath;
  std::int64_t fBuiltAt = 0;
  std::vector<TIndexRoot> fRoots;
  std::span<const char> fFolderPaths;
  std::span<const std::uint64_t> fFolderPathEnds;
  std::span<const std::uint32_t> fFolderFirstEntry, fFolderSubtreeEnd, fFolderFlags, fFolderLink;
  std::span<const std::uint64_t> fFolderDevice, fFolderInode;
  std::span<const std::int64_t> fFolderModified, fFolderChanged;
  std::span<const char> fNames;
  std::span<const std::uint64_t> fNameEnds, fSize;
  std::span<const std::uint32_t> fAttr, fTag;
  std::span<const std::int64_t> fCreated, fModified, fAccessed, fChanged;
  std::span<const std::uint64_t> fTagSize, fTagTextEnds;
  std::span<const std::int64_t> fTagModified, fTagChanged;
  std::span<const char16_t> fTagTexts;
  std::uint64_t fTagTextsChecksum = 0;
  mutable bool fTagTextsChecked = false;
};

/// The 64-bit checksum of an index column (four interleaved multiply-rotate lanes over
/// 8-byte words, the tail padded with zeros, the length mixed in).
std::uint64_t IndexChecksum(const void* data, std::size_t size);

/// The index file used when none is named: $XDG_CACHE_HOME/zorvex/library.index, or
/// ~/.cache/zorvex/library.index when that is unset or not absolute.
std::string DefaultIndexPath();

}  // namespace zorvex
