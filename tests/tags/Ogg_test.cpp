// The Ogg Vorbis and Opus reader and writer: real files made by oggenc and opusenc and
// tagged by python3-mutagen, read here and compared with mutagen's reading; files written
// here read back by mutagen, their audio decoded unchanged and every page intact; a
// comment of many pages growing and shrinking; the writer's guarantees (a full disk, a
// file changed meanwhile, hard links); and damaged, multiplexed and chained files built
// byte by byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/WriteStream.h"
#include "tags/AudioTags.h"
#include "tags/Ogg.h"
#include "tests/FileSizeLimit.h"
#include "tests/tags/OggBuilder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using namespace test::ogg;

constexpr const char* kPython = "/usr/bin/python3";

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's standard output; its status in `status`.
std::string Command(const std::string& command, int* status = nullptr) {
  std::string out;
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

std::string MutagenScript() { return (std::filesystem::path(ZORVEX_TAGS_TEST_DIR) / "ogg_mutagen.py").string(); }

// Why the tools the real-file tests need are missing; empty when they are there.
std::string MissingTools() {
  for (const char* tool : {"oggenc", "oggdec", "opusenc", "opusdec"})
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
      return std::string(tool) + " is not installed (vorbis-tools, opus-tools)";
  if (std::system((std::string(kPython) + " -c 'import mutagen.oggopus' 2>/dev/null").c_str()) != 0)
    return "python3-mutagen is not installed";
  return {};
}

#define SKIP_WITHOUT_TOOLS()                                                               \
  if (const std::string missing = MissingTools(); !missing.empty())                         \
    GTEST_SKIP() << missing << "; the tests with real Ogg files are skipped"

// The two codecs, and how their files are made and decoded.
struct TCodec {
  const char* Name;
  const char* Extension;
  const char* Encode;  // the encoder's command, IN the WAV file and OUT the new one
  const char* Decode;  // the decoder's command, IN the file: raw samples to the standard output
};

const TCodec kCodecs[] = {
    {"Vorbis", ".ogg", "oggenc -Q -q 3 -o OUT IN", "oggdec -Q -R -o - IN"},
    {"Opus", ".opus", "opusenc --quiet --bitrate 64 IN OUT", "opusdec --quiet IN -"},
};

// 0.3 s of 16-bit stereo at 44.1 kHz, a tone with some noise, as a WAV file.
std::string MakeWav(const test::TTempFolder& folder) {
  const std::string path = folder / "source.wav";
  if (std::filesystem::exists(path)) return path;
  std::vector<std::int16_t> samples;
  std::uint32_t noise = 12345;
  for (int i = 0; i < 13230; ++i) {
    noise = noise * 1103515245 + 12345;
    const double tone = 8000 * std::sin(i * 2 * M_PI * 440 / 44100);
    samples.push_back(std::int16_t(tone + int(noise >> 20) - 2048));
    samples.push_back(std::int16_t(tone / 2));
  }
  TBytes wav = Str("RIFF");
  wav += LittleWord(std::uint32_t(36 + samples.size() * 2));
  wav += Str("WAVEfmt ");
  wav += LittleWord(16);
  wav += {1, 0, 2, 0};  // PCM, 2 channels
  wav += LittleWord(44100);
  wav += LittleWord(44100 * 4);
  wav += {4, 0, 16, 0};
  wav += Str("data");
  wav += LittleWord(std::uint32_t(samples.size() * 2));
  const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
  wav.insert(wav.end(), raw, raw + samples.size() * 2);
  return folder.Write("source.wav", wav);
}

std::string Encode(const test::TTempFolder& folder, const TCodec& codec, const std::string& name) {
  const std::string path = folder / (name + codec.Extension);
  std::string command = codec.Encode;
  command.replace(command.find("IN"), 2, Quoted(MakeWav(folder)));
  command.replace(command.find("OUT"), 3, Quoted(path));
  int status = -1;
  Command(command, &status);
  EXPECT_EQ(status, 0) << command;
  return path;
}

// Tags the file with mutagen: `items` are KEY=VALUE, @TYPE:MIME:DESCRIPTION:FILE or
// %MIME:FILE (see ogg_mutagen.py).
void MutagenTag(const std::string& path, int padding, const std::vector<std::string>& items) {
  std::string command = std::string(kPython) + " " + Quoted(MutagenScript()) + " tag " + Quoted(path) + " " +
                        std::to_string(padding);
  for (const std::string& item : items) command += " " + Quoted(item);
  int status = -1;
  Command(command, &status);
  ASSERT_EQ(status, 0) << command;
}

// Mutagen's reading, line by line; lines of one kind only when `kind` is given.
std::vector<std::string> MutagenDump(const std::string& path, const std::string& kind = "") {
  const std::string out = Command(std::string(kPython) + " " + Quoted(MutagenScript()) + " dump " + Quoted(path));
  std::vector<std::string> lines;
  for (std::size_t from = 0, end; from < out.size(); from = end + 1) {
    end = out.find('\n', from);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(from, end - from);
    if (kind.empty() || line.rfind(kind + "\t", 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::string DecodedAudio(const TCodec& codec, const std::string& path) {
  int status = -1;
  std::string command = codec.Decode;
  command.replace(command.find("IN"), 2, Quoted(path));
  const std::string samples = Command(command, &status);
  EXPECT_EQ(status, 0) << "decoding " << path;
  EXPECT_GT(samples.size(), 40000u);
  return samples;
}

std::string PictureFile(const test::TTempFolder& folder, const std::string& name, std::size_t size, std::uint8_t seed) {
  TBytes bytes(size);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) x = x * 1664525 + 1013904223, bytes[i] = std::uint8_t(x >> 24);
  return folder.Write(name, bytes);
}

std::vector<std::string> OurDumpOfPictures(const TAudioTags& tags) {
  std::vector<std::string> lines;
  for (const TAudioPicture& p : tags.Pictures) {
    std::string hex;
    for (std::size_t i = 0; i < std::min<std::size_t>(16, p.Bytes.size()); ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", p.Bytes[i]);
      hex += b;
    }
    lines.push_back("picture\t" + std::to_string(p.Type) + "\t" + p.Mime + "\t" + ToUtf8(p.Description) + "\t" +
                    std::to_string(p.Size) + "\t" + std::to_string(p.Width) + "\t" + std::to_string(p.Height) + "\t" + hex);
  }
  return lines;
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

TBytes FileBytes(const std::string& path) {
  const std::string s = test::ReadWholeFile(path);
  return TBytes(s.begin(), s.end());
}

std::vector<std::u16string> U(std::initializer_list<const char*> values) {
  std::vector<std::u16string> out;
  for (const char* v : values) out.push_back(FromUtf8(v));
  return out;
}

// A page as PageWalk sees it.
struct TSeenPage {
  std::uint32_t Serial, Sequence;
  std::uint8_t Flags;
  std::uint64_t Granule;
  TBytes Data;  // its segments' bytes
};

// Every page of the file, each checked here: the capture pattern, the checksum (bit by
// bit, apart from the reader's own), its length, and the sequence numbers of each stream
// counting up by one.
std::vector<TSeenPage> PageWalk(const TBytes& file) {
  std::vector<TSeenPage> pages;
  std::map<std::uint32_t, std::uint32_t> next;
  for (std::size_t at = 0; at < file.size();) {
    EXPECT_TRUE(file.size() - at >= 27 && std::equal(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 4), "OggS"))
        << "no page at " << at;
    if (file.size() - at < 27) break;
    const std::size_t segments = file[at + 26];
    std::size_t length = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) length += file[at + 27 + i];
    if (at + length > file.size()) {
      ADD_FAILURE() << "the page at " << at << " runs past the end";
      break;
    }
    const TBytes page(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + length));
    const auto word = [&](std::size_t i) {
      return std::uint32_t(page[i]) | std::uint32_t(page[i + 1]) << 8 | std::uint32_t(page[i + 2]) << 16 |
             std::uint32_t(page[i + 3]) << 24;
    };
    EXPECT_EQ(SlowChecksum(page), word(22)) << "the checksum of the page at " << at;
    TSeenPage seen{word(14), word(18), page[5], std::uint64_t(word(6)) | std::uint64_t(word(10)) << 32,
                   TBytes(page.begin() + std::ptrdiff_t(27 + segments), page.end())};
    if (seen.Flags & kOggFirst) next[seen.Serial] = seen.Sequence;
    EXPECT_EQ(seen.Sequence, next[seen.Serial]++) << "the page at " << at;
    pages.push_back(std::move(seen));
    at += length;
  }
  return pages;
}

// The pages from the first audio page on, of the stream of the first page.
std::vector<TSeenPage> AudioPages(const std::vector<TSeenPage>& pages, std::size_t headerPages) {
  return std::vector<TSeenPage>(pages.begin() + std::ptrdiff_t(headerPages), pages.end());
}

TOggLayout LayoutOf(const std::string& path) {
  TFileStream stream;
  EXPECT_EQ(stream.Open(path), TOpenResult::Ok);
  TAudioTags tags;
  TOggLayout layout;
  ReadOggTags(stream, false, tags, &layout);
  EXPECT_EQ(ToUtf8(tags.Error), "");
  return layout;
}

// --- Reading real files ---

TEST(Ogg, ReadsWhatMutagenWrote) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  struct TField {
    TAudioField field;
    std::vector<std::u16string> values;
  };
  struct TRow {
    const char* name;
    std::vector<std::string> items;
    std::vector<TField> fields;  // the fields not named here are empty
    std::vector<std::pair<const char*, const char*>> others;
  };
  const TRow rows[] = {
      {"every field, several values, other keys",
       {"TITLE=Das Lied", "ARTIST=Anna", "ARTIST=Bj\xC3\xB6rk", "ALBUM=\xE6\x97\xA5\xE6\x9C\xAC", "ALBUMARTIST=Various",
        "DATE=2001-05-03", "TRACKNUMBER=3", "TRACKTOTAL=12", "DISCNUMBER=1", "DISCTOTAL=2", "GENRE=Rock", "GENRE=Pop",
        "COMMENT=a; b", "REPLAYGAIN_TRACK_GAIN=-3.2 dB", "EQUATION=e=mc\xC2\xB2 \xF0\x9D\x84\x9E"},
       {{afTitle, U({"Das Lied"})},
        {afArtist, U({"Anna", "Bj\xC3\xB6rk"})},
        {afAlbum, U({"\xE6\x97\xA5\xE6\x9C\xAC"})},
        {afAlbumArtist, U({"Various"})},
        {afDate, U({"2001-05-03"})},
        {afTrack, U({"3/12"})},
        {afDisc, U({"1/2"})},
        {afGenre, U({"Rock", "Pop"})},
        {afComment, U({"a; b"})}},
       {{"REPLAYGAIN_TRACK_GAIN", "-3.2 dB"}, {"EQUATION", "e=mc\xC2\xB2 \xF0\x9D\x84\x9E"}}},
      {"keys in any case, the second names, the first names winning",
       {"title=t", "Album Artist=Band", "year=1999", "description=notes", "TRACKNUMBER=1", "TRACKNUMBER=2", "TRACKTOTAL=5"},
       {{afTitle, U({"t"})}, {afAlbumArtist, U({"Band"})}, {afDate, U({"1999"})}, {afComment, U({"notes"})},
        {afTrack, U({"1", "2"})}},
       {{"TRACKTOTAL", "5"}}},
      {"no comments at all", {}, {}, {}},
  };
  for (const TCodec& codec : kCodecs) {
    for (const TRow& row : rows) {
      SCOPED_TRACE(std::string(codec.Name) + ": " + row.name);
      const std::string path = Encode(folder, codec, "r");
      MutagenTag(path, 100, row.items);
      const TAudioTags tags = ReadAudioTags(DecodeFileName(path), false);
      EXPECT_EQ(ToUtf8(tags.Error), "");
      EXPECT_EQ(tags.Format, TAudioFormat::Ogg);
      TAudioFieldValues want;
      for (const TField& f : row.fields) want[f.field] = f.values;
      for (int field = 0; field < afFieldCount; ++field) {
        SCOPED_TRACE(ToUtf8(AudioFieldName(TAudioField(field))));
        EXPECT_EQ(tags.Fields[field], want[field]);
      }
      std::vector<std::pair<std::u16string, std::u16string>> others;
      for (const auto& [key, value] : row.others) others.emplace_back(FromUtf8(key), FromUtf8(value));
      EXPECT_EQ(tags.OtherFields, others);
      EXPECT_EQ(MutagenDump(path, "vendor"), std::vector<std::string>{"vendor\t" + ToUtf8(tags.Vendor)});
    }
  }
}

TEST(Ogg, ReadsPicturesAndAudioFactsAsMutagenDoes) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  for (const TCodec& codec : kCodecs) {
    SCOPED_TRACE(codec.Name);
    const std::string path = Encode(folder, codec, "p");
    // The second picture makes the comment span some twenty pages.
    MutagenTag(path, 0, {"TITLE=x", "@3:image/png:Front \xC3\xA9:" + PictureFile(folder, "a.png", 5000, 1),
                         "@4:image/jpeg::" + PictureFile(folder, "b.jpg", 70000, 9),
                         "%image/gif:" + PictureFile(folder, "c.gif", 301, 4), "CUSTOM=kept"});
    const std::vector<std::string> pictures = MutagenDump(path, "picture");
    ASSERT_EQ(pictures.size(), 3u);
    const TAudioTags tags = ReadAudioTags(DecodeFileName(path), true);
    EXPECT_EQ(ToUtf8(tags.Error), "");
    EXPECT_GT(LayoutOf(path).HeaderPages.size(), 10u);
    EXPECT_EQ(OurDumpOfPictures(tags), pictures);
    ASSERT_EQ(tags.Pictures.size(), 3u);
    EXPECT_EQ(tags.Pictures[1].Bytes, FileBytes(folder / "b.jpg"));
    EXPECT_EQ(tags.Pictures[2].Bytes, FileBytes(folder / "c.gif"));
    // The pictures' comments are shown as pictures only.
    EXPECT_EQ(tags.OtherFields, (std::vector<std::pair<std::u16string, std::u16string>>{{u"CUSTOM", u"kept"}}));

    // Without the pictures' bytes: the same pictures, nothing decoded.
    const TAudioTags light = ReadAudioTags(DecodeFileName(path), false);
    EXPECT_EQ(light.Error, tags.Error);
    ASSERT_EQ(light.Pictures.size(), 3u);
    for (const TAudioPicture& p : light.Pictures) EXPECT_TRUE(p.Bytes.empty());
    EXPECT_EQ(light.Pictures[1].Size, 70000u);
    EXPECT_EQ(light.Pictures[2].Size, 301u);

    // Channels, rate, length in milliseconds, bit rate: mutagen gives Opus no rate and no
    // bit rate; Opus plays at 48 kHz.
    const std::vector<std::string> info = MutagenDump(path, "info");
    ASSERT_EQ(info.size(), 1u);
    const TAudioFacts& a = tags.Audio;
    const bool opus = std::string(codec.Name) == "Opus";
    EXPECT_EQ(info[0], "info\t" + std::to_string(a.Channels) + "\t" + (opus ? "-" : std::to_string(a.SampleRate)) + "\t" +
                           std::to_string(std::lround(a.Seconds * 1000)) + "\t" + (opus ? "-" : std::to_string(a.BitRate)));
    EXPECT_EQ(ToUtf8(a.Codec), codec.Name);
    EXPECT_EQ(a.SampleRate, opus ? 48000u : 44100u);
    EXPECT_EQ(a.Samples, opus ? 14400u : 13230u);  // 0.3 s
    EXPECT_GT(a.BitRate, 30000u);
    EXPECT_LT(a.BitRate, 300000u);
  }
}

