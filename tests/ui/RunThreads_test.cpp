// The copy and rename runs of the window through a plain window: real workers over real
// trees, their lines and progress handed to the UI thread (the test's queue), the stop
// flag, errors, the automatic copy after a search, a refused second run and the close.
#include "ui/runs/RunThreads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "../collect/FileChecks.h"
#include "../search/TempTree.h"
#include "FakeWindow.h"
#include "GatedScanlet.h"
#include "HookedRuns.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "ui/window/MainLogic.h"

namespace zorvex {
namespace {

using test::Exists;
using test::ReadFile;

// The leading zero makes text order equal number order up to 99: "02.mp3" sorts before "10.mp3".
std::string Name(int i) { return (i < 10 ? "0" : "") + std::to_string(i) + ".mp3"; }

// Drives the window's logic against a fake window and a temporary tree with the sources in src and
// the copies in dest. What a worker hands over reaches the window while RunUntil works through the
// queue, so a test decides when the window catches up. Searches run on the window's own thread
// unless a test checks ctThreaded; copies and renames use a worker either way.
class RunThreadsTest : public testing::Test {
 protected:
  RunThreadsTest() {
    SetDispatcher(&fDispatcher);
    // The settings live in a tree of their own, so the file does not turn up among the files and
    // folders the tests list.
    Window.SettingsFile = fSettings.Path("ZORVEX.INI");
    Window.Controls[ctThreaded].Checked = false;
    Window.Controls[ctchkAutorAlbum].Checked = false;  // folders by path depth
    Window.Controls[ctDestinationROOT].Text = DecodeFileName(Tree.Path("dest"));
    Window.Controls[ctLocation].Text = DecodeFileName(Tree.Path("src"));
    Logic = std::make_unique<TMainLogic>(Window);
  }
  ~RunThreadsTest() override {
    // fDispatcher is declared after Logic and would be destroyed before it. Deleting the logic
    // here lets a worker still hand over its end while the queue exists; after that the dispatcher
    // can be unset.
    Logic.reset();
    SetDispatcher(nullptr);
  }

  // Lists `count` files of src/<folder>/ in name order by searching for them.
  void List(int count, const std::string& folder = "Pop") {
    // Created even for a count of 0, so that the search has a folder to look through.
    Tree.AddFolder("src/" + folder + "/");
    // File i holds i * 100 bytes, so the size of a copy tells which source it came from: 02.mp3
    // has 200.
    for (int i = 1; i <= count; ++i) Tree.AddFile("src/" + folder + "/" + Name(i), std::string(std::size_t(i) * 100, 'x'));
    Search();
    // A folder's entries come in no fixed order. Sorting by the first column ties row n to the
    // file numbered n, which the expected log lines rest on.
    Logic->SourceFColumnClick(0);
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(Logic->Files1().Count(), std::size_t(count));
  }
  // Returns when the search is over; a copy that its end starts is not waited for.
  void Search() {
    Logic->FindButtonClick();
    RunUntil([&] { return !Logic->Scanlet()->Busy(); });
  }
  void RunUntil(const std::function<bool()>& done) { fDispatcher.RunUntil(done); }
  void RunToEnd() {
    RunUntil([&] { return !Logic->RunActive(); });
  }

  // StopCopy, ButtonKopie, btnUppercase, Button1.
  std::vector<bool> Buttons() const {
    return {Window.Enabled(ctStopCopy), Window.Enabled(ctButtonKopie), Window.Enabled(ctbtnUppercase),
            Window.Enabled(ctButton1)};
  }
  // In the order of Buttons: during a run only the stop button can be pressed, otherwise the other
  // three.
  const std::vector<bool> kRunning{true, false, false, false}, kIdle{false, true, true, true};

