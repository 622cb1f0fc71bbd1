// The phrase test of tagged audio files: for MP3 files looked for in the text frames of the
// ID3v2 tag, for FLAC (Ogg, MP4) files in the values of the tag layer's fields.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Directory.h"
#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "search/TagText.h"
#include "search/Criteria.h"
#include "search/TargetSearch.h"
#include "tags/Flac.h"
#include "tags/Tonwerk.h"
#include "tests/tags/FlacBuilder.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

// An ID3v2.3 frame with text encoding 0 (or the given one) and the given bytes.
std::string Frame(const std::string& id, const std::string& text, char encoding = '\0') {
  const std::string data = std::string(1, encoding) + text;
  const std::uint32_t n = std::uint32_t(data.size());
  return id + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + std::string(2, '\0') + data;
}

// An ID3v2.3 tag holding `frames` and `padding` zero bytes.
std::string Tag(const std::string& frames, std::uint32_t padding = 16) {
  const std::uint32_t n = std::uint32_t(frames.size()) + padding;
  return std::string("ID3\x03\x00\x00", 6) +
         std::string{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)} + frames +
         std::string(padding, '\0');
}

class TagPhrase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zorvex-tagphrase-XXXXXX").string();
    fRoot = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(fRoot); }
  std::u16string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(fRoot / name, std::ios::binary) << bytes;
    return DecodeFileName((fRoot / name).string());
  }
  static bool Search(const std::u16string& file, const std::u16string& phrase, bool ignoreCase = true) {
    TContentCriteria content;
    content.SetIgnoreCase(ignoreCase);
    content.SetPhrase(phrase);
    return content.Matches(file);
  }
  fs::path fRoot;
};

TEST_F(TagPhrase, FrameTextsSpacesAndCase) {
  struct Row {
    const char* name;
    std::string frames;
    std::u16string phrase;
    bool ignoreCase, found;
  };
  const std::string utf16Artist = Frame("TPE1", std::string("\xFF\xFE" "A\0C\0D\0C\0", 10), '\x01');
  const Row rows[] = {
      {"spaces removed on both sides", Frame("TPE1", "acdc"), u"AC DC", true, true},
      {"spaces in the frame", Frame("TPE1", "Ac Dc"), u"acdc", true, true},
      {"a slash is no space", Frame("TPE1", "AC/DC"), u"AC DC", true, false},
      {"utf-16 frame", utf16Artist, u"ac dc", true, true},
      {"case-sensitive upper phrase never matches", Frame("TPE1", "ACDC"), u"ACDC", false, false},
      {"case-sensitive lower phrase matches any case", Frame("TPE1", "ACDC"), u"acdc", false, true},
      {"spaces only", Frame("TPE1", "a b"), u"   ", true, false},
      {"txxx description", Frame("TXXX", std::string("Mood\0Calm", 9)), u"mood", true, true},
      {"txxx value", Frame("TXXX", std::string("Mood\0Calm", 9)), u"calm", true, false},
      {"first of several values", Frame("TPE1", std::string("Alpha\0Beta", 10)), u"alpha", true, true},
      {"second of several values", Frame("TPE1", std::string("Alpha\0Beta", 10)), u"beta", true, false},
      {"comment frames are not text frames", Frame("COMM", "engXYZZY"), u"xyzzy", true, false},
      {"later text frame", Frame("TIT2", "Title") + Frame("TALB", "Highway"), u"highway", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::u16string file = Write("song.mp3", Tag(row.frames) + std::string(4096, '\x55'));
    EXPECT_EQ(Search(file, row.phrase, row.ignoreCase), row.found);
  }
}

TEST_F(TagPhrase, OnlyPathsEndingInMp3TakeTheTagTest) {
  const std::string bytes = Tag(Frame("TPE1", "Kraftwerk"));
  EXPECT_TRUE(Search(Write("LOUD.MP3", bytes), u"kraftwerk"));
  EXPECT_TRUE(Search(Write("odd.xmp3", bytes), u"kraftwerk"));
  // Elsewhere the body test reads the bytes: "Kraftwerk" stands in them as they are.
  EXPECT_TRUE(Search(Write("tag.txt", bytes), u"kraftwerk"));
  // In an MP3 file the audio is never searched, nor a tag that is not at the start.
  EXPECT_FALSE(Search(Write("audio.mp3", std::string(100, '\0') + "Kraftwerk"), u"kraftwerk"));
  EXPECT_FALSE(Search(Write("late.mp3", std::string(10, '\xFF') + bytes), u"kraftwerk"));
  EXPECT_FALSE(Search(Write("empty.mp3", ""), u"kraftwerk"));
  EXPECT_FALSE(Search(DecodeFileName((fRoot / "missing.mp3").string()), u"kraftwerk"));
  TContentCriteria off;
  EXPECT_TRUE(off.Matches(DecodeFileName((fRoot / "missing.mp3").string())));
}

// Counts how far a stream was read.
class TWatchedStream final : public TStream {
 public:
  explicit TWatchedStream(std::string bytes) : fInner(std::vector<std::uint8_t>(bytes.begin(), bytes.end())) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t n = fInner.Read(buffer, count);
    fHighest = std::max<std::uint64_t>(fHighest, fInner.Position());
    return n;
  }
  void Seek(std::uint64_t position) override { fInner.Seek(position); }
  std::uint64_t Position() const override { return fInner.Position(); }
  std::uint64_t Size() const override { return fInner.Size(); }
  std::uint64_t Highest() const { return fHighest; }

 private:
  TMemoryStream fInner;
  std::uint64_t fHighest = 0;
};

