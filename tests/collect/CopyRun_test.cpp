// The copy run on real trees: marks, folders, stop, dry run, the guarantees of a copy.
#include "collect/CopyRun.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "tests/FileSizeLimit.h"
#include "tests/collect/CaseInsensitiveMount.h"
#include "tests/collect/FileChecks.h"
#include "tests/search/TempTree.h"
#include "tests/tags/TagBuilder.h"

namespace zorvex {
namespace {

using test::Exists;
using test::PartFiles;
using test::ReadFile;

std::string Pattern(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = char(seed + i * 7 + i / 4099);
  return s;
}

// A run with its log recorded as text lines.
struct TRecordedRun {
  TRunResult Result;
  std::vector<std::string> Lines;
};

TRecordedRun Copy(const TCopySettings& settings, const std::vector<TCopyRow>& rows, TRunControl control = {}) {
  TRecordedRun run;
  control.Log = [&](const TLogLine& line) { run.Lines.push_back(EncodeFileName(line.Text())); };
  run.Result = CopyRun(settings, rows, control);
  return run;
}

class CopyRunTest : public ::testing::Test {
 protected:
  TCopyRow Row(const std::string& folder, const std::string& name, const std::string& sizeText = "1KB") {
    return {DecodeFileName(name), DecodeFileName(fTree.Path(folder)), DecodeFileName(sizeText)};
  }
  TCopySettings PathSettings(int depth = 1) { return {DecodeFileName(fTree.Path("dest")), depth, fnPathDepth}; }
  std::string Line(int row, const char* mark, const std::string& relative) {
    return std::to_string(row) + "\t" + mark + "\t" + fTree.Path(relative);
  }
  // A write that fails midway leaves no partial target, and the next row is still
  // copied. The copy into `dest` runs in a child whose files may grow to `limit` bytes.
  void ExpectAFailedWriteLeavesNoPartialFile(const std::string& dest, rlim_t limit) {
    fTree.AddFile("src/a/big.bin", Pattern(3u << 20, 'b'));
    fTree.AddFile("src/a/small.bin", "fits");
    const std::string lines = test::RunUnderFileSizeLimit(limit, [&] {
      std::string out;
      for (const std::string& line :
           Copy({DecodeFileName(fTree.Path(dest)), 1, fnPathDepth}, {Row("src/a/", "big.bin", "3072KB"), Row("src/a/", "small.bin")})
               .Lines)
        out += line + "\n";
      return out;
    });
    EXPECT_EQ(lines, Line(1, "(3!) ", dest + "/a/big.bin") + "\n" + Line(2, "=> ", dest + "/a/small.bin") + "\n");
    EXPECT_EQ(test::Listing(fTree.Path(dest + "/a")), std::vector<std::string>{"small.bin"}) << "no partial file";
    EXPECT_EQ(ReadFile(fTree.Path(dest + "/a/small.bin")), "fits");
  }

  // Gives `to` the times of `from`, as a copy has them.
  void SameTimes(const std::string& from, const std::string& to) {
    struct stat st{};
    ASSERT_EQ(::stat(fTree.Path(from).c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, fTree.Path(to).c_str(), times, 0), 0);
  }