  // Builds the row number, the mark and the full target path, parted by tabs. The mark carries its
  // own trailing blank: "=> " for a file copied now, "(OK1!) " for one already in place.
  std::u16string CopyLine(int row, const char* mark, const std::string& relative) const {
    return DecodeFileName(std::to_string(row) + "\t" + mark + "\t" + Tree.Path("dest/" + relative));
  }

  TTempTree Tree;
  TFakeWindow Window;
  std::unique_ptr<TMainLogic> Logic;

 private:
  TQueueDispatcher fDispatcher;
  TTempTree fSettings;
};

TEST_F(RunThreadsTest, CopyAndRenameRunOnAWorkerWithTheButtonsAndProgressOfARun) {
  struct TCase {
    const char* name;
    bool copy;
    std::vector<std::u16string> log;
    std::u16string progress;
  };
  List(3, "pop");
  const std::u16string renamed = DecodeFileName(Tree.Path("src/POP/"));
  // The copy has to come first, as the rename takes src/pop away. The three files lie in one
  // folder: row 1 renames it and rows 2 and 3 find it done, hence their "(OK1!)". The copy moves
  // 100 + 200 + 300 bytes, which round to 0.0 MB.
  const TCase cases[] = {
      {"copy", true, {CopyLine(1, "=> ", "pop/01.mp3"), CopyLine(2, "=> ", "pop/02.mp3"), CopyLine(3, "=> ", "pop/03.mp3")},
       u"3 of 3 files - 0.0 MB copied"},
      {"rename", false, {u"1\t=> \t" + renamed, u"2\t(OK1!) \t" + renamed, u"3\t(OK1!) \t" + renamed}, u"3 of 3 folders"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Window.Log.clear();
    Window.ProgressHistory.clear();
    c.copy ? Logic->ButtonKopieClick() : Logic->btnUppercaseClick();
    // These checks hold however fast the worker is, because the end of a run takes effect when the
    // queue is worked through, and that happens in RunToEnd.
    EXPECT_EQ(Buttons(), kRunning);
    EXPECT_EQ(Logic->CopyThread() != nullptr, c.copy);
    EXPECT_EQ(Logic->RenThread() != nullptr, !c.copy);
    ASSERT_TRUE(Window.Progress);
    EXPECT_EQ(Window.Progress->Count, 3u);
    RunToEnd();
    EXPECT_EQ(Buttons(), kIdle);
    EXPECT_EQ(Logic->CopyThread(), nullptr);
    EXPECT_EQ(Logic->RenThread(), nullptr);
    EXPECT_FALSE(Window.Progress) << "hidden after the run";
    ASSERT_FALSE(Window.ProgressHistory.empty());
    EXPECT_EQ(Window.ProgressHistory.back().Done, 3u);
    EXPECT_EQ(Window.ProgressHistory.back().Text, c.progress);
    EXPECT_EQ(Window.Log, c.log);
    EXPECT_TRUE(Window.Errors.empty());
  }
  EXPECT_EQ(ReadFile(Tree.Path("dest/pop/02.mp3")), std::string(200, 'x'));
  EXPECT_TRUE(Exists(Tree.Path("src/POP/03.mp3")));
  EXPECT_FALSE(Exists(Tree.Path("src/pop")));
}

TEST_F(RunThreadsTest, ChangingTheControlsDuringACopyChangesNothingForIt) {
  List(3);
  std::atomic<bool> release{false};
  // The second hook is called once a row is done and its line handed over. The worker therefore
  // stands still after row 1, with rows 2 and 3 open, until `release` is set.
  Logic->SetCollectRuns(Hooked({{}, [&](std::size_t row) {
                                  if (row == 1) WaitFor(release);
                                }}));
  Logic->ButtonKopieClick();
  RunUntil([&] { return Window.Log.size() == 1; });
  // Rows 2 and 3 are still to come, so a run that read the controls again would put them under
  // "other" or into differently named folders.
  Window.Controls[ctDestinationROOT].Text = DecodeFileName(Tree.Path("other"));
  Window.Controls[ctPathDepth].Value = 2;
  Window.Controls[ctchkAlbumAutor].Checked = true;
  release = true;
  RunToEnd();
  EXPECT_EQ(Window.Log.back(), CopyLine(3, "=> ", "Pop/03.mp3"));
  EXPECT_FALSE(Exists(Tree.Path("other")));
}

TEST_F(RunThreadsTest, StopDuringRowFiveOfTenOncePressedOrTwice) {
  for (int presses : {1, 2}) {
    SCOPED_TRACE(presses);
    Tree.Remove("dest");
    Window.Log.clear();
    // The second pass uses the rows already listed; only the copies and the log are cleared.
    if (presses == 1) List(10);
    TMainLogic* logic = Logic.get();
    Logic->SetCollectRuns(Hooked({{}, [logic](std::size_t row) {
                                    // The worker itself waits for the stop flag after row 5, so
                                    // the stop falls between rows 5 and 6 whatever the timing.
                                    if (row == 5) WaitFor(logic->bStopCF);
                                  }}));
    Logic->ButtonKopieClick();
    RunUntil([&] { return Window.Log.size() == 5; });
    for (int i = 0; i < presses; ++i) Logic->StopCopyClick();
    RunToEnd();
    EXPECT_EQ(Buttons(), kIdle);
    ASSERT_EQ(Window.Log.size(), 5u) << "row 5 is done and logged, nothing after it";
    EXPECT_EQ(Window.Log[4], CopyLine(5, "=> ", "Pop/05.mp3"));
    EXPECT_TRUE(Exists(Tree.Path("dest/Pop/05.mp3")));
    EXPECT_FALSE(Exists(Tree.Path("dest/Pop/06.mp3")));
    EXPECT_TRUE(Logic->bStopCF) << "set until the next run starts";

    // The next run clears the flag and takes every row.
    Logic->SetCollectRuns({});
    Logic->ButtonKopieClick();
    EXPECT_FALSE(Logic->bStopCF);
    RunToEnd();
    // Five lines of the stopped run and ten of this one. Rows 1 to 5 find their copies in place
    // and log "(OK1!) ", rows 6 to 10 are copied now.
    ASSERT_EQ(Window.Log.size(), 15u);
    EXPECT_EQ(Window.Log[5], CopyLine(1, "(OK1!) ", "Pop/01.mp3"));
    EXPECT_EQ(Window.Log[14], CopyLine(10, "=> ", "Pop/10.mp3"));
  }
}

TEST_F(RunThreadsTest, AnEmptyListDisablesAndRestoresTheButtonsAndLogsNothing) {
  List(0);
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "rename");
    copy ? Logic->ButtonKopieClick() : Logic->btnUppercaseClick();
    // A run without rows still switches the buttons at the click, and they come back when its end
    // is handed over, as in any other run.
    EXPECT_EQ(Buttons(), kRunning);
    RunToEnd();
    EXPECT_EQ(Buttons(), kIdle);
    EXPECT_TRUE(Window.Log.empty());
    EXPECT_FALSE(Window.Progress);
  }
  EXPECT_EQ(test::Listing(Tree.Path("dest")), std::vector<std::string>{}) << "only the root is created";
}

// An empty destination would put the folders at the file system's root: refused with
// one box, by the button and by the automatic copy alike, and nothing is copied.
TEST_F(RunThreadsTest, AnEmptyDestinationIsRefusedWithOneBox) {
  List(2);
  Window.Controls[ctDestinationROOT].Text = u"";
  // Checked after List, whose own search would otherwise ask for a copy too and add a third
  // warning to the two expected.
  Window.Controls[ctchkCopyAuto].Checked = true;
  Logic->ButtonKopieClick();
  Search();  // its end asks for the copy again
  EXPECT_FALSE(Logic->RunActive());
  EXPECT_EQ(Window.Warnings, (std::vector<std::u16string>(2, u"Fill in \"Copy Destination =>\": the folder to copy the files into.")));
  EXPECT_EQ(Buttons(), kIdle);
  EXPECT_TRUE(Window.Log.empty());
  EXPECT_FALSE(Exists(Tree.Path("dest")));
}

TEST_F(RunThreadsTest, AnErrorInTheMiddleKeepsEarlierRowsAndShowsOneBox) {
  List(10);
  // The first hook is called before a row is copied, so the exception leaves no 06.mp3 behind. It
  // is thrown on the worker and has to reach the window's thread as one message, to which a full
  // stop is added.
  Logic->SetCollectRuns(Hooked({[](std::size_t row) {
                                  if (row == 6) throw std::runtime_error("Out of memory");
                                },
                                {}}));
  Logic->ButtonKopieClick();
  RunToEnd();
  EXPECT_EQ(Buttons(), kIdle);
  EXPECT_EQ(Window.Errors, std::vector<std::u16string>{u"Out of memory."});
  ASSERT_EQ(Window.Log.size(), 5u);
  EXPECT_EQ(Window.Log[4], CopyLine(5, "=> ", "Pop/05.mp3"));
  EXPECT_EQ(ReadFile(Tree.Path("dest/Pop/05.mp3")), std::string(500, 'x'));
  EXPECT_FALSE(Exists(Tree.Path("dest/Pop/06.mp3")));
  EXPECT_EQ(Logic->CopyThread(), nullptr);
}

TEST_F(RunThreadsTest, TheAutomaticCopyAfterAFinishedOrAStoppedSearch) {
  // The files are laid down without List, so the searches below are the first to find them.
  for (int i = 1; i <= 4; ++i) Tree.AddFile("src/Pop/" + Name(i), "x");
  Window.Controls[ctchkCopyAuto].Checked = true;
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "on the window's thread");
    Window.Log.clear();
    Window.Controls[ctThreaded].Checked = threaded;
    Logic->FindButtonClick();
    // Both conditions are needed: the end of the search starts the copy, which then runs on after
    // the scanlet is no longer busy.
    RunUntil([&] { return !Logic->Scanlet()->Busy() && !Logic->RunActive(); });
    EXPECT_EQ(Window.Log.size(), 4u);
    EXPECT_EQ(Buttons(), kIdle);
  }
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(Exists(Tree.Path("dest/Pop/" + Name(i))));

  // Stopped after two matches: the copy takes the rows found so far.
  Tree.Remove("dest");
  Window.Log.clear();
  TGatedScanlet* gated = nullptr;
  // The factory fills `gated` during FindButtonClick, so the pointer can be read only after that
  // call. The gate at 3 lets two matches through and holds the search at the third. ctThreaded is
  // still checked from the loop's last pass, which leaves the window's thread free to press stop.
  Logic->SetScanletFactory([&] {
    auto scanlet = std::make_unique<TGatedScanlet>(3);
    gated = scanlet.get();
    return scanlet;
  });
  Logic->FindButtonClick();
  RunUntil([&] { return gated->Reached && Logic->Files1().Count() == 2; });
  Logic->StopClick();
  RunUntil([&] { return !Logic->Scanlet()->Busy() && !Logic->RunActive(); });
  // rfind from position 0 finds the text only at the start, so this checks the beginning of the
  // status and leaves the rest open.
  EXPECT_EQ(Window.StatusText().rfind(u"Search cancelled - ", 0), 0u);
  EXPECT_EQ(Window.Log.size(), 2u);
  EXPECT_EQ(test::Listing(Tree.Path("dest/Pop")).size(), 2u);
}

