// The format-neutral tag layer: detection, and the entry points that hand a file to its
// format's reader and writer.
#include "tags/AudioTags.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "tags/Flac.h"
#include "tags/Mp3Tags.h"
#include "tags/Mp4.h"
#include "tags/Ogg.h"

namespace zorvex {

namespace {

// The extension of a name, lower-cased ASCII, without the dot.
std::u16string Extension(std::u16string_view name) {
  // The name may be a whole path, so a dot before the last slash belongs to a folder: in
  // "disc.1/song" the dot is at 4 and the slash at 6, and there is no extension. A dot at the very
  // end gives an empty one too.
  const std::size_t slash = name.rfind(u'/');
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return {};
  std::u16string ext(name.substr(dot + 1));
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return ext;
}

// Compares against lower-case literals, which works because Extension has already folded the case.
// An empty or unlisted extension gives Unknown, which DetectAudioFormat takes as "the name says
// nothing".
TAudioFormat FormatByName(std::u16string_view name) {
  const std::u16string ext = Extension(name);
  if (ext == u"flac" || ext == u"fla") return TAudioFormat::Flac;
  if (ext == u"mp3" || ext == u"mp2") return TAudioFormat::MP3;
  if (ext == u"ogg" || ext == u"oga" || ext == u"opus") return TAudioFormat::Ogg;
  if (ext == u"m4a" || ext == u"mp4" || ext == u"m4b") return TAudioFormat::MP4;
  return TAudioFormat::Unknown;
}

}  // namespace

const char16_t* AudioFormatName(TAudioFormat format) {
  switch (format) {
    case TAudioFormat::MP3: return u"MP3";
    case TAudioFormat::Flac: return u"FLAC";
    case TAudioFormat::Ogg: return u"Ogg";
    case TAudioFormat::MP4: return u"MP4";
    case TAudioFormat::Unknown: break;
  }
  return u"unknown";
}

// Goes from the strongest evidence to the weakest: signatures, then what follows an ID3v2 tag,
// then the extension, then a bare frame sync. Each test first checks `got`, so a short or empty
// file falls through to its name. The stream is left wherever the last read ended.
TAudioFormat DetectAudioFormat(TStream& stream, std::u16string_view name) {
  std::uint8_t h[12] = {};
  stream.Seek(0);
  const std::size_t got = stream.Read(h, sizeof h);
  if (got >= 4 && std::memcmp(h, "fLaC", 4) == 0) return TAudioFormat::Flac;
  if (got >= 4 && std::memcmp(h, "OggS", 4) == 0) return TAudioFormat::Ogg;
  // An MP4 file begins with a box whose first four bytes are its size, so the type is looked for
  // at offset 4.
  if (got >= 8 && std::memcmp(h + 4, "ftyp", 4) == 0) return TAudioFormat::MP4;
  // The tag size has seven bits in each of four bytes; a set top bit means this is no valid size,
  // and the tag is not followed. Sizes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the tag ends at 267
  // with its 10-byte header, or at 277 when a version 4 tag flags a footer.
  if (got >= 10 && std::memcmp(h, "ID3", 3) == 0 && !((h[6] | h[7] | h[8] | h[9]) & 0x80)) {
    // FLAC files in the wild sometimes carry an ID3v2 tag in front.
    const std::uint64_t end = 10 + (std::uint64_t(h[6]) << 21 | std::uint64_t(h[7]) << 14 | std::uint64_t(h[8]) << 7 | h[9]) +
                              ((h[3] == 4 && (h[5] & 0x10)) ? 10 : 0);
    char marker[4] = {};
    stream.Seek(end);
    if (stream.Read(marker, 4) == 4 && std::memcmp(marker, "fLaC", 4) == 0) return TAudioFormat::Flac;
    // The tag alone does not prove MP3: a known extension decides first, and MP3 is only the
    // fallback.
    const TAudioFormat byName = FormatByName(name);
    return byName == TAudioFormat::Unknown ? TAudioFormat::MP3 : byName;
  }
  // Asked before the sync test because eleven set bits are weak evidence that other data can show
  // by chance.
  if (const TAudioFormat byName = FormatByName(name); byName != TAudioFormat::Unknown) return byName;
  if (got >= 2 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0) return TAudioFormat::MP3;
  return TAudioFormat::Unknown;
}

TAudioFormat AudioFormatOfName(std::u16string_view name) { return FormatByName(name); }

bool IsLayerFormatName(std::u16string_view name) {
  const TAudioFormat format = FormatByName(name);
  return format == TAudioFormat::Flac || format == TAudioFormat::Ogg || format == TAudioFormat::MP4;
}

// The disc has to be handled before the dereference, as TagFieldOf gives nothing for it.
// afFieldCount is no valid argument for the same reason.
const char16_t* AudioFieldName(TAudioField field) {
  if (field == afDisc) return u"Disc";
  return TagFieldName(*TagFieldOf(field));
}

std::optional<TTagField> TagFieldOf(TAudioField field) {
  switch (field) {
    case afTitle: return tfTitle;
    case afArtist: return tfArtist;
    case afAlbum: return tfAlbum;
    case afAlbumArtist: return tfAlbumArtist;
    case afDate: return tfYear;
    case afTrack: return tfTrack;
    case afGenre: return tfGenre;
    case afComment: return tfComment;
    default: return std::nullopt;
  }
}

// Searches TagFieldOf backwards, so the mapping is kept in one place. The disc's empty result
// equals no field and is passed over; a field without a counterpart comes back as afTitle.
TAudioField AudioFieldOf(TTagField field) {
  for (int f = 0; f < afFieldCount; ++f)
    if (TagFieldOf(TAudioField(f)) == field) return TAudioField(f);
  return afTitle;
}

std::u16string JoinValues(const std::vector<std::u16string>& values) {
  std::u16string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += kValueSeparator;
    out += values[i];
  }
  return out;
}