  TTempTree fTree;
};

// A file at the target is the source's copy only when its size and last-write time are
// the source's; whatever else is there is another file, left alone: the source takes the
// next numbered name, where the next run finds it again.
TEST_F(CopyRunTest, EachMarkAndItsEffect) {
  fTree.AddFile("src/Pop/new.mp3", "new");
  fTree.AddFile("src/Pop/kept.mp3", Pattern(9 * 1024, 'k'));
  fTree.AddFile("dest/Pop/kept.mp3", Pattern(9 * 1024, 'k'));
  SameTimes("src/Pop/kept.mp3", "dest/Pop/kept.mp3");
  fTree.AddFile("src/Pop/small.mp3", Pattern(9 * 1024, 's'));
  fTree.AddFile("dest/Pop/small.mp3", "1");  // smaller: not its copy, whatever the listed size says
  fTree.AddFile("src/Pop/large.mp3", Pattern(9 * 1024, 'l'));
  fTree.AddFile("dest/Pop/large.mp3", Pattern(50 * 1024, 'o'));
  fTree.AddFile("src/Pop/sized.mp3", Pattern(9 * 1024, 'z'));
  fTree.AddFile("dest/Pop/sized.mp3", Pattern(9 * 1024, 'Z'));  // same size, another time
  const timespec older[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, fTree.Path("dest/Pop/sized.mp3").c_str(), older, 0), 0);
  fTree.AddFile("src/Pop/dir.mp3", "a folder is in the way");
  fTree.AddFolder("dest/Pop/dir.mp3/");
  fTree.AddFile("src/Pop/link.mp3", "a dangling link is in the way");
  fTree.AddLink("dest/Pop/link.mp3", "nowhere");
  const std::vector<TCopyRow> rows = {
      Row("src/Pop/", "new.mp3", "1KB"),   Row("src/Pop/", "kept.mp3", "9KB"),  Row("src/Pop/", "small.mp3", "10KB"),
      Row("src/Pop/", "large.mp3", "9KB"), Row("src/Pop/", "sized.mp3", "9KB"), Row("src/Pop/", "gone.mp3", "1KB"),
      Row("src/Pop/", "dir.mp3", "1KB"),   Row("src/Pop/", "link.mp3", "1KB"),
  };
  const std::vector<std::string> lines = {
      Line(1, "=> ", "dest/Pop/new.mp3"),         Line(2, "(OK1!) ", "dest/Pop/kept.mp3"),
      Line(3, "=> ", "dest/Pop/small (2).mp3"),   Line(4, "=> ", "dest/Pop/large (2).mp3"),
      Line(5, "=> ", "dest/Pop/sized (2).mp3"),   Line(6, "(3!) ", "dest/Pop/gone.mp3"),
      Line(7, "=> ", "dest/Pop/dir (2).mp3"),     Line(8, "=> ", "dest/Pop/link (2).mp3"),
  };
  TRunControl dry;
  dry.DryRun = true;
  EXPECT_EQ(Copy(PathSettings(), rows, dry).Lines, lines);
  const TRecordedRun run = Copy(PathSettings(), rows);
  EXPECT_EQ(run.Lines, lines);
  EXPECT_EQ(ReadFile(fTree.Path("dest/Pop/new.mp3")), "new");
  EXPECT_EQ(ReadFile(fTree.Path("dest/Pop/small.mp3")), "1");
  EXPECT_TRUE(ReadFile(fTree.Path("dest/Pop/large.mp3")) == Pattern(50 * 1024, 'o'));
  EXPECT_TRUE(ReadFile(fTree.Path("dest/Pop/sized.mp3")) == Pattern(9 * 1024, 'Z'));
  for (const char* name : {"small", "large", "sized"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(fTree.Path("dest/Pop/" + std::string(name) + " (2).mp3")),
              ReadFile(fTree.Path("src/Pop/" + std::string(name) + ".mp3")));
  }
  EXPECT_FALSE(Exists(fTree.Path("dest/Pop/gone.mp3")));
  EXPECT_EQ(test::ReadLink(fTree.Path("dest/Pop/link.mp3")), "nowhere");
  EXPECT_EQ(run.Result.Count(lmDone), 6u);
  EXPECT_EQ(run.Result.Count(lmPresent), 1u);
  EXPECT_EQ(run.Result.Count(lmFailed), 1u);
  EXPECT_FALSE(run.Result.Stopped);
  EXPECT_TRUE(run.Result.Error.empty());
  EXPECT_TRUE(PartFiles(fTree.Path("dest/Pop")).empty());