TEST_F(RunThreadsTest, ARunAskedForWhileOneRunsIsRefusedWithALine) {
  List(3);
  std::atomic<bool> release{false};
  Logic->SetCollectRuns(Hooked({{}, [&](std::size_t row) {
                                  if (row == 1) WaitFor(release);
                                }}));
  Logic->ButtonKopieClick();
  const TRunThread* first = Logic->CopyThread();
  RunUntil([&] { return Window.Log.size() == 1; });
  Window.Controls[ctchkCopyAuto].Checked = true;
  Search();  // its end asks for a copy, and leaves the buttons off while the run goes on
  EXPECT_FALSE(Window.Enabled(ctbtnUppercase));
  Logic->btnUppercaseClick();  // a click that reaches it anyway is refused with a line
  EXPECT_EQ(Logic->CopyThread(), first);
  EXPECT_EQ(Logic->RenThread(), nullptr);
  release = true;
  RunToEnd();
  // The worker is held after row 1, so both refusals must stand between rows 1 and 2: first the
  // automatic copy (true), then the rename (false).
  EXPECT_EQ(Window.Log, (std::vector<std::u16string>{CopyLine(1, "=> ", "Pop/01.mp3"), RunRefusedLine(true),
                                                     RunRefusedLine(false), CopyLine(2, "=> ", "Pop/02.mp3"),
                                                     CopyLine(3, "=> ", "Pop/03.mp3")}));
  EXPECT_EQ(Buttons(), kIdle);
}