// --- Writing real files ---

TEST(Ogg, WrittenFilesReadBackByMutagen) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  const std::string cover = PictureFile(folder, "cover.png", 3000, 5);
  const std::vector<std::string> before = {"TITLE=Old", "ARTIST=A", "TRACKNUMBER=2", "TRACKTOTAL=9", "CUSTOM=kept",
                                           "@3:image/png:cover:" + cover};
  struct TRow {
    const char* name;
    int padding;
    std::function<void(TAudioEdits&)> edit;
    bool inPlace;
    std::vector<std::string> comments;  // mutagen's comment lines after the write
    bool picturesKept;
  };
  const TRow rows[] = {
      {"fields within the padding", 4096,
       [](TAudioEdits& e) {
         e.SetText(afTitle, u"Neu \u00fc");
         e.SetText(afArtist, u"X; Y");
         e.SetText(afGenre, u"Jazz");
       },
       true,
       {"comment\tTITLE\tNeu \xC3\xBC", "comment\tARTIST\tX", "comment\tARTIST\tY", "comment\tTRACKNUMBER\t2",
        "comment\tTRACKTOTAL\t9", "comment\tCUSTOM\tkept", "comment\tGENRE\tJazz"},
       true},
      {"fields without padding: a new file", 0, [](TAudioEdits& e) { e.SetText(afTitle, u"A longer new title"); }, false,
       {"comment\tTITLE\tA longer new title", "comment\tARTIST\tA", "comment\tTRACKNUMBER\t2", "comment\tTRACKTOTAL\t9",
        "comment\tCUSTOM\tkept"},
       true},
      {"a track with a new total, a field removed", 4096,
       [](TAudioEdits& e) {
         e.SetText(afTrack, u"7/10");
         e.SetText(afArtist, u"");
       },
       true, {"comment\tTITLE\tOld", "comment\tTRACKNUMBER\t7", "comment\tTRACKTOTAL\t10", "comment\tCUSTOM\tkept"}, true},
      {"the pictures replaced, larger than the room", 4096,
       [](TAudioEdits& e) {
         std::vector<TAudioPicture> pictures;
         SetFrontCover(pictures, "image/jpeg", TBytes(20000, 0x42));
         e.Pictures = pictures;
       },
       false,
       {"comment\tTITLE\tOld", "comment\tARTIST\tA", "comment\tTRACKNUMBER\t2", "comment\tTRACKTOTAL\t9",
        "comment\tCUSTOM\tkept"},
       false},
  };
  for (const TCodec& codec : kCodecs) {
    for (const TRow& row : rows) {
      SCOPED_TRACE(std::string(codec.Name) + ": " + row.name);
      const std::string path = Encode(folder, codec, "w");
      MutagenTag(path, row.padding, before);
      const std::string audio = DecodedAudio(codec, path);
      const std::vector<std::string> pictures = MutagenDump(path, "picture");
      const std::vector<std::string> vendor = MutagenDump(path, "vendor");
      const std::vector<std::string> info = MutagenDump(path, "info");
      const std::size_t headerPages = LayoutOf(path).HeaderPages.size();
      const std::vector<TSeenPage> pagesBefore = PageWalk(FileBytes(path));
      const ino_t inode = Inode(path);
      const TAudioTags read = ReadAudioTags(DecodeFileName(path), false);
      ASSERT_EQ(ToUtf8(read.Error), "");
      TAudioEdits edits;
      row.edit(edits);
      ASSERT_EQ(ToUtf8(WriteAudioTags(DecodeFileName(path), edits, read.State)), "");
      EXPECT_EQ(Inode(path) == inode, row.inPlace);
      EXPECT_EQ(MutagenDump(path, "comment"), row.comments);
      EXPECT_EQ(MutagenDump(path, "vendor"), vendor);
      EXPECT_EQ(MutagenDump(path, "info"), info);
      if (row.picturesKept) EXPECT_EQ(MutagenDump(path, "picture"), pictures);
      else EXPECT_EQ(MutagenDump(path, "picture"), std::vector<std::string>{"picture\t3\timage/jpeg\t\t20000\t0\t0\t42424242424242424242424242424242"});
      EXPECT_EQ(DecodedAudio(codec, path), audio);
      // The audio pages are the same pages, with the same granule positions.
      const TOggLayout after = LayoutOf(path);
      const std::vector<TSeenPage> pagesAfter = PageWalk(FileBytes(path));
      const std::vector<TSeenPage> oldAudio = AudioPages(pagesBefore, headerPages);
      const std::vector<TSeenPage> newAudio = AudioPages(pagesAfter, after.HeaderPages.size());
      ASSERT_EQ(oldAudio.size(), newAudio.size());
      for (std::size_t i = 0; i < oldAudio.size(); ++i) {
        EXPECT_EQ(oldAudio[i].Data, newAudio[i].Data);
        EXPECT_EQ(oldAudio[i].Granule, newAudio[i].Granule);
        EXPECT_EQ(oldAudio[i].Flags, newAudio[i].Flags);
      }
      if (row.inPlace) EXPECT_EQ(after.HeaderPages.size(), headerPages);
    }
  }
}

