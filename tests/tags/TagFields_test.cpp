// The fields a user edits: what is shown for the frames of each tag version, which texts
// a version can hold, what is written for them, and another reader's view of the result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/WriteStream.h"
#include "tags/TagFields.h"
#include "tags/Tonwerk.h"
#include "tests/tags/TagBuilder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using test::Bytes;
using test::Join;
using test::TBytes;
using test::Text;
using test::TTagBuilder;

std::string Utf8(std::u16string_view s) { return ToUtf8(s); }

// UTF-16 with a byte order mark: little-endian (FF FE) or big-endian (FE FF).
TBytes Le(std::u16string_view s) {
  TBytes out = {0xFF, 0xFE};
  for (char16_t c : s) out.insert(out.end(), {std::uint8_t(c & 0xFF), std::uint8_t(c >> 8)});
  return out;
}
TBytes Be(std::u16string_view s) {
  TBytes out = {0xFE, 0xFF};
  // High byte first: the same letter gives FE FF 04 16.
  for (char16_t c : s) out.insert(out.end(), {std::uint8_t(c >> 8), std::uint8_t(c & 0xFF)});
  return out;
}
// A UTF-16 text ends at a whole zero unit; one zero byte alone is just half of a character, such
// as the high byte of "B" in 42 00.
const TBytes kWideNul = {0x00, 0x00};

// Comment content: encoding, language, description, terminator, text (8-bit).
TBytes Comment(std::string_view language, std::string_view description, std::string_view text) {
  // The language has no terminator, so it must be exactly three characters for the description to
  // start at the right byte. The zero after the description stays even when that is empty: "deu",
  // "", "Gut" gives 00 "deu" 00 "Gut", and without it "Gut" would be read as a description.
  return Join({{0x00}, Bytes(language), Bytes(description), {0x00}, Bytes(text)});
}

// A failed ASSERT returns only from this function, and it needs the void return type; the caller
// runs on with whatever the tag then holds.
void Load(TID3v2Tag& tag, const TBytes& bytes) {
  TMemoryStream stream(bytes);
  ASSERT_EQ(tag.ReadFromStream(stream), MP3ERR_None);
}

// The frames of a tag, one "ID=content" each, bytes outside printable ASCII as \xNN.
std::string Describe(const TID3v2Tag& tag) {
  std::string out;
  for (const auto& frame : tag.Frames()) {
    if (!out.empty()) out += " | ";
    out += frame->FrameIDString() + "=";
    for (std::uint8_t b : frame->Data()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      // A backslash is escaped as well, as \x5C, so that one in the content cannot be taken for
      // the start of an escape. A title "t" in Latin-1 comes out as TIT2=\x00t, the leading \x00
      // being its encoding byte.
      out += (b >= 0x20 && b < 0x7F && b != '\\') ? std::string(1, char(b)) : std::string(hex);
    }
  }
  return out;
}

TEST(TagFields, Names) {
  // The order is that of the TTagField values from 0 on, since the loop uses the same number for
  // both.
  const std::vector<std::u16string> names = {u"Title", u"Artist", u"Album", u"Album artist",
                                             u"Year",  u"Track",  u"Genre", u"Comment"};
  for (int f = 0; f < tfFieldCount; ++f) EXPECT_EQ(TagFieldName(TTagField(f)), names[std::size_t(f)]);
}

