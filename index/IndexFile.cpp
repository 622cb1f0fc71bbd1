/*
 * Turns the columns of a TIndexData into one file and opens such a file for reading in place.
 * WriteIndexFile puts a header first, then the columns in TSection order; Open walks the same
 * layout, checks it and points the spans of TIndexFile into the mapping, so the accessors work
 * only after an Open that succeeded. IndexChecksum serves both sides, which ties it to the file
 * format just as the header and the column order are. The tag texts alone are left unverified by
 * Open, and CheckTagTexts makes up for that later.
 */
#include "index/IndexFile.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/FileNames.h"
#include "platform/Path.h"

namespace zorvex {

namespace {

constexpr char kMagic[8] = {'Z', 'V', 'X', 'I', 'N', 'D', 'E', 'X'};
// Raise this when the header, the column order or the checksum changes: Open compares for equality
// and converts nothing.
constexpr std::uint32_t kVersion = 1;
// Stored in native order, so a machine of the opposite order reads 0x04030201 and Open refuses the
// file.
constexpr std::uint32_t kByteOrder = 0x01020304;

// The columns, in the order the file holds them.
enum TSection : std::uint32_t {
  // These numbers index the header's section table and must match the order of the array in
  // WriteIndexFile. A column added to one must be added to the other at the same place.
  sRoots,
  sFolderPaths,
  sFolderPathEnds,
  sFolderFirstEntry,
  sFolderSubtreeEnd,
  sFolderModified,
  sFolderChanged,
  sFolderFlags,
  sFolderDevice,
  sFolderInode,
  sFolderLink,
  sNames,
  sNameEnds,
  sSize,
  sAttr,
  sCreated,
  sModified,
  sAccessed,
  sChanged,
  sTag,
  sTagSize,
  sTagModified,
  sTagChanged,
  sTagTextEnds,
  sTagTexts,
  kSections
};

struct TSectionEntry {
  // Length counts the bytes without their padding, and Checksum covers just those bytes.
  std::uint64_t Offset;
  std::uint64_t Length;
  std::uint64_t Checksum;
};

struct THeader {
  char Magic[8];
  std::uint32_t Version;
  std::uint32_t ByteOrder;
  std::uint32_t Sections;
  std::uint32_t Reserved;
  std::uint64_t FileSize;
  std::int64_t BuiltAt;
  std::uint64_t Folders, Entries, Tags, Roots;
  TSectionEntry Section[kSections];
  std::uint64_t HeaderChecksum;  // of everything above
};
// The first column starts right after the header, and 64-bit columns are read in place, so the
// header's size must keep them aligned.
static_assert(sizeof(THeader) % 8 == 0);

constexpr std::uint64_t kLaneFactor = 0x9E3779B97F4A7C15ull;

// For a given lane this is one-to-one in the word: xor, multiplying by an odd number and rotating
// can each be undone. Two different words therefore never leave the same lane value.
std::uint64_t Mix(std::uint64_t lane, std::uint64_t word) { return std::rotl((lane ^ word) * kLaneFactor, 29); }

template <typename T>
std::span<const char> Bytes(const std::vector<T>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T)};
}
std::span<const char> Bytes(const std::string& s) { return {s.data(), s.size()}; }
std::span<const char> Bytes(const std::u16string& s) {
  return {reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t)};
}

void PutU32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// Packs each root as folder number, path length, path, identity length, identity, with no padding
// between them. Path "/a/" with an empty identity takes 4 + 4 + 3 + 4 = 15 bytes. Later numbers
// may lie unaligned, so Open copies them out.
std::string RootsBytes(const std::vector<TIndexRoot>& roots) {
  std::string out;
  for (const TIndexRoot& root : roots) {
    PutU32(out, root.Folder);
    PutU32(out, std::uint32_t(root.Path.size()));
    out += root.Path;
    PutU32(out, std::uint32_t(root.Identity.size()));
    out += root.Identity;
  }
  return out;
}

}  // namespace

std::uint64_t IndexChecksum(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, 32);
    for (int k = 0; k < 4; ++k) lane[k] = Mix(lane[k], w[k]);
  }
  // The tail is mixed in even when nothing is left over. 40 bytes make one round of 32 and a tail
  // of 8; 32 bytes make one round and a tail of zeros.
  unsigned char tail[32] = {};
  std::memcpy(tail, p + i, size - i);
  std::uint64_t w[4];
  std::memcpy(w, tail, 32);
  for (int k = 0; k < 4; ++k) lane[k] = Mix(lane[k], w[k]);
  // Starting from the length tells data apart from the same data with zeros added, which can give
  // the same padded tail.
  std::uint64_t h = std::uint64_t(size) * kLaneFactor;
  for (int k = 0; k < 4; ++k) h = Mix(h, lane[k]);
  return h ^ (h >> 31);
}