// A comment of many pages (a large cover) is added, shrunk in place, replaced by a larger
// one and removed: the later pages are numbered anew each time their number of header
// pages changes, and the audio stays as it was.
TEST(Ogg, ACommentOfManyPagesGrowsAndShrinks) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  const auto cover = [](std::size_t size, std::uint8_t seed) {
    TBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 131 + (i >> 8));
    std::vector<TAudioPicture> pictures;
    SetFrontCover(pictures, "image/jpeg", bytes);
    return pictures;
  };
  struct TStep {
    const char* name;
    std::vector<TAudioPicture> pictures;
    bool inPlace;
    // 1: more header pages; 0: as many; -1: no more, and a small file (as many pages when
    // they can hold the packets, so that the later pages keep their numbers).
    int pageChange;
  };
  const TStep steps[] = {
      {"a cover of 300 KB added", cover(300000, 1), false, 1},
      {"replaced by one of 2 KB: in place, its room kept as padding", cover(2000, 2), true, 0},
      {"replaced by one of 1.5 MB", cover(1500000, 3), false, 1},
      {"removed: too much padding to keep, a smaller file", {}, false, -1},
  };
  for (const TCodec& codec : kCodecs) {
    SCOPED_TRACE(codec.Name);
    const std::string path = Encode(folder, codec, "g");
    MutagenTag(path, 0, {"TITLE=Grow", "ARTIST=A"});
    const std::string audio = DecodedAudio(codec, path);
    std::size_t headerPages = LayoutOf(path).HeaderPages.size();
    std::vector<TSeenPage> oldAudio = AudioPages(PageWalk(FileBytes(path)), headerPages);
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.name);
      const ino_t inode = Inode(path);
      const std::uintmax_t size = std::filesystem::file_size(path);
      TAudioEdits edits;
      edits.Pictures = step.pictures;
      ASSERT_EQ(ToUtf8(WriteAudioTags(DecodeFileName(path), edits, std::nullopt)), "");
      EXPECT_EQ(Inode(path) == inode, step.inPlace);
      if (step.inPlace) EXPECT_EQ(std::filesystem::file_size(path), size);
      const TAudioTags tags = ReadAudioTags(DecodeFileName(path), true);
      EXPECT_EQ(ToUtf8(tags.Error), "");
      EXPECT_EQ(tags.Fields[afTitle], U({"Grow"}));
      ASSERT_EQ(tags.Pictures.size(), step.pictures.size());
      if (!step.pictures.empty()) EXPECT_EQ(tags.Pictures[0].Bytes, step.pictures[0].Bytes);
      EXPECT_EQ(MutagenDump(path, "picture"), OurDumpOfPictures(tags));
      EXPECT_EQ(MutagenDump(path, "comment"), (std::vector<std::string>{"comment\tTITLE\tGrow", "comment\tARTIST\tA"}));
      EXPECT_EQ(DecodedAudio(codec, path), audio);
      const std::size_t pages = LayoutOf(path).HeaderPages.size();
      if (step.pageChange < 0) {
        EXPECT_LE(pages, headerPages);
        EXPECT_LT(std::filesystem::file_size(path), 30000u);
      } else {
        EXPECT_EQ(pages > headerPages ? 1 : pages < headerPages ? -1 : 0, step.pageChange) << pages << " " << headerPages;
      }
      const std::vector<TSeenPage> newAudio = AudioPages(PageWalk(FileBytes(path)), pages);
      ASSERT_EQ(newAudio.size(), oldAudio.size());
      for (std::size_t i = 0; i < newAudio.size(); ++i) {
        EXPECT_EQ(newAudio[i].Data, oldAudio[i].Data);
        EXPECT_EQ(newAudio[i].Granule, oldAudio[i].Granule);
      }
      headerPages = pages;
    }
  }
}

