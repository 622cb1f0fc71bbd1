// The rename run on real trees: the last level only, nested locations, no replacing,
// the stop, and a file system that ignores case.
#include "collect/RenameRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <set>

#include "platform/Directory.h"
#include "platform/FileEntry.h"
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

  // A link to a folder is not a folder of its own: its folder keeps the link working.
  fTree.AddLink("m/link", "UP");
  EXPECT_EQ(Rename(fTree.Root(), {"m/link/"}).Lines, (std::vector<std::string>{Line(1, "(3!) ", "m/LINK/")}));
  EXPECT_EQ(test::ReadLink(fTree.Path("m/link")), "UP");
}

// Another run renamed the levels above the rows' folders since they were found: each row
// follows them, renames its own folder, and says where it is now.
TEST_F(RenameRunTest, RowsFollowLevelsAnotherRunRenamed) {
  fTree.AddFolder("m/QUEEN/LIVE AT X/cd1/");
  fTree.AddFolder("m/QUEEN/LIVE AT X/CD2/");
  const TRecordedRun run = Rename(fTree.Root(), {"m/queen/live at x/cd1/", "m/queen/live at x/cd2/", "m/queen/"});
  EXPECT_EQ(run.Lines, (std::vector<std::string>{Line(1, "=> ", "m/QUEEN/LIVE AT X/CD1/"),
                                                 Line(2, "(OK1!) ", "m/QUEEN/LIVE AT X/CD2/"),
                                                 Line(3, "(OK1!) ", "m/QUEEN/")}));
  EXPECT_EQ(Listing(fTree.Path("m/QUEEN/LIVE AT X")), (std::vector<std::string>{"CD1", "CD2"}));
}

// fusefat empties a folder it renames: there no folder is renamed, in the dry run as in
// the real one, and everything stays where it was.
TEST_F(RenameRunTest, NoFolderIsRenamedWhereARenameLosesItsContents) {
  test::TFatImageMount fat(fTree.Root());
  if (!fat.Mounted()) GTEST_SKIP() << fat.Why();
  const std::string root = fat.Root();
  ASSERT_EQ(::mkdir((root + "abba").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "abba/gold").c_str(), 0755), 0);
  std::ofstream(root + "abba/gold/song.mp3") << "song";
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    TRunControl control;
    control.DryRun = dryRun;
    const TRecordedRun run = Rename(root, {"abba/", "abba/gold/"}, control);
    EXPECT_EQ(run.Lines, (std::vector<std::string>{"1\t(3!) \t" + root + "ABBA/", "2\t(3!) \t" + root + "abba/GOLD/"}));
    EXPECT_EQ(Listing(root + "abba/gold"), std::vector<std::string>{"song.mp3"});
  }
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

// `count` letters or digits from the FNV-1a hash of `text`.
std::string HashTag(std::string_view text, int count) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  std::string tag;
  for (int i = 0; i < count; ++i, hash /= 36) tag += "abcdefghijklmnopqrstuvwxyz0123456789"[hash % 36];
  return tag;
}

// The names under which a run leaves a folder between the two steps of a case-only rename,
// which a later run (of a later version too) must recognise: ".zorvex-", four random
// letters or digits, two from the hash of those, "-" and the new name; and, for a new name
// too long for that, a holder ".zorvex-", six from the hash of the new name, ".ren".
std::string TemporaryOf(std::string_view random, std::string_view upper) {
  return ".zorvex-" + std::string(random) + HashTag(std::string(random) + "-" + std::string(upper), 2) + "-" +
         std::string(upper);
}
std::string HolderOf(std::string_view upper) { return ".zorvex-" + HashTag(upper, 6) + ".ren"; }

