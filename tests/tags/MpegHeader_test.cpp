// The MPEG audio frame header after a tag, and the language list.
#include "tags/MpegHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tags/Languages.h"

namespace zorvex {
namespace {

using TBytes = std::vector<std::uint8_t>;

// n frames of the header's length, each beginning with the header.
TBytes Frames(std::initializer_list<std::uint8_t> header, std::size_t length, int n) {
  // The filler 0x55 can't be taken for the 0xFF that starts a sync, so only the copied header
  // begins a frame. The length must be at least the header's size, or the copy below would write
  // past the end.
  TBytes frame(length, 0x55);
  std::copy(header.begin(), header.end(), frame.begin());
  TBytes out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// Each row's bytes go through FindMpegHeader, and the fields and display texts are compared with
// the row. Rows that expect a header hold at least two whole frames, since a candidate is checked
// by whether another frame follows at the computed length.
TEST(MpegHeader, FieldsAndTexts) {
  struct Row {
    const char* name;
    TBytes bytes;
    bool found;
    std::uint64_t offset;
    std::string version;
    int layer;
    // In kbit/s and in Hz.
    std::uint32_t bitRate, sampleRate;
    std::u16string channelMode, modeExtension, emphasis;
  };
  TBytes junkFirst = {0xFF, 0xFB, 0x00};  // free format: no length to check it by, not taken
  // Byte 0x90 selects 128 kbit/s at 44100 Hz without padding: 144 * 128000 / 44100 = 417.96, cut
  // to 417 bytes.
  const TBytes good = Frames({0xFF, 0xFB, 0x90, 0x64}, 417, 3);
  junkFirst.insert(junkFirst.end(), good.begin(), good.end());
  TBytes falseSync = Frames({0xFF, 0xFB, 0x90, 0x64}, 417, 3);
  // These bytes read as layer III at 32 kbit/s and 44100 Hz, a frame of 104 bytes. Offset 104
  // falls in the 0x55 filler of the first good frame, so the search must go on to offset 5.
  falseSync.insert(falseSync.begin(), {0xFF, 0xFA, 0x10, 0x00, 0x00});  // its next "frame" is no frame
  const std::vector<Row> rows = {
      {"MPEG 1 layer III 128 kbit/s joint stereo", Frames({0xFF, 0xFB, 0x90, 0x64}, 417, 3), true, 0, "1", 3, 128, 44100,
       u"Joint stereo", u"Intensity stereo off, MS stereo on", u"None"},
      {"MPEG 2 layer III mono", Frames({0xFF, 0xF3, 0x48, 0xC3}, 72 * 32000 / 16000, 2), true, 0, "2", 3, 32, 16000,
       u"Single channel (Mono)", u"Intensity stereo off, MS stereo off", u"CCIT J.17"},
      {"MPEG 2.5 layer III", Frames({0xFF, 0xE3, 0x10, 0x01}, 72 * 8000 / 11025, 2), true, 0, "2.5", 3, 8, 11025,
       u"Stereo", u"Intensity stereo off, MS stereo off", u"50/15 microseconds"},
      {"MPEG 1 layer II dual channel", Frames({0xFF, 0xFD, 0xA4, 0xA0}, 144 * 192000 / 48000, 2), true, 0, "1", 2, 192, 48000,
       u"Dual channel", u"Bands 12 to 31", u"None"},
      {"MPEG 1 layer I", Frames({0xFF, 0xFF, 0x10, 0x10}, 12 * 32000 / 44100 * 4, 2), true, 0, "1", 1, 32, 44100, u"Stereo", u"Bands 8 to 31",
       u"None"},
      {"after junk", junkFirst, true, 3, "1", 3, 128, 44100, u"Joint stereo", u"Intensity stereo off, MS stereo on", u"None"},
      {"a false sync before the audio", falseSync, true, 5, "1", 3, 128, 44100, u"Joint stereo",
       u"Intensity stereo off, MS stereo on", u"None"},
      {"reserved version", {0xFF, 0xEB, 0x90, 0x64}, false, 0, "", 0, 0, 0, u"", u"", u""},
      {"reserved layer", {0xFF, 0xF9, 0x90, 0x64}, false, 0, "", 0, 0, 0, u"", u"", u""},
      {"bad bit rate", {0xFF, 0xFB, 0xF0, 0x64}, false, 0, "", 0, 0, 0, u"", u"", u""},
      {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0x64}, false, 0, "", 0, 0, 0, u"", u"", u""},
      {"too short", {0xFF, 0xFB, 0x90}, false, 0, "", 0, 0, 0, u"", u"", u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMpegHeader header;
    // A mismatch ends the whole test, so the rows after it are not run.
    ASSERT_EQ(FindMpegHeader(row.bytes.data(), row.bytes.size(), header), row.found);
    if (!row.found) continue;
    EXPECT_EQ(header.Offset, row.offset);
    EXPECT_EQ(std::string(header.Version), row.version);
    EXPECT_EQ(header.Layer, row.layer);
    EXPECT_EQ(header.BitRate, row.bitRate);
    EXPECT_EQ(header.SampleRate, row.sampleRate);
    EXPECT_EQ(std::u16string(kMpegChannelModes[header.ChannelMode]), row.channelMode);
    EXPECT_EQ(std::u16string(header.ModeExtensionText()), row.modeExtension);
    EXPECT_EQ(std::u16string(kMpegEmphasis[header.Emphasis]), row.emphasis);
  }
}

TEST(Languages, CodesAndNames) {
  // Compared as std::string, because < on two const char* would order addresses, not text.
  EXPECT_TRUE(std::is_sorted(kLanguageCodes.begin(), kLanguageCodes.end(),
                             [](const char* a, const char* b) { return std::string(a) < std::string(b); }));
  EXPECT_EQ(LanguageName("eng"), u"English");
  EXPECT_EQ(LanguageName("ger"), u"German");  // bibliographic
  EXPECT_EQ(LanguageName("deu"), u"German");  // terminology
  EXPECT_EQ(LanguageName("fre"), LanguageName("fra"));
  EXPECT_EQ(LanguageName("aar"), u"Afar");
  // Ties the last name to its code, which fails if the names slip against the codes.
  EXPECT_EQ(LanguageName("zza"), std::u16string(kLanguageNames.back()));
  // Codes match in lower case only; an unknown or empty code gives an empty name.
  EXPECT_EQ(LanguageName("ENG"), u"");
  EXPECT_EQ(LanguageName("xxx"), u"");
  EXPECT_EQ(LanguageName(""), u"");
}

}  // namespace
}  // namespace zorvex