// --- The writer's guarantees ---

TEST(Ogg, AFullDiskLeavesTheFileAsItWas) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  for (const TCodec& codec : kCodecs) {
    // A longer title (a new file, its pages copied as they are), and a large cover (its
    // pages numbered anew): the limit falls inside the header, and inside the audio.
    for (const bool cover : {false, true}) {
      SCOPED_TRACE(std::string(codec.Name) + (cover ? ": a cover" : ": a title"));
      const std::string path = Encode(folder, codec, "full");
      MutagenTag(path, 0, {"TITLE=t"});
      const TBytes before = FileBytes(path);
      TAudioEdits edits;
      edits.SetText(afTitle, u"A title that needs a new file");
      if (cover) {
        std::vector<TAudioPicture> pictures;
        SetFrontCover(pictures, "image/png", TBytes(100000, 7));
        edits.Pictures = pictures;
      }
      // The new header pages fit under the limit with the cover; the audio pages do not.
      rlim_t limit = before.size() / 2;
      if (cover) {
        TFileStream stream;
        ASSERT_EQ(stream.Open(path), TOpenResult::Ok);
        TOggWritePlan plan;
        ASSERT_EQ(ToUtf8(PlanOggWrite(stream, edits, false, plan)), "");
        ASSERT_NE(plan.SequenceShift, 0);
        limit = plan.Head.size() + 1000;
      }
      const std::string result = test::RunUnderFileSizeLimit(limit, [&path, &edits] {
        return ToUtf8(WriteAudioTags(DecodeFileName(path), edits, std::nullopt));
      });
      EXPECT_NE(result.find("disk may be full"), std::string::npos) << result;
      EXPECT_EQ(FileBytes(path), before);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()), 2);
      std::filesystem::remove(path);
    }
  }
}

