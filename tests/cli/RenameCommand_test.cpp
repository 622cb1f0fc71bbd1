// zorvex-cli rename killed at random moments on the disk, a tmpfs and exFAT through FUSE,
// runs that take the rows of a search and runs that search by turns, then run again:
// every folder ends under its upper-case name with all its files, and no temporary name
// is left.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "tests/cli/CliProcess.h"
#include "tests/collect/CaseInsensitiveMount.h"
#include "tests/collect/FileChecks.h"
#include "tests/search/TempTree.h"

namespace zorvex {
namespace {

using test::Listing;
using test::RunCli;
using test::TCliProcess;
using test::TCliRun;

// The files at and below `folder` (paths relative to it) with their contents; a name
// beginning with ".zorvex-" (or that upper-cased) is reported in `temporary`.
void Collect(const std::string& folder, const std::string& relative, std::map<std::string, std::string>& files,
             std::vector<std::string>& temporary) {
  for (const std::string& name : Listing(folder + relative)) {
    const std::string path = relative + name;
    if (name.starts_with(".zorvex-") || name.starts_with(".ZORVEX-")) temporary.push_back(path);
    if (test::IsFolder(folder + path)) Collect(folder, path + "/", files, temporary);
    else files[path] = test::ReadFile(folder + path);
  }
}

// How many lines the process has written to its standard output so far (it writes to a file).
std::size_t LinesWritten(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/1";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;  // not started yet: still the test's own stdout
  std::ifstream out(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(out, line);) ++lines;
  return lines;
}

class RenameKilled : public ::testing::TestWithParam<test::TFileSystemKind> {};

TEST_P(RenameKilled, TwentyKillsThenARunThatFinishesEverything) {
  TTempTree tree;
  test::TFileSystemUnderTest fs(GetParam(), tree.Root(), 128);
  if (!fs.Mounted()) GTEST_SKIP() << "cannot test on this file system: " << fs.Why();
  const std::string lib = fs.Root() + "lib/";
  ASSERT_EQ(::mkdir(lib.c_str(), 0755), 0);
  // Artists with an album each, and names too long to carry a temporary prefix.
  std::vector<std::string> folders;
  for (int i = 0; i < 150; ++i) {
    const std::string artist = "artist" + std::to_string(i);
    folders.push_back(artist + "/");
    folders.push_back(artist + "/album" + std::to_string(i) + "/");
  }
  for (char c = 'a'; c < 'g'; ++c) folders.push_back(std::string(250, c) + "/");
  std::string rows;
  std::map<std::string, std::string> expected;  // upper-case path -> content
  for (const std::string& folder : folders) {
    ASSERT_EQ(::mkdir((lib + folder).c_str(), 0755), 0);
    std::ofstream(lib + folder + "song.mp3") << folder;
    std::string upper = folder;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    expected[upper + "song.mp3"] = folder;
    rows += "song.mp3\t" + lib + folder + "\t1KB\n";
  }
  const std::vector<std::string> args = {"rename", "--from-rows", "-"}, search = {"rename", lib};

  std::mt19937 random(GetParam() * 7919u + 1u);
  int kills = 0, leftovers = 0;
  std::size_t reached = 0;  // lines the last killed run had written
  for (int attempt = 0; attempt < 100 && kills < 20; ++attempt) {
    // Every other run searches: it finds the folders where the killed runs left them.
    TCliProcess run(attempt % 2 == 0 ? args : search, attempt % 2 == 0 ? rows : std::string());
    const std::size_t killAt = reached + std::uniform_int_distribution<std::size_t>(1, 12)(random);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    siginfo_t info{};
    while (std::chrono::steady_clock::now() < deadline) {
      info = {};
      if (::waitid(P_PID, id_t(run.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) break;
      if (LinesWritten(run.Pid()) >= killAt) {
        run.Signal(SIGKILL);
        break;
      }
    }
    if (run.Finish().Status == 128 + SIGKILL) {
      ++kills;
      reached = killAt;
    } else {
      reached = 0;  // it ran to its end: the next runs start over at the first rows
    }
    std::map<std::string, std::string> files;
    std::vector<std::string> temporary;
    Collect(lib, "", files, temporary);
    leftovers += int(!temporary.empty());
    ASSERT_EQ(files.size(), expected.size()) << "a file went missing after attempt " << attempt;
  }
  ASSERT_EQ(kills, 20);
  RecordProperty("KillsThatLeftATemporaryName", leftovers);
  std::fprintf(stderr, "%s: %d of 20 kills left a temporary name\n", test::FileSystemKindName(GetParam()), leftovers);

  // A search-based run finds the folders where the kills left them, and finishes them.
  const TCliRun searched = RunCli(search);
  EXPECT_EQ(searched.Status, 0) << searched.Err << searched.Out;
  std::map<std::string, std::string> files;
  std::vector<std::string> temporary;
  Collect(lib, "", files, temporary);
  EXPECT_EQ(files, expected);
  EXPECT_EQ(temporary, std::vector<std::string>{});

  // The rows of the killed runs, once more: every folder is renamed already.
  const TCliRun again = RunCli(args, rows);
  EXPECT_EQ(again.Status, 0) << again.Err;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = again.Out.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, folders.size());
  EXPECT_EQ(again.Err, "0 renamed, " + std::to_string(folders.size()) + " unchanged, 0 failed\n");
  files.clear();
  Collect(lib, "", files, temporary);
  EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(, RenameKilled, ::testing::Values(test::fsDisk, test::fsTmpfs, test::fsExfat),
                         [](const ::testing::TestParamInfo<test::TFileSystemKind>& info) {
                           return std::string(test::FileSystemKindName(info.param));
                         });

}  // namespace
}  // namespace zorvex
