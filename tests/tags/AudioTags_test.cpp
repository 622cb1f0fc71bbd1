// The format-neutral tag layer: telling formats apart, the values of a typed text, the
// front cover, and what the entry points say of files they cannot serve.
#include "tags/AudioTags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "tests/tags/FlacBuilder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using test::flac::TBytes;

// The bytes of a literal, NULs included.
template <std::size_t N>
TBytes Bytes(const char (&s)[N]) {
  return TBytes(s, s + N - 1);
}

TEST(AudioTags, DetectsTheFormatByContentThenByName) {
  TBytes id3Flac = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 2, 0, 0};  // 2 bytes of tag and a footer
  id3Flac.resize(22, 0);
  for (char c : std::string("fLaC")) id3Flac.push_back(std::uint8_t(c));
  TBytes id3Mpeg = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 2, 0, 0, 0xFF, 0xFB, 0x90, 0x64};
  TBytes badSize = {'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0};
  struct TRow {
    const char* name;
    TBytes bytes;
    const char16_t* fileName;
    TAudioFormat format;
  };
  const TRow rows[] = {
      {"FLAC, whatever the name", Bytes("fLaC\x80\0\0\x22"), u"song.mp3", TAudioFormat::Flac},
      {"an ID3v2 tag with a footer, then FLAC", id3Flac, u"x", TAudioFormat::Flac},
      {"an ID3v2 tag, then MPEG", id3Mpeg, u"x", TAudioFormat::MP3},
      {"an ID3v2 tag in front of unknown bytes, named .flac", id3Mpeg, u"a/b.FLAC", TAudioFormat::Flac},
      {"Ogg", Bytes("OggS\0\x02"), u"x.flac", TAudioFormat::Ogg},
      {"MP4", Bytes("\0\0\0\x20" "ftypM4A "), u"x", TAudioFormat::MP4},
      {"an MPEG frame", TBytes{0xFF, 0xFB, 0x90, 0x64}, u"x", TAudioFormat::MP3},
      {"damaged, by the name", Bytes("garbage!"), u"dir.flac/x.flac", TAudioFormat::Flac},
      {"a dot in a folder is no extension", Bytes("garbage!"), u"dir.flac/x", TAudioFormat::Unknown},
      {"an ID3v2 size that is not sync-safe", badSize, u"x.ogg", TAudioFormat::Ogg},
      {"empty", {}, u"x", TAudioFormat::Unknown},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TMemoryStream stream(row.bytes);
    EXPECT_EQ(DetectAudioFormat(stream, row.fileName), row.format);
  }
}

TEST(AudioTags, TypedTextsSplitIntoValues) {
  struct TRow {
    const char16_t* text;
    std::vector<std::u16string> values;
    const char16_t* joined;  // JoinValues of the values
  };
  const TRow rows[] = {
      {u"a; b", {u"a", u"b"}, u"a; b"},
      {u"a;b", {u"a;b"}, u"a;b"},
      {u"", {}, u""},
      {u"a; ; b; ", {u"a", u"b"}, u"a; b"},
      {u"; a", {u"a"}, u"a"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(ToUtf8(row.text));
    EXPECT_EQ(SplitValues(row.text), row.values);
    EXPECT_EQ(JoinValues(row.values), row.joined);
  }
}

TEST(AudioTags, FrontCoverReplacedOrAdded) {
  std::vector<TAudioPicture> pictures(2);
  pictures[0].Type = 4;
  pictures[1].Type = 3;
  pictures[1].Description = u"kept";
  pictures[1].Width = 500;
  SetFrontCover(pictures, "image/png", {1, 2, 3});
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[1].Description, u"kept");
  EXPECT_EQ(pictures[1].Mime, "image/png");
  EXPECT_EQ(pictures[1].Size, 3u);
  EXPECT_EQ(pictures[1].Width, 0u);
  EXPECT_EQ(pictures[0].Mime, "");

  std::vector<TAudioPicture> none;
  SetFrontCover(none, "image/jpeg", {9});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Type, 3u);
}

TEST(AudioTags, FilesThatCannotBeServedSayWhy) {
  test::TTempFolder folder;
  const TBytes ogg = Bytes("OggS\0\x02\0\0\0\0\0\0\0\0");
  const std::string oggPath = folder.Write("a.ogg", ogg);
  const std::string textPath = folder.Write("a.txt", Bytes("just text"));
  struct TRow {
    std::string path;
    const char* error;
  };
  const TRow rows[] = {
      {folder / "missing.flac", "was not found"},
      {folder.Path().string(), "could not be opened"},
      {oggPath, "Tags of Ogg files are not read or written here yet"},
      {textPath, "no audio format known here"},
  };
  TAudioEdits edits;
  edits.SetText(afTitle, u"t");
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.path);
    const TAudioTags tags = ReadAudioTags(DecodeFileName(row.path), false);
    EXPECT_NE(ToUtf8(tags.Error).find(row.error), std::string::npos) << ToUtf8(tags.Error);
    EXPECT_FALSE(WriteAudioTags(DecodeFileName(row.path), edits, std::nullopt).empty());
  }
  EXPECT_EQ(test::ReadWholeFile(oggPath), std::string(ogg.begin(), ogg.end()));
}

}  // namespace
}  // namespace zorvex
