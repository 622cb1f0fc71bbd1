#pragma once
// MP4 audio files (.m4a, .m4b, .mp4; AAC and ALAC): the atom tree, the audio facts of the
// first sound track, and the iTunes-style item list (moov.udta.meta.ilst) read into the
// format-neutral tags of AudioTags.h and written back, in place when the new list fits
// the room of the old one and the free atoms beside it, else through a new file with
// every chunk offset moved by as much as the moov atom grew or shrank.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tags/AudioTags.h"

namespace zorvex {

class TReadWriteFileStream;
class TStream;

/// An atom's four-character type as a big-endian number ('moov' == Mp4Type("moov")).
constexpr std::uint32_t Mp4Type(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
         std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

/// One atom as found in the file. Only the atoms on the way to the audio facts, the
/// chunk offsets and the item list are containers here (moov, trak, mdia, minf, stbl,
/// udta, meta, ilst); every other atom is a leaf.
struct TMp4Atom {
  std::uint32_t Type = 0;
  std::uint64_t Offset = 0;     // of its header
  std::uint64_t Size = 0;       // header included; an atom of size 0 at the top level runs to the end
  std::uint8_t HeaderSize = 8;  // 8, or 16 with a 64-bit size
  std::uint8_t Prefix = 0;      // bytes between the header and the first child (meta's version and flags)
  std::uint8_t Tail = 0;        // bytes after the last child too few to be an atom (a QuickTime list's terminator)
  bool Container = false;
  std::vector<TMp4Atom> Children;

  std::uint64_t End() const { return Offset + Size; }
};

/// Where things are in an MP4 file: the atoms at the top level, the containers among
/// them read down to their leaves.
struct TMp4Layout {
  std::vector<TMp4Atom> Top;
  /// The first moov atom among Top; nullptr when there is none.
  const TMp4Atom* Moov() const;
};

/// The most atoms a file may have (counted at the top level and inside moov): real files
/// have a few hundred, and the tree of a file of millions of empty atoms would take more
/// memory than its bytes.
inline constexpr std::size_t kMp4MostAtoms = 100000;
/// The deepest nesting read: real files go 6 levels down.
inline constexpr int kMp4DeepestNesting = 16;
/// The largest moov atom a write loads (it holds the sample tables and the covers).
inline constexpr std::uint64_t kMp4LargestMoov = std::uint64_t(256) << 20;
/// The largest text value read: longer ones are shown by their length.
inline constexpr std::uint64_t kMp4LargestText = std::uint64_t(1) << 20;
/// The free atom put after the item list when moov is written anew: room for later edits
/// to be written in place.
inline constexpr std::uint32_t kMp4FreshPadding = 4096;
/// More room than this is not left as a free atom by an in-place write (unless the file
/// cannot be written anew): a large cover replaced by a small one would otherwise leave
/// its megabytes in the file for good.
inline constexpr std::uint64_t kMp4LargestKeptPadding = std::uint64_t(1) << 20;

/// Reads the MP4 file at offset 0 of `stream` into `tags` (its Format, Fields, Pictures,
/// Audio, OtherFields, Error). Every size is checked against its parent's end before
/// anything is read or allocated for it; on a fault the reading stops, what was read
/// before it stays, and Error names the fault and its offset. `layout`, when given,
/// receives the atoms found.
void ReadMp4Tags(TStream& stream, bool wantPictures, TAudioTags& tags, TMp4Layout* layout = nullptr);

/// The chunk offsets of every track (stco and co64), in the order stored; for the tests
/// and the fuzzer, which check that a write left them pointing at the same bytes.
std::vector<std::uint64_t> Mp4ChunkOffsets(TStream& stream, const TMp4Layout& layout);

/// What a write changes: the bytes [Offset, Offset + OldLength) of the file become Bytes.
struct TMp4WritePlan {
  std::uint64_t Offset = 0;
  std::uint64_t OldLength = 0;
  std::vector<std::uint8_t> Bytes;
  /// Bytes is exactly OldLength long: nothing after it moves.
  bool InPlace = false;
};

/// Works out the write of `edits` into the MP4 file open as `file`. Refuses (the reason in
/// words, else empty) a damaged file, values MP4 cannot hold, and a write that would move
/// the audio of a file whose offsets cannot all be moved. `keepAnyPadding`: an in-place
/// write may leave any amount of room (a file that cannot be written anew).
std::u16string PlanMp4Write(TStream& file, const TAudioEdits& edits, bool keepAnyPadding, TMp4WritePlan& plan);

/// Writes `edits` into the MP4 file open as `file`, named `path` (bytes) and shown to the
/// user as `name`, as WriteAudioTags describes. Empty on success, else why.
std::u16string WriteMp4File(TReadWriteFileStream& file, const std::string& path, const std::u16string& name,
                            const TAudioEdits& edits);

}  // namespace zorvex
