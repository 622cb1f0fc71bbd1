// The typed accessors of a tag and the editing of its frame list.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Stream.h"
#include "tags/Tonwerk.h"
#include "tests/tags/TagBuilder.h"

namespace zorvex {
namespace {

using test::Bytes;
using test::TTagBuilder;

// Lists the frame IDs in the order the tag keeps them, so one comparison checks which frames
// exist, how many there are and whether a new one was appended or an old one reused.
std::vector<std::string> Ids(const TID3v2Tag& tag) {
  std::vector<std::string> ids;
  for (const auto& frame : tag.Frames()) ids.push_back(frame->FrameIDString());
  return ids;
}

TEST(TagAccessors, TextFramesYearAndGenre) {
  TID3v2Tag tag;
  tag.SetTitle(u"One");
  tag.SetArtist(u"Two");
  tag.SetTitle(u"Three");  // replaces, appends nothing
  tag.SetText("TXXX", u"user");
  tag.SetText("WOAR", u"not a text frame");  // refused
  tag.SetText("T", u"too short");             // refused
  // TIT2 still comes first although the title was set twice, because the second SetTitle wrote
  // into the frame already there. The two refused calls leave no frame behind.
  EXPECT_EQ(Ids(tag), (std::vector<std::string>{"TIT2", "TPE1", "TXXX"}));
  EXPECT_EQ(tag.Title(), u"Three");
  tag.SetArtist(u"");
  EXPECT_EQ(Ids(tag), (std::vector<std::string>{"TIT2", "TXXX"}));

  struct Year {
    const char16_t* in;
    const char16_t* stored;
  };
  // Blanks around the number are dropped and it is padded to four digits, so " 999 " is stored as
  // "0999". Zero, five digits, a minus sign and stray letters leave no year.
  for (const Year& row : std::vector<Year>{{u" 999 ", u"0999"}, {u"2024", u"2024"}, {u"1", u"0001"}, {u"9999", u"9999"},
                                           {u"0", u""}, {u"10000", u""}, {u"199x", u""}, {u"-5", u""}, {u"", u""}}) {
    SCOPED_TRACE(std::string(row.in, row.in + std::char_traits<char16_t>::length(row.in)));
    // A known year is set before each input, so a refused one must be seen to remove the old year;
    // were it merely ignored, Year() would still give 1984.
    tag.SetYear(u"1984");
    tag.SetYear(row.in);
    EXPECT_EQ(tag.Year(), row.stored);
    EXPECT_EQ(tag.GetText("TYER"), row.stored);
  }

  struct Genre {
    const char16_t* stored;
    const char16_t* read;
  };
  // The number is looked up even without its opening parenthesis: "17)" gives Rock. 125 still has
  // a name while 126 does not, so "(126)" comes back as stored, as does text without a number
  // before a closing parenthesis.
  for (const Genre& row : std::vector<Genre>{{u"(17)", u"Rock"},
                                             {u"(17)Rock", u"Rock"},
                                             {u"17)", u"Rock"},
                                             {u"(125)", u"Dance Hall"},
                                             {u"(126)", u"(126)"},
                                             {u"(x)", u"(x)"},
                                             {u")(3", u")(3"},
                                             {u"Krautrock", u"Krautrock"}}) {
    tag.SetText(IDv2_GENRE, row.stored);
    EXPECT_EQ(tag.Genre(), row.read) << std::string(row.stored, row.stored + std::char_traits<char16_t>::length(row.stored));
  }
  // The name is matched without regard to case and its number is put before the text as typed.
  // Reading goes by the number, hence the list's spelling "Hip-Hop" rather than "hip-hop".
  tag.SetGenre(u"hip-hop");
  EXPECT_EQ(tag.GetText(IDv2_GENRE), u"(7)hip-hop");
  EXPECT_EQ(tag.Genre(), u"Hip-Hop");
  tag.SetGenre(u"Krautrock");
  EXPECT_EQ(tag.GetText(IDv2_GENRE), u"Krautrock");
}

TEST(TagAccessors, CommentsAndLyricsByLanguageAndDescription) {
  TID3v2Tag tag;
  tag.SetExtendedComment("deu", u"d", u"deutsch");
  tag.SetExtendedComment("fra", u"", u"fran\u00e7ais");
  EXPECT_EQ(tag.Comment(), u"fran\u00e7ais");  // any language, empty description
  EXPECT_EQ(tag.GetExtendedComment("deu", u"*"), u"deutsch");
  // An empty language matches any, as "*" does for a description; a language that no frame has
  // gives an empty text.
  EXPECT_EQ(tag.GetExtendedComment("", u"d"), u"deutsch");
  EXPECT_EQ(tag.GetExtendedComment("eng", u"d"), u"");
  // The pair of language and description must be unused: "deu" with "d" is taken, while "deu" with
  // an empty description is free because the empty one belongs to "fra".
  EXPECT_FALSE(tag.ValidNewCommentFrame("deu", u"d"));
  EXPECT_TRUE(tag.ValidNewCommentFrame("deu", u""));

  // The comment accessor sets the frame it found and stores it in English.
  tag.SetComment(u"new");
  std::string language;
  std::u16string description;
  // Still two frames: the comment went into the French one, which stays second and now holds the
  // language "eng".
  ASSERT_EQ(tag.GetAllCommentFrames().size(), 2u);
  EXPECT_EQ(tag.GetAllCommentFrames()[1]->GetCommentsLyrics(language, description), u"new");
  EXPECT_EQ(language, "eng");

  // "*" keeps the found frame's description; a long language becomes "eng".
  tag.SetExtendedComment("*", u"*", u"first");
  EXPECT_EQ(tag.GetAllCommentFrames()[0]->GetCommentsLyrics(language, description), u"first");
  EXPECT_EQ(description, u"d");
  tag.SetExtendedComment("english", u"x", u"added");
  EXPECT_EQ(tag.GetExtendedComment("eng", u"x"), u"added");
  tag.SetExtendedComment("eng", u"x", u"");
  EXPECT_TRUE(tag.ValidNewCommentFrame("*", u"x"));

  tag.SetLyrics(u"la");
  tag.SetLyrics("deu", u"v2", u"lu");
  EXPECT_EQ(tag.Lyrics(), u"la");
  EXPECT_EQ(tag.GetLyrics("*", u"v2"), u"lu");
  EXPECT_FALSE(tag.ValidNewLyricFrame("deu", u"v2"));
  // With no language or description given, only the lyrics with an empty description are removed;
  // the German "v2" frame remains.
  tag.SetLyrics(u"");
  EXPECT_EQ(tag.Lyrics(), u"");
  EXPECT_EQ(tag.GetAllLyricFrames().size(), 1u);
}

TEST(TagAccessors, PicturesUrlsAndPopularimeters) {
  TID3v2Tag tag;
  const TBuffer front = {1, 2, 3}, back = {4, 5};
  // On an empty tag "*" stands for defaults: the reads below find the MIME type image/jpeg and an
  // empty description.
  tag.SetPicture("*", 3, &front, u"*");
  tag.SetPicture("image/png", 4, &back, u"back");
  TBuffer got;
  EXPECT_EQ(tag.GetPicture(got, u""), "image/jpeg");
  EXPECT_EQ(got, front);
  got.clear();
  EXPECT_EQ(tag.GetPicture(got, u"back"), "image/png");
  EXPECT_EQ(got, back);
  EXPECT_FALSE(tag.ValidNewPictureFrame(u"back"));
  // A null picture deletes the frame with this description. The MIME type and picture type passed
  // here play no part: the frame was stored as image/png with type 4.
  tag.SetPicture("*", 3, nullptr, u"back");
  EXPECT_TRUE(tag.ValidNewPictureFrame(u"back"));
  EXPECT_EQ(tag.GetAllPictureFrames().size(), 1u);

  tag.SetURL("http://plain");
  tag.SetUserDefinedURL(u"shop", "http://shop");
  tag.SetURL(IDv2_ARTISTURL, "http://artist");
  EXPECT_EQ(tag.URL(), "http://plain");
  EXPECT_EQ(tag.GetUserDefinedURL(u"shop"), "http://shop");
  EXPECT_EQ(tag.GetURL(IDv2_ARTISTURL), "http://artist");
  EXPECT_FALSE(tag.ValidNewUserDefUrlFrame(u"shop"));
  tag.SetURL(IDv2_ARTISTURL, "");
  EXPECT_TRUE(tag.GetAllURLFrames().empty());

  // "*" creates a frame for our own owner and finds any owner.
  tag.SetRating(200);
  std::string owner;
  ASSERT_EQ(tag.GetAllPopularimeterFrames().size(), 1u);
  tag.GetAllPopularimeterFrames()[0]->GetRating(owner);
  EXPECT_EQ(owner, kPopularimeterOwner);
  // A second owner gets a frame of its own, so the rating of 200 in the first frame stays and
  // Rating() still finds that one.
  tag.SetPersonalPlayCounter("me@x", 7);
  EXPECT_EQ(tag.Rating(), 200);
  EXPECT_EQ(tag.GetPersonalPlayCounter("me@x"), 7u);
  EXPECT_FALSE(tag.ValidNewPopularimeterFrame("me@x"));
  // A 0 keeps the frame while the other value is set, and deletes it once both are 0.
  tag.SetRating("me@x", 0);
  EXPECT_EQ(tag.GetPersonalPlayCounter("me@x"), 7u);
  tag.SetPersonalPlayCounter("me@x", 0);
  EXPECT_TRUE(tag.ValidNewPopularimeterFrame("me@x"));
  tag.SetPlayCounter(3);
  EXPECT_EQ(tag.PlayCounter(), 3u);
  EXPECT_EQ(tag.Rating(), 200);
}

TEST(TagAccessors, AddDeleteAndAllowedFrames) {
  TID3v2Tag tag;
  tag.SetAlwaysWriteUnicode(true);
  TID3v2Frame* added = tag.AddFrame(IDv2_ALBUM);
  EXPECT_EQ(added->FrameIDString(), "TALB");
  EXPECT_FALSE(added->AlwaysWriteUnicode());  // AddFrame keeps the frame defaults
  tag.SetTitle(u"t");
  EXPECT_TRUE(tag.Frames().back()->AlwaysWriteUnicode());  // accessors hand them over
  EXPECT_EQ(tag.AddFrame(IDv2_MOOD)->FrameIDString(), "XXXX");  // no TMOO in 2.3

  std::vector<TFrameIDs> allowed = tag.GetAllowedTextFrames();
  EXPECT_EQ(allowed.front(), IDv2_ARTIST);
  EXPECT_EQ(std::count(allowed.begin(), allowed.end(), IDv2_ALBUM), 0);
  EXPECT_EQ(std::count(allowed.begin(), allowed.end(), IDv2_MOOD), 0);
  EXPECT_EQ(std::count(allowed.begin(), allowed.end(), IDv2_FILEOWNER), 1);
  // The text IDs are counted as one unbroken run in the enum, so an ID added inside the run raises
  // this number; if 2.3 lacks it, the 11 must rise too. The 2 present are TALB and TIT2.
  EXPECT_EQ(allowed.size(), std::size_t(IDv2_SETSUBTITLE - IDv2_ARTIST + 1) - 2 - 11);  // 2 present, 11 absent in 2.3
  EXPECT_EQ(tag.GetAllowedURLFrames().size(), 8u);

  tag.DeleteFrame(added);
  EXPECT_EQ(Ids(tag), (std::vector<std::string>{"TIT2", "XXXX"}));

  TID3v2Tag v22;
  TMemoryStream stream(TTagBuilder(2).AddFrame("TT2", test::Text(0, "x")).Build());
  ASSERT_EQ(v22.ReadFromStream(stream), MP3ERR_None);
  EXPECT_EQ(v22.GetAllowedURLFrames().size(), 6u);  // no WORS, WPAY in 2.2
  EXPECT_FALSE(v22.SetVersion({4, 0}));            // it has frames
  // The year goes under the three-letter ID of a 2.2 tag; the four letters of TYER would not fit
  // its frame header.
  v22.SetYear(u"2001");
  EXPECT_EQ(v22.GetText("TYE"), u"2001");
}

}  // namespace
}  // namespace zorvex

