// zorvex-cli tags [OPTIONS] FILE...: the tags of each file as tab-separated lines, for
// looking into files and for comparing with other readers: an MP3 file's ID3v2 tag frame by
// frame, and for every format the fields of the format-neutral tag layer; with options,
// setting frames or fields, or removing the tag first.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/WriteStream.h"
#include "tags/AudioTags.h"
#include "tags/Languages.h"
#include "tags/MpegHeader.h"
#include "tags/TagFields.h"
#include "tags/Tonwerk.h"

namespace zorvex::cli {

namespace {

void PrintTagsUsage(std::FILE* out) {
  std::fputs(
      "usage: zorvex-cli tags [OPTIONS] [--] FILE...\n"
      "Formats read and written: MP3 (ID3v2 tag), FLAC (.flac), Ogg Vorbis and Opus (.ogg\n"
      ".oga .opus) and MP4 (.m4a .m4b .mp4) as far as their readers are built in; a file of\n"
      "a format not read here is named with the reason.\n"
      "For each MP3 file (or other file read for an ID3v2 tag), tab-separated lines:\n"
      "  file     PATH\n"
      "  tag      RESULT  VERSION  SIZE  PADDINGSIZE  USEPADDING\n"
      "  frame    ID  DATASIZE  TEXT      (one per frame, in tag order; TEXT for text frames)\n"
      "For each FLAC, Ogg or MP4 file:\n"
      "  file     PATH\n"
      "  format   FLAC|Ogg|MP4\n"
      "then for every audio format:\n"
      "  field    NAME  TEXT   (one per value; NAME: title artist album albumartist year\n"
      "                          track disc genre comment)\n"
      "with --verbose also, for FLAC, Ogg and MP4 files:\n"
      "  picture  MIMETYPE  TYPE  TYPENAME  DESCRIPTION  BYTES\n"
      "  other    KEY  VALUE  (the format's other fields)\n"
      "  audio    CODEC  SAMPLERATE  CHANNELS  BITS  SECONDS  BITRATE\n"
      "and for MP3 files, in tag order within each kind:\n"
      "  comment  LANGUAGE  LANGUAGENAME  DESCRIPTION  TEXT\n"
      "  lyrics   LANGUAGE  LANGUAGENAME  DESCRIPTION  TEXT\n"
      "  picture  MIMETYPE  TYPE  TYPENAME  DESCRIPTION  BYTES\n"
      "  url      ID  DESCRIPTION  URL\n"
      "  rating   OWNER  RATING  COUNTER\n"
      "  mpeg     VERSION  LAYER  BITRATE  SAMPLERATE  CHANNELMODE  MODEEXTENSION  EMPHASIS\n"
      "           (the first MPEG audio frame header after the tag, or \"mpeg  none\")\n"
      "Options that change the files (each changed file is written once, then shown):\n"
      "  --title TEXT, --artist TEXT, --album TEXT, --album-artist TEXT, --track TEXT,\n"
      "  --disc TEXT      the field, on every format; values separated by \"; \"; an empty\n"
      "                   TEXT removes the field\n"
      "  --year YEAR      1 to 9999, or empty to delete\n"
      "  --genre TEXT     the genre; in an ID3v2 tag a name of the genre list is stored\n"
      "                   with its number\n"
      "  --comment TEXT   the comment (in an ID3v2 tag without description, language eng)\n"
      "  --picture FILE   front cover, on every format: a JPEG, PNG, GIF, BMP or WebP file\n"
      "MP3 (ID3v2) only:\n"
      "  --set ID=TEXT    text frame ID of the tag's version (TIT2, TPE1, ...); an empty\n"
      "                   TEXT deletes the frame; repeatable\n"
      "  --lyrics TEXT    the lyrics without description (language eng)\n"
      "  --rating N       0 to 255 (popularimeter; 0 deletes a frame without play count)\n"
      "  --version 3|4    version of a tag made for a file that has none (default 3)\n"
      "  --remove         remove the tag\n"
      "  --verbose        the extra lines above\n"
      "Exit status: 0; 1 when a file could not be read or written (it is then unchanged), or\n"
      "is of no audio format known here, or its FLAC, Ogg or MP4 tags are damaged; 2 for bad\n"
      "usage.\n",
      out);
}

void AppendHex(std::string& out, unsigned value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The text as UTF-8 on one line: backslash, controls and lone surrogates escaped, so
// that every character of the frame is visible and the line stays one line.
void AppendEscaped(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c > 0x20 && c < 0x80 && c != u'\\') {
      out += char(c);
      continue;
    }
    switch (c) {
      case u'\\': out += "\\\\"; continue;
      case u'\0': out += "\\0"; continue;
      case u'\t': out += "\\t"; continue;
      case u'\n': out += "\\n"; continue;
      case u'\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\x";
      AppendHex(out, c, 2);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      AppendUtf8(out, c);
    }
  }
}

std::u16string Latin1(std::string_view bytes) { return std::u16string(bytes.begin(), bytes.end()); }

// What the options ask to change; empty optionals leave a field alone.
struct TEdits {
  std::vector<std::pair<std::string, std::u16string>> texts;  // --set, in order
  std::optional<std::u16string> year, genre, comment, lyrics;
  // --title, --artist, --album, --album-artist, --track and --disc.
  std::array<std::optional<std::u16string>, afFieldCount> fields;
  std::optional<TBuffer> picture;
  std::string pictureMime, pictureFormat;  // MIME type, and the three letters of ID3v2.2
  std::optional<std::uint8_t> rating;
  std::uint8_t version = 3;
  bool remove = false;

