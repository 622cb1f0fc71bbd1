#pragma once
// The tags of an audio file whatever its format: the fields a user sees (each with its
// list of values), the pictures, the facts of the audio, and one entry point each to read
// and to write them. Each format has its own reader and writer behind it (Flac.h); the
// search, the copy run, the tag pane and the CLI need only this header.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WriteStream.h"
#include "tags/TagFields.h"

namespace zorvex {

class TFolderListing;
class TStream;

/// The formats told apart by DetectAudioFormat, each read and written by its own code.
enum class TAudioFormat { Unknown, MP3, Flac, Ogg, MP4 };

/// The format's name for messages: "MP3", "FLAC", "Ogg", "MP4", "unknown".
const char16_t* AudioFormatName(TAudioFormat format);

/// The format of the file open as `stream`, by its first bytes (an ID3v2 tag in front is
/// looked past); by the extension of `name` when the content says nothing (a damaged
/// file keeps its format, so the reader can say what is wrong with it).
TAudioFormat DetectAudioFormat(TStream& stream, std::u16string_view name);
/// The format a file's name stands for, by its extension alone (".flac", ".opus", ".m4a"...):
/// what a search or a list decides by before anything is opened.
TAudioFormat AudioFormatOfName(std::u16string_view name);
/// Whether the name stands for a FLAC, Ogg or MP4 file: a file whose tags are read and
/// written through this layer alone (an MP3 file's ID3v2 tag has its own reader as well).
bool IsLayerFormatName(std::u16string_view name);

/// The fields a user sees, in the order shown. TTagField's fields plus the disc.
enum TAudioField { afTitle, afArtist, afAlbum, afAlbumArtist, afDate, afTrack, afDisc, afGenre, afComment, afFieldCount };

/// The field's label: TagFieldName of the same field, "Disc" for the disc.
const char16_t* AudioFieldName(TAudioField field);
/// The ID3v2 field that shows the same thing; none for the disc.
std::optional<TTagField> TagFieldOf(TAudioField field);
/// The field that shows what `field` shows in an ID3v2 tag.
TAudioField AudioFieldOf(TTagField field);

/// The values of each field; a field without values is not set.
using TAudioFieldValues = std::array<std::vector<std::u16string>, afFieldCount>;

/// The text a field shows: its values joined by kValueSeparator.
std::u16string JoinValues(const std::vector<std::u16string>& values);
/// The values of a typed text: split at kValueSeparator, empty pieces left out.
std::vector<std::u16string> SplitValues(std::u16string_view text);

/// A picture stored in a tag (FLAC PICTURE block, ID3v2 APIC frame).
struct TAudioPicture {
  /// The picture type of ID3v2 APIC and FLAC: 3 front cover, 4 back cover, 0 other...
  std::uint32_t Type = 3;
  std::string Mime;  // "image/jpeg", "image/png"
  std::u16string Description;
  std::uint32_t Width = 0, Height = 0, Depth = 0, Colors = 0;  // as the tag says; 0 unknown
  /// The picture's size in bytes, as stored.
  std::uint64_t Size = 0;
  /// The picture itself; empty when it was not asked for (wantPictures false).
  std::vector<std::uint8_t> Bytes;
};

/// What a player knows of the audio before decoding it.
struct TAudioFacts {
  std::u16string Codec;  // "FLAC", "MPEG 1 Layer 3"
  std::uint32_t SampleRate = 0;  // Hz; 0 unknown
  std::uint32_t Channels = 0;
  std::uint32_t BitsPerSample = 0;  // 0 for lossy codecs
  std::uint64_t Samples = 0;        // per channel; 0 unknown
  double Seconds = 0;               // playing time; 0 unknown
  std::uint32_t BitRate = 0;        // bit/s on average, over the audio's bytes; 0 unknown
};

/// What ReadAudioTags found in a file.
struct TAudioTags {
  TAudioFormat Format = TAudioFormat::Unknown;
  TAudioFieldValues Fields;
  /// The pictures in the order stored; their Bytes only when asked for.
  std::vector<TAudioPicture> Pictures;
  TAudioFacts Audio;
  /// The format's other fields, as key and value (a Vorbis comment's other keys), in the
  /// order stored: shown, kept as they are by a write.
  std::vector<std::pair<std::u16string, std::u16string>> OtherFields;
  /// The writing program's own line (a Vorbis comment's vendor string); kept by a write.
  std::u16string Vendor;
  /// What is wrong with the file, in words for a user, naming the fault and its offset;
  /// empty when it was read whole. What was read before the fault is kept above; a file
  /// with an error is not written (the writer would lose what could not be read).
  std::u16string Error;
  /// Things worth saying about a file that was read whole (an ID3v2 tag in front of FLAC).
  std::vector<std::u16string> Notes;
  /// The file's state when it was read: handed back to WriteAudioTags, which refuses a
  /// file that changed meanwhile. Empty when read from a stream.
  std::optional<TFileState> State;

  /// The values of a field joined as shown.
  std::u16string FieldText(TAudioField field) const { return JoinValues(Fields[field]); }
};

/// Reads the tags of the file `path` (a name as DecodeFileName gives it). Never throws
/// for a damaged or missing file: the result's Error says what is wrong. With
/// `wantPictures` false the pictures' bytes are not read (their sizes and types are).
/// Any thread.
TAudioTags ReadAudioTags(const std::u16string& path, bool wantPictures);
/// The same for the entry `name` (bytes) of a folder whose listing has its handle open,
/// as a walk reads it: `knownRegular` as TFileStream::OpenIn (the walk's own stat found a
/// regular file, so it is not asked again). No State: a reading for a write goes by path.
TAudioTags ReadAudioTagsIn(const TFolderListing& folder, std::string_view name, bool knownRegular, bool wantPictures);
/// The same from an open stream (a search's limited file stream, a fuzzer's bytes);
/// `name` gives the extension the format may be told by. A stream whose stop flag is
/// raised throws TReadStopped.
TAudioTags ReadAudioTags(TStream& stream, std::u16string_view name, bool wantPictures);

/// Changes to a file's tags; what is not set stays as it is.
struct TAudioEdits {
  /// Per field: the new values (an empty list removes the field).
  std::array<std::optional<std::vector<std::u16string>>, afFieldCount> Fields;
  /// When set, the file's pictures become these, in this order (each with its Bytes).
  std::optional<std::vector<TAudioPicture>> Pictures;

  /// Sets a field from a typed text (SplitValues).
  void SetText(TAudioField field, std::u16string_view text) { Fields[field] = SplitValues(text); }
  bool Empty() const;
};

/// Puts `bytes` as the front cover (type 3) into `pictures`: replaces the first front
/// cover, keeping its description, or adds one after the others.
void SetFrontCover(std::vector<TAudioPicture>& pictures, std::string mime, std::vector<std::uint8_t> bytes);

/// Writes `edits` into the file `path`. `shownState` is the State of the reading the
/// user saw: a file changed since is refused (nothing: a write that follows no reading,
/// checked only against changes during the write itself). Empty on success, else why, in words for a
/// user, and the file is as it was. In place when the new tags fit the room the old ones
/// had, else through a new file renamed over the old one (SafeFile), keeping its mode,
/// owner, extended attributes and ACL; a file of several hard links is written only in
/// place. Warnings (an owner that could not be kept) go to the reporter. Any thread.
std::u16string WriteAudioTags(const std::u16string& path, const TAudioEdits& edits, const std::optional<TFileState>& shownState);

}  // namespace zorvex
