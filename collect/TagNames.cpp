#include "collect/TagNames.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "tags/AudioTags.h"
#include "tags/Tonwerk.h"

namespace zorvex {

namespace {

// Reads the file's tag into `tag`; the reader reports a damaged tag as it reads it.
void ReadTag(const std::u16string& FileName, TID3v2Tag& tag) {
  const TFileInHand inHand(FileName);  // the reader's reports name the file through it
  // The reader opens regular files only and never reads past the tag's declared end.
  const TMP3Error error = tag.ReadFromFile(FileName);
  if (error == MP3ERR_NoFile || error == MP3ERR_FOpenR)
    throw TTagOpenError("cannot open '" + ToUtf8(FileName) + "' to read its tag");
  // Any other result is no error here: whatever frames were read are used.
}

// The text of the first frame with one of the identifiers and a non-empty text.
std::u16string FrameText(const TID3v2Tag& tag, std::initializer_list<std::string_view> ids) {
  for (const TID3v2Frame* frame : tag.GetAllTextFrames()) {
    if (std::find(ids.begin(), ids.end(), frame->FrameIDString()) == ids.end()) continue;
    try {
      std::u16string text = frame->GetText();
      if (!text.empty()) return text;
    } catch (const std::exception&) {
      // A frame that cannot be decoded gives nothing; the next one may.
    }
  }
  return {};
}

// A version 2.2 tag names the same frames with three characters (TP1, TP2, TAL).
std::u16string ArtistOf(const TID3v2Tag& tag) {
  std::u16string artist = FrameText(tag, {"TPE1", "TP1"});
  if (artist.empty()) artist = FrameText(tag, {"TPE2", "TP2"});
  return UpperCase(artist);
}

std::u16string AlbumName(const std::u16string& text) {
  std::u16string album = UpperCase(text);
  if (album == u"%ALBUM%") album = u"VARIOUS";
  return album;
}

std::u16string AlbumOf(const TID3v2Tag& tag) { return AlbumName(FrameText(tag, {"TALB", "TAL"})); }

// The first value of the field that is not empty once its surrounding blanks are gone,
// as an ID3v2 frame's text is taken.
std::u16string FirstValue(const TAudioTags& tags, TAudioField field) {
  for (const std::u16string& value : tags.Fields[field]) {
    const std::size_t from = value.find_first_not_of(u' ');
    if (from != std::u16string::npos) return value.substr(from, value.find_last_not_of(u' ') + 1 - from);
  }
  return {};
}

TTagNames LayerTagNames(const std::u16string& FileName) {
  TFileStream file;
  if (file.Open(EncodeFileName(FileName)) != TOpenResult::Ok)
    throw TTagOpenError("cannot open '" + ToUtf8(FileName) + "' to read its tag");
  // A damaged file gives the fields read before the fault, as a damaged ID3v2 tag does.
  const TAudioTags tags = ReadAudioTags(file, FileName, false);
  std::u16string artist = FirstValue(tags, afArtist);
  if (artist.empty()) artist = FirstValue(tags, afAlbumArtist);
  return {UpperCase(artist), AlbumName(FirstValue(tags, afAlbum))};
}

}  // namespace

std::u16string GetTagFrameText(const std::u16string& FileName, const std::u16string& FrameID) {
  TID3v2Tag tag;
  ReadTag(FileName, tag);
  const std::string id = ToUtf8(FrameID);
  return FrameText(tag, {id});
}

std::u16string GetTagArtist(const std::u16string& FileName) {
  TID3v2Tag tag;
  ReadTag(FileName, tag);
  return ArtistOf(tag);
}

std::u16string GetTagAlbum(const std::u16string& FileName) {
  TID3v2Tag tag;
  ReadTag(FileName, tag);
  return AlbumOf(tag);
}

TTagNames ReadTagNames(const std::u16string& FileName) {
  if (IsLayerFormatName(FileName)) return LayerTagNames(FileName);
  TID3v2Tag tag;
  ReadTag(FileName, tag);
  return {ArtistOf(tag), AlbumOf(tag)};
}

}  // namespace zorvex
