// The rename run on real trees: the last level only, nested locations, no replacing,
// the stop, and a file system that ignores case.
#include "collect/RenameRun.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "platform/FileNames.h"
#include "tests/collect/CaseInsensitiveMount.h"
#include "tests/collect/FileChecks.h"
#include "tests/search/TempTree.h"

namespace zorvex {
namespace {

using test::IsFolder;
using test::Listing;

struct TRecordedRun {
  TRunResult Result;
  std::vector<std::string> Lines;
};

// Rows for the locations (relative to `root`), in order.
TRecordedRun Rename(const std::string& root, const std::vector<std::string>& locations, TRunControl control = {}) {
  std::vector<TCopyRow> rows;
  for (const std::string& location : locations) rows.push_back({u"f.mp3", DecodeFileName(root + location), u"1KB"});
  TRecordedRun run;
  control.Log = [&](const TLogLine& line) { run.Lines.push_back(EncodeFileName(line.Text())); };
  run.Result = RenameRun(rows, control);
  return run;
}

class RenameRunTest : public ::testing::Test {
 protected:
  std::string Line(int row, const char* mark, const std::string& relative) {
    return std::to_string(row) + "\t" + mark + "\t" + fTree.Path(relative);
  }
  TTempTree fTree;
};

TEST_F(RenameRunTest, NestedLocationsInBothOrders) {
  struct TCase {
    const char* name;
    std::vector<std::string> locations;
    std::vector<std::string> lines;  // row mark path, relative
  } cases[] = {
      {"outer first",
       {"m/abba/", "m/abba/gold/", "m/abba/"},
       {"1|=> |m/ABBA/", "2|=> |m/ABBA/GOLD/", "3|(OK1!) |m/ABBA/"}},
      {"inner first",
       {"m/abba/gold/", "m/abba/", "m/abba/gold/"},
       {"1|=> |m/abba/GOLD/", "2|=> |m/ABBA/", "3|(OK1!) |m/ABBA/GOLD/"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fTree.Remove("m");
    fTree.AddFile("m/abba/gold/f.mp3");
    const TRecordedRun run = Rename(fTree.Root(), c.locations);
    std::vector<std::string> expected;
    for (const std::string& l : c.lines) {
      const std::size_t a = l.find('|'), b = l.rfind('|');
      expected.push_back(Line(std::stoi(l.substr(0, a)), l.substr(a + 1, b - a - 1).c_str(), l.substr(b + 1)));
    }
    EXPECT_EQ(run.Lines, expected);
    EXPECT_EQ(Listing(fTree.Path("m")), std::vector<std::string>{"ABBA"});  // the folder above stays as it is
    EXPECT_EQ(Listing(fTree.Path("m/ABBA")), std::vector<std::string>{"GOLD"});
    EXPECT_EQ(run.Result.Count(lmDone), 2u);
    EXPECT_EQ(run.Result.Count(lmPresent), 1u);
  }
}

TEST_F(RenameRunTest, MarksOfOneFolderRowsAndFailures) {
  fTree.AddFolder("m/Mötley/");
  fTree.AddFolder("m/pop/");
  fTree.AddFolder("m/POP/");  // another folder already has the upper-case name
  fTree.AddFolder("m/UP/");
  const TRecordedRun run =
      Rename(fTree.Root(), {"m/Mötley/", "m/Mötley/", "m/pop/", "m/UP/", "m/gone/", "m/pop"});
  EXPECT_EQ(run.Lines, (std::vector<std::string>{
                           Line(1, "=> ", "m/MöTLEY/"),  // "a" to "z" only
                           Line(2, "(OK1!) ", "m/MöTLEY/"),
                           Line(3, "(3!) ", "m/POP/"),  // never replaces a folder
                           Line(4, "(OK1!) ", "m/UP/"),
                           Line(5, "(3!) ", "m/GONE/"),
                           Line(6, "(3!) ", "m/POP/"),  // a location without its final "/"
                       }));
  EXPECT_EQ(Listing(fTree.Path("m")), (std::vector<std::string>{"MöTLEY", "POP", "UP", "pop"}));
  EXPECT_EQ(run.Result.Count(lmFailed), 3u);
}

// A folder's name may hold a line break or a tab: the line shows each as "?", so no line
// is split or forged, and the folder gets its real new name.
TEST_F(RenameRunTest, ControlCharactersInAPathAreShownAsQuestionMarks) {
  fTree.AddFolder("m/new\nline\tx/");
  const TRecordedRun run = Rename(fTree.Root(), {"m/new\nline\tx/"});
  EXPECT_EQ(run.Lines, std::vector<std::string>{Line(1, "=> ", "m/NEW?LINE?X/")});
  EXPECT_EQ(Listing(fTree.Path("m")), std::vector<std::string>{"NEW\nLINE\tX"});
}

TEST_F(RenameRunTest, StopDuringRowThreeRenamesItAndNothingAfter) {
  for (const char* f : {"m/a/", "m/b/", "m/c/", "m/d/", "m/e/"}) fTree.AddFolder(f);
  std::atomic<bool> stop{false};
  TRunControl control;
  control.Stop = &stop;
  control.Progress = [&](const TRunProgress& p) {
    if (p.CurrentRow == 3) stop = true;
  };
  const TRecordedRun run = Rename(fTree.Root(), {"m/a/", "m/b/", "m/c/", "m/d/", "m/e/"}, control);
  EXPECT_EQ(run.Lines.size(), 3u);
  EXPECT_TRUE(run.Result.Stopped);
  EXPECT_EQ(Listing(fTree.Path("m")), (std::vector<std::string>{"A", "B", "C", "d", "e"}));
}

TEST_F(RenameRunTest, EmptyListAndDryRun) {
  EXPECT_TRUE(Rename(fTree.Root(), {}).Lines.empty());

  fTree.AddFolder("m/abba/gold/");
  fTree.AddFolder("m/rock/");
  fTree.AddFolder("m/ROCK/");
  TRunControl control;
  control.DryRun = true;
  const TRecordedRun run = Rename(fTree.Root(), {"m/abba/", "m/abba/gold/", "m/rock/", "m/abba/"}, control);
  EXPECT_EQ(run.Lines, (std::vector<std::string>{Line(1, "=> ", "m/ABBA/"), Line(2, "=> ", "m/ABBA/GOLD/"),
                                                 Line(3, "(3!) ", "m/ROCK/"), Line(4, "(OK1!) ", "m/ABBA/")}));
  EXPECT_EQ(Listing(fTree.Path("m")), (std::vector<std::string>{"ROCK", "abba", "rock"}));
  EXPECT_TRUE(IsFolder(fTree.Path("m/abba/gold")));
}

// On a file system that ignores case, "abba" and "ABBA" name one folder: a plain rename
// between them does nothing there, and the new name "exists" already.
TEST_F(RenameRunTest, AFileSystemThatIgnoresCase) {
  test::TCaseInsensitiveMount mount(fTree.Root());
  if (!mount.Mounted()) GTEST_SKIP() << "no case-insensitive file system to test on: " << mount.Why();
  const std::string root = mount.Root();
  ASSERT_EQ(::mkdir((root + "abba").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "abba/gold").c_str(), 0755), 0);
  ASSERT_EQ(::close(::creat((root + "abba/gold/song.mp3").c_str(), 0644)), 0);
  ASSERT_EQ(::mkdir((root + "Rock").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "POP").c_str(), 0755), 0);
  const TRecordedRun run = Rename(root, {"abba/gold/", "abba/", "Rock/", "pop/"});
  EXPECT_EQ(run.Lines, (std::vector<std::string>{"1\t=> \t" + root + "abba/GOLD/", "2\t=> \t" + root + "ABBA/",
                                                 "3\t=> \t" + root + "ROCK/",
                                                 "4\t(OK1!) \t" + root + "POP/"}));  // stored upper already
  EXPECT_EQ(Listing(root), (std::vector<std::string>{"ABBA", "POP", "ROCK"}));
  EXPECT_EQ(Listing(root + "ABBA"), std::vector<std::string>{"GOLD"});
  EXPECT_EQ(Listing(root + "ABBA/GOLD"), std::vector<std::string>{"song.mp3"});
}

// A run killed between the two steps of a case-only rename left the folder under its
// temporary name, which holds the name it was to get: the next run finishes it. A folder
// that is not there fails, also when its name is upper case already.
TEST_F(RenameRunTest, ARenameKilledMidwayIsFinishedByTheNextRun) {
  test::TCaseInsensitiveMount mount(fTree.Root());
  std::vector<std::string> roots = {fTree.Path("disk/")};
  ASSERT_EQ(::mkdir(roots[0].c_str(), 0755), 0);
  if (mount.Mounted()) roots.push_back(mount.Root());
  else std::fprintf(stderr, "exFAT part skipped: %s\n", mount.Why().c_str());
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    ASSERT_EQ(::mkdir((root + "m").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "m/.zorvex-k3x9q2-ABBA").c_str(), 0755), 0);
    ASSERT_EQ(::close(::creat((root + "m/.zorvex-k3x9q2-ABBA/song.mp3").c_str(), 0644)), 0);
    const std::vector<std::string> rows = {"m/abba/", "m/GONE/"};
    const std::vector<std::string> lines = {"1\t=> \t" + root + "m/ABBA/", "2\t(3!) \t" + root + "m/GONE/"};
    TRunControl dry;
    dry.DryRun = true;
    EXPECT_EQ(Rename(root, rows, dry).Lines, lines);
    EXPECT_EQ(Listing(root + "m"), std::vector<std::string>{".zorvex-k3x9q2-ABBA"});
    EXPECT_EQ(Rename(root, rows).Lines, lines);
    EXPECT_EQ(Listing(root + "m"), std::vector<std::string>{"ABBA"});
    EXPECT_EQ(Listing(root + "m/ABBA"), std::vector<std::string>{"song.mp3"});
  }
}

}  // namespace
}  // namespace zorvex
