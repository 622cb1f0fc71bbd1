// zorvex-cli tags with the options that change files, and --verbose, run as a process on
// built files; and a write killed at any moment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/ChildProcess.h"
#include "tests/tags/RunTags.h"
#include "tests/tags/TagBuilder.h"
#include "tests/tags/TestFiles.h"

namespace zorvex {
namespace {

using test::Bytes;
using test::TBytes;
using test::Text;
using test::TTagBuilder;

using test::RunTags;
using test::TRun;

// Two MPEG 1 layer III frames (128 kbit/s, 44.1 kHz, joint stereo) and an ID3v1 tag.
TBytes Audio() {
  TBytes frame(417, 0x11);
  frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x64;
  TBytes out = test::Join({frame, frame});
  TBytes v1(128, 0x20);
  std::copy_n("TAG", 3, v1.begin());
  out.insert(out.end(), v1.begin(), v1.end());
  return out;
}

TBytes FileBytes(const std::string& path) {
  const std::string s = test::ReadWholeFile(path);
  return TBytes(s.begin(), s.end());
}

// The output without the "file" and "tag" lines, which other tests check, and the
// "field" lines of every format, which the tests of mixed formats check.
std::string FrameLines(const std::string& out) {
  std::string lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at + 1);
    if (line.rfind("file\t", 0) != 0 && line.rfind("tag\t", 0) != 0 && line.rfind("field\t", 0) != 0) lines += line;
    at = end + 1;
  }
  return lines;
}

std::string TagLine(const std::string& out) {
  const std::size_t at = out.find("tag\t");
  return out.substr(at, out.find('\n', at) - at);
}

TEST(TagsWrite, OptionsSetFramesAndKeepTheAudio) {
  const TBytes png = Bytes(std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDRIEND\xAE\x42\x60\x82", 24));
  struct Row {
    const char* name;
    TBytes before;
    std::string args;
    std::string tagLine;
    std::string lines;
  };
  const TBytes tagged3 = TTagBuilder(3)
                             .AddFrame("TIT2", Text(0, "Old"))
                             .AddFrame("TPE1", Text(0, "Artist"))
                             .AddFrame("COMM", Bytes(std::string("\0deuAlt\0alter Text", 18)))
                             .Padding(500)
                             .After(Audio())
                             .Build();
  const TBytes tagged2 = TTagBuilder(2).AddFrame("TT2", Text(0, "Two")).Padding(100).After(Audio()).Build();
  const std::vector<Row> rows = {
      {"new tag, default version", Audio(), "--set TIT2=Hello --set 'TPE1=Caf\xC3\xA9 \xE2\x82\xAC' --year 999",
       "tag\tMP3ERR_None\t3.0",
       "frame\tTIT2\t6\tHello\nframe\tTPE1\t15\tCaf\xC3\xA9 \xE2\x82\xAC\nframe\tTYER\t5\t0999\n"},
      {"new tag, version 4", Audio(), "--version 4 --year 2024 --genre 'hip-hop'", "tag\tMP3ERR_None\t4.0",
       "frame\tTDRC\t5\t2024\nframe\tTCON\t11\t(7)hip-hop\n"},
      {"replace, delete and keep", tagged3, "--set TIT2=New --set TPE1= --comment Hi --verbose", "tag\tMP3ERR_None\t3.0\t569\t500\t1",
       "frame\tTIT2\t4\tNew\nframe\tCOMM\t18\t\nframe\tCOMM\t7\t\n"
       "comment\tdeu\tGerman\tAlt\talter Text\ncomment\teng\tEnglish\t\tHi\n"
       "mpeg\tMPEG 1\tLayer III\t128 kbit/s\t44100 Hz\tJoint stereo\tIntensity stereo off, MS stereo on\tNone\n"},
      {"lyrics, picture and rating", tagged2, "--lyrics 'la la' --picture cover.png --rating 255 --verbose",
       "tag\tMP3ERR_None\t2.0",
       "frame\tTT2\t4\tTwo\nframe\tULT\t10\t\nframe\tPIC\t30\t\nframe\tPOP\t8\t\n"
       "lyrics\teng\tEnglish\t\tla la\npicture\tPNG\t3\tCover (front)\t\t24\nrating\tzorvex\t255\t0\n"
       "mpeg\tMPEG 1\tLayer III\t128 kbit/s\t44100 Hz\tJoint stereo\tIntensity stereo off, MS stereo on\tNone\n"},
      {"2.2 identifiers", tagged2, "--set TAL=Album", "tag\tMP3ERR_None\t2.0\t120\t88\t1",
       "frame\tTT2\t4\tTwo\nframe\tTAL\t6\tAlbum\n"},
      {"remove", tagged3, "--remove", "tag\tID3ERR_NoTag", ""},
      {"remove without a tag", Audio(), "--remove", "tag\tID3ERR_NoTag", ""},
      {"only deletions on a file without a tag", Audio(), "--set TIT2= --comment ''", "tag\tID3ERR_NoTag", ""},
      {"verbose URLs, no audio", TTagBuilder(4).AddFrame("WOAR", Bytes("http://a.example")).AddFrame("WXXX", Bytes(std::string("\0shop\0http://s.example", 22))).Build(),
       "--verbose", "tag\tMP3ERR_None\t4.0",
       "frame\tWOAR\t16\t\nframe\tWXXX\t22\t\nurl\tWOAR\t\thttp://a.example\nurl\tWXXX\tshop\thttp://s.example\nmpeg\tnone\n"},
      {"verbose without edits", tagged3, "--verbose", "tag\tMP3ERR_None\t3.0\t569\t500\t1",
       "frame\tTIT2\t4\tOld\nframe\tTPE1\t7\tArtist\nframe\tCOMM\t18\t\ncomment\tdeu\tGerman\tAlt\talter Text\n"
       "mpeg\tMPEG 1\tLayer III\t128 kbit/s\t44100 Hz\tJoint stereo\tIntensity stereo off, MS stereo on\tNone\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TTempFolder folder;
    folder.Write("cover.png", png);
    const std::string path = folder.Write("a.mp3", row.before);
    const TRun run = RunTags(folder, row.args + " a.mp3");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(TagLine(run.out).rfind(row.tagLine, 0), 0u) << TagLine(run.out);
    EXPECT_EQ(FrameLines(run.out), row.lines);
    // The audio is byte for byte what it was, the ID3v1 tag at the end included.
    if (row.lines.find("mpeg\tnone") != std::string::npos) continue;
    const TBytes now = FileBytes(path), audio = Audio();
    ASSERT_GE(now.size(), audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), now.end() - std::ptrdiff_t(audio.size())));
  }
}

