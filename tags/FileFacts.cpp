#include "tags/FileFacts.h"

#include <algorithm>
#include <string_view>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/TextPreview.h"
#include "platform/WriteStream.h"
#include "tags/AudioInfo.h"

namespace zorvex {

namespace {

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

bool EndsWithNoCase(std::u16string_view name, std::u16string_view suffix) {
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char16_t c = name[name.size() - suffix.size() + i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

bool ImageName(std::u16string_view name) {
  for (std::u16string_view ext : {u".jpg", u".jpeg", u".png", u".gif", u".bmp", u".webp", u".ico", u".xpm",
                                  u".pbm", u".pgm", u".ppm", u".svg", u".tif", u".tiff"})
    if (EndsWithNoCase(name, ext)) return true;
  return false;
}

std::uint64_t HashBytes(const TBuffer& bytes) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h ^ bytes.size();
}

TPictureBytes MakePicture(std::string mime, TBuffer bytes) {
  TPictureBytes picture;
  picture.Mime = std::move(mime);
  picture.Key = HashBytes(bytes);
  picture.Bytes = std::make_shared<const TBuffer>(std::move(bytes));
  return picture;
}

// The front cover's frame, else the first picture's; nullptr when there is none.
TID3v2Frame* ShownPicture(const TID3v2Tag& tag) {
  TID3v2Frame* first = nullptr;
  std::string mime;
  std::uint8_t type = 0;
  std::u16string description;
  TBuffer ignored;
  for (TID3v2Frame* frame : tag.GetAllPictureFrames()) {
    if (!frame->Parsable()) continue;
    ignored.clear();
    frame->GetPicture(mime, type, ignored, description);
    if (type == 3) return frame;
    if (first == nullptr) first = frame;
  }
  return first;
}

// The first audio frame's line and the playing time, e.g. "MPEG 1 Layer 3, 128 kbit/s,
// 44100 Hz, Joint stereo" and "Playing time: 3:25".
std::u16string AudioLine(TStream& stream) {
  const std::optional<TAudioInfo> info = ReadAudioInfoAfterTag(stream);
  if (!info) return {};
  return FormatAudioInfo(*info) + u"\nPlaying time: " + FormatPlayingTime(info->Seconds);
}

void ReadMp3(TFileFacts& facts, bool pictures) {
  TID3v2Tag tag;
  TReportCapture reports;
  facts.TagResult = tag.ReadFromFile(facts.Path);
  facts.TagVersion = tag.Version();
  for (const std::u16string& message : reports.Messages()) {
    if (!facts.TagMessage.empty()) facts.TagMessage += u"\n";
    facts.TagMessage += message;
  }
  if (facts.TagResult != MP3ERR_None && facts.TagResult != ID3ERR_NoTag && facts.TagMessage.empty())
    facts.TagMessage = u"The tag could not be read whole: " + Ascii(MP3ErrorText(facts.TagResult)) + u".";
  facts.Fields = ReadTagFields(tag);
  if (const TID3v2Frame* frame = ShownPicture(tag)) {
    std::string mime;
    std::uint8_t type = 0;
    std::u16string description;
    TBuffer bytes;
    frame->GetPicture(mime, type, bytes, description);
    facts.Cover = MakePicture(std::move(mime), std::move(bytes));
    if (!pictures) facts.Cover->Bytes = std::make_shared<const TBuffer>();  // the key tells pictures apart
  }
  TFileStream stream;
  if (stream.Open(EncodeFileName(facts.Path)) == TOpenResult::Ok) facts.Audio = AudioLine(stream);
}

// The picture the pane shows of a FLAC, Ogg or MP4 file: the front cover, else the first.
std::vector<TAudioPicture>::const_iterator ShownPicture(const std::vector<TAudioPicture>& pictures) {
  const auto front = std::find_if(pictures.begin(), pictures.end(), [](const TAudioPicture& p) { return p.Type == 3; });
  return front != pictures.end() ? front : pictures.begin();
}

void ReadLayer(TFileFacts& facts, bool pictures) {
  // The picture's bytes are read also when not shown: their key tells covers apart.
  const TAudioTags tags = ReadAudioTags(facts.Path, true);
  facts.TagMessage = tags.Error;
  for (int f = 0; f < tfFieldCount; ++f) facts.Fields[f] = tags.FieldText(AudioFieldOf(TTagField(f)));
  if (const auto shown = ShownPicture(tags.Pictures); shown != tags.Pictures.end()) {
    facts.Cover = MakePicture(shown->Mime, TBuffer(shown->Bytes.begin(), shown->Bytes.end()));
    if (!pictures) facts.Cover->Bytes = std::make_shared<const TBuffer>();
  }
  facts.Audio = LayerAudioLine(tags.Audio);
  // What the fields do not show is shown as lines, so that nothing a write keeps is hidden.
  if (!tags.Fields[afDisc].empty()) facts.TagLines += u"Disc: " + tags.FieldText(afDisc) + u"\n";
  for (const auto& [key, value] : tags.OtherFields) facts.TagLines += key + u": " + value + u"\n";
  for (const std::u16string& note : tags.Notes) facts.TagLines += note + u"\n";
}

}  // namespace

bool IsMp3Name(std::u16string_view name) { return EndsWithNoCase(name, u".mp3"); }

bool IsTaggedName(std::u16string_view name) { return IsMp3Name(name) || IsLayerFormatName(name); }

std::u16string LayerAudioLine(const TAudioFacts& audio) {
  if (audio.Codec.empty() && audio.SampleRate == 0) return {};
  std::u16string line = audio.Codec.empty() ? std::u16string(u"Unknown codec") : audio.Codec;
  if (audio.SampleRate != 0) line += u", " + Ascii(std::to_string(audio.SampleRate)) + u" Hz";
  if (audio.BitsPerSample != 0) line += u", " + Ascii(std::to_string(audio.BitsPerSample)) + u" bit";
  if (audio.Channels == 1) line += u", mono";
  else if (audio.Channels == 2) line += u", stereo";
  else if (audio.Channels > 2) line += u", " + Ascii(std::to_string(audio.Channels)) + u" channels";
  // A lossy codec's rate says what its bits are worth; a lossless one's its samples do.
  if (audio.BitsPerSample == 0 && audio.BitRate != 0)
    line += u", " + Ascii(std::to_string((audio.BitRate + 500) / 1000)) + u" kbit/s";
  return line + u", " + FormatPlayingTime(audio.Seconds);
}

std::optional<TSearchRec> DescribeFile(const std::u16string& path) {
  TSearchRec rec;
  if (!DescribePath(EncodeFileName(path), rec)) return std::nullopt;
  return rec;
}

TFileFacts ReadFileFacts(const std::u16string& path, bool pictures) {
  TFileFacts facts;
  facts.Path = path;
  if (const auto entry = DescribeFile(path)) {
    facts.Found = true;
    facts.Entry = *entry;
  }
  facts.IsMp3 = IsMp3Name(path);
  facts.IsLayer = !facts.IsMp3 && IsLayerFormatName(path);
  // Taken before the tag is read: a change while it is read makes a later save refuse.
  if (facts.Found) facts.State = FileStateAt(EncodeFileName(path));
  if (!facts.Found || (facts.Entry.Attr & faDirectory) != 0) return facts;
  if (facts.IsMp3) {
    ReadMp3(facts, pictures);
  } else if (facts.IsLayer) {
    ReadLayer(facts, pictures);
  } else if (ImageName(path)) {
    if (pictures) facts.Image = ReadPictureFile(path);
  } else {
    TFileStream stream;
    if (stream.Open(EncodeFileName(path)) == TOpenResult::Ok) {
      const TTextPreview preview = ReadTextPreview(stream);
      facts.Text = preview.Text;
      facts.Binary = preview.Binary;
      if (preview.Truncated) facts.Text += u"\n...";
    }
  }
  return facts;
}

std::optional<TPictureBytes> ReadPictureFile(const std::u16string& path, std::u16string* problem) {
  TFileStream stream;
  if (stream.Open(EncodeFileName(path)) != TOpenResult::Ok) {
    if (problem != nullptr) *problem = u"The picture file cannot be read: " + path;
    return std::nullopt;
  }
  if (stream.Size() > kMaxPictureBytes) {
    if (problem != nullptr)
      *problem = u"The picture is too large: " + path + u" (" + Ascii(std::to_string((stream.Size() + 1048575) >> 20)) +
                 u" MB; at most " + Ascii(std::to_string(kMaxPictureBytes >> 20)) + u" MB)";
    return std::nullopt;
  }
  TBuffer bytes(std::size_t(stream.Size()));
  bytes.resize(stream.Read(bytes.data(), bytes.size()));
  std::string mime = CoverMimeType(bytes);
  return MakePicture(std::move(mime), std::move(bytes));
}

std::string CoverMimeType(const TBuffer& bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "image/jpeg";
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), bytes.begin())) return "image/png";
  return {};
}

