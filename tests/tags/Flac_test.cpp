// The FLAC reader and writer: real files made by the encoder `flac` and tagged by
// python3-mutagen, read here and compared with mutagen's reading; files written here read
// back by mutagen with their audio decoded unchanged; the writer's guarantees (in place or
// a new file, a full disk, a file changed meanwhile, hard links, the mode); and damaged
// files built byte by byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "tags/AudioTags.h"
#include "tags/Flac.h"
#include "tests/FileSizeLimit.h"
#include "tests/tags/FlacBuilder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using namespace test::flac;

// Named by its full path so that the interpreter checked by MissingTools is the one that later
// runs the script, whatever PATH puts first.
constexpr const char* kPython = "/usr/bin/python3";

// Wraps a string in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. Paths and tag values with spaces, semicolons
// or quotes thus reach the program as one argument.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's standard output; its status in `status`.
std::string Command(const std::string& command, int* status = nullptr) {
  std::string out;
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  // When the shell cannot be started, `status` is not written; callers set it to -1 beforehand so
  // that this case does not look like success.
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Appends by the count read rather than as a C string, because the decoder's raw samples come
  // through here and contain zero bytes.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // This is the wait status and not the bare exit code, so it is good for a comparison with 0 and
  // nothing finer.
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

// Built from a directory set at compile time, so the tests find the script from any working
// directory.
std::string MutagenScript() { return (std::filesystem::path(ZORVEX_TAGS_TEST_DIR) / "flac_mutagen.py").string(); }

// Why the tools the real-file tests need are missing; empty when they are there.
std::string MissingTools() {
  // The shell returns a nonzero status both when the program is absent and when it fails, so
  // either case skips the tests instead of failing them.
  if (std::system("flac --version >/dev/null 2>&1") != 0) return "the encoder flac is not installed";
  if (std::system((std::string(kPython) + " -c 'import mutagen.flac' 2>/dev/null").c_str()) != 0)
    return "python3-mutagen is not installed";
  return {};
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would end the helper and let the test run on. Use it as the first statement, before
// any file is made.
#define SKIP_WITHOUT_TOOLS()                                                               \
  if (const std::string missing = MissingTools(); !missing.empty())                         \
    GTEST_SKIP() << missing << "; the tests with real FLAC files are skipped"

// A FLAC file of 0.3 s of 16-bit stereo at 44.1 kHz (a tone with some noise, so that the
// frames are not trivial), with `padding` bytes of padding (0: no PADDING block).
std::string MakeFlac(const test::TTempFolder& folder, const std::string& name, int padding) {
  const std::string raw = folder / (name + ".raw");
  {
    std::vector<std::int16_t> samples;
    // A fixed start value gives the same samples on each run. The generator relies on unsigned
    // 32-bit arithmetic wrapping round.
    std::uint32_t noise = 12345;
    // 13230 sample pairs are 0.3 s at 44100 Hz. DecodedAudio and the test of the audio facts
    // expect this count, so change them together.
    for (int i = 0; i < 13230; ++i) {
      noise = noise * 1103515245 + 12345;
      const double tone = 8000 * std::sin(i * 2 * M_PI * 440 / 44100);
      // The shift leaves 12 bits, 0 to 4095, and taking off 2048 centres the noise around zero.
      // With the tone's peak of 8000 the sum stays within about ±10048, well inside 16 bits; a
      // value outside would make the conversion from double undefined.
      samples.push_back(std::int16_t(tone + int(noise >> 20) - 2048));
      samples.push_back(std::int16_t(tone / 2));
    }
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    // The samples go out in the host's byte order, which the command below declares to be
    // little-endian.
    std::fwrite(samples.data(), 2, samples.size(), f);
    std::fclose(f);
  }
  const std::string path = folder / name;
  // The option -f lets a test use the same file name for each of its rows: the file is encoded
  // afresh, and no tags carry over from the row before.
  const std::string command = "flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                              "--sample-rate=44100 " +
                              (padding == 0 ? std::string("--no-padding") : "--padding=" + std::to_string(padding)) +
                              " -o " + Quoted(path) + " " + Quoted(raw);
  int status = -1;
  Command(command, &status);
  // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. After a
  // failure the path is still returned and the test goes on to fail on the file itself.
  EXPECT_EQ(status, 0) << command;
  // Leaves nothing but the FLAC file in the folder; the full-disk test counts the folder's entries
  // and expects exactly one.
  std::filesystem::remove(raw);
  return path;
}

// Tags the file with mutagen: `items` are KEY=VALUE or @TYPE:MIME:DESCRIPTION:FILE.
void MutagenTag(const std::string& path, int padding, const std::vector<std::string>& items) {
  std::string command = std::string(kPython) + " " + Quoted(MutagenScript()) + " tag " + Quoted(path) + " " +
                        std::to_string(padding);
  for (const std::string& item : items) command += " " + Quoted(item);
  int status = -1;
  Command(command, &status);
  // A failure here ends this helper but not the calling test, which continues with an untagged
  // file. The command is printed so that it can be repeated by hand.
  ASSERT_EQ(status, 0) << command;
}

// Mutagen's reading, line by line (see flac_mutagen.py); lines of one kind only when
// `kind` is given.
std::vector<std::string> MutagenDump(const std::string& path, const std::string& kind = "") {
  const std::string out = Command(std::string(kPython) + " " + Quoted(MutagenScript()) + " dump " + Quoted(path));
  std::vector<std::string> lines;
  // Cuts the output at each newline. A last line without one ends at the end of the output, and
  // `from` then lies past it, which ends the loop.
  for (std::size_t from = 0, end; from < out.size(); from = end + 1) {
    end = out.find('\n', from);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(from, end - from);
    // The tab belongs to the comparison, so that a kind does not also match a longer kind
    // beginning with the same letters.
    if (kind.empty() || line.rfind(kind + "\t", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The decoded audio; the decoder also checks it against the MD5 sum in STREAMINFO.
std::string DecodedAudio(const std::string& path) {
  int status = -1;
  const std::string samples =
      Command("flac -d -s -c --force-raw-format --endian=little --sign=signed " + Quoted(path), &status);
  EXPECT_EQ(status, 0) << "decoding " << path;
  // 13230 samples of two channels at two bytes each make 52920 bytes. The check keeps two empty
  // outputs from comparing as equal audio.
  EXPECT_EQ(samples.size(), 13230u * 4);
  return samples;
}

// Writes a file that only stands for a picture: a byte pattern, not an image. Seed 1 gives 1, 8,
// 15 and so on, wrapping at 256, so different seeds make files that can be told apart by their
// first bytes.
std::string PictureFile(const test::TTempFolder& folder, const std::string& name, std::size_t size, std::uint8_t seed) {
  TBytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 7);
  return folder.Write(name, bytes);
}

// Puts our pictures into the line format of the script's dump, so that both readings compare as
// strings. Only the first 16 bytes go in as hex; a test that cares about the rest must compare
// Bytes itself. The size comes from the Size field and not from the loaded bytes.
std::vector<std::string> OurDumpOfPictures(const TAudioTags& tags) {
  std::vector<std::string> lines;
  for (const TAudioPicture& p : tags.Pictures) {
    std::string hex;
    for (std::size_t i = 0; i < std::min<std::size_t>(16, p.Bytes.size()); ++i) {
      // Room for two hex digits and the terminating zero.
      char b[3];
      std::snprintf(b, sizeof b, "%02x", p.Bytes[i]);
      hex += b;
    }
    lines.push_back("picture\t" + std::to_string(p.Type) + "\t" + p.Mime + "\t" + ToUtf8(p.Description) + "\t" +
                    std::to_string(p.Size) + "\t" + std::to_string(p.Width) + "\t" + std::to_string(p.Height) + "\t" + hex);
  }
  return lines;
}

// Tells a write in place from a new file: a file put in the old one's place has another inode. If
// stat fails the result is 0, from the zeroed struct.
ino_t Inode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

TBytes FileBytes(const std::string& path) {
  const std::string s = test::ReadWholeFile(path);
  return TBytes(s.begin(), s.end());
}

// Turns UTF-8 literals into the UTF-16 values the tags hold, so that the expected values can be
// written in the same form as the items handed to mutagen.
std::vector<std::u16string> U(std::initializer_list<const char*> values) {
  std::vector<std::u16string> out;
  for (const char* v : values) out.push_back(FromUtf8(v));
  return out;
}

// --- Reading real files ---

TEST(Flac, ReadsWhatMutagenWrote) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  struct TField {
    TAudioField field;
    std::vector<std::u16string> values;
  };
  // One row: what mutagen writes, and what our reader must make of it. `others` are the pairs
  // expected in OtherFields, in file order, since the two lists are compared as sequences.
  struct TRow {
    const char* name;
    std::vector<std::string> items;
    std::vector<TField> fields;  // the fields not named here are empty
    std::vector<std::pair<const char*, const char*>> others;
  };
  // TRACKNUMBER=3 and TRACKTOTAL=12 are joined to 3/12, but with two track numbers the total is
  // not joined and stays among the others. A key repeated gives a field several values, while "a;
  // b" in one comment stays one value. EQUATION shows that an item splits at its first equals
  // sign, and its last character lies above U+FFFF, so it needs two UTF-16 units.
  const TRow rows[] = {
      {"every field, several values, other keys",
       {"TITLE=Das Lied", "ARTIST=Anna", "ARTIST=Bj\xC3\xB6rk", "ALBUM=\xE6\x97\xA5\xE6\x9C\xAC", "ALBUMARTIST=Various",
        "DATE=2001-05-03", "TRACKNUMBER=3", "TRACKTOTAL=12", "DISCNUMBER=1", "DISCTOTAL=2", "GENRE=Rock", "GENRE=Pop",
        "COMMENT=a; b", "REPLAYGAIN_TRACK_GAIN=-3.2 dB", "MUSICBRAINZ_TRACKID=abc", "EQUATION=e=mc\xC2\xB2 \xF0\x9D\x84\x9E"},
       {{afTitle, U({"Das Lied"})},
        {afArtist, U({"Anna", "Bj\xC3\xB6rk"})},
        {afAlbum, U({"\xE6\x97\xA5\xE6\x9C\xAC"})},
        {afAlbumArtist, U({"Various"})},
        {afDate, U({"2001-05-03"})},
        {afTrack, U({"3/12"})},
        {afDisc, U({"1/2"})},
        {afGenre, U({"Rock", "Pop"})},
        {afComment, U({"a; b"})}},
       {{"REPLAYGAIN_TRACK_GAIN", "-3.2 dB"}, {"MUSICBRAINZ_TRACKID", "abc"}, {"EQUATION", "e=mc\xC2\xB2 \xF0\x9D\x84\x9E"}}},
      {"keys in any case, the second names",
       {"title=t", "Album Artist=Band", "year=1999", "description=notes", "tracknumber=4/9"},
       {{afTitle, U({"t"})}, {afAlbumArtist, U({"Band"})}, {afDate, U({"1999"})}, {afComment, U({"notes"})},
        {afTrack, U({"4/9"})}},
       {}},
      {"the first names win; what they hide stays among the others",
       {"ALBUMARTIST=P", "ALBUM ARTIST=Q", "DATE=2000", "YEAR=1999", "TRACKNUMBER=1", "TRACKNUMBER=2", "TRACKTOTAL=5",
        "COMMENT=c", "DESCRIPTION=d"},
       {{afAlbumArtist, U({"P"})}, {afDate, U({"2000"})}, {afTrack, U({"1", "2"})}, {afComment, U({"c"})}},
       {{"ALBUM ARTIST", "Q"}, {"YEAR", "1999"}, {"TRACKTOTAL", "5"}, {"DESCRIPTION", "d"}}},
      {"no comments at all", {}, {}, {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = MakeFlac(folder, "r.flac", 1024);
    MutagenTag(path, 100, row.items);
    // The false asks for no picture bytes; the tags are read the same way without them.
    const TAudioTags tags = ReadAudioTags(DecodeFileName(path), false);
    EXPECT_EQ(ToUtf8(tags.Error), "");
    EXPECT_EQ(tags.Format, TAudioFormat::Flac);
    TAudioFieldValues want;
    for (const TField& f : row.fields) want[f.field] = f.values;
    // Goes through all fields and not just those the row names, so a value that lands in the wrong
    // field as well as the right one is caught.
    for (int field = 0; field < afFieldCount; ++field) {
      SCOPED_TRACE(ToUtf8(AudioFieldName(TAudioField(field))));
      EXPECT_EQ(tags.Fields[field], want[field]);
    }
    std::vector<std::pair<std::u16string, std::u16string>> others;
    for (const auto& [key, value] : row.others) others.emplace_back(FromUtf8(key), FromUtf8(value));
    EXPECT_EQ(tags.OtherFields, others);
    // Compared with mutagen's reading and not with a literal, because the vendor string depends on
    // the encoder installed.
    const std::vector<std::string> vendor = MutagenDump(path, "vendor");
    ASSERT_EQ(vendor.size(), 1u);
    EXPECT_EQ("vendor\t" + ToUtf8(tags.Vendor), vendor[0]);
  }
}

TEST(Flac, ReadsPicturesAndAudioFactsAsMutagenDoes) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  const std::string path = MakeFlac(folder, "p.flac", 0);
  // The fields of a picture item are split by colons: type 3 with a description beyond ASCII, then
  // type 4 with an empty one. The second picture's 70000 bytes need a length of more than 16 bits.
  MutagenTag(path, 0, {"TITLE=x", "@3:image/png:Front \xC3\xA9:" + PictureFile(folder, "a.png", 5000, 1),
                       "@4:image/jpeg::" + PictureFile(folder, "b.jpg", 70000, 9)});
  const std::vector<std::string> pictures = MutagenDump(path, "picture");
  // Checked before the comparison, since two empty lists would be equal too, and Pictures[1] is
  // used below.
  ASSERT_EQ(pictures.size(), 2u);
  const TAudioTags tags = ReadAudioTags(DecodeFileName(path), true);
  EXPECT_EQ(ToUtf8(tags.Error), "");
  EXPECT_EQ(OurDumpOfPictures(tags), pictures);
  // The dump covers just the first 16 bytes, so the larger picture is compared in full here.
  EXPECT_EQ(tags.Pictures[1].Bytes, FileBytes(folder / "b.jpg"));

  // Without the pictures' bytes: the same pictures, nothing loaded.
  const TAudioTags light = ReadAudioTags(DecodeFileName(path), false);
  ASSERT_EQ(light.Pictures.size(), 2u);
  EXPECT_TRUE(light.Pictures[0].Bytes.empty() && light.Pictures[1].Bytes.empty());
  // Size still tells how large the picture is in the file although Bytes is empty; code that shows
  // a size must not take it from Bytes.
  EXPECT_EQ(light.Pictures[1].Size, 70000u);

  const std::vector<std::string> info = MutagenDump(path, "info");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0], "info\t" + std::to_string(tags.Audio.SampleRate) + "\t" + std::to_string(tags.Audio.Channels) + "\t" +
                         std::to_string(tags.Audio.BitsPerSample) + "\t" + std::to_string(tags.Audio.Samples));
  EXPECT_EQ(tags.Audio.Samples, 13230u);
  // 13230 / 44100 = 0.3; the tolerance allows for floating-point rounding alone.
  EXPECT_NEAR(tags.Audio.Seconds, 0.3, 1e-9);
  EXPECT_EQ(ToUtf8(tags.Audio.Codec), "FLAC");
  // Just a lower bound, because the compressed size depends on the encoder. Uncompressed, this
  // audio would take 44100 * 2 * 16 = 1411200 bits per second.
  EXPECT_GT(tags.Audio.BitRate, 100000u);
}

// --- Writing real files ---

TEST(Flac, WrittenFilesReadBackByMutagen) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  const std::string cover = PictureFile(folder, "cover.png", 3000, 5);
  // The state before each write. CUSTOM is a key without a field of its own, and the separate
  // TRACKTOTAL must follow what is done to the track.
  const std::vector<std::string> before = {"TITLE=Old", "ARTIST=A", "TRACKNUMBER=2", "TRACKTOTAL=9", "CUSTOM=kept",
                                           "@3:image/png:cover:" + cover};
  // One row: the room mutagen leaves, the edit, and what must be found afterwards. `inPlace` is
  // judged by the inode. `comments` is compared in order, so it also fixes where a changed or
  // added key goes.
  struct TRow {
    const char* name;
    int padding;
    std::function<void(TAudioEdits&)> edit;
    bool inPlace;
    std::vector<std::string> comments;  // mutagen's comment lines after the write
    bool picturesKept;
  };
  // In these rows a changed key keeps its place among the comments and a new one goes to the end:
  // GENRE comes after CUSTOM. Fields that the edit does not name stay as they were.
  const TRow rows[] = {
      {"fields within the padding", 4096,
       [](TAudioEdits& e) {
         e.SetText(afTitle, u"Neu \u00fc");
         // One text with a semicolon is written as two ARTIST comments, X and Y. Compare the
         // reading test, where a semicolon inside a stored value does not split it.
         e.SetText(afArtist, u"X; Y");
         e.SetText(afGenre, u"Jazz");
       },
       true,
       {"comment\tTITLE\tNeu \xC3\xBC", "comment\tARTIST\tX", "comment\tARTIST\tY", "comment\tTRACKNUMBER\t2",
        "comment\tTRACKTOTAL\t9", "comment\tCUSTOM\tkept", "comment\tGENRE\tJazz"},
       true},
      {"fields without padding: a new file", 0,
       [](TAudioEdits& e) { e.SetText(afTitle, u"A longer new title"); }, false,
       {"comment\tTITLE\tA longer new title", "comment\tARTIST\tA", "comment\tTRACKNUMBER\t2", "comment\tTRACKTOTAL\t9",
        "comment\tCUSTOM\tkept"},
       true},
      {"a track without its total, a field removed", 4096,
       [](TAudioEdits& e) {
         // A track given without a slash removes the stored TRACKTOTAL=9 as well; left alone, it
         // would read back as 5/9.
         e.SetText(afTrack, u"5");
         // An empty text removes the field's comments instead of writing an empty one.
         e.SetText(afArtist, u"");
       },
       true, {"comment\tTITLE\tOld", "comment\tTRACKNUMBER\t5", "comment\tCUSTOM\tkept"}, true},
      {"a track with a new total, a disc", 4096,
       [](TAudioEdits& e) {
         // The text splits at the slash into TRACKNUMBER=7 and TRACKTOTAL=10, both in the places
         // of the old ones. The disc had no comments before, so its two are added at the end.
         e.SetText(afTrack, u"7/10");
         e.SetText(afDisc, u"2/2");
       },
       true,
       {"comment\tTITLE\tOld", "comment\tARTIST\tA", "comment\tTRACKNUMBER\t7", "comment\tTRACKTOTAL\t10",
        "comment\tCUSTOM\tkept", "comment\tDISCNUMBER\t2", "comment\tDISCTOTAL\t2"},
       true},
      {"the pictures replaced, larger than the room", 4096,
       [](TAudioEdits& e) {
         std::vector<TAudioPicture> pictures;
         // 20000 bytes exceed the 4096 of padding even together with the 3000 of the old cover, so
         // the write cannot stay in place. The value 0x42 is what the expected dump line repeats.
         TBytes big(20000, 0x42);
         SetFrontCover(pictures, "image/jpeg", big);
         // Setting Pictures replaces the whole list. The rows that leave it unset expect the old
         // picture to remain.
         e.Pictures = pictures;
       },
       false,
       {"comment\tTITLE\tOld", "comment\tARTIST\tA", "comment\tTRACKNUMBER\t2", "comment\tTRACKTOTAL\t9",
        "comment\tCUSTOM\tkept"},
       false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = MakeFlac(folder, "w.flac", 1024);
    MutagenTag(path, row.padding, before);
    // Taken before the write, so that the comparison at the end is between samples and not merely
    // a check that the file decodes.
    const std::string audio = DecodedAudio(path);
    const std::vector<std::string> pictures = MutagenDump(path, "picture");
    const std::vector<std::string> vendor = MutagenDump(path, "vendor");
    const ino_t inode = Inode(path);
    // The state found by this read goes into the write below, which compares it with the file to
    // notice a change in between. It must therefore be taken after mutagen's last write.
    const TAudioTags read = ReadAudioTags(DecodeFileName(path), false);
    ASSERT_EQ(ToUtf8(read.Error), "");
    TAudioEdits edits;
    row.edit(edits);
    ASSERT_EQ(ToUtf8(WriteAudioTags(DecodeFileName(path), edits, read.State)), "");
    // Compares two truth values, so a new file where the old one had room fails just as an
    // in-place write does where it had none.
    EXPECT_EQ(Inode(path) == inode, row.inPlace);
    EXPECT_EQ(MutagenDump(path, "comment"), row.comments);
    EXPECT_EQ(MutagenDump(path, "vendor"), vendor);
    if (row.picturesKept) EXPECT_EQ(MutagenDump(path, "picture"), pictures);
    else EXPECT_EQ(MutagenDump(path, "picture"), std::vector<std::string>{"picture\t3\timage/jpeg\t\t20000\t0\t0\t42424242424242424242424242424242"});
    EXPECT_EQ(DecodedAudio(path), audio);
    // A new file gets fresh padding; one written in place keeps its length.
    TAudioTags again;
    TFlacLayout layout;
    TFileStream stream;
    ASSERT_EQ(stream.Open(path), TOpenResult::Ok);
    // Calls the FLAC reader directly because the layout of the blocks is wanted, which
    // ReadAudioTags does not hand out.
    ReadFlacTags(stream, false, again, &layout);
    EXPECT_EQ(ToUtf8(again.Error), "");
    ASSERT_FALSE(layout.Blocks.empty());
    if (!row.inPlace) {
      EXPECT_EQ(layout.Blocks.back().Type, fbPadding);
      // The padding is the last metadata block and has the full fresh size, whatever room the old
      // file had; later edits can then be made in place.
      EXPECT_EQ(layout.Blocks.back().Length, kFlacFreshPadding);
    }
  }
}

// --- The writer's guarantees ---

TEST(Flac, AFullDiskLeavesTheFileAsItWas) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  const std::string path = MakeFlac(folder, "full.flac", 0);
  const TBytes before = FileBytes(path);
  // With no padding the longer tags force a new file, and the limit of half the old size stops
  // that file midway. This stands in for a full disk without filling one.
  const std::string result = test::RunUnderFileSizeLimit(before.size() / 2, [&path] {
    TAudioEdits edits;
    edits.SetText(afTitle, u"A title that needs a new file");
    // std::nullopt means that no earlier state is given to compare with, so the disk error is the
    // only reason for refusal here.
    return ToUtf8(WriteAudioTags(DecodeFileName(path), edits, std::nullopt));
  });
  EXPECT_NE(result.find("disk may be full"), std::string::npos) << result;
  EXPECT_EQ(FileBytes(path), before);
  // One entry means that the partly written new file was removed again and only the original is
  // left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(Flac, AFileChangedSinceItWasReadIsRefused) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  // Both ways of writing are tried: 4096 bytes of padding allow a write in place, and none at all
  // calls for a new file. The refusal has to come before either touches the file.
  for (const int padding : {4096, 0}) {
    SCOPED_TRACE(padding);
    const std::string path = MakeFlac(folder, "c.flac", padding);
    const TAudioTags read = ReadAudioTags(DecodeFileName(path), false);
    ASSERT_TRUE(read.State.has_value());
    // The first entry, the access time, is left alone by UTIME_OMIT; the second sets the
    // modification time to a fixed moment in the past. The content stays the same, so the time by
    // itself must be enough for the refusal.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const TBytes before = FileBytes(path);
    TAudioEdits edits;
    edits.SetText(afTitle, u"Mine");
    const std::string why = ToUtf8(WriteAudioTags(DecodeFileName(path), edits, read.State));
    EXPECT_NE(why.find("was changed by another program"), std::string::npos) << why;
    EXPECT_EQ(FileBytes(path), before);
  }
}

TEST(Flac, AFileWithHardLinksIsWrittenInPlaceOrNotAtAll) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  // A new file put under one name would leave the other name on the old content. With room in the
  // padding the write goes through for both names; without room it must be refused.
  for (const int padding : {4096, 0}) {
    SCOPED_TRACE(padding);
    // Each round has its own names, because link() fails when the new name exists already.
    const std::string path = MakeFlac(folder, "h" + std::to_string(padding) + ".flac", padding);
    const std::string other = folder / ("other" + std::to_string(padding) + ".flac");
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    const TBytes before = FileBytes(path);
    TAudioEdits edits;
    edits.SetText(afTitle, u"Linked");
    const std::string why = ToUtf8(WriteAudioTags(DecodeFileName(path), edits, std::nullopt));
    if (padding == 0) {
      EXPECT_NE(why.find("hard links"), std::string::npos) << why;
      EXPECT_EQ(FileBytes(path), before);
    } else {
      EXPECT_EQ(why, "");
      // Read through the other name: the title shows up there because both names still lead to the
      // same file.
      EXPECT_EQ(ReadAudioTags(DecodeFileName(other), false).Fields[afTitle], U({"Linked"}));
    }
    // Holds in both cases, after the write and after the refusal: the names have not come apart.
    EXPECT_EQ(Inode(path), Inode(other));
  }
}

// A file written anew keeps its mode, its ACL and its other extended attributes.
TEST(Flac, ANewFileKeepsTheModeAndTheACL) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  const std::string path = MakeFlac(folder, "m.flac", 0);
  // Set explicitly so that the mode does not depend on the umask of whoever runs the tests.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // A named user may write, the owning group only read; without ACLs only the mode is checked.
  const bool acl = std::system(("setfacl -m u:65534:rw,g::r " + Quoted(path) + " 2>/dev/null").c_str()) == 0;
  // The filesystem may not support user attributes; the checks on this one are then left out. Four
  // bytes are stored, without a terminating zero.
  const bool attribute = ::setxattr(path.c_str(), "user.zorvex.test", "kept", 4, 0) == 0;
  // Numeric ids keep the text independent of the system's user names, which the search for
  // user:65534 below needs.
  const std::string aclBefore = Command("getfacl --omit-header --numeric " + Quoted(path));
  struct stat before {};
  // Taken after setfacl, since with an ACL the group bits of the mode show its mask. The named
  // user's rw makes the mask rw-, so 0640 has become 0660 by now.
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  TAudioEdits edits;
  edits.SetText(afAlbum, u"Mode");
  ASSERT_EQ(ToUtf8(WriteAudioTags(DecodeFileName(path), edits, std::nullopt)), "");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file
  EXPECT_EQ(after.st_mode, before.st_mode);
  if (acl) {
    // Makes sure that the named user was in the ACL before the write; otherwise two plain listings
    // would match and prove nothing.
    EXPECT_NE(aclBefore.find("user:65534:rw-"), std::string::npos) << aclBefore;
    EXPECT_EQ(Command("getfacl --omit-header --numeric " + Quoted(path)), aclBefore);
  }
  if (attribute) {
    // Zeroed and larger than the value, so the four bytes read are followed by a zero and can be
    // compared as a string.
    char value[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.zorvex.test", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
}

// --- Files built byte by byte ---

TEST(Flac, DamagedFilesGiveClearErrors) {
  const TBytes good = Flac({{fbStreamInfo, StreamInfo()}, {fbVorbisComment, Comment({"TITLE=kept"})}, {fbPadding, TBytes(100)}});
  TBytes truncated = good;
  // The comment block's header is at 4 + 4 + 34 = 42 and its 26 bytes of body run from 46 to 72,
  // so the file now ends 14 bytes into the body.
  truncated.resize(60);  // inside the comment block
  TBytes pastEnd = Flac({{fbStreamInfo, StreamInfo()}, {fbVorbisComment, Comment({"TITLE=kept"})}}, {});
  // The index is the last byte of the 24-bit length in the second block's header: 42 + 3 = 45. The
  // length goes from 26 to 76. No audio follows the blocks, so the file ends at 72 and cannot
  // supply them.
  pastEnd[4 + 4 + 34 + 3] += 50;  // the comment's length, now past the end
  // The size in the tag's header is 20 and leaves out the header's own 10 bytes, which makes the
  // 30 bytes the next line fills up to.
  TBytes id3Front = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  id3Front.resize(30, 0);
  // `title` is what must still be read despite the damage: blocks and comments before the fault
  // count. `error` is also compared after the write in the rows with `writes` set.
  struct TRow {
    const char* name;
    TBytes file;
    const char* error;  // a part of the message; "" for none
    std::vector<std::u16string> title;
    // Written all the same: the damage lies in a block that a write keeps byte for byte.
    bool writes = false;
  };
  // Each row has one fault, and its message names the place or the sizes. The two damaged pictures
  // can be written because the edit leaves pictures alone and their blocks are copied, whereas a
  // damaged comment block would have to be rebuilt from an incomplete reading. 0xFFFFFFF0 is the
  // 4294967280 of the message, a claim that must be checked against the 10 bytes left before
  // memory is taken.
  const TRow rows[] = {
      {"whole", good, "", U({"kept"})},
      {"cut short inside a block", truncated, "claims 26 bytes, past the end of the file (60 bytes)", {}},
      {"a block's length past the end", pastEnd, "VORBIS_COMMENT block at offset 42 claims 76 bytes, past the end of the file (72 bytes)", {}},
      {"no marker", Str("RIFF....WAVEfmt "), "no \"fLaC\" marker at offset 0", {}},
      {"STREAMINFO missing", Flac({{fbVorbisComment, Comment({"TITLE=x"})}}), "is VORBIS_COMMENT, not STREAMINFO", {}},
      {"STREAMINFO of a wrong length", Flac({{fbStreamInfo, TBytes(20)}}), "is 20 bytes long, not 34", {}},
      {"header cut off", TBytes{'f', 'L', 'a', 'C', 0}, "inside the header of a metadata block", {}},
      {"more comments than the block holds", Flac({{fbStreamInfo, StreamInfo()}, {fbVorbisComment, Comment({"TITLE=a"}, 1000000)}}),
       "claims 1000000 comments", {}},
      {"a comment past its block",
       Flac({{fbStreamInfo, StreamInfo()}, {fbVorbisComment, [] {
                                              TBytes c = Comment({"TITLE=a", "ARTIST=b"});
                                              // ARTIST=b is 8 bytes long with its 4-byte length in
                                              // front, so 12 from the end is the low byte of that
                                              // little-endian length. TITLE comes before it and is
                                              // still read.
                                              c[c.size() - 12] = 200;  // ARTIST's length
                                              return c;
                                            }()}}),
       "comment 2 claims 200 bytes", U({"a"})},
      {"a huge picture", Flac({{fbStreamInfo, StreamInfo()}, {fbVorbisComment, Comment({"TITLE=kept"})}, {fbPicture, Picture(0xFFFFFFF0, 10)}}),
       "the picture claims 4294967280 bytes, more than the 10 left in the block", U({"kept"}), true},
      {"a picture's MIME type past its block",
       Flac({{fbStreamInfo, StreamInfo()}, {fbPicture, [] {
                                              TBytes p = Picture(0, 0);
                                              // Bytes 4 to 7 hold the MIME type's length,
                                              // big-endian, after the four bytes of the picture
                                              // type. Changing the last of them makes the length
                                              // 240.
                                              p[7] = 0xF0;
                                              return p;
                                            }()}}),
       "the MIME type claims 240 bytes", {}, true},
      {"too many blocks", Flac([] {
         // One block more than the most allowed. The first is a proper STREAMINFO, so the number
         // of blocks is the only fault.
         std::vector<TBlockSpec> blocks(kFlacMostBlocks + 1, TBlockSpec{fbPadding, {}});
         blocks[0] = {fbStreamInfo, StreamInfo()};
         return blocks;
       }()),
       "more than 65536 metadata blocks", {}},
      {"the invalid block type", Flac({{fbStreamInfo, StreamInfo()}, {fbInvalid, TBytes(4)}}), "invalid type 127", {}},
      {"an ID3v2 tag in front", Flac({{fbStreamInfo, StreamInfo()}, {fbVorbisComment, Comment({"TITLE=kept"})}}, FakeAudio(), id3Front),
       "", U({"kept"})},
  };
  test::TTempFolder folder;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder.Write("d.flac", row.file);
    const TAudioTags tags = ReadAudioTags(DecodeFileName(path), true);
    // Holds for the row without the marker too: the file still counts as FLAC, and the missing
    // marker is reported as an error instead.
    EXPECT_EQ(tags.Format, TAudioFormat::Flac);
    const std::string error = ToUtf8(tags.Error);
    if (*row.error == 0) EXPECT_EQ(error, "");
    else EXPECT_NE(error.find(row.error), std::string::npos) << error;
    EXPECT_EQ(tags.Fields[afTitle], row.title);
    // A damaged file is not written: what could not be read would be lost.
    TAudioEdits edits;
    // Edits another field than the one checked above, so that a title read back cannot come from
    // this edit.
    edits.SetText(afArtist, u"New");
    const std::string why = ToUtf8(WriteAudioTags(DecodeFileName(path), edits, tags.State));
    // The write must succeed exactly when the reading had no error or the row permits it, so a
    // refusal without reason fails as well.
    EXPECT_EQ(why.empty(), error.empty() || row.writes) << why;
    // A refused write leaves the file byte for byte as it was.
    if (!why.empty()) EXPECT_EQ(FileBytes(path), row.file);
    if (row.writes) {
      // The damaged block went through untouched: the same fault, the new field beside it.
      const TAudioTags again = ReadAudioTags(DecodeFileName(path), true);
      EXPECT_NE(ToUtf8(again.Error).find(row.error), std::string::npos) << ToUtf8(again.Error);
      EXPECT_EQ(again.Fields[afArtist], U({"New"}));
    }
  }
  // The whole file with the ID3v2 tag is written again under a new name, because the loop has
  // edited d.flac. This takes the last row of the table, so that row must stay last. The tag is
  // reported as a note and not as an error: 10 bytes of header and 20 of content give the 30.
  const TAudioTags front = ReadAudioTags(DecodeFileName(folder.Write("f.flac", rows[std::size(rows) - 1].file)), false);
  ASSERT_EQ(front.Notes.size(), 1u);
  EXPECT_NE(ToUtf8(front.Notes[0]).find("ID3v2 tag of 30 bytes"), std::string::npos);
}

// APPLICATION, SEEKTABLE, CUESHEET and blocks of types not known yet pass through a write
// byte for byte and in their order, the ID3v2 tag in front too, and the audio is not
// touched.
TEST(Flac, BlocksNotReadAreKeptAsTheyAre) {
  TBytes id3Front = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6};
  // The bodies from here on are filler with different content in each, enough to tell them apart:
  // the writer is to copy these blocks, not to interpret them.
  const TBytes application = Str("ZRVXsome private data");
  const TBytes seekTable(36, 0x11);
  const TBytes cueSheet(432, 0x22);
  const TBytes reserved = Str("type 9");
  const TBytes audio = FakeAudio();
  // With 0 there is still a PADDING block, of length zero, so the same list of types is expected
  // both times. The title grows by ten bytes, which 2000 bytes of padding can take up and an empty
  // one cannot.
  for (const int padding : {2000, 0}) {
    SCOPED_TRACE(padding);
    const TBytes file = Flac({{fbStreamInfo, StreamInfo()},
                              {fbApplication, application},
                              {fbSeekTable, seekTable},
                              {fbVorbisComment, Comment({"TITLE=t", "X=y"})},
                              {fbCueSheet, cueSheet},
                              {9, reserved},
                              {fbPadding, TBytes(std::size_t(padding))}},
                             audio, id3Front);
    TMemoryStream stream(file);
    TAudioEdits edits;
    edits.SetText(afTitle, u"A new title");
    TFlacWritePlan plan;
    ASSERT_EQ(ToUtf8(PlanFlacWrite(stream, edits, false, plan)), "");
    EXPECT_EQ(plan.InPlace, padding != 0);
    // Puts together what the file would hold after the write: the planned head, then the old file
    // from where its audio starts. The head includes the ID3v2 tag in front, as the next check
    // shows.
    TBytes written = plan.Head;
    written.insert(written.end(), file.begin() + std::ptrdiff_t(plan.OldAudioStart), file.end());
    EXPECT_TRUE(std::equal(id3Front.begin(), id3Front.end(), written.begin()));
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), written.end() - std::ptrdiff_t(audio.size())));
    TMemoryStream again(written);
    TAudioTags tags;
    TFlacLayout layout;
    ReadFlacTags(again, false, tags, &layout);
    EXPECT_EQ(ToUtf8(tags.Error), "");
    EXPECT_EQ(tags.Fields[afTitle], U({"A new title"}));
    // X=y, the one key without a field of its own.
    EXPECT_EQ(tags.OtherFields.size(), 1u);
    EXPECT_EQ(ToUtf8(tags.Vendor), "test");
    std::vector<std::uint8_t> types;
    for (const TFlacBlock& block : layout.Blocks) types.push_back(block.Type);
    EXPECT_EQ(types, (std::vector<std::uint8_t>{fbStreamInfo, fbApplication, fbSeekTable, fbVorbisComment, fbCueSheet, 9, fbPadding}));
    // A block's Offset counts from the start of the file, the ID3v2 tag included, and points at
    // its 4-byte header; the body comes after that.
    const auto body = [&](std::size_t i) {
      const TFlacBlock& b = layout.Blocks[i];
      return TBytes(written.begin() + std::ptrdiff_t(b.Offset + 4), written.begin() + std::ptrdiff_t(b.Offset + 4 + b.Length));
    };
    EXPECT_EQ(body(1), application);
    EXPECT_EQ(body(2), seekTable);
    EXPECT_EQ(body(4), cueSheet);
    EXPECT_EQ(body(5), reserved);
  }
}

