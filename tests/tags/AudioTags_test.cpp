// The format-neutral tag layer: telling formats apart, the values of a typed text, the
// front cover, and what the entry points say of files they cannot serve.
#include "tags/AudioTags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Directory.h"
#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "tests/tags/FlacBuilder.h"
#include "tests/tags/TagBuilder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using test::flac::TBytes;

// The bytes of a literal, NULs included.
template <std::size_t N>
TBytes Bytes(const char (&s)[N]) {
  // The array length N counts the NUL the compiler puts at the end, so N - 1 drops that one and
  // keeps those written inside. Bytes("OggS\0\x02") gives six bytes, where a length found by
  // searching for the first NUL would give four.
  return TBytes(s, s + N - 1);
}

TEST(AudioTags, DetectsTheFormatByContentThenByName) {
  // The flag 0x10 announces the footer, so the tag takes 10 bytes of header, 2 of body and 10 of
  // footer. Filling up to 22 puts "fLaC" right behind it. A detector that ignored the footer would
  // look at offset 12 and find zeros.
  TBytes id3Flac = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 2, 0, 0};  // 2 bytes of tag and a footer
  id3Flac.resize(22, 0);
  for (char c : std::string("fLaC")) id3Flac.push_back(std::uint8_t(c));
  TBytes id3Mpeg = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 2, 0, 0, 0xFF, 0xFB, 0x90, 0x64};
  // Each byte of an ID3v2 size must leave its top bit clear. The 0x80 breaks that, so the tag
  // cannot be stepped over and the row's file name has to decide.
  TBytes badSize = {'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0};
  struct TRow {
    const char* name;
    TBytes bytes;
    const char16_t* fileName;
    TAudioFormat format;
  };
  // The id3Mpeg bytes serve twice: without an extension they are MP3, but named b.FLAC they are
  // Flac, so behind a tag the name counts before a frame sync, and its case does not matter. The
  // MP4 literal is in two pieces because the f of "ftyp" would otherwise be read as another hex
  // digit of \x20.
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
  // The separator is a semicolon followed by a space, so "a;b" stays one value. Empty values are
  // dropped, which means that joining does not always give back what was typed: "a; ; b; " comes
  // back as "a; b".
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
  // The front cover, type 3, stands second on purpose: code that simply took the first picture
  // would overwrite this one of type 4.
  pictures[0].Type = 4;
  pictures[1].Type = 3;
  pictures[1].Description = u"kept";
  pictures[1].Width = 500;
  // Replacing the image keeps the description but clears the width of 500, which belonged to the
  // old bytes. The size becomes 3, the length of the new ones.
  SetFrontCover(pictures, "image/png", {1, 2, 3});
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[1].Description, u"kept");
  EXPECT_EQ(pictures[1].Mime, "image/png");
  EXPECT_EQ(pictures[1].Size, 3u);
  EXPECT_EQ(pictures[1].Width, 0u);
  EXPECT_EQ(pictures[0].Mime, "");

  // With no picture of type 3 to replace, the cover is added as a new entry.
  std::vector<TAudioPicture> none;
  SetFrontCover(none, "image/jpeg", {9});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Type, 3u);
}

TEST(AudioTags, FilesThatCannotBeServedSayWhy) {
  test::TTempFolder folder;
  // These are 14 bytes, while an Ogg page header takes at least 27. The content is enough to be
  // taken for Ogg, but the reader runs out within the first header, hence offset 0 in the expected
  // message.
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
      {oggPath, "inside the header of the page at offset 0"},
      {textPath, "no audio format known here"},
  };
  TAudioEdits edits;
  edits.SetText(afTitle, u"t");
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.path);
    const TAudioTags tags = ReadAudioTags(DecodeFileName(row.path), false);
    EXPECT_NE(ToUtf8(tags.Error).find(row.error), std::string::npos) << ToUtf8(tags.Error);
    // The writer answers with a text that is empty on success, so a text that is not empty means
    // the write was refused. No state from an earlier read is handed over here.
    EXPECT_FALSE(WriteAudioTags(DecodeFileName(row.path), edits, std::nullopt).empty());
  }
  // A refused write must leave the file as it was, byte for byte.
  EXPECT_EQ(test::ReadWholeFile(oggPath), std::string(ogg.begin(), ogg.end()));
}

// MPEG 1 Layer III frames of 128 kbit/s at 44.1 kHz, joint stereo.
TBytes MpegFrames(int count) {
  TBytes out;
  for (int i = 0; i < count; ++i) {
    const TBytes frame = {0xFF, 0xFB, 0x90, 0x64};
    out.insert(out.end(), frame.begin(), frame.end());
    // A frame at this rate is 144 * 128000 / 44100 = 417 bytes, rounded down: 4 of header and 413
    // of zeros. Another length would put the next header where a reader following the frames does
    // not look for it.
    out.resize(out.size() + 413, 0);
  }
  return out;
}

