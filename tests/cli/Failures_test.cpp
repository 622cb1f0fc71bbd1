// Failures that zorvex-cli must not report as success: standard output that cannot be
// written, folders it had no file handle for, a current folder that is gone.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/search/TempTree.h"

namespace zorvex {
namespace {

int TemporaryFile() {
  char name[] = "/tmp/zorvex-cli-io-XXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  return fd;
}

std::string ReadAll(int fd) {
  std::string all;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    all.append(buffer, std::size_t(n));
    at += n;
  }
  close(fd);
  return all;
}

// Runs zorvex-cli to its end with stdout and stderr in files; `fullDisk`: stdout on
// /dev/full instead, where no byte can be written; `handles`: the limit of open files.
test::TCliRun RunCli(const std::vector<std::string>& args, bool fullDisk, rlim_t handles = 0) {
  const int out = TemporaryFile(), err = TemporaryFile();
  const pid_t pid = fork();
  if (pid == 0) {
    const int full = fullDisk ? open("/dev/full", O_WRONLY) : out;
    dup2(full, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(ZORVEX_CLI_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    if (handles != 0) {
      const rlimit limit{handles, handles};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execv(ZORVEX_CLI_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  test::TCliRun run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = ReadAll(out);
  run.Err = ReadAll(err);
  return run;
}

TEST(Failures, OutputThatCannotBeWrittenFailsEveryCommand) {
  TTempTree tree;
  for (int i = 0; i < 7; ++i) tree.AddFile("src/f" + std::to_string(i) + ".txt", "x");
  const std::string src = tree.Path("src");
  struct TCase {
    std::vector<std::string> args;
    std::string command;
  } cases[] = {
      {{"find", src}, "find"},
      {{"find", "--threaded", src}, "find"},
      {{"find", "--events", src}, "find"},
      {{"find", "--help"}, "find"},
      {{"tags", tree.Path("src/f0.txt")}, "tags"},
      {{"copy", "--dry-run", "--dest", tree.Path("dest"), src}, "copy"},
      {{"rename", "--dry-run", src}, "rename"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const test::TCliRun run = RunCli(c.args, true);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("zorvex-cli " + c.command + ": write error on standard output"), std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Err.find("Search cancelled"), std::string::npos) << run.Err;
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZORVEX_SANITIZED 1
#endif
#endif

TEST(Failures, FoldersLeftUnreadForWantOfFileHandlesAreNamed) {
#ifdef ZORVEX_SANITIZED
  GTEST_SKIP() << "the sanitizers need file handles of their own under a limit this low";
#endif
  TTempTree tree;
  tree.AddFile("src/a.txt", "needle");
  tree.AddFile("src/sub/b.txt", "needle");
  const std::vector<std::string> commands[] = {
      {"find", "-p", "needle", tree.Path("src")},
      {"find", "--threaded", "-p", "needle", tree.Path("src")},
      {"copy", "--dry-run", "--dest", tree.Path("dest"), "-p", "needle", tree.Path("src")},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[1]);
    // Standard input, output and error, and one handle more: the folder, but not a file in it.
    const test::TCliRun run = RunCli(args, false, 4);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find(" folder(s) or file(s) not searched: too many open files\n"),
              std::string::npos)
        << run.Err;
  }
}

}  // namespace
}  // namespace zorvex
