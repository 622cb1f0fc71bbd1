// Ctrl-C as a user gives it: find on a terminal (a pty) in both search modes, copy and
// rename while they search. The search is caught inside a file that would take hours to
// read (a sparse terabyte), so only a stop that reaches the content test ends it.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/cli/ProcessWatch.h"
#include "tests/search/TempTree.h"

namespace zorvex {
namespace {

using test::EndsInTime;
using test::WaitUntilOpen;

// The exit status of `pid`, or -1 when it has not ended within 60 s (it is then killed).
int WaitForExit(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    fTree.AddFile("A/match.txt", "a needle");
    fTree.AddFile("B/huge.txt");
    if (truncate(fTree.Path("B/huge.txt").c_str(), 1LL << 40) != 0) GTEST_SKIP() << "no sparse terabyte here";
  }
  std::vector<std::string> Search() const { return {"-p", "needle", fTree.Path("A"), fTree.Path("B")}; }
  TTempTree fTree;
};

TEST_F(Interrupt, FindOnATerminalShowsEachRowAtOnceAndStopsInsideAFile) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "on the caller's thread");
    std::vector<std::string> args{ZORVEX_CLI_PATH, "find"};
    if (threaded) args.push_back("--threaded");
    for (const std::string& a : Search()) args.push_back(a);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZORVEX_CLI_PATH, argv.data());
      _exit(127);
    }
    // The row of A/match.txt shows while the search still reads B/huge.txt: a terminal
    // gets each line when it is written.
    std::string shown;
    char buffer[4096];
    while (shown.find("match.txt\t") == std::string::npos) {
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, std::size_t(n));
    }
    EXPECT_NE(shown.find("match.txt\t" + fTree.Path("A/")), std::string::npos) << shown;
    ASSERT_TRUE(WaitUntilOpen(pid, "/B/huge.txt"));
    kill(pid, SIGINT);
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, std::size_t(n));
    EXPECT_EQ(WaitForExit(pid), 130);
    close(terminal);
    // B may still wait for its announcement when a worker already reads huge.txt ahead of
    // the walk, so the folders counted are one or two.
    EXPECT_TRUE(shown.find("Search cancelled - 2 folder(s) searched and 1 file(s) found") != std::string::npos ||
                shown.find("Search cancelled - 1 folder(s) searched and 1 file(s) found") != std::string::npos)
        << shown;
  }
}

TEST_F(Interrupt, CopyAndRenameStopTheirSearchInsideAFile) {
  struct TCase {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"copy", "--dest", fTree.Path("dest")}, "Search cancelled - nothing copied\n"},
      {{"rename"}, "Search cancelled - nothing renamed\n"},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.args.front());
    for (const std::string& a : Search()) c.args.push_back(a);
    test::TCliProcess process(c.args);
    ASSERT_TRUE(WaitUntilOpen(process.Pid(), "/B/huge.txt"));
    process.Signal(SIGINT);
    ASSERT_TRUE(EndsInTime(process.Pid()));  // else the process is killed when it goes
    const test::TCliRun run = process.Finish();
    EXPECT_EQ(run.Status, 130);
    EXPECT_EQ(run.Err, c.message);
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(fTree.Path("dest")));
  EXPECT_TRUE(std::filesystem::exists(fTree.Path("A/match.txt")));
}

}  // namespace
}  // namespace zorvex
