// zorvex-cli copy and zorvex-cli rename as a user runs them: output lines, summaries,
// rows from zorvex-cli find, dry runs, usage errors and exit statuses.
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "tests/cli/CliProcess.h"
#include "tests/collect/FileChecks.h"
#include "tests/search/TempTree.h"
#include "tests/tags/TagBuilder.h"

namespace zorvex {
namespace {

using test::RunCli;
using test::TCliRun;
using test::Exists;
using test::ReadFile;

// The lines of a text, sorted; with `skip`, each without its first `skip` characters.
std::vector<std::string> SortedLines(const std::string& text, std::size_t skip = 0) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // `substr` throws when its start lies past the end, so the cut is held to the line's length: a
  // line shorter than `skip` becomes an empty string and still counts as a line.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(std::min(skip, line.size())));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// gtest builds a new fixture for each test, so each starts with its own tree of two files and may
// rename or add to it without touching the next one.
class CopyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The `!` in the folder name and the leading `_` in the file name are there to be dropped:
    // with path naming the copy is expected at `Rock/Live/x.mp3`.
    fTree.AddFile("src/Rock!/Live/_x.mp3", "live");
    fTree.AddFile("src/Pop/y.txt", std::string(3000, 'y'));
  }
  // The folder is only named here, not made: the copy has to create it, and the dry run test
  // relies on its being absent at the start.
  std::string Dest() const { return fTree.Path("dest"); }
  TTempTree fTree;
};

TEST_F(CopyCommand, CopiesWhatTheSearchFindsAndReportsEachRow) {
  // Depth 2 keeps the last two folders above each file: `src/Rock!/Live/_x.mp3` gives
  // `Rock/Live/x.mp3`, while `src/Pop/y.txt`, with one folder fewer below the searched one, takes
  // in `src` itself.
  const std::vector<std::string> args = {"copy", "--dest", Dest(), "--depth", "2", "--naming", "path",
                                         fTree.Path("src")};
  const TCliRun first = RunCli(args);
  EXPECT_EQ(first.Status, 0) << first.Err;
  // Rows are numbered in the order found: which comes first depends on the folder listing.
  EXPECT_EQ(SortedLines(first.Out, 1), (std::vector<std::string>{"\t=> \t" + Dest() + "/Rock/Live/x.mp3",
                                                                 "\t=> \t" + Dest() + "/src/Pop/y.txt"}));
  // The check above cuts the one-digit row number off each line; this one looks at the number
  // itself. Sorted whole, the line numbered 1 comes first, whichever file it names.
  EXPECT_EQ(SortedLines(first.Out, 0)[0].substr(0, 2), "1\t");
  EXPECT_EQ(first.Err, "2 copied, 0 present, 0 same file, 0 failed\n");
  EXPECT_EQ(ReadFile(Dest() + "/Rock/Live/x.mp3"), "live");

  // The same arguments again: both files are found at their targets, so nothing is copied, and a
  // run with nothing left to do still ends with status 0.
  const TCliRun second = RunCli(args);
  EXPECT_EQ(second.Status, 0);
  EXPECT_EQ(second.Err, "0 copied, 2 present, 0 same file, 0 failed\n");
}