// Each case runs dry, then for real, on the disk, a tmpfs and exFAT through FUSE: the dry
// run changes nothing and prints the lines of the real run. Among the cases, what a run
// killed midway leaves: on a file system that ignores case, a folder under a temporary
// name that the next run finishes, whether it comes as a row of the earlier run or as a
// location a search found; elsewhere the run makes no such names, so a folder named so is
// the user's own and is treated as any other.
class RenameOnEachFileSystem : public ::testing::TestWithParam<test::TFileSystemKind> {
 protected:
  static std::vector<std::string> RunLines(const std::vector<TCopyRow>& rows, TRunControl control) {
    std::vector<std::string> lines;
    control.Log = [&](const TLogLine& line) { lines.push_back(EncodeFileName(line.Text())); };
    RenameRun(rows, control);
    return lines;
  }
  // Creates `relative` below `root` with the folders on its way; a file holds its own path.
  static void Make(const std::string& root, const std::string& relative) {
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
      ::mkdir((root + relative.substr(0, slash)).c_str(), 0755);
    if (relative.back() != '/') {
      std::ofstream(root + relative, std::ios::binary) << relative;
    }
  }
  // The contents of the files at and below `path`, sorted.
  static std::vector<std::string> FileContents(const std::string& path) {
    std::vector<std::string> contents;
    if (!IsFolder(path)) return {test::ReadFile(path)};
    for (const std::string& name : Listing(path))
      for (std::string& content : FileContents(path + "/" + name)) contents.push_back(std::move(content));
    std::sort(contents.begin(), contents.end());
    return contents;
  }
  TTempTree fTree;
  const std::string kLong = std::string(245, 'l');  // too long for ".zorvex-XXXXXX-" in front
  const std::string kLongUpper = std::string(245, 'L');
  // "<long>", "<LONG>", "<holder>", "<temp>" and "<TEMP>" in the texts of a case stand for
  // these names.
  static std::string AsciiUpper(std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    return text;
  }
  std::string Expand(std::string text) const {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"<long>", kLong},
                                     {"<LONG>", kLongUpper},
                                     {"<holder>", HolderOf(kLongUpper)},
                                     {"<temp>", TemporaryOf("k3x9", "ABBA")},
                                     {"<TEMP>", AsciiUpper(TemporaryOf("k3x9", "ABBA"))}})
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
  }
};