  bool AnyField() const {
    return std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.has_value(); });
  }
  bool Any() const {
    return !texts.empty() || year || genre || comment || lyrics || picture || rating || remove || AnyField();
  }
  /// Options an ID3v2 tag alone takes.
  bool AnyId3Only() const { return !texts.empty() || lyrics || rating || remove; }
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zorvex-cli tags: %s\n", message.c_str());
  PrintTagsUsage(stderr);
  return 2;
}

bool ParseNumber(std::string_view text, unsigned limit, unsigned& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value <= limit;
}

// A text frame identifier as ID3v2.2 (three characters) or 2.3 and 2.4 (four) write it:
// "T" and capitals or digits, the user-defined text frame excepted (it has a description).
bool IsTextFrameIdentifier(std::string_view id) {
  if (id == "TXX" || id == "TXXX" || id.empty() || id[0] != 'T') return false;
  return IsValidFrameIdentifier(id, id.size() == 3 ? 2 : 3);
}

// The picture's MIME type and ID3v2.2 format from its first bytes; false for a kind
// that is not recognised.
bool PictureKind(const TBuffer& bytes, std::string& mime, std::string& format) {
  auto starts = [&bytes](std::string_view sig, std::size_t at = 0) {
    return bytes.size() >= at + sig.size() && std::memcmp(bytes.data() + at, sig.data(), sig.size()) == 0;
  };
  if (starts("\xFF\xD8\xFF")) mime = "image/jpeg", format = "JPG";
  else if (starts("\x89PNG\r\n\x1A\n")) mime = "image/png", format = "PNG";
  else if (starts("GIF87a") || starts("GIF89a")) mime = "image/gif", format = "GIF";
  else if (starts("BM")) mime = "image/bmp", format = "BMP";
  else if (starts("RIFF") && starts("WEBP", 8)) mime = "image/webp", format = "WEB";
  else return false;
  return true;
}

// The field an option sets that has no option of its own in the ID3v2 tag's terms.
std::optional<TAudioField> FieldOption(std::string_view name) {
  if (name == "--title") return afTitle;
  if (name == "--artist") return afArtist;
  if (name == "--album") return afAlbum;
  if (name == "--album-artist") return afAlbumArtist;
  if (name == "--track") return afTrack;
  if (name == "--disc") return afDisc;
  return std::nullopt;
}

