// The MPEG audio of a file: the first frame, the playing time from a Xing/Info or VBRI
// header or from the size, the average bit rate and their texts; checked on built frames
// and against python3-mutagen on the corpus's real files.
#include "tags/AudioInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "platform/Stream.h"
#include "platform/Text.h"
#include "tags/Tonwerk.h"
#include "tests/tags/TagBuilder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using test::BigEndian32;
using test::Bytes;
using test::Join;
using test::TBytes;
using test::TTagBuilder;
using TSource = TAudioInfo::TSource;

// Frame headers: MPEG 1 layer III 128 kbit/s 44100 Hz joint stereo (417 bytes a frame),
// the same with a CRC and in mono, MPEG 2 layer III 64 kbit/s 22050 Hz stereo (208 bytes), and MPEG 1
// layer III free format.
const TBytes kMpeg1 = {0xFF, 0xFB, 0x90, 0x64};
// Differs from kMpeg1 in the lowest bit of the second byte, which is 0 when a CRC follows the
// header. The two CRC bytes push a Xing header from offset 36 to 38.
const TBytes kMpeg1Crc = {0xFF, 0xFA, 0x90, 0x64};
// Channel mode 3 in the top two bits of the last byte. A mono frame has 17 bytes of side
// information instead of 32, so its Xing header starts at 4 + 17 rather than 36.
const TBytes kMpeg1Mono = {0xFF, 0xFB, 0x90, 0xC4};
const TBytes kMpeg2 = {0xFF, 0xF3, 0x80, 0x00};
// Bit-rate index 0: the header alone does not give the frame's length, so a following frame header
// is needed to find it.
const TBytes kFreeFormat = {0xFF, 0xFB, 0x00, 0x64};

// One frame of `length` bytes: the header, then `body` at offset `at`, the rest filler.
TBytes Frame(const TBytes& header, std::size_t length, std::size_t at = 4, const TBytes& body = {}) {
  // The filler holds no 0xFF, so it cannot be mistaken for the sync bits of a frame header. The
  // body has to fit behind `at`, since the copies do not grow the frame: the longest Xing header
  // is 144 bytes, and 36 + 144 stays below 417.
  TBytes frame(length, 0x55);
  std::copy(header.begin(), header.end(), frame.begin());
  std::copy(body.begin(), body.end(), frame.begin() + std::ptrdiff_t(at));
  return frame;
}

