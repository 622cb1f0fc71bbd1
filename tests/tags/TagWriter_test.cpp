// Writing and removing tags: round trips in every version, padding in place and fresh,
// the audio left byte for byte, safe replacement of files, and another reader's view.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/FileNames.h"
#include "platform/SafeFile.h"
#include "platform/Stream.h"
#include "platform/WriteStream.h"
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

// Audio-like bytes with frame syncs, 0xFF 0x00 pairs and zeros; with `id3v1`, ending in
// an ID3v1 tag.
TBytes Audio(std::size_t n, bool id3v1 = false) {
  TBytes out(n);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = (i % 417 == 0) ? 0xFF : (i % 417 == 1) ? 0xFB : std::uint8_t(x >> 16);
  }
  if (id3v1 && n >= 128) std::copy_n("TAG", 3, out.end() - 128);
  return out;
}

TBytes FileBytes(const std::string& path) {
  const std::string s = test::ReadWholeFile(path);
  return TBytes(s.begin(), s.end());
}

// The bytes after the tag that the header at the start declares.
TBytes AfterTag(const TBytes& file) {
  TMemoryStream stream(file);
  const std::uint64_t end = (file.size() >= 3 && std::equal(file.begin(), file.begin() + 3, "ID3")) ? DeclaredTagEnd(stream) : 0;
  return TBytes(file.begin() + std::ptrdiff_t(std::min<std::uint64_t>(end, file.size())), file.end());
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

const TBuffer kPicture = {0x89, 'P', 'N', 'G', 0xFF, 0xE0, 0x00, 0xFF, 0x00, 0xFF, 0xFB, 0x01};

// One frame of every kind the writer builds; the album ends in U+00FF, so its frame ends
// in the byte 0xFF (unsynchronisation must protect what follows).
void SetEveryKind(TID3v2Tag& tag) {
  tag.SetTitle(u"Caf\u00e9 \u20AC");
  tag.SetArtist(u"Artist");
  tag.SetAlbum(u"Album \u00ff");
  tag.SetTrack(u"3/12");
  tag.SetYear(u"1999");
  tag.SetGenre(u"Rock");
  tag.SetExtendedComment("deu", u"Beschreibung", u"Kommentar \u0416");
  tag.SetLyrics(u"la la");
  tag.SetURL(IDv2_ARTISTURL, "http://artist.example");
  tag.SetUserDefinedURL(u"shop", "http://shop.example");
  tag.SetPicture("image/png", 3, &kPicture, u"front");
  tag.SetRating(200);
  tag.SetPlayCounter(12345);
}

void ExpectEveryKind(const TID3v2Tag& tag) {
  EXPECT_EQ(tag.Title(), u"Caf\u00e9 \u20AC");
  EXPECT_EQ(tag.Artist(), u"Artist");
  EXPECT_EQ(tag.Album(), u"Album \u00ff");
  EXPECT_EQ(tag.Track(), u"3/12");
  EXPECT_EQ(tag.Year(), u"1999");
  EXPECT_EQ(tag.Genre(), u"Rock");
  EXPECT_EQ(tag.GetExtendedComment("deu", u"Beschreibung"), u"Kommentar \u0416");
  EXPECT_EQ(tag.Lyrics(), u"la la");
  EXPECT_EQ(tag.GetURL(IDv2_ARTISTURL), "http://artist.example");
  EXPECT_EQ(tag.GetUserDefinedURL(u"shop"), "http://shop.example");
  TBuffer picture;
  EXPECT_EQ(tag.GetPicture(picture, u"front"), tag.Version().Major == 2 ? "PNG" : "image/png");
  EXPECT_EQ(picture, kPicture);
  EXPECT_EQ(tag.Rating(), 200);
  EXPECT_EQ(tag.PlayCounter(), 12345u);
}

TEST(TagWriter, EveryFrameKindRoundTrips) {
  test::TTempFolder folder;
  const TBytes audio = Audio(30000, true);
  for (std::uint8_t major : {2, 3, 4}) {
    for (bool unsynch : {false, true}) {
      for (bool toFile : {true, false}) {
        SCOPED_TRACE("version " + std::to_string(major) + (unsynch ? " unsynchronised" : "") + (toFile ? " file" : " stream"));
        TID3v2Tag tag;
        ASSERT_TRUE(tag.SetVersion({major, 0}));
        tag.SetFlgUnsynch(unsynch);
        tag.SetUsePadding(true);
        SetEveryKind(tag);
        TBytes written;
        if (toFile) {
          const std::string path = folder.Write("f.mp3", audio);
          ASSERT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_None);
          written = FileBytes(path);
        } else {
          TMemoryWriteStream stream(audio);
          ASSERT_EQ(tag.WriteToStream(stream), MP3ERR_None);
          written = stream.Bytes();
        }
        EXPECT_EQ(tag.Size(), written.size() - audio.size());
        EXPECT_EQ(written[5], unsynch ? 0x80 : 0x00);
        EXPECT_EQ(AfterTag(written), audio);
        if (unsynch) {
          // No false frame sync inside the tag.
          for (std::size_t i = 0; i + 1 < tag.Size(); ++i)
            ASSERT_FALSE(written[i] == 0xFF && written[i + 1] >= 0xE0) << "at " << i;
        }

        TID3v2Tag again;
        TMemoryStream in(written);
        ASSERT_EQ(again.ReadFromStream(in), MP3ERR_None);
        EXPECT_EQ(again.Version().Major, major);
        EXPECT_EQ(again.FlgUnsynch(), unsynch);
        EXPECT_EQ(again.Frames().size(), tag.Frames().size());
        // The reader counts the padding of a tag unsynchronised as a whole in decoded bytes.
        if (!unsynch || major == 4) EXPECT_EQ(again.PaddingSize(), tag.PaddingSize());
        ExpectEveryKind(again);
      }
    }
  }
}