// What each field shows for the frames of each version.
TEST(TagFields, ReadShowsValuesGenresDatesAndComments) {
  // One tag image and the text that one of its fields must show. An image may hold more frames
  // than the field needs, to check which of them wins.
  struct Row {
    const char* name;
    TBytes tag;
    TTagField field;
    std::u16string shown;
  };
  // Where content holds zero bytes the string is given its length, as in "Alpha\0Beta" with 10; a
  // plain literal would end at the first zero. In the date rows TDAT is day then month, so "0105"
  // with TYER 2004 is 2004-05-01, and it counts only if that day exists: "2902" gives 2004-02-29
  // but is dropped for 2003. TIME is added only to a date accepted this way. In the genre rows
  // "((" stands for one "(" that starts plain text.
  const std::vector<Row> rows = {
      // Several values: "; " between them, each UTF-16 value's own byte order mark removed.
      {"2.4 Latin-1 values", TTagBuilder(4).AddFrame("TIT2", Text(0, std::string("Alpha\0Beta", 10))).Build(), tfTitle, u"Alpha; Beta"},
      {"2.4 values and a closing terminator", TTagBuilder(4).AddFrame("TPE1", Text(0, std::string("A\0B\0", 4))).Build(), tfArtist, u"A; B"},
      {"2.4 UTF-16 values, each with its mark",
       TTagBuilder(4).AddFrame("TPE1", Join({{0x01}, Le(u"Alpha"), kWideNul, Le(u"\u0416eta"), kWideNul})).Build(), tfArtist,
       u"Alpha; \u0416eta"},
      {"2.4 UTF-16, the second value big-endian",
       TTagBuilder(4).AddFrame("TALB", Join({{0x01}, Le(u"Alpha"), kWideNul, Be(u"\u0416eta")})).Build(), tfAlbum, u"Alpha; \u0416eta"},
      {"2.4 UTF-16, the first value big-endian",
       TTagBuilder(4).AddFrame("TALB", Join({{0x01}, Be(u"Alpha"), kWideNul, Le(u"Beta"), kWideNul, Be(u"Gamma")})).Build(), tfAlbum,
       u"Alpha; Beta; Gamma"},
      {"2.4 UTF-8 values", TTagBuilder(4).AddFrame("TPE2", Text(3, std::string("\xC3\x84\0\xC3\x96", 5))).Build(), tfAlbumArtist,
       u"\u00C4; \u00D6"},
      {"2.3 text as it stands", TTagBuilder(3).AddFrame("TPE1", Text(0, "AC/DC; Queen")).Build(), tfArtist, u"AC/DC; Queen"},
      {"2.3 values all the same", TTagBuilder(3).AddFrame("TPE1", Text(0, std::string("A\0B", 3))).Build(), tfArtist, u"A; B"},
      {"2.2 frames", TTagBuilder(2).AddFrame("TP1", Text(0, "Art")).AddFrame("TP2", Text(0, "Band")).AddFrame("TAL", Text(0, "Alb"))
           .AddFrame("TRK", Text(0, "3/12")).Build(), tfAlbumArtist, u"Band"},
      {"2.2 track", TTagBuilder(2).AddFrame("TRK", Text(0, "3/12")).Build(), tfTrack, u"3/12"},
      {"first frame of a kind", TTagBuilder(3).AddFrame("TIT2", Text(0, "one")).AddFrame("TIT2", Text(0, "two")).Build(), tfTitle, u"one"},
      {"no frame", TTagBuilder(3).AddFrame("TIT2", Text(0, "one")).Build(), tfAlbum, u""},

      // Genres: numbers, references, keywords and refinements as names.
      {"2.4 number", TTagBuilder(4).AddFrame("TCON", Text(0, "17")).Build(), tfGenre, u"Rock"},
      {"2.4 numbers and names", TTagBuilder(4).AddFrame("TCON", Text(0, std::string("17\0Jazz\0Krautrock\0" "8", 19))).Build(), tfGenre,
       u"Rock; Jazz; Krautrock; Jazz"},
      {"2.4 keywords", TTagBuilder(4).AddFrame("TCON", Text(0, std::string("RX\0CR", 5))).Build(), tfGenre, u"Remix; Cover"},
      {"2.3 references", TTagBuilder(3).AddFrame("TCON", Text(0, "(17)(18)")).Build(), tfGenre, u"Rock; Techno"},
      {"2.3 remix", TTagBuilder(3).AddFrame("TCON", Text(0, "(RX)")).Build(), tfGenre, u"Remix"},
      {"2.3 cover", TTagBuilder(3).AddFrame("TCON", Text(0, "(CR)")).Build(), tfGenre, u"Cover"},
      {"2.3 refinement", TTagBuilder(3).AddFrame("TCON", Text(0, "(17)Hard Rock")).Build(), tfGenre, u"Rock; Hard Rock"},
      {"2.3 refinement repeating the name", TTagBuilder(3).AddFrame("TCON", Text(0, "(7)hip-hop")).Build(), tfGenre, u"Hip-Hop"},
      {"2.3 refinement after two", TTagBuilder(3).AddFrame("TCON", Text(0, "(4)(RX)Eurodisco")).Build(), tfGenre, u"Disco; Remix; Eurodisco"},
      {"2.3 escaped parenthesis", TTagBuilder(3).AddFrame("TCON", Text(0, "(55)((I think...)")).Build(), tfGenre, u"Dream; (I think...)"},
      {"2.3 escaped parenthesis alone", TTagBuilder(3).AddFrame("TCON", Text(0, "((Foo)")).Build(), tfGenre, u"(Foo)"},
      {"2.3 unknown reference", TTagBuilder(3).AddFrame("TCON", Text(0, "(200)")).Build(), tfGenre, u"(200)"},
      {"2.3 parenthesis that is no reference", TTagBuilder(3).AddFrame("TCON", Text(0, "(live) Rock")).Build(), tfGenre, u"(live) Rock"},
      {"2.3 unclosed", TTagBuilder(3).AddFrame("TCON", Text(0, "(17")).Build(), tfGenre, u"(17"},
      {"2.3 name", TTagBuilder(3).AddFrame("TCON", Text(0, "Krautrock")).Build(), tfGenre, u"Krautrock"},
      {"2.3 number past the list", TTagBuilder(3).AddFrame("TCON", Text(0, "126")).Build(), tfGenre, u"126"},
      {"2.2 reference", TTagBuilder(2).AddFrame("TCO", Text(0, "(8)")).Build(), tfGenre, u"Jazz"},

      // Year: a version's own frames first, the other form too, the whole date held.
      {"2.4 timestamp", TTagBuilder(4).AddFrame("TDRC", Text(0, "2004-05-01T12:30")).Build(), tfYear, u"2004-05-01T12:30"},
      {"2.4 TYER", TTagBuilder(4).AddFrame("TYER", Text(0, "1999")).Build(), tfYear, u"1999"},
      {"2.4 TYER and TDAT", TTagBuilder(4).AddFrame("TYER", Text(0, "1999")).AddFrame("TDAT", Text(0, "0203")).Build(), tfYear,
       u"1999-03-02"},
      {"2.4 TDRC before TYER", TTagBuilder(4).AddFrame("TYER", Text(0, "1999")).AddFrame("TDRC", Text(0, "2004")).Build(), tfYear, u"2004"},
      {"2.3 TYER", TTagBuilder(3).AddFrame("TYER", Text(0, "2004")).Build(), tfYear, u"2004"},
      {"2.3 TYER and TDAT", TTagBuilder(3).AddFrame("TDAT", Text(0, "0105")).AddFrame("TYER", Text(0, "2004")).Build(), tfYear,
       u"2004-05-01"},
      {"2.3 TYER, TDAT and TIME",
       TTagBuilder(3).AddFrame("TYER", Text(0, "2004")).AddFrame("TDAT", Text(0, "0105")).AddFrame("TIME", Text(0, "1230")).Build(),
       tfYear, u"2004-05-01T12:30"},
      {"2.3 TIME without TDAT", TTagBuilder(3).AddFrame("TYER", Text(0, "2004")).AddFrame("TIME", Text(0, "1230")).Build(), tfYear, u"2004"},
      {"2.3 TDAT that is no date", TTagBuilder(3).AddFrame("TYER", Text(0, "2003")).AddFrame("TDAT", Text(0, "2902")).Build(), tfYear,
       u"2003"},
      {"2.3 TDAT of a leap day", TTagBuilder(3).AddFrame("TYER", Text(0, "2004")).AddFrame("TDAT", Text(0, "2902")).Build(), tfYear,
       u"2004-02-29"},
      {"2.3 TIME that is no time",
       TTagBuilder(3).AddFrame("TYER", Text(0, "2004")).AddFrame("TDAT", Text(0, "0105")).AddFrame("TIME", Text(0, "2460")).Build(),
       tfYear, u"2004-05-01"},
      {"2.3 odd TYER as it stands", TTagBuilder(3).AddFrame("TYER", Text(0, "1999?")).AddFrame("TDAT", Text(0, "0105")).Build(), tfYear,
       u"1999?"},
      {"2.3 TDRC", TTagBuilder(3).AddFrame("TDRC", Text(0, "2004-05-01")).Build(), tfYear, u"2004-05-01"},
      {"2.3 TYER before TDRC", TTagBuilder(3).AddFrame("TDRC", Text(0, "2004")).AddFrame("TYER", Text(0, "1999")).Build(), tfYear, u"1999"},
      {"2.2 TYE and TDA", TTagBuilder(2).AddFrame("TYE", Text(0, "1987")).AddFrame("TDA", Text(0, "3112")).AddFrame("TIM", Text(0, "2359"))
           .Build(), tfYear, u"1987-12-31T23:59"},

      // Comment: the first of any language without a description.
      {"comment in German", TTagBuilder(3).AddFrame("COMM", Comment("deu", "", "Gut")).Build(), tfComment, u"Gut"},
      {"comment after a described one",
       TTagBuilder(3).AddFrame("COMM", Comment("eng", "iTunNORM", "0000")).AddFrame("COMM", Comment("fra", "", "Bon")).Build(), tfComment,
       u"Bon"},
      {"comment in UTF-16 with values",
       TTagBuilder(4).AddFrame("COMM", Join({{0x01}, Bytes("eng"), Le(u""), kWideNul, Le(u"One"), kWideNul, Be(u"Two")})).Build(),
       tfComment, u"One; Two"},
      {"2.2 comment", TTagBuilder(2).AddFrame("COM", Comment("eng", "", "Old")).Build(), tfComment, u"Old"},
      {"only a described comment", TTagBuilder(3).AddFrame("COMM", Comment("eng", "iTunNORM", "0000")).Build(), tfComment, u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TID3v2Tag tag;
    Load(tag, row.tag);
    EXPECT_EQ(Utf8(ReadTagField(tag, row.field)), Utf8(row.shown));
    // The call for all fields at once must agree with the call for a single one.
    EXPECT_EQ(Utf8(ReadTagFields(tag)[row.field]), Utf8(row.shown));
  }
}

// Which texts a version can hold, and that the reason is given in words.
TEST(TagFields, ProblemRefusesWhatAVersionCannotHold) {
  struct Row {
    TTagField field;
    std::u16string text;
    bool ok2, ok3, ok4;  // whether versions 2.2, 2.3 and 2.4 take it
  };
  // The year rows fall in three groups. A 2.2 or 2.3 tag splits a date over frames for year, day
  // with month, and hour with minute, so it has no place for a month alone, an hour alone or
  // seconds; 2.4 stores the timestamp as one text and takes them. The rest is wrong in every
  // version, for its shape or because no such date or time exists. In plain text a zero character
  // is refused, since it separates values, and so is half a surrogate pair; a whole pair passes.
  const std::vector<Row> rows = {
      {tfYear, u"", true, true, true},
      {tfYear, u"2004", true, true, true},
      {tfYear, u" 2004 ", true, true, true},
      {tfYear, u"0999", true, true, true},
      {tfYear, u"2004-05-01", true, true, true},
      {tfYear, u"2004-05-01T12:30", true, true, true},
      {tfYear, u"2004-02-29", true, true, true},
      {tfYear, u"2004-05", false, false, true},
      {tfYear, u"2004-05-01T12", false, false, true},
      {tfYear, u"2004-05-01T12:30:45", false, false, true},
      {tfYear, u"1999?", false, false, false},
      {tfYear, u"99", false, false, false},
      {tfYear, u"999", false, false, false},
      {tfYear, u"0000", false, false, false},
      {tfYear, u"20045", false, false, false},
      {tfYear, u"2004-5-1", false, false, false},
      {tfYear, u"2004-05-01 12:30", false, false, false},
      {tfYear, u"2004-05-01T", false, false, false},
      {tfYear, u"2004/05/01", false, false, false},
      {tfYear, u"2004-13-01", false, false, false},
      {tfYear, u"2003-02-29", false, false, false},
      {tfYear, u"2004-04-31", false, false, false},
      {tfYear, u"2004-05-00", false, false, false},
      {tfYear, u"2004-05-01T24:00", false, false, false},
      {tfYear, u"2004-05-01T12:60", false, false, false},
      {tfYear, u"2004-05-01T12:30:60", false, false, false},
      {tfYear, u"\uFF12\uFF10\uFF10\uFF14", false, false, false},  // full-width digits
      {tfTitle, u"A; B", true, true, true},
      {tfTitle, u"1999?", true, true, true},
      {tfTitle, std::u16string(u"A\0B", 3), false, false, false},
      {tfTitle, u"bad \xD800 half", false, false, false},
      {tfArtist, u"bad \xDC00 half", false, false, false},
      {tfArtist, u"\U0001F3B5 note", true, true, true},
      {tfGenre, u"(17)", true, true, true},
      {tfComment, std::u16string(u"x\0", 2), false, false, false},
      {tfTrack, u"3/12", true, true, true},
  };
  for (const Row& row : rows) {
    for (const int major : {2, 3, 4}) {
      SCOPED_TRACE(std::string(Utf8(TagFieldName(row.field))) + " \"" + Utf8(row.text) + "\" in 2." + std::to_string(major));
      const bool expected = major == 2 ? row.ok2 : major == 3 ? row.ok3 : row.ok4;
      // An empty answer means that the text can be written. Field, text and major version decide
      // it, so no tag has to be loaded to ask.
      const std::u16string problem = TagFieldProblem(row.field, row.text, major);
      EXPECT_EQ(problem.empty(), expected) << Utf8(problem);
      EXPECT_LT(problem.size(), 90u) << "a reason to show beside a field";
    }
  }
  // The reason names the version and a form it can hold; a text that is wrong in every version
  // gets a reason without a version number.
  EXPECT_EQ(Utf8(TagFieldProblem(tfYear, u"2004-05", 3)), "An ID3v2.3 tag holds a month only with its day: use yyyy-MM-dd");
  EXPECT_EQ(Utf8(TagFieldProblem(tfYear, u"2004-05-01T12:30:45", 2)), "An ID3v2.2 tag holds no seconds: use yyyy-MM-ddTHH:mm");
  EXPECT_EQ(Utf8(TagFieldProblem(tfYear, u"1999?", 4)), "Not a year or date: use yyyy, yyyy-MM, yyyy-MM-dd or yyyy-MM-ddTHH:mm:ss");
  EXPECT_EQ(Utf8(TagFieldProblem(tfYear, u"2003-02-29", 3)), "No such date");
  EXPECT_FALSE(TagFieldProblem(tfTitle, u"x", 5).empty());
  // An empty text removes the field, so it passes even for major version 5, where the "x" before
  // it is refused.
  EXPECT_TRUE(TagFieldProblem(tfTitle, u"", 5).empty());

  // A 2.2 frame's size field has 24 bits.
  const std::u16string longest(8388599, u'x');
  // At two bytes a character this text takes 16777198 bytes, 17 fewer than the largest 24-bit
  // number, 16777215. It is the longest one accepted here: with one more x the text is refused for
  // 2.2, while 2.3 with its 32-bit size field takes it.
  EXPECT_TRUE(TagFieldProblem(tfComment, longest, 2).empty());
  EXPECT_FALSE(TagFieldProblem(tfComment, longest + u"x", 2).empty());
  EXPECT_TRUE(TagFieldProblem(tfComment, longest + u"x", 3).empty());
}

// What is written for each version, and what our reader then reads back from the tag
// written out.
TEST(TagFields, WriteStoresWhatTheVersionHolds) {
  struct Row {
    const char* name;
    TBytes before;
    TTagField field;
    std::u16string text;
    std::string frames;    // the frames afterwards (Describe)
    std::u16string shown;  // what the field shows once written and read again
  };
  // Tags of a header alone. They hold no frames but fix the version, which decides the frame IDs
  // and how values are stored.
  const TBytes empty2 = TTagBuilder(2).Build(), empty3 = TTagBuilder(3).Build(), empty4 = TTagBuilder(4).Build();
  // Year: for 2.3, "2004-05-01T12:30" becomes TYER 2004, TDAT 0105 and TIME 1230; old year frames
  // of either form go, or they would contradict the new date. Genre: 2.3 turns known names into
  // references, "Rock; techno" into (17)(18). Other text can only follow them, so "Krautrock;
  // Rock" stays as typed, and "(live)" gets its opening parenthesis doubled, which the reader
  // undoes. Text: 2.4 splits at "; " except in comments, and each UTF-16 value has its own mark:
  // 01, FF FE 16 04, 00 00, FF FE 42 00.
  const std::vector<Row> rows = {
      // Year
      {"2.4 date into TDRC", empty4, tfYear, u"2004-05-01", "TDRC=\\x002004-05-01", u"2004-05-01"},
      {"2.4 timestamp with seconds", empty4, tfYear, u" 2004-05-01T12:30:45 ", "TDRC=\\x002004-05-01T12:30:45", u"2004-05-01T12:30:45"},
      {"2.4 year replaces TYER, TDAT and TIME",
       TTagBuilder(4).AddFrame("TIT2", Text(0, "t")).AddFrame("TYER", Text(0, "1999")).AddFrame("TDAT", Text(0, "0101"))
           .AddFrame("TIME", Text(0, "1200")).Build(),
       tfYear, u"2004", "TIT2=\\x00t | TDRC=\\x002004", u"2004"},
      {"2.3 date into TYER and TDAT", empty3, tfYear, u"2004-05-01", "TYER=\\x002004 | TDAT=\\x000105", u"2004-05-01"},
      {"2.3 date and time", empty3, tfYear, u"2004-05-01T12:30", "TYER=\\x002004 | TDAT=\\x000105 | TIME=\\x001230", u"2004-05-01T12:30"},
      {"2.3 year alone drops the old date and TDRC",
       TTagBuilder(3).AddFrame("TDAT", Text(0, "0105")).AddFrame("TYER", Text(0, "1999")).AddFrame("TIME", Text(0, "1230"))
           .AddFrame("TDRC", Text(0, "1999-05-01")).Build(),
       tfYear, u"2004", "TYER=\\x002004", u"2004"},
      {"2.3 new year kept in place", TTagBuilder(3).AddFrame("TYER", Text(0, "1999")).AddFrame("TIT2", Text(0, "t")).Build(), tfYear,
       u"2004", "TYER=\\x002004 | TIT2=\\x00t", u"2004"},
      {"2.2 date and time", empty2, tfYear, u"1987-12-31T23:59", "TYE=\\x001987 | TDA=\\x003112 | TIM=\\x002359", u"1987-12-31T23:59"},
      {"removing the year removes every year frame",
       TTagBuilder(3).AddFrame("TYER", Text(0, "1999")).AddFrame("TDAT", Text(0, "0101")).AddFrame("TDRC", Text(0, "1999"))
           .AddFrame("TIT2", Text(0, "t")).Build(),
       tfYear, u"", "TIT2=\\x00t", u""},

      // Genre
      {"2.4 genre name as text", empty4, tfGenre, u"Jazz", "TCON=\\x00Jazz", u"Jazz"},
      {"2.4 number as typed", empty4, tfGenre, u"17", "TCON=\\x0017", u"Rock"},
      {"2.4 several genres", empty4, tfGenre, u"Rock; Krautrock", "TCON=\\x00Rock\\x00Krautrock", u"Rock; Krautrock"},
      {"2.3 genre name as reference", empty3, tfGenre, u"Jazz", "TCON=\\x00(8)Jazz", u"Jazz"},
      {"2.3 several genres as references", empty3, tfGenre, u"Rock; techno", "TCON=\\x00(17)(18)", u"Rock; Techno"},
      {"2.3 number as reference", empty3, tfGenre, u"17", "TCON=\\x00(17)", u"Rock"},
      {"2.3 remix and cover", empty3, tfGenre, u"Remix; Cover", "TCON=\\x00(RX)(CR)", u"Remix; Cover"},
      {"2.3 references and a refinement", empty3, tfGenre, u"Rock; Krautrock", "TCON=\\x00(17)Krautrock", u"Rock; Krautrock"},
      {"2.3 refinement with a parenthesis", empty3, tfGenre, u"Rock; (live)", "TCON=\\x00(17)((live)", u"Rock; (live)"},
      {"2.3 other text as typed", empty3, tfGenre, u"Krautrock; Rock", "TCON=\\x00Krautrock; Rock", u"Krautrock; Rock"},
      {"2.3 references as typed", empty3, tfGenre, u"(17)(18)", "TCON=\\x00(17)(18)", u"Rock; Techno"},
      {"2.2 genre name as reference", empty2, tfGenre, u"Jazz", "TCO=\\x00(8)Jazz", u"Jazz"},

      // Multi-value text
      {"2.4 values", empty4, tfArtist, u"Alpha; Beta", "TPE1=\\x00Alpha\\x00Beta", u"Alpha; Beta"},
      {"2.4 empty values left out", empty4, tfArtist, u"Alpha; ; Beta; ", "TPE1=\\x00Alpha\\x00Beta", u"Alpha; Beta"},
      {"2.4 UTF-16 values with a mark each", empty4, tfTitle, u"\u0416; B",
       "TIT2=\\x01\\xFF\\xFE\\x16\\x04\\x00\\x00\\xFF\\xFEB\\x00", u"\u0416; B"},
      {"2.4 one UTF-16 value", empty4, tfTitle, u"\u0416", "TIT2=\\x01\\xFF\\xFE\\x16\\x04", u"\u0416"},
      {"2.4 semicolon without blank", empty4, tfTitle, u"A;B", "TIT2=\\x00A;B", u"A;B"},
      {"2.3 as typed", empty3, tfArtist, u"Alpha; Beta", "TPE1=\\x00Alpha; Beta", u"Alpha; Beta"},
      {"2.2 album artist", empty2, tfAlbumArtist, u"Band", "TP2=\\x00Band", u"Band"},
      {"2.4 album artist", empty4, tfAlbumArtist, u"Band", "TPE2=\\x00Band", u"Band"},
      {"2.3 track", empty3, tfTrack, u"3/12", "TRCK=\\x003/12", u"3/12"},
      {"2.2 album", empty2, tfAlbum, u"Alb", "TAL=\\x00Alb", u"Alb"},
      {"second frame of a kind removed",
       TTagBuilder(3).AddFrame("TIT2", Text(0, "one")).AddFrame("TPE1", Text(0, "a")).AddFrame("TIT2", Text(0, "two")).Build(), tfTitle,
       u"new", "TIT2=\\x00new | TPE1=\\x00a", u"new"},
      {"removing removes every frame of the kind",
       TTagBuilder(4).AddFrame("TIT2", Text(0, "one")).AddFrame("TPE1", Text(0, "a")).AddFrame("TIT2", Text(0, "two")).Build(), tfTitle,
       u"", "TPE1=\\x00a", u""},
      {"a compressed frame replaced", TTagBuilder(3).AddFrame("TALB", Bytes("zzzz"), 0, 0x80).Build(), tfAlbum, u"New",
       "TALB=\\x00New", u"New"},

      // Comment
      {"German comment stays German", TTagBuilder(3).AddFrame("COMM", Comment("deu", "", "alt")).Build(), tfComment, u"neu",
       "COMM=\\x00deu\\x00neu", u"neu"},
      {"new comment in English",
       TTagBuilder(3).AddFrame("COMM", Comment("eng", "iTunNORM", "0000")).Build(), tfComment, u"new",
       "COMM=\\x00engiTunNORM\\x000000 | COMM=\\x00eng\\x00new", u"new"},
      {"2.4 comment as typed", TTagBuilder(4).AddFrame("COMM", Comment("fra", "", "vieux")).Build(), tfComment, u"a; b",
       "COMM=\\x00fra\\x00a; b", u"a; b"},
      {"removing the comment keeps described ones",
       TTagBuilder(3).AddFrame("COMM", Comment("eng", "iTunNORM", "0000")).AddFrame("COMM", Comment("deu", "", "alt")).Build(),
       tfComment, u"", "COMM=\\x00engiTunNORM\\x000000", u""},
  };
  // The stream starts with audio and no tag; the writer has to put its tag in front for Load to
  // find it.
  const TBytes audio = {0xFF, 0xFB, 0x90, 0x00, 1, 2, 3, 4};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TID3v2Tag tag;
    Load(tag, row.before);
    // The check and the write have to agree: no problem for the tag's own version means that the
    // write must succeed.
    ASSERT_TRUE(TagFieldProblem(row.field, row.text, tag.Version().Major).empty());
    ASSERT_TRUE(WriteTagField(tag, row.field, row.text));
    EXPECT_EQ(Describe(tag), row.frames);
    EXPECT_EQ(Utf8(ReadTagField(tag, row.field)), Utf8(row.shown));

    tag.SetUsePadding(false);
    TMemoryWriteStream out(audio);
    if (tag.Frames().empty()) continue;  // the writer would put a title of one blank in
    ASSERT_EQ(tag.WriteToStream(out), MP3ERR_None);
    TID3v2Tag again;
    Load(again, out.Bytes());
    // The same list after writing and reading shows that every frame survives with its exact
    // bytes, not just the text shown.
    EXPECT_EQ(Describe(again), row.frames);
    EXPECT_EQ(Utf8(ReadTagField(again, row.field)), Utf8(row.shown));
  }
}