// The counts come from FolderSubtreeEnd, Size and TagSize. The caller must give the other columns
// lengths that agree with them, or Open will refuse the file.
void WriteIndexFile(const std::string& path, const TIndexData& d) {
  const std::string roots = RootsBytes(d.Roots);
  const std::span<const char> sections[kSections] = {
      Bytes(roots),           Bytes(d.FolderPaths),   Bytes(d.FolderPathEnds), Bytes(d.FolderFirstEntry),
      Bytes(d.FolderSubtreeEnd), Bytes(d.FolderModified), Bytes(d.FolderChanged), Bytes(d.FolderFlags),
      Bytes(d.FolderDevice),  Bytes(d.FolderInode),   Bytes(d.FolderLink),
      Bytes(d.Names),         Bytes(d.NameEnds),      Bytes(d.Size),           Bytes(d.Attr),
      Bytes(d.Created),       Bytes(d.Modified),      Bytes(d.Accessed),       Bytes(d.Changed),
      Bytes(d.Tag),           Bytes(d.TagSize),       Bytes(d.TagModified),    Bytes(d.TagChanged),
      Bytes(d.TagTextEnds),   Bytes(d.TagTexts)};
  THeader header{};
  std::memcpy(header.Magic, kMagic, sizeof kMagic);
  header.Version = kVersion;
  header.ByteOrder = kByteOrder;
  header.Sections = kSections;
  header.BuiltAt = d.BuiltAt;
  header.Folders = d.FolderSubtreeEnd.size();
  header.Entries = d.Size.size();
  header.Tags = d.TagSize.size();
  header.Roots = d.Roots.size();
  std::uint64_t offset = sizeof(THeader);
  for (std::uint32_t s = 0; s < kSections; ++s) {
    // A column of 13 bytes at offset 680 records length 13, and the next one starts at 696.
    header.Section[s] = {offset, sections[s].size(), IndexChecksum(sections[s].data(), sections[s].size())};
    offset += (sections[s].size() + 7) / 8 * 8;  // every column starts on an 8-byte boundary
  }
  header.FileSize = offset;
  // Must come last, since it covers the file size and the section table filled in above.
  header.HeaderChecksum = IndexChecksum(&header, offsetof(THeader, HeaderChecksum));

  TAtomicFileWriter writer;
  if (!writer.Create(path)) throw TIndexError("cannot write the index '" + path + "': " + writer.Why());
  bool ok = writer.Write(&header, sizeof header);
  static const char kPadding[8] = {};
  for (std::uint32_t s = 0; s < kSections && ok; ++s) {
    ok = writer.Write(sections[s].data(), sections[s].size());
    if (ok && sections[s].size() % 8 != 0) ok = writer.Write(kPadding, 8 - sections[s].size() % 8);
  }
  // After a failed write Commit is not reached, so an incomplete file is never put in place.
  if (!ok || !writer.Commit()) throw TIndexError("cannot write the index '" + path + "': " + writer.Why());
}

// ---- Reading ---------------------------------------------------------------------

void TIndexFile::Fail(const std::string& why) const { throw TIndexError("index '" + fPath + "': " + why); }