TEST_F(CopyCommand, RowsFromFindInTheirOrderAndFromAFile) {
  const TCliRun found = RunCli({"find", fTree.Path("src")});
  ASSERT_EQ(found.Status, 0);
  // Reverse the rows: the copy must follow the file's order, not search again.
  std::vector<std::string> rows = SortedLines(found.Out);
  // Sorting puts `_x.mp3` before `y.txt`, as `_` comes before the small letters in ASCII, so the
  // reversed text always starts with `y.txt`. That fixes the numbers in the output below, whatever
  // order the search listed the files in.
  std::string reversed;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) reversed += *it + "\n";
  // No `--depth` is given here, and one folder is kept above each file: `Pop/y.txt`, `Live/x.mp3`.
  const TCliRun run = RunCli({"copy", "--dest", Dest(), "--naming", "path", "--from-rows", "-"}, reversed);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "1\t=> \t" + Dest() + "/Pop/y.txt\n2\t=> \t" + Dest() + "/Live/x.mp3\n");

  // The row names a file that does not exist and ends in CR LF: the row must still be read, and
  // fail for the missing source alone.
  fTree.AddFile("rows.txt", "missing.mp3\t" + fTree.Path("src/Pop/") + "\t1KB\r\n");
  const TCliRun failed = RunCli({"copy", "--dest", Dest(), "--naming=path", "--from-rows", fTree.Path("rows.txt")});
  EXPECT_EQ(failed.Status, 1);
  EXPECT_EQ(failed.Out, "1\t(3!) \t" + Dest() + "/Pop/missing.mp3\n");
  EXPECT_EQ(failed.Err,
            "zorvex-cli copy: row 1: the source cannot be read: No such file or directory\n"
            "0 copied, 0 present, 0 same file, 1 failed\n");
}