// A text the version cannot hold is not written, and nothing of the tag changes.
TEST(TagFields, RefusedTextLeavesTheTagAlone) {
  struct Row {
    std::uint8_t major;
    TTagField field;
    std::u16string text;
  };
  // The texts fail for different reasons: no date at all, seconds or a lone month in 2.3, month
  // 13, a zero character, half a surrogate pair, and tfFieldCount, which is the number of fields
  // and not a field.
  const std::vector<Row> rows = {
      {4, tfYear, u"1999?"}, {3, tfYear, u"2004-05-01T12:30:45"}, {3, tfYear, u"2004-05"}, {2, tfYear, u"2004-13-01"},
      {3, tfTitle, std::u16string(u"a\0b", 3)}, {4, tfComment, u"\xDBFF"}, {3, tfFieldCount, u"x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("2." + std::to_string(row.major) + " \"" + Utf8(row.text) + "\"");
    TTagBuilder builder(row.major);
    // The year is stored under the ID that the version uses, so that a year edit would meet a
    // frame it could change.
    const char* year = row.major == 2 ? "TYE" : row.major == 3 ? "TYER" : "TDRC";
    builder.AddFrame(year, Text(0, "1999")).AddFrame(row.major == 2 ? "TT2" : "TIT2", Text(0, "t"));
    builder.AddFrame(row.major == 2 ? "COM" : "COMM", Comment("deu", "", "c"));
    TID3v2Tag tag;
    Load(tag, builder.Build());
    // A year edit can touch several frames. The whole list is compared, so a write that removed an
    // old frame before it refused the text would be seen.
    const std::string before = Describe(tag);
    EXPECT_FALSE(WriteTagField(tag, row.field, row.text));
    EXPECT_EQ(Describe(tag), before);
  }
}