// With "|" standing for the separator, "a||b" gives "a" and "b". Empty text gives an empty list,
// which TAudioEdits::SetText stores as the removal of the field. Pieces are not trimmed.
std::vector<std::u16string> SplitValues(std::u16string_view text) {
  std::vector<std::u16string> values;
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find(kValueSeparator, from);
    // After a separator at the very end `from` equals the text's length, which substr still
    // accepts: the piece is empty and the loop ends.
    std::u16string_view piece = text.substr(from, end == std::u16string_view::npos ? std::u16string_view::npos : end - from);
    if (!piece.empty()) values.emplace_back(piece);
    if (end == std::u16string_view::npos) return values;
    from = end + kValueSeparator.size();
  }
}

// A field set to an empty list still counts as an edit, since it asks for a removal.
bool TAudioEdits::Empty() const {
  return !Pictures && std::none_of(Fields.begin(), Fields.end(), [](const auto& f) { return f.has_value(); });
}

void SetFrontCover(std::vector<TAudioPicture>& pictures, std::string mime, std::vector<std::uint8_t> bytes) {
  auto front = std::find_if(pictures.begin(), pictures.end(), [](const TAudioPicture& p) { return p.Type == 3; });
  // Inserting may move the vector's storage, so the iterator is taken anew from insert. The added
  // picture is a front cover through TAudioPicture's default Type.
  if (front == pictures.end()) front = pictures.insert(pictures.end(), TAudioPicture());
  front->Mime = std::move(mime);
  // Has to come before the move on the next line, which empties `bytes`.
  front->Size = bytes.size();
  front->Bytes = std::move(bytes);
  front->Width = front->Height = front->Depth = front->Colors = 0;  // the new picture's own are not known here
}