// Parses the options before the file names into `edits`; returns the index of the first
// file name, or -1 after a usage error (its message printed), or -2 for --help.
int ParseOptions(int argc, char** argv, TEdits& edits, bool& verbose, std::string& pictureFile) {
  int i = 0;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return i + 1;
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--help" || arg == "-h") return -2;
    if (arg == "--verbose") { verbose = true; continue; }
    if (arg == "--remove") { edits.remove = true; continue; }
    std::string name(arg), value;
    const std::size_t equals = arg.find('=');
    if (equals != std::string_view::npos && arg.rfind("--set", 0) != 0) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    } else if (name == "--set" || name == "--year" || name == "--genre" || name == "--comment" || name == "--lyrics" ||
               name == "--picture" || name == "--rating" || name == "--version" || FieldOption(name)) {
      if (i + 1 >= argc) return UsageError("option '" + name + "' needs a value"), -1;
      value = argv[++i];
    } else if (arg.rfind("--set=", 0) == 0) {
      name = "--set";
      value = arg.substr(6);
    }
    if (name == "--set") {
      const std::size_t at = value.find('=');
      const std::string id = value.substr(0, at);
      if (at == std::string::npos || !IsTextFrameIdentifier(id))
        return UsageError("--set wants ID=TEXT with the identifier of a text frame (TIT2, TPE1, TT2, ...), not '" + value + "'"), -1;
      edits.texts.emplace_back(id, FromUtf8(std::string_view(value).substr(at + 1)));
    } else if (name == "--year") {
      unsigned year;
      if (!value.empty() && !(ParseNumber(value, 9999, year) && year >= 1))
        return UsageError("--year wants a year from 1 to 9999 or an empty text, not '" + value + "'"), -1;
      edits.year = FromUtf8(value);
    } else if (const std::optional<TAudioField> field = FieldOption(name)) {
      edits.fields[*field] = FromUtf8(value);
    } else if (name == "--genre") {
      edits.genre = FromUtf8(value);
    } else if (name == "--comment") {
      edits.comment = FromUtf8(value);
    } else if (name == "--lyrics") {
      edits.lyrics = FromUtf8(value);
    } else if (name == "--picture") {
      pictureFile = value;
    } else if (name == "--rating") {
      unsigned rating;
      if (!ParseNumber(value, 255, rating)) return UsageError("--rating wants a number from 0 to 255, not '" + value + "'"), -1;
      edits.rating = std::uint8_t(rating);
    } else if (name == "--version") {
      if (value != "3" && value != "4") return UsageError("--version wants 3 or 4, not '" + value + "'"), -1;
      edits.version = std::uint8_t(value[0] - '0');
    } else {
      return UsageError("unknown option '" + std::string(arg) + "' (put \"--\" before file names that begin with \"-\")"), -1;
    }
  }
  // File names follow; an option among them is a mistake more often than a name.
  for (int j = i; j < argc; ++j) {
    if (argv[j][0] == '-' && argv[j][1] != '\0')
      return UsageError("option '" + std::string(argv[j]) + "' after a file name (put options first, and \"--\" before file names that begin with \"-\")"), -1;
  }
  if (edits.remove && (!edits.texts.empty() || edits.year || edits.genre || edits.comment || edits.lyrics ||
                       !pictureFile.empty() || edits.rating || edits.AnyField()))
    return UsageError("--remove cannot be combined with options that set frames"), -1;
  return i;
}

void AppendFields(std::string& out, std::initializer_list<std::u16string_view> fields) {
  for (std::u16string_view field : fields) {
    out += '\t';
    AppendEscaped(out, field);
  }
  out += '\n';
}

std::u16string Number(std::uint64_t value) {
  std::string digits;
  AppendNumber(digits, value);
  return Latin1(digits);
}