// A picture content: encoding 0, MIME type, picture type, description, bytes.
TBytes Picture(std::string_view mime, std::uint8_t type, std::string_view description, std::string_view bytes) {
  // The zero in {0x00, type} ends the MIME type; the picture type follows it as one byte, then the
  // description with its own terminator. The picture data has no length of its own: it runs to the
  // end of the frame.
  return Join({{0x00}, Bytes(mime), {0x00, type}, Bytes(description), {0x00}, Bytes(bytes)});
}

// SetFrontCover finds the picture to replace by its type 3, not by its description, and puts the
// new one in the same place with the old description. With no such picture it adds one, whose
// description must differ from those present: empty first, then "Front cover", then "Front cover
// 2".
TEST(TagFields, ANewFrontCoverLeavesEveryOtherPictureAlone) {
  struct Row {
    const char* name;
    std::vector<TBytes> pictures;  // the tag's APIC contents before
    std::string after;             // Describe of the tag after
  };
  // The GIF has type 0 and the description "Front cover": it is left alone, for only the type
  // marks a front cover, but its description counts as taken.
  const std::vector<Row> rows = {
      {"none", {}, "APIC=\\x00image/png\\x00\\x03\\x00new"},
      {"a front cover is replaced, its description kept",
       {Picture("image/jpeg", 4, "", "back"), Picture("image/jpeg", 3, "mine", "old")},
       "APIC=\\x00image/jpeg\\x00\\x04\\x00back | APIC=\\x00image/png\\x00\\x03mine\\x00new"},
      {"a back cover alone stays; the front cover gets a description of its own",
       {Picture("image/jpeg", 4, "", "back")},
       "APIC=\\x00image/jpeg\\x00\\x04\\x00back | APIC=\\x00image/png\\x00\\x03Front cover\\x00new"},
      {"and another when that one is taken too",
       {Picture("image/jpeg", 4, "", "back"), Picture("image/gif", 0, "Front cover", "gif")},
       "APIC=\\x00image/jpeg\\x00\\x04\\x00back | APIC=\\x00image/gif\\x00\\x00Front cover\\x00gif | "
       "APIC=\\x00image/png\\x00\\x03Front cover 2\\x00new"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTagBuilder builder(3);
    for (const TBytes& picture : row.pictures) builder.AddFrame("APIC", picture);
    TID3v2Tag tag;
    Load(tag, builder.Build());
    SetFrontCover(tag, "image/png", test::Bytes("new"));
    EXPECT_EQ(Describe(tag), row.after);
  }
}

// An edit made through the fields round-trips through a file: read, write one field,
// write the file, read again; the other fields stay as they were shown.
TEST(TagFields, OtherFieldsKeepWhatTheyShowed) {
  for (const std::uint8_t major : {2, 3, 4}) {
    SCOPED_TRACE("2." + std::to_string(major));
    TID3v2Tag tag;
    // The version can be set only while the tag has no frames, so this comes before the first
    // write.
    ASSERT_TRUE(tag.SetVersion({major, 0}));
    // In TTagField order, and chosen so that all three versions hold them and show them unchanged:
    // the date has minutes but no seconds, and the genres use the list's spelling. "A; B" is two
    // values in 2.4 and one text in 2.3, yet reads the same. The Cyrillic album goes beyond
    // Latin-1.
    const TFieldTexts texts = {u"T\u00EDtulo", u"A; B", u"\u0410\u043B\u044C\u0431\u043E\u043C", u"Band",
                               u"2004-05-01T12:30", u"3/12", u"Rock; Techno", u"Kommentar"};
    for (int f = 0; f < tfFieldCount; ++f) ASSERT_TRUE(WriteTagField(tag, TTagField(f), texts[std::size_t(f)])) << f;
    EXPECT_EQ(ReadTagFields(tag), texts);
    for (int changed = 0; changed < tfFieldCount; ++changed) {
      // Each pass edits a tag freshly read from written bytes, so that edits do not add up and the
      // frames have been through a stream.
      TID3v2Tag copy;
      TMemoryWriteStream out;
      ASSERT_EQ(tag.WriteToStream(out), MP3ERR_None);
      Load(copy, out.Bytes());
      // "2010" suits every field: it is a valid year, plain text elsewhere, and as a genre number
      // it lies past the list, so it is shown as typed.
      ASSERT_TRUE(WriteTagField(copy, TTagField(changed), u"2010"));
      TFieldTexts expected = texts;
      // For the year this also means that the old day and time are gone: 2010, not
      // 2010-05-01T12:30.
      expected[std::size_t(changed)] = u"2010";
      EXPECT_EQ(ReadTagFields(copy), expected) << Utf8(TagFieldName(TTagField(changed)));
    }
  }
}

// Debian's python3, which has python3-mutagen when it is installed.
const char* const kPython = "/usr/bin/python3";

// Runs the command in a shell and returns what it prints to standard output. If no pipe opens, the
// result is empty; the exit status is not part of it, so a failing script shows up as output that
// differs.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// MPEG-1 Layer III frames of 417 bytes (128 kbit/s, 44.1 kHz), silent.
TBytes Audio() {
  TBytes out;
  for (int frame = 0; frame < 8; ++frame) {
    // 128 kbit/s at 44.1 kHz gives 144 * 128000 / 44100 = 417.96, cut to 417 bytes without the
    // padding bit. The 4 header bytes and 413 zeros make up that length, so each next header sits
    // where a reader expects it.
    const TBytes header = {0xFF, 0xFB, 0x90, 0x00};
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), 413, 0x00);
  }
  return out;
}