TBytes Repeat(const TBytes& frame, int n) {
  TBytes out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// A Xing or Info header with the frame count and byte count (each left out when absent),
// then an optional LAME header with the encoder delay and padding.
TBytes Xing(const char* id, std::optional<std::uint32_t> frames, std::optional<std::uint32_t> bytes, bool lame = false,
            std::uint32_t delay = 0, std::uint32_t padding = 0) {
  // Bits 1 and 2 announce the two counts; 4 and 8 are always set because the 104 bytes of seek
  // table and quality are always written. An absent count takes no room, so whatever follows moves
  // up by four bytes.
  const std::uint32_t flags = (frames ? 1 : 0) | (bytes ? 2 : 0) | 4 | 8;
  TBytes out = Join({Bytes(id), BigEndian32(flags)});
  if (frames) out = Join({out, BigEndian32(*frames)});
  if (bytes) out = Join({out, BigEndian32(*bytes)});
  out.insert(out.end(), 100 + 4, 0x01);  // seek table, quality
  if (lame) {
    TBytes header = Join({Bytes("LAME3.99r"), TBytes(12, 0x00)});
    // Two 12-bit values in three bytes, so each may be at most 4095. A delay of 576 (0x240) and a
    // padding of 1000 (0x3E8) give 0x24, 0x03, 0xE8.
    header.insert(header.end(), {std::uint8_t(delay >> 4), std::uint8_t((delay << 4) | (padding >> 8)), std::uint8_t(padding)});
    out = Join({out, header});
  }
  return out;
}

TBytes Vbri(std::uint32_t bytes, std::uint32_t frames) {
  // The byte count comes before the frame count, the other way round from Xing.
  return Join({Bytes("VBRI"), {0x00, 0x01, 0x00, 0x00, 0x00, 0x50}, BigEndian32(bytes), BigEndian32(frames), {0x00, 0x00}});
}

// An APEv2 tag with a header, no items, and its footer (the size counts the footer only).
TBytes Ape() {
  // Exactly 32 bytes with little-endian numbers: name, version, size, item count, flags and eight
  // reserved bytes. The whole tag takes 64 bytes though its size says 32, so a reader that went by
  // the size alone would count 32 bytes too many as audio.
  const TBytes part = Join({Bytes("APETAGEX"), {0xD0, 0x07, 0, 0}, {32, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0x80}, TBytes(8, 0)});
  TBytes header = part;
  header[23] = 0xA0;  // the header's flags say it is one
  return Join({header, part});
}

TBytes Cut(TBytes bytes, std::size_t n) {
  bytes.resize(n);
  return bytes;
}

TBytes Id3v1() { return Join({Bytes("TAG"), TBytes(125, 0x20)}); }

// With empty audio this gives the tag alone, whose size is the offset where the audio of the other
// tagged rows starts.
TBytes Tagged(const TBytes& audio) { return TTagBuilder(3).AddFrame("TIT2", test::Text(0, "Song")).After(audio).Build(); }

std::optional<TAudioInfo> Read(const TBytes& file, std::string* error = nullptr) {
  TMemoryStream stream(file);
  return ReadAudioInfoAfterTag(stream, error);
}

TEST(AudioInfo, BuiltStreams) {
  struct Row {
    const char* name;
    TBytes file;
    TSource source;
    std::uint64_t offset, frames, audioBytes;
    double seconds;
    std::uint32_t averageBitRate;
    std::u16string text, time;
  };
  const TBytes cbr = Repeat(Frame(kMpeg1, 417), 10);
  const std::uint64_t tag = Tagged({}).size();
  // With a usable header the time is frames times samples per frame over the sample rate. For VBRI
  // that is 20 * 1152 / 44100 = 0.522 s, and 72000 bits over it give 138 kbit/s. The Info row
  // expects 128, although 41700 bytes over its shortened time of 2.577 s would give 129. An
  // average that rounds to 0, as with the huge counts, is shown as unknown. The cut file keeps 44
  // bytes: 36 before the Xing header, then its name and flags but no counts.
  const std::vector<Row> rows = {
      {"CBR MPEG 1 layer III after a tag, ID3v1 at the end", Tagged(Join({cbr, Id3v1()})), TSource::Size, tag, 0, 4170,
       4170 * 8 / 128000.0, 128, u"MPEG 1 Layer 3, 128 kbit/s, 44100 Hz, Joint stereo", u"0:00"},
      {"CBR with an APEv2 and an ID3v1 tag at the end", Tagged(Join({cbr, Ape(), Id3v1()})), TSource::Size, tag, 0, 4170,
       4170 * 8 / 128000.0, 128, u"MPEG 1 Layer 3, 128 kbit/s, 44100 Hz, Joint stereo", u"0:00"},
      {"the first frame 10 KiB after the tag", Tagged(Join({TBytes(10240, 0), cbr})), TSource::Size, tag + 10240, 0, 4170,
       4170 * 8 / 128000.0, 128, u"MPEG 1 Layer 3, 128 kbit/s, 44100 Hz, Joint stereo", u"0:00"},
      {"MPEG 2 layer III with a Xing header",
       Join({Frame(kMpeg2, 208, 4 + 17, Xing("Xing", 1000, 2080)), Repeat(Frame(kMpeg2, 208), 9)}), TSource::Xing, 0, 1000, 2080,
       1000 * 576 / 22050.0, 1, u"MPEG 2 Layer 3, 1 kbit/s (VBR average), 22050 Hz, Stereo", u"0:26"},
      {"LAME's Info header: constant bit rate, delay and padding not counted",
       Tagged(Join({Frame(kMpeg1, 417, 36, Xing("Info", 100, 41700, true, 576, 1000)), Repeat(Frame(kMpeg1, 417), 99)})),
       TSource::Info, tag, 100, 41700, (100 * 1152 - 1576) / 44100.0, 128,
       u"MPEG 1 Layer 3, 128 kbit/s, 44100 Hz, Joint stereo", u"0:03"},
      {"a Xing header after a CRC", Join({Frame(kMpeg1Crc, 417, 38, Xing("Xing", 50, 4170)), Repeat(Frame(kMpeg1Crc, 417), 9)}),
       TSource::Xing, 0, 50, 4170, 50 * 1152 / 44100.0, 26, u"MPEG 1 Layer 3, 26 kbit/s (VBR average), 44100 Hz, Joint stereo",
       u"0:01"},
      {"VBRI", Join({Frame(kMpeg1, 417, 36, Vbri(9000, 20)), Repeat(Frame(kMpeg1, 417), 21)}), TSource::VBRI, 0, 20, 9000,
       20 * 1152 / 44100.0, 138, u"MPEG 1 Layer 3, 138 kbit/s (VBR average), 44100 Hz, Joint stereo", u"0:01"},
      {"a Xing header's byte count beyond what its frames hold is not taken",
       Join({Frame(kMpeg1, 417, 36, Xing("Xing", 10, 1u << 31)), Repeat(Frame(kMpeg1, 417), 9)}), TSource::Xing, 0, 10, 4170,
       10 * 1152 / 44100.0, 128, u"MPEG 1 Layer 3, 128 kbit/s (VBR average), 44100 Hz, Joint stereo", u"0:00"},
      {"mono: the Xing header nearer, no byte count",
       Join({Frame(kMpeg1Mono, 417, 4 + 17, Xing("Xing", 10, std::nullopt)), Repeat(Frame(kMpeg1Mono, 417), 9)}), TSource::Xing, 0, 10,
       4170, 10 * 1152 / 44100.0, 128, u"MPEG 1 Layer 3, 128 kbit/s (VBR average), 44100 Hz, Single channel (Mono)", u"0:00"},
      {"huge counts", Join({Frame(kMpeg1, 417, 36, Xing("Xing", 0xFFFFFFFF, 4170)), Repeat(Frame(kMpeg1, 417), 9)}), TSource::Xing, 0,
       0xFFFFFFFF, 4170, 0xFFFFFFFF * 1152.0 / 44100, 0, u"MPEG 1 Layer 3, bit rate unknown, 44100 Hz, Joint stereo",
       u"31165:17:44"},
      {"delay and padding longer than the frames are not subtracted",
       Join({Frame(kMpeg1, 417, 36, Xing("Info", 1, 417, true, 4000, 4000))}), TSource::Info, 0, 1, 417, 1152 / 44100.0, 128,
       u"MPEG 1 Layer 3, 128 kbit/s, 44100 Hz, Joint stereo", u"0:00"},
      // Headers that give no time: the size does, by the first frame's bit rate.
      {"a Xing header with zero frames", Join({Frame(kMpeg1, 417, 36, Xing("Xing", 0, 4170)), Repeat(Frame(kMpeg1, 417), 9)}),
       TSource::Size, 0, 0, 4170, 4170 * 8 / 128000.0, 128, u"MPEG 1 Layer 3, 128 kbit/s, 44100 Hz, Joint stereo", u"0:00"},
      {"a Xing header cut off by the file's end", Cut(Frame(kMpeg1, 417, 36, Xing("Xing", 10, 4170)), 44),
       TSource::Size, 0, 0, 44, 44 * 8 / 128000.0, 128, u"MPEG 1 Layer 3, 128 kbit/s, 44100 Hz, Joint stereo", u"0:00"},
      {"free format", Repeat(Frame(kFreeFormat, 500), 3), TSource::Size, 0, 0, 1500, 0, 0,
       u"MPEG 1 Layer 3, bit rate unknown (free format), 44100 Hz, Joint stereo", u"unknown"},
      {"free format with a Xing header", Join({Frame(kFreeFormat, 500, 36, Xing("Xing", 100, 1500)), Repeat(Frame(kFreeFormat, 500), 2)}),
       TSource::Xing, 0, 100, 1500, 100 * 1152 / 44100.0, 5, u"MPEG 1 Layer 3, 5 kbit/s (VBR average), 44100 Hz, Joint stereo", u"0:03"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    const std::optional<TAudioInfo> info = Read(row.file, &error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->Source, row.source);
    EXPECT_EQ(info->First.Offset, row.offset);
    EXPECT_EQ(info->Frames, row.frames);
    EXPECT_EQ(info->AudioBytes, row.audioBytes);
    // For the huge counts a double near 1.1e8 has steps of about 1.5e-8, so there this tolerance
    // asks for exact equality.
    EXPECT_NEAR(info->Seconds, row.seconds, 1e-9);
    EXPECT_EQ(info->AverageBitRate, row.averageBitRate);
    EXPECT_EQ(ToUtf8(FormatAudioInfo(*info)), ToUtf8(row.text));
    EXPECT_EQ(ToUtf8(FormatPlayingTime(info->Seconds)), ToUtf8(row.time));
  }
}

TEST(AudioInfo, NoFrameHeader) {
  struct Row {
    const char* name;
    TBytes file;
  };
  // The row with the frame too far away puts its header exactly kAudioSearchBytes after the tag,
  // one byte beyond the last offset still searched; the check after the loop moves it one byte
  // nearer and finds it.
  const std::vector<Row> rows = {
      {"empty", {}},
      {"a tag and nothing after it", Tagged({})},
      {"no frame at all", TBytes(100000, 0x55)},
      {"the first frame too far after the tag", Tagged(Join({TBytes(kAudioSearchBytes, 0), Repeat(Frame(kMpeg1, 417), 3)}))},
      {"a lone free-format header", Frame(kFreeFormat, 500)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_FALSE(Read(row.file, &error));
    EXPECT_NE(error, "");
  }
  EXPECT_TRUE(Read(Tagged(Join({TBytes(kAudioSearchBytes - 1, 0), Repeat(Frame(kMpeg1, 417), 3)}))));
  TMemoryStream audio(Repeat(Frame(kMpeg1, 417), 3));
  std::string error;
  // Starts at the end of the stream, so there is not a byte left to look at; unlike in the rows,
  // the exact message is checked.
  EXPECT_FALSE(ReadAudioInfo(audio, audio.Size(), &error));
  EXPECT_EQ(error, "no audio after the tag");
}

// Counts what is read of the stream under it.
class TCountingStream final : public TStream {
 public:
  explicit TCountingStream(TStream& inner) : fInner(inner) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t n = fInner.Read(buffer, count);
    // Bytes delivered, not bytes asked for; a part read twice counts twice, and seeking costs
    // nothing.
    fRead += n;
    return n;
  }
  void Seek(std::uint64_t position) override { fInner.Seek(position); }
  std::uint64_t Position() const override { return fInner.Position(); }
  std::uint64_t Size() const override { return fInner.Size(); }
  std::uint64_t fRead = 0;

 private:
  TStream& fInner;
};

TEST(AudioInfo, ReadsAFewKilobytesOfALargeFile) {
  // About 1 MB of frames with the counts in the first one, so a reader that read through them all
  // would far exceed the limit below. DeclaredTagEnd reads the inner stream directly and is not
  // counted.
  TMemoryStream file(Tagged(Join({Frame(kMpeg1, 417, 36, Xing("Xing", 2400, 1000000)), Repeat(Frame(kMpeg1, 417), 2400)})));
  TCountingStream counted(file);
  ASSERT_TRUE(ReadAudioInfo(counted, DeclaredTagEnd(file)));
  EXPECT_LE(counted.fRead, 8u * 1024);
}

TEST(AudioInfo, StopsWhenAskedTo) {
  test::TTempFolder folder;
  const std::string path = folder.Write("a.mp3", Tagged(Repeat(Frame(kMpeg1, 417), 10)));
  TFileStream file;
  ASSERT_EQ(file.Open(path), TOpenResult::Ok);
  // Set before the first read. The exception has to pass through the reader, so that a caller can
  // tell a stopped reading from a file without audio.
  std::atomic<bool> stop{true};
  file.SetStopFlag(&stop);
  EXPECT_THROW(ReadAudioInfo(file, 0), TReadStopped);
}

TEST(AudioInfo, PlayingTimeTexts) {
  struct Row {
    double seconds;
    const char16_t* text;
  };
  // Seconds are rounded to the nearest before they are split: 59.5 becomes 60 and shows as 1:00,
  // while 3599.4 becomes 3599 and stays 59:59. Zero, negative and non-finite values have no time
  // to show, but 0.4 does, as 0:00.
  const Row rows[] = {{0, u"unknown"},   {-1, u"unknown"},   {NAN, u"unknown"},       {0.4, u"0:00"},
                      {205.4, u"3:25"},  {59.5, u"1:00"},    {3599.4, u"59:59"},      {3600, u"1:00:00"},
                      {3725, u"1:02:05"}, {360000, u"100:00:00"}, {INFINITY, u"unknown"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(ToUtf8(FormatPlayingTime(row.seconds)), ToUtf8(row.text));
  }
}

// python3-mutagen's reading of the corpus files, by tests/tags/mutagen_audio_info.py.
struct TMutagenInfo {
  double length;
  std::uint64_t bitRate, sampleRate, channels;
};

std::map<std::string, TMutagenInfo> MutagenView(const std::vector<std::string>& paths) {
  const std::filesystem::path script = std::filesystem::path(ZORVEX_TAGS_TEST_DIR) / "mutagen_audio_info.py";
  std::string command = "/usr/bin/python3 '" + script.string() + "'";
  for (const std::string& path : paths) command += " '" + path + "'";
  std::string out;
  // If no output comes, the map stays empty, and the caller's minimum of 10 files turns that into
  // a failure.
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  std::map<std::string, TMutagenInfo> view;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string path, length;
    TMutagenInfo info{};
    // Path and length end at a tab, so the path may contain spaces; the three numbers after them
    // are split at white space.
    std::getline(fields, path, '\t');
    std::getline(fields, length, '\t');
    if (length == "none") continue;
    fields >> info.bitRate >> info.sampleRate >> info.channels;
    info.length = std::stod(length);
    view[path] = info;
  }
  return view;
}

// The real files agree with python3-mutagen on the playing time (within 0.05 s or one
// frame), the sample rate, the channels and the bit rate (within 1%: mutagen works out
// that of a LAME "Info" header from its byte count).
TEST(AudioInfo, CorpusAgreesWithMutagen) {
  const std::filesystem::path corpus = std::filesystem::path(ZORVEX_CORPUS_DIR) / "id3";
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  // A trial import: a non-zero exit status, whether Python or the module is absent, skips the
  // test.
  if (std::system("/usr/bin/python3 -c 'import mutagen.mp3' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-mutagen is not installed; the cross-reader check is skipped";
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus))
    if (entry.is_regular_file() && entry.path().extension() == ".mp3") paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  const std::map<std::string, TMutagenInfo> view = MutagenView(paths);
  // Without this the loop below would pass on an empty map without checking anything.
  ASSERT_GE(view.size(), 10u) << "mutagen read too few of the corpus's files";
  // Where this reader differs from mutagen, and why.
  struct TDifference {
    bool time;  // else the bit rate
    const char* reason;
  };
  // Looked up by the bare file name, so an entry applies in whatever folder of the corpus the file
  // lies. It lifts one of the two checks, time or bit rate; the other still runs.
  const std::map<std::string, TDifference> differ = {
      {"bad-xing.mp3", {true, "a Xing header with 0 frames: mutagen gives 0 s, here the size gives the time"}},
      {"itunes10.mp3", {true, "LAME's delay and padding exceed the 2 frames: mutagen gives 0 s, here they are not subtracted"}},
      {"no-tags.mp3", {false, "LAME ABR, 4 frames: mutagen's average is not the byte count over the frames' time"}},
      {"audacious-trailing-id32-apev2.mp3", {false, "LAME ABR, 30 frames: as no-tags.mp3"}},
  };
  for (const auto& [path, expected] : view) {
    SCOPED_TRACE(path);
    TFileStream file;
    ASSERT_EQ(file.Open(path), TOpenResult::Ok);
    const std::optional<TAudioInfo> info = ReadAudioInfoAfterTag(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->First.SampleRate, expected.sampleRate);
    EXPECT_EQ(info->First.ChannelMode == 3 ? 1u : 2u, expected.channels);
    const auto difference = differ.find(std::filesystem::path(path).filename().string());
    const bool sameTime = difference == differ.end() || !difference->second.time;
    const bool sameBitRate = difference == differ.end() || difference->second.time;
    // Pins the known difference itself: once mutagen stops giving 0 for such a file, this fails
    // and the entry has to be looked at again.
    if (!sameTime) {
      EXPECT_EQ(expected.length, 0) << difference->second.reason;
      EXPECT_GT(info->Seconds, 0);
    }
    // The duration of one frame: 576 samples for layer III outside MPEG 1, else 1152. With 1152 /
    // 44100 = 0.026 s the fixed 0.05 decides below; at 8000 Hz it is 576 / 8000 = 0.072 s, and the
    // frame does.
    const double frame = (info->First.Layer == 3 && std::string(info->First.Version) != "1" ? 576.0 : 1152.0) / info->First.SampleRate;
    if (sameTime) EXPECT_NEAR(info->Seconds, expected.length, std::max(0.05, frame));
    if (sameBitRate) EXPECT_NEAR(info->AverageBitRate * 1000.0, double(expected.bitRate), expected.bitRate / 100.0);
  }
}

}  // namespace
}  // namespace zorvex