TEST(TagWriter, PaddingInPlaceOrFresh) {
  test::TTempFolder folder;
  const std::uint32_t cluster = ClusterSize(folder.Path().string());
  // The old tag: header 10, "TIT2" frame 20 ("Old title"), then padding. The new tag:
  // header 10 and a "TIT2" frame of 14 ("New"): it goes in place only when its 24 bytes
  // plus 30 are fewer than the old tag's size.
  struct Row {
    const char* name;
    std::size_t oldPadding;
    bool usePadding, clustered, id3v1;
    bool inPlace;
    std::uint32_t unit;  // fresh padding rounds the file (and a missing ID3v1 tag) to this
  };
  const std::vector<Row> rows = {
      {"fits with room", 1000, true, true, false, true, 0},
      {"one byte more than needed", 25, true, true, false, true, 0},
      {"exactly 30 bytes to spare is not enough", 24, true, true, false, false, cluster != 0 ? cluster : 2048},
      {"no padding at all", 0, true, true, false, false, cluster != 0 ? cluster : 2048},
      {"plain 2048 units", 0, true, false, false, false, 2048},
      {"the ID3v1 tag counts as there", 0, true, false, true, false, 2048},
      {"padding switched off", 1000, false, true, false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TBytes audio = Audio(10000, row.id3v1);
    const std::string path = folder.Write("p.mp3", TTagBuilder(3).AddFrame("TIT2", Text(0, "Old title")).Padding(row.oldPadding).After(audio).Build());
    ::chmod(path.c_str(), 0640);
    const ino_t inode = Inode(path);
    const std::size_t oldSize = FileBytes(path).size();

    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
    tag.SetUsePadding(row.usePadding);
    tag.SetUseClusteredPadding(row.clustered);
    tag.SetTitle(u"New");
    ASSERT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_None);

    const TBytes now = FileBytes(path);
    EXPECT_EQ(AfterTag(now), audio);
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_EQ(now.size() - audio.size(), tag.Size());
    EXPECT_EQ(tag.DataSize(), 14u);
    if (row.inPlace) {
      EXPECT_EQ(Inode(path), inode);
      EXPECT_EQ(now.size(), oldSize);
      EXPECT_EQ(tag.PaddingSize(), 30 + row.oldPadding - 24);
    } else if (row.unit != 0) {
      EXPECT_NE(Inode(path), inode);
      EXPECT_GE(tag.PaddingSize(), 1u);
      EXPECT_LE(tag.PaddingSize(), row.unit);
      EXPECT_EQ((now.size() + (row.id3v1 ? 0 : 128)) % row.unit, 0u);
    } else {
      EXPECT_EQ(tag.Size(), 24u);
      EXPECT_EQ(tag.PaddingSize(), 0u);
    }
    TID3v2Tag again;
    ASSERT_EQ(again.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
    EXPECT_EQ(again.Title(), u"New");
    EXPECT_EQ(again.Frames().size(), 1u);
    EXPECT_EQ(again.PaddingSize(), tag.PaddingSize());
  }
}

TEST(TagWriter, InPlaceOverAFooterAndAnEmptyTag) {
  test::TTempFolder folder;
  const TBytes audio = Audio(5000);
  // A 2.4 tag with a footer: the footer's space becomes padding of the new tag.
  const std::string path =
      folder.Write("f.mp3", TTagBuilder(4).AddFrame("TIT2", Text(3, "Old")).Padding(100).Footer().After(audio).Build());
  TID3v2Tag tag;
  ASSERT_EQ(tag.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
  const std::uint32_t oldSize = tag.Size();
  while (!tag.Frames().empty()) tag.DeleteFrame(tag.Frames().front().get());
  ASSERT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_None);
  // A tag without frames is given a title of one blank.
  TID3v2Tag again;
  ASSERT_EQ(again.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
  EXPECT_EQ(again.Size(), oldSize);
  EXPECT_FALSE(again.FlgFooterPresent());
  ASSERT_EQ(again.Frames().size(), 1u);
  EXPECT_EQ(again.Frames()[0]->FrameIDString(), "TIT2");
  EXPECT_EQ(again.Frames()[0]->Data(), (TBuffer{0x00, ' '}));
  EXPECT_EQ(AfterTag(FileBytes(path)), audio);
}

TEST(TagWriter, Removing) {
  test::TTempFolder folder;
  const TBytes audio = Audio(7000, true);
  const std::string path = folder.Write("r.mp3", TTagBuilder(3).AddFrame("TIT2", Text(0, "x")).Padding(50).After(audio).Build());
  ::chmod(path.c_str(), 0604);
  TID3v2Tag tag;
  EXPECT_EQ(tag.RemoveFromFile(DecodeFileName(path)), MP3ERR_None);
  EXPECT_EQ(FileBytes(path), audio);
  EXPECT_EQ(Mode(path), 0604u);
  EXPECT_FALSE(tag.Exists());
  // Nothing to remove: the file stays as it is.
  EXPECT_EQ(tag.RemoveFromFile(DecodeFileName(path)), ID3ERR_NoTag);
  EXPECT_EQ(FileBytes(path), audio);

  TMemoryWriteStream stream(TTagBuilder(4).AddFrame("TIT2", Text(0, "y")).After(audio).Build());
  EXPECT_EQ(tag.RemoveFromStream(stream), MP3ERR_None);
  EXPECT_EQ(stream.Bytes(), audio);
  EXPECT_EQ(tag.RemoveFromStream(stream), ID3ERR_NoTag);
}

TEST(TagWriter, FileFailuresLeaveTheFileAlone) {
  test::TTempFolder folder;
  TID3v2Tag tag;
  tag.SetTitle(u"t");
  EXPECT_EQ(tag.WriteToFile(DecodeFileName(folder / "missing.mp3")), MP3ERR_NoFile);
  EXPECT_EQ(tag.RemoveFromFile(DecodeFileName(folder / "missing.mp3")), MP3ERR_NoFile);
  EXPECT_EQ(tag.WriteToFile(DecodeFileName(folder.Path().string())), MP3ERR_FOpenRW);
  EXPECT_EQ(tag.FileName(), DecodeFileName(folder.Path().string()));

  // A file in a folder where no new file can be made: the write that needs one fails
  // before anything changes. Root may write anywhere, so this needs another user.
  if (::geteuid() != 0) {
    const std::string locked = folder / "locked";
    std::filesystem::create_directory(locked);
    const TBytes before = TTagBuilder(3).AddFrame("TIT2", Text(0, "x")).After(Audio(100)).Build();
    const std::string path = folder.Write("locked/l.mp3", before);
    ::chmod(locked.c_str(), 0500);
    tag.SetTitle(std::u16string(5000, u'x'));
    EXPECT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_FOpenCrt);
    EXPECT_EQ(tag.RemoveFromFile(DecodeFileName(path)), MP3ERR_FOpenCrt);
    ::chmod(locked.c_str(), 0700);
    EXPECT_EQ(FileBytes(path), before);
  }
}

TEST(TagWriter, ASymbolicLinkStaysALink) {
  test::TTempFolder folder;
  const TBytes audio = Audio(3000);
  const std::string target = folder.Write("real.mp3", audio);
  const std::string link = folder / "link.mp3";
  ASSERT_EQ(::symlink("real.mp3", link.c_str()), 0);
  TID3v2Tag tag;
  tag.SetArtist(u"Linked");
  ASSERT_EQ(tag.WriteToFile(DecodeFileName(link)), MP3ERR_None);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(AfterTag(FileBytes(target)), audio);
  TID3v2Tag again;
  ASSERT_EQ(again.ReadFromFile(DecodeFileName(target)), MP3ERR_None);
  EXPECT_EQ(again.Artist(), u"Linked");
  // Nothing but the two names is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()), 2);
}

// Another tagger reads what we write: Debian's python3-mutagen, when installed.
TEST(TagWriter, MutagenReadsTheSameTexts) {
  const char* python = "/usr/bin/python3";
  if (std::system((std::string(python) + " -c 'import mutagen' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3-mutagen is not installed; the cross-reader check is skipped";
  test::TTempFolder folder;
  const std::string script = folder.Write("dump.py", Bytes(R"PY(
import sys
from mutagen.id3 import ID3
tag = ID3(sys.argv[1])
print("version", ".".join(map(str, tag.version)))
for key in ("TIT2", "TPE1", "TALB", "TRCK", "TDRC"):
    print(key, str(tag[key].text[0]))
print("TCON", " / ".join(tag["TCON"].genres))
for f in tag.getall("COMM"):
    print("COMM", f.lang, f.desc, f.text[0])
for f in tag.getall("USLT"):
    print("USLT", f.lang, f.desc, f.text)
for f in tag.getall("WOAR"):
    print("WOAR", f.url)
for f in tag.getall("WXXX"):
    print("WXXX", f.desc, f.url)
for f in tag.getall("APIC"):
    print("APIC", int(f.type), f.desc, f.data.hex())
for f in tag.getall("POPM"):
    print("POPM", f.email, f.rating, f.count)
)PY"));
  for (std::uint8_t major : {2, 3, 4}) {
    for (bool unsynch : {false, true}) {
      SCOPED_TRACE("version " + std::to_string(major) + (unsynch ? " unsynchronised" : ""));
      const std::string path = folder.Write("m.mp3", Audio(4000));
      TID3v2Tag tag;
      tag.SetVersion({major, 0});
      tag.SetFlgUnsynch(unsynch);
      tag.SetUsePadding(true);
      SetEveryKind(tag);
      ASSERT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_None);
      const std::string out = folder / "out.txt";
      ASSERT_EQ(std::system((std::string(python) + " '" + script + "' '" + path + "' >'" + out + "'").c_str()), 0);
      EXPECT_EQ(test::ReadWholeFile(out),
                "version 2." + std::to_string(major) + ".0\n"
                "TIT2 Caf\xC3\xA9 \xE2\x82\xAC\n"
                "TPE1 Artist\n"
                "TALB Album \xC3\xBF\n"
                "TRCK 3/12\n"
                "TDRC 1999\n"
                "TCON Rock\n"
                "COMM deu Beschreibung Kommentar \xD0\x96\n"
                "USLT eng  la la\n"
                "WOAR http://artist.example\n"
                "WXXX shop http://shop.example\n"
                "APIC 3 front 89504e47ffe000ff00fffb01\n"
                "POPM zorvex 200 12345\n");
    }
  }
}

}  // namespace
}  // namespace zorvex