TEST_F(TagPhrase, NothingPastTheDeclaredTagIsRead) {
  const std::string tag = Tag(Frame("TPE1", "Nina Simone"), 100);
  TWatchedStream stream(tag + std::string(1 << 20, '\x55'));
  EXPECT_EQ(DeclaredTagEnd(stream), tag.size());
  EXPECT_EQ(stream.Highest(), 10u);  // the header alone
  TWatchedStream noTag("RIFF" + std::string(1 << 16, '\0'));
  EXPECT_EQ(DeclaredTagEnd(noTag), 10u);

  // A frame that claims to run on past the tag's end is not completed from the audio,
  // so a phrase standing just after the tag is not found in it.
  std::string overlong = Frame("TPE1", "Nina Simone");
  overlong[7] = char(overlong[7] + 40);
  const std::u16string file = Write("overlong.mp3", Tag(overlong, 0) + " Zeppelin" + std::string(100, ' '));
  TID3v2Tag read;
  EXPECT_EQ(read.ReadFromFile(file), MP3ERR_SRead);
  EXPECT_TRUE(read.GetAllTextFrames().empty());
  EXPECT_FALSE(Search(file, u"zeppelin"));
  EXPECT_TRUE(Search(Write("fine.mp3", Tag(Frame("TPE1", "Nina Simone"), 0) + " Zeppelin"), u"nina"));
}

TEST_F(TagPhrase, AFileFailingAnEarlierCriterionIsNeverOpened) {
  const std::u16string folder = DecodeFileName(fRoot.string() + "/");
  Write("big.txt", std::string(5000, 'x') + " needle");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fRoot.c_str(), IN_OPEN), 0);
  auto opened = [&] {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t pos = 0; pos < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + pos);
        if (e->len > 0 && std::string(e->name) == "big.txt") any = true;
        pos += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return any;
  };
  TFolderListing listing;
  ASSERT_TRUE(listing.Open(fRoot.string()));
  TSearchRec rec;
  ASSERT_TRUE(listing.Describe(0, rec));
  opened();  // forget the listing's own events

  TSearchCriteria criteria;
  criteria.Content().SetPhrase(u"needle");
  criteria.Size().SetMax(100);
  EXPECT_FALSE(TTargetSearch(criteria).Matches(folder, rec));
  EXPECT_FALSE(opened());

  criteria.Size().SetMax(0);
  EXPECT_TRUE(TTargetSearch(criteria).Matches(folder, rec));
  EXPECT_TRUE(opened());  // the watch does see the content test's open
  close(watch);
}