TEST(TagsWrite, FailuresAndBadUsageChangeNothing) {
  test::TTempFolder folder;
  const TBytes tagged = TTagBuilder(3).AddFrame("TIT2", Text(0, "Keep")).Padding(50).After(Audio()).Build();
  // A frame that claims more than the tag holds: the tag cannot be read whole.
  const TBytes damaged = TTagBuilder(3)
                             .AddFrame("TIT2", Text(0, "Part"))
                             .Raw(test::Frame(3, "TPE1", Text(0, "x"), 0, 0, 5000))
                             .After(Audio())
                             .Build();
  // A frame the reader stops at ("Tit3"), and frames after it that a write would lose.
  const TBytes odd = TTagBuilder(3)
                         .AddFrame("TIT2", Text(0, "Keep"))
                         .AddFrame("Tit3", Text(0, "Sub"))
                         .AddFrame("TPE1", Text(0, "Artist"))
                         .Padding(200)
                         .After(Audio())
                         .Build();
  folder.Write("notpicture.txt", Bytes("hello"));
  folder.Write("cut.png", Bytes(std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16)));
  struct Row {
    const char* name;
    std::string args;
    int status;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"user-defined text frame", "--set TXXX=x a.mp3", 2, "--set wants ID=TEXT"},
      {"lower-case identifier", "--set tit2=x a.mp3", 2, "--set wants ID=TEXT"},
      {"not a text frame", "--set WOAR=x a.mp3", 2, "--set wants ID=TEXT"},
      {"no equals sign", "--set TIT2 a.mp3", 2, "--set wants ID=TEXT"},
      {"identifier of another version", "--set TT2=x a.mp3", 2, "TT2 is not a text frame identifier of ID3v2.3"},
      {"rating too high", "--rating 256 a.mp3", 2, "--rating wants"},
      {"rating not a number", "--rating -1 a.mp3", 2, "--rating wants"},
      {"bad year", "--year 10000 a.mp3", 2, "--year wants"},
      {"bad version", "--version 2 a.mp3", 2, "--version wants"},
      {"remove and set", "--remove --set TIT2=x a.mp3", 2, "cannot be combined"},
      {"value missing", "a.mp3 --rating", 2, "after a file name"},
      {"option after the files", "--set TIT2=x a.mp3 --rating 3", 2, "after a file name"},
      {"unknown option", "--frob a.mp3", 2, "unknown option"},
      {"not a picture", "--picture notpicture.txt a.mp3", 2, "is not a JPEG"},
      {"a picture cut off", "--picture cut.png a.mp3", 1, "the picture 'cut.png' is damaged: the picture is cut off"},
      {"missing picture", "--picture none.png a.mp3", 1, "cannot open the picture"},
      {"damaged tag", "--set TIT2=x damaged.mp3", 1, "cannot be read whole: the tag is cut short"},
      {"damaged tag not removed", "--remove damaged.mp3", 1, "cannot be read whole"},
      {"missing file", "--set TIT2=x missing.mp3", 1, "cannot open 'missing.mp3'"},
      {"frames after an odd identifier", "--set TALB=Edited odd.mp3", 1, "that are not frames this program reads"},
      {"frames after an odd identifier, a deletion", "--set TIT2= odd.mp3", 1, "writing the tag failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string a = folder.Write("a.mp3", tagged);
    const std::string d = folder.Write("damaged.mp3", damaged);
    const std::string o = folder.Write("odd.mp3", odd);
    const TRun run = RunTags(folder, row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_EQ(FileBytes(a), tagged);
    EXPECT_EQ(FileBytes(d), damaged);
    EXPECT_EQ(FileBytes(o), odd);
  }
}

