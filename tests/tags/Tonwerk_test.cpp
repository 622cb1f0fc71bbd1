/*
 * Feeds tag images built in memory to TID3v2Tag and compares the result code, header state, frame
 * list and padding with values worked out by hand. In the reading tests an image goes from
 * TTagBuilder through Read or a TMemoryStream into a tag, and Ids turns the resulting frames into
 * a list of names that is easy to compare. Later tests cover the frame selectors, the settings
 * that outlive a read, opening real files in a temporary folder, genre names and error names. Many
 * expected sizes and offsets depend on the exact bytes of an image, so changing a text or a filler
 * means working them out again.
 */
#include "tags/Tonwerk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "tests/tags/TagBuilder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using test::Bytes;
using test::Frame;
using test::Join;
using test::TBytes;
using test::Text;
using test::TTagBuilder;

// Takes the length because the images contain zero bytes, at which a plain conversion from a C
// string would stop.
std::string S(const char* s, std::size_t n) { return std::string(s, n); }

// Collects the reports of the reader for the duration of a test.
class TReportLog {
 public:
  // The reporter holds this object's address, so the destructor must take it out again; a report
  // made later would otherwise write into destroyed vectors. A second log alive at the same time
  // would replace the first one's reporter.
  TReportLog() {
    SetReporter([this](const std::u16string& caption, const std::u16string& message) {
      fCaptions.push_back(caption);
      fMessages.push_back(message);
    });
  }
  ~TReportLog() { SetReporter({}); }
  std::vector<std::u16string> fCaptions, fMessages;
};

// Starts a new stream at the image's first byte, so the same tag can be read into repeatedly.
// Tests that check where reading stopped need the stream itself and call ReadFromStream directly.
TMP3Error Read(TID3v2Tag& tag, const TBytes& image) {
  TMemoryStream stream(image);
  return tag.ReadFromStream(stream);
}

// Keeps the order and the duplicates of the frames, so comparing the lists also checks both.
std::vector<std::string> Ids(const TID3v2FrameList& frames) {
  std::vector<std::string> ids;
  for (const TID3v2Frame* frame : frames) ids.push_back(frame->FrameIDString());
  return ids;
}

std::vector<std::string> Ids(const TID3v2Tag& tag) { return Ids(tag.GetAllFrames()); }

// Audio bytes without an ID3 mark. They are fewer than the 10 bytes of a tag header, so the row
// without a tag joins them twice to get a full header's worth.
const TBytes kAudio = {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00, 0x00, 0x00};

