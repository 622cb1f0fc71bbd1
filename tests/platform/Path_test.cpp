#include "platform/Dispatcher.h"
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    SCOPED_TRACE(std::string(row.in.begin(), row.in.end()));
    EXPECT_EQ(ExpandFileName(row.in), row.out);
  }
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
        if (std::this_thread::get_id() != mainThread) wrongThread = true;
        ran.push_back(i);
      });
  });
  dispatcher.RunUntil([&] { return ran.size() == 3; });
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
  EXPECT_TRUE(dispatcher.ProcessPending(std::chrono::milliseconds(0)));
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace zorvex