// A file without a Vorbis comment gets one right after STREAMINFO; the room of a large
// padding is given back rather than kept, unless the file must be written in place.
TEST(Flac, CommentAddedAndLargePaddingGivenBack) {
  TAudioEdits edits;
  edits.SetText(afArtist, u"First; Second");
  // 500 bytes of padding are enough for the new comment block with its own header, so adding a
  // block need not mean a new file.
  const TBytes bare = Flac({{fbStreamInfo, StreamInfo()}, {fbPadding, TBytes(500)}});
  TMemoryStream stream(bare);
  TFlacWritePlan plan;
  ASSERT_EQ(ToUtf8(PlanFlacWrite(stream, edits, false, plan)), "");
  EXPECT_TRUE(plan.InPlace);
  // The head alone, without audio, is enough for the reader to find the blocks.
  TMemoryStream written(plan.Head);
  TAudioTags tags;
  TFlacLayout layout;
  ReadFlacTags(written, false, tags, &layout);
  EXPECT_EQ(tags.Fields[afArtist], U({"First", "Second"}));
  // STREAMINFO, the new comment and what remains of the padding.
  ASSERT_EQ(layout.Blocks.size(), 3u);
  EXPECT_EQ(layout.Blocks[1].Type, fbVorbisComment);

  // 3 << 20 is 3145728 bytes, far more than the tags need but still within the 24 bits of a
  // block's length.
  const TBytes padded = Flac({{fbStreamInfo, StreamInfo()}, {fbPadding, TBytes(3 << 20)}});
  for (const bool keepAny : {false, true}) {
    SCOPED_TRACE(keepAny);
    TMemoryStream big(padded);
    // The third argument overrules the limit on padding: with true the whole room is kept and the
    // write stays in place, with false a new and much smaller head is planned.
    ASSERT_EQ(ToUtf8(PlanFlacWrite(big, edits, keepAny, plan)), "");
    EXPECT_EQ(plan.InPlace, keepAny);
    if (!keepAny) EXPECT_LT(plan.Head.size(), 20000u);
  }
}

}  // namespace
}  // namespace zorvex
