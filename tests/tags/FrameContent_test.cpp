// Frame content: the setters' bytes, the getters' fields, and writing frames out.
#include <gtest/gtest.h>

#include "platform/Stream.h"
#include "platform/WriteStream.h"
#include "tags/ID3v2Frames.h"
#include "tests/tags/TagBuilder.h"

namespace zorvex {
namespace {

using test::Bytes;
using test::Join;
using test::TBytes;

// A frame of version `major` read from its stored form.
std::unique_ptr<TID3v2Frame> ReadFrame(std::uint8_t major, const TBytes& stored) {
  TMemoryStream stream(stored);
  // Frame ids have three characters in ID3v2.2 and four from 2.3 on.
  const std::size_t idLength = major == 2 ? 3 : 4;
  auto frame = std::make_unique<TID3v2Frame>(std::string(stored.begin(), stored.begin() + std::ptrdiff_t(idLength)), major);
  // The frame reads from its size field onwards; the id was handed to the constructor, as a tag
  // reader does that has to look at the id first.
  stream.Seek(idLength);
  EXPECT_EQ(frame->ReadFromStream(stream), TFrameReadResult::Ok);
  return frame;
}

// Takes the frame by non-const reference because writing may change it: the unsynchronisation flag
// is set or cleared according to what was written.
TBytes Written(TID3v2Frame& frame, bool unsynced = false) {
  TMemoryWriteStream out;
  EXPECT_TRUE(unsynced ? frame.WriteUnsyncedToStream(out) : frame.WriteToStream(out));
  return out.Bytes();
}

TEST(FrameContent, SettersBuildTheStandardLayouts) {
  // `content` is what follows the frame header. The expected strings are built with an explicit
  // length because they contain zero bytes, at which a plain literal would end.
  struct Row {
    const char* name;
    std::uint8_t major;
    std::string id;
    bool alwaysUnicode;
    std::function<void(TID3v2Frame&)> set;
    TBytes content;
  };
  // Ends in a zero byte on purpose: picture bytes run to the end of the frame and must not be cut
  // at a zero.
  const TBuffer picture = {0xFF, 0xD8, 0xFF, 0x00};
  // A first byte of 0 means Latin-1, 1 means UTF-16 with the byte order mark FF FE, so U+20AC is
  // stored as AC 20. One character outside Latin-1 moves description and text to UTF-16 together,
  // each with its own mark. Input that does not fit is replaced: language "en" becomes "eng",
  // picture type 21 becomes 0, an empty URL a blank. Version 2.2 stores a three-letter picture
  // format, where image/gif turns into JPG but GIF is kept as given.
  const std::vector<Row> rows = {
      {"latin text", 3, "TIT2", false, [](TID3v2Frame& f) { f.SetText(u"Caf\u00e9"); }, Bytes(std::string("\0Caf\xE9", 5))},
      {"text above U+00FF", 3, "TIT2", false, [](TID3v2Frame& f) { f.SetText(u"\u20AC1"); },
       {0x01, 0xFF, 0xFE, 0xAC, 0x20, '1', 0x00}},
      {"C1 control goes UTF-16", 4, "TIT2", false, [](TID3v2Frame& f) { f.SetText(u"\u0081"); }, {0x01, 0xFF, 0xFE, 0x81, 0x00}},
      {"always unicode", 3, "TIT2", true, [](TID3v2Frame& f) { f.SetText(u"A"); }, {0x01, 0xFF, 0xFE, 'A', 0x00}},
      {"comment", 3, "COMM", false, [](TID3v2Frame& f) { f.SetCommentsLyrics("deu", u"d", u"t"); },
       Bytes(std::string("\0deud\0t", 7))},
      {"comment, bad language", 2, "COM", false, [](TID3v2Frame& f) { f.SetCommentsLyrics("en", u"", u"t"); },
       Bytes(std::string("\0eng\0t", 6))},
      {"lyrics, unicode text", 4, "USLT", false, [](TID3v2Frame& f) { f.SetCommentsLyrics("eng", u"d", u"\u0416"); },
       {0x01, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0x00, 0x00, 0x00, 0xFF, 0xFE, 0x16, 0x04}},
      {"user URL ignores always unicode", 3, "WXXX", true,
       [](TID3v2Frame& f) { f.SetUserdefinedURL(u"home", "http://x"); }, Bytes(std::string("\0home\0http://x", 14))},
      {"URL", 3, "WOAR", false, [](TID3v2Frame& f) { f.SetURL("http://a"); }, Bytes("http://a")},
      {"empty URL is a blank", 4, "WOAR", false, [](TID3v2Frame& f) { f.SetURL(""); }, Bytes(" ")},
      {"picture 2.3", 3, "APIC", false, [&](TID3v2Frame& f) { f.SetPicture("image/jpeg", 3, picture, u"c"); },
       Join({Bytes(std::string("\0image/jpeg\0\x03" "c\0", 15)), picture})},
      {"picture 2.2 png", 2, "PIC", false, [&](TID3v2Frame& f) { f.SetPicture("image/png", 21, picture, u""); },
       Join({Bytes(std::string("\0PNG\0\0", 6)), picture})},
      {"picture 2.2 other", 2, "PIC", false, [&](TID3v2Frame& f) { f.SetPicture("image/gif", 4, picture, u""); },
       Join({Bytes(std::string("\0JPG\x04\0", 6)), picture})},
      {"picture 2.2 three letters", 2, "PIC", false, [&](TID3v2Frame& f) { f.SetPicture("GIF", 4, picture, u""); },
       Join({Bytes(std::string("\0GIF\x04\0", 6)), picture})},
      {"rating", 3, "POPM", false, [](TID3v2Frame& f) { f.SetRating("a@b", 7); }, Bytes(std::string("a@b\0\x07", 5))},
      {"rating keeps counter", 3, "POPM", false,
       [](TID3v2Frame& f) {
         // The counter comes first here, so SetRating has to change the one rating byte and leave
         // the four big-endian counter bytes behind it.
         f.SetPersonalPlayCounter("a", 0x01020304);
         f.SetRating("a", 9);
       },
       Bytes(std::string("a\0\x09\x01\x02\x03\x04", 7))},
      {"counter keeps rating", 4, "POPM", false,
       [](TID3v2Frame& f) {
         // A rating alone stores no counter at all; setting the counter afterwards appends its
         // four bytes and keeps the 9.
         f.SetRating("a", 9);
         f.SetPersonalPlayCounter("a", 5);
       },
       Bytes(std::string("a\0\x09\0\0\0\x05", 7))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TID3v2Frame frame(row.id, row.major);
    // Must come before the setter, which picks the encoding while it builds the content.
    frame.SetAlwaysWriteUnicode(row.alwaysUnicode);
    row.set(frame);
    EXPECT_EQ(frame.Data(), row.content);
    // What is written reads back as the same frame.
    const auto again = ReadFrame(row.major, Written(frame));
    EXPECT_EQ(again->Data(), row.content);
  }
}

TEST(FrameContent, GettersReadTheFieldsBack) {
  TID3v2Frame comment("COMM", 3);
  // The description would fit Latin-1 but the euro sign in the text does not, so this reads back a
  // frame in UTF-16 throughout.
  comment.SetCommentsLyrics("fra", u"\u00e9t\u00e9", u"Zo\u00eb \u20AC");
  std::string language;
  std::u16string description;
  EXPECT_EQ(comment.GetCommentsLyrics(language, description), u"Zo\u00eb \u20AC");
  EXPECT_EQ(language, "fra");
  EXPECT_EQ(description, u"\u00e9t\u00e9");

  // A UTF-16 description whose code units end in 0x00 is cut at the even 0x00 0x00 only.
  TID3v2Frame wide("USLT", 4);
  // Little-endian, U+0100 is stored as 00 01 and U+4E00 as 00 4E. A search for a single zero byte
  // would end the description before its first character.
  wide.SetCommentsLyrics("eng", u"\u0100\u4E00", u"x");
  EXPECT_EQ(wide.GetCommentsLyrics(language, description), u"x");
  EXPECT_EQ(description, u"\u0100\u4E00");

  TID3v2Frame url("WXXX", 3);
  // The blanks and the newline around the URL do not come back from the getter.
  url.SetUserdefinedURL(u"\u0416", " http://z \n");
  EXPECT_EQ(url.GetUserdefinedURL(description), "http://z");
  EXPECT_EQ(description, u"\u0416");

  for (std::uint8_t major : {2, 3, 4}) {
    SCOPED_TRACE(int(major));
    TID3v2Frame picture(major == 2 ? "PIC" : "APIC", major);
    // The picture contains a zero byte, which must not be taken for the end of the description in
    // front of it.
    picture.SetPicture("image/png", 3, {1, 2, 0, 3}, u"front");
    std::string mime;
    std::uint8_t type = 0;
    // Starts with one byte in it to show that GetPicture adds to the buffer; a caller that reuses
    // a buffer has to clear it first.
    TBuffer bytes = {9};
    EXPECT_TRUE(picture.GetPicture(mime, type, bytes, description));
    // Version 2.2 has no MIME type to give back, so the caller gets the three letters as stored.
    EXPECT_EQ(mime, major == 2 ? "PNG" : "image/png");
    EXPECT_EQ(type, 3);
    EXPECT_EQ(bytes, (TBuffer{9, 1, 2, 0, 3}));  // appended
    EXPECT_EQ(description, u"front");
  }
}

TEST(FrameContent, GettersOnShortOrOpaqueFrames) {
  struct Popularimeter {
    const char* name;
    TBytes stored;
    std::uint8_t rating;
    std::uint32_t counter;
  };
  // The counter is read from four bytes, 00 00 01 00 giving 256. With more than four it is
  // reported as the largest value, even where, as here, the number stored is 1; with fewer it is
  // 0. A compressed frame gives 0 for both, since its content cannot be read as fields.
  const std::vector<Popularimeter> popularimeters = {
      {"counter of four bytes", test::Frame(3, "POPM", Bytes(std::string("a\0\x05\0\0\x01\x00", 7))), 5, 256},
      {"counter of five bytes is the largest", test::Frame(3, "POPM", Bytes(std::string("a\0\x05\0\0\0\0\x01", 8))), 5, 0xFFFFFFFFu},
      {"counter of three bytes is 0", test::Frame(3, "POPM", Bytes(std::string("a\0\x05\0\0\x01", 6))), 5, 0},
      {"no rating byte", test::Frame(3, "POPM", Bytes(std::string("a\0", 2))), 0, 0},
      {"compressed frame", test::Frame(3, "POPM", Bytes(std::string("a\0\x05", 3)), 0, 0x80), 0, 0},
  };
  for (const Popularimeter& row : popularimeters) {
    SCOPED_TRACE(row.name);
    const auto frame = ReadFrame(3, row.stored);
    std::string owner;
    EXPECT_EQ(frame->GetRating(owner), row.rating);
    EXPECT_EQ(frame->GetPersonalPlayCounter(owner), row.counter);
  }

  struct Short {
    const char* name;
    std::uint8_t major;
    TBytes stored;
  };
  // The 2.2 row has 6 bytes: encoding, three letters, type and the description's end. At least one
  // byte of picture is needed, hence 7. The literals are split after \x03 because the d that
  // follows would otherwise be read as another hex digit.
  const std::vector<Short> pictures = {
      {"picture without type byte", 3, test::Frame(3, "APIC", Bytes(std::string("\0image/png\0", 11)))},
      {"picture without bytes", 3, test::Frame(3, "APIC", Bytes(std::string("\0image/png\0\x03" "d\0", 14)))},
      {"2.2 picture under 7 bytes", 2, test::Frame(2, "PIC", Bytes(std::string("\0PNG\x03\0", 6)))},
      {"encrypted picture", 3, test::Frame(3, "APIC", Bytes(std::string("\0image/png\0\x03" "d\0xyz", 17)), 0, 0x40)},
  };
  for (const Short& row : pictures) {
    SCOPED_TRACE(row.name);
    const auto frame = ReadFrame(row.major, row.stored);
    std::string mime;
    std::uint8_t type;
    TBuffer bytes;
    std::u16string description;
    EXPECT_FALSE(frame->GetPicture(mime, type, bytes, description));
    // On failure nothing has been added to the caller's buffer.
    EXPECT_TRUE(bytes.empty());
  }
  const auto comment = ReadFrame(3, test::Frame(3, "COMM", Bytes(std::string("\0eng", 4))));
  // Both outputs start as "x" so that it shows that the getter empties them. The frame does hold a
  // language, but with nothing after it the whole content counts as unreadable.
  std::string language = "x";
  std::u16string description = u"x";
  EXPECT_EQ(comment->GetCommentsLyrics(language, description), u"");
  EXPECT_EQ(language, "");
  EXPECT_EQ(description, u"");
}

TEST(FrameContent, SettersStoreTheFramePlain) {
  // 2.4 frame: read-only, grouping, unsynchronised and data length flags.
  const TBytes stored = test::Frame(4, "TIT2", Join({{0x07, 0x00, 0x00, 0x00, 0x02}, Bytes(std::string("\0ab", 3))}), 0x10, 0x43);
  // 0x10 in the first flag byte is read-only. 0x43 in the second is grouping 0x40,
  // unsynchronisation 0x02 and data length 0x01. In front of the text stand the group byte 07 and
  // the four bytes of the data length.
  auto frame = ReadFrame(4, stored);
  ASSERT_TRUE(frame->FlagReadOnly());
  frame->SetText(u"new");
  EXPECT_FALSE(frame->FlagReadOnly());
  EXPECT_FALSE(frame->FlagUnsynchronisation());
  EXPECT_FALSE(frame->FlagDataLengthIndicator());
  // The group is a property of the frame and not of how its content is stored, so it outlives the
  // new text while the other flags go.
  EXPECT_TRUE(frame->FlagGroupingIndentity());
  // Written with the group byte in front of the content, the size counting it.
  EXPECT_EQ(Written(*frame), test::Frame(4, "TIT2", Join({{0x07}, Bytes(std::string("\0new", 4))}), 0x00, 0x40));

  // A compressed frame that is given new content becomes readable.
  auto compressed = ReadFrame(3, test::Frame(3, "TALB", Bytes("zzz"), 0, 0x80));
  // The starting point matters: a compressed frame is opaque, and the setter must drop that flag
  // too, or the plain text would be taken for compressed data.
  ASSERT_FALSE(compressed->Parsable());
  compressed->SetText(u"Plain");
  EXPECT_TRUE(compressed->Parsable());
  EXPECT_EQ(ReadFrame(3, Written(*compressed))->GetText(), u"Plain");
}

TEST(FrameContent, WritingSizesAndUnsynchronisation) {
  // The size field in each version's form.
  TID3v2Frame big("TXXX", 4);
  // Version 2.4 puts 7 bits in each size byte: 200 = 1 * 128 + 72, hence 1 and 72. Version 2.3
  // uses all 8 bits and stores 200 in one byte. Version 2.2 has three size bytes and no flags, so
  // its header is 6 bytes long.
  big.SetData(TBuffer(200, 'a'));
  auto head = [](TID3v2Frame& frame, std::size_t n) {
    const TBytes all = Written(frame);
    return TBytes(all.begin(), all.begin() + std::ptrdiff_t(n));
  };
  EXPECT_EQ(head(big, 10), (TBytes{'T', 'X', 'X', 'X', 0, 0, 1, 72, 0, 0}));
  TID3v2Frame big3("TXXX", 3);
  big3.SetData(TBuffer(200, 'a'));
  EXPECT_EQ(head(big3, 10), (TBytes{'T', 'X', 'X', 'X', 0, 0, 0, 200, 0, 0}));
  TID3v2Frame big2("TXX", 2);
  big2.SetData(TBuffer(0x10203, 'a'));
  EXPECT_EQ(head(big2, 6), (TBytes{'T', 'X', 'X', 1, 2, 3}));

  // Unsynchronised: 0x00 after FF 00, FF E0 and a final FF; the flag says so.
  TID3v2Frame frame("PRIV", 4);
  // FF 00 becomes FF 00 00 and FF E0 becomes FF 00 E0. FF 7F stays, as 7F cannot be mistaken for
  // part of a sync, and the last FF gets a zero because the byte after the frame is not known.
  frame.SetData({0xFF, 0x00, 0xFF, 0xE0, 0xFF, 0x7F, 0xFF});
  TBytes out = Written(frame, true);
  EXPECT_TRUE(frame.FlagUnsynchronisation());
  EXPECT_EQ(out, test::Frame(4, "PRIV", {0xFF, 0x00, 0x00, 0xFF, 0x00, 0xE0, 0xFF, 0x7F, 0xFF, 0x00}, 0, 0x02));
  // Reading takes the inserted zeros out again, so Data() does not show how the frame was stored.
  EXPECT_EQ(ReadFrame(4, out)->Data(), (TBuffer{0xFF, 0x00, 0xFF, 0xE0, 0xFF, 0x7F, 0xFF}));
  // Nothing to insert: the flag is cleared again, and WriteToStream clears it too.
  frame.SetData({0x01, 0xFF, 0x10});
  // FF followed by 10 needs no zero, so the frame comes out plain although unsynchronisation was
  // asked for.
  EXPECT_EQ(Written(frame, true), test::Frame(4, "PRIV", {0x01, 0xFF, 0x10}));
  EXPECT_FALSE(frame.FlagUnsynchronisation());

  // GetData appends; SetData replaces and sets the size.
  TBuffer data = {7};
  frame.GetData(data);
  EXPECT_EQ(data, (TBuffer{7, 0x01, 0xFF, 0x10}));

  // A 2.2 frame cannot hold 16 MiB.
  TID3v2Frame huge("TXX", 2);
  // 0x1000000 is one more than the 0xFFFFFF that three size bytes can express. The write has to
  // report this instead of storing a size cut to 0.
  huge.SetData(TBuffer(0x1000000, 0));
  // The stream is used directly because the helper Written expects success.
  TMemoryWriteStream sink;
  EXPECT_FALSE(huge.WriteToStream(sink));
}

// A stored picture's type byte names its type: the first, a middle and the last of the 21
// names, so that a name left out or doubled (which shifts the rest) shows.
TEST(FrameContent, PictureTypeNames) {
  struct Row {
    std::uint8_t type;
    std::u16string name;
  };
  const Row rows[] = {{0x00, u"Other"}, {0x03, u"Cover (front)"}, {0x04, u"Cover (back)"},
                      {0x14, u"Publisher/Studio logotype"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.type));
    // The type byte is added as a char between two strings, which works for type 0 as well. Around
    // it stand the encoding byte, the MIME type, the description "d" with its end, and three bytes
    // of picture.
    const auto frame = ReadFrame(3, test::Frame(3, "APIC", Bytes(std::string("\0image/png\0", 11) + char(row.type) + "d" +
                                                                std::string("\0xyz", 4))));
    std::string mime;
    // Starts outside the list of names, so a type that GetPicture did not fill in fails the range
    // check below.
    std::uint8_t type = 0xFF;
    TBuffer bytes;
    std::u16string description;
    ASSERT_TRUE(frame->GetPicture(mime, type, bytes, description));
    // Has to be an ASSERT: the next line uses the type as an index.
    ASSERT_LT(type, kPictureTypeNames.size());
    EXPECT_EQ(std::u16string(kPictureTypeNames[type]), row.name);
  }
}

}  // namespace
}  // namespace zorvex