bool TTagEdits::Any() const {
  return Cover != TCover::Keep || std::any_of(Fields.begin(), Fields.end(), [](const auto& f) { return f.has_value(); });
}

namespace {

std::u16string SaveLayerEdits(const std::u16string& path, const TTagEdits& edits, const TFileState* shown) {
  // The pictures are written back whole around a new or removed cover: their bytes are needed.
  const TAudioTags read = ReadAudioTags(path, edits.Cover != TTagEdits::TCover::Keep);
  if (!read.State) return shown != nullptr ? u"it is gone since it was shown (moved or deleted)" : u"it cannot be opened";
  if (shown != nullptr && !(*read.State == *shown)) return std::u16string(kChangedSinceShown);
  if (!read.Error.empty()) return u"its tags cannot be read whole: " + read.Error;
  TAudioEdits changes;
  for (int f = 0; f < tfFieldCount; ++f)
    if (edits.Fields[f]) changes.SetText(AudioFieldOf(TTagField(f)), *edits.Fields[f]);
  if (edits.Cover != TTagEdits::TCover::Keep) {
    std::vector<TAudioPicture> pictures = read.Pictures;
    if (edits.Cover == TTagEdits::TCover::Set) {
      SetFrontCover(pictures, edits.NewCover.Mime, std::vector<std::uint8_t>(edits.NewCover.Bytes->begin(), edits.NewCover.Bytes->end()));
    } else if (const auto shownPicture = ShownPicture(pictures); shownPicture != pictures.end()) {
      pictures.erase(shownPicture);
    }
    changes.Pictures = std::move(pictures);
  }
  // The state of this reading: the pictures written back are the ones it found.
  return WriteAudioTags(path, changes, read.State);
}

}  // namespace

