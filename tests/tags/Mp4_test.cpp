// The MP4 reader and writer: real AAC and ALAC files made by ffmpeg and tagged by
// python3-mutagen, read here and compared with mutagen's reading; files written here read
// back by mutagen with their other items, covers and decoded audio unchanged, moov before
// the audio growing and shrinking; the writer's guarantees; and files built byte by byte,
// damaged ones among them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "tags/AudioTags.h"
#include "tags/Mp4.h"
#include "tests/FileSizeLimit.h"
#include "tests/tags/Mp4Builder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using namespace test::mp4;

// The absolute path ties the checks in MissingTools and the later runs to the same interpreter,
// whatever python3 comes first in PATH.
constexpr const char* kPython = "/usr/bin/python3";

// Wraps the string in single quotes for the shell. A quote inside closes the quoting, adds an
// escaped quote and opens it again, so it's becomes 'it'\''s'. File names and tag values with
// spaces, semicolons or dollar signs reach the program as one argument.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's standard output; its status in `status`.
std::string Command(const std::string& command, int* status = nullptr) {
  // When popen fails, `status` is left as it was. Callers therefore start it at -1, so that a
  // command that was not started counts as failed.
  std::string out;
  // The added redirection binds to the last command of a pipeline. DecodedAudio therefore silences
  // ffmpeg itself, ahead of its pipe to md5sum.
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // This is the wait status of the shell, not a plain exit code, so it is fit for comparing with
  // 0. For a pipeline it tells how the last command ended, not the earlier ones.
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

// The build has to define ZORVEX_TAGS_TEST_DIR as the folder holding the script.
std::string MutagenScript() { return (std::filesystem::path(ZORVEX_TAGS_TEST_DIR) / "mp4_mutagen.py").string(); }

// Why the tools the real-file tests need are missing; empty when they are there.
std::string MissingTools() {
  // The shell's own exit status is used: a program that is not found gives a nonzero value just as
  // a failing one does.
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) return "ffmpeg is not installed";
  if (std::system((std::string(kPython) + " -c 'import mutagen.mp4' 2>/dev/null").c_str()) != 0)
    return "python3-mutagen is not installed";
  return {};
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would go on. It has to stand directly in the
// test's body, before any file is made.
#define SKIP_WITHOUT_TOOLS()                                                       \
  if (const std::string missing = MissingTools(); !missing.empty())                 \
    GTEST_SKIP() << missing << "; the tests with real MP4 files are skipped"

// The kinds of file made: the codec, and whether moov goes before the audio.
enum TKind { kAacAtEnd, kAacFastStart, kAlacFastStart };
const char* KindName(TKind kind) {
  return kind == kAacAtEnd ? "AAC, moov after mdat" : kind == kAacFastStart ? "AAC, moov first" : "ALAC, moov first";
}

// Half a second of a tone, stereo for AAC, mono for ALAC, made by ffmpeg.
std::string MakeMp4(const test::TTempFolder& folder, const std::string& name, TKind kind) {
  // The option -y overwrites an earlier file, so the rows of a test can reuse one name in the same
  // folder. The status is checked with EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  const std::string path = folder / name;
  const std::string command = std::string("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.5 ") +
                              (kind == kAlacFastStart ? "-c:a alac" : "-ac 2 -c:a aac -b:a 96k") +
                              (kind == kAacAtEnd ? "" : " -movflags +faststart") + " " + Quoted(path);
  int status = -1;
  Command(command, &status);
  EXPECT_EQ(status, 0) << command;
  return path;
}

// Tags the file with mutagen (see mp4_mutagen.py).
void MutagenTag(const std::string& path, int padding, const std::vector<std::string>& items) {
  // The padding goes to the script as a number, and each item as an argument of its own in
  // key=value form, or @png: and @jpeg: with a path for covers. The ASSERT at the end returns from
  // this helper, not from the calling test.
  std::string command = std::string(kPython) + " " + Quoted(MutagenScript()) + " tag " + Quoted(path) + " " +
                        std::to_string(padding);
  for (const std::string& item : items) command += " " + Quoted(item);
  int status = -1;
  Command(command, &status);
  ASSERT_EQ(status, 0) << command;
}

// Splits the text at newlines, drops empty lines and, when `kind` is given, keeps the lines that
// begin with it and a tab. The tab makes the match one of the whole first column, not of a prefix.
std::vector<std::string> Lines(const std::string& out, const std::string& kind) {
  std::vector<std::string> lines;
  for (std::size_t from = 0, end; from < out.size(); from = end + 1) {
    end = out.find('\n', from);
    // A last line without its newline still counts; `from` then becomes size + 1 and the loop
    // ends.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(from, end - from);
    if (!line.empty() && (kind.empty() || line.rfind(kind + "\t", 0) == 0)) lines.push_back(line);
  }
  return lines;
}

// Mutagen's reading, line by line; lines of one kind only when `kind` is given.
std::vector<std::string> MutagenDump(const std::string& path, const std::string& kind = "") {
  return Lines(Command(std::string(kPython) + " " + Quoted(MutagenScript()) + " dump " + Quoted(path)), kind);
}

// The first 16 bytes at most, two lower-case digits for each, so 0x0A gives "0a". Shorter pictures
// give a shorter string.
std::string Hex16(const std::vector<std::uint8_t>& bytes) {
  std::string hex;
  for (std::size_t i = 0; i < std::min<std::size_t>(16, bytes.size()); ++i) {
    // Two digits and the terminating zero.
    char b[3];
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    hex += b;
  }
  return hex;
}

// Our reading in the lines of mp4_mutagen.py's dump, without the info line.
std::vector<std::string> OurDump(const TAudioTags& tags, const std::string& kind = "") {
  // Fields come first, in the order of the TAudioField values, then the other items, then the
  // pictures. The comparisons with MutagenDump are of whole vectors, so a change of order or of a
  // tab here has to be made in the script too.
  std::string out;
  for (int field = 0; field < afFieldCount; ++field)
    for (const std::u16string& value : tags.Fields[field])
      out += "field\t" + ToUtf8(AudioFieldName(TAudioField(field))) + "\t" + ToUtf8(value) + "\n";
  for (const auto& [key, value] : tags.OtherFields) out += "other\t" + ToUtf8(key) + "\t" + ToUtf8(value) + "\n";
  for (const TAudioPicture& p : tags.Pictures)
    out += "picture\t" + p.Mime + "\t" + std::to_string(p.Size) + "\t" + Hex16(p.Bytes) + "\n";
  return Lines(out, kind);
}

// Unlike Lines, this filters a dump already taken, so one run of the script serves several
// comparisons.
std::vector<std::string> OfKind(const std::vector<std::string>& lines, const std::string& kind) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    if (line.rfind(kind + "\t", 0) == 0) out.push_back(line);
  return out;
}

