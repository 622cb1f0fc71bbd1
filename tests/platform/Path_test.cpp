/*
 * Tests path expansion, the choice of the home folder, and a queue that carries calls from one
 * thread to another. The path tests compare expanded text with the process's real current and home
 * folders, and use a child process where the current folder has to be deleted. The dispatcher
 * tests queue small lambdas and check where, in what order and how far they run.
 */
#include "platform/Dispatcher.h"
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/FileNames.h"

namespace zorvex {
namespace {

TEST(Path, ExpansionIsLexicalAndKeepsTheTrailingDelimiter) {
  const std::u16string cwd = CurrentDirectory();
  const std::u16string home = HomeFolder();
  ASSERT_EQ(cwd.back(), u'/');
  struct Row {
    std::u16string in, out;
  };
  const Row rows[] = {
      {u"", u""},
      {u"/", u"/"},
      {u"/music/../Music/./Rock/", u"/Music/Rock/"},
      {u"/music//rock", u"/music/rock"},
      {u"/..", u"/"},
      {u"/a/b/..", u"/a/"},
      {u"rock", cwd + u"rock"},
      {u".", cwd},
      {u"~", home},
      {u"~/Music", home + u"Music"},
      {u"~other", cwd + u"~other"},
  };
  for (const Row& row : rows) {
    // Narrowing each unit to a char is enough for the trace because the inputs are all ASCII.
    SCOPED_TRACE(std::string(row.in.begin(), row.in.end()));
    EXPECT_EQ(ExpandFileName(row.in), row.out);
  }
}

// With the current folder deleted there is nothing a relative path could mean: no
// folder, least of all "/", stands in for it.
TEST(Path, ADeletedCurrentFolderCannotBeDetermined) {
  std::string folder = (std::filesystem::temp_directory_path() / "zorvex-cwd-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The current folder belongs to the whole process, so a child gives its own up and reports
  // through the pipe; the tests that run later keep theirs.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string out;
    if (chdir(folder.c_str()) != 0 || rmdir(folder.c_str()) != 0) _exit(3);
    for (const char16_t* path : {u"rock", u".", u"/abs/x", u""}) {
      try {
        out += EncodeFileName(ExpandFileName(path)) + "\n";
      } catch (const TNoCurrentFolder& e) {
        out += std::string("error: ") + e.what() + "\n";
      }
    }
    // The child leaves through _exit so that it neither runs the parent's exit handlers nor goes
    // on into the remaining tests.
    if (write(fds[1], out.data(), out.size()) != ssize_t(out.size())) _exit(4);
    _exit(0);
  }
  // While the parent holds this write end open, read never reports the end of the data and the
  // loop below would hang.
  close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string error = "error: The current folder cannot be determined: No such file or directory\n";
  // The two relative paths fail; the absolute path and the empty one need no current folder and
  // expand as usual, the empty one leaving a bare newline.
  EXPECT_EQ(out, error + error + "/abs/x\n\n");
}

TEST(Path, HomeFolderFromTheEnvironmentOrTheDatabase) {
  struct Row {
    const char* name;
    const char* environment;
    const char* database;
    std::u16string home;
  };
  const Row rows[] = {
      {"$HOME first", "/home/ann", "/home/bob", u"/home/ann/"},
      {"$HOME with its delimiter", "/home/ann/", nullptr, u"/home/ann/"},
      {"empty $HOME: the database", "", "/home/bob", u"/home/bob/"},
      {"no $HOME: the database", nullptr, "/srv/bob", u"/srv/bob/"},
      {"both empty", "", "", u"/"},
      {"neither", nullptr, nullptr, u"/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty string counts as absent, and the result ends in exactly one delimiter, down to "/"
    // when neither source gives a folder.
    EXPECT_EQ(HomeFolderOf(row.environment, row.database), row.home);
  }
}

TEST(Dispatcher, QueuedCallsRunOnTheDrainingThreadInOrder) {
  TQueueDispatcher dispatcher;
  const auto mainThread = std::this_thread::get_id();
  std::vector<int> ran;
  std::atomic<bool> wrongThread{false};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      dispatcher.Queue([&, i] {
        // The loop counter is captured by value because the call may run after the loop has moved
        // on; ran needs no lock as long as the draining thread alone runs the calls.
        if (std::this_thread::get_id() != mainThread) wrongThread = true;
        ran.push_back(i);
      });
  });
  // Bounded: a call that never arrives fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  dispatcher.RunUntil([&] { return ran.size() == 3 || std::chrono::steady_clock::now() > deadline; });
  worker.join();
  EXPECT_FALSE(wrongThread);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(dispatcher.ProcessPending(std::chrono::milliseconds(0)));
}

TEST(Dispatcher, ACallThatThrowsLeavesTheRestQueued) {
  TQueueDispatcher dispatcher;
  int ran = 0;
  dispatcher.Queue([] { throw std::runtime_error("boom"); });
  dispatcher.Queue([&] { ++ran; });
  EXPECT_THROW(dispatcher.ProcessPending(std::chrono::milliseconds(0)), std::runtime_error);
  // The call that threw has already left the queue, so this second pass runs the one behind it
  // instead of throwing again.
  EXPECT_TRUE(dispatcher.ProcessPending(std::chrono::milliseconds(0)));
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace zorvex