TEST_P(RenameOnEachFileSystem, TheDryRunPrintsTheLinesOfTheRealRun) {
  test::TFileSystemUnderTest fs(GetParam(), fTree.Root());
  if (!fs.Mounted()) GTEST_SKIP() << "cannot test on this file system: " << fs.Why();
  struct TCase {
    const char* name;
    std::vector<std::string> tree;  // paths below "m/"; a folder ends in "/", a file holds its path
    std::vector<std::string> rows;  // locations below the root
    std::vector<std::string> lines;              // "row|mark|path below the root"
    std::vector<std::string> after;              // the names in "m/" after the real run
    std::vector<std::string> ignoringLines = {};  // where case is ignored, when these differ
    std::vector<std::string> ignoringAfter = {};
  } cases[] = {
      {"nested, outer first",
       {"abba/gold/f.mp3"},
       {"m/abba/", "m/abba/gold/", "m/abba/"},
       {"1|=> |m/ABBA/", "2|=> |m/ABBA/GOLD/", "3|(OK1!) |m/ABBA/"},
       {"ABBA"}},
      {"nested, inner first",
       {"abba/gold/f.mp3"},
       {"m/abba/gold/", "m/abba/", "m/abba/gold/"},
       {"1|=> |m/abba/GOLD/", "2|=> |m/ABBA/", "3|(OK1!) |m/ABBA/GOLD/"},
       {"ABBA"}},
      {"upper case already, missing, taken, a file, no final slash",
       {"Mötley/", "UP/", "POPS/", "notes.txt", "rock/"},
       {"m/Mötley/", "m/UP/", "m/gone/", "m/pops/", "m/notes.txt/", "m/notes.txt", "m/rock"},
       {"1|=> |m/MöTLEY/", "2|(OK1!) |m/UP/", "3|(3!) |m/GONE/", "4|(OK1!) |m/POPS/", "5|(3!) |m/NOTES.TXT/",
        "6|(3!) |m/NOTES.TXT/", "7|=> |m/ROCK/"},
       {"MöTLEY", "POPS", "ROCK", "UP", "notes.txt"}},
      {"another folder has the upper-case name",
       {"pop/", "POP/"},
       {"m/pop/"},
       {"1|(3!) |m/POP/"},
       {"POP", "pop"}},
      // An earlier run renamed "abba" and was killed before its subfolder's row.
      {"rows of a run killed after its first row",
       {"ABBA/cd1/f.mp3"},
       {"m/abba/", "m/abba/cd1/", "m/abba/cd1/"},
       {"1|(OK1!) |m/ABBA/", "2|=> |m/ABBA/CD1/", "3|(OK1!) |m/ABBA/CD1/"},
       {"ABBA"}},
      {"temporary name, rows of the killed run",
       {"<temp>/cd1/f.mp3", "<temp>/f.mp3"},
       {"m/abba/", "m/abba/cd1/", "m/GONE/"},
       {"1|(3!) |m/ABBA/", "2|(3!) |m/abba/CD1/", "3|(3!) |m/GONE/"},
       {"<temp>"},
       {"1|=> |m/ABBA/", "2|=> |m/ABBA/CD1/", "3|(3!) |m/GONE/"},
       {"ABBA"}},
      {"temporary name, found by a search",
       {"<temp>/cd1/f.mp3", "<temp>/f.mp3"},
       {"m/<temp>/cd1/", "m/<temp>/"},
       {"1|=> |m/<temp>/CD1/", "2|=> |m/<TEMP>/"},
       {"<TEMP>"},
       {"1|=> |m/ABBA/CD1/", "2|(OK1!) |m/ABBA/"},
       {"ABBA"}},
      {"temporary name whose intended name is taken",
       {"<temp>/f.mp3", "ABBA/"},
       {"m/<temp>/", "m/abba/"},
       {"1|=> |m/<TEMP>/", "2|(OK1!) |m/ABBA/"},
       {"<TEMP>", "ABBA"},
       {"1|(3!) |m/<temp>/", "2|(OK1!) |m/ABBA/"},
       {"<temp>", "ABBA"}},
      {"a user's folder and file named like temporary names",
       {".zorvex-backup-ABBA/f.mp3", ".zorvex-notes1-QUEEN"},
       {"m/abba/", "m/queen/", "m/.zorvex-backup-ABBA/"},
       {"1|(3!) |m/ABBA/", "2|(3!) |m/QUEEN/", "3|=> |m/.ZORVEX-BACKUP-ABBA/"},
       {".ZORVEX-BACKUP-ABBA", ".zorvex-notes1-QUEEN"}},
      {"long name in its holder, rows of the killed run",
       {"<holder>/<LONG>/f.mp3"},
       {"m/<long>/"},
       {"1|(3!) |m/<LONG>/"},
       {"<holder>"},
       {"1|=> |m/<LONG>/"},
       {"<LONG>"}},
      {"long name in its holder, found by a search",
       {"<holder>/<LONG>/f.mp3"},
       {"m/<holder>/<LONG>/"},
       {"1|(OK1!) |m/<holder>/<LONG>/"},
       {"<holder>"},
       {"1|=> |m/<LONG>/"},
       {"<LONG>"}},
      {"long name in its holder whose intended name is taken",
       {"<holder>/<LONG>/f.mp3", "<LONG>/g.mp3"},
       {"m/<holder>/<LONG>/"},
       {"1|(OK1!) |m/<holder>/<LONG>/"},
       {"<LONG>", "<holder>"},
       {"1|(3!) |m/<holder>/<LONG>/"},
       {"<LONG>", "<holder>"}},
      {"long name renamed, its holder left empty",
       {"<holder>/", "<LONG>/"},
       {"m/<long>/"},
       {"1|(OK1!) |m/<LONG>/"},
       {"<LONG>", "<holder>"},
       {"1|(OK1!) |m/<LONG>/"},
       {"<LONG>"}},
      {"long name",
       {"<long>/f.mp3"},
       {"m/<long>/"},
       {"1|=> |m/<LONG>/"},
       {"<LONG>"}},
  };
  ASSERT_NE(TemporaryOf("back", "ABBA"), ".zorvex-backup-ABBA");  // not a name the run can make
  // Where case is ignored, "pop" and "POP" are one name.
  const std::set<std::string> tellingOnly = {"another folder has the upper-case name"};
  const std::string root = fs.Root();
  for (const TCase& c : cases) {
    if (fs.IgnoresCase() && tellingOnly.contains(c.name)) continue;
    SCOPED_TRACE(c.name);
    fTree.Remove(root.substr(fTree.Root().size()) + "m");
    ::mkdir((root + "m").c_str(), 0755);
    std::vector<std::string> files;
    for (const std::string& path : c.tree) {
      Make(root + "m/", Expand(path));
      if (path.back() != '/') files.push_back(Expand(path));
    }
    std::sort(files.begin(), files.end());
    const std::vector<std::string> before = Listing(root + "m");
    std::vector<TCopyRow> rows;
    for (const std::string& location : c.rows)
      rows.push_back({u"f.mp3", DecodeFileName(root + Expand(location)), u"1KB"});
    const bool ignoring = fs.IgnoresCase() && !c.ignoringLines.empty();
    std::vector<std::string> expected;
    for (const std::string& l : ignoring ? c.ignoringLines : c.lines) {
      const std::size_t a = l.find('|'), b = l.rfind('|');
      expected.push_back(l.substr(0, a) + "\t" + l.substr(a + 1, b - a - 1) + "\t" + root + Expand(l.substr(b + 1)));
    }
    TRunControl dry;
    dry.DryRun = true;
    EXPECT_EQ(RunLines(rows, dry), expected) << "dry run";
    EXPECT_EQ(Listing(root + "m"), before);
    EXPECT_EQ(RunLines(rows, {}), expected);
    std::vector<std::string> after;
    for (const std::string& name : ignoring ? c.ignoringAfter : c.after) after.push_back(Expand(name));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(Listing(root + "m"), after);
    EXPECT_EQ(FileContents(root + "m"), files);  // every file kept, whatever its folder is called now
  }
}