// A row that fails keeps its line on stdout as it is; stderr says why, after the line and
// before the summary. Tried on small file systems mounted for the test (needs root).
TEST_F(CopyCommand, AFailedRowSaysWhyOnStderr) {
  // 3 MiB (the 3072KB of its row) cannot fit on the 1 MiB drive mounted below, while the four
  // bytes of `small.bin` can: the row after the failed one must still be copied.
  fTree.AddFile("src/big/big.bin", std::string(3 << 20, 'b'));
  fTree.AddFile("src/big/small.bin", "fits");
  fTree.AddFolder("full/");
  fTree.AddFolder("readonly/");
  if (::mount("tmpfs", fTree.Path("full").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  // A failure here does not skip the test: only the case that needs this drive is left out in the
  // loop.
  const bool readOnly = ::mount("tmpfs", fTree.Path("readonly").c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
  const std::string big = fTree.Path("src/big/");
  struct TCase {
    const char* name;
    std::string dest, rows, out, why;
  } cases[] = {
      {"a full drive", fTree.Path("full/out"), "big.bin\t" + big + "\t3072KB\nsmall.bin\t" + big + "\t1KB\n",
       "1\t(3!) \t" + fTree.Path("full/out/big/big.bin") + "\n2\t=> \t" + fTree.Path("full/out/big/small.bin") + "\n",
       "zorvex-cli copy: row 1: No space left on device\n1 copied, 0 present, 0 same file, 1 failed\n"},
      {"a read-only drive", fTree.Path("readonly"), "small.bin\t" + big + "\t1KB\n",
       "1\t(3!) \t" + fTree.Path("readonly/big/small.bin") + "\n",
       "zorvex-cli copy: row 1: the destination folder cannot be created: Read-only file system\n0 copied, 0 present, 0 same file, 1 failed\n"},
      {"a folder listed as a file", fTree.Path("dest"), "big\t" + fTree.Path("src/") + "\tFolder\n",
       "1\t(3!) \t" + fTree.Path("dest/src/big") + "\n",
       "zorvex-cli copy: row 1: the source is not a file\n0 copied, 0 present, 0 same file, 1 failed\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the mount this is an ordinary folder, into which the copy would succeed.
    if (!readOnly && c.dest == fTree.Path("readonly")) continue;
    const TCliRun run = RunCli({"copy", "--dest", c.dest, "--naming", "path", "--from-rows", "-"}, c.rows);
    // The checks from here to the unmounts are EXPECT ones: a failing ASSERT would return from the
    // test at once and leave the drives mounted inside the tree.
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, c.out);
    EXPECT_EQ(run.Err, c.why);
  }
  // Nothing of the failed copy is left on the full drive.
  EXPECT_EQ(test::Listing(fTree.Path("full/out/big")), std::vector<std::string>{"small.bin"});
  // MNT_DETACH takes the drive out of the tree at once, even if something still holds it open.
  // This comes after the listing above, which needs the drive in place.
  if (readOnly) ::umount2(fTree.Path("readonly").c_str(), MNT_DETACH);
  ::umount2(fTree.Path("full").c_str(), MNT_DETACH);
}

TEST_F(CopyCommand, DryRunPrintsTheLinesAndChangesNothing) {
  const TCliRun run = RunCli({"copy", "--dry-run", "--dest", Dest(), "--naming", "path", fTree.Path("src")});
  EXPECT_EQ(run.Status, 0);
  // Only the number of lines and one of them are checked, as the order of the search is not fixed.
  EXPECT_EQ(SortedLines(run.Out).size(), 2u);
  EXPECT_NE(run.Out.find("\t=> \t" + Dest() + "/Pop/y.txt\n"), std::string::npos);
  EXPECT_EQ(run.Err, "Dry run - 2 copied, 0 present, 0 same file, 0 failed\n");
  EXPECT_FALSE(Exists(Dest()));

  // The two folders counted are those that hold the files, `Live` and `Pop`; `Rock!` holds only a
  // folder and is not a row.
  const TCliRun rename = RunCli({"rename", "--dry-run", fTree.Path("src")});
  EXPECT_EQ(rename.Err, "Dry run - 2 renamed, 0 unchanged, 0 failed\n");
  EXPECT_TRUE(Exists(fTree.Path("src/Pop")));
}

TEST_F(CopyCommand, TagNamingIsTheDefault) {
  const TCliRun run = RunCli({"copy", "--dest", Dest(), fTree.Path("src/Pop")});
  EXPECT_EQ(run.Status, 0);
  // A file without a tag lands in the root itself.
  EXPECT_EQ(run.Out, "1\t=> \t" + Dest() + "/y.txt\n");
}

// A damaged tag is read once: one line on stderr for its file, and the file is copied.
TEST_F(CopyCommand, ADamagedTagGivesOneErrorLine) {
  // An ID3v2.3 tag whose one frame flags a group byte but declares no data.
  fTree.AddFile("src/Bad/d.mp3", std::string("ID3\x03\0\0\0\0\0\x14", 10) + std::string("TIT2\0\0\0\0\0\x20", 10) +
                                     std::string(10, '\0'));
  // Offset 10 is the first byte after the ten-byte tag header. The header's size, 0x14 = 20,
  // covers the ten-byte frame header and ten zero bytes; the frame's own size is 0, less than the
  // one group byte it flags.
  const std::string error = "Error: " + fTree.Path("src/Bad/d.mp3") +
                            ": The frame TIT2 at offset 10 declares a size smaller than its group identifier and "
                            "data length indicator.\n";
  const TCliRun run = RunCli({"copy", "--dest", Dest(), fTree.Path("src/Bad")});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "1\t=> \t" + Dest() + "/d.mp3\n");
  // The whole of stderr is compared, so a second report of the same tag would fail here.
  EXPECT_EQ(run.Err, error + "1 copied, 0 present, 0 same file, 0 failed\n");
  // The phrase search names the file likewise.
  const TCliRun found = RunCli({"find", "-p", "x", fTree.Path("src/Bad")});
  EXPECT_EQ(found.Err.substr(0, error.size()), error);
  // The search starts at 1 to step over the `Error: ` at position 0; any further one is a repeat.
  EXPECT_EQ(found.Err.find("Error: ", 1), std::string::npos) << found.Err;
}

TEST_F(CopyCommand, RenameGivesTheFoldersUpperCaseNames) {
  // The mask leaves `Pop` out, as it holds no MP3 file, so one row remains. Only the folder
  // holding the file changes its name: `Rock!` above it stays as it is.
  const TCliRun run = RunCli({"rename", "--mask", "*.mp3", fTree.Path("src")});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "1\t=> \t" + fTree.Path("src/Rock!/LIVE/") + "\n");
  EXPECT_EQ(run.Err, "1 renamed, 0 unchanged, 0 failed\n");
  EXPECT_TRUE(Exists(fTree.Path("src/Rock!/LIVE/_x.mp3")));

  fTree.AddFolder("src/Rock!/live/");  // a second folder now stands in the way
  // `LIVE` is there from the rename above, so `live` has no free name to take. The row must fail
  // rather than merge the two folders.
  const TCliRun blocked = RunCli({"rename", "--from-rows", "-"}, "a\t" + fTree.Path("src/Rock!/live/") + "\t1KB\n");
  EXPECT_EQ(blocked.Status, 1);
  EXPECT_EQ(blocked.Out, "1\t(3!) \t" + fTree.Path("src/Rock!/LIVE/") + "\n");
}

// A rename that fails keeps its line on stdout; stderr says why, as for a copy, in the
// dry run too.
TEST_F(CopyCommand, AFailedRenameSaysWhyOnStderr) {
  fTree.AddFolder("readonly/");
  // A drive mounted read-only, with a folder on it (needs root).
  const bool mounted = ::mount("tmpfs", fTree.Path("readonly").c_str(), "tmpfs", 0, "size=1m") == 0;
  // The drive is mounted writable first, since `abba` could not be made on a read-only one, and
  // then remounted read-only. `mounted` is kept apart from `readOnly` so that the drive is
  // unmounted even when one of these later steps fails.
  const bool readOnly = mounted && ::mkdir(fTree.Path("readonly/abba").c_str(), 0755) == 0 &&
                        ::mount(nullptr, fTree.Path("readonly").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  // `dryWhy` is the reason the dry run gives where it differs, and is empty where both runs give
  // the same one. They differ on the read-only drive: the real run reports the error of the
  // rename, which a dry run does not attempt.
  struct TCase {
    const char* name;
    std::string location, path, why, dryWhy;
  } cases[] = {
      {"a read-only folder", fTree.Path("readonly/abba/"), fTree.Path("readonly/ABBA/"), "Read-only file system",
       "the folder above it cannot be written into"},
      {"a row naming a file", fTree.Path("src/Pop/y.txt/"), fTree.Path("src/Pop/Y.TXT/"),
       "the location is not a folder", ""},
      {"a folder that is gone", fTree.Path("gone/"), fTree.Path("GONE/"),
       "the folder cannot be found: No such file or directory", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!readOnly && c.location == fTree.Path("readonly/abba/")) continue;
    // No `a.mp3` exists in any of these folders: a rename goes by the row's folder, so the reasons
    // expected concern the folder alone.
    const std::string rows = "a.mp3\t" + c.location + "\t1KB\n";
    const TCliRun dry = RunCli({"rename", "--dry-run", "--from-rows", "-"}, rows);
    const TCliRun run = RunCli({"rename", "--from-rows", "-"}, rows);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "1\t(3!) \t" + c.path + "\n");
    EXPECT_EQ(run.Err, "zorvex-cli rename: row 1: " + c.why + "\n0 renamed, 0 unchanged, 1 failed\n");
    EXPECT_EQ(dry.Out, run.Out);
    // Only the first line is compared, because the summary after it differs between a dry and a
    // real run.
    EXPECT_EQ(dry.Err.substr(0, dry.Err.find('\n')),
              "zorvex-cli rename: row 1: " + (c.dryWhy.empty() ? c.why : c.dryWhy));
  }
  EXPECT_TRUE(Exists(fTree.Path("src/Pop/y.txt")));
  if (mounted) ::umount2(fTree.Path("readonly").c_str(), MNT_DETACH);
}

// A multi-disc album whose artist holds characters a FAT or exFAT drive refuses and a
// line break: each disc's "01 Intro.mp3" is kept, the names are portable, and each output
// line is one line with the path written.
TEST_F(CopyCommand, AMultiDiscAlbumWithPortableNames) {
  auto mp3 = [](std::string_view artist, std::string_view audio) {
    const test::TBytes bytes = test::TTagBuilder(3)
                                   .AddFrame("TPE1", test::Text(3, artist))
                                   .AddFrame("TALB", test::Text(3, "Live?"))
                                   .After(test::Bytes(audio))
                                   .Build();
    return std::string(bytes.begin(), bytes.end());
  };
  fTree.AddFile("src/CD1/01 Intro.mp3", mp3("AC/DC: Live\nforged", "one"));
  // Same file name, same tag and audio of the same length: only the content and the source folder
  // tell the two songs apart.
  fTree.AddFile("src/CD2/01 Intro.mp3", mp3("AC/DC: Live\nforged", "two"));
  const std::string rows = "01 Intro.mp3\t" + fTree.Path("src/CD1/") + "\t1KB\n01 Intro.mp3\t" +
                           fTree.Path("src/CD2/") + "\t1KB\n";
  // How the tag becomes this folder: `/` is dropped, `:`, `?` and the line break each become `_`,
  // and the letters turn to upper case. `AC/DC: Live`, a line break and `forged` give `ACDC_
  // LIVE_FORGED`.
  const std::string folder = Dest() + "/ACDC_ LIVE_FORGED - LIVE_/";
  const std::string lines = "1\t=> \t" + folder + "01 Intro.mp3\n2\t=> \t" + folder + "01 Intro (2).mp3\n";
  const std::vector<std::string> args = {"copy", "--portable-names", "--dest", Dest(), "--from-rows", "-"};
  std::vector<std::string> dry = args;
  // The option goes in after the command word, which must stay first.
  dry.insert(dry.begin() + 1, "--dry-run");
  // The dry run comes before the real one, while the destination is still empty. It must foresee
  // `01 Intro (2).mp3` although no first copy is on the disk to collide with.
  EXPECT_EQ(RunCli(dry, rows).Out, lines);
  const TCliRun run = RunCli(args, rows);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, lines);
  EXPECT_EQ(ReadFile(folder + "01 Intro (2).mp3"), ReadFile(fTree.Path("src/CD2/01 Intro.mp3")));
  // A further run must know the numbered copy for that of CD2 and not add a third file.
  EXPECT_EQ(RunCli(args, rows).Err, "0 copied, 2 present, 0 same file, 0 failed\n");
}