TEST(Ogg, AChangedFileIsRefusedAndHardLinksAreWrittenInPlaceOrNotAtAll) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  for (const TCodec& codec : kCodecs) {
    for (const int padding : {4096, 0}) {
      SCOPED_TRACE(std::string(codec.Name) + " padding " + std::to_string(padding));
      const std::string path = Encode(folder, codec, "c" + std::to_string(padding));
      MutagenTag(path, padding, {"TITLE=t"});
      TAudioEdits edits;
      edits.SetText(afTitle, u"Mine, and longer");

      const TAudioTags read = ReadAudioTags(DecodeFileName(path), false);
      ASSERT_TRUE(read.State.has_value());
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      TBytes before = FileBytes(path);
      std::string why = ToUtf8(WriteAudioTags(DecodeFileName(path), edits, read.State));
      EXPECT_NE(why.find("was changed by another program"), std::string::npos) << why;
      EXPECT_EQ(FileBytes(path), before);

      const std::string other = path + ".link";
      ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
      why = ToUtf8(WriteAudioTags(DecodeFileName(path), edits, std::nullopt));
      if (padding == 0) {
        EXPECT_NE(why.find("hard links"), std::string::npos) << why;
        EXPECT_EQ(FileBytes(path), before);
      } else {
        EXPECT_EQ(why, "");
        EXPECT_EQ(ReadAudioTags(DecodeFileName(other), false).Fields[afTitle], U({"Mine, and longer"}));
      }
      EXPECT_EQ(Inode(path), Inode(other));
    }
  }
}