std::u16string SaveTagEdits(const std::u16string& path, const TTagEdits& edits, const TFileState* shown) {
  if (!IsMp3Name(path) && IsLayerFormatName(path)) return SaveLayerEdits(path, edits, shown);
  TReadWriteFileStream file;
  const TOpenResult opened = file.Open(EncodeFileName(path));
  if (opened == TOpenResult::NotFound && shown != nullptr) return u"it is gone since it was shown (moved or deleted)";
  if (opened != TOpenResult::Ok) return u"it cannot be opened for writing";
  // Another program may have written the file, or another file taken its name, since
  // its fields were read: the edit was made against what was shown, not against that.
  if (shown != nullptr && !(file.OpenedState() == *shown)) return std::u16string(kChangedSinceShown);
  TID3v2Tag tag;
  TReportCapture reports;  // the reasons go to the log line, not into boxes
  auto withReports = [&reports](std::u16string why) {
    for (const std::u16string& message : reports.Messages()) why += u"; " + message;
    return why;
  };
  const TMP3Error read = tag.ReadFromOpenFile(file);
  if (read != MP3ERR_None && read != ID3ERR_NoTag)
    return withReports(u"its tag cannot be read whole: " + Ascii(MP3ErrorText(read)));
  if (read == ID3ERR_NoTag) tag.SetVersion({3, 0});
  // A text the tag's version cannot hold is never written, nor is anything else then.
  for (int f = 0; f < tfFieldCount; ++f)
    if (edits.Fields[f])
      if (const std::u16string why = TagFieldProblem(TTagField(f), *edits.Fields[f], tag.Version().Major); !why.empty())
        return std::u16string(TagFieldName(TTagField(f))) + u": " + why;
  for (int f = 0; f < tfFieldCount; ++f)
    if (edits.Fields[f]) WriteTagField(tag, TTagField(f), *edits.Fields[f]);
  if (edits.Cover == TTagEdits::TCover::Remove) {
    if (TID3v2Frame* shown = ShownPicture(tag)) tag.DeleteFrame(shown);
  } else if (edits.Cover == TTagEdits::TCover::Set) {
    const bool png = edits.NewCover.Mime == "image/png";
    const std::string mime = tag.Version().Major == 2 ? (png ? "PNG" : "JPG") : edits.NewCover.Mime;
    SetFrontCover(tag, mime, *edits.NewCover.Bytes);
  }
  // Nothing to write for a file without a tag when the edits only emptied fields.
  if (read == ID3ERR_NoTag && tag.Frames().empty()) return {};
  tag.SetUsePadding(true);  // room to grow next time
  TMP3Error written = tag.WriteToOpenFile(file, path);
  // The close of an in-place write is where a network file system reports a lost write.
  if (written == MP3ERR_None && file.IsOpen() && !file.Close())
    return withReports(u"closing the file reported an error; its new tag may not be written");
  if (written != MP3ERR_None) return withReports(u"writing the tag failed: " + Ascii(MP3ErrorText(written)));
  return {};
}

}  // namespace zorvex