TEST_F(CopyCommand, UsageErrors) {
  fTree.AddFile("short.txt", "a\tb/\t1KB\td\nonly\ttwo\n");
  struct TCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"no destination", {"copy", "src"}, "--dest DIR is required"},
      {"empty destination", {"copy", "--dest", ""}, "--dest: empty destination"},
      {"depth out of range", {"copy", "--dest", "d", "--depth", "11"}, "--depth: '11' is not a number from 0 to 10"},
      {"depth not a number", {"copy", "--dest", "d", "--depth", "-1"}, "--depth: '-1' is not a number"},
      {"unknown naming", {"copy", "--dest", "d", "--naming", "title"}, "--naming: 'title' is not one of"},
      {"unknown option", {"copy", "--dest", "d", "--bogus"}, "--bogus: unknown option"},
      {"a bad search option", {"copy", "--dest", "d", "--min-size", "x"}, "--min-size: not a number"},
      {"rows with a search", {"copy", "--dest", "d", "--from-rows", "-", "src"}, "no search options or locations"},
      {"a short row line", {"copy", "--dest", "d", "--from-rows", fTree.Path("short.txt")}, "line 2: fewer than three"},
      {"an unreadable rows file", {"rename", "--from-rows", fTree.Path("none.txt")}, "--from-rows: cannot read"},
      {"rename takes no destination", {"rename", "--dest", "d"}, "--dest: unknown option"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TCliRun run = RunCli(c.args);
    // Status 2 sets a usage error apart from status 1, which a run with failed rows gives.
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
  // `d` is relative, and the child processes share this process's working folder: a command that
  // acted before refusing its arguments would have left it here.
  EXPECT_FALSE(Exists("d"));
}

}  // namespace
}  // namespace zorvex