// Folders nested deeper than PATH_MAX bytes (the search lists them, walking relative to
// open folders) are renamed on every file system, a case-only rename through its
// temporary name included.
TEST_P(RenameOnEachFileSystem, FoldersBelowAPathLongerThanPathMax) {
  test::TFileSystemUnderTest fs(GetParam(), fTree.Root());
  if (!fs.Mounted()) GTEST_SKIP() << "cannot test on this file system: " << fs.Why();
  const std::string level(200, 'l');
  std::string deep = fs.Root();
  int fd = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 22; ++i) {
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0) << i;
    const int next = ::openat(fd, level.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    deep += level + "/";
  }
  for (const char* folder : {"album", "album/cd1", "live"}) ASSERT_EQ(::mkdirat(fd, folder, 0755), 0);
  ::close(::openat(fd, "album/cd1/song.mp3", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ::close(fd);
  ASSERT_GT(deep.size(), std::size_t(PATH_MAX));
  const std::vector<TCopyRow> rows = {{u"song.mp3", DecodeFileName(deep + "album/"), u"1KB"},
                                      {u"song.mp3", DecodeFileName(deep + "album/cd1/"), u"1KB"},
                                      {u"song.mp3", DecodeFileName(deep + "live/"), u"1KB"}};
  const std::vector<std::string> lines = {"1\t=> \t" + deep + "ALBUM/", "2\t=> \t" + deep + "ALBUM/CD1/",
                                          "3\t=> \t" + deep + "LIVE/"};
  TRunControl dry;
  dry.DryRun = true;
  EXPECT_EQ(RunLines(rows, dry), lines);
  EXPECT_EQ(RunLines(rows, {}), lines);
  TEntryInfo song;
  EXPECT_TRUE(LookupEntry(deep + "ALBUM/CD1/song.mp3", song));
  TFolderListing listing;
  ASSERT_TRUE(listing.Open(deep));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < listing.Count(); ++i) names.emplace_back(listing.NameBytes(i));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ALBUM", "LIVE"}));
}

INSTANTIATE_TEST_SUITE_P(, RenameOnEachFileSystem, ::testing::Values(test::fsDisk, test::fsTmpfs, test::fsExfat),
                         [](const ::testing::TestParamInfo<test::TFileSystemKind>& info) {
                           return std::string(test::FileSystemKindName(info.param));
                         });

}  // namespace
}  // namespace zorvex
