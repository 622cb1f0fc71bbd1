#pragma once
// Ogg Vorbis and Ogg Opus files: the pages of the Ogg container, the header packets of the
// first Vorbis or Opus stream (identification, comment, and Vorbis's setup), read into the
// format-neutral tags of AudioTags.h and written back, in place when the new header pages
// take exactly the room of the old ones, else through a new file whose later pages are
// renumbered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tags/AudioTags.h"

namespace zorvex {

class TReadWriteFileStream;
class TStream;
class TWriteStream;

/// The codecs whose streams are read.
enum class TOggCodec { Unknown, Vorbis, Opus };

/// One page as its header describes it.
struct TOggPage {
  std::uint64_t Offset = 0;  // of its "OggS"
  std::uint8_t Flags = 0;    // kOggContinued, kOggFirst, kOggLast
  std::uint64_t Granule = 0;
  std::uint32_t Serial = 0;
  std::uint32_t Sequence = 0;
  std::uint32_t Segments = 0;    // entries of its segment table
  std::uint32_t DataLength = 0;  // the sum of the segment table
  /// The page's whole length: header, segment table and data.
  std::uint64_t Length() const { return 27 + std::uint64_t(Segments) + DataLength; }
  std::uint64_t End() const { return Offset + Length(); }
};

/// Page header flags.
inline constexpr std::uint8_t kOggContinued = 0x01;  // the page begins inside a packet
inline constexpr std::uint8_t kOggFirst = 0x02;      // beginning of a stream
inline constexpr std::uint8_t kOggLast = 0x04;       // end of a stream

/// The granule position of a page on which no packet ends.
inline constexpr std::uint64_t kOggNoGranule = ~std::uint64_t(0);

/// The largest header packet read: a comment with a cover of tens of megabytes is read,
/// a length beyond any real file is refused before anything is reserved for it.
inline constexpr std::uint64_t kOggLargestPacket = std::uint64_t(64) << 20;
/// The most pages read for the header packets.
inline constexpr std::size_t kOggMostHeaderPages = 65536;
/// Padding put after a comment written as a new file: room for later edits in place.
inline constexpr std::uint32_t kOggFreshPadding = 4096;
/// More padding than this is not kept by an in-place write (unless the file cannot be
/// written anew), so that a large picture replaced by a small one does not leave its
/// megabytes in the file for good.
inline constexpr std::uint64_t kOggLargestKeptPadding = std::uint64_t(1) << 20;

/// Where the header packets of the stream read are.
struct TOggLayout {
  TOggCodec Codec = TOggCodec::Unknown;
  std::uint32_t Serial = 0;
  /// The stream's pages from its first to the one on which its last header packet ends.
  std::vector<TOggPage> HeaderPages;
  /// The header packets: identification, comment and (Vorbis) setup.
  std::vector<std::vector<std::uint8_t>> Packets;
  /// The first byte after the last header page.
  std::uint64_t AudioStart = 0;
  /// Other streams begin beside this one (the file is multiplexed), or pages of another
  /// stream lie between its header pages.
  bool Multiplexed = false;
  /// The first page carries more than the identification packet, or the last header page
  /// more than the end of the last header packet (both against the codecs' rules).
  bool SharedPages = false;
};

/// The Ogg checksum (CRC-32, polynomial 0x04C11DB7, no reflection) of `size` bytes,
/// continuing `crc`.
std::uint32_t OggChecksum(const std::uint8_t* bytes, std::size_t size, std::uint32_t crc = 0);

/// Reads the Ogg file at offset 0 of `stream` into `tags` (its Format, Fields, Pictures,
/// Audio, OtherFields, Vendor, Error and Notes): the first Vorbis or Opus stream. Every
/// page is checked (capture pattern, version, checksum, its length against the stream's
/// size) before its data is used; on the first fault the reading stops, what was read
/// before it stays, and Error names the fault and its offset. `layout`, when given,
/// receives the header pages and packets found.
void ReadOggTags(TStream& stream, bool wantPictures, TAudioTags& tags, TOggLayout* layout = nullptr);

/// The bytes a write puts in front of the audio pages, and how the pages after them are
/// to be copied.
struct TOggWritePlan {
  std::vector<std::uint8_t> Head;  // from offset 0 to the first audio page
  std::uint64_t OldAudioStart = 0;
  /// Head is exactly as long as the old header pages, with as many pages: nothing after
  /// them changes.
  bool InPlace = false;
  std::uint32_t Serial = 0;
  /// The sequence number the first page after the old header pages has.
  std::uint32_t NextSequence = 0;
  /// Added to the sequence number of each later page of the stream, up to its last page
  /// (0: the later pages are copied as they are).
  std::int64_t SequenceShift = 0;
};

/// Works out the new header pages of the Ogg file open as `file` with `edits` applied.
/// Refuses (the reason in words, else empty) a damaged file, a multiplexed one, and one
/// whose header pages also carry audio. `keepAnyPadding`: an in-place write may leave any
/// amount of padding (a file that cannot be written anew).
std::u16string PlanOggWrite(TStream& file, const TAudioEdits& edits, bool keepAnyPadding, TOggWritePlan& plan);

/// Copies the pages of `from` after the old header pages to `to` at its position as
/// `plan` says: the stream's pages renumbered with their checksums made anew, up to its
/// last page; what follows (a chained stream) as it is. Empty on success, else why.
std::u16string CopyOggPages(TStream& from, const TOggWritePlan& plan, TWriteStream& to);

/// Writes `edits` into the Ogg file open as `file`, named `path` (bytes) and shown to the
/// user as `name`, as WriteAudioTags describes. Empty on success, else why.
std::u16string WriteOggFile(TReadWriteFileStream& file, const std::string& path, const std::u16string& name,
                            const TAudioEdits& edits);

}  // namespace zorvex