// The complement of OfKind. The tests use it to take the info line out of mutagen's dump, since
// OurDump has none.
std::vector<std::string> Without(const std::vector<std::string>& lines, const std::string& kind) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    if (line.rfind(kind + "\t", 0) != 0) out.push_back(line);
  return out;
}

// The decoded audio's MD5 sum.
std::string DecodedAudio(const std::string& path) {
  int status = -1;
  // Mapping 0:a leaves out a cover, which ffmpeg shows as a video stream, and raw 16-bit samples
  // carry no header or tags. The sum therefore depends on the sound alone and can be compared
  // before and after a write.
  const std::string sum = Command("ffmpeg -v error -i " + Quoted(path) + " -map 0:a -f s16le - 2>/dev/null | md5sum", &status);
  EXPECT_EQ(status, 0) << "decoding " << path;
  // md5sum prints 32 digits, two spaces, a dash for standard input and a newline: 32 + 2 + 1 + 1 =
  // 36.
  EXPECT_EQ(sum.size(), 36u) << sum;
  // The status above is that of md5sum, which succeeds on empty input as well. This check catches
  // an ffmpeg that gave no samples, which would otherwise make two broken files compare equal.
  EXPECT_EQ(sum.rfind("d41d8cd98f00b204e9800998ecf8427e", 0), std::string::npos) << "nothing decoded from " << path;
  return sum;
}

// Writes repeatable filler, not a real image; the kind of picture is told by the prefix given to
// the script.
std::string PictureFile(const test::TTempFolder& folder, const std::string& name, std::size_t size, std::uint8_t seed) {
  TBytes bytes(size);
  // The term i * 7 repeats after 256 bytes, so i >> 8 shifts every following block by one. With
  // seed 1, byte 0 is 1, byte 1 is 8 and byte 256 is 2, so a block that is lost or moved shows in
  // a comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 7 + (i >> 8));
  return folder.Write(name, bytes);
}