// `tags` lives outside the try block, so the format and whatever a reader filled in before it
// threw are still returned beside the Error.
TAudioTags ReadAudioTags(TStream& stream, std::u16string_view name, bool wantPictures) {
  TAudioTags tags;
  try {
    tags.Format = DetectAudioFormat(stream, name);
    switch (tags.Format) {
      case TAudioFormat::Flac: ReadFlacTags(stream, wantPictures, tags); break;
      case TAudioFormat::MP3: ReadMp3Tags(stream, wantPictures, tags); break;
      case TAudioFormat::MP4: ReadMp4Tags(stream, wantPictures, tags); break;
      case TAudioFormat::Ogg: ReadOggTags(stream, wantPictures, tags); break;
      case TAudioFormat::Unknown: tags.Error = u"The file is of no audio format known here."; break;
    }
  } catch (const TReadStopped&) {
    // Caught ahead of the general handler, so that a stop reaches the caller instead of turning
    // into an Error text.
    throw;
  } catch (const std::exception& e) {
    tags.Error = u"The tags could not be read: " + FromUtf8(e.what());
  }
  return tags;
}

namespace {

TAudioTags OpenFailure(TOpenResult result, const std::u16string& name) {
  TAudioTags tags;
  tags.Error = name + (result == TOpenResult::NotFound ? u" was not found." : u" could not be opened for reading.");
  return tags;
}

}  // namespace

TAudioTags ReadAudioTagsIn(const TFolderListing& folder, std::string_view name, bool knownRegular, bool wantPictures) {
  TFileStream stream;
  const std::u16string shown = DecodeFileName(name);
  if (const TOpenResult opened = stream.OpenIn(folder, name, knownRegular); opened != TOpenResult::Ok)
    return OpenFailure(opened, shown);
  return ReadAudioTags(stream, shown, wantPictures);
}

TAudioTags ReadAudioTags(const std::u16string& path, bool wantPictures) {
  const std::string bytes = EncodeFileName(path);
  // Taken before the file is opened and read: if it changes meanwhile, the older state differs
  // from the one WriteAudioTags finds, and the write is refused. Taken afterwards, it would hide
  // such a change.
  const std::optional<TFileState> state = FileStateAt(bytes);
  TFileStream stream;
  if (const TOpenResult opened = stream.Open(bytes); opened != TOpenResult::Ok) return OpenFailure(opened, path);
  TAudioTags tags = ReadAudioTags(stream, path, wantPictures);
  tags.State = state;
  return tags;
}

std::u16string WriteAudioTags(const std::u16string& path, const TAudioEdits& edits, const std::optional<TFileState>& shownState) {
  const std::string bytes = EncodeFileName(path);
  TReadWriteFileStream file;
  switch (file.Open(bytes)) {
    case TOpenResult::Ok: break;
    case TOpenResult::NotFound: return path + u" was not found; nothing was written.";
    case TOpenResult::Failed: return path + u" could not be opened for writing; nothing was written.";
  }
  // Compared with the state of the file just opened, and before the test for empty edits: a
  // changed file is reported even when there is nothing to write.
  if (shownState && !(file.OpenedState() == *shownState))
    return path + u" was changed by another program after its tags were read. Its tags were not written, so that "
                  u"the other program's version stays; read the file again and repeat the change.";
  if (edits.Empty()) return {};
  std::u16string why;
  try {
    // The format is detected again from the open file, not taken over from an earlier reading.
    switch (DetectAudioFormat(file, path)) {
      case TAudioFormat::Flac: why = WriteFlacFile(file, bytes, path, edits); break;
      case TAudioFormat::MP3: why = WriteMp3File(file, path, edits); break;
      case TAudioFormat::MP4: why = WriteMp4File(file, bytes, path, edits); break;
      case TAudioFormat::Ogg: why = WriteOggFile(file, bytes, path, edits); break;
      case TAudioFormat::Unknown: why = path + u" is of no audio format known here; nothing was written."; break;
    }
  } catch (const std::exception& e) {
    why = u"The tags of " + path + u" were not written: " + FromUtf8(e.what());
  }
  // Reached both after a writer returned and after one threw; the test covers a file that is no
  // longer open by then.
  if (file.IsOpen()) file.Close();
  return why;
}

}  // namespace zorvex