  // Again: every copy is found where the first run put it, and nothing is copied twice.
  std::vector<std::string> again = lines;
  for (std::size_t i = 0; i < again.size(); ++i)
    if (i != 5) again[i].replace(again[i].find('\t') + 1, again[i].find('\t', 2) - again[i].find('\t') - 1, "(OK1!) ");
  const std::vector<std::string> before = test::Listing(fTree.Path("dest/Pop"));
  EXPECT_EQ(Copy(PathSettings(), rows).Lines, again);
  EXPECT_EQ(test::Listing(fTree.Path("dest/Pop")), before);
}

TEST_F(CopyRunTest, TheSameFileUnderAnotherPathIsNeverCopiedOntoItself) {
  const std::string content = Pattern(5000, 's');
  fTree.AddFile("Music/Pop/x.mp3", content);
  fTree.AddLink("dest/Pop", "../Music/Pop");
  fTree.AddFolder("hard/Pop/");
  ASSERT_EQ(::link(fTree.Path("Music/Pop/x.mp3").c_str(), fTree.Path("hard/Pop/x.mp3").c_str()), 0);
  std::string root = fTree.Root();
  root.pop_back();
  struct TCase {
    const char* name;
    TCopySettings settings;
    TCopyRow row;
  } cases[] = {
      {"the same text", {DecodeFileName(root), 2, fnPathDepth}, Row("Music/Pop/", "x.mp3", "1KB")},
      {"a doubled delimiter", {DecodeFileName(root + "/"), 2, fnPathDepth}, Row("Music/Pop/", "x.mp3", "1KB")},
      {"a dot level in the root", {DecodeFileName(root + "/."), 2, fnPathDepth}, Row("Music/Pop/", "x.mp3", "1KB")},
      {"a link on the way", PathSettings(), Row("Music/Pop/", "x.mp3", "1KB")},
      {"a hard link as the target", {DecodeFileName(fTree.Path("hard")), 1, fnPathDepth},
       Row("Music/Pop/", "x.mp3", "1KB")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TRecordedRun run = Copy(c.settings, {c.row});
    ASSERT_EQ(run.Lines.size(), 1u);
    EXPECT_NE(run.Lines[0].find("\t(2!) \t"), std::string::npos) << run.Lines[0];
    EXPECT_TRUE(ReadFile(fTree.Path("Music/Pop/x.mp3")) == content);
  }
}

// The destination inside the library: a song there that is a source of the run has the
// size and time of another source by chance. It is not that source's copy, in either
// order of the rows; a later run that also lists the copies copies nothing again.
TEST_F(CopyRunTest, ASourceOfTheRunIsNotAnotherSourcesCopy) {
  fTree.AddFile("L/x.mp3", Pattern(1000, 'x'));
  fTree.AddFile("L/a/x.mp3", Pattern(1000, 'a'));
  SameTimes("L/x.mp3", "L/a/x.mp3");
  // Untagged songs go to the root of the destination.
  const TCopySettings intoLibrary{DecodeFileName(fTree.Path("L")), 1, fnArtistAlbum};
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "the inner song first" : "the outer song first");
    std::vector<TCopyRow> rows{Row("L/", "x.mp3"), Row("L/a/", "x.mp3")};
    if (reversed) std::swap(rows[0], rows[1]);
    const int outer = reversed ? 2 : 1, inner = reversed ? 1 : 2;
    TRunControl dry;
    dry.DryRun = true;
    const std::vector<std::string> expected = reversed
        ? std::vector<std::string>{Line(inner, "=> ", "L/x (2).mp3"), Line(outer, "(2!) ", "L/x.mp3")}
        : std::vector<std::string>{Line(outer, "(2!) ", "L/x.mp3"), Line(inner, "=> ", "L/x (2).mp3")};
    EXPECT_EQ(Copy(intoLibrary, rows, dry).Lines, expected);
    EXPECT_EQ(Copy(intoLibrary, rows).Lines, expected);
    EXPECT_TRUE(ReadFile(fTree.Path("L/x.mp3")) == Pattern(1000, 'x'));
    EXPECT_TRUE(ReadFile(fTree.Path("L/x (2).mp3")) == Pattern(1000, 'a'));
    // Run again over the library as a search now finds it, the copy among the sources.
    rows.push_back(Row("L/", "x (2).mp3"));
    EXPECT_EQ(Copy(intoLibrary, rows).Lines,
              (std::vector<std::string>{Line(1, reversed ? "(OK1!) " : "(2!) ", reversed ? "L/x (2).mp3" : "L/x.mp3"),
                                        Line(2, reversed ? "(2!) " : "(OK1!) ", reversed ? "L/x.mp3" : "L/x (2).mp3"),
                                        Line(3, "(2!) ", "L/x (2).mp3")}));
    EXPECT_FALSE(Exists(fTree.Path("L/x (3).mp3")));
    ASSERT_EQ(::unlink(fTree.Path("L/x (2).mp3").c_str()), 0);
  }
}