// A FLAC file whose comment follows 2 MiB of padding, with a picture and audio that hold
// words of their own.
std::string FlacBytes() {
  using namespace test::flac;
  TBytes picture = Picture(7, 0);
  picture += Str("Kashmir");
  TBytes audio = FakeAudio();
  audio += Str("Stairway");
  const TBytes bytes = Flac({{fbStreamInfo, StreamInfo()},
                             {fbPadding, TBytes(2u << 20, 0)},
                             {fbVorbisComment, Comment({"ARTIST=Led Zeppelin", "ALBUMARTIST=Various", "COMPOSER=Page"})},
                             {fbPicture, picture}},
                            audio);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(TagPhrase, FlacFilesAreSearchedInTheirTagValues) {
  struct Row {
    const char* name;
    std::string file;
    std::u16string phrase;
    bool ignoreCase, found;
  };
  const Row rows[] = {
      {"a field's value, spaces removed", "a.flac", u"LED zep pelin", true, true},
      {"another value of the comment", "a.flac", u"various", true, true},
      {"a field the pane does not show", "a.flac", u"page", true, true},
      {"case-sensitive upper phrase never matches", "a.flac", u"Led", false, false},
      {"case-sensitive lower phrase matches any case", "a.flac", u"led", false, true},
      {"a field's name is not its value", "a.flac", u"albumartist", true, false},
      {"the picture is not searched", "a.flac", u"kashmir", true, false},
      {"the audio is not searched", "a.flac", u"stairway", true, false},
      {"the extension in any case", "B.FLAC", u"zeppelin", true, true},
      // Elsewhere the body test reads every byte.
      {"a name of no tagged format", "a.bin", u"stairway", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Search(Write(row.file, FlacBytes()), row.phrase, row.ignoreCase), row.found);
  }
  // Formats whose reader is missing, and damage, answer "no" without harm.
  EXPECT_FALSE(Search(Write("x.opus", "OggS" + std::string(100, '\0') + "zeppelin"), u"zeppelin"));
  EXPECT_FALSE(Search(Write("x.m4a", std::string(100, '\0') + "zeppelin"), u"zeppelin"));
  // What a damaged file holds before its fault is searched, as a damaged ID3v2 tag's frames are.
  using namespace test::flac;
  const TBytes damaged = Flac({{fbStreamInfo, StreamInfo()},
                               {fbVorbisComment, Comment({"ARTIST=Led Zeppelin"})},
                               {fbPicture, Picture(1u << 20, 10)}});
  EXPECT_TRUE(Search(Write("damaged.flac", std::string(damaged.begin(), damaged.end())), u"zeppelin"));
}

TEST_F(TagPhrase, FlacFilesThroughTheWalksReadPaths) {
  Write("a.flac", FlacBytes());
  const std::u16string folder = DecodeFileName(fRoot.string() + "/");
  TFolderListing listing;
  ASSERT_TRUE(listing.Open(fRoot.string()));
  TSearchRec rec;
  ASSERT_TRUE(listing.Describe(0, rec));
  TSearchCriteria criteria;
  criteria.Content().SetPhrase(u"zeppelin");
  const TTargetSearch search(criteria);
  EXPECT_TRUE(search.Matches(folder, rec, listing));
  std::atomic<bool> stop{true};
  EXPECT_FALSE(search.Matches(folder, rec, listing, &stop));
  // The read-ahead's opened file, whatever limit a reading before set on it.
  TFileStream opened;
  ASSERT_EQ(opened.Open((fRoot / "a.flac").string()), TOpenResult::Ok);
  opened.SetLimit(4096);
  EXPECT_TRUE(criteria.Content().Matches(folder + u"a.flac", opened));
}

}  // namespace
}  // namespace zorvex