// The extra lines of --verbose: comments, lyrics, pictures, URLs, popularimeters and the
// first MPEG audio frame header after the tag.
void AppendVerbose(std::string& out, const TID3v2Tag& tag, const std::string& path) {
  for (const bool lyrics : {false, true}) {
    for (const TID3v2Frame* frame : lyrics ? tag.GetAllLyricFrames() : tag.GetAllCommentFrames()) {
      std::string language;
      std::u16string description;
      const std::u16string text = frame->GetCommentsLyrics(language, description);
      out += lyrics ? "lyrics" : "comment";
      AppendFields(out, {Latin1(language), LanguageName(language), description, text});
    }
  }
  for (const TID3v2Frame* frame : tag.GetAllPictureFrames()) {
    std::string mime;
    std::uint8_t type = 0;
    TBuffer bytes;
    std::u16string description;
    frame->GetPicture(mime, type, bytes, description);
    out += "picture";
    AppendFields(out, {Latin1(mime), Number(type), type < kPictureTypeNames.size() ? kPictureTypeNames[type] : u"", description,
                       Number(bytes.size())});
  }
  for (const TID3v2Frame* frame : tag.GetAllURLFrames()) {
    out += "url";
    AppendFields(out, {Latin1(frame->FrameIDString()), u"", Latin1(frame->GetURL())});
  }
  for (const TID3v2Frame* frame : tag.GetAllUserDefinedURLFrames()) {
    std::u16string description;
    const std::string url = frame->GetUserdefinedURL(description);
    out += "url";
    AppendFields(out, {Latin1(frame->FrameIDString()), description, Latin1(url)});
  }
  for (const TID3v2Frame* frame : tag.GetAllPopularimeterFrames()) {
    std::string owner;
    const std::uint8_t rating = frame->GetRating(owner);
    const std::uint32_t counter = frame->GetPersonalPlayCounter(owner);
    out += "rating";
    AppendFields(out, {Latin1(owner), Number(rating), Number(counter)});
  }

  // The audio is looked at from the tag's end on, within the first 64 KiB.
  TFileStream file;
  TMpegHeader header;
  bool found = false;
  if (file.Open(path) == TOpenResult::Ok) {
    TBuffer bytes(std::size_t(64 * 1024 + 4));
    file.Seek(tag.Exists() ? tag.Size() : 0);
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    found = FindMpegHeader(bytes.data(), bytes.size(), header);
  }
  out += "mpeg";
  if (!found) {
    out += "\tnone\n";
    return;
  }
  AppendFields(out, {u"MPEG " + Latin1(header.Version), u"Layer " + std::u16string(header.Layer, u'I'),
                     header.BitRate == 0 ? u"free format" : Number(header.BitRate) + u" kbit/s",
                     Number(header.SampleRate) + u" Hz", kMpegChannelModes[header.ChannelMode], header.ModeExtensionText(),
                     kMpegEmphasis[header.Emphasis]});
}

void AppendTagLines(std::string& out, const std::string& path, const TID3v2Tag& tag, TMP3Error result, bool verbose) {
  out += "file\t";
  out += path;
  out += "\ntag\t";
  out += MP3ErrorName(result);
  out += '\t';
  AppendNumber(out, tag.Version().Major);
  out += '.';
  AppendNumber(out, tag.Version().Minor);
  out += '\t';
  AppendNumber(out, tag.Size());
  out += '\t';
  AppendNumber(out, tag.PaddingSize());
  out += '\t';
  out += tag.UsePadding() ? '1' : '0';
  out += '\n';
  for (const auto& frame : tag.Frames()) {
    out += "frame\t";
    out += frame->FrameIDString();
    out += '\t';
    AppendNumber(out, frame->DataSize());
    out += '\t';
    // Text frames are those the phrase search reads: every identifier beginning with "T".
    if (frame->FrameIDString().front() == 'T') AppendEscaped(out, frame->GetText());
    out += '\n';
  }
  if (verbose && result != MP3ERR_NoFile && result != MP3ERR_FOpenR) AppendVerbose(out, tag, path);
}

// The name of a field in the "field" lines.
const char* FieldLineName(TAudioField field) {
  static constexpr const char* kNames[afFieldCount] = {"title", "artist", "album", "albumartist", "year",
                                                       "track", "disc",  "genre", "comment"};
  return kNames[field];
}

