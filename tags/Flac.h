#pragma once
// FLAC files: the metadata blocks between the "fLaC" marker and the audio frames
// (STREAMINFO, VORBIS_COMMENT, PICTURE, PADDING and the blocks kept as they are), read
// into the format-neutral tags of AudioTags.h and written back, in place when the new
// blocks fit the room of the old ones, else through a new file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tags/AudioTags.h"

namespace zorvex {

class TReadWriteFileStream;
class TStream;

/// The metadata block types of FLAC.
enum TFlacBlockType : std::uint8_t {
  fbStreamInfo = 0,
  fbPadding = 1,
  fbApplication = 2,
  fbSeekTable = 3,
  fbVorbisComment = 4,
  fbCueSheet = 5,
  fbPicture = 6,
  fbInvalid = 127,
};

/// One metadata block as found in the file.
struct TFlacBlock {
  std::uint8_t Type = 0;
  std::uint64_t Offset = 0;  // of its 4-byte header
  std::uint32_t Length = 0;  // of its body
};

/// Where things are in a FLAC file.
struct TFlacLayout {
  std::uint64_t Start = 0;  // where "fLaC" is: 0, or the end of an ID3v2 tag in front
  std::vector<TFlacBlock> Blocks;
  std::uint64_t AudioStart = 0;  // the first byte after the last metadata block
};

/// Padding written after the blocks when the file is written anew: room for later
/// edits to be written in place.
inline constexpr std::uint32_t kFlacFreshPadding = 8192;
/// More padding than this is not kept by an in-place write (unless the file cannot be
/// written anew): a large picture replaced by a small one would otherwise leave its
/// megabytes in the file for good.
inline constexpr std::uint64_t kFlacLargestKeptPadding = std::uint64_t(1) << 20;
/// The most metadata blocks a file may have: real files have a handful, and the list of
/// a file of millions of empty blocks would take more memory than its bytes.
inline constexpr std::size_t kFlacMostBlocks = 65536;
/// The largest body a metadata block can have (a 24-bit length).
inline constexpr std::uint32_t kFlacLargestBlock = 0xFFFFFF;

/// Reads the FLAC file at offset 0 of `stream` into `tags` (its Format, Fields, Pictures,
/// Audio, OtherFields, Vendor, Error and Notes). Every length is checked against the
/// stream's size before anything is allocated for it; on the first fault the reading
/// stops, what was read before it stays, and Error names the fault. `layout`, when given,
/// receives the blocks found.
void ReadFlacTags(TStream& stream, bool wantPictures, TAudioTags& tags, TFlacLayout* layout = nullptr);

/// The bytes a write puts in front of the audio, and where the audio begins now.
struct TFlacWritePlan {
  std::vector<std::uint8_t> Head;  // from offset 0 (an ID3v2 tag in front is kept) to the audio
  std::uint64_t OldAudioStart = 0;
  /// Head is exactly as long as the old bytes before the audio: the audio does not move.
  bool InPlace = false;
};

/// Works out the new head of the FLAC file open as `file` with `edits` applied. Refuses
/// (the reason in words, else empty) a damaged file, and tags too large for FLAC.
/// `keepAnyPadding`: an in-place write may leave any amount of padding (a file that
/// cannot be written anew).
std::u16string PlanFlacWrite(TStream& file, const TAudioEdits& edits, bool keepAnyPadding, TFlacWritePlan& plan);

/// Writes `edits` into the FLAC file open as `file`, named `path` (bytes) and shown to
/// the user as `name`, as WriteAudioTags describes. Empty on success, else why.
std::u16string WriteFlacFile(TReadWriteFileStream& file, const std::string& path, const std::u16string& name,
                             const TAudioEdits& edits);

}  // namespace zorvex