// --- Files built byte by byte ---

// The length of the page at `at`.
std::size_t PageLength(const TBytes& file, std::size_t at) {
  std::size_t length = 27 + file[at + 26];
  for (std::size_t i = 0; i < file[at + 26]; ++i) length += file[at + 27 + i];
  return length;
}

TEST(Ogg, DamagedFilesGiveClearErrors) {
  const TBytes good = VorbisFile({"TITLE=kept"});
  const std::size_t page1 = PageLength(good, 0);  // the comment's page follows the identification's
  const auto changed = [&](std::size_t at, std::uint8_t value, TBytes file) {
    file[at] = value;
    return file;
  };
  const auto cut = [](TBytes file, std::size_t size) {
    file.resize(size);
    return file;
  };
  const auto without = [](TBytes file, std::size_t from, std::size_t to) {
    file.erase(file.begin() + std::ptrdiff_t(from), file.begin() + std::ptrdiff_t(to));
    return file;
  };
  const std::size_t page2 = page1 + PageLength(good, page1);
  const std::string pastEnd = "claims " + std::to_string(page2 - page1) + " bytes, past the end of the file (" +
                              std::to_string(page1 + 100) + " bytes)";
  const TBytes setup = VorbisSetup();
  const auto withComment = [&](TBytes comment) { return OggFile(VorbisIdentification(), comment, &setup); };
  TBytes countTooLarge = Str("\x03vorbis");
  countTooLarge += Comment({"TITLE=a"}, 1000000);
  countTooLarge.push_back(1);
  TBytes identificationOnly;
  {
    TStreamPages s;
    s.Add({OpusHead()}, 0, kOggFirst, kOggLast);
    identificationOnly = s.Out;
  }
  TBytes noFirstPage;
  {
    TStreamPages s;
    s.Add({VorbisIdentification()}, 0);
    s.Add({VorbisCommentPacket({"TITLE=kept"}), setup}, 0);
    noFirstPage = s.Out;
  }
  TBytes badBase64 = VorbisCommentPacket({"TITLE=kept", "METADATA_BLOCK_PICTURE=AAAA*AAA"});
  TBytes hugePicture;
  {
    std::string entry = "METADATA_BLOCK_PICTURE=";
    const TBytes block = test::flac::Picture(0xFFFFFFF0, 10);
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < block.size(); i += 3) {
      const std::uint32_t v = std::uint32_t(block[i]) << 16 | std::uint32_t(i + 1 < block.size() ? block[i + 1] : 0) << 8 |
                              (i + 2 < block.size() ? block[i + 2] : 0);
      entry += {digits[v >> 18], digits[(v >> 12) & 63], i + 1 < block.size() ? digits[(v >> 6) & 63] : '=',
                i + 2 < block.size() ? digits[v & 63] : '='};
    }
    hugePicture = VorbisCommentPacket({"TITLE=kept", entry});
  }
  TBytes theora = Str("\x80theora");
  theora.resize(42, 0);
  struct TRow {
    const char* name;
    TBytes file;
    std::string error;  // a part of the message; "" for none
    std::vector<std::u16string> title;
    // Written all the same: the damage lies in what a write keeps byte for byte.
    bool writes = false;
  };
  const TRow rows[] = {
      {"whole", good, "", U({"kept"})},
      {"a damaged comment page", changed(page1 + 40, 'X', good), "page at offset 58 (number 1 of its stream) fails its checksum", {}},
      {"cut short inside the comment page", cut(good, page1 + 100), pastEnd, {}},
      {"cut short inside a page header", cut(good, page1 + 10), "inside the header of the page at offset 58", {}},
      {"cut short inside the last page", cut(good, good.size() - 10), "inside the page that begins at offset", U({"kept"}), true},
      {"no Ogg page at the start", Str("RIFF....WAVEfmt "), "no Ogg page at offset 0", {}},
      {"no Ogg page after the first", changed(page1, 'X', good), "no Ogg page at offset 58", {}},
      {"a page of version 1", changed(page1 + 4, 1, good), "is of version 1", {}},
      {"the comment's page missing", without(good, page1, page2), "is number 2 of its stream where 1 was expected", {}},
      {"no page begins a stream", noFirstPage, "does not begin a stream", {}},
      {"the stream ends before its headers", identificationOnly, "before its header packets do", {}},
      {"a stream of another codec", OggFile(theora, theora, nullptr), "holds no Vorbis or Opus stream", {}},
      {"a short identification header", OggFile(cut(VorbisIdentification(), 20), VorbisCommentPacket({}), &setup),
       "is 20 bytes long, less than 30", {}},
      {"an OpusHead of a later version", OggFile(changed(8, 0x10, OpusHead()), OpusTags({"TITLE=x"}), nullptr),
       "of a later format", {}},
      {"more comments than the packet holds", withComment(countTooLarge), "claims 1000000 comments", {}},
      {"no framing bit", withComment(VorbisCommentPacket({"TITLE=kept"}, 0, false)), "lacks its framing bit", U({"kept"})},
      {"a picture that is not base64", withComment(badBase64), "comment 2 (METADATA_BLOCK_PICTURE) is not base64: character 5",
       U({"kept"}), true},
      {"a picture claiming more than its comment holds", withComment(hugePicture),
       "the picture claims 4294967280 bytes, more than the 10 left in the block", U({"kept"}), true},
  };
  test::TTempFolder folder;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder.Write("d.ogg", row.file);
    const TAudioTags tags = ReadAudioTags(DecodeFileName(path), true);
    EXPECT_EQ(tags.Format, TAudioFormat::Ogg);
    const std::string error = ToUtf8(tags.Error);
    if (row.error.empty()) EXPECT_EQ(error, "");
    else EXPECT_NE(error.find(row.error), std::string::npos) << error;
    EXPECT_EQ(tags.Fields[afTitle], row.title);
    // A damaged file is not written: what could not be read would be lost.
    TAudioEdits edits;
    edits.SetText(afArtist, u"New");
    const std::string why = ToUtf8(WriteAudioTags(DecodeFileName(path), edits, tags.State));
    EXPECT_EQ(why.empty(), error.empty() || row.writes) << why;
    if (!why.empty()) EXPECT_EQ(FileBytes(path), row.file);
    if (row.writes) {
      const TAudioTags again = ReadAudioTags(DecodeFileName(path), true);
      EXPECT_NE(ToUtf8(again.Error).find(row.error), std::string::npos) << ToUtf8(again.Error);
      EXPECT_EQ(again.Fields[afArtist], U({"New"}));
      EXPECT_EQ(again.Fields[afTitle], row.title);
    }
  }
}