// Tells a write in place, which keeps the inode, from a new file put under the old name.
ino_t Inode(const std::string& path) {
  // Zeroed, so that a failed stat gives inode 0 instead of a stray value.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

TBytes FileBytes(const std::string& path) {
  const std::string s = test::ReadWholeFile(path);
  return TBytes(s.begin(), s.end());
}

// UTF-8 literals to the UTF-16 vector type that TAudioTags keeps in Fields, for comparing them
// directly.
std::vector<std::u16string> U(std::initializer_list<const char*> values) {
  std::vector<std::u16string> out;
  for (const char* v : values) out.push_back(FromUtf8(v));
  return out;
}

// Parses the stream afresh and returns where its atoms lie. Without `tags` what was read, its
// Error included, is dropped, so a test that cares about errors passes its own object.
TMp4Layout LayoutOf(TStream& stream, TAudioTags* tags = nullptr) {
  TAudioTags read;
  TMp4Layout layout;
  ReadMp4Tags(stream, true, tags ? *tags : read, &layout);
  return layout;
}

// The first bytes of every chunk: what a write must leave where the chunk offsets point.
std::vector<TBytes> Chunks(TStream& stream) {
  std::vector<TBytes> chunks;
  // The offsets are taken from the stream's own tables at every call, so comparing the result
  // before and after a write tests the rewritten table and the place of the audio together. In a
  // built movie the chunks begin with 0x40, 0x5E and 0x7C, so an offset to the wrong chunk shows.
  for (const std::uint64_t offset : Mp4ChunkOffsets(stream, LayoutOf(stream))) {
    TBytes b(8);
    stream.Seek(offset);
    // A chunk that starts less than 8 bytes before the end gives what was read, without zeros made
    // up behind it.
    b.resize(stream.Read(b.data(), b.size()));
    chunks.push_back(b);
  }
  return chunks;
}

// --- Reading real files ---

TEST(Mp4, ReadsWhatMutagenWrote) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  const std::string png = PictureFile(folder, "a.png", 5000, 1), jpeg = PictureFile(folder, "b.jpg", 70000, 9);
  struct TRow {
    const char* name;
    TKind kind;
    std::vector<std::string> items;
  };
  // The literals break after \xA9 where the key goes on with a letter that is also a hex digit, as
  // in ART, alb, day and cmt, or the escape would swallow it. The values cover a repeated key, a
  // separator and an equals sign inside a value, and a character that needs two UTF-16 units.
  const std::vector<std::string> every = {
      "\xC2\xA9nam=Das Lied", "\xC2\xA9" "ART=Anna", "\xC2\xA9" "ART=Bj\xC3\xB6rk", "\xC2\xA9" "alb=\xE6\x97\xA5\xE6\x9C\xAC",
      "aART=Various", "\xC2\xA9" "day=2001-05-03", "trkn=3/12", "disk=1/2", "\xC2\xA9gen=Rock", "\xC2\xA9gen=Pop",
      "\xC2\xA9" "cmt=a; b", "tmpo=120", "cpil=1", "----:com.apple.iTunes:MusicBrainz Track Id=abc",
      "----:com.apple.iTunes:EQUATION=e=mc\xC2\xB2 \xF0\x9D\x84\x9E", "@png:" + png, "@jpeg:" + jpeg};
  const TRow rows[] = {
      {"every field, several values, other items, covers", kAacFastStart, every},
      {"the same behind the audio", kAacAtEnd, every},
      {"ALAC, a track without its total", kAlacFastStart, {"\xC2\xA9nam=t", "trkn=4", "disk=0/3"}},
      {"no tags at all", kAacAtEnd, {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = MakeMp4(folder, "r.m4a", row.kind);
    MutagenTag(path, 100, row.items);
    const TAudioTags tags = ReadAudioTags(DecodeFileName(path), true);
    EXPECT_EQ(ToUtf8(tags.Error), "");
    EXPECT_EQ(tags.Format, TAudioFormat::MP4);
    const std::vector<std::string> theirs = MutagenDump(path);
    EXPECT_EQ(OurDump(tags), Without(theirs, "info"));
    // The JPEG is the last item in `every`, so it is the last picture. The dump shows just a
    // picture's size and first 16 bytes; this compares the whole 70000.
    if (!tags.Pictures.empty()) EXPECT_EQ(tags.Pictures.back().Bytes, FileBytes(jpeg));

    // Without the pictures' bytes: the same pictures, nothing loaded.
    const TAudioTags light = ReadAudioTags(DecodeFileName(path), false);
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(light.Pictures.size(), tags.Pictures.size());
    for (std::size_t i = 0; i < light.Pictures.size(); ++i) {
      EXPECT_TRUE(light.Pictures[i].Bytes.empty());
      EXPECT_EQ(light.Pictures[i].Size, tags.Pictures[i].Size);
      EXPECT_EQ(light.Pictures[i].Mime, tags.Pictures[i].Mime);
    }

    // The audio's facts, to mutagen's rounding: codec, rate, channels, bits of a lossless
    // codec, length, bit rate.
    const std::vector<std::string> info = OfKind(theirs, "info");
    // Fatal, because info[0] is parsed next.
    ASSERT_EQ(info.size(), 1u);
    char codec[16] = {};
    unsigned rate = 0, channels = 0, bits = 0, bitRate = 0;
    double seconds = 0;
    // The width 15 leaves room for the terminating zero in codec[16]. The result 6 means that
    // every column was there and could be converted.
    ASSERT_EQ(std::sscanf(info[0].c_str(), "info\t%15s\t%u\t%u\t%u\t%lf\t%u", codec, &rate, &channels, &bits, &seconds, &bitRate), 6);
    EXPECT_EQ(ToUtf8(tags.Audio.Codec), codec);
    EXPECT_EQ(tags.Audio.SampleRate, rate);
    EXPECT_EQ(tags.Audio.Channels, channels);
    // Bits per sample are expected for ALAC alone; for AAC our reader is to give 0, whatever
    // mutagen prints.
    EXPECT_EQ(tags.Audio.BitsPerSample, row.kind == kAlacFastStart ? bits : 0u);
    // Wide enough for a length rounded to three decimals, which is off by 0.0005 at most.
    EXPECT_NEAR(tags.Audio.Seconds, seconds, 0.0006);
    EXPECT_NEAR(double(tags.Audio.BitRate), double(bitRate), bitRate * 0.01);
    // The sample count and the length must agree with each other, not just with mutagen: 22050
    // samples at 44100 Hz have to give 0.5 s.
    EXPECT_NEAR(double(tags.Audio.Samples) / tags.Audio.SampleRate, tags.Audio.Seconds, 1e-6);
  }
}

// A genre as an ID3v1 number ("gnre", which mutagen reads but does not write), and a file
// tagged by nobody (ffmpeg's own encoder item), read as mutagen reads them.
TEST(Mp4, ReadsGenreNumbersAndUntaggedFiles) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  // A gnre value is the ID3v1 number plus one: 18 stands for genre 17, Rock, and 126 for genre
  // 125, Dance Hall. Two such atoms must give two values, in file order.
  const std::string built = folder.Write("g.m4a", Movie({{TextItem("\xA9" "ART", {"x"}), Atom("gnre", Data(0, Big16(18))),
                                                          Atom("gnre", Data(0, Big16(126)))}}));
  const std::string untagged = MakeMp4(folder, "u.m4a", kAacAtEnd);
  for (const std::string& path : {built, untagged}) {
    SCOPED_TRACE(path);
    const TAudioTags tags = ReadAudioTags(DecodeFileName(path), true);
    EXPECT_EQ(ToUtf8(tags.Error), "");
    EXPECT_EQ(OurDump(tags), Without(MutagenDump(path), "info"));
  }
  EXPECT_EQ(ReadAudioTags(DecodeFileName(built), false).Fields[afGenre], U({"Rock", "Dance Hall"}));
}

// --- Writing real files ---

TEST(Mp4, WrittenFilesReadBackByMutagen) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  // The 3000-byte cover is in every row's file. The 1500000-byte one is there just for the row
  // where moov has to shrink.
  const std::string cover = PictureFile(folder, "cover.png", 3000, 5);
  const std::string huge = PictureFile(folder, "huge.jpg", 1500000, 3);
  const std::vector<std::string> before = {"\xC2\xA9nam=Old", "\xC2\xA9" "ART=A", "trkn=2/9", "tmpo=99",
                                           "----:com.apple.iTunes:CUSTOM=kept", "@png:" + cover};
  std::vector<std::string> withHuge = before;
  withHuge.push_back("@jpeg:" + huge);
  // 200000 bytes cannot fit into the 500 bytes of padding that its rows ask for, so the file has
  // to be written anew. Setting Pictures replaces the whole list: the PNG already there goes, and
  // one picture is expected afterwards.
  const auto bigCover = [](TAudioEdits& e) {
    std::vector<TAudioPicture> pictures;
    TAudioPicture p;
    p.Mime = "image/jpeg";
    p.Bytes.assign(200000, 0x42);
    p.Size = p.Bytes.size();
    pictures.push_back(p);
    e.Pictures = pictures;
  };
  struct TRow {
    const char* name;
    TKind kind;
    int padding;
    bool huge;
    std::function<void(TAudioEdits&)> edit;
    bool inPlace;
    std::vector<std::string> fields;  // mutagen's field lines after the write
    int pictures;                     // -1: as they were; else the pictures' count after it
  };
  const std::vector<std::string> unchangedFields = {"field\tTitle\tOld", "field\tArtist\tA", "field\tTrack\t2/9"};
  const TRow rows[] = {
      {"fields within the padding", kAacFastStart, 2000, false,
       [](TAudioEdits& e) {
         e.SetText(afTitle, u"Neu \u00fc");
         // One text with the separator "; " is to be stored as two artists, as the expected lines
         // below show.
         e.SetText(afArtist, u"X; Y");
         e.SetText(afGenre, u"Jazz");
       },
       true, {"field\tTitle\tNeu \xC3\xBC", "field\tArtist\tX", "field\tArtist\tY", "field\tTrack\t2/9", "field\tGenre\tJazz"}, -1},
      {"fields without padding, moov first: it grows", kAacFastStart, 0, false,
       [](TAudioEdits& e) { e.SetText(afAlbum, u"A longer new album name"); }, false,
       {"field\tTitle\tOld", "field\tArtist\tA", "field\tAlbum\tA longer new album name", "field\tTrack\t2/9"}, -1},
      {"fields without padding, moov after the audio", kAacAtEnd, 0, false,
       [](TAudioEdits& e) {
         e.SetText(afTrack, u"5");
         e.SetText(afDisc, u"1/2");
         // Setting an empty text removes the field: the expected lines have no artist.
         e.SetText(afArtist, u"");
       },
       false, {"field\tTitle\tOld", "field\tTrack\t5", "field\tDisc\t1/2"}, -1},
      {"a big cover added, moov first", kAacFastStart, 500, false, bigCover, false, unchangedFields, 1},
      {"a big cover added to ALAC, moov first", kAlacFastStart, 500, false, bigCover, false, unchangedFields, 1},
      {"a big cover added, moov after the audio", kAacAtEnd, 500, false, bigCover, false, unchangedFields, 1},
      {"a huge cover removed, moov first: it shrinks", kAacFastStart, 0, true,
       [](TAudioEdits& e) { e.Pictures = std::vector<TAudioPicture>(); }, false, unchangedFields, 0},
      {"a year written in place of the room a small cover left", kAlacFastStart, 0, false,
       [](TAudioEdits& e) {
         // Dropping the 3000-byte cover frees more than the year needs, so this row expects a
         // write in place although the file was tagged with no padding.
         e.Pictures = std::vector<TAudioPicture>();
         e.SetText(afDate, u"1999");
       },
       true, {"field\tTitle\tOld", "field\tArtist\tA", "field\tYear\t1999", "field\tTrack\t2/9"}, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    SCOPED_TRACE(KindName(row.kind));
    const std::string path = MakeMp4(folder, "w.m4a", row.kind);
    MutagenTag(path, row.padding, row.huge ? withHuge : before);
    // Everything to compare with is taken after tagging and before the write: the sound, the dump,
    // the inode and the size.
    const std::string audio = DecodedAudio(path);
    const std::vector<std::string> was = MutagenDump(path);
    const ino_t inode = Inode(path);
    const std::uint64_t size = std::filesystem::file_size(path);
    const TAudioTags read = ReadAudioTags(DecodeFileName(path), false);
    ASSERT_EQ(ToUtf8(read.Error), "");
    // The read supplies State, which the write below gets back to tell whether the file changed in
    // between.
    TAudioEdits edits;
    row.edit(edits);
    ASSERT_EQ(ToUtf8(WriteAudioTags(DecodeFileName(path), edits, read.State)), "");
    // Checked in both directions: a row meant for a write in place must not make a new file, and a
    // row that needs a new file must not have been patched.
    EXPECT_EQ(Inode(path) == inode, row.inPlace);
    if (row.inPlace) EXPECT_EQ(std::filesystem::file_size(path), size);
    const std::vector<std::string> now = MutagenDump(path);
    EXPECT_EQ(OfKind(now, "field"), row.fields);
    EXPECT_EQ(OfKind(now, "other"), OfKind(was, "other"));
    if (row.pictures < 0) EXPECT_EQ(OfKind(now, "picture"), OfKind(was, "picture"));
    else EXPECT_EQ(OfKind(now, "picture").size(), std::size_t(row.pictures));
    // The codec, rates, channels and length that mutagen reports must come through, whatever
    // became of the size of moov.
    EXPECT_EQ(OfKind(now, "info"), OfKind(was, "info"));
    // The strongest check on the chunk offsets: were they not moved by as much as the audio,
    // ffmpeg would decode other bytes or none.
    EXPECT_EQ(DecodedAudio(path), audio);
    // Read back here too, whole; a file written anew has the fresh room after its list.
    TFileStream stream;
    ASSERT_EQ(stream.Open(path), TOpenResult::Ok);
    TAudioTags again;
    const TMp4Layout layout = LayoutOf(stream, &again);
    EXPECT_EQ(ToUtf8(again.Error), "");
    EXPECT_EQ(OurDump(again), Without(now, "info"));
    if (!row.inPlace) {
      // The pointers below lead into `layout`, which has to outlive them.
      const TMp4Atom* moov = layout.Moov();
      ASSERT_NE(moov, nullptr);
      const TMp4Atom* meta = nullptr;
      for (const TMp4Atom& a : moov->Children)
        if (a.Type == Mp4Type("udta"))
          for (const TMp4Atom& b : a.Children)
            if (b.Type == Mp4Type("meta")) meta = &b;
      ASSERT_NE(meta, nullptr);
      ASSERT_GE(meta->Children.size(), 2u);
      // The fresh room must be the last atom in meta and have exactly the agreed size, header
      // included, so that a later edit can use it without a new file.
      EXPECT_EQ(meta->Children.back().Type, Mp4Type("free"));
      EXPECT_EQ(meta->Children.back().Size, kMp4FreshPadding);
    }
  }
}

// --- The writer's guarantees ---

TEST(Mp4, AFullDiskLeavesTheFileAsItWas) {
  SKIP_WITHOUT_TOOLS();
  test::TTempFolder folder;
  for (const TKind kind : {kAacFastStart, kAacAtEnd}) {
    SCOPED_TRACE(KindName(kind));
    const std::string path = MakeMp4(folder, "full.m4a", kind);
    // No padding, and below a longer title than "t", so the edit cannot be done in place.
    MutagenTag(path, 0, {"\xC2\xA9nam=t"});
    const TBytes before = FileBytes(path);
    // Half of the file's size is too little for a whole copy, so the write fails partway, as on a
    // full disk.
    const std::string result = test::RunUnderFileSizeLimit(before.size() / 2, [&path] {
      TAudioEdits edits;
      edits.SetText(afTitle, u"A title that needs a new file");
      return ToUtf8(WriteAudioTags(DecodeFileName(path), edits, std::nullopt));
    });
    EXPECT_NE(result.find("disk may be full"), std::string::npos) << result;
    EXPECT_EQ(FileBytes(path), before);
    // One entry means that the failed write left no temporary file behind. Both kinds use the same
    // name, so the count holds in the second round too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()), 1);
  }
}

// A file changed since it was read is refused; one of several hard links is written in
// place or not at all.
TEST(Mp4, ChangedFilesAndHardLinks) {
  test::TTempFolder folder;
  // With 4096 bytes free in meta the new title fits in place; with 0 it takes a new file. The two
  // must act differently once the file has a second name.
  for (const std::uint32_t room : {4096u, 0u}) {
    SCOPED_TRACE(room);
    TMovie movie;
    movie.Items = {TextItem("\xA9nam", {"t"})};
    movie.MetaFree = room;
    const std::string path = folder.Write("c" + std::to_string(room) + ".m4a", Movie(movie));
    const TAudioTags read = ReadAudioTags(DecodeFileName(path), false);
    ASSERT_TRUE(read.State.has_value());
    // The access time is left alone and the modification time set to a fixed past second. Size and
    // contents stay the same, so the time is what gives the change away.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    TBytes before = FileBytes(path);
    TAudioEdits edits;
    edits.SetText(afTitle, u"Linked");
    std::string why = ToUtf8(WriteAudioTags(DecodeFileName(path), edits, read.State));
    EXPECT_NE(why.find("was changed by another program"), std::string::npos) << why;
    // A refusal must leave the bytes as they were.
    EXPECT_EQ(FileBytes(path), before);

    const std::string other = folder / ("other" + std::to_string(room) + ".m4a");
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    // No state is passed this time: the one read earlier no longer matches the file and would be
    // refused before the links matter.
    why = ToUtf8(WriteAudioTags(DecodeFileName(path), edits, std::nullopt));
    // A new file would take over one name and leave the other on the old contents, so without room
    // the write is refused.
    if (room == 0) {
      EXPECT_NE(why.find("hard links"), std::string::npos) << why;
      EXPECT_EQ(FileBytes(path), before);
    } else {
      EXPECT_EQ(why, "");
      // Read through the other name: the edit reached the file that both names share.
      EXPECT_EQ(ReadAudioTags(DecodeFileName(other), false).Fields[afTitle], U({"Linked"}));
    }
    // Holds after the refusal and after the write alike: the two names still lead to one file.
    EXPECT_EQ(Inode(path), Inode(other));
  }
}

// --- Files built byte by byte ---

TEST(Mp4, DamagedFilesGiveClearErrors) {
  const TBytes good = Movie({{TextItem("\xA9nam", {"kept"})}});
  TBytes truncated = good;
  // With moov first, mdat is the last atom. The title can still be read, yet the file counts as
  // damaged.
  truncated.resize(truncated.size() - 5);  // inside mdat
  // This ftyp takes 16 bytes, which gives the offsets in the messages below. In the first of them
  // moov starts at 16, its child udta at 24, and moov ends at 16 + 8 + 16 = 40.
  const TBytes ftyp = Atom("ftyp", Str("M4A ") += Big32(0));
  const auto file = [&](const TBytes& rest) {
    TBytes b = ftyp;
    return b += rest;
  };
  TBytes many;
  // The loop runs one step past the limit, so the free atoms alone exceed it.
  for (std::size_t i = 0; i <= kMp4MostAtoms; ++i) many += Atom("free", {});
  struct TRow {
    const char* name;
    TBytes file;
    const char* error;  // a part of the message; "" for none
    std::vector<std::u16string> title;
    // Written all the same: the damage lies in an item that a write keeps byte for byte.
    bool writes = false;
  };
  // Inside moov a size of 0 is an error, since just an atom at the top level may run to the end of
  // the file that way. The row with the size 1 has no bytes left for the 64-bit size it announces.
  // The last two rows differ in depth: a broken data atom stops the reading of the list and blocks
  // a write, a short number pair does neither.
  const TRow rows[] = {
      {"whole", good, "", U({"kept"})},
      {"cut short inside mdat", truncated, "\"mdat\" at offset", U({"kept"})},
      {"an atom past its parent", file(Atom("moov", AtomClaiming("udta", 400, TBytes(8)))),
       "The atom \"udta\" at offset 24 claims 400 bytes, past the end of its parent \"moov\" at offset 40", {}},
      {"an atom past the end of the file", file(AtomClaiming("moov", 5000, TBytes(20))),
       "The atom \"moov\" at offset 16 claims 5000 bytes, past the end of the file (44 bytes)", {}},
      {"zero-size atoms inside moov", file(Atom("moov", TBytes(32, 0))), "has the size 0 inside \"moov\"", {}},
      {"a size less than its header", file(Atom("moov", AtomClaiming("trak", 4, TBytes(8)))), "gives the size 4, less than its own header", {}},
      {"a 64-bit size cut off", file(Atom("moov", Big32(1) += Str("trak"))), "has a 64-bit size that is cut off", {}},
      {"too many atoms", file(many), "more than 100000 atoms", {}},
      {"no moov", file(Atom("mdat", TBytes(10))), "has no \"moov\" atom", {}},
      {"no atoms at all", Str("\x01\x02\x03\x04\x05\x06\x07\x08 and more"), "no \"ftyp\" atom at offset 0", {}},
      {"shorter than a header", Str("abc"), "only 3 bytes long", {}},
      {"a data atom too short",
       Movie({{TextItem("\xA9" "ART", {"a"}), Atom("\xA9nam", Atom("data", TBytes(3))), TextItem("\xA9" "alb", {"b"})}}),
       "too short for its type and locale", {}},
      {"a number pair too short", Movie({{TextItem("\xA9nam", {"kept"}), Atom("trkn", Data(0, TBytes(3)))}}),
       "holds a number pair of 3 bytes", U({"kept"}), true},
  };
  test::TTempFolder folder;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder.Write("d.m4a", row.file);
    const TAudioTags tags = ReadAudioTags(DecodeFileName(path), true);
    // Expected even for three bytes or for a file without any atoms, so that the error is reported
    // as one of an MP4 file.
    EXPECT_EQ(tags.Format, TAudioFormat::MP4);
    const std::string error = ToUtf8(tags.Error);
    if (*row.error == 0) EXPECT_EQ(error, "");
    else EXPECT_NE(error.find(row.error), std::string::npos) << error;
    EXPECT_EQ(tags.Fields[afTitle], row.title);
    // A damaged file is not written: what could not be read would be lost.
    TAudioEdits edits;
    edits.SetText(afTitle, u"New");
    const std::string why = ToUtf8(WriteAudioTags(DecodeFileName(path), edits, tags.State));
    // The write must succeed exactly when the read gave no error or the row allows it; a write
    // that goes through where it should be refused fails here too.
    EXPECT_EQ(why.empty(), error.empty() || row.writes) << why;
    if (!why.empty()) EXPECT_EQ(FileBytes(path), row.file);
    if (row.writes) {
      // The damaged item went through untouched: the same fault, the new title beside it.
      const TAudioTags again = ReadAudioTags(DecodeFileName(path), true);
      EXPECT_NE(ToUtf8(again.Error).find(row.error), std::string::npos) << ToUtf8(again.Error);
      EXPECT_EQ(again.Fields[afTitle], U({"New"}));
    }
  }
}

