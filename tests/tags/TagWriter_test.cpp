// Writing and removing tags: round trips in every version, padding in place and fresh,
// the audio left byte for byte, safe replacement of files, and another reader's view.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"
#include "platform/Stream.h"
#include "platform/WriteStream.h"
#include "tags/Tonwerk.h"
#include "tests/FileSizeLimit.h"
#include "tests/collect/CaseInsensitiveMount.h"
#include "tests/tags/TagBuilder.h"
#include "tests/ChildProcess.h"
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

// The file system's block size as coreutils' stat reports it: not asked the writer's way.
std::uint32_t BlockSizeByStat(const std::string& path) {
  std::string out;
  if (std::FILE* pipe = ::popen(("stat --file-system --format=%S '" + path + "' 2>/dev/null").c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return std::uint32_t(std::strtoul(out.c_str(), nullptr, 10));
}

TEST(TagWriter, PaddingInPlaceOrFresh) {
  test::TTempFolder folder;
  const std::uint32_t cluster = BlockSizeByStat(folder.Path().string());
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
      {"up to 1 MiB of padding stays in place", (1u << 20) - 6, true, false, false, true, 0},
      {"more is given back", (1u << 20) - 5, true, false, false, false, 2048},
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

  // A file that may be written in a folder where no new file can be made: the write that
  // needs one fails before anything changes. Root may write anywhere, so the writer runs
  // as another user.
  ::chmod(folder.Path().c_str(), 0755);
  const std::string locked = folder / "locked";
  std::filesystem::create_directory(locked);
  const TBytes before = TTagBuilder(3).AddFrame("TIT2", Text(0, "x")).After(Audio(100)).Build();
  const std::string path = folder.Write("locked/l.mp3", before);
  ::chmod(path.c_str(), 0666);
  ::chmod(locked.c_str(), 0555);
  const std::string result = test::RunUnprivileged({path}, [&path] {
    TID3v2Tag tag;
    tag.SetTitle(std::u16string(5000, u'x'));
    return std::string(MP3ErrorName(tag.WriteToFile(DecodeFileName(path)))) + " " +
           MP3ErrorName(tag.RemoveFromFile(DecodeFileName(path)));
  });
  ::chmod(locked.c_str(), 0700);
  if (test::Unreachable(result)) GTEST_SKIP() << result;
  EXPECT_EQ(result, "MP3ERR_FOpenCrt MP3ERR_FOpenCrt");
  EXPECT_EQ(FileBytes(path), before);
}

// A rewrite that cannot be written whole loses nothing: the file keeps its bytes and no
// other file is left in its folder. The writer runs in a child whose files may grow to
// `limit` bytes.
void ExpectAFailedRewriteLosesNothing(const test::TTempFolder& folder, const std::string& subfolder, rlim_t limit) {
  const TBytes before = TTagBuilder(3).AddFrame("TIT2", Text(0, "Old")).After(Audio(600 * 1024)).Build();
  const std::string path = folder.Write(subfolder + "/full.mp3", before);
  const std::string results = test::RunUnderFileSizeLimit(limit, [&path] {
    TID3v2Tag tag;
    if (tag.ReadFromFile(DecodeFileName(path)) != MP3ERR_None) return std::string("not read");
    tag.SetTitle(u"A title that does not fit the old tag");
    const std::string written = MP3ErrorName(tag.WriteToFile(DecodeFileName(path)));
    return written + " " + MP3ErrorName(tag.RemoveFromFile(DecodeFileName(path)));
  });
  // Each of the write and the removal fails as a write (of the file or of its copy).
  const std::set<std::string> failures = {"MP3ERR_SWrite MP3ERR_SWrite", "MP3ERR_SWrite ID3ERR_Cache",
                                          "ID3ERR_Cache MP3ERR_SWrite", "ID3ERR_Cache ID3ERR_Cache"};
  EXPECT_TRUE(failures.contains(results)) << results;
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / subfolder), std::filesystem::directory_iterator()), 1);
}