void AppendFieldLines(std::string& out, const TAudioTags& tags) {
  for (int f = 0; f < afFieldCount; ++f)
    for (const std::u16string& value : tags.Fields[f]) {
      out += "field\t";
      out += FieldLineName(TAudioField(f));
      AppendFields(out, {value});
    }
}

// The lines of a FLAC, Ogg or MP4 file: its format, its fields, and with --verbose its
// pictures, other fields and audio.
void AppendLayerLines(std::string& out, const std::string& path, const TAudioTags& tags, bool verbose) {
  out += "file\t";
  out += path;
  out += "\nformat";
  AppendFields(out, {AudioFormatName(tags.Format)});
  AppendFieldLines(out, tags);
  if (!verbose) return;
  for (const TAudioPicture& picture : tags.Pictures) {
    out += "picture";
    AppendFields(out, {Latin1(picture.Mime), Number(picture.Type),
                       picture.Type < kPictureTypeNames.size() ? kPictureTypeNames[picture.Type] : u"",
                       picture.Description, Number(picture.Size)});
  }
  for (const auto& [key, value] : tags.OtherFields) {
    out += "other";
    AppendFields(out, {key, value});
  }
  const TAudioFacts& audio = tags.Audio;
  out += "audio";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", audio.Seconds);
  AppendFields(out, {audio.Codec, Number(audio.SampleRate), Number(audio.Channels), Number(audio.BitsPerSample),
                     Latin1(seconds), Number(audio.BitRate)});
}

// Shows a FLAC, Ogg or MP4 file, after writing the edits into it. Returns the exit status
// of this file (0 or 1), the reason printed.
int LayerFile(const std::string& path, const TEdits& edits, bool verbose, std::string& out) {
  const std::u16string name = DecodeFileName(path);
  auto fail = [&path](const std::u16string& why, bool unchanged) {
    std::fprintf(stderr, "zorvex-cli tags: '%s': %s%s\n", path.c_str(), ToUtf8(why).c_str(),
                 unchanged ? "; the file is unchanged" : "");
    return 1;
  };
  int status = 0;
  if (edits.AnyId3Only()) {
    status = fail(u"--set, --lyrics, --rating and --remove apply to the ID3v2 tags of MP3 files only", true);
  } else if (edits.Any()) {
    // Read with the pictures' bytes only when they are to be written back around a new cover.
    const TAudioTags before = ReadAudioTags(name, edits.picture.has_value());
    if (!before.Error.empty()) {
      status = fail(before.Error, true);
    } else {
      TAudioEdits changes;
      for (int f = 0; f < afFieldCount; ++f)
        if (edits.fields[f]) changes.SetText(TAudioField(f), *edits.fields[f]);
      if (edits.year) changes.SetText(afDate, *edits.year);
      if (edits.genre) changes.SetText(afGenre, *edits.genre);
      if (edits.comment) changes.SetText(afComment, *edits.comment);
      if (edits.picture) {
        std::vector<TAudioPicture> pictures = before.Pictures;
        SetFrontCover(pictures, edits.pictureMime, std::vector<std::uint8_t>(edits.picture->begin(), edits.picture->end()));
        changes.Pictures = std::move(pictures);
      }
      // Against the state just read: a file another program saves meanwhile is left alone.
      if (const std::u16string why = WriteAudioTags(name, changes, before.State); !why.empty()) status = fail(why, false);
    }
  }
  const TAudioTags tags = ReadAudioTags(name, false);
  AppendLayerLines(out, path, tags, verbose);
  if (!tags.Error.empty() && status == 0) status = fail(tags.Error, false);
  return status;
}

// The format of the file at `path` by its content and name; Unknown, with `opened` false,
// when it cannot be opened.
TAudioFormat FormatOf(const std::string& path, bool& opened) {
  TFileStream file;
  opened = file.Open(path) == TOpenResult::Ok;
  if (!opened) return TAudioFormat::Unknown;
  try {
    return DetectAudioFormat(file, DecodeFileName(path));
  } catch (const std::exception&) {
    return TAudioFormat::Unknown;  // unreadable: the ID3v2 reader says why
  }
}