// Built files of every shape the writer handles: the chunk offsets moved with moov, or
// not when moov is behind the audio; 64-bit offsets and sizes; QuickTime's meta; the list
// made where there was none; a free atom after moov used as room; the items not edited
// kept byte for byte.
TEST(Mp4, WritesEveryShape) {
  const TBytes kept = FreeformItem("CUSTOM", "kept");
  const TBytes tempo = Atom("tmpo", Data(21, Big16(120)));
  // One covr item with two data atoms, a JPEG and a PNG, so the order and the kinds of several
  // covers are tested as well.
  const TBytes covers = Atom("covr", Data(13, Str("\xFF\xD8jpeg")) += Data(14, Str("\x89PNGpng")));
  const std::vector<TBytes> items = {TextItem("\xA9nam", {"Old"}), kept, tempo, covers, Atom("gnre", Data(0, Big16(18)))};
  struct TRow {
    const char* name;
    TMovie movie;
    bool inPlace;
  };
  // Each row starts from a fresh TMovie with the same items and changes just what its name says.
  const auto with = [&](std::function<void(TMovie&)> change) {
    TMovie m;
    m.Items = items;
    change(m);
    return m;
  };
  // The edits need 64 bytes more: the title grows from 3 to 36 characters, and the artist's item
  // takes 8 + 16 + 7 = 31. The 300 bytes of either free atom are enough for that, and the shapes
  // without one need more room than they have.
  const TRow rows[] = {
      {"moov first, no room", with([](TMovie&) {}), false},
      {"moov first, room in meta", with([](TMovie& m) { m.MetaFree = 300; }), true},
      {"moov first, room after moov", with([](TMovie& m) { m.TopFree = 300; }), true},
      {"moov after the audio", with([](TMovie& m) { m.MoovFirst = false; }), false},
      {"64-bit offsets and moov size", with([](TMovie& m) { m.Co64 = true, m.WideMoov = true; }), false},
      {"QuickTime's meta", with([](TMovie& m) { m.QuickTimeMeta = true; }), false},
      {"no udta", with([](TMovie& m) { m.NoUdta = true; }), false},
      {"udta without meta", with([](TMovie& m) { m.NoMeta = true; }), false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TBytes file = Movie(row.movie);
    TMemoryStream stream(file);
    TAudioTags before;
    LayoutOf(stream, &before);
    ASSERT_EQ(ToUtf8(before.Error), "");
    const std::vector<TBytes> chunks = Chunks(stream);
    ASSERT_EQ(chunks.size(), 3u);
    TAudioEdits edits;
    edits.SetText(afTitle, u"A new title, longer than the old one");
    edits.SetText(afArtist, u"Someone");
    TMp4WritePlan plan;
    // PlanMp4Write works out the change and hands it back in `plan`; the test applies it itself,
    // so no file is needed.
    ASSERT_EQ(ToUtf8(PlanMp4Write(stream, edits, false, plan)), "");
    EXPECT_EQ(plan.InPlace, row.inPlace);
    // The plan replaces OldLength bytes at Offset with plan.Bytes. What lies before and behind is
    // copied from the old file, which is how the audio moves when the two lengths differ.
    TBytes written(file.begin(), file.begin() + std::ptrdiff_t(plan.Offset));
    written += plan.Bytes;
    written.insert(written.end(), file.begin() + std::ptrdiff_t(plan.Offset + plan.OldLength), file.end());
    if (row.inPlace) EXPECT_EQ(written.size(), file.size());
    TMemoryStream again(written);
    TAudioTags after;
    LayoutOf(again, &after);
    EXPECT_EQ(ToUtf8(after.Error), "");
    EXPECT_EQ(after.Fields[afTitle], U({"A new title, longer than the old one"}));
    EXPECT_EQ(after.Fields[afArtist], U({"Someone"}));
    // A movie built without udta or without meta has none of the items in it, so there is nothing
    // that could have been kept.
    if (!row.movie.NoUdta && !row.movie.NoMeta) {
      EXPECT_EQ(after.Fields[afGenre], U({"Rock"}));
      EXPECT_EQ(OurDump(after, "other"), OurDump(before, "other"));
      EXPECT_EQ(OurDump(after, "picture"), OurDump(before, "picture"));
      // The items not edited went through byte for byte.
      for (const TBytes& item : {kept, tempo, covers})
        EXPECT_NE(std::search(written.begin(), written.end(), item.begin(), item.end()), written.end());
    }
    // The same first bytes through the new table: offsets were moved where the audio moved, and
    // left alone where it stayed.
    EXPECT_EQ(Chunks(again), chunks);
    EXPECT_EQ(after.Audio.SampleRate, 44100u);
    EXPECT_EQ(after.Audio.BitRate, 128000u);
    EXPECT_EQ(ToUtf8(after.Audio.Codec), "AAC");
    // The track's header gives 88200 units at 44100 a second, and the movie's 2000 at 1000; both
    // make 2 s.
    EXPECT_DOUBLE_EQ(after.Audio.Seconds, 2.0);
  }

  // A genre written replaces the genre number too, in the place of the first of them.
  TMemoryStream stream(Movie(with([](TMovie& m) { m.Items.insert(m.Items.begin(), TextItem("\xA9gen", {"Pop"})); })));
  TAudioEdits edits;
  edits.SetText(afGenre, u"Jazz");
  TMp4WritePlan plan;
  ASSERT_EQ(ToUtf8(PlanMp4Write(stream, edits, false, plan)), "");
  // The plan is applied by hand as in the loop above.
  TBytes written(stream.Bytes().begin(), stream.Bytes().begin() + std::ptrdiff_t(plan.Offset));
  written += plan.Bytes;
  written.insert(written.end(), stream.Bytes().begin() + std::ptrdiff_t(plan.Offset + plan.OldLength), stream.Bytes().end());
  TMemoryStream again(written);
  TAudioTags after;
  LayoutOf(again, &after);
  EXPECT_EQ(after.Fields[afGenre], U({"Jazz"}));
  // Also makes sure that the title is there for the search below.
  EXPECT_EQ(after.Fields[afTitle], U({"Old"}));
  const TBytes genre = TextItem("\xA9gen", {"Jazz"});
  const auto at = std::search(written.begin(), written.end(), genre.begin(), genre.end());
  const TBytes title = TextItem("\xA9nam", {"Old"});
  // The text genre was put in front of all the items and the number comes last, so the new genre
  // has to stand before the title. A genre that was not found would give the end and fail.
  EXPECT_LT(at, std::search(written.begin(), written.end(), title.begin(), title.end()));
}

// Values MP4 cannot hold, and chunk offsets that a larger moov would push past 4 GiB, are
// refused in words.
TEST(Mp4, RefusesWhatCannotBeWritten) {
  struct TRow {
    const char* name;
    TMovie movie;
    std::function<void(TAudioEdits&)> edit;
    const char* error;
  };
  TMovie nearLimit;
  // The third chunk of this movie lies at 561, which with the base makes 4294965841, still 1454
  // below the largest 32-bit offset. The title's item adds just 25 bytes, so the refusal rests on
  // the fresh padding that a new moov gets as well.
  nearLimit.ChunkBase = 0xFFFFFFF0u - 2000;
  const TRow rows[] = {
      {"a track that is no number", {}, [](TAudioEdits& e) { e.SetText(afTrack, u"three"); }, "The track \"three\" cannot be stored"},
      {"a disc past 65535", {}, [](TAudioEdits& e) { e.SetText(afDisc, u"1/70000"); }, "The disc \"1/70000\" cannot be stored"},
      {"a GIF picture", {},
       [](TAudioEdits& e) {
         // The picture is complete but for its kind, so the Mime type is what the refusal has to
         // name.
         std::vector<TAudioPicture> pictures(1);
         pictures[0].Mime = "image/gif";
         pictures[0].Bytes = {1, 2, 3};
         pictures[0].Size = 3;
         e.Pictures = pictures;
       },
       "JPEG, PNG and BMP pictures only"},
      {"chunk offsets past 4 GiB", nearLimit, [](TAudioEdits& e) { e.SetText(afTitle, u"x"); }, "past the 4 GiB"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TMemoryStream stream(Movie(row.movie));
    TAudioEdits edits;
    row.edit(edits);
    TMp4WritePlan plan;
    // The refusal comes from the planning step, before anything could be written.
    const std::string why = ToUtf8(PlanMp4Write(stream, edits, false, plan));
    EXPECT_NE(why.find(row.error), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace zorvex