// MP3 files are served by the same entry points, through the ID3v2 reader and writer.
TEST(AudioTags, MP3ThroughTheSameEntryPoints) {
  using test::TTagBuilder;
  using test::Text;
  test::TTempFolder folder;
  const TBytes picture = {0x89, 'P', 'N', 'G', 1, 2, 3};
  // The body is the encoding byte, the MIME type up to its NUL, picture type 3 and the description
  // up to its NUL; the image follows. The literal is split because the c of "cover" is a hex digit
  // and would be drawn into \x03.
  TBytes apic = Bytes("\0image/png\0\x03" "cover\0");
  apic.insert(apic.end(), picture.begin(), picture.end());
  const TBytes audio = MpegFrames(20);
  // The title is built with an explicit length of 7 so that its inner NUL survives. In ID3v2.4
  // that NUL separates values, and the title is therefore expected as two of them.
  const std::string path = folder.Write("a.mp3", TTagBuilder(4)
                                                     .AddFrame("TIT2", Text(3, std::string("One\0Two", 7)))
                                                     .AddFrame("TPE1", Text(0, "Artist"))
                                                     .AddFrame("TPOS", Text(0, "1/2"))
                                                     .AddFrame("APIC", apic)
                                                     .Padding(300)
                                                     .After(audio)
                                                     .Build());
  const TAudioTags tags = ReadAudioTags(DecodeFileName(path), true);
  EXPECT_EQ(ToUtf8(tags.Error), "");
  EXPECT_EQ(tags.Format, TAudioFormat::MP3);
  EXPECT_EQ(tags.Fields[afTitle], (std::vector<std::u16string>{u"One", u"Two"}));
  EXPECT_EQ(tags.Fields[afArtist], std::vector<std::u16string>{u"Artist"});
  EXPECT_EQ(tags.Fields[afDisc], std::vector<std::u16string>{u"1/2"});
  ASSERT_EQ(tags.Pictures.size(), 1u);
  EXPECT_EQ(tags.Pictures[0].Bytes, picture);
  EXPECT_EQ(tags.Pictures[0].Description, u"cover");
  EXPECT_EQ(tags.Audio.SampleRate, 44100u);
  EXPECT_EQ(tags.Audio.BitRate, 128000u);
  EXPECT_EQ(ToUtf8(tags.Audio.Codec), "MPEG 1 Layer 3");

  // The walk's way: the file opened inside its listed folder reads the same, without a state.
  TFolderListing listing;
  ASSERT_TRUE(listing.Open(folder.Path().string()));
  const TAudioTags walked = ReadAudioTagsIn(listing, "a.mp3", false, true);
  EXPECT_EQ(walked.Fields, tags.Fields);
  EXPECT_EQ(walked.Pictures.size(), 1u);
  EXPECT_FALSE(walked.State.has_value());
  EXPECT_EQ(ToUtf8(ReadAudioTagsIn(listing, "gone.mp3", false, false).Error), "gone.mp3 was not found.");

  // The title is not among the edits and must come through the write unchanged. The typed artist
  // "X; Y" must be stored as two values, not as one text.
  TAudioEdits edits;
  edits.SetText(afArtist, u"X; Y");
  edits.SetText(afDisc, u"2/2");
  // Starting from the pictures as read, not from an empty list, is what lets the new image keep
  // the description "cover" checked below.
  std::vector<TAudioPicture> pictures = tags.Pictures;
  SetFrontCover(pictures, "image/jpeg", {0xFF, 0xD8, 0xFF});
  edits.Pictures = pictures;
  ASSERT_EQ(ToUtf8(WriteAudioTags(DecodeFileName(path), edits, tags.State)), "");
  const TAudioTags again = ReadAudioTags(DecodeFileName(path), true);
  EXPECT_EQ(ToUtf8(again.Error), "");
  EXPECT_EQ(again.Fields[afTitle], tags.Fields[afTitle]);
  EXPECT_EQ(again.Fields[afArtist], (std::vector<std::u16string>{u"X", u"Y"}));
  EXPECT_EQ(again.Fields[afDisc], std::vector<std::u16string>{u"2/2"});
  ASSERT_EQ(again.Pictures.size(), 1u);
  EXPECT_EQ(again.Pictures[0].Bytes, (TBytes{0xFF, 0xD8, 0xFF}));
  EXPECT_EQ(again.Pictures[0].Mime, "image/jpeg");
  EXPECT_EQ(again.Pictures[0].Description, u"cover");
  const std::string written = test::ReadWholeFile(path);
  // The tag may change its length in the write, so the audio is compared from the end of the file
  // and not at a fixed offset.
  EXPECT_EQ(written.substr(written.size() - audio.size()), std::string(audio.begin(), audio.end()));

  // A damaged tag: the frames before the damage, the reader's words, and no write.
  const TBytes damaged = TTagBuilder(3).AddFrame("TIT2", Text(0, "Kept")).Raw(Bytes("TPE1\0\0\xFF\xFF\0\0")).After(audio).Build();
  // The TPE1 header in this file claims 0xFFFF, or 65535 bytes, more than the whole file holds.
  // The title in front of it is still readable.
  const std::string damagedPath = folder.Write("d.mp3", damaged);
  const TAudioTags broken = ReadAudioTags(DecodeFileName(damagedPath), false);
  EXPECT_EQ(broken.Fields[afTitle], std::vector<std::u16string>{u"Kept"});
  EXPECT_FALSE(broken.Error.empty());
  EXPECT_FALSE(WriteAudioTags(DecodeFileName(damagedPath), edits, broken.State).empty());
  EXPECT_EQ(test::ReadWholeFile(damagedPath), std::string(damaged.begin(), damaged.end()));
}

}  // namespace
}  // namespace zorvex