namespace zorvex {
namespace {

// Compressed or encrypted frames have no description, owner or picture type to read: no
// lookup may take them for the empty one, and no setter may replace or delete them.
TEST(TagAccessors, UnreadableFramesAreNeverMatched) {
  using test::Join;
  using test::TBytes;
  // Content that would read as the empty description, language "eng", were it plain.
  const TBytes comment = Bytes(std::string("\0eng\0iTunNORM", 13));
  // The length is given because the content starts with a zero byte; built from the pointer alone,
  // the string would be empty. 12 is 1 for the encoding, 3 for the language, 1 for the terminator
  // and 7 for the text.
  const TBytes lyrics = Bytes(std::string("\0eng\0karaoke", 12));
  const TBytes picture = Join({Bytes(std::string("\0image/jpeg\0\x04\0", 14)), {0xFF, 0xD8, 0xFF}});
  const TBytes popularimeter = Join({Bytes(std::string("owner@example.com\0", 18)), {200}});
  struct Row {
    const char* name;
    std::uint8_t format;  // 2.3 format flags
  };
  for (const Row& row : std::vector<Row>{{"compressed", 0x80}, {"encrypted", 0x40}}) {
    SCOPED_TRACE(row.name);
    // The data length of a compressed 2.3 frame and the method byte of an encrypted one
    // are part of what the frame stores; the bytes after them stay opaque.
    const TBytes prefix = row.format == 0x80 ? TBytes{0, 0, 0, 40} : TBytes{1};
    TMemoryStream image(TTagBuilder(3)
                            .AddFrame("COMM", Join({prefix, comment}), 0, row.format)
                            .AddFrame("USLT", Join({prefix, lyrics}), 0, row.format)
                            .AddFrame("APIC", Join({prefix, picture}), 0, row.format)
                            .AddFrame("POPM", Join({prefix, popularimeter}), 0, row.format)
                            .Build());
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromStream(image), MP3ERR_None);
    ASSERT_EQ(tag.Frames().size(), 4u);
    std::vector<TBuffer> before;
    for (const auto& frame : tag.Frames()) before.push_back(frame->Data());

    EXPECT_EQ(tag.Comment(), u"");
    // Even lookups with "*" match none of the four frames, so each kind counts as free for a new
    // one.
    EXPECT_TRUE(tag.ValidNewCommentFrame("*", u"*"));
    EXPECT_TRUE(tag.ValidNewLyricFrame("*", u""));
    EXPECT_TRUE(tag.ValidNewPictureFrame(u"*"));
    EXPECT_TRUE(tag.ValidNewPopularimeterFrame("*"));
    TBuffer bytes;
    EXPECT_EQ(tag.GetPicture(bytes, u"*"), "");
    EXPECT_EQ(tag.Rating(), 0);

    tag.SetComment(u"new comment");
    tag.SetLyrics(u"new lyrics");
    const TBuffer cover = {0x89, 'P', 'N', 'G'};
    tag.SetPicture("image/png", 3, &cover, u"");
    tag.SetRating(10);
    tag.SetExtendedComment("*", u"*", u"");  // deletes only what it can read: the new one
    // The first four are the frames read from the stream. Each setter found nothing to reuse and
    // appended its own, and the new COMM is gone again, so three follow.
    ASSERT_EQ(Ids(tag), (std::vector<std::string>{"COMM", "USLT", "APIC", "POPM", "USLT", "APIC", "POPM"}));
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(tag.Frames()[i]->Data(), before[i]) << i;
      // Byte 9 is the second flag byte of a 2.3 header: 4 bytes of ID, 4 of size, then status and
      // format. It must still mark the frame as compressed or encrypted, or its content would be
      // read as plain.
      EXPECT_EQ(tag.Frames()[i]->Header()[9], row.format) << i;
    }
    EXPECT_EQ(tag.Lyrics(), u"new lyrics");
    EXPECT_EQ(tag.Rating(), 10);
    std::string owner;
    EXPECT_EQ(tag.Frames()[6]->GetRating(owner), 10);
    EXPECT_EQ(owner, kPopularimeterOwner);
  }
}

}  // namespace
}  // namespace zorvex