// Every length of a new title from nothing to past the padding: written in place while
// the padding can make up the difference (all but the rare length whose lacing cannot
// come out even), else as new pages; each result reads back with that title and the audio
// pages as they were.
TEST(Ogg, InPlaceWhereverThePaddingAllows) {
  const TBytes setup = VorbisSetup();
  struct TRow {
    const char* name;
    TBytes file;
    std::size_t room;  // titles up to this length fit into the padding
    std::size_t step;  // between the lengths tried
  };
  const TRow rows[] = {
      {"Vorbis", OggFile(VorbisIdentification(), VorbisCommentPacket({"TITLE=t", "X=y"}, 300), &setup), 280, 1},
      {"Opus", OggFile(OpusHead(), OpusTags({"TITLE=t", "X=y"}, 300), nullptr), 280, 1},
      // A comment of several small pages: it keeps their number.
      {"Opus on pages of 4 segments", OggFile(OpusHead(), OpusTags({"TITLE=t"}, 2000), nullptr, 3, 7, 4), 1980, 7},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TMemoryStream stream(row.file);
    TAudioTags original;
    TOggLayout layout;
    ReadOggTags(stream, false, original, &layout);
    ASSERT_EQ(ToUtf8(original.Error), "");
    std::size_t inPlace = 0, anew = 0, anewWithinRoom = 0;
    for (std::size_t length = 0; length <= 2400; length += row.step) {
      SCOPED_TRACE(length);
      TAudioEdits edits;
      edits.Fields[afTitle] = std::vector<std::u16string>{std::u16string(length, u'a')};
      TOggWritePlan plan;
      ASSERT_EQ(ToUtf8(PlanOggWrite(stream, edits, false, plan)), "");
      TMemoryWriteStream written(plan.Head);
      written.Seek(plan.Head.size());
      ASSERT_EQ(ToUtf8(CopyOggPages(stream, plan, written)), "");
      const std::vector<TSeenPage> pages = PageWalk(written.Bytes());
      TAudioTags after;
      TOggLayout newLayout;
      ReadOggTags(written, false, after, &newLayout);
      ASSERT_EQ(ToUtf8(after.Error), "");
      EXPECT_EQ(after.Fields[afTitle], *edits.Fields[afTitle]);
      EXPECT_EQ(after.OtherFields, original.OtherFields);
      EXPECT_EQ(after.Audio.Samples, original.Audio.Samples);
      ASSERT_EQ(pages.size() - newLayout.HeaderPages.size(), 3u);
      if (plan.InPlace) {
        ++inPlace;
        EXPECT_EQ(plan.Head.size(), plan.OldAudioStart);
        EXPECT_EQ(newLayout.HeaderPages.size(), layout.HeaderPages.size());
        EXPECT_EQ(written.Bytes().size(), row.file.size());
      } else {
        ++anew;
        if (length <= row.room) ++anewWithinRoom;
      }
      // Pages numbered as before are copied as they are.
      if (plan.SequenceShift == 0) EXPECT_TRUE(std::equal(row.file.end() - 900, row.file.end(), written.Bytes().end() - 900));
    }
    // Within the room only the lengths whose lacing cannot come out even (one in 256)
    // are written anew.
    EXPECT_LE(anewWithinRoom, row.room / 256 + 1);
    EXPECT_GT(inPlace, row.room / row.step / 2);
    EXPECT_GT(anew, 0u);
  }
}