// Past a file size limit a write fails with EFBIG, as on a full disk; no privilege needed.
TEST(TagWriter, AWriteOverTheFileSizeLimitLosesNothing) {
  test::TTempFolder folder;
  std::filesystem::create_directory(folder / "limited");
  ExpectAFailedRewriteLosesNothing(folder, "limited", 256 * 1024);
}

TEST(TagWriter, AFullDiskLosesNothing) {
  test::TTempFolder folder;
  const std::string small = folder / "small";
  std::filesystem::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root in a mount namespace): " << std::strerror(errno);
  struct TUnmount {
    std::string path;
    ~TUnmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  ExpectAFailedRewriteLosesNothing(folder, "small", RLIM_INFINITY);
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

// The reports a test provokes, captured while it lives.
struct TReports {
  std::u16string all;
  TReports() {
    SetReporter([this](const std::u16string& caption, const std::u16string& message) { all += caption + u": " + message + u"\n"; });
  }
  ~TReports() { SetReporter({}); }
  bool Has(std::u16string_view text) const { return all.find(text) != std::u16string::npos; }
};

// An attached picture whose JPEG bytes hold a false frame sync and an 0xFF 0x00 pair.
const TBuffer kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0xFF, 0x00, 0xFF};
TBytes ApicContent() { return Join({Bytes(std::string("\0image/jpeg\0\x04\0", 14)), kJpeg}); }

// What the edits of a row do; each is an edit that does not touch the odd bytes.
struct TEdit {
  const char* name;
  std::function<void(TID3v2Tag&)> apply;
};
const std::vector<TEdit> kUnrelatedEdits = {
    {"album set, in place", [](TID3v2Tag& tag) { tag.SetAlbum(u"Edited"); }},
    {"title deleted", [](TID3v2Tag& tag) { tag.SetTitle(u""); }},
    {"long title, rewrite", [](TID3v2Tag& tag) { tag.SetTitle(std::u16string(3000, u't')); }},
};

