// Artist and album names read from real files' tags.
#include "collect/TagNames.h"

#include <gtest/gtest.h>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "tests/search/TempTree.h"
#include "tags/Flac.h"
#include "tests/tags/FlacBuilder.h"
#include "tests/tags/TagBuilder.h"

namespace zorvex {
namespace {

using test::Bytes;
using test::TTagBuilder;
using test::Text;

// Copies by iterator range, so zero bytes inside a tag survive; building the string from a C
// pointer would cut the file at the first of them.
std::string AsString(const test::TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each case is built in memory, written as the same f.mp3 and read back through both getters. The
// expected names are full upper case, which can lengthen a name: "gro\xC3\x9F" ends in a sharp s
// and comes back as GROSS, five letters from four. Expecting an empty string means that the file
// gives no such name, which is a normal answer and not an error.
TEST(TagNames, ArtistAndAlbumFromTheTag) {
  struct TCase {
    const char* name;
    test::TBytes file;
    std::u16string artist, album;
  } cases[] = {
      {"no tag", Bytes("not an mp3 file at all"), u"", u""},
      {"empty file", {}, u"", u""},
      {"artist and album, full upper case",
       TTagBuilder(3).AddFrame("TPE1", Text(0, "abba")).AddFrame("TALB", Text(3, "gro\xC3\x9F")).Build(), u"ABBA",
       u"GROSS"},
      {"version 2.2 identifiers",
       TTagBuilder(2).AddFrame("TP1", Text(0, "abba")).AddFrame("TAL", Text(0, "gold")).Build(), u"ABBA", u"GOLD"},
      {"version 2.2: empty TP1 falls back to TP2",
       TTagBuilder(2).AddFrame("TP1", Text(0, "")).AddFrame("TP2", Text(0, "band")).Build(), u"BAND", u""},
      {"empty TPE1 falls back to TPE2",
       TTagBuilder(3).AddFrame("TPE1", Text(0, "")).AddFrame("TPE2", Text(0, "Band")).Build(), u"BAND", u""},
      {"TPE1 wins over TPE2",
       TTagBuilder(4).AddFrame("TPE2", Text(0, "band")).AddFrame("TPE1", Text(0, "solo")).Build(), u"SOLO", u""},
      {"first non-empty TALB wins",
       TTagBuilder(3).AddFrame("TALB", Text(0, "  ")).AddFrame("TALB", Text(0, "gold")).AddFrame("TALB", Text(0, "x")).Build(),
       u"", u"GOLD"},
      {"placeholder in any case", TTagBuilder(3).AddFrame("TALB", Text(0, "%AlBuM%")).Build(), u"", u"VARIOUS"},
      {"placeholder with more text", TTagBuilder(3).AddFrame("TALB", Text(0, "live %album%")).Build(), u"",
       u"LIVE %ALBUM%"},
      {"several values kept for the caller",
       TTagBuilder(4).AddFrame("TPE1", Text(3, std::string_view("abba\0queen", 10))).Build(),
       std::u16string(u"ABBA\0QUEEN", 10), u""},
      {"frames after damage are lost, earlier ones kept",
       TTagBuilder(3).AddFrame("TPE1", Text(0, "abba")).Raw(Bytes("TALB\x7F\xFF\xFF\xFF\0\0x")).Build(), u"ABBA",
       u""},
  };
  SetReporter([](const std::u16string&, const std::u16string&) {});  // damaged tags are reported; not here
  TTempTree tree;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The file keeps one name for all cases, so each case replaces the content of the one before.
    tree.AddFile("f.mp3", AsString(c.file));
    const std::u16string path = DecodeFileName(tree.Path("f.mp3"));
    EXPECT_EQ(GetTagArtist(path), c.artist);
    EXPECT_EQ(GetTagAlbum(path), c.album);
  }
  // Takes the silent reporter out again, so that later tests in this process do not inherit it.
  // The checks above are EXPECT, which do not return on failure, so a failing case still gets
  // here.
  SetReporter({});
}

// FLAC files give their names from the tag layer's fields by the MP3 rules.
TEST(TagNames, FlacFilesByTheSameRules) {
  namespace flac = test::flac;
  struct TCase {
    const char* name;
    // The fields as NAME=value strings, in the order they are written. An empty list still writes
    // a comment block, one without fields.
    std::vector<std::string> comment;
    std::u16string artist, album;
  } cases[] = {
      {"artist and album, full upper case", {"ARTIST=abba", "ALBUM=gro\xC3\x9F"}, u"ABBA", u"GROSS"},
      {"no artist: the album artist", {"ALBUMARTIST=band", "ALBUM=gold"}, u"BAND", u"GOLD"},
      {"a blank artist: the album artist", {"ARTIST=  ", "ALBUMARTIST=band"}, u"BAND", u""},
      {"the artist wins over the album artist", {"ALBUMARTIST=band", "ARTIST=solo"}, u"SOLO", u""},
      {"the first of several values", {"ARTIST=abba", "ARTIST=queen"}, u"ABBA", u""},
      {"placeholder in any case", {"ALBUM=%AlBuM%"}, u"", u"VARIOUS"},
      {"no comment", {}, u"", u""},
  };
  TTempTree tree;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // STREAMINFO comes first because FLAC requires it to be the first metadata block.
    const flac::TBytes file =
        flac::Flac({{fbStreamInfo, flac::StreamInfo()}, {fbVorbisComment, flac::Comment(c.comment)}});
    tree.AddFile("f.flac", AsString(file));
    const TTagNames names = ReadTagNames(DecodeFileName(tree.Path("f.flac")));
    EXPECT_EQ(names.Artist, c.artist);
    EXPECT_EQ(names.Album, c.album);
  }
  // An MP3 file keeps its ID3v2 reading, whatever else its name says.
  tree.AddFile("f.mp3", AsString(TTagBuilder(3).AddFrame("TPE1", Text(0, "abba")).Build()));
  EXPECT_EQ(ReadTagNames(DecodeFileName(tree.Path("f.mp3"))).Artist, u"ABBA");
  // A missing file throws instead of giving empty names, so a caller can tell it from a file
  // without tags.
  EXPECT_THROW(ReadTagNames(DecodeFileName(tree.Path("missing.flac"))), TTagOpenError);
}

// Covers a path that does not exist, a folder and a FIFO, all named like MP3 files. Opening a FIFO
// for reading normally waits for a writer, and there is none here, so a reader that simply opened
// it would hang the test instead of failing it. Compare the empty regular file above, which opens
// and gives empty names.
TEST(TagNames, AFileThatCannotBeOpenedIsAnError) {
  TTempTree tree({"folder.mp3/"});
  tree.AddFifo("pipe.mp3");
  for (const char* name : {"missing.mp3", "folder.mp3", "pipe.mp3"}) {
    SCOPED_TRACE(name);
    const std::u16string path = DecodeFileName(tree.Path(name));
    // The three readers are checked one by one, as each takes the path itself and has to report
    // the failure on its own.
    EXPECT_THROW(GetTagArtist(path), TTagOpenError);
    EXPECT_THROW(GetTagAlbum(path), TTagOpenError);
    EXPECT_THROW(GetTagFrameText(path, u"TIT2"), TTagOpenError);
  }
}

}  // namespace
}  // namespace zorvex