// Applies the edits to one file's tag and writes it once. Returns the exit status of
// this file (0, 1 or 2), the reason printed.
int EditFile(const std::string& path, TReadWriteFileStream& file, TID3v2Tag& tag, TMP3Error readResult, const TEdits& edits) {
  auto fail = [&path](int status, const std::string& why) {
    std::fprintf(stderr, "zorvex-cli tags: '%s': %s; the file is unchanged\n", path.c_str(), why.c_str());
    return status;
  };
  // The close of an in-place write is where a network or FUSE file system reports that
  // the bytes did not arrive.
  auto closed = [&path, &file](TMP3Error result) {
    if (result != MP3ERR_None || !file.IsOpen() || file.Close()) return result;
    std::fprintf(stderr, "zorvex-cli tags: '%s': closing the file reported an error; its new tag may not be written\n",
                 path.c_str());
    return MP3ERR_SWrite;
  };
  if (readResult != MP3ERR_None && readResult != ID3ERR_NoTag)
    return fail(1, std::string("its tag cannot be read whole: ") + MP3ErrorText(readResult));
  const std::u16string name = DecodeFileName(path);
  if (edits.remove) {
    if (readResult == ID3ERR_NoTag) return 0;
    const TMP3Error removed = closed(tag.RemoveFromOpenFile(file, name));
    return removed == MP3ERR_None ? 0 : fail(1, std::string("removing the tag failed: ") + MP3ErrorText(removed));
  }
  if (readResult == ID3ERR_NoTag) tag.SetVersion({edits.version, 0});
  const std::uint8_t major = tag.Version().Major;
  for (const auto& [id, text] : edits.texts) {
    if (id.size() != (major == 2 ? 3u : 4u))
      return fail(2, id + " is not a text frame identifier of ID3v2." + std::to_string(major));
  }
  // The fields are checked before anything is set: a text the version cannot hold fails
  // the file whole.
  for (int f = 0; f < afFieldCount; ++f) {
    const std::optional<TTagField> field = TagFieldOf(TAudioField(f));
    if (edits.fields[f] && field)
      if (const std::u16string why = TagFieldProblem(*field, *edits.fields[f], major); !why.empty())
        return fail(1, ToUtf8(std::u16string(TagFieldName(*field)) + u": " + why));
  }
  for (const auto& [id, text] : edits.texts) tag.SetText(std::string_view(id), text);
  for (int f = 0; f < afFieldCount; ++f) {
    if (!edits.fields[f]) continue;
    if (const std::optional<TTagField> field = TagFieldOf(TAudioField(f)))
      WriteTagField(tag, *field, *edits.fields[f]);
    else
      tag.SetText(std::string_view(major == 2 ? "TPA" : "TPOS"), *edits.fields[f]);  // the disc
  }
  if (edits.year) tag.SetYear(*edits.year);
  if (edits.genre) tag.SetGenre(*edits.genre);
  if (edits.comment) tag.SetComment(*edits.comment);
  if (edits.lyrics) tag.SetLyrics(*edits.lyrics);
  // The front cover is replaced or added; a back cover or any other picture stays.
  if (edits.picture) SetFrontCover(tag, major == 2 ? edits.pictureFormat : edits.pictureMime, *edits.picture);
  if (edits.rating) tag.SetRating(*edits.rating);
  // Nothing to write for a file without a tag when the edits only deleted.
  if (readResult == ID3ERR_NoTag && tag.Frames().empty()) return 0;
  // Room to grow next time, also for a tag that was read without padding.
  tag.SetUsePadding(true);
  const TMP3Error written = closed(tag.WriteToOpenFile(file, name));
  return written == MP3ERR_None ? 0 : fail(1, std::string("writing the tag failed: ") + MP3ErrorText(written));
}

}  // namespace

