// Artist and album names read from real files' tags.
#include "collect/TagNames.h"

#include <gtest/gtest.h>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "tests/search/TempTree.h"
#include "tests/tags/TagBuilder.h"

namespace zorvex {
namespace {

using test::Bytes;
using test::TTagBuilder;
using test::Text;

std::string AsString(const test::TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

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
    tree.AddFile("f.mp3", AsString(c.file));
    const std::u16string path = DecodeFileName(tree.Path("f.mp3"));
    EXPECT_EQ(GetTagArtist(path), c.artist);
    EXPECT_EQ(GetTagAlbum(path), c.album);
  }
  SetReporter({});
}

TEST(TagNames, AFileThatCannotBeOpenedIsAnError) {
  TTempTree tree({"folder.mp3/"});
  tree.AddFifo("pipe.mp3");
  for (const char* name : {"missing.mp3", "folder.mp3", "pipe.mp3"}) {
    SCOPED_TRACE(name);
    const std::u16string path = DecodeFileName(tree.Path(name));
    EXPECT_THROW(GetTagArtist(path), TTagOpenError);
    EXPECT_THROW(GetTagAlbum(path), TTagOpenError);
    EXPECT_THROW(GetTagFrameText(path, u"TIT2"), TTagOpenError);
  }
}

}  // namespace
}  // namespace zorvex