// The playing time comes from the last page after the header pages: a page's look-alike
// inside the header packets' data (a setup header holding the bytes of a page) is no page.
TEST(Ogg, ThePlayingTimeComesFromTheAudioPages) {
  TStreamPages lookAlike;
  lookAlike.Add({AudioPacket(1)}, 777);
  TBytes setup = VorbisSetup();
  setup += lookAlike.Out;
  for (const int audioPages : {0, 2}) {
    SCOPED_TRACE(audioPages);
    TMemoryStream stream(OggFile(VorbisIdentification(), VorbisCommentPacket({"TITLE=t"}), &setup, audioPages));
    TAudioTags tags;
    ReadOggTags(stream, false, tags);
    EXPECT_EQ(ToUtf8(tags.Error), "");
    EXPECT_EQ(tags.Audio.Samples, audioPages * 1000u);
  }
}

// A multiplexed file is read (its Vorbis stream, said in a note) and not written; a
// chained file is written, the stream after the first copied as it is.
TEST(Ogg, MultiplexedAndChainedStreams) {
  TBytes theora = Str("\x80theora");
  theora.resize(42, 0);
  TStreamPages video;
  video.Serial = 1;
  TStreamPages sound;
  sound.Serial = 2;
  video.Add({theora}, 0, kOggFirst);
  sound.Add({VorbisIdentification()}, 0, kOggFirst);
  video.Add({Str("\x81theora comments"), Str("\x82theora setup")}, 0);
  sound.Add({VorbisCommentPacket({"TITLE=muxed"}), VorbisSetup()}, 0);
  sound.Add({AudioPacket(1)}, 500, 0, kOggLast);
  video.Add({AudioPacket(2)}, 1, 0, kOggLast);
  // Pages in the order a muxer writes them: the first pages, the headers, the rest.
  const auto pagesOf = [](const TBytes& stream) {
    std::vector<TBytes> pages;
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t length = 27 + stream[at + 26];
      for (std::size_t i = 0; i < stream[at + 26]; ++i) length += stream[at + 27 + i];
      pages.emplace_back(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + length));
      at += length;
    }
    return pages;
  };
  const std::vector<TBytes> v = pagesOf(video.Out), s = pagesOf(sound.Out);
  TBytes muxed;
  for (const TBytes* page : {&v[0], &s[0], &v[1], &s[1], &s[2], &v[2]}) muxed += *page;

  test::TTempFolder folder;
  const std::string path = folder.Write("m.ogg", muxed);
  const TAudioTags tags = ReadAudioTags(DecodeFileName(path), false);
  EXPECT_EQ(ToUtf8(tags.Error), "");
  EXPECT_EQ(tags.Fields[afTitle], U({"muxed"}));
  EXPECT_NEAR(tags.Audio.Seconds, 500.0 / 44100, 1e-9);
  ASSERT_EQ(tags.Notes.size(), 1u);
  EXPECT_NE(ToUtf8(tags.Notes[0]).find("2 streams side by side"), std::string::npos);
  TAudioEdits edits;
  edits.SetText(afTitle, std::u16string(5000, u'x'));
  const std::string why = ToUtf8(WriteAudioTags(DecodeFileName(path), edits, std::nullopt));
  EXPECT_NE(why.find("more than one logical stream"), std::string::npos) << why;
  EXPECT_EQ(FileBytes(path), muxed);

  // Vorbis chained with Opus: the title grows by two pages, the Vorbis stream's later
  // pages are numbered anew, the Opus stream stays byte for byte.
  const TBytes first = VorbisFile({"TITLE=first"});
  const TBytes second = OggFile(OpusHead(), OpusTags({"TITLE=second"}), nullptr, 2, 99);
  TBytes chained = first;
  chained += second;
  const std::string chain = folder.Write("c.ogg", chained);
  ASSERT_EQ(ToUtf8(ReadAudioTags(DecodeFileName(chain), false).Error), "");
  edits.SetText(afTitle, std::u16string(100000, u'y'));
  ASSERT_EQ(ToUtf8(WriteAudioTags(DecodeFileName(chain), edits, std::nullopt)), "");
  const TBytes written = FileBytes(chain);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), written.end() - std::ptrdiff_t(second.size())));
  const std::vector<TSeenPage> pages = PageWalk(written);
  const TAudioTags again = ReadAudioTags(DecodeFileName(chain), false);
  EXPECT_EQ(ToUtf8(again.Error), "");
  EXPECT_EQ(again.Fields[afTitle], *edits.Fields[afTitle]);
  EXPECT_NEAR(again.Audio.Seconds, 3000.0 / 44100, 1e-9);
  // Vorbis: the identification, two pages of comment and setup (one before), three of
  // audio, the last one ending the stream; then Opus's four.
  ASSERT_EQ(pages.size(), 6u + 4u);
  EXPECT_EQ(pages[5].Sequence, 5u);
  EXPECT_TRUE(pages[5].Flags & kOggLast);
  EXPECT_EQ(pages[6].Serial, 99u);
}

}  // namespace
}  // namespace zorvex