// Another user's files: what a new file cannot keep is said on stderr (here the owner, for
// a user who may write the file and its folder), and a file that may only be read is
// listed and left alone. CI runs as root, so the runs are made as nobody, with a copy of
// the program beside the files.
TEST(TagsWrite, AnotherUsersFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file that another user may write but not own";
  test::TTempFolder folder;
  ::chmod(folder.Path().c_str(), 0777);
  const std::string path = folder.Write("a.mp3", TTagBuilder(3).AddFrame("TIT2", Text(0, "Old")).After(Audio()).Build());
  ::chmod(path.c_str(), 0666);
  const TBytes readOnly = TTagBuilder(3).AddFrame("TIT2", Text(0, "Mine")).Padding(100).After(Audio()).Build();
  const std::string other = folder.Write("b.mp3", readOnly);
  ::chmod(other.c_str(), 0644);
  const std::string program = test::ProgramCopyIn(folder);
  const std::string result = test::RunUnprivileged({path, program}, [&folder, &program] {
    const TRun run = RunTags(folder, "--set TIT2=" + std::string(3000, 'n') + " a.mp3", program);
    const TRun refused = RunTags(folder, "--set TIT2=x b.mp3", program);
    return std::to_string(run.status) + "\n" + run.err + std::to_string(refused.status) + "\n" + refused.err + refused.out;
  });
  if (test::Unreachable(result)) GTEST_SKIP() << result;
  EXPECT_EQ(result.rfind("0\n", 0), 0u) << result;
  EXPECT_NE(result.find("Warning: "), std::string::npos) << result;
  EXPECT_NE(result.find("its owner (user 0) could not be kept"), std::string::npos) << result;
  EXPECT_NE(result.find("1\nzorvex-cli tags: 'b.mp3': it cannot be opened for writing; the file is unchanged\n"), std::string::npos)
      << result;
  EXPECT_NE(result.find("frame\tTIT2\t5\tMine\n"), std::string::npos) << result;
  EXPECT_EQ(FileBytes(other), readOnly);
}

// A write that is killed at any moment leaves the old file or the new one, and nothing
// that a later run trips over.
TEST(TagsWrite, AKilledWriteLeavesOldOrNew) {
  // Large audio, so that rewriting the file takes a while; a second file whose old tag
  // has room, so that its write goes in place.
  TBytes audio(4 << 20);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = std::uint8_t(i * 2654435761u >> 24);
  const std::string title = "TIT2=" + std::string(3000, 'n');
  struct Case {
    const char* name;
    TBytes old;
  };
  const std::vector<Case> cases = {
      {"rewrite", TTagBuilder(3).AddFrame("TIT2", Text(0, "old")).Padding(10).After(audio).Build()},
      {"in place", TTagBuilder(3).AddFrame("TIT2", Text(0, "old")).Padding(3500).After(audio).Build()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TTempFolder reference;
    const std::string refPath = reference.Write("a.mp3", c.old);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTags(reference, "--set " + title + " a.mp3").status, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    const TBytes expected = FileBytes(refPath);
    ASSERT_NE(expected, c.old);

    constexpr int kRuns = 12;
    int sawOld = 0, sawNew = 0;
    for (int k = 0; k < kRuns; ++k) {
      test::TTempFolder folder;
      const std::string path = folder.Write("a.mp3", c.old);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (::chdir(folder.Path().c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string arg = title;
        ::execl(ZORVEX_CLI_PATH, ZORVEX_CLI_PATH, "tags", "--set", arg.c_str(), "a.mp3", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      std::this_thread::sleep_for(took * k / (kRuns - 2));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);

      const TBytes now = FileBytes(path);
      const bool isOld = now == c.old, isNew = now == expected;
      EXPECT_TRUE(isOld || isNew) << "run " << k << ": a mix of old and new";
      sawOld += isOld;
      sawNew += isNew;
      // A temporary file can only be left between naming it and the rename, and then only
      // under a hidden name of its own that no later run uses.
      for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "a.mp3" || name.rfind(".a.mp3.zorvex-", 0) == 0) << name;
      }
      const TRun again = RunTags(folder, "--set " + title + " a.mp3");
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(FileBytes(path), expected);
      // A temporary file is left only with the old file, which the next run rewrites: and
      // that rewrite removes it.
      for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".a.mp3.zorvex-", 0), std::string::npos) << entry.path();
    }
    RecordProperty(std::string(c.name) + "_old", sawOld);
    RecordProperty(std::string(c.name) + "_new", sawNew);
    EXPECT_GT(sawOld, 0);  // the kills did land before the end
  }
}

}  // namespace
}  // namespace zorvex
