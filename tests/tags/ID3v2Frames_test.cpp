/*
 * Tests ID3v2 frames by building the bytes of one frame at a time, having a frame object read them
 * from a memory stream, and comparing what its getters report. The ReadFrame helpers carry most of
 * this: one wraps a body into a whole frame image, the other strips the identifier, reads the rest
 * and hands back the frame, the result code and the final stream position. Identity tests
 * construct frames without reading, and the catalogue and unsynchronisation tests call free
 * functions. Most tests are tables walked by a loop, with a trace that names the failing row.
 */
#include "tags/ID3v2Frames.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/Stream.h"
#include "tests/tags/TagBuilder.h"

namespace zorvex {
namespace {

using test::Bytes;
using test::TBytes;

// The explicit length lets a literal hold zero bytes, at which a plain conversion to std::string
// would stop. Count the bytes after escapes are resolved and leave out the literal's own
// terminator: "\0Word\0" is 6. Too large a count reads past the literal.
std::string S(const char* s, std::size_t n) { return std::string(s, n); }

// Owns the frame, so it can still be changed after reading, for example to set a code page before
// its text is asked for.
struct TReadFrame {
  std::unique_ptr<TID3v2Frame> frame;
  TFrameReadResult result;
  std::uint64_t position;  // of the stream after reading
};

// Lets a frame read itself from the bytes of a whole frame image, as the tag does after
// it has taken the identifier.
TReadFrame ReadFrame(std::uint8_t major, const std::string& id, const TBytes& image) {
  // The identifier's bytes are skipped by count and not compared with the id, so the image must be
  // at least that long. Positions therefore count from the size field: a 2.3 frame with 6 bytes of
  // content ends at 4 + 2 + 6 = 12.
  TMemoryStream stream(TBytes(image.begin() + std::ptrdiff_t(id.size()), image.end()));
  TReadFrame read{std::make_unique<TID3v2Frame>(id, major), TFrameReadResult::Ok, 0};
  read.result = read.frame->ReadFromStream(stream);
  read.position = stream.Position();
  return read;
}

// The body is everything after the frame header, so a group byte or data length that the format
// flags announce must already be in it.
TReadFrame ReadFrame(std::uint8_t major, const std::string& id, const TBytes& body, std::uint8_t status,
                     std::uint8_t format) {
  return ReadFrame(major, id, test::Frame(major, id, body, status, format));
}

// The first content byte selects the encoding and the rest is text. Characters up to U+0020 are
// trimmed at both ends, which also removes a terminator, while those inside stay.
TEST(FrameText, EncodingsMarksAndTrimming) {
  struct Row {
    const char* name;
    std::string content;
    std::u16string text;
  };
  // Under encoding 1 the first two bytes are taken as the mark whatever they hold: "H\0i\0" loses
  // "H" and the rest, read as little-endian, gives "i". In the surrogate row, 3D D8 00 DE becomes
  // D83D DE00, which is U+1F600. Some literals are split because a hex escape takes in every hex
  // digit after it: "\xFF" directly followed by "b" would be read as one escape. Expected texts
  // with a zero inside need an explicit length too.
  const Row rows[] = {
      {"latin with terminator", S("\0Word\0", 6), u"Word"},
      {"utf-16 little-endian mark", S("\x01\xFF\xFEH\0i\0\0\0", 9), u"Hi"},
      {"utf-16 big-endian mark", S("\x01\xFE\xFF\0H\0i", 7), u"Hi"},
      {"utf-16 without mark loses its first character", S("\x01H\0i\0", 5), u"i"},
      {"utf-16 mark only", S("\x01\xFF\xFE", 3), u""},
      {"utf-16 one byte after the mark", S("\x01\xFF\xFEH", 4), u""},
      {"utf-16 surrogate pair", S("\x01\xFF\xFE\x3D\xD8\x00\xDE", 7), u"\U0001F600"},
      {"utf-16be", S("\x02\0H\0i", 5), u"Hi"},
      {"utf-16be odd last byte ignored", S("\x02\0H\0", 4), u"H"},
      {"utf-8 accented", "\x03" "caf\xC3\xA9 cr\xC3\xA8me", u"caf\u00E9 cr\u00E8me"},
      {"utf-8 malformed byte", "\x03" "a\xFF" "b", u"a\uFFFDb"},
      {"system code page is windows-1252", S("\0\xE9\x80", 3), u"\u00E9\u20AC"},
      {"encoding 5 counts as 0", "\x05" "abc", u"abc"},
      {"encoding 0xFF counts as 0", "\xFF" "abc", u"abc"},
      {"no content", "", u""},
      {"encoding byte only", S("\0", 1), u""},
      {"user text: description and value", S("\0desc\0value", 11), std::u16string(u"desc\0value", 10)},
      {"utf-16 values keep inner separators", S("\x01\xFF\xFE" "a\0\0\0b\0", 9), std::u16string(u"a\0b", 3)},
      {"blanks only", S("\0  \t \r\n", 7), u""},
      {"controls inside stay", S("\0 a\x01 b\x1F", 7), u"a\u0001 b"},
      {"characters above U+0020 at the ends stay", S("\0!x!", 4), u"!x!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TReadFrame read = ReadFrame(3, "TIT2", Bytes(row.content), 0, 0);
    // ASSERT leaves the whole test at the first row that fails to read, since comparing its text
    // would say nothing useful.
    ASSERT_EQ(read.result, TFrameReadResult::Ok);
    EXPECT_EQ(read.frame->GetText(), row.text);
  }
}

// One byte, 0xE9, is decoded under different settings. The chosen page counts only when correction
// is switched on, and a page that cannot convert falls back to the system code page, giving
// U+00E9.
TEST(FrameText, CodePageOfTheFrame) {
  struct Row {
    const char* name;
    bool autoCorrect;
    TCodePage charCode;
    std::u16string text;
  };
  const Row rows[] = {
      {"cyrillic when asked", true, kCyrillicCharCodes[0], u"\u0439"},
      {"cyrillic ignored when not asked", false, kCyrillicCharCodes[0], u"\u00E9"},
      {"greek", true, kGreekCharCodes[0], u"\u03B9"},
      {"727 cannot convert: system code page", true, kGreekCharCodes[1], u"\u00E9"},
      {"default entry", true, kDefaultCharCode, u"\u00E9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TReadFrame read = ReadFrame(3, "TPE1", Bytes(S("\0\xE9", 2)), 0, 0);
    // Both settings are made after the read and must still shape GetText, so the text cannot be
    // fixed for good while reading.
    read.frame->SetAutoCorrectCodepage(row.autoCorrect);
    read.frame->SetCharCode(row.charCode);
    EXPECT_EQ(read.frame->GetText(), row.text);
  }
}

TEST(FrameText, CodePageKeepsZeroBytesAndOnlyEncodingZeroUsesIt) {
  TReadFrame latin = ReadFrame(4, "TXXX", Bytes(S("\0a\0\xE9", 4)), 0, 0);
  latin.frame->SetAutoCorrectCodepage(true);
  latin.frame->SetCharCode(kCyrillicCharCodes[0]);
  EXPECT_EQ(latin.frame->GetText(), std::u16string(u"a\0\u0439", 3));

  // The encoding byte 3 outranks the chosen page: C3 A9 stays one UTF-8 character and is not
  // decoded as two Cyrillic ones.
  TReadFrame utf8 = ReadFrame(4, "TIT2", Bytes("\x03\xC3\xA9"), 0, 0);
  utf8.frame->SetAutoCorrectCodepage(true);
  utf8.frame->SetCharCode(kCyrillicCharCodes[0]);
  EXPECT_EQ(utf8.frame->GetText(), u"\u00E9");
}

TEST(FrameIdentity, ConstructionAndType) {
  struct Row {
    const char* id;
    std::uint8_t major;
    const char* stored;
    TID3v2FrameTypes type;
  };
  // An identifier needs three characters in version 2 and four in 3 and 4, from capitals and
  // digits. Anything else is replaced by as many X as the version needs, so "WOAR" in version 2 is
  // stored as "XXX" and loses its URL type. T00 counts as text while W000 stays unknown, so a
  // leading T and a leading W are not treated alike.
  const Row rows[] = {
      {"TIT2", 3, "TIT2", FT_TextFrame},        {"TPE1", 4, "TPE1", FT_TextFrame},
      {"TXXX", 4, "TXXX", FT_UNKNOWN},          {"TT2", 2, "TT2", FT_TextFrame},
      {"TXX", 2, "TXX", FT_UNKNOWN},            {"T00", 2, "T00", FT_TextFrame},
      {"WOAR", 4, "WOAR", FT_URLFrame},         {"WPAY", 3, "WPAY", FT_URLFrame},
      {"WAR", 2, "WAR", FT_URLFrame},           {"WOAR", 2, "XXX", FT_UNKNOWN},
      {"WXXX", 3, "WXXX", FT_UserDefinedURLFrame}, {"WXX", 2, "WXX", FT_UserDefinedURLFrame},
      {"COMM", 4, "COMM", FT_CommentFrame},     {"COM", 2, "COM", FT_CommentFrame},
      {"USLT", 3, "USLT", FT_LyricFrame},       {"ULT", 2, "ULT", FT_LyricFrame},
      {"APIC", 3, "APIC", FT_PictureFrame},     {"PIC", 2, "PIC", FT_PictureFrame},
      {"POPM", 4, "POPM", FT_PopularimeterFrame}, {"POP", 2, "POP", FT_PopularimeterFrame},
      {"PRIV", 4, "PRIV", FT_UNKNOWN},          {"W000", 3, "W000", FT_UNKNOWN},
      {"tit2", 3, "XXXX", FT_UNKNOWN},          {"TIT", 3, "XXXX", FT_UNKNOWN},
      {"TIT2 ", 4, "XXXX", FT_UNKNOWN},         {"TI T", 4, "XXXX", FT_UNKNOWN},
      {"TIT2", 2, "XXX", FT_UNKNOWN},           {"", 3, "XXXX", FT_UNKNOWN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.id) + " v" + std::to_string(row.major));
    const TID3v2Frame frame(row.id, row.major);
    EXPECT_EQ(frame.FrameIDString(), row.stored);
    EXPECT_EQ(frame.FrameType(), row.type);
    // Version 2 has 3 identifier and 3 size bytes; the later ones have 4 and 4, plus 2 flag bytes.
    EXPECT_EQ(frame.Header().size(), row.major == 2 ? 6u : 10u);
    // The replacement must also be in the raw header, so that header and FrameIDString agree.
    EXPECT_EQ(std::string(frame.Header().begin(), frame.Header().begin() + std::ptrdiff_t(frame.FrameIDString().size())),
              row.stored);
    EXPECT_EQ(frame.DataSize(), 0u);
    EXPECT_EQ(frame.GetText(), u"");
    EXPECT_TRUE(frame.Parsable());
  }
}

TEST(FrameIdentity, CatalogueLookupAndDescription) {
  struct Row {
    const char* id;
    std::uint8_t major;
    TFrameIDs frameId;
    std::u16string description;
  };
  // The lookup uses the identifier column of the frame's own version, which is why TDRC is found
  // for 4 but not for 3. An unknown identifier is quoted in the description, except for the XXXX
  // that replaces an invalid one, such as "lower".
  const Row rows[] = {
      {"TDRC", 4, IDv2_YEAR, u"Year"},  // shared with the recording time row: the first row wins
      {"TYER", 3, IDv2_YEAR, u"Year"},
      {"TDRC", 3, IDv2_UNKNOWN, u"Unknown Frame (TDRC)"},
      {"TT2", 2, IDv2_TITEL, u"Title/Songname/Content description"},
      {"EQU2", 4, IDv2_EQUALIZATION, u"Equalization"},
      {"EQU2", 3, IDv2_UNKNOWN, u"Unknown Frame (EQU2)"},
      {"CRM", 2, IDv2_ENCRYPTEDMETAFRAME, u"Encrypted meta frame"},
      {"TIPL", 4, IDv2_INVOLVEDPEOPLE, u"Involved people list"},
      {"XMP3", 3, IDv2_TonwerkExperimental, u"Tonwerk experimental Frame"},
      {"ZZZZ", 3, IDv2_UNKNOWN, u"Unknown Frame (ZZZZ)"},
      {"XXXX", 4, IDv2_UNKNOWN, u"Unknown/experimental Frame"},
      {"lower", 4, IDv2_UNKNOWN, u"Unknown/experimental Frame"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.id) + " v" + std::to_string(row.major));
    // A separate object is used because FrameID fills a cache. Here the description has to work
    // without that call; the second frame covers the opposite order.
    const TID3v2Frame fresh(row.id, row.major);
    EXPECT_EQ(fresh.FrameTypeDescription(), row.description);  // before any lookup
    const TID3v2Frame frame(row.id, row.major);
    EXPECT_EQ(frame.FrameID(), row.frameId);
    EXPECT_EQ(frame.FrameID(), row.frameId);  // from the cache
    EXPECT_EQ(frame.FrameTypeDescription(), row.description);
  }
}

// A frame ID doubles as the row index of the catalogue, so a row added in the middle needs its
// enumerator at the same place. Dashes, three for 2.2 and four for the others, fill a column where
// the frame has no identifier.
TEST(FrameCatalogue, IdentifiersAreWellFormed) {
  for (std::size_t row = 0; row < kFrameIDCount; ++row) {
    SCOPED_TRACE(row);
    const TID3v2FrameDescriptionData& data = kID3v2KnownFrames[row];
    EXPECT_TRUE(IsValidFrameIdentifier(data.IDv22, 2) || std::string(data.IDv22) == "---");
    EXPECT_TRUE(IsValidFrameIdentifier(data.IDv23, 3) || std::string(data.IDv23) == "----");
    EXPECT_TRUE(IsValidFrameIdentifier(data.IDv24, 4) || std::string(data.IDv24) == "----");
    EXPECT_NE(std::u16string(data.Description), u"");
    EXPECT_EQ(FrameIDStringOf(TFrameIDs(row), 3), data.IDv23);
  }
  EXPECT_EQ(FrameIDStringOf(IDv2_COMMENT, 2), "COM");
  EXPECT_EQ(FrameIDStringOf(IDv2_COMMENT, 5), "");
  // The dashes are returned as they stand, whereas a version without a column, such as 5 above,
  // gives an empty string.
  EXPECT_EQ(FrameIDStringOf(IDv2_SIZE, 4), "----");
  EXPECT_EQ(kID3v2KnownFrames[IDv2_LYRICS].Description, std::u16string(u"Unsychronized lyric/text transcription"));
}

TEST(FrameFlags, ByVersion) {
  struct Row {
    std::uint8_t major, status, format;
    bool tagAlter, fileAlter, readOnly, unknownStatus, compression, encryption, grouping, unsynch, dataLength,
        unknownEncoding, parsable;
  };
  // Nearly every row sets a single bit, to show that it drives one getter. The two preservation
  // flags are inverted: a set bit turns them false. Positions move between versions, so format bit
  // 0x40 means encryption in 2.3 but grouping in 2.4. Compression, encryption and unknown format
  // bits make a frame unparsable; unknown status bits do not.
  const Row rows[] = {
      {2, 0, 0, true, true, false, false, false, false, false, false, false, false, true},
      {3, 0x00, 0x00, true, true, false, false, false, false, false, false, false, false, true},
      {3, 0x80, 0x00, false, true, false, false, false, false, false, false, false, false, true},
      {3, 0x40, 0x00, true, false, false, false, false, false, false, false, false, false, true},
      {3, 0x20, 0x00, true, true, true, false, false, false, false, false, false, false, true},
      {3, 0x01, 0x00, true, true, false, true, false, false, false, false, false, false, true},
      {3, 0x00, 0x80, true, true, false, false, true, false, false, false, false, false, false},
      {3, 0x00, 0x40, true, true, false, false, false, true, false, false, false, false, false},
      {3, 0x00, 0x20, true, true, false, false, false, false, true, false, false, false, true},
      {3, 0x00, 0x01, true, true, false, false, false, false, false, false, false, true, false},
      {3, 0x00, 0x02, true, true, false, false, false, false, false, false, false, true, false},
      {4, 0x40, 0x00, false, true, false, false, false, false, false, false, false, false, true},
      {4, 0x20, 0x00, true, false, false, false, false, false, false, false, false, false, true},
      {4, 0x10, 0x00, true, true, true, false, false, false, false, false, false, false, true},
      {4, 0x80, 0x00, true, true, false, true, false, false, false, false, false, false, true},
      {4, 0x00, 0x08, true, true, false, false, true, false, false, false, false, false, false},
      {4, 0x00, 0x04, true, true, false, false, false, true, false, false, false, false, false},
      {4, 0x00, 0x40, true, true, false, false, false, false, true, false, false, false, true},
      {4, 0x00, 0x02, true, true, false, false, false, false, false, true, false, false, true},
      {4, 0x00, 0x01, true, true, false, false, false, false, false, false, true, false, true},
      {4, 0x00, 0x80, true, true, false, false, false, false, false, false, false, true, false},
      {4, 0x00, 0x10, true, true, false, false, false, false, false, false, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("v" + std::to_string(row.major) + " status " + std::to_string(row.status) + " format " +
                 std::to_string(row.format));
    const std::string id = row.major == 2 ? "TT2" : "TIT2";
    // Room for a group byte and a data length indicator, whichever the flags ask for.
    const TReadFrame read = ReadFrame(row.major, id, Bytes(S("\0\0\0\0\0\0x", 7)), row.status, row.format);
    ASSERT_EQ(read.result, TFrameReadResult::Ok);
    const TID3v2Frame& f = *read.frame;
    EXPECT_EQ(f.FlagTagAlterPreservation(), row.tagAlter);
    EXPECT_EQ(f.FlagFileAlterPreservation(), row.fileAlter);
    EXPECT_EQ(f.FlagReadOnly(), row.readOnly);
    EXPECT_EQ(f.FlagUnknownStatus(), row.unknownStatus);
    EXPECT_EQ(f.FlagCompression(), row.compression);
    EXPECT_EQ(f.FlagEncryption(), row.encryption);
    EXPECT_EQ(f.FlagGroupingIndentity(), row.grouping);
    EXPECT_EQ(f.FlagUnsynchronisation(), row.unsynch);
    EXPECT_EQ(f.FlagDataLengthIndicator(), row.dataLength);
    EXPECT_EQ(f.FlagUnknownEncoding(), row.unknownEncoding);
    EXPECT_EQ(f.Parsable(), row.parsable);
  }
}

// Byte 9 is the format byte, the last of the ten-byte header. Comparing it whole shows that no
// other bit changed. A version 2 header has only six bytes, so there the setter must have no
// effect.
TEST(FrameFlags, SettingGroupingTouchesOnlyItsBit) {
  TID3v2Frame v3("TIT2", 3), v4("TIT2", 4), v2("TT2", 2);
  v3.SetFlagGroupingIndentity(true);
  v4.SetFlagGroupingIndentity(true);
  v2.SetFlagGroupingIndentity(true);
  EXPECT_EQ(v3.Header()[9], 0x20);
  EXPECT_EQ(v4.Header()[9], 0x40);
  EXPECT_FALSE(v2.FlagGroupingIndentity());
  v4.SetFlagGroupingIndentity(false);
  EXPECT_EQ(v4.Header()[9], 0x00);
}

TEST(FrameReading, SizesAndOptionalFields) {
  struct Row {
    const char* name;
    std::uint8_t major;
    TBytes image;  // the whole frame, identifier first
    TFrameReadResult result;
    TBytes data;
    std::uint8_t groupId;
    std::int32_t dataLength;
    std::uint64_t position;  // of the stream after reading, counted from after the identifier
  };
  const std::string hi = S("\x02\0H\0i", 5);
  // Size bytes 0 0 1 0 mean 256 in 2.3, but 2.4 weights each byte by 128, so it needs 0 0 2 0.
  // Their top bit is not masked: 0x81 counts as 129, not 1. The position advances by the stored
  // size, even when removal shortens the content: 6 + 5 = 11 for four resulting bytes. Removal
  // comes before the optional fields are read, so 00 00 FF 00 03 yields the data length 0xFF03.
  // Format 0x49 adds compression, so group byte and length stay in the data.
  const Row rows[] = {
      {"2.2 size is 24 bits", 2, Bytes(S("TT2\0\0\x02" "abXY", 10)), TFrameReadResult::Ok, Bytes("ab"), 0, 0, 5},
      {"2.3 size is plain 32 bits", 3, test::Join({Bytes("TIT2"), {0, 0, 1, 0}, {0, 0}, TBytes(256, 'a'), Bytes("Z")}),
       TFrameReadResult::Ok, TBytes(256, 'a'), 0, 0, 262},
      {"2.4 size is sync-safe", 4, test::Join({Bytes("TIT2"), {0, 0, 2, 0}, {0, 0}, TBytes(256, 'a'), Bytes("Z")}),
       TFrameReadResult::Ok, TBytes(256, 'a'), 0, 0, 262},
      {"2.4 size bytes are weighted whole", 4, test::Join({Bytes("TIT2"), {0, 0, 0, 0x81}, {0, 0}, TBytes(129, 'a')}),
       TFrameReadResult::Ok, TBytes(129, 'a'), 0, 0, 135},
      {"header cut short reads as zeros", 3, Bytes(S("TIT2\0\0", 6)), TFrameReadResult::Ok, {}, 0, 0, 2},
      {"2.3 grouping byte", 3, test::Frame(3, "TIT2", test::Join({{0x09}, Bytes(hi)}), 0, 0x20), TFrameReadResult::Ok,
       Bytes(hi), 9, 0, 12},
      {"2.4 grouping and data length", 4, test::Frame(4, "TPE1", test::Join({{0x07}, {0, 0, 0, 5}, Bytes(hi)}), 0, 0x41),
       TFrameReadResult::Ok, Bytes(hi), 7, 5, 16},
      {"2.4 unparsable keeps both in the content", 4,
       test::Frame(4, "TPE1", test::Join({{0x07}, {0, 0, 0, 5}, Bytes(hi)}), 0, 0x49), TFrameReadResult::Ok,
       test::Join({{0x07}, {0, 0, 0, 5}, Bytes(hi)}), 0, 0, 16},
      {"2.4 frame unsynchronisation", 4, test::Frame(4, "TIT2", {0x00, 0x41, 0xFF, 0x00, 0xFE}, 0, 0x02),
       TFrameReadResult::Ok, {0x00, 0x41, 0xFF, 0xFE}, 0, 0, 11},
      {"2.4 unsynchronised data length field", 4,
       test::Frame(4, "TIT2", {0x00, 0x00, 0xFF, 0x00, 0x03, 0x00, 0x41}, 0, 0x03), TFrameReadResult::Ok,
       {0x00, 0x41}, 0, 0xFF03, 13},
      {"2.3 unsynchronisation bit is not one", 3, test::Frame(3, "TIT2", {0x00, 0xFF, 0x00}, 0, 0x02),
       TFrameReadResult::Ok, {0x00, 0xFF, 0x00}, 0, 0, 9},
      {"data length field larger than the size", 4, test::Frame(4, "TENC", Bytes("abc"), 0, 0x01),
       TFrameReadResult::RangeError, {}, 0, 0, 6},
      {"grouping and data length larger than the size", 4, test::Frame(4, "TENC", Bytes("abcd"), 0, 0x41),
       TFrameReadResult::RangeError, {}, 0, 0, 6},
      {"unsynchronised content shorter than its fields", 4, test::Frame(4, "TENC", {0xFF, 0x00, 0x01, 0x02}, 0, 0x03),
       TFrameReadResult::RangeError, {}, 0, 0, 10},
      {"content past the end", 3, test::Frame(3, "TIT2", Bytes("abc"), 0, 0, 4), TFrameReadResult::ShortRead, {}, 0, 0, 6},
      {"size near 4 GiB", 3, test::Frame(3, "APIC", Bytes("abc"), 0, 0, 0xFFFFFFF0), TFrameReadResult::ShortRead, {}, 0,
       0, 6},
      {"unsynchronised content past the end", 4, test::Frame(4, "TIT2", Bytes("abc"), 0, 0x02, 100),
       TFrameReadResult::ShortRead, {}, 0, 0, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t idLength = row.major == 2 ? 3 : 4;
    const std::string id(row.image.begin(), row.image.begin() + std::ptrdiff_t(idLength));
    const TReadFrame read = ReadFrame(row.major, id, row.image);
    EXPECT_EQ(read.result, row.result);
    // After a failed read only the result is compared; the other columns of such a row have no
    // effect.
    if (row.result != TFrameReadResult::Ok) continue;
    EXPECT_EQ(read.frame->Data(), row.data);
    EXPECT_EQ(read.frame->DataSize(), row.data.size());
    EXPECT_EQ(read.frame->GroupID(), row.groupId);
    EXPECT_EQ(read.frame->DataLength(), row.dataLength);
    EXPECT_EQ(read.position, row.position);
  }
}

TEST(FrameReading, UnsynchronisedFrameText) {
  const TReadFrame read = ReadFrame(4, "TIT2", {0x00, 0x41, 0xFF, 0x00, 0xFE}, 0, 0x02);
  EXPECT_EQ(read.frame->GetText(), u"A\u00FF\u00FE");
  // The inserted zero splits the byte order mark into FF 00 FE. Only if it is removed before
  // decoding is the mark recognised and the text read as "Hi".
  const TReadFrame marked = ReadFrame(4, "TIT2", Bytes(S("\x01\xFF\x00\xFEH\0i\0", 8)), 0, 0x02);
  EXPECT_EQ(marked.frame->GetText(), u"Hi");
}

// An unparsable frame still reads successfully and keeps its six content bytes; only the text is
// withheld.
TEST(FrameReading, UnparsableFrameHasNoText) {
  const TReadFrame compressed = ReadFrame(3, "TIT2", Bytes(S("\0Title", 6)), 0, 0x80);
  EXPECT_FALSE(compressed.frame->Parsable());
  EXPECT_TRUE(compressed.frame->FlagCompression());
  EXPECT_EQ(compressed.frame->DataSize(), 6u);
  EXPECT_EQ(compressed.frame->GetText(), u"");
}

TEST(Unsynchronisation, Removal) {
  struct Row {
    TBytes in, out;
  };
  // Exactly one zero is dropped after each 0xFF, so FF 00 00 becomes FF 00. Zeros elsewhere stay,
  // and a final 0xFF with nothing after it is kept.
  const Row rows[] = {
      {{}, {}},
      {{0xFF, 0x00}, {0xFF}},
      {{0xFF, 0x00, 0x00}, {0xFF, 0x00}},
      {{0xFF, 0x00, 0xFF, 0x00}, {0xFF, 0xFF}},
      {{0xFF, 0xFF, 0x00}, {0xFF, 0xFF}},
      {{0x00, 0xFF}, {0x00, 0xFF}},
      {{0xFF}, {0xFF}},
      {{0xFF, 0xE0, 0x41}, {0xFF, 0xE0, 0x41}},
      {{0x41, 0x00, 0xFF, 0x00, 0xE0}, {0x41, 0x00, 0xFF, 0xE0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.in));
    // For the empty row data() may be null, so the function has to accept that with a length of
    // zero.
    EXPECT_EQ(RemoveUnsynchronisation(row.in.data(), row.in.size()), row.out);
    // Round trip: each input, escaped by the test helper and then restored, must come back
    // unchanged. The temporary behind the pointer lives until the full expression ends.
    EXPECT_EQ(RemoveUnsynchronisation(test::Unsynchronise(row.in).data(), test::Unsynchronise(row.in).size()), row.in);
  }
}

}  // namespace
}  // namespace zorvex
