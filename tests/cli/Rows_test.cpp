// The rows of zorvex-cli find read back by --from-rows: every name, whatever its bytes,
// reaches the copy as the file it names; a row that cannot be read stops the run first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/collect/FileChecks.h"
#include "tests/search/TempTree.h"

namespace zorvex {
namespace {

using test::Exists;
using test::Listing;
using test::ReadFile;
using test::RunCli;
using test::TCliRun;

// The contents of the files under `folder`, at any depth, sorted.
std::vector<std::string> Contents(const std::string& folder) {
  // Names are dropped on purpose, since a copy may be stored under another name than its source;
  // only the contents are compared. Duplicates stay in the list, so a file copied twice shows as
  // well.
  std::vector<std::string> all;
  for (const std::string& name : Listing(folder)) {
    const std::string path = folder + "/" + name;
    if (test::IsFolder(path)) {
      const std::vector<std::string> inner = Contents(path);
      all.insert(all.end(), inner.begin(), inner.end());
    } else {
      all.push_back(ReadFile(path));
    }
  }
  // Each level sorts again after merging its subfolders, so the result does not depend on the
  // order of the listing or on the depth of a file.
  std::sort(all.begin(), all.end());
  return all;
}

// Feeds the output of find to copy through standard input, once with lines and once with NUL, and
// then compares the contents of the copies with the paths that should have matched.
TEST(Rows, HostileNamesReachTheCopyAsTheFilesTheyName) {
  // Each file holds its own path, so a copy of the wrong file shows.
  const std::vector<std::string> paths = {
      "src/tab\tx.mp3",  "src/nl\nx.mp3",    "src/cr\rx.mp3",     "src/back\\slash.mp3", "src/-lead.mp3",
      "src/caf\xE9.mp3", "src/end\\.mp3",    "src/\\t.mp3",       "src/a;b/in.mp3",      "src/d\te\nf\\/in.mp3",
      "src/x.mp3tab",    "src/tab",          "src/nl",            "src/bad\xFF\xFE/in.mp3",
      "src/\xE9\tafter\\.mp3",  // escapes after a byte that is not ASCII
  };
  TTempTree tree;
  for (const std::string& path : paths) tree.AddFile(path, path);
  // A file's content is its path, so this list of paths is also the list of contents the copies
  // must have. Of the 15 files 12 end in ".mp3"; the others, such as src/tab and src/nl, are what
  // a name cut at its tab or newline would point to.
  std::vector<std::string> expected;
  for (const std::string& path : paths)
    if (path.ends_with(".mp3")) expected.push_back(path);
  std::sort(expected.begin(), expected.end());

  for (const bool nul : {false, true}) {
    SCOPED_TRACE(nul ? "-0" : "lines");
    // Each mode copies to a folder of its own outside src, so the second find does not meet the
    // first run's copies, and copy does not report them as present.
    const std::string dest = tree.Path(nul ? "dest0" : "dest");
    std::vector<std::string> find{"find", "-m", "*.mp3", tree.Path("src")};
    // Naming by path keeps the source folders below the destination, so the three files called
    // in.mp3 do not collide.
    std::vector<std::string> copy{"copy", "--dest", dest, "--naming", "path", "--from-rows", "-"};
    if (nul) find.push_back("-0"), copy.push_back("-0");
    const TCliRun found = RunCli(find);
    ASSERT_EQ(found.Status, 0) << found.Err;
    // One row per match, and nothing but the escapes between them.
    EXPECT_EQ(std::count(found.Out.begin(), found.Out.end(), nul ? '\0' : '\n'), long(expected.size()));
    // The other mode's terminator must not occur at all: a newline inside a name is escaped with
    // -0 too, although it could not end a row there.
    EXPECT_EQ(found.Out.find(nul ? '\n' : '\0'), std::string::npos);
    EXPECT_EQ(found.Out.find('\r'), std::string::npos);
    const TCliRun copied = RunCli(copy, found.Out);
    EXPECT_EQ(copied.Status, 0) << copied.Err;
    EXPECT_EQ(copied.Err, std::to_string(expected.size()) + " copied, 0 present, 0 same file, 0 failed\n");
    EXPECT_EQ(Contents(dest), expected);
  }
  // The escapes are the only change: a name without them reads as it is.
  const TCliRun plain = RunCli({"find", "-m", "-lead.mp3", "--", tree.Path("src")});
  // The name "-lead.mp3" is 9 characters long, so its tab is at index 9. Searching from 10 finds
  // the tab after the folder, and the comparison covers both fields.
  EXPECT_EQ(plain.Out.substr(0, plain.Out.find('\t', 10)), "-lead.mp3\t" + tree.Path("src/"));
  const TCliRun escaped = RunCli({"find", "-m", "*slash.mp3", tree.Path("src")});
  // The literal stands for two backslashes in the row, the escaped form of the one in the name.
  EXPECT_EQ(escaped.Out.substr(0, escaped.Out.find('\t')), "back\\\\slash.mp3");
}

TEST(Rows, ARowThatCannotBeReadStopsTheRunBeforeAnything) {
  TTempTree tree;
  tree.AddFile("src/song.mp3", "song");
  // The folder field of a row ends in a slash; the first case leaves it out to be refused.
  const std::string folder = tree.Path("src/");
  // A complete row of four fields without its terminator, so each case can add a newline, CRLF,
  // NUL or nothing.
  const std::string good = "song.mp3\t" + folder + "\t1KB\t2024-03-01 18:22:04";
  struct TCase {
    const char* name;
    std::string rows;
    bool nul;
    std::string message;  // empty: the run copies song.mp3
  } cases[] = {
      {"a folder without its slash", "song.mp3\t" + tree.Path("src") + "\t1KB\n", false,
       "line 1: the folder field does not end in \"/\""},
      {"an unknown escape", good + "\nso\\qng.mp3\t" + folder + "\t1KB\n", false, "line 2: a backslash"},
      {"a lone backslash at the end", good + "\n" + good + "\nsong.mp3\\\t" + folder + "\t1KB\n", false,
       "line 3: a backslash"},
      {"a name with a slash", "../src/song.mp3\t" + folder + "\t1KB\n", false, "line 1: the name field"},
      {"an empty name", "\t" + folder + "\t1KB\n", false, "line 1: the name field"},
      {"a tab too many", "song.mp3\t" + folder + "\t1KB\tx\ty\n", false, "line 1: more than four"},
      {"two fields", "song.mp3\t" + folder + "\n", false, "line 1: fewer than three"},
      {"a size that is none", "song.mp3\t" + folder + "\t12\n", false, "line 1: the size field"},
      {"rows ended by NUL", good + std::string(1, '\0') + "song.mp3\t" + folder + "\t1KB\n" + good, true,
       "row 2: more than four"},
      {"blank lines and CRLF", "\n\r\n" + good + "\r\n\n", false, ""},
      {"blank rows ended by NUL", std::string(1, '\0') + good + std::string(2, '\0'), true, ""},
      {"the newline of a NUL row is part of its time", good + "\n" + std::string(1, '\0'), true, ""},
  };
  // The cases share one source tree, and the expected message also gives the number of the row at
  // fault, counted from 1.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = tree.Path("dest");
    std::vector<std::string> args{"copy", "--dest", dest, "--naming", "path", "--from-rows", "-"};
    // With NUL as terminator a newline is ordinary text. In the case that mixes them, the second
    // row runs on through the newline into the next one and has six fields, hence "more than
    // four".
    if (c.nul) args.push_back("--null");
    const TCliRun run = RunCli(args, c.rows);
    if (c.message.empty()) {
      EXPECT_EQ(run.Status, 0) << run.Err;
      // Blank rows are skipped, and a last row without a terminator still counts.
      EXPECT_EQ(ReadFile(dest + "/src/song.mp3"), "song");
    } else {
      EXPECT_EQ(run.Status, 2);
      EXPECT_EQ(run.Out, "");
      EXPECT_NE(run.Err.find("zorvex-cli copy: --from-rows: " + c.message), std::string::npos) << run.Err;
      // Some cases have good rows ahead of the bad one, so a missing destination shows that the
      // rows are all checked before the first copy.
      EXPECT_FALSE(Exists(dest));
    }
    // Clears the copy of a successful case, which would otherwise make the next check for a
    // missing destination fail or let a stale song.mp3 pass.
    tree.Remove("dest");
  }
  // Without --from-rows there are no rows for -0 to apply to, so rename refuses it as a usage
  // error instead of ignoring it.
  const TCliRun alone = RunCli({"rename", "-0", tree.Path("src")});
  EXPECT_EQ(alone.Status, 2);
  EXPECT_NE(alone.Err.find("-0 reads the rows of --from-rows"), std::string::npos) << alone.Err;
}

}  // namespace
}  // namespace zorvex