// Another tagger reads what the fields write as the user meant it: python3-mutagen.
TEST(TagFields, MutagenReadsWhatTheFieldsWrite) {
  // The command returns 0 only if the interpreter exists and can import the module. Any other
  // status skips the test, so a machine without mutagen does not report a failure.
  if (std::system((std::string(kPython) + " -c 'import mutagen' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3-mutagen is not installed; the cross-reader check is skipped";
  test::TTempFolder folder;
  // Write returns the path of the new file. The script loads the tag twice: with translate=False
  // for the frames as stored, then with mutagen's translation to 2.4, which joins TYER, TDAT and
  // TIME into TDRC. Keys are sorted so that the output does not depend on frame order, and ascii()
  // prints other characters as escapes, whatever the locale.
  const std::string script = folder.Write("fields.py", Bytes(R"PY(
import sys
from mutagen.id3 import ID3
raw = ID3(sys.argv[1], translate=False)
for key in sorted(raw.keys()):
    frame = raw[key]
    if key.startswith("COMM"):
        print(key, frame.lang, ascii(frame.desc), ascii(frame.text))
    elif key == "TCON":
        print(key, ascii(frame.text), ascii(frame.genres))
    else:
        print(key, ascii([str(t) for t in frame.text]))
date = ID3(sys.argv[1]).get("TDRC")
print("date", ascii([str(t) for t in date.text]) if date else "-")
)PY"));
  struct Row {
    const char* name;
    TBytes before;  // the tag the file has first (none when empty)
    // Used only when there is no tag before; otherwise the version comes from the tag in the file.
    std::uint8_t major;
    std::vector<std::pair<TTagField, std::u16string>> edits;
    // All that the script prints, line ends included: one line per frame and then the "date" line,
    // which is "-" where no TDRC results.
    std::string mutagen;
  };
  // The 2.3 date row shows both views: three frames as stored, then the one date made of them,
  // '2004-05-01 12:30:00', which proves that day and month stand in the order another reader
  // expects.
  const std::vector<Row> rows = {
      {"2.4 date", {}, 4, {{tfYear, u"2004-05-01"}}, "TDRC ['2004-05-01']\ndate ['2004-05-01']\n"},
      {"2.3 date and time", {}, 3, {{tfYear, u"2004-05-01T12:30"}},
       "TDAT ['0105']\nTIME ['1230']\nTYER ['2004']\ndate ['2004-05-01 12:30:00']\n"},
      {"2.3 German comment", TTagBuilder(3).AddFrame("COMM", Comment("deu", "", "alt")).Padding(64).Build(), 3, {{tfComment, u"neu"}},
       "COMM::deu deu '' ['neu']\ndate -\n"},
      {"2.4 genre and values", {}, 4,
       {{tfGenre, u"Jazz"}, {tfArtist, u"A; B"}, {tfTitle, u"\u0416; \u0411eta"}},
       "TCON ['Jazz'] ['Jazz']\nTIT2 ['\\u0416', '\\u0411eta']\nTPE1 ['A', 'B']\ndate -\n"},
      {"2.3 genres", {}, 3, {{tfGenre, u"Rock; Techno"}}, "TCON ['(17)(18)'] ['Rock', 'Techno']\ndate -\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder.Write("f.mp3", Join({row.before, Audio()}));
    TID3v2Tag tag;
    if (row.before.empty()) {
      ASSERT_TRUE(tag.SetVersion({row.major, 0}));
    } else {
      ASSERT_EQ(tag.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
    }
    for (const auto& [field, text] : row.edits) ASSERT_TRUE(WriteTagField(tag, field, text));
    ASSERT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_None);
    // The quotes make each path one argument for the shell even when it has blanks.
    EXPECT_EQ(CommandOutput(std::string(kPython) + " '" + script + "' '" + path + "'"), row.mutagen);
  }
}

}  // namespace
}  // namespace zorvex

namespace zorvex {
namespace {

// Pictures cut off in a copy or a download: their end marker, or a part their header
// counts, is missing. Whole ones (and kinds not judged) pass.
TEST(TagFields, PictureDamageFindsPicturesCutOff) {
  using namespace std::string_literals;
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const std::string cut = "the picture is cut off: its end is missing";
  // The size field, 1E 00 00 00, is 30: these 26 bytes and the 4 of "abcd" that the whole picture
  // adds. Alone, the header counts 4 bytes that are not there. The length 26 is needed because of
  // the zeros in the literal.
  const std::string bmpHeader("BM\x1E\0\0\0\0\0\0\0\x1A\0\0\0\x0C\0\0\0\x01\0\x01\0\x01\0\x18\0", 26);
  // An empty damage text means that the picture passes. In a JPEG, the end marker counts only
  // after the scan has begun, since a thumbnail in the header brings its own. A PNG needs all four
  // CRC bytes after IEND, a GIF its closing ";". In a WebP the size counts the bytes after itself:
  // 8 matches "WEBPVP8 ", while 16 claims 8 more than follow.
  const struct {
    const char* name;
    std::string picture;
    std::string damage;
  } rows[] = {
      {"JPEG whole", "\xFF\xD8\xFF\xE0 app \xFF\xDA scan \xFF\x00 \xFF\xD9"s, ""},
      {"JPEG whole, a thumbnail's end before the scan", "\xFF\xD8\xFF\xE1 \xFF\xD9 \xFF\xDA s \xFF\xD9"s, ""},
      {"JPEG cut in its scan", "\xFF\xD8\xFF\xE1 \xFF\xD9 \xFF\xDA scan"s, cut},
      {"JPEG without image data", "\xFF\xD8\xFF\xE0 only a header"s, "the picture holds no image data"},
      {"PNG whole", "\x89PNG\r\n\x1A\n....IDAT....IEND\xAE\x42\x60\x82"s, ""},
      {"PNG cut before IEND", "\x89PNG\r\n\x1A\n....IDAT.."s, cut},
      {"PNG cut inside IEND's CRC", "\x89PNG\r\n\x1A\n....IEND\xAE\x42"s, cut},
      {"GIF whole", "GIF89a....;", ""},
      {"GIF cut", "GIF89a....", cut},
      {"BMP whole", bmpHeader + "abcd", ""},
      {"BMP cut", bmpHeader.substr(0, 26), cut},
      {"WebP whole", "RIFF\x08\0\0\0WEBPVP8 "s, ""},
      {"WebP cut", "RIFF\x10\0\0\0WEBPVP8 "s, cut},
      {"another kind", "plain text", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ToUtf8(PictureDamage(bytes(row.picture))), row.damage) << row.name;
}

}  // namespace
}  // namespace zorvex