void TIndexFile::Open(const std::string& path) {
  fPath = path;
  fRoots.clear();
  fTagTextsChecked = false;
  if (!fMap.Open(path)) {
    if (fMap.Missing()) Fail("no such file (make it with: zorvex-cli index LOCATION...)");
    Fail("cannot be read: " + fMap.Why());
  }
  const unsigned char* base = fMap.Data();
  const std::size_t size = fMap.Size();
  if (size < sizeof kMagic || std::memcmp(base, kMagic, sizeof kMagic) != 0) Fail("not an index file");
  if (size < sizeof(THeader)) Fail("damaged (cut short)");
  THeader h;
  std::memcpy(&h, base, sizeof h);
  // Tested before the other numbers, which would be misread too: version 1 would show as 16777216.
  if (h.ByteOrder != kByteOrder) Fail("written on a machine of another byte order");
  if (h.Version != kVersion)
    Fail("of another version (" + std::to_string(h.Version) + ", this program reads " + std::to_string(kVersion) +
         "): make it again with zorvex-cli index");
  // From here on the counts and offsets are those that were written, but they are still checked
  // against the file's real size.
  if (h.HeaderChecksum != IndexChecksum(&h, offsetof(THeader, HeaderChecksum))) Fail("damaged (header checksum)");
  if (h.Sections != kSections) Fail("damaged (column count)");
  if (h.FileSize != size) Fail(size < h.FileSize ? "damaged (cut short)" : "damaged (size)");
  // Folder, entry and tag numbers are 32 bits wide with 0xFFFFFFFF kept for kNoLink and kNoTag.
  // The limit also lets the F + 1 items of the first-entry column be numbered.
  if (h.Folders > std::numeric_limits<std::uint32_t>::max() - 1 ||
      h.Entries > std::numeric_limits<std::uint32_t>::max() - 1 || h.Tags > std::numeric_limits<std::uint32_t>::max() - 1)
    Fail("damaged (counts)");
  // The columns follow the header and each other, each padded with zeros to 8 bytes, and
  // end the file: no byte of the file goes unchecked.
  std::uint64_t expected = sizeof(THeader);
  for (std::uint32_t s = 0; s < kSections; ++s) {
    const TSectionEntry& e = h.Section[s];
    // The offset is compared first, and the expected one never exceeds the size, so the
    // subtraction cannot wrap. Bounding the length here also keeps the rounding below from
    // overflowing.
    if (e.Offset != expected || e.Length > size - e.Offset) Fail("damaged (column " + std::to_string(s) + " misplaced)");
    const std::uint64_t padded = (e.Length + 7) / 8 * 8;
    if (padded > size - e.Offset) Fail("damaged (column " + std::to_string(s) + " misplaced)");
    for (std::uint64_t i = e.Length; i < padded; ++i)
      if (base[e.Offset + i] != 0) Fail("damaged (column " + std::to_string(s) + " padding)");
    expected = e.Offset + padded;
  }
  if (expected != size) Fail("damaged (size)");
  // Every column has the length its count asks for and the checksum it was written with.
  auto column = [&](TSection s, std::size_t width, std::uint64_t count, bool exact, bool verify = true) {
    const TSectionEntry& e = h.Section[s];
    // Dividing the length avoids a product that could overflow. Three 4-byte items need exactly 12
    // bytes; blobs pass exact as false, and their count is ignored.
    if (e.Length % width != 0 || (exact && e.Length / width != count))
      Fail("damaged (column " + std::to_string(s) + " of the wrong length)");
    if (verify && IndexChecksum(base + e.Offset, e.Length) != e.Checksum)
      Fail("damaged (column " + std::to_string(s) + " checksum)");
    return reinterpret_cast<const char*>(base + e.Offset);
  };
  const std::uint64_t F = h.Folders, N = h.Entries, T = h.Tags;
  auto u64s = [&](TSection s, std::uint64_t n) {
    return std::span<const std::uint64_t>(reinterpret_cast<const std::uint64_t*>(column(s, 8, n, true)), n);
  };
  auto i64s = [&](TSection s, std::uint64_t n) {
    return std::span<const std::int64_t>(reinterpret_cast<const std::int64_t*>(column(s, 8, n, true)), n);
  };
  auto u32s = [&](TSection s, std::uint64_t n) {
    return std::span<const std::uint32_t>(reinterpret_cast<const std::uint32_t*>(column(s, 4, n, true)), n);
  };
  auto blob = [&](TSection s) {
    return std::span<const char>(column(s, 1, 0, false), h.Section[s].Length);
  };
  const std::span<const char> roots = blob(sRoots);
  fFolderPaths = blob(sFolderPaths);
  fFolderPathEnds = u64s(sFolderPathEnds, F);
  // The extra item lets EndEntry read f + 1 for the last folder. Folders with 2, 0 and 3 entries
  // are stored as 0, 2, 2, 5.
  fFolderFirstEntry = u32s(sFolderFirstEntry, F + 1);
  fFolderSubtreeEnd = u32s(sFolderSubtreeEnd, F);
  fFolderModified = i64s(sFolderModified, F);
  fFolderChanged = i64s(sFolderChanged, F);
  fFolderFlags = u32s(sFolderFlags, F);
  fFolderDevice = u64s(sFolderDevice, F);
  fFolderInode = u64s(sFolderInode, F);
  fFolderLink = u32s(sFolderLink, F);
  fNames = blob(sNames);
  fNameEnds = u64s(sNameEnds, N);
  fSize = u64s(sSize, N);
  fAttr = u32s(sAttr, N);
  fCreated = i64s(sCreated, N);
  fModified = i64s(sModified, N);
  fAccessed = i64s(sAccessed, N);
  fChanged = i64s(sChanged, N);
  fTag = u32s(sTag, N);
  fTagSize = u64s(sTagSize, T);
  fTagModified = i64s(sTagModified, T);
  fTagChanged = i64s(sTagChanged, T);
  fTagTextEnds = u64s(sTagTextEnds, T);
  // The largest column, used by phrase searches alone: checked when first needed.
  const char* texts = column(sTagTexts, 2, 0, false, false);
  fTagTexts = {reinterpret_cast<const char16_t*>(texts), std::size_t(h.Section[sTagTexts].Length / 2)};
  fTagTextsChecksum = h.Section[sTagTexts].Checksum;
  fBuiltAt = h.BuiltAt;

  // Cross references: each "ends" column rises and ends with its blob.
  auto checkEnds = [&](std::span<const std::uint64_t> ends, std::uint64_t total, const char* what) {
    // Names "ab" and "c" have ends 2 and 3 and a total of 3. Equal neighbours pass, as an item may
    // be empty here; empty names and paths are refused separately below.
    std::uint64_t previous = 0;
    for (const std::uint64_t end : ends) {
      if (end < previous) Fail(std::string("damaged (") + what + ")");
      previous = end;
    }
    if (previous != total) Fail(std::string("damaged (") + what + ")");
  };
  // These must run before FolderPath and Name are called, because Item cuts its view from the ends
  // without a range check.
  checkEnds(fFolderPathEnds, fFolderPaths.size(), "folder paths");
  checkEnds(fNameEnds, fNames.size(), "names");
  checkEnds(fTagTextEnds, fTagTexts.size(), "tag texts");
  for (std::size_t f = 0; f < F; ++f) {
    const std::string_view p = FolderPath(f);
    if (p.empty() || p.front() != '/' || p.back() != '/') Fail("damaged (folder path)");
  }
  for (std::size_t e = 0; e < N; ++e)
    if (Name(e).empty()) Fail("damaged (empty name)");
  // Holds without folders too: the single item must then be 0 and equal to the entry count.
  if (fFolderFirstEntry[0] != 0 || fFolderFirstEntry[F] != N) Fail("damaged (folder entries)");
  for (std::size_t f = 0; f < F; ++f)
    if (fFolderFirstEntry[f] > fFolderFirstEntry[f + 1]) Fail("damaged (folder entries)");
  // Subtrees nest: each one lies inside every subtree that is open where it starts.
  std::vector<std::uint32_t> open;
  std::vector<bool> topLevel(F, false);
  for (std::size_t f = 0; f < F; ++f) {
    while (!open.empty() && open.back() <= f) open.pop_back();
    const std::uint32_t end = fFolderSubtreeEnd[f];
    // For /a/, /a/b/ and /c/ the ends are 2, 2 and 3. Requiring an end beyond f makes every step
    // from sibling to sibling move forward, so loops over subfolders finish.
    if (end <= f || end > F || (!open.empty() && end > open.back())) Fail("damaged (folder tree)");
    topLevel[f] = open.empty();
    open.push_back(end);
    // A link names a folder above it, and has nothing of its own.
    const std::uint32_t link = fFolderLink[f];
    // The named folder's subtree must reach past f, so it holds more than itself and cannot be a
    // link. Following a link once is therefore enough.
    if (link != kNoLink && (link >= f || fFolderSubtreeEnd[link] <= f || end != f + 1 ||
                            fFolderFirstEntry[f] != fFolderFirstEntry[f + 1]))
      Fail("damaged (folder link)");
  }
  for (const std::uint32_t tag : fTag)
    if (tag != kNoTag && tag >= T) Fail("damaged (tag reference)");

  // The roots: each a top-level folder of its own path.
  std::size_t at = 0;
  auto take32 = [&]() {
    if (roots.size() - at < 4) Fail("damaged (roots)");
    std::uint32_t v;
    std::memcpy(&v, roots.data() + at, 4);
    at += 4;
    return v;
  };
  auto takeText = [&]() {
    const std::uint32_t n = take32();
    if (roots.size() - at < n) Fail("damaged (roots)");
    std::string text(roots.data() + at, n);
    at += n;
    return text;
  };
  // The root count has no limit of its own, but each round takes at least 12 bytes or fails, so a
  // huge count stops at the end of the blob.
  for (std::uint64_t r = 0; r < h.Roots; ++r) {
    TIndexRoot root;
    root.Folder = take32();
    root.Path = takeText();
    root.Identity = takeText();
    // The range test comes first because the other two use the folder number as an index.
    if (root.Folder >= F || !topLevel[root.Folder] || FolderPath(root.Folder) != root.Path) Fail("damaged (roots)");
    fRoots.push_back(std::move(root));
  }
  if (at != roots.size()) Fail("damaged (roots)");
}

void TIndexFile::CheckTagTexts() const {
  if (fTagTextsChecked) return;
  // The span counts 16-bit code units, hence the doubling to bytes. A failure is not remembered,
  // so a later call checks and throws again.
  if (IndexChecksum(fTagTexts.data(), fTagTexts.size() * 2) != fTagTextsChecksum) Fail("damaged (tag texts checksum)");
  fTagTextsChecked = true;
}

std::string DefaultIndexPath() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // An empty variable fails the "/" test and falls back to the home folder, which must end in "/"
  // since ".cache" is appended directly.
  std::string folder = cache != nullptr && cache[0] == '/' ? std::string(cache) : EncodeFileName(HomeFolder()) + ".cache";
  if (folder.back() != '/') folder += '/';
  return folder + "zorvex/library.index";
}

}  // namespace zorvex