TEST_F(RunThreadsTest, ClosingOrDestroyingTheWindowDuringARunStopsItAndWaits) {
  List(10);
  for (bool close : {true, false}) {
    SCOPED_TRACE(close ? "close" : "destroy");
    Tree.Remove("dest");
    Window.Log.clear();
    TMainLogic* logic = Logic.get();  // the worker must not read Logic while it is reset
    Logic->SetCollectRuns(Hooked({{}, [logic](std::size_t row) {
                                    if (row == 3) WaitFor(logic->bStopCF);
                                  }}));
    Logic->ButtonKopieClick();
    RunUntil([&] { return Window.Log.size() == 3; });
    if (close) {
      Logic->FormCloseQuery();
      // No queue is worked through in between, so FormCloseQuery itself must have waited for the
      // worker and finished the run.
      EXPECT_FALSE(Logic->RunActive());
      EXPECT_EQ(Buttons(), kIdle);
      // A new logic: this one is closed for good.
      Logic = std::make_unique<TMainLogic>(Window);
      // The new logic starts with an empty list; searching and sorting give the second pass its
      // ten rows in name order again.
      Search();
      Logic->SourceFColumnClick(0);
    } else {
      Logic.reset();  // waits for the worker's end hand-off first
    }
    EXPECT_EQ(Window.Log.size(), 3u);
    EXPECT_TRUE(Exists(Tree.Path("dest/Pop/03.mp3")));
    EXPECT_FALSE(Exists(Tree.Path("dest/Pop/04.mp3")));
  }
}