int RunTags(int argc, char** argv) {
  TEdits edits;
  bool verbose = false;
  std::string pictureFile;
  const int first = ParseOptions(argc, argv, edits, verbose, pictureFile);
  if (first == -2) {
    PrintTagsUsage(stdout);
    return 0;
  }
  if (first < 0) return 2;
  if (first >= argc) return UsageError("no file given");

  if (!pictureFile.empty()) {
    TFileStream picture;
    if (picture.Open(pictureFile) != TOpenResult::Ok) {
      std::fprintf(stderr, "zorvex-cli tags: cannot open the picture '%s'\n", pictureFile.c_str());
      return 1;
    }
    TBuffer bytes(std::size_t(picture.Size()));
    if (picture.Read(bytes.data(), bytes.size()) != bytes.size()) {
      std::fprintf(stderr, "zorvex-cli tags: cannot read the picture '%s'\n", pictureFile.c_str());
      return 1;
    }
    if (!PictureKind(bytes, edits.pictureMime, edits.pictureFormat))
      return UsageError("'" + pictureFile + "' is not a JPEG, PNG, GIF, BMP or WebP picture");
    // A cut-off picture would go into every file named as a cover no player shows.
    if (const std::u16string damage = PictureDamage(bytes); !damage.empty()) {
      std::fprintf(stderr, "zorvex-cli tags: the picture '%s' is damaged: %s\n", pictureFile.c_str(), ToUtf8(damage).c_str());
      return 1;
    }
    edits.picture = std::move(bytes);
  }

  SetReporter([](const std::u16string& caption, const std::u16string& message) {
    std::fflush(stdout);  // keeps the report next to the file it concerns on a shared terminal
    const std::string line = ToUtf8(caption) + ": " + ToUtf8(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });

  int status = 0;
  std::string out;
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    bool opened = false;
    const TAudioFormat format = FormatOf(path, opened);
    if (format == TAudioFormat::Flac || format == TAudioFormat::Ogg || format == TAudioFormat::MP4) {
      out.clear();
      status = std::max(status, LayerFile(path, edits, verbose, out));
      std::fwrite(out.data(), 1, out.size(), stdout);
      continue;
    }
    // A tag is never put into a file that is no audio file: it would be damaged for its
    // own program. It is still listed, read as it is.
    const bool foreign = opened && format == TAudioFormat::Unknown;
    if (foreign && edits.Any()) {
      std::fprintf(stderr, "zorvex-cli tags: '%s': it is of no audio format known here; the file is unchanged\n",
                   path.c_str());
      status = std::max(status, 1);
    }
    TID3v2Tag tag;
    // With edits the file is read and written through one opening: a file that another
    // program saves meanwhile is noticed, not overwritten.
    TReadWriteFileStream file;
    const bool writable = edits.Any() && !foreign && file.Open(path) == TOpenResult::Ok;
    TMP3Error result = writable ? tag.ReadFromOpenFile(file) : tag.ReadFromFile(DecodeFileName(path));
    if (result == MP3ERR_NoFile || result == MP3ERR_FOpenR) {
      std::fprintf(stderr, "zorvex-cli tags: cannot open '%s'\n", path.c_str());
      status = std::max(status, 1);
    } else if (edits.Any() && !writable && !foreign) {
      std::fprintf(stderr, "zorvex-cli tags: '%s': it cannot be opened for writing; the file is unchanged\n", path.c_str());
      status = std::max(status, 1);
    } else if (writable) {
      status = std::max(status, EditFile(path, file, tag, result, edits));
      file.Close();
      // Shows the file as it now is.
      result = tag.ReadFromFile(DecodeFileName(path));
    }
    out.clear();
    AppendTagLines(out, path, tag, result, verbose);
    if (format == TAudioFormat::MP3 && result != MP3ERR_NoFile && result != MP3ERR_FOpenR)
      AppendFieldLines(out, ReadAudioTags(DecodeFileName(path), false));
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace zorvex::cli
