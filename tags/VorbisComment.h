#pragma once
// Vorbis comments, as FLAC's VORBIS_COMMENT block and the comment headers of Ogg Vorbis
// and Opus hold them (a vendor string and "KEY=value" entries, lengths little-endian),
// shown as the fields of AudioTags.h and edited; and the picture block of FLAC, which Ogg
// files carry base64-encoded in a METADATA_BLOCK_PICTURE comment.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/AudioTags.h"

namespace zorvex {

/// The vendor string of a comment this program creates.
inline constexpr char kVorbisCommentVendor[] = "Zorvex";

/// A Vorbis comment as stored.
struct TVorbisComment {
  std::string Vendor;
  std::vector<std::string> Entries;  // "KEY=value", as stored
  /// The bytes after the last entry (a framing bit, padding): kept as they are by FLAC.
  std::vector<std::uint8_t> Rest;
};

/// Parses the `size` bytes at `bytes` as a Vorbis comment. Every count and length is
/// checked against what is left before anything is reserved for it. Empty on success,
/// else the fault: "WHERE: what at byte N of its SIZE." (`where` names the block or
/// packet); the entries before it are in `out`.
std::u16string ParseVorbisComment(const std::uint8_t* bytes, std::size_t size, std::u16string_view where,
                                  TVorbisComment& out);
/// Appends the comment's bytes, its Rest last, to `out`.
void AppendVorbisComment(const TVorbisComment& comment, std::vector<std::uint8_t>& out);

/// The key of an entry in capitals; none when the entry has no "=" or its key holds a
/// byte that keys may not (outside 0x20..0x7D).
std::optional<std::string> VorbisCommentKey(std::string_view entry);

/// Sets tags' Vendor, Fields and OtherFields from the comment. A field shows the values
/// of its key, else of its second name (ALBUM ARTIST, YEAR, DESCRIPTION); a number field
/// shows "n/total" when it has one number and one total. The entries for which
/// `hidden` answers true (a format's pictures) are left out of OtherFields.
void ShowVorbisComment(const TVorbisComment& comment, TAudioTags& tags,
                       const std::function<bool(std::string_view key)>& hidden = nullptr);

/// Replaces the entries of the fields that `edits` changes. An edited field loses the
/// entries it showed (and, given a new total, every total of its kind); its new entries
/// take the place of the first entry it lost, or go to the end. Empty on success, else
/// why (a value holding U+0000).
std::u16string EditVorbisComment(TVorbisComment& comment, const TAudioEdits& edits);

/// True when `edits` changes a field.
bool EditsFields(const TAudioEdits& edits);

/// Where a picture block is damaged: what, and at which byte of the block.
struct TPictureFault {
  std::u16string What;  // empty: no fault
  std::uint64_t At = 0;
};

/// Reads `count` bytes at `offset` of a picture block into `buffer`; false when they
/// cannot be read.
using TPictureSource = std::function<bool(std::uint64_t offset, void* buffer, std::size_t count)>;

/// Reads a picture block (FLAC's PICTURE layout) of `length` bytes from `read`: its
/// fields, and its bytes when `wantBytes`. Each length is checked against what is left
/// of the block before anything is read or reserved for it.
TPictureFault ReadPictureBlock(const TPictureSource& read, std::uint64_t length, bool wantBytes, TAudioPicture& picture);
/// The length of the block BuildPictureBlock makes of `picture`.
std::uint64_t PictureBlockLength(const TAudioPicture& picture);
/// The picture as a block into `out`; refuses (why, else empty) a picture read without
/// its bytes.
std::u16string BuildPictureBlock(const TAudioPicture& picture, std::vector<std::uint8_t>& out);

}  // namespace zorvex