TEST_F(RunThreadsTest, ALongRunHandsEveryLineOverInOrderAndWaitsForAWindowFarBehind) {
  constexpr std::size_t kLines = 100000;
  std::atomic<std::size_t> handed{0};
  std::atomic<pid_t> worker{0};
  // Takes the place of the copying altogether: no file is touched, and the lines come from the
  // loop alone, so the empty list does not matter. The rename keeps its real run.
  Logic->SetCollectRuns({[&](const TCopySettings&, const std::vector<TCopyRow>&, const TRunControl& control) {
                           worker = pid_t(syscall(SYS_gettid));
                           for (std::size_t row = 1; row <= kLines; ++row) {
                             // Counted before the call, so while Log blocks, the number includes
                             // the line that has not been taken yet.
                             handed = row;
                             control.Log({row, lmDone, u"/t/" + DecodeFileName(std::to_string(row)), {}});
                           }
                           return TRunResult{};
                         },
                         RenameRun});
  Logic->ButtonKopieClick();
  // The window takes nothing yet: the worker stops at the bound with one line in hand.
  // Wait (with a bound) until the worker sleeps with the same count on three looks in a
  // row: then it waits for room. Without the bound it runs on to the last line.
  const auto asleep = [&] {
    std::ifstream stat("/proc/self/task/" + std::to_string(worker.load()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    // The line reads like "123 (name) S 1 ...". The name may itself hold blanks or brackets, so
    // the search is for the last ")"; the state letter stands two places after it, and S means
    // sleeping.
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
  };
  int calm = 0;
  std::size_t seen = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       calm < 3 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t now = handed.load();
    // An unchanged count alone could come from a worker that merely got no processor time, so it
    // must be asleep as well. A zero id means it has not started yet. One look that fails sets the
    // count back to 0.
    calm = worker != 0 && now == seen && asleep() ? calm + 1 : 0;
    seen = now;
  }
  ASSERT_EQ(calm, 3) << "the worker neither stopped nor ended; " << handed.load() << " lines handed over";
  // kMaxWaiting lines lie in the queue, and one more is held by the blocked call.
  EXPECT_EQ(handed.load(), TRunOutput::kMaxWaiting + 1);
  RunToEnd();
  ASSERT_EQ(Window.Log.size(), kLines);
  for (std::size_t i = 0; i < kLines; ++i)
    if (Window.Log[i] != DecodeFileName(std::to_string(i + 1) + "\t=> \t/t/" + std::to_string(i + 1)))
      FAIL() << "line " << i + 1 << " out of order";
  // Fewer than 50000 updates for 100000 lines means more than two lines per update on average.
  EXPECT_LT(Window.LogUpdates, int(kLines / 2)) << "lines reach the log in batches";
}

// The worker runs at tpHighest (nice -10) where the system lets the process raise a
// thread's priority, and at the process's own otherwise.
TEST_F(RunThreadsTest, TheWorkerRunsAtTheHighestPriorityTheSystemAllows) {
  const auto niceOfThisThread = [] { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); };
  bool raisable = false;
  int processNice = 0;
  // Linux keeps the nice value per thread, and a new thread inherits it from its creator. The
  // trial therefore runs on a thread of its own: raising the test's thread would pass -10 on to
  // the worker and prove nothing.
  std::thread([&] {
    processNice = niceOfThisThread();
    raisable = setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), -10) == 0;
  }).join();
  List(1);
  // 99 lies outside the range of nice values, -20 to 19, so a hook that never ran cannot pass for
  // a result.
  std::atomic<int> workerNice{99};
  Logic->SetCollectRuns(Hooked({[&](std::size_t) { workerNice = niceOfThisThread(); }, {}}));
  Logic->ButtonKopieClick();
  RunToEnd();
  EXPECT_EQ(workerNice.load(), raisable ? -10 : processNice);
  EXPECT_TRUE(Window.Errors.empty()) << "no message either way";
}

TEST(RunTexts, ProgressAndLogLines) {
  struct TCase {
    const char* name;
    TRunProgress progress;
    bool copy;
    std::u16string separator, text;
  };
  // 1572864 / 1048576 gives 1.5. Above 1024 MB the unit stays MB, with no grouping of the digits,
  // and the decimal mark is the one passed in. A rename counts folders and leaves the bytes out.
  const TCase cases[] = {
      {"copy", {10, 5, 6, 1572864}, true, u".", u"5 of 10 files - 1.5 MB copied"},
      {"locale", {10, 10, 0, 1048576 * 1536ull}, true, u",", u"10 of 10 files - 1536,0 MB copied"},
      {"rename", {7, 0, 1, 0}, false, u".", u"0 of 7 folders"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunProgressText(c.progress, c.copy, c.separator), c.text);
  }
  EXPECT_EQ(OneLogLine(u"1\t=> \t/a\nb\r\u2029c"), u"1\t=> \t/a\uFFFDb\uFFFD\uFFFDc");
}

}  // namespace
}  // namespace zorvex