TEST_F(CopyRunTest, KeepsContentTimeAndPermissionBits) {
  const std::string content = Pattern(3 * 1024 * 1024 + 17, 'c');  // more than one buffer
  fTree.AddFile("src/a/big.bin", content);
  fTree.SetMode("src/a/big.bin", 0640);
  const timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, fTree.Path("src/a/big.bin").c_str(), times, 0), 0);
  const TRecordedRun run = Copy(PathSettings(), {Row("src/a/", "big.bin", "3073KB")});
  ASSERT_EQ(run.Lines, (std::vector<std::string>{Line(1, "=> ", "dest/a/big.bin")}));
  struct stat st{};
  ASSERT_EQ(::stat(fTree.Path("dest/a/big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_TRUE(ReadFile(fTree.Path("dest/a/big.bin")) == content);
  EXPECT_TRUE(ReadFile(fTree.Path("src/a/big.bin")) == content);
}

TEST_F(CopyRunTest, TagNamingPutsEveryRowByItsTag) {
  fTree.AddFile("src/a/song.mp3",
                [] {
                  const test::TBytes tag = test::TTagBuilder(4)
                                               .AddFrame("TPE1", test::Text(3, std::string_view("abba\0queen", 10)))
                                               .AddFrame("TALB", test::Text(0, "gold"))
                                               .Build();
                  return std::string(tag.begin(), tag.end());
                }());
  fTree.AddFile("src/a/notes.txt", "no tag");
  const std::vector<TCopyRow> rows = {Row("src/a/", "song.mp3"), Row("src/a/", "notes.txt"),
                                      Row("src/a/", "missing.mp3")};
  struct TCase {
    const char* name;
    TFolderNaming naming;
    std::vector<std::string> relative;
  } cases[] = {
      {"artist first", fnArtistAlbum, {"dest/ABBA - GOLD/song.mp3", "dest/notes.txt", "dest/a/missing.mp3"}},
      {"album first", fnAlbumArtist, {"dest/GOLD - ABBA/song.mp3", "dest/notes.txt", "dest/a/missing.mp3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fTree.Remove("dest");
    const TRecordedRun run = Copy({DecodeFileName(fTree.Path("dest")), 1, c.naming}, rows);
    EXPECT_EQ(run.Lines, (std::vector<std::string>{Line(1, "=> ", c.relative[0]), Line(2, "=> ", c.relative[1]),
                                                   Line(3, "(3!) ", c.relative[2])}));
    EXPECT_TRUE(Exists(fTree.Path(c.relative[0])));
    EXPECT_EQ(ReadFile(fTree.Path("dest/notes.txt")), "no tag");
  }
}

// A damaged tag is read once per row: one report for its file, and the row is copied
// by the frames read before the damage.
TEST_F(CopyRunTest, ADamagedTagIsReportedOnceForItsFile) {
  // An ID3v2.3 tag whose one frame flags a group byte but declares no data.
  fTree.AddFile("src/a/damaged.mp3", std::string("ID3\x03\0\0\0\0\0\x14", 10) + std::string("TIT2\0\0\0\0\0\x20", 10) +
                                         std::string(10, '\0'));
  std::vector<std::u16string> reports;  // the file each report is about
  SetReporter([&](const std::u16string&, const std::u16string&) { reports.push_back(*FileInHand()); });
  const TRecordedRun run = Copy({DecodeFileName(fTree.Path("dest")), 1, fnArtistAlbum}, {Row("src/a/", "damaged.mp3")});
  SetReporter({});
  EXPECT_EQ(run.Lines, std::vector<std::string>{Line(1, "=> ", "dest/damaged.mp3")});
  EXPECT_EQ(reports, std::vector<std::u16string>{DecodeFileName(fTree.Path("src/a/damaged.mp3"))});
}

TEST_F(CopyRunTest, StopDuringRowFiveLogsRowFiveAndTouchesNothingAfter) {
  std::vector<TCopyRow> rows;
  for (int i = 1; i <= 10; ++i) {
    fTree.AddFile("src/a/" + std::to_string(i), "x");
    rows.push_back(Row("src/a/", std::to_string(i)));
  }
  std::atomic<bool> stop{false};
  TRunControl control;
  control.Stop = &stop;
  control.Progress = [&](const TRunProgress& p) {
    if (p.CurrentRow == 5) stop = true;
  };
  const TRecordedRun run = Copy(PathSettings(), rows, control);
  ASSERT_EQ(run.Lines.size(), 5u);
  EXPECT_EQ(run.Lines[4], Line(5, "=> ", "dest/a/5"));
  EXPECT_TRUE(Exists(fTree.Path("dest/a/5")));
  for (int i = 6; i <= 10; ++i) EXPECT_FALSE(Exists(fTree.Path("dest/a/" + std::to_string(i))));
  EXPECT_TRUE(run.Result.Stopped);

  // The next run with the flag cleared does all its rows.
  stop = false;
  control.Progress = {};
  EXPECT_EQ(Copy(PathSettings(), rows, control).Lines.size(), 10u);
}

TEST_F(CopyRunTest, StopInsideALargeCopyLeavesTheTargetAsItWas) {
  fTree.AddFile("src/a/large.bin", Pattern(40u << 20, 'L'));
  fTree.AddFile("dest/a/large.bin", "previous");  // another file: the copy goes beside it
  std::atomic<bool> stop{false};
  TRunControl control;
  control.Stop = &stop;
  control.Progress = [&](const TRunProgress& p) {
    if (p.BytesCopied > 0) stop = true;
  };
  const TRecordedRun run = Copy(PathSettings(), {Row("src/a/", "large.bin", "0KB")}, control);
  EXPECT_TRUE(run.Lines.empty());  // nothing was done to the row
  EXPECT_TRUE(run.Result.Stopped);
  EXPECT_EQ(test::Listing(fTree.Path("dest/a")), std::vector<std::string>{"large.bin"});
  EXPECT_EQ(ReadFile(fTree.Path("dest/a/large.bin")), "previous");
}

// An unexpected error ends the run; it is kept for the end hand-off, and the rows before
// it stay done.
TEST_F(CopyRunTest, AnUnexpectedErrorEndsTheRunAndIsKept) {
  for (const char* name : {"1", "2", "3"}) fTree.AddFile(std::string("src/a/") + name, name);
  TRunControl control;
  int logged = 0;
  control.Log = [&](const TLogLine&) {
    if (++logged == 2) throw std::runtime_error("the log is gone");
  };
  const TRunResult result = CopyRun(PathSettings(), {Row("src/a/", "1"), Row("src/a/", "2"), Row("src/a/", "3")},
                                    control);
  EXPECT_EQ(result.Error, "the log is gone");
  EXPECT_TRUE(Exists(fTree.Path("dest/a/2")));
  EXPECT_FALSE(Exists(fTree.Path("dest/a/3")));
}

// Three runs of the same rows at once into one destination (two windows, a window and a
// script): a run that finds another's copy of a file where it would put its own takes it
// for its copy, so every file is copied once.
TEST_F(CopyRunTest, RunsAtOnceCopyEachFileOnce) {
  std::vector<TCopyRow> rows;
  for (int i = 1; i <= 200; ++i) {
    fTree.AddFile("src/a/" + std::to_string(i), Pattern(std::size_t(i) * 100, 'c'));
    rows.push_back(Row("src/a/", std::to_string(i)));
  }
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fTree.Remove("dest");
    std::vector<std::thread> runs;
    for (int r = 0; r < 3; ++r) runs.emplace_back([&] { CopyRun(PathSettings(), rows, {}); });
    for (std::thread& run : runs) run.join();
    EXPECT_EQ(test::Listing(fTree.Path("dest/a")).size(), rows.size());
  }
}

TEST_F(CopyRunTest, AnEmptyListCreatesOnlyTheRoot) {
  const TRecordedRun run = Copy(PathSettings(), {});
  EXPECT_TRUE(run.Lines.empty());
  EXPECT_TRUE(Exists(fTree.Path("dest")));
  EXPECT_EQ(run.Result.Count(lmDone) + run.Result.Count(lmFailed), 0u);
}

TEST_F(CopyRunTest, DryRunPredictsTheMarksAndChangesNothing) {
  fTree.AddFile("src/a/new.mp3", "new");
  fTree.AddFile("src/a/kept.mp3", "kept");
  fTree.AddFile("dest/a/kept.mp3", "kept");
  SameTimes("src/a/kept.mp3", "dest/a/kept.mp3");
  TRunControl control;
  control.DryRun = true;
  // A root typed with a delimiter at its end: one delimiter in every path shown.
  const TRecordedRun run = Copy({DecodeFileName(fTree.Path("dest/")), 1, fnPathDepth},
                               {Row("src/a/", "new.mp3"), Row("src/a/", "kept.mp3"), Row("src/a/", "gone.mp3")},
                               control);
  EXPECT_EQ(run.Lines, (std::vector<std::string>{Line(1, "=> ", "dest/a/new.mp3"),
                                                 Line(2, "(OK1!) ", "dest/a/kept.mp3"),
                                                 Line(3, "(3!) ", "dest/a/gone.mp3")}));
  EXPECT_FALSE(Exists(fTree.Path("dest/a/new.mp3")));
}

TEST_F(CopyRunTest, RowsThatWouldLeaveTheDestinationFail) {
  fTree.AddFile("src/a/x", "x");
  fTree.AddFile("escape", "mine");
  const TRecordedRun run =
      Copy(PathSettings(), {Row("src/a/", "../../escape"), Row("src/a/../", "x"), Row("src/a/", "_")});
  ASSERT_EQ(run.Lines.size(), 3u);
  for (const std::string& line : run.Lines) EXPECT_NE(line.find("\t(3!) \t"), std::string::npos) << line;
  EXPECT_EQ(ReadFile(fTree.Path("escape")), "mine");
}

// Where the file system has no unnamed files (FUSE drivers), copies are written under
// hidden part names: one left by a killed copy goes, one a running copy holds stays.
TEST_F(CopyRunTest, StalePartialCopiesAreRemovedAndLiveOnesKept) {
  test::TCaseInsensitiveMount mount(fTree.Root());
  if (!mount.Mounted()) GTEST_SKIP() << "no FUSE file system to test on: " << mount.Why();
  const std::string root = mount.Root();
  for (const char* folder : {"src", "src/a", "dest", "dest/a"}) ASSERT_EQ(::mkdir((root + folder).c_str(), 0755), 0);
  for (const char* name : {"src/a/x", "dest/a/.zorvex-AbC123.part", "dest/a/.zorvex-live01.part", "dest/a/.zorvex-notours"})
    std::ofstream(root + name, std::ios::binary) << name;
  const int held = ::open((root + "dest/a/.zorvex-live01.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A lock on another open file description blocks the cleaner as a running copy's would.
  const TRecordedRun run = Copy({DecodeFileName(root + "dest"), 1, fnPathDepth}, {{u"x", DecodeFileName(root + "src/a/"), u"1KB"}});
  ::close(held);
  ASSERT_EQ(run.Lines.size(), 1u);
  EXPECT_NE(run.Lines[0].find("=> "), std::string::npos) << run.Lines[0];
  EXPECT_EQ(PartFiles(root + "dest/a"), (std::vector<std::string>{".zorvex-live01.part", ".zorvex-notours"}));
}

// Where copies are unnamed files until complete, no copy ever names a part file or a
// note: entries named like them are the user's own, whatever their age or lock.
TEST_F(CopyRunTest, NamesLikePartFilesAreLeftAloneWhereCopiesAreUnnamed) {
  fTree.AddFile("src/a/x", "x");
  const std::vector<std::string> own{".zorvex-AbC123.part", ".zorvex-backup.part", ".zorvex-abc123.move"};
  for (const std::string& name : own) fTree.AddFile("dest/a/" + name, "the user's own " + name);
  const TRecordedRun run = Copy(PathSettings(), {Row("src/a/", "x")});
  EXPECT_EQ(run.Lines, (std::vector<std::string>{Line(1, "=> ", "dest/a/x")}));
  for (const std::string& name : own) EXPECT_EQ(ReadFile(fTree.Path("dest/a/" + name)), "the user's own " + name);
}

// As a window runs it: the run on a worker, each line handed to the UI thread, the stop
// pressed there. Lines arrive in row order, and every file copied has its line.
TEST_F(CopyRunTest, OnAWorkerStoppedFromTheUiThread) {
  std::vector<TCopyRow> rows;
  for (int i = 1; i <= 40; ++i) {
    fTree.AddFile("src/a/" + std::to_string(i), std::string(std::size_t(i) * 1000, 'w'));
    rows.push_back(Row("src/a/", std::to_string(i)));
  }
  TQueueDispatcher ui;
  std::atomic<bool> stop{false};
  std::vector<std::string> shown;  // the UI thread's log
  TRunControl control;
  control.Stop = &stop;
  control.Log = [&](const TLogLine& line) {
    ui.Queue([&shown, text = EncodeFileName(line.Text())] { shown.push_back(text); });
  };
  TRunResult result;
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    result = CopyRun(PathSettings(), rows, control);
    ui.Queue([&ended] { ended = true; });  // the end hand-off comes after the last line
  });
  ui.RunUntil([&] {
    if (shown.size() >= 5) stop = true;
    return ended.load();
  });
  worker.join();
  ASSERT_GE(shown.size(), 5u);
  EXPECT_TRUE(result.Stopped || shown.size() == rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string name = std::to_string(i + 1);
    SCOPED_TRACE(name);
    if (i < shown.size()) {
      EXPECT_EQ(shown[i], Line(int(i + 1), "=> ", "dest/a/" + name));
    } else {
      EXPECT_FALSE(Exists(fTree.Path("dest/a/" + name)));
    }
  }
}

// On a file system that ignores case, another spelling of the source's folder names the
// source itself, though exfat-fuse gives each spelling its own inode number: the row is
// "(2!) " and the file stays whole.
TEST_F(CopyRunTest, CopyOntoItselfOnAFileSystemThatIgnoresCase) {
  test::TCaseInsensitiveMount mount(fTree.Root());
  if (!mount.Mounted()) GTEST_SKIP() << "no case-insensitive file system to test on: " << mount.Why();
  const std::string root = mount.Root();
  const std::string content = Pattern(100000, 'i');
  ASSERT_EQ(::mkdir((root + "sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "sub/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "sub/rock").c_str(), 0755), 0);
  std::ofstream(root + "sub/a/x.mp3", std::ios::binary) << content;
  const test::TBytes tag = test::TTagBuilder(3).AddFrame("TPE1", test::Text(0, "rock")).After(test::Bytes(content)).Build();
  const std::string song(tag.begin(), tag.end());
  std::ofstream(root + "sub/rock/s.mp3", std::ios::binary) << song;
  struct TCase {
    const char* name;
    TCopySettings settings;
    TCopyRow row;
    std::string target;
  } cases[] = {
      {"a folder of the root in another case", {DecodeFileName(root + "SUB"), 1, fnPathDepth},
       {u"x.mp3", DecodeFileName(root + "sub/a/"), u"0KB"}, root + "SUB/a/x.mp3"},
      {"the tag's folder in upper case", {DecodeFileName(root + "sub"), 1, fnArtistAlbum},
       {u"s.mp3", DecodeFileName(root + "sub/rock/"), u"1KB"}, root + "sub/ROCK/s.mp3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TRecordedRun run = Copy(c.settings, {c.row});
    EXPECT_EQ(run.Lines, std::vector<std::string>{"1\t(2!) \t" + c.target});
  }
  EXPECT_TRUE(ReadFile(root + "sub/a/x.mp3") == content);
  EXPECT_TRUE(ReadFile(root + "sub/rock/s.mp3") == song);
  EXPECT_EQ(test::Listing(root + "sub/a"), std::vector<std::string>{"x.mp3"});
  EXPECT_EQ(test::Listing(root + "sub/rock"), std::vector<std::string>{"s.mp3"});
}

// Past a file size limit a write fails with EFBIG, as on a full disk; no privilege needed.
TEST_F(CopyRunTest, AWriteOverTheFileSizeLimitGivesAFailureAndNoPartialFile) {
  ExpectAFailedWriteLeavesNoPartialFile("limited", 1u << 20);
}

TEST_F(CopyRunTest, AFullFileSystemGivesAFailureAndNoPartialFile) {
  fTree.AddFolder("small/");
  if (::mount("tmpfs", fTree.Path("small").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root in a mount namespace): " << std::strerror(errno);
  ExpectAFailedWriteLeavesNoPartialFile("small", RLIM_INFINITY);
  ::umount2(fTree.Path("small").c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace zorvex