TEST(TagWriter, BytesAfterTheFramesReadAreNeverLost) {
  struct Row {
    const char* name;
    TBytes tag;
  };
  const std::vector<Row> rows = {
      {"lower-case identifier",
       TTagBuilder(3).AddFrame("TIT2", Text(0, "Title")).AddFrame("Tit3", Text(0, "Sub")).AddFrame("TPE1", Text(0, "Artist"))
           .AddFrame("TRCK", Text(0, "3")).AddFrame("APIC", ApicContent()).Padding(300).Build()},
      {"2.2 identifier in a 2.3 tag",
       TTagBuilder(3).AddFrame("TIT2", Text(0, "Title")).Raw(test::Frame(2, "TP1", Text(0, "Artist")))
           .AddFrame("TRCK", Text(0, "3")).Padding(300).Build()},
      {"2.3 tag unsynchronised as a whole",
       TTagBuilder(3).AddFrame("TIT2", Text(0, "Title")).AddFrame("Tit3", Text(0, "Sub")).AddFrame("APIC", ApicContent())
           .Padding(300).UnsynchroniseAll().Build()},
      {"2.4 tag", TTagBuilder(4).AddFrame("TIT2", Text(3, "Title")).AddFrame("Tit3", Text(3, "Sub")).AddFrame("TPE1", Text(3, "Artist"))
                      .Padding(300).Build()},
      {"bytes after zero padding", TTagBuilder(3).AddFrame("TIT2", Text(0, "Title")).Padding(40).Raw(Bytes("JUNK")).Padding(300).Build()},
      // The header flags an extended header that is not there: its "size" (the first
      // frame's identifier) passes over every frame.
      {"extended header flag without one",
       TTagBuilder(4).Flags(0x40).AddFrame("TIT2", Text(3, "Title")).AddFrame("TPE1", Text(3, "Artist")).Padding(300).Build()},
  };
  test::TTempFolder folder;
  for (const Row& row : rows) {
    for (const TEdit& edit : kUnrelatedEdits) {
      SCOPED_TRACE(std::string(row.name) + ", " + edit.name);
      const TBytes before = Join({row.tag, Audio(3000)});
      const std::string path = folder.Write("u.mp3", before);
      TReports reports;
      TID3v2Tag tag;
      ASSERT_EQ(tag.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
      edit.apply(tag);
      EXPECT_EQ(tag.WriteToFile(DecodeFileName(path)), ID3ERR_Unclassified);
      EXPECT_EQ(FileBytes(path), before);
      EXPECT_TRUE(reports.Has(u"not frames this program reads")) << ToUtf8(reports.all);

      TMemoryWriteStream stream(before);
      TID3v2Tag fromStream;
      ASSERT_EQ(fromStream.ReadFromStream(stream), MP3ERR_None);
      edit.apply(fromStream);
      EXPECT_EQ(fromStream.WriteToStream(stream), ID3ERR_Unclassified);
      EXPECT_EQ(stream.Bytes(), before);
    }
  }
}

// In ID3v2.4 the header's unsynchronisation flag covers frames whose own flag is clear:
// read right, and written so that they read back the same.
TEST(TagWriter, ATwoFourTagUnsynchronisedAsAWholeKeepsItsFrames) {
  const TBytes bjork = {0x01, 0xFF, 0xFE, 'B', 0, 'j', 0, 0xF6, 0, 'r', 0, 'k', 0};
  const TBytes before = TTagBuilder(4)
                            .Flags(0x80)
                            .AddFrame("TPE1", test::Unsynchronise(bjork))
                            .AddFrame("APIC", test::Unsynchronise(ApicContent()))
                            .Padding(300)
                            .After(Audio(3000))
                            .Build();
  test::TTempFolder folder;
  for (const TEdit& edit : kUnrelatedEdits) {
    SCOPED_TRACE(edit.name);
    const std::string path = folder.Write("s.mp3", before);
    TID3v2Tag tag;
    ASSERT_EQ(tag.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
    EXPECT_EQ(tag.Artist(), u"Bj\u00f6rk");
    TBuffer picture;
    EXPECT_EQ(tag.GetPicture(picture, u"*"), "image/jpeg");
    EXPECT_EQ(picture, kJpeg);
    edit.apply(tag);
    ASSERT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_None);

    TID3v2Tag again;
    ASSERT_EQ(again.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
    EXPECT_TRUE(again.FlgUnsynch());
    EXPECT_EQ(again.Artist(), u"Bj\u00f6rk");
    picture.clear();
    EXPECT_EQ(again.GetPicture(picture, u"*"), "image/jpeg");
    EXPECT_EQ(picture, kJpeg);
    const TBytes now = FileBytes(path);
    for (std::size_t i = 0; i + 1 < again.Size(); ++i) ASSERT_FALSE(now[i] == 0xFF && now[i + 1] >= 0xE0) << "at " << i;
  }
}

// Another program saves the file between our reading and our writing: its save stays.
TEST(TagWriter, AFileChangedAfterItWasReadIsLeftAlone) {
  struct Change {
    const char* name;
    std::function<void(const std::string&)> apply;
  };
  const TBytes theirs = TTagBuilder(3).AddFrame("TIT2", Text(0, "Theirs")).Padding(20).After(Audio(2000)).Build();
  const std::vector<Change> changes = {
      {"saved as a new file", [&theirs](const std::string& path) {
         test::TTempFolder other;
         std::filesystem::copy_file(other.Write("n", theirs), path + ".new");
         std::filesystem::rename(path + ".new", path);
       }},
      {"rewritten in place", [&theirs](const std::string& path) {
         std::ofstream out(path, std::ios::binary | std::ios::trunc);
         out.write(reinterpret_cast<const char*>(theirs.data()), std::streamsize(theirs.size()));
       }},
      {"touched", [](const std::string& path) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       }},
  };
  test::TTempFolder folder;
  for (const Change& change : changes) {
    for (const bool fits : {true, false}) {
      SCOPED_TRACE(std::string(change.name) + (fits ? ", in place" : ", rewrite"));
      const std::string path = folder.Write("c.mp3", TTagBuilder(3).AddFrame("TIT2", Text(0, "Old")).Padding(500).After(Audio(4000)).Build());
      TReports reports;
      TReadWriteFileStream file;
      ASSERT_EQ(file.Open(path), TOpenResult::Ok);
      TID3v2Tag tag;
      ASSERT_EQ(tag.ReadFromOpenFile(file), MP3ERR_None);
      tag.SetTitle(fits ? u"New" : std::u16string(3000, u'n'));
      change.apply(path);
      const TBytes saved = FileBytes(path);
      EXPECT_EQ(tag.WriteToOpenFile(file, DecodeFileName(path)), ID3ERR_Unclassified);
      EXPECT_EQ(FileBytes(path), saved);
      EXPECT_TRUE(reports.Has(u"was changed by another program")) << ToUtf8(reports.all);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()), 1);
    }
  }
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// A rewritten file keeps its ACL (whose mask is what the group bits show) and its other
// extended attributes.
TEST(TagWriter, ANewFileKeepsTheACLAndExtendedAttributes) {
  test::TTempFolder folder;
  const std::string path = folder.Write("acl.mp3", TTagBuilder(3).AddFrame("TIT2", Text(0, "Old")).After(Audio(3000)).Build());
  ::chmod(path.c_str(), 0640);
  // A named user may write; the owning group may only read.
  if (std::system(("setfacl -m u:65534:rw,g::r '" + path + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "setfacl failed: the package acl is missing or the temporary folder has no ACLs";
  const bool userAttribute = ::setxattr(path.c_str(), "user.zorvex.test", "kept", 4, 0) == 0;
  const std::string acl = CommandOutput("getfacl --omit-header --numeric '" + path + "'");
  ASSERT_NE(acl.find("user:65534:rw-"), std::string::npos) << acl;
  const mode_t mode = Mode(path);
  const ino_t inode = Inode(path);

  TID3v2Tag tag;
  tag.SetTitle(std::u16string(3000, u'n'));
  ASSERT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_None);
  ASSERT_NE(Inode(path), inode);  // a new file
  EXPECT_EQ(CommandOutput("getfacl --omit-header --numeric '" + path + "'"), acl);
  EXPECT_EQ(Mode(path), mode);
  if (userAttribute) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.zorvex.test", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
}

// A file with several names: a tag that fits is written in place, under every name; one
// that would need a new file is refused, so that the names stay one file.
TEST(TagWriter, AFileWithHardLinksKeepsThem) {
  test::TTempFolder folder;
  const TBytes before = TTagBuilder(3).AddFrame("TIT2", Text(0, "Old")).Padding(200).After(Audio(3000)).Build();
  const std::string a = folder.Write("a.mp3", before), b = folder / "b.mp3";
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  TReports reports;
  TID3v2Tag tag;
  ASSERT_EQ(tag.ReadFromFile(DecodeFileName(a)), MP3ERR_None);
  tag.SetTitle(std::u16string(3000, u'n'));
  EXPECT_EQ(tag.WriteToFile(DecodeFileName(a)), ID3ERR_Unclassified);
  EXPECT_EQ(tag.RemoveFromFile(DecodeFileName(a)), ID3ERR_Unclassified);
  EXPECT_TRUE(reports.Has(u"has 2 hard links")) << ToUtf8(reports.all);
  EXPECT_EQ(FileBytes(a), before);
  EXPECT_EQ(Inode(a), Inode(b));

  tag.SetTitle(u"New");
  ASSERT_EQ(tag.WriteToFile(DecodeFileName(a)), MP3ERR_None);
  EXPECT_EQ(Inode(a), Inode(b));
  TID3v2Tag viaB;
  ASSERT_EQ(viaB.ReadFromFile(DecodeFileName(b)), MP3ERR_None);
  EXPECT_EQ(viaB.Title(), u"New");

  // Padding beyond what a single file keeps stays too: a new file would part the names.
  const std::string c = folder.Write("c.mp3", TTagBuilder(3).AddFrame("TIT2", Text(0, "Old")).Padding(2 << 20).After(Audio(3000)).Build());
  const std::string d = folder / "d.mp3";
  ASSERT_EQ(::link(c.c_str(), d.c_str()), 0);
  TID3v2Tag large;
  ASSERT_EQ(large.ReadFromFile(DecodeFileName(c)), MP3ERR_None);
  large.SetTitle(u"Small");
  ASSERT_EQ(large.WriteToFile(DecodeFileName(c)), MP3ERR_None);
  EXPECT_EQ(Inode(c), Inode(d));
  EXPECT_GT(large.PaddingSize(), (2u << 20) - 100);
}

// A user who may write a file but not own one of another user's: the new file is theirs,
// and the writer says so.
TEST(TagWriter, AnOwnerThatCannotBeKeptIsReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file that another user may write but not own";
  test::TTempFolder folder;
  ::chmod(folder.Path().c_str(), 0777);
  const std::string path = folder.Write("o.mp3", TTagBuilder(3).AddFrame("TIT2", Text(0, "Old")).After(Audio(3000)).Build());
  ::chmod(path.c_str(), 0666);
  const std::string result = test::RunUnprivileged({path}, [&path] {
    TReports reports;
    TID3v2Tag tag;
    tag.SetTitle(std::u16string(3000, u'n'));
    return std::string(MP3ErrorName(tag.WriteToFile(DecodeFileName(path)))) + "\n" + ToUtf8(reports.all);
  });
  if (test::Unreachable(result)) GTEST_SKIP() << result;
  EXPECT_EQ(result.rfind("MP3ERR_None\n", 0), 0u) << result;
  EXPECT_NE(result.find("Warning: "), std::string::npos) << result;
  EXPECT_NE(result.find("its owner (user 0) could not be kept: it now belongs to user 65534"), std::string::npos) << result;
  EXPECT_NE(result.find("its group (0) could not be kept"), std::string::npos) << result;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

TEST(TagWriter, TemporaryNamesAreCutWhereACharacterBegins) {
  const std::string a = "\xC3\xA4";  // ä, two bytes
  std::string name = "x";
  for (int i = 0; i < 120; ++i) name += a;  // 241 bytes: byte 200 is inside the 100th ä
  std::string kept = "x";
  for (int i = 0; i < 99; ++i) kept += a;
  EXPECT_EQ(ReplacementTemporaryName(name, "SUFFIX"), "." + kept + ".zorvex-SUFFIX");
  EXPECT_EQ(ReplacementTemporaryName("a.mp3", "S"), ".a.mp3.zorvex-S");
  EXPECT_EQ(ReplacementTemporaryName(std::string(250, 'b'), "S"), "." + std::string(200, 'b') + ".zorvex-S");
}

// The temporary file of a killed writer is removed by the next write in its folder; one
// whose writer lives (it holds the lock) and other names stay.
TEST(TagWriter, LeftoversOfKilledWritesAreRemoved) {
  test::TTempFolder folder;
  const std::string stale = folder.Write(".a.mp3.zorvex-AbCdEfGh1234", Bytes("stale"));
  const std::string live = folder.Write(".b.mp3.zorvex-LiveWriter12", Bytes("live"));
  const std::string other = folder.Write(".a.mp3.zorvex-short", Bytes("not ours"));
  const int lock = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const std::string path = folder.Write("a.mp3", TTagBuilder(3).AddFrame("TIT2", Text(0, "Old")).After(Audio(3000)).Build());
  TID3v2Tag tag;
  tag.SetTitle(std::u16string(3000, u'n'));
  ASSERT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_None);
  ::close(lock);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
}

// exFAT through FUSE has no unnamed temporary files and stores names as UTF-16: the
// named temporary file of a long non-ASCII name must still be valid there.
TEST(TagWriter, ALongNonASCIINameOnExFAT) {
  test::TTempFolder folder;
  test::TCaseInsensitiveMount mount(folder.Path().string() + "/");
  if (!mount.Mounted()) GTEST_SKIP() << "no exFAT mount here: " << mount.Why();
  std::string name = "x";
  for (int i = 0; i < 110; ++i) name += "\xC3\xA4";  // 221 bytes: byte 200 is inside a character
  name += ".mp3";
  const TBytes audio = Audio(5000);
  const std::string path = mount.Root() + name;
  {
    std::ofstream out(path, std::ios::binary);
    const TBytes before = TTagBuilder(3).AddFrame("TIT2", Text(0, "Old")).After(audio).Build();
    out.write(reinterpret_cast<const char*>(before.data()), std::streamsize(before.size()));
    ASSERT_TRUE(out.good());
  }
  TID3v2Tag tag;
  tag.SetTitle(std::u16string(3000, u'n'));
  ASSERT_EQ(tag.WriteToFile(DecodeFileName(path)), MP3ERR_None);
  EXPECT_EQ(AfterTag(FileBytes(path)), audio);
  TID3v2Tag again;
  ASSERT_EQ(again.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
  EXPECT_EQ(again.Title(), std::u16string(3000, u'n'));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mount.Root())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{name});
}

// Debian's python3, which has python3-mutagen when it is installed.
const char* const kPython = "/usr/bin/python3";

bool HasMutagen() { return std::system((std::string(kPython) + " -c 'import mutagen' 2>/dev/null").c_str()) == 0; }

// What a Python script prints for the file `path`.
std::string RunPython(const std::string& script, const std::string& path) {
  return CommandOutput(std::string(kPython) + " '" + script + "' '" + path + "'");
}

// Another tagger reads what we write: Debian's python3-mutagen, when installed.
TEST(TagWriter, MutagenReadsTheSameTexts) {
  if (!HasMutagen()) GTEST_SKIP() << "python3-mutagen is not installed; the cross-reader check is skipped";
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
      EXPECT_EQ(RunPython(script, path),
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


// A zlib stream of one stored deflate block, made by hand: what a compressed frame holds.
TBytes ZlibStored(const TBytes& data) {
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t x : data) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  const auto length = std::uint16_t(data.size());
  TBytes out = {0x78, 0x01, 0x01, std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(~length), std::uint8_t(~length >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  const TBytes adler = test::BigEndian32((b << 16) | a);
  out.insert(out.end(), adler.begin(), adler.end());
  return out;
}

// A 2.3 frame's content compressed: the decompressed size, then the zlib stream.
TBytes Compressed(const TBytes& data) { return Join({test::BigEndian32(std::uint32_t(data.size())), ZlibStored(data)}); }

// Every frame that python3-mutagen read before an edit that does not concern it, it reads
// after the edit with the same content: frames after an odd identifier, the frames of a
// 2.4 tag unsynchronised as a whole, and compressed comment, lyrics, picture and
// popularimeter frames.
TEST(TagWriter, MutagenReadsEveryFrameAfterAnUnrelatedEdit) {
  if (!HasMutagen()) GTEST_SKIP() << "python3-mutagen is not installed; the cross-reader check is skipped";
  test::TTempFolder folder;
  const std::string script = folder.Write("frames.py", Bytes(R"PY(
import sys
from mutagen.id3 import ID3
for line in sorted(repr(frame) for frame in ID3(sys.argv[1]).values()):
    print(line)
)PY"));
  const TBytes bjork = {0x01, 0xFF, 0xFE, 'B', 0, 'j', 0, 0xF6, 0, 'r', 0, 'k', 0};
  struct Row {
    const char* name;
    TBytes tag;
    TMP3Error written;
    std::vector<std::string> before;  // lines mutagen must read first, so that the fixture is read at all
  };
  const std::vector<Row> rows = {
      {"frames after a lower-case identifier",
       TTagBuilder(3).AddFrame("TIT2", Text(0, "Title")).AddFrame("Tit3", Text(0, "Sub")).AddFrame("TPE1", Text(0, "Artist"))
           .AddFrame("TRCK", Text(0, "3")).AddFrame("APIC", ApicContent()).Padding(300).Build(),
       ID3ERR_Unclassified, {"TPE1(encoding=<Encoding.LATIN1: 0>, text=['Artist'])", "TRCK(encoding=<Encoding.LATIN1: 0>, text=['3'])"}},
      {"2.4 tag unsynchronised as a whole",
       TTagBuilder(4).Flags(0x80).AddFrame("TPE1", test::Unsynchronise(bjork)).AddFrame("APIC", test::Unsynchronise(ApicContent()))
           .Padding(300).Build(),
       MP3ERR_None,
       {"TPE1(encoding=<Encoding.UTF16: 1>, text=['Bj\xC3\xB6rk'])",
        "APIC(encoding=<Encoding.LATIN1: 0>, mime='image/jpeg', type=<PictureType.COVER_BACK: 4>, desc='', "
        "data=b'\\xff\\xd8\\xff\\xe0\\x00\\x10JFIF\\xff\\x00\\xff')"}},
      {"compressed frames",
       TTagBuilder(3).AddFrame("TIT2", Text(0, "Title"))
           .AddFrame("COMM", Compressed(Bytes(std::string("\0engiTunNORM\0 0000", 18))), 0, 0x80)
           .AddFrame("USLT", Compressed(Bytes(std::string("\0engkaraoke\0la la", 17))), 0, 0x80)
           .AddFrame("APIC", Compressed(ApicContent()), 0, 0x80)
           .AddFrame("POPM", Compressed(Bytes(std::string("owner@example.com\0\xC8", 19))), 0, 0x80)
           .Padding(300).Build(),
       MP3ERR_None,
       {"COMM(encoding=<Encoding.LATIN1: 0>, lang='eng', desc='iTunNORM', text=[' 0000'])",
        "USLT(encoding=<Encoding.LATIN1: 0>, lang='eng', desc='karaoke', text='la la')",
        "POPM(email='owner@example.com', rating=200)"}},
  };
  auto frames = [&](const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(RunPython(script, path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  for (const Row& row : rows) {
    for (const bool rewrite : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (rewrite ? ", rewrite" : ", in place"));
      const std::string path = folder.Write("m.mp3", Join({row.tag, Audio(3000)}));
      const std::vector<std::string> before = frames(path);
      for (const std::string& line : row.before) EXPECT_NE(std::find(before.begin(), before.end(), line), before.end()) << line;

      TReports reports;
      TID3v2Tag tag;
      ASSERT_EQ(tag.ReadFromFile(DecodeFileName(path)), MP3ERR_None);
      tag.SetAlbum(rewrite ? std::u16string(3000, u'a') : u"Edited");
      tag.SetComment(u"new comment");
      tag.SetRating(10);
      EXPECT_EQ(tag.WriteToFile(DecodeFileName(path)), row.written);
      const std::vector<std::string> after = frames(path);
      for (const std::string& line : before) EXPECT_NE(std::find(after.begin(), after.end(), line), after.end()) << line;
      if (row.written == MP3ERR_None) EXPECT_EQ(after.size(), before.size() + 3);  // album, comment, rating
    }
  }
}

}  // namespace
}  // namespace zorvex
