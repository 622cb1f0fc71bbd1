#pragma once
// One file as the tag pane sees it: what a read finds (the entry, the fields of an MP3,
// FLAC, Ogg or MP4 file, the cover, the audio, a preview) and the writing of the fields a
// user changed. Any thread,
// never the UI thread's business to wait for.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Directory.h"
#include "platform/WriteStream.h"
#include "tags/AudioTags.h"
#include "tags/TagFields.h"
#include "tags/Tonwerk.h"

namespace zorvex {

/// Picture bytes as a tag or a file holds them.
struct TPictureBytes {
  std::string Mime;                       ///< "image/jpeg", "image/png", ... (a 2.2 format as "JPG")
  std::shared_ptr<const TBuffer> Bytes;   ///< never null
  std::uint64_t Key = 0;                  ///< a hash of the bytes: equal pictures have equal keys
};

/// What one read found. Everything a reader could not learn stays empty.
struct TFileFacts {
  std::u16string Path;
  bool Found = false;  ///< the entry could be described
  TSearchRec Entry;    ///< size, attributes and the three times
  bool IsMp3 = false;  ///< the name ends in ".mp3" (any case)
  /// A FLAC, Ogg or MP4 file by its name (IsLayerFormatName): its fields, cover and audio
  /// come from the format-neutral tag layer and fill the same members as an MP3 file's.
  bool IsLayer = false;
  /// Where the file lives and its size and time when it was read: an edit of what was
  /// shown is written only into this same, unchanged file.
  std::optional<TFileState> State;

  // MP3 files, and FLAC, Ogg and MP4 files where said
  TMP3Error TagResult = ID3ERR_NoTag;
  TID3Version TagVersion;
  /// The reader's messages about a damaged tag, or the failure's name; empty when whole.
  /// For a FLAC, Ogg or MP4 file the layer's Error: a file with one is not written.
  std::u16string TagMessage;
  TFieldTexts Fields;
  /// The front cover, else the first picture.
  std::optional<TPictureBytes> Cover;
  /// The audio lines: MPEG version, layer, bit rate, sample rate and channel mode, then
  /// the playing time; empty when no frame was found. For FLAC, Ogg and MP4 one line, as
  /// "FLAC, 44100 Hz, 16 bit, stereo, 3:12" or "Vorbis, 44100 Hz, stereo, 128 kbit/s, 3:12".
  std::u16string Audio;
  /// FLAC, Ogg and MP4: the format's other fields ("KEY: VALUE") and the reader's notes,
  /// one a line.
  std::u16string TagLines;
  /// Whether the pane shows the file's tag fields (an MP3, FLAC, Ogg or MP4 file).
  bool Tagged() const { return IsMp3 || IsLayer; }

  // Other files
  /// The bytes of a file that may be a picture (by its name), up to a bound.
  std::optional<TPictureBytes> Image;
  /// The first lines of a text file; `Binary` when the file is not text.
  std::u16string Text;
  bool Binary = false;
};

/// Whether the pane treats the file as an MP3 file: its name ends in ".mp3" (any case).
bool IsMp3Name(std::u16string_view name);
/// Whether the pane shows the file's tag fields: an MP3 file, or a FLAC, Ogg or MP4 file
/// (IsLayerFormatName).
bool IsTaggedName(std::u16string_view name);

/// The audio line of a FLAC, Ogg or MP4 file (TFileFacts::Audio); empty when nothing is known.
std::u16string LayerAudioLine(const TAudioFacts& audio);

/// Reads what the pane shows of the file at `path` (UTF-16 of the file system's bytes).
/// A damaged tag's reports are kept in TagMessage, never shown elsewhere. `pictures`:
/// read the cover's bytes (false: only whether there is one, and its key).
TFileFacts ReadFileFacts(const std::u16string& path, bool pictures = true);

/// The largest picture file the pane reads, as a preview or as a new cover.
inline constexpr std::uint64_t kMaxPictureBytes = std::uint64_t(32) << 20;

/// The bytes of a picture file, its MIME type by CoverMimeType (empty for another kind);
/// nothing when it cannot be read or is larger than kMaxPictureBytes, with the reason
/// in `problem` when one is given.
std::optional<TPictureBytes> ReadPictureFile(const std::u16string& path, std::u16string* problem = nullptr);

/// The kind of a picture file by its first bytes: "image/jpeg" or "image/png", else empty.
std::string CoverMimeType(const TBuffer& bytes);

/// The changes a user made in the pane; only these are written.
struct TTagEdits {
  std::array<std::optional<std::u16string>, tfFieldCount> Fields;
  enum class TCover { Keep, Set, Remove };
  TCover Cover = TCover::Keep;
  TPictureBytes NewCover;  ///< for TCover::Set (JPEG or PNG)
  bool Any() const;
};

/// Why a save refuses a file that is no longer the one that was shown.
inline constexpr std::u16string_view kChangedSinceShown = u"changed since it was shown";

/// Writes the edits into the file's tag through the tag writer's safe replacement, when
/// the file is still in the state `shown` (the one its fields were read in; nullptr: any).
/// A FLAC, Ogg or MP4 file (by its name) is written through WriteAudioTags: the cover
/// removed is the one shown (the front cover, else the first picture), the others stay.
/// Empty on success, else why nothing was written (the file is unchanged then).
std::u16string SaveTagEdits(const std::u16string& path, const TTagEdits& edits, const TFileState* shown = nullptr);

/// The entry at `path` as a search describes it; nothing when it cannot be.
std::optional<TSearchRec> DescribeFile(const std::u16string& path);

}  // namespace zorvex
