#pragma once
// The fields a user edits in an ID3v2 tag (title, artist, album, album artist, year,
// track, genre, comment): the text shown for each, whether a text can be stored in a tag
// of a given version, and writing it the way that version stores it. Plain functions on
// a tag object; any thread that owns the tag.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex {

class TID3v2Tag;

/// The editable fields, in the order shown.
enum TTagField { tfTitle, tfArtist, tfAlbum, tfAlbumArtist, tfYear, tfTrack, tfGenre, tfComment, tfFieldCount };

/// The field's label: "Title", "Artist", "Album", "Album artist", "Year", "Track",
/// "Genre", "Comment".
const char16_t* TagFieldName(TTagField field);

using TFieldTexts = std::array<std::u16string, tfFieldCount>;

/// What separates the values of a multi-value frame in a field's text, and what a
/// written ID3v2.4 text frame splits its values at.
inline constexpr std::u16string_view kValueSeparator = u"; ";

/// The text shown for the field: several values of a frame joined by "; ", genre
/// references as names, the year with the date and time it holds.
std::u16string ReadTagField(const TID3v2Tag& tag, TTagField field);
/// ReadTagField of every field.
TFieldTexts ReadTagFields(const TID3v2Tag& tag);

/// Why `text` cannot be written into the field of a tag of version 2.`major`, in words
/// a user can read; empty when it can. An empty text (removing the field) always can.
std::u16string TagFieldProblem(TTagField field, std::u16string_view text, int major);

/// Writes `text` into the field as the tag's version stores it; an empty text removes
/// the field. False, leaving the tag unchanged, when TagFieldProblem names a problem.
bool WriteTagField(TID3v2Tag& tag, TTagField field, std::u16string_view text);

/// Sets the front cover (picture type 3): replaces the picture of the first front cover
/// frame, keeping its description, or adds a frame beside the other pictures under a
/// description none of them has (readers key pictures by it). Back covers and other
/// pictures stay as they are. `mime`: "image/jpeg"..., or the three letters of ID3v2.2.
void SetFrontCover(TID3v2Tag& tag, std::string_view mime, const std::vector<std::uint8_t>& bytes);

/// Why the bytes of a JPEG, PNG, GIF, BMP or WebP picture are not a whole picture (a
/// download or copy cut off: its end marker or a part its header counts is missing), in
/// words; empty when they look whole. Other kinds are not judged.
std::u16string PictureDamage(const std::vector<std::uint8_t>& bytes);

}  // namespace zorvex