TEST(TagReading, ResultsAndStateAfterFailures) {
  struct Row {
    const char* name;
    TBytes image;
    TMP3Error result;
    bool exists;
    std::vector<std::string> frames;
    bool reported;
  };
  // The rows follow the reading from the outside in. Failures up to the version check leave no
  // tag; once the header is accepted the tag exists, and the frames read before the failure are
  // kept. The size near 4 GiB guards the bounds check against wrapping: the frame's data starts at
  // offset 33, and 33 + 0xFFFFFFF0 cut to 32 bits is 17, which would seem to fit. A truncated
  // frame is told by the result code alone, whereas the bad data length field also produces a
  // report.
  const Row rows[] = {
      {"empty stream", {}, MP3ERR_SRead, false, {}, false},
      {"shorter than a header", Bytes(S("ID3\x03\0\0\0\0\0", 9)), MP3ERR_SRead, false, {}, false},
      {"no ID3 at the start", Join({kAudio, kAudio}), ID3ERR_NoTag, false, {}, false},
      {"tag further on only", Join({kAudio, TTagBuilder(3).AddFrame("TIT2", Text(0, "x")).Build()}), ID3ERR_NoTag, false,
       {}, false},
      {"major version 5", Bytes(S("ID3\x05\0\0\0\0\0\x0A" "TIT2\0\0\0\x02\0\0\0x", 22)), ID3ERR_Invalid_Header, false,
       {}, false},
      {"major version 1", Bytes(S("ID3\x01\0\0\0\0\0\0", 10)), ID3ERR_Invalid_Header, false, {}, false},
      {"2.2 compression", TTagBuilder(2).Flags(0x40).AddFrame("TT2", Text(0, "x")).Build(), ID3ERR_Compression, true, {},
       false},
      {"extended header cut short", Bytes(S("ID3\x03\0\x40\0\0\0\x03\0\0\0", 13)), MP3ERR_SRead, true, {}, false},
      {"frame data past the end",
       TTagBuilder(3).AddFrame("TIT2", Text(0, "ok")).Raw(Frame(3, "TPE1", Text(0, "abc"), 0, 0, 100)).Build(),
       MP3ERR_SRead, true, {"TIT2"}, false},
      {"frame size near 4 GiB",
       TTagBuilder(3).AddFrame("TIT2", Text(0, "ok")).Raw(Frame(3, "APIC", Bytes("abc"), 0, 0, 0xFFFFFFF0)).Build(),
       MP3ERR_SRead, true, {"TIT2"}, false},
      {"unsynchronised 2.4 frame past the end",
       TTagBuilder(4).AddFrame("TIT2", Text(0, "ok")).Raw(Frame(4, "TPE1", Text(0, "abc"), 0, 0x02, 5000)).Build(),
       MP3ERR_SRead, true, {"TIT2"}, false},
      {"data length field larger than the frame",
       TTagBuilder(4).AddFrame("TIT2", Text(0, "ok")).Raw(Frame(4, "TENC", Bytes("abc"), 0, 0x01)).AddFrame("TPE1", Text(0, "x")).Build(),
       ID3ERR_Unclassified, true, {"TIT2"}, true},
      {"frames in the decoded bytes of an unsynchronised tag run short",
       TTagBuilder(3).AddFrame("TIT2", Text(0, "ok")).Raw(Frame(3, "TPE1", Bytes("abc"), 0, 0, 50)).UnsynchroniseAll().Build(),
       MP3ERR_SRead, true, {"TIT2"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The log must be in place before the read and is new for each row, so a report from one row
    // cannot count for the next.
    TReportLog reports;
    TID3v2Tag tag;
    EXPECT_EQ(Read(tag, row.image), row.result);
    EXPECT_EQ(tag.Exists(), row.exists);
    EXPECT_EQ(tag.TagExists(), row.exists);
    EXPECT_EQ(Ids(tag), row.frames);
    // An assertion that stops the test, since the lines below index the first report.
    ASSERT_EQ(reports.fCaptions.size(), row.reported ? 1u : 0u);
    if (row.reported) {
      EXPECT_EQ(reports.fCaptions[0], u"Error");
      EXPECT_NE(reports.fMessages[0].find(u"TENC"), std::u16string::npos);
    }
    // Without a tag the version falls back to 3, also in the rows whose header named version 1 or
    // 5.
    if (!row.exists) {
      EXPECT_EQ(tag.Size(), 0u);
      EXPECT_EQ(tag.Version().Major, 3);
    }
  }
}

TEST(TagReading, CompressedTwoTwoTagKeepsItsHeader) {
  TID3v2Tag tag;
  // 0xC0 sets the unsynchronisation bit 0x80 and the compression bit 0x40 together, so both must
  // be remembered although the tag is refused.
  ASSERT_EQ(Read(tag, TTagBuilder(2, 1).Flags(0xC0).AddFrame("TT2", Text(0, "x")).Build()), ID3ERR_Compression);
  EXPECT_EQ(tag.Version().Major, 2);
  EXPECT_EQ(tag.Version().Minor, 1);
  // The refused body still counts: 10 header bytes plus a 2.2 frame of 6 header and 2 data bytes.
  EXPECT_EQ(tag.Size(), 10u + 8u);
  EXPECT_TRUE(tag.FlgCompression());
  EXPECT_TRUE(tag.FlgUnsynch());
  EXPECT_TRUE(tag.GetAllTextFrames().empty());
}

TEST(TagReading, HeaderFlagsBySizeAndVersion) {
  struct Row {
    std::uint8_t major, flags;
    bool unsynch, compression, experimental, footer, unknown;
    std::uint32_t size;  // for a body of 20 zero bytes
  };
  // The same bit changes its meaning with the version: 0x20 is unknown in 2.2 but experimental
  // from 2.3 on, and 0x10 is unknown in 2.3 but announces a footer in 2.4. The footer adds its 10
  // bytes to the size, giving 10 + 20 + 10 = 40. The bit 0x40 is left to the tests of compression
  // and extended headers.
  const Row rows[] = {
      {2, 0x80, true, false, false, false, false, 30},  {2, 0x20, false, false, false, false, true, 30},
      {2, 0x01, false, false, false, false, true, 30},  {3, 0x80, true, false, false, false, false, 30},
      {3, 0x20, false, false, true, false, false, 30},  {3, 0x10, false, false, false, false, true, 30},
      {3, 0x01, false, false, false, false, true, 30},  {4, 0x80, true, false, false, false, false, 30},
      {4, 0x20, false, false, true, false, false, 30},  {4, 0x10, false, false, false, true, false, 40},
      {4, 0x08, false, false, false, false, true, 30},  {4, 0x00, false, false, false, false, false, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("v" + std::to_string(row.major) + " flags " + std::to_string(row.flags));
    TID3v2Tag tag;
    EXPECT_EQ(Read(tag, TTagBuilder(row.major, 7).Flags(row.flags).Padding(20).Build()), MP3ERR_None);
    EXPECT_EQ(tag.Version().Major, row.major);
    EXPECT_EQ(tag.Version().Minor, 7);
    EXPECT_EQ(tag.FlgUnsynch(), row.unsynch);
    EXPECT_EQ(tag.FlgCompression(), row.compression);
    EXPECT_FALSE(tag.FlgExtended());
    EXPECT_EQ(tag.FlgExperimental(), row.experimental);
    EXPECT_EQ(tag.FlgFooterPresent(), row.footer);
    EXPECT_EQ(tag.FlgUnknown(), row.unknown);
    EXPECT_EQ(tag.Size(), row.size);
  }
}

TEST(TagReading, SizeBytesAreOredWhole) {
  // 0x01 0x80 0x00 0x00: the top bit of the second byte falls on the first byte's bit.
  TBytes image = Bytes(S("ID3\x03\0\0\x01\x80\0\0", 10));
  TID3v2Tag tag;
  // The stream ends right after the header although the size announces about 2 MiB. Running out of
  // bytes where a frame would begin is no error; it just means that there are no frames.
  EXPECT_EQ(Read(tag, image), MP3ERR_None);
  // 0x01 << 21 and 0x80 << 14 are the same bit, so combining them with OR gives 1 << 21 where
  // adding would give 1 << 22. The 10 is the header.
  EXPECT_EQ(tag.Size(), (1u << 21) + 10u);
  image = Bytes(S("ID3\x04\0\0\0\0\x01\xFF", 10));  // OR gives 0xFF, adding would give 383
  EXPECT_EQ(Read(tag, image), MP3ERR_None);
  EXPECT_EQ(tag.Size(), 255u + 10u);
}

TEST(TagReading, ExtendedHeaders) {
  struct Row {
    const char* name;
    TBytes image;
    std::vector<std::string> frames;
  };
  // The two versions count the extended header differently. In 2.3 the size leaves out its own
  // four bytes, so a size of 6 goes with 10 bytes; in 2.4 it covers the whole, so 6 means 6.
  // Mixing them up would start the frame search four bytes off and lose the expected frames. In
  // the last row the letters TIT2 stand where the size should be, and the outcome is an empty list
  // without an error.
  const Row rows[] = {
      {"2.3, 6 bytes", TTagBuilder(3).ExtendedHeader({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}).AddFrame("TIT2", Text(0, "a")).AddFrame("TPE1", Text(0, "b")).Build(),
       {"TIT2", "TPE1"}},
      {"2.3, 10 bytes with CRC", TTagBuilder(3).ExtendedHeader({0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 1, 2, 3, 4}).AddFrame("TIT2", Text(0, "a")).Build(),
       {"TIT2"}},
      // In 2.3 the extended header is unsynchronised with the frames: its size counts the
      // bytes after decoding.
      {"2.3 unsynchronised, CRC holding FF E3", TTagBuilder(3).ExtendedHeader({0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xE3, 0x12, 0x34}).AddFrame("TIT2", Text(0, "a")).AddFrame("TPE1", Text(0, "b")).UnsynchroniseAll().Build(),
       {"TIT2", "TPE1"}},
      {"2.3 unsynchronised, padding size and CRC holding FF 00", TTagBuilder(3).ExtendedHeader({0, 0, 0, 10, 0x80, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}).AddFrame("TIT2", Text(0, "a")).UnsynchroniseAll().Build(),
       {"TIT2"}},
      {"2.4, 6 bytes", TTagBuilder(4).ExtendedHeader({0, 0, 0, 6, 1, 0}).AddFrame("TIT2", Text(0, "a")).Build(), {"TIT2"}},
      {"2.4, 12 bytes with CRC", TTagBuilder(4).ExtendedHeader({0, 0, 0, 12, 1, 0x20, 5, 1, 2, 3, 4, 5}).AddFrame("TIT2", Text(0, "a")).Padding(4).Build(),
       {"TIT2"}},
      {"2.4, flag without extended header", TTagBuilder(4).Flags(0x40).AddFrame("TIT2", Text(0, "a")).Padding(64).Build(), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TID3v2Tag tag;
    EXPECT_EQ(Read(tag, row.image), MP3ERR_None);
    EXPECT_TRUE(tag.FlgExtended());
    EXPECT_EQ(Ids(tag), row.frames);
  }
}

TEST(TagReading, WhereTheFramesEnd) {
  struct Row {
    const char* name;
    TBytes image;
    std::vector<std::string> frames;
    bool usePadding;
    std::uint32_t paddingSize;
    std::uint64_t streamPosition;  // after reading
  };
  const TBytes tit2 = Frame(3, "TIT2", Text(0, "Title"));  // 16 bytes
  // Where padding is found, the position is the end of the last frame plus the identifier that was
  // read and rejected: 10 + 16 + 4 = 30, or 27 + 3 = 30 with the three-letter identifiers of 2.2.
  // When the last frame ends exactly at the tag's end no identifier is tried, so the position
  // stays at 26. Everything from the rejected identifier to the tag's end counts as padding: the
  // 10 bytes of a footer, or the 12 + 12 bytes of TPe1 and the valid TALB behind it.
  const Row rows[] = {
      {"zero padding", TTagBuilder(3).Raw(tit2).Padding(30).After(kAudio).Build(), {"TIT2"}, true, 30, 30},
      {"last frame ends at the tag's end", TTagBuilder(3).Raw(tit2).After(kAudio).Build(), {"TIT2"}, false, 0, 26},
      {"2.4 footer without padding", TTagBuilder(4).AddFrame("TIT2", Text(0, "Title")).Footer().After(kAudio).Build(),
       {"TIT2"}, true, 10, 30},
      {"2.4 footer after padding", TTagBuilder(4).AddFrame("TIT2", Text(0, "Title")).Padding(5).Footer().Build(),
       {"TIT2"}, true, 15, 30},
      {"lower-case identifier", TTagBuilder(3).Raw(tit2).AddFrame("TPe1", Text(0, "x")).AddFrame("TALB", Text(0, "y")).Build(),
       {"TIT2"}, true, 24, 30},
      {"blank in identifier", TTagBuilder(3).Raw(tit2).AddFrame("TP 1", Text(0, "x")).Build(), {"TIT2"}, true, 12, 30},
      {"identifiers no standard defines", TTagBuilder(3).AddFrame("ZZZ9", Text(0, "x")).AddFrame("0000", {}).Build(),
       {"ZZZ9", "0000"}, false, 0, 32},
      {"2.2 identifiers", TTagBuilder(2).AddFrame("TT2", Text(0, "x")).AddFrame("COM", Bytes("eng")).Padding(3).Build(),
       {"TT2", "COM"}, true, 3, 30},
      {"stream ends inside the padding", TTagBuilder(3).Raw(tit2).DeclaredSize(500).Build(), {"TIT2"}, false, 0, 26},
      {"duplicate frames", TTagBuilder(3).Raw(tit2).Raw(tit2).Build(), {"TIT2", "TIT2"}, false, 0, 42},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMemoryStream stream(row.image);
    TID3v2Tag tag;
    EXPECT_EQ(tag.ReadFromStream(stream), MP3ERR_None);
    EXPECT_EQ(Ids(tag), row.frames);
    EXPECT_EQ(tag.UsePadding(), row.usePadding);
    EXPECT_EQ(tag.PaddingSize(), row.paddingSize);
    EXPECT_EQ(tag.Padding(), row.paddingSize);
    // Reading does not move on over the padding: in the first row the audio starts at 56 but the
    // stream stands at 30. Code that wants the audio has to seek there itself.
    EXPECT_EQ(stream.Position(), row.streamPosition);
  }
}

TEST(TagReading, WholeTagUnsynchronisation) {
  // Frames whose bytes need the scheme: FF E0 inside, FF 00 inside, FF at a frame's end.
  const TBytes title = Text(1, S("\xFF\xFE\xFF\x00\x00\xFF", 6));  // UTF-16LE U+00FF U+FF00
  const TBytes raw = {0x00, 0xFF, 0xE0, 0xFF, 0x00, 0x41};
  const TBytes endsInFF = {0x00, 'x', 0xFF};
  for (std::uint8_t major : {2, 3}) {
    SCOPED_TRACE(major);
    const bool v2 = major == 2;
    TTagBuilder builder(major);
    // The order matters. The first frame ending in FF needs another frame behind it and the second
    // must be the last thing in the tag, so no padding may be added here.
    builder.AddFrame(v2 ? "TT2" : "TIT2", title).AddFrame(v2 ? "UFI" : "UFID", raw).AddFrame(v2 ? "TP1" : "TPE1", endsInFF).AddFrame(v2 ? "TAL" : "TALB", endsInFF);
    const TBytes image = builder.UnsynchroniseAll().Build();
    TID3v2Tag tag;
    ASSERT_EQ(Read(tag, image), MP3ERR_None);
    ASSERT_EQ(tag.Frames().size(), 4u);
    EXPECT_TRUE(tag.FlgUnsynch());
    EXPECT_EQ(tag.Frames()[0]->GetText(), u"\u00FF\uFF00");
    // The length matters as much as the bytes: the frame's size counts 6 decoded bytes although 8
    // are stored, so the scheme must be undone before the frame sizes are applied.
    EXPECT_EQ(tag.Frames()[1]->Data(), raw);
    EXPECT_EQ(tag.Frames()[2]->Data(), endsInFF);  // followed by the next identifier: no 0x00 was inserted
    EXPECT_EQ(tag.Frames()[3]->Data(), endsInFF);  // the tag's last byte: its 0x00 is removed
  }
}

// In 2.4 the header's flag covers every frame, also those whose own flag is clear.
TEST(TagReading, TwoFourTagFlagCoversEveryFrame) {
  // FF 00 inside the data tells the two treatments apart: 5 bytes if taken as stored, 4 once the
  // zero is removed. Unlike in the older versions, the frame's size counts the stored bytes here.
  const TBytes stored = {0x00, 'a', 0xFF, 0x00, 'b'};
  for (const std::uint8_t frameFlag : {0x00, 0x02}) {
    SCOPED_TRACE(frameFlag);
    TID3v2Tag tag;
    ASSERT_EQ(Read(tag, TTagBuilder(4).Flags(0x80).AddFrame("TIT2", stored, 0, frameFlag).Build()), MP3ERR_None);
    ASSERT_EQ(tag.Frames().size(), 1u);
    EXPECT_EQ(tag.Frames()[0]->Data(), (TBytes{0x00, 'a', 0xFF, 'b'}));
  }
  // Without the header's flag an unflagged frame is taken as stored.
  TID3v2Tag plain;
  ASSERT_EQ(Read(plain, TTagBuilder(4).AddFrame("TIT2", stored).Build()), MP3ERR_None);
  EXPECT_EQ(plain.Frames()[0]->Data(), stored);
}

TEST(TagReading, PlainFrameSizesOfTwoFourTags) {
  const TBytes picture(300, 'p');  // sync-safe reading of its plain size (0x12C) gives 172
  struct Row {
    const char* name;
    TBytes image;
    std::vector<std::string> frames;
    std::size_t firstSize;
  };
  // A correct sync-safe size (00 00 01 48 = 200, plain 328) and a valid identifier also
  // where the plain reading would lead (offset 348 = filler offset 113).
  const TBytes decoyFrame = Frame(4, "APIC", TBytes(200, 'q'));
  // 15 bytes long, so that behind the header and the decoy frame, which ends at 220, the filler
  // starts at 235.
  const TBytes next = Frame(4, "TIT2", Text(0, "Next"));
  TBytes filler(150, 'z');
  // Offset 235 + 113 = 348 is where the decoy's plain size of 328 leads. With capitals there, both
  // readings reach something that looks like an identifier, and the sync-safe one has to be
  // preferred.
  std::copy_n("ABCD", 4, filler.begin() + 113);
  // 300 bytes of lyrics written with a plain size (00 00 01 2C, sync-safe 172) that hold
  // "1999" where the sync-safe reading lands, followed by more text.
  TBytes lyrics = Join({Bytes(std::string("\0eng\0", 5)), TBytes(295, 'a')});
  // Digits are valid in identifiers, so 1999 passes for one. The bytes after it, read as a size,
  // go far beyond the tag, so an identifier alone must not be enough to settle for the sync-safe
  // reading.
  std::copy_n("1999 love", 9, lyrics.begin() + 172);
  // Frame's last two arguments are the declared size, with -1 for the real one, and whether it is
  // written plainly. A plain size is accepted when it leads to a frame, to padding or exactly to
  // the tag's end; if neither reading leads anywhere the sync-safe 172 stands. In the row with
  // capitals after junk the plain reading lands 328 bytes on, past 200 + 128, at the first Z. In
  // the last row the TIT2 frame fills 10 + 118 = 128 bytes, so the plain reading would reach the
  // padding by swallowing that frame.
  const Row rows[] = {
      {"plain sizes throughout",
       TTagBuilder(4).Raw(Frame(4, "APIC", picture, 0, 0, -1, true)).Raw(Frame(4, "TIT2", Text(0, "After"), 0, 0, -1, true)).Padding(10).Build(),
       {"APIC", "TIT2"}, 300},
      {"plain size before the tag's end",
       TTagBuilder(4).AddFrame("TPE1", Text(0, "a")).Raw(Frame(4, "APIC", picture, 0, 0, -1, true)).Build(),
       {"TPE1", "APIC"}, 2},
      {"plain size of an unsynchronised frame",
       TTagBuilder(4).Raw(Frame(4, "APIC", picture, 0, 0x02, -1, true)).AddFrame("TALB", Text(0, "x")).Build(),
       {"APIC", "TALB"}, 300},
      {"sync-safe size that leads to a frame wins",
       TTagBuilder(4).Raw(decoyFrame).Raw(next).Raw(filler).Build(), {"APIC", "TIT2"}, 200},
      {"neither reading leads anywhere: the tag ends at the first",
       TTagBuilder(4).Raw(Frame(4, "APIC", picture, 0, 0, -1, true)).Raw(Bytes("garbage!garbage!")).Build(),
       {"APIC"}, 172},
      {"plain size past the tag's end",
       TTagBuilder(4).Raw(Frame(4, "APIC", TBytes(172, 'p'), 0, 0, 300, true)).Raw(Bytes("junk")).Build(),
       {"APIC"}, 172},
      {"lyrics hold an identifier where the sync-safe reading lands",
       TTagBuilder(4).Raw(Frame(4, "USLT", lyrics, 0, 0, -1, true)).Raw(Frame(4, "TIT2", Text(0, "Little Red Corvette"), 0, 0, -1, true))
           .Raw(Frame(4, "TPE1", Text(0, "Prince"), 0, 0, -1, true)).Padding(20).Build(),
       {"USLT", "TIT2", "TPE1"}, 300},
      {"the same lyrics at the tag's end",
       TTagBuilder(4).AddFrame("TIT2", Text(0, "x")).Raw(Frame(4, "USLT", lyrics, 0, 0, -1, true)).Build(),
       {"TIT2", "USLT"}, 2},
      {"junk after a sync-safe frame, capitals where the plain reading lands",
       TTagBuilder(4).Raw(decoyFrame).Raw(TBytes(128, 'z')).Raw(TBytes(100, 'Z')).Padding(30).Build(), {"APIC"}, 200},
      {"both readings lead to padding: sync-safe wins",
       TTagBuilder(4).Raw(decoyFrame).Raw(Frame(4, "TIT2", TBytes(118, 'n'))).Padding(300).Build(), {"APIC", "TIT2"}, 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TID3v2Tag tag;
    EXPECT_EQ(Read(tag, row.image), MP3ERR_None);
    EXPECT_EQ(Ids(tag), row.frames);
    // Stops the test before the first frame is looked at in an empty list.
    ASSERT_FALSE(tag.Frames().empty());
    EXPECT_EQ(tag.Frames()[0]->DataSize(), row.firstSize);
  }
  // The same plain sizes in a 2.3 tag are the standard's own: no guessing needed there,
  // and a 2.3 tag is never read with 2.4 sizes.
  TID3v2Tag v3;
  EXPECT_EQ(Read(v3, TTagBuilder(3).Raw(Frame(3, "APIC", picture)).AddFrame("TIT2", Text(0, "x")).Build()), MP3ERR_None);
  EXPECT_EQ(Ids(v3), (std::vector<std::string>{"APIC", "TIT2"}));
}

TEST(TagReading, PlainSizeGuessKeepsTheText) {
  TID3v2Tag tag;
  const TBytes image = TTagBuilder(4)
                           .Raw(Frame(4, "APIC", TBytes(1000, 0xFF), 0, 0, -1, true))
                           .Raw(Frame(4, "TIT2", Text(0, "Sunshine"), 0, 0, -1, true))
                           .Padding(100)
                           .Build();
  ASSERT_EQ(Read(tag, image), MP3ERR_None);
  const TID3v2FrameList texts = tag.GetAllTextFrames();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->GetText(), u"Sunshine");
  EXPECT_TRUE(tag.UsePadding());
  EXPECT_EQ(tag.PaddingSize(), 100u);
}

TEST(TagSelectors, ByIdentifierAndType) {
  TID3v2Tag tag;
  ASSERT_EQ(Read(tag, TTagBuilder(3)
                          .AddFrame("TIT2", Text(0, "t"))
                          .AddFrame("COMM", Bytes("\0eng\0c"))
                          .AddFrame("TXXX", Text(0, "x"))
                          .AddFrame("WOAR", Bytes("http://a"))
                          .AddFrame("APIC", Bytes("p"))
                          .AddFrame("USLT", Bytes("l"))
                          .AddFrame("WXXX", Bytes("u"))
                          .AddFrame("POPM", Bytes("r"))
                          .AddFrame("TPE1", Text(0, "a"))
                          .AddFrame("WCOM", Bytes("http://b"))
                          .AddFrame("COMM", Bytes("\0eng\0d"))
                          .Build()),
            MP3ERR_None);
  using V = std::vector<std::string>;
  EXPECT_EQ(Ids(tag.GetAllFrames()).size(), 11u);
  // TXXX counts as a text frame, while its counterpart WXXX has a selector of its own and is
  // missing from the URL frames below.
  EXPECT_EQ(Ids(tag.GetAllTextFrames()), (V{"TIT2", "TXXX", "TPE1"}));
  EXPECT_EQ(Ids(tag.GetAllCommentFrames()), (V{"COMM", "COMM"}));
  EXPECT_EQ(Ids(tag.GetAllLyricFrames()), (V{"USLT"}));
  EXPECT_EQ(Ids(tag.GetAllUserDefinedURLFrames()), (V{"WXXX"}));
  EXPECT_EQ(Ids(tag.GetAllPictureFrames()), (V{"APIC"}));
  EXPECT_EQ(Ids(tag.GetAllPopularimeterFrames()), (V{"POPM"}));
  EXPECT_EQ(Ids(tag.GetAllURLFrames()), (V{"WOAR", "WCOM"}));
  // The lists point at the tag's own frames.
  EXPECT_EQ(tag.GetAllTextFrames()[1], tag.Frames()[2].get());

  // The selectors must also know the three-letter identifiers of 2.2.
  TID3v2Tag v2;
  ASSERT_EQ(Read(v2, TTagBuilder(2).AddFrame("COM", Bytes("c")).AddFrame("TXX", Text(0, "x")).AddFrame("PIC", Bytes("p")).AddFrame("WAR", Bytes("w")).Build()),
            MP3ERR_None);
  EXPECT_EQ(Ids(v2.GetAllCommentFrames()), (V{"COM"}));
  EXPECT_EQ(Ids(v2.GetAllTextFrames()), (V{"TXX"}));
  EXPECT_EQ(Ids(v2.GetAllPictureFrames()), (V{"PIC"}));
  EXPECT_EQ(Ids(v2.GetAllURLFrames()), (V{"WAR"}));
}

TEST(TagState, NewClearAndSecondRead) {
  TID3v2Tag tag;
  EXPECT_EQ(tag.Version().Major, 3);
  EXPECT_FALSE(tag.Exists());
  EXPECT_FALSE(tag.UsePadding());
  EXPECT_TRUE(tag.UseClusteredPadding());
  EXPECT_EQ(tag.CharCode().CodePage, 0u);

  // The settings are made before the read, so the frames have to pick them up when they are
  // created. The byte E9 shows which character code is in force: it is U+0439 in the Cyrillic one,
  // U+03B9 in the Greek one and U+00E9 without correction.
  tag.SetCharCode(kCyrillicCharCodes[0]);
  tag.SetAutoCorrectCodepage(true);
  tag.SetAlwaysWriteUnicode(true);
  ASSERT_EQ(Read(tag, TTagBuilder(4).AddFrame("TIT2", Bytes(S("\0\xE9", 2))).AddFrame("TPE1", Text(0, "b")).Build()), MP3ERR_None);
  ASSERT_EQ(tag.Frames().size(), 2u);
  EXPECT_EQ(tag.Frames()[0]->GetText(), u"\u0439");  // the tag's settings reach every frame it reads
  EXPECT_TRUE(tag.Frames()[0]->AlwaysWriteUnicode());
  // The setters also reach frames that were read earlier, and GetText follows the current settings
  // without another read.
  tag.SetAutoCorrectCodepage(false);
  EXPECT_EQ(tag.Frames()[0]->GetText(), u"\u00E9");
  tag.SetAutoCorrectCodepage(true);
  tag.SetCharCode(kGreekCharCodes[0]);
  EXPECT_EQ(tag.Frames()[0]->GetText(), u"\u03B9");

  // A second read replaces everything but the settings.
  ASSERT_EQ(Read(tag, TTagBuilder(2).AddFrame("TT2", Bytes(S("\0\xE9", 2))).Build()), MP3ERR_None);
  EXPECT_EQ(Ids(tag), (std::vector<std::string>{"TT2"}));
  EXPECT_EQ(tag.Version().Major, 2);
  EXPECT_EQ(tag.Frames()[0]->GetText(), u"\u03B9");

  tag.Clear();
  EXPECT_TRUE(tag.Frames().empty());
  EXPECT_EQ(tag.Version().Major, 3);
  EXPECT_EQ(tag.Size(), 0u);
  // Clear does not restore the state of a new tag in full: padding is in use afterwards, whereas
  // the new tag above has it off. The character code and the other settings stay as they were set.
  EXPECT_TRUE(tag.UsePadding());
  EXPECT_TRUE(tag.AutoCorrectCodepage());
  EXPECT_EQ(tag.CharCode().CodePage, 1253u);
  EXPECT_TRUE(tag.AlwaysWriteUnicode());
}

TEST(TagFiles, OpeningOutcomes) {
  test::TTempFolder folder;
  const std::string tagged =
      folder.Write("song \xE9.mp3", TTagBuilder(3).AddFrame("TIT2", Text(0, "Song")).After(kAudio).Build());
  const std::string fifo = folder / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  TID3v2Tag tag;
  EXPECT_EQ(tag.ReadFromFile(DecodeFileName(folder / "missing.mp3")), MP3ERR_NoFile);
  // A missing file leaves the name untouched, whereas the folder below does become the tag's file
  // name although it cannot be opened as a file.
  EXPECT_EQ(tag.FileName(), u"");
  EXPECT_EQ(tag.ReadFromFile(DecodeFileName(folder.Path().string())), MP3ERR_FOpenR);
  EXPECT_EQ(tag.FileName(), DecodeFileName(folder.Path().string()));
  EXPECT_EQ(tag.ReadFromFile(DecodeFileName(fifo)), MP3ERR_FOpenR);  // refused at once, no writer needed

  EXPECT_EQ(tag.ReadFromFile(DecodeFileName(tagged)), MP3ERR_None);
  EXPECT_EQ(tag.FileName(), DecodeFileName(tagged));
  ASSERT_EQ(tag.Frames().size(), 1u);
  EXPECT_EQ(tag.Frames()[0]->GetText(), u"Song");
  // A failed open leaves what the last read produced.
  EXPECT_EQ(tag.ReadFromFile(DecodeFileName(folder / "missing.mp3")), MP3ERR_NoFile);
  EXPECT_EQ(tag.Frames().size(), 1u);
}

// A genre stored by number reads as its name: the ends of the list and a middle entry
// whose neighbours differ, so a name left out or doubled shows; and each name, written,
// is stored under its own number (a doubled name would take the first one's).
TEST(Genres, NumbersReadAsNames) {
  TID3v2Tag tag;
  const std::pair<const char16_t*, const char16_t*> rows[] = {
      {u"(0)", u"Blues"}, {u"(80)", u"Folk"}, {u"(81)", u"Folk-Rock"}, {u"(125)", u"Dance Hall"}, {u"(126)", u"(126)"}};
  // SetText stores the number as it stands and Genre translates it. 125 is the last entry, so
  // (126) has no name and comes back unchanged.
  for (const auto& [stored, name] : rows) {
    tag.SetText(IDv2_GENRE, stored);
    EXPECT_EQ(tag.Genre(), name);
  }
  for (std::size_t i = 0; i < kID3Genres.size(); ++i) {
    SCOPED_TRACE(i);
    std::u16string number;
    for (char digit : std::to_string(i)) number += char16_t(digit);
    tag.SetGenre(kID3Genres[i]);
    // Writing stores the number and the name together, so index 80 gives (80)Folk.
    EXPECT_EQ(tag.GetText(IDv2_GENRE), u"(" + number + u")" + kID3Genres[i]);
  }
}

// Every result code has a name of its own; a value outside the codes has none.
TEST(ErrorNames, EveryValue) {
  EXPECT_STREQ(MP3ErrorName(MP3ERR_None), "MP3ERR_None");
  EXPECT_STREQ(MP3ErrorName(ID3ERR_Invalid_Header), "ID3ERR_Invalid_Header");
  EXPECT_STREQ(MP3ErrorName(MPEGERR_NoFrame), "MPEGERR_NoFrame");
  std::set<std::string> names;
  // The loop relies on the codes having no gaps between these two ends, since a gap would come
  // back as a question mark. A code added after MPEGERR_NoFrame needs the upper end moved here and
  // in the check below the loop.
  for (int code = MP3ERR_None; code <= MPEGERR_NoFrame; ++code) {
    SCOPED_TRACE(code);
    const std::string name = MP3ErrorName(TMP3Error(code));
    EXPECT_NE(name, "?");
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
  }
  EXPECT_STREQ(MP3ErrorName(TMP3Error(int(MPEGERR_NoFrame) + 1)), "?");
}

}  // namespace
}  // namespace zorvex
