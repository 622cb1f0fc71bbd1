#pragma once
// Folder names from a file's tags, for the copy run's tag naming: the ID3v2 tag of MP3
// and other files, the tags of FLAC, Ogg and MP4 files through the format-neutral layer.
#include <stdexcept>
#include <string>

namespace zorvex {

/// Artist and album names from a file's tag, upper case, possibly empty.
struct TTagNames {
  std::u16string Artist;
  std::u16string Album;
};

/// The file could not be opened for its tag to be read.
struct TTagOpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The text of the first frame of the file's tag whose identifier equals `FrameID` and
/// whose text is not empty; empty when there is none (no tag, a damaged tag, a 2.2 tag).
/// Throws TTagOpenError when the file cannot be opened. Any thread.
std::u16string GetTagFrameText(const std::u16string& FileName, const std::u16string& FrameID);

/// The artist ("TPE1", else "TPE2"; "TP1", "TP2" in a version 2.2 tag) in full Unicode
/// upper case, or empty. Throws TTagOpenError.
std::u16string GetTagArtist(const std::u16string& FileName);

/// The album ("TALB"; "TAL" in a version 2.2 tag) in full Unicode upper case, "VARIOUS" for the placeholder
/// "%ALBUM%", or empty. Throws TTagOpenError.
std::u16string GetTagAlbum(const std::u16string& FileName);

/// The artist and album of GetTagArtist and GetTagAlbum from one reading of the tag, so
/// that a damaged tag is reported once per file. A FLAC, Ogg or MP4 file (by its name)
/// gives them by the same rules from its tag's fields: the first artist, else the first
/// album artist; the first album, "%ALBUM%" as "VARIOUS". Throws TTagOpenError. Any thread.
TTagNames ReadTagNames(const std::u16string& FileName);

}  // namespace zorvex
