#include "search/Scanlet.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Directory.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "platform/Text.h"
#include "search/ReadAhead.h"
#include "tests/search/TempTree.h"

namespace zorvex {
namespace {

using TLines = std::vector<std::string>;

// ---- Events as text --------------------------------------------------------------
//
//   begin
//   folder <CurrentLevel> <path>          paths below the tree's root read "~/..."
//   match <path of the entry> 0x<Attr>
//   abort
//   finish busy=<Busy> aborted=<Aborted> level=<CurrentLevel>

// Bytes outside printable ASCII as \xNN, so names that are not UTF-8 stay exact.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

/// Records a component's events as text lines; safe from the worker and the UI thread.
/// The hooks run after the event is recorded, on the thread that raised it.
class TRecorder {
 public:
  explicit TRecorder(std::u16string root) : fRoot(std::move(root)) {}

  std::function<void(TScanlet&, const std::u16string&, TFolderIgnore&)> FolderHook;
  std::function<void(TScanlet&, const std::u16string&, const TSearchRec&)> MatchHook;
  std::function<void(TScanlet&)> FinishHook;
  std::function<void(TScanlet&)> AbortHook;

  void Attach(TScanlet& scanlet) {
    scanlet.OnSearchBegin = [this](TScanlet&) { Add("begin"); };
    scanlet.OnFolderChange = [this](TScanlet& sender, const std::u16string& folder, TFolderIgnore& ignore) {
      Add("folder " + std::to_string(sender.CurrentLevel()) + " " + Rel(folder));
      if (FolderHook) FolderHook(sender, folder, ignore);
    };
    scanlet.OnFileMatch = [this](TScanlet& sender, const std::u16string& folder, const TSearchRec& rec) {
      char attr[16];
      std::snprintf(attr, sizeof attr, " 0x%x", unsigned(rec.Attr));
      Add("match " + Rel(folder + rec.Name) + attr);
      if (MatchHook) MatchHook(sender, folder, rec);
    };
    scanlet.OnSearchAbort = [this](TScanlet& sender) {
      Add("abort");
      fAbortThread = std::this_thread::get_id();
      if (AbortHook) AbortHook(sender);
    };
    scanlet.OnSearchFinish = [this](TScanlet& sender) {
      Add("finish busy=" + std::to_string(sender.Busy()) + " aborted=" + std::to_string(sender.Aborted()) +
          " level=" + std::to_string(sender.CurrentLevel()));
      if (FinishHook) FinishHook(sender);
    };
  }

  TLines Events() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fEvents;
  }
  std::size_t Count(std::string_view prefix) const {
    std::lock_guard<std::mutex> guard(fLock);
    return std::count_if(fEvents.begin(), fEvents.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  }
  std::thread::id AbortThread() const { return fAbortThread; }

  std::string Rel(const std::u16string& path) const {
    if (path.compare(0, fRoot.size(), fRoot) == 0) return "~/" + Printable(EncodeFileName(path.substr(fRoot.size())));
    return Printable(EncodeFileName(path));
  }

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> guard(fLock);
    fEvents.push_back(std::move(line));
  }

  std::u16string fRoot;
  mutable std::mutex fLock;
  TLines fEvents;
  std::thread::id fAbortThread;
};

// ---- Canonical form of an event list ----------------------------------------------
//
// Entries and subfolders come in the order the file system lists them, which tests cannot
// fix. The canonical form keeps the order of the markers and of the target folders, and
// within each folder puts its matches, sorted, before its subfolders, sorted by path. A
// list that breaks the walk's shape (a match after a subfolder, a folder that is not a
// child of the folder above it, a match outside its folder) yields a "!!" line.

struct TBlock {
  std::string Line;
  std::string Path;
  int Level = 0;
  TLines Matches;
  std::vector<std::unique_ptr<TBlock>> Children;
};

void Render(const TBlock& block, TLines& out) {
  out.push_back(block.Line);
  TLines matches = block.Matches;
  std::sort(matches.begin(), matches.end());
  out.insert(out.end(), matches.begin(), matches.end());
  std::vector<const TBlock*> children;
  for (const auto& child : block.Children) children.push_back(child.get());
  std::stable_sort(children.begin(), children.end(),
                   [](const TBlock* a, const TBlock* b) { return a->Path < b->Path; });
  for (const TBlock* child : children) Render(*child, out);
}

TLines Canonical(const TLines& events) {
  TLines out;
  std::unique_ptr<TBlock> target;
  std::vector<TBlock*> open;
  auto flush = [&] {
    if (target) Render(*target, out);
    target.reset();
    open.clear();
  };
  for (const std::string& line : events) {
    if (line.rfind("folder ", 0) == 0) {
      const std::size_t space = line.find(' ', 7);
      auto block = std::make_unique<TBlock>();
      block->Line = line;
      block->Level = std::stoi(line.substr(7, space - 7));
      block->Path = line.substr(space + 1);
      while (!open.empty() && open.back()->Level >= block->Level) open.pop_back();
      if (block->Level == 1) {
        flush();
        target = std::move(block);
        open.push_back(target.get());
      } else if (open.empty() || open.back()->Level != block->Level - 1 ||
                 block->Path.rfind(open.back()->Path, 0) != 0) {
        flush();
        out.push_back("!! folder out of place: " + line);
      } else {
        open.back()->Children.push_back(std::move(block));
        open.push_back(open.back()->Children.back().get());
      }
    } else if (line.rfind("match ", 0) == 0) {
      const std::string entry = line.substr(6, line.rfind(' ') - 6);
      const std::string folder = entry.substr(0, entry.rfind('/') + 1);
      if (open.empty() || open.back()->Path != folder || !open.back()->Children.empty()) {
        out.push_back("!! match out of place: " + line);
      } else {
        open.back()->Matches.push_back(line);
      }
    } else {
      flush();
      out.push_back(line);
    }
  }
  flush();
  return out;
}

std::string Joined(const TLines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// ---- Running searches --------------------------------------------------------------

/// Runs the search hand-over a window does: the call runs on the UI thread, and the
/// handler returns once it has.
void OnUiThread(TDispatcher& dispatcher, const std::function<void()>& call) {
  std::promise<void> done;
  std::future<void> ran = done.get_future();
  dispatcher.Queue([&] {
    call();
    done.set_value();
  });
  ran.wait();
}

/// How long a test serves as the UI thread before it takes the search for hung.
constexpr std::chrono::seconds kWaitLimit{30};

/// Serves `dispatcher` as the UI thread until `done` answers true, by default until
/// `scanlet`'s search has ended. A wait past kWaitLimit fails the test and stops the
/// search, so a hang fails instead of stalling the run.
void ServeUntil(TQueueDispatcher& dispatcher, TScanlet& scanlet, const std::function<bool()>& done = {}) {
  const auto met = [&] { return done ? done() : !scanlet.Busy(); };
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  dispatcher.RunUntil([&] { return met() || std::chrono::steady_clock::now() >= deadline; });
  if (met()) return;
  ADD_FAILURE() << "still waiting after " << kWaitLimit.count() << " s; the search is stopped";
  scanlet.Abort();
}

class ScanletTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDispatcher(&fDispatcher); }
  void TearDown() override {
    SetDispatcher(nullptr);
    SetReporter({});
  }

  /// Runs one search in the given mode; in threaded mode this thread serves as the UI
  /// thread until the search has ended.
  void Run(TScanlet& scanlet, bool threaded) {
    scanlet.SetThreaded(threaded);
    scanlet.Execute();
    if (threaded) ServeUntil(fDispatcher, scanlet);
  }

  TQueueDispatcher fDispatcher;
};

const char* ModeName(bool threaded) { return threaded ? "threaded" : "caller's thread"; }

// ---- One expected event list for both modes ----------------------------------------

struct TWalkCase {
  const char* Name;
  std::vector<std::string_view> Tree;
  std::function<void(TFileCriteria&, const std::u16string& root)> Setup;
  TLines Expected;
  // Answer of OnFolderChange for folders whose recorded path is the key.
  std::map<std::string, TFolderIgnore> Answers = {};
  std::int32_t AttributeFlags = 0x27;
};

TEST_F(ScanletTest, WalksTheSameOnTheCallersThreadAndThreaded) {
  const std::vector<TWalkCase> cases = {
      {"no target folder", {"x.txt"}, [](TFileCriteria& f, const std::u16string&) { f.SetFileName(u"*"); },
       {"begin", "finish busy=1 aborted=0 level=0"}},
      {"no masks: folders announced, nothing reported",
       {"x.txt", "a/y.txt", "a/b/"},
       [](TFileCriteria& f, const std::u16string& root) { f.SetLocation(root); },
       {"begin", "folder 1 ~/", "folder 2 ~/a/", "folder 3 ~/a/b/", "finish busy=1 aborted=0 level=0"}},
      {"every entry of every level, hidden ones included, folders not",
       {"x.txt", ".hidden", "a/y.txt", "a/b/z.txt", "c/"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root);
         f.SetFileName(u"*");
       },
       {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "match ~/.hidden 0x22", "folder 2 ~/a/",
        "match ~/a/y.txt 0x20", "folder 3 ~/a/b/", "match ~/a/b/z.txt 0x20", "folder 2 ~/c/",
        "finish busy=1 aborted=0 level=0"}},
      {"folders reported when the attributes let them through",
       {"x.txt", "a/y.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root);
         f.SetFileName(u"*");
       },
       {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "match ~/a 0x10", "folder 2 ~/a/", "match ~/a/y.txt 0x20",
        "finish busy=1 aborted=0 level=0"},
       {},
       0x37},
      {"the mask selects the names",
       {"x.mp3", "y.MP3", "z.txt", "a/w.mp3"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root);
         f.SetFileName(u"*.mp3");
       },
       {"begin", "folder 1 ~/", "match ~/x.mp3 0x20", "match ~/y.MP3 0x20", "folder 2 ~/a/",
        "match ~/a/w.mp3 0x20", "finish busy=1 aborted=0 level=0"}},
      {"fiJustThis: entries skipped, subfolders walked",
       {"x.txt", "a/y.txt", "a/b/z.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root);
         f.SetFileName(u"*.txt");
       },
       {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "folder 2 ~/a/", "folder 3 ~/a/b/", "match ~/a/b/z.txt 0x20",
        "finish busy=1 aborted=0 level=0"},
       {{"~/a/", fiJustThis}}},
      {"fiJustSubfolders: entries reported, subfolders skipped",
       {"x.txt", "a/y.txt", "a/b/z.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root);
         f.SetFileName(u"*.txt");
       },
       {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "folder 2 ~/a/", "match ~/a/y.txt 0x20",
        "finish busy=1 aborted=0 level=0"},
       {{"~/a/", fiJustSubfolders}}},
      {"fiThisAndSubfolders: both skipped",
       {"x.txt", "a/y.txt", "a/b/z.txt", "c/w.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root);
         f.SetFileName(u"*.txt");
       },
       {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "folder 2 ~/a/", "folder 2 ~/c/", "match ~/c/w.txt 0x20",
        "finish busy=1 aborted=0 level=0"},
       {{"~/a/", fiThisAndSubfolders}}},
      {"MaxLevel 1 keeps the walk in the target folder",
       {"x.txt", "a/y.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root);
         f.SetFileName(u"*.txt");
         f.SetMaxLevel(1);
       },
       {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "finish busy=1 aborted=0 level=0"}},
      {"MinLevel 2: the target folder is announced, its entries are not tested",
       {"x.txt", "a/y.txt", "a/b/z.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root);
         f.SetFileName(u"*.txt");
         f.SetMinLevel(2);
       },
       {"begin", "folder 1 ~/", "folder 2 ~/a/", "match ~/a/y.txt 0x20", "folder 3 ~/a/b/", "match ~/a/b/z.txt 0x20",
        "finish busy=1 aborted=0 level=0"}},
      {"MinLevel 2 and MaxLevel 3",
       {"x.txt", "a/y.txt", "a/b/z.txt", "a/b/c/w.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root);
         f.SetFileName(u"*.txt");
         f.SetMinLevel(2);
         f.SetMaxLevel(3);
       },
       {"begin", "folder 1 ~/", "folder 2 ~/a/", "match ~/a/y.txt 0x20", "folder 3 ~/a/b/", "match ~/a/b/z.txt 0x20",
        "finish busy=1 aborted=0 level=0"}},
      {"without subfolders only the target folder, whatever MaxLevel says",
       {"x.txt", "a/y.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(u"<" + root);
         f.SetFileName(u"*.txt");
         f.SetMaxLevel(5);
       },
       {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "finish busy=1 aborted=0 level=0"}},
      {"two masks that select one entry report it twice",
       {"abc.mp3"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root);
         f.SetFileName(u"*.mp3;a*");
       },
       {"begin", "folder 1 ~/", "match ~/abc.mp3 0x20", "match ~/abc.mp3 0x20", "finish busy=1 aborted=0 level=0"}},
      {"a location and its subfolder: walked twice, at levels 2 and 1",
       {"x.txt", "a/y.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root + u";" + root + u"a");
         f.SetFileName(u"*.txt");
       },
       {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "folder 2 ~/a/", "match ~/a/y.txt 0x20", "folder 1 ~/a/",
        "match ~/a/y.txt 0x20", "finish busy=1 aborted=0 level=0"}},
      {"target folders in the order first named: Included entries, then locations",
       {"a/x.txt", "b/y.txt", "c/z.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.Included() = {root + u"c/*.txt"};
         f.SetLocation(root + u"b;" + root + u"a");
         f.SetFileName(u"*.txt");
       },
       {"begin", "folder 1 ~/c/", "match ~/c/z.txt 0x20", "folder 1 ~/b/", "match ~/b/y.txt 0x20", "folder 1 ~/a/",
        "match ~/a/x.txt 0x20", "finish busy=1 aborted=0 level=0"}},
      {"a missing target folder is announced and yields nothing",
       {"a/x.txt"},
       [](TFileCriteria& f, const std::u16string& root) {
         f.SetLocation(root + u"missing;" + root + u"a");
         f.SetFileName(u"*");
       },
       {"begin", "folder 1 ~/missing/", "folder 1 ~/a/", "match ~/a/x.txt 0x20", "finish busy=1 aborted=0 level=0"}},
  };

  for (const TWalkCase& row : cases) {
    for (const bool threaded : {false, true}) {
      SCOPED_TRACE(std::string(row.Name) + ", " + ModeName(threaded));
      TTempTree tree;
      for (std::string_view path : row.Tree) tree.Add(path);
      TScanlet scanlet;
      row.Setup(scanlet.Criteria().Files(), tree.Root16());
      scanlet.Criteria().Attribute().SetFlags(row.AttributeFlags);
      TRecorder recorder(tree.Root16());
      recorder.Attach(scanlet);
      recorder.FolderHook = [&](TScanlet&, const std::u16string& folder, TFolderIgnore& ignore) {
        EXPECT_EQ(ignore, fiNone);
        const auto answer = row.Answers.find(recorder.Rel(folder));
        if (answer != row.Answers.end()) ignore = answer->second;
      };
      Run(scanlet, threaded);
      EXPECT_EQ(Joined(Canonical(recorder.Events())), Joined(Canonical(row.Expected)));
      EXPECT_FALSE(scanlet.Busy());
      EXPECT_FALSE(scanlet.Aborted());
      EXPECT_EQ(scanlet.CurrentLevel(), 0);
    }
  }
}

TEST_F(ScanletTest, TakesTheMasksFromTheLastToTheFirst) {
  TTempTree tree{"abc.mp3", "a.txt", "b.mp3"};
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*.mp3;a*");
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    Run(scanlet, threaded);
    // The pass for a* first, then the pass for *.mp3; within a pass the listing's order.
    const TLines events = recorder.Events();
    ASSERT_EQ(events.size(), 7u) << Joined(events);
    TLines firstPass(events.begin() + 2, events.begin() + 4), secondPass(events.begin() + 4, events.begin() + 6);
    std::sort(firstPass.begin(), firstPass.end());
    std::sort(secondPass.begin(), secondPass.end());
    EXPECT_EQ(firstPass, (TLines{"match ~/a.txt 0x20", "match ~/abc.mp3 0x20"}));
    EXPECT_EQ(secondPass, (TLines{"match ~/abc.mp3 0x20", "match ~/b.mp3 0x20"}));
  }
}

TEST_F(ScanletTest, WalksAFolderlessEntryInTheCurrentFolderWithRelativePaths) {
  TTempTree tree{"x.txt", "y.dat", "a/z.txt"};
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(tree.Root().c_str()), 0);
  struct TBack {
    const char* Folder;
    ~TBack() { EXPECT_EQ(chdir(Folder), 0); }
  } back{previous};
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    TScanlet scanlet;
    scanlet.Criteria().Files().Included() = {u"*.txt"};
    TRecorder recorder(u"/nowhere/");
    recorder.Attach(scanlet);
    Run(scanlet, threaded);
    const TLines expected = {"begin", "folder 1 ", "match x.txt 0x20", "folder 2 a/", "match a/z.txt 0x20",
                             "finish busy=1 aborted=0 level=0"};
    EXPECT_EQ(Joined(Canonical(recorder.Events())), Joined(Canonical(expected)));
  }
}

// A derived component steers the walk through the virtual operations alone.
class TPickyScanlet : public TScanlet {
 public:
  std::vector<std::string> Seen;

 protected:
  bool AcceptsFile(const std::u16string& Folder, const TSearchRec& FileInfo) override {
    return FileInfo.Name.rfind(u"skip", 0) != 0 && TScanlet::AcceptsFile(Folder, FileInfo);
  }
  TFolderIgnore NotifyFolderChange(const std::u16string& Folder) override {
    const TFolderIgnore answer = TScanlet::NotifyFolderChange(Folder);
    return Folder.ends_with(u"/quiet/") ? fiThisAndSubfolders : answer;
  }
  void NotifyFileMatch(const std::u16string& Folder, const TSearchRec& FileInfo) override {
    Seen.push_back(EncodeFileName(FileInfo.Name));
    TScanlet::NotifyFileMatch(Folder, FileInfo);
  }
};

TEST_F(ScanletTest, DerivedClassesSteerTheWalkThroughTheVirtuals) {
  TTempTree tree{"keep.txt", "skip.txt", "quiet/x.txt", "quiet/deeper/y.txt", "loud/z.txt"};
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    TPickyScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*.txt");
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    Run(scanlet, threaded);
    const TLines expected = {"begin",        "folder 1 ~/",          "match ~/keep.txt 0x20", "folder 2 ~/quiet/",
                             "folder 2 ~/loud/", "match ~/loud/z.txt 0x20", "finish busy=1 aborted=0 level=0"};
    EXPECT_EQ(Joined(Canonical(recorder.Events())), Joined(Canonical(expected)));
    std::sort(scanlet.Seen.begin(), scanlet.Seen.end());
    EXPECT_EQ(scanlet.Seen, (std::vector<std::string>{"keep.txt", "z.txt"}));
  }
}

// ---- Real trees ----------------------------------------------------------------------

TEST_F(ScanletTest, WalksRealTreesOfLinksPipesAndOddNames) {
  TTempTree tree{"a/x.txt", "a/b/"};
  tree.AddLink("a/b/up", "../..");    // back to the root: a cycle
  tree.AddLink("a/self", ".");        // the folder itself
  tree.AddLink("c", "a");             // another way into a/: not a cycle, walked again
  tree.AddLink("dangling", "nowhere");
  tree.AddFifo("pipe");
  tree.AddFile("bad\xff\xfe.txt", "odd");

  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*");
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    std::vector<std::u16string> found;
    recorder.MatchHook = [&](TScanlet&, const std::u16string& folder, const TSearchRec& rec) {
      found.push_back(folder + rec.Name);
    };
    Run(scanlet, threaded);
    const TLines expected = {"begin",
                             "folder 1 ~/",
                             "match ~/dangling 0x20",  // a link that leads nowhere is a file
                             "match ~/pipe 0x4",       // matched, never opened
                             "match ~/bad\\xff\\xfe.txt 0x20",
                             "folder 2 ~/a/",
                             "match ~/a/x.txt 0x20",
                             "folder 3 ~/a/b/",
                             "folder 2 ~/c/",
                             "match ~/c/x.txt 0x20",
                             "folder 3 ~/c/b/",
                             "finish busy=1 aborted=0 level=0"};
    EXPECT_EQ(Joined(Canonical(recorder.Events())), Joined(Canonical(expected)));

    // The odd name comes back as the bytes it was created with.
    const auto odd = std::find_if(found.begin(), found.end(), [](const std::u16string& path) {
      return path.find(u"/bad") != std::u16string::npos;
    });
    ASSERT_NE(odd, found.end());
    EXPECT_EQ(EncodeFileName(*odd), tree.Path("bad\xff\xfe.txt"));
    EXPECT_EQ(access(EncodeFileName(*odd).c_str(), R_OK), 0);
  }
}

// A folder reached through a link has another ".." than the folder the link lies in:
// the walk finds its way back to the folder that holds the link from the target folder.
TEST_F(ScanletTest, ReturnsFromALinkToTheFolderThatHoldsIt) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    TTempTree tree{"s/p1/x.txt", "s/p2/x.txt", "s/p3/x.txt", "t/u/y.txt"};
    tree.AddLink("s/l", "../t/u");
    for (const char* name : {"s/q1/x.txt", "s/q2/x.txt", "s/q3/x.txt"}) tree.AddFile(name);
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16() + u"s");
    scanlet.Criteria().Files().SetFileName(u"*.txt");
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    Run(scanlet, threaded);
    EXPECT_EQ(recorder.Count("match "), 7u) << Joined(recorder.Events());
    EXPECT_EQ(recorder.Count("match ~/s/l/y.txt"), 1u);

    // The folder that holds the link moved away meanwhile: its other subfolders are lost,
    // and the walk ends as usual.
    TRecorder moved(tree.Root16());
    moved.Attach(scanlet);
    moved.FolderHook = [&](TScanlet&, const std::u16string& folder, TFolderIgnore&) {
      if (folder == tree.Root16() + u"s/l/") rename(tree.Path("s").c_str(), tree.Path("gone").c_str());
    };
    Run(scanlet, threaded);
    EXPECT_EQ(moved.Events().back(), "finish busy=1 aborted=0 level=0");
    EXPECT_EQ(moved.Count("match ~/s/l/y.txt"), 1u);
    EXPECT_LT(moved.Count("folder "), 9u) << Joined(moved.Events());
    rename(tree.Path("gone").c_str(), tree.Path("s").c_str());
  }
}

// Takes from this process the two capabilities that let root read any folder whatever its
// mode. Root then meets the modes as their owner does, and still reaches a private
// TMPDIR, which the unprivileged user 65534 could not. Nothing to take from other users.
bool DropReadAnyFolder() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned readAny = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  data[0].effective &= ~readAny;
  data[0].permitted &= ~readAny;
  data[0].inheritable &= ~readAny;
  return syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` in a child process and returns what it wrote; with `asOwner` the child
// first loses root's power to read any folder. `alarmSeconds` ends a child that hangs.
struct TChildResult {
  std::string Output;
  int Status = 0;
};

TChildResult RunInChild(const std::function<std::string()>& body, bool asOwner, unsigned alarmSeconds) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    if (asOwner && !DropReadAnyFolder()) {
      out = "cannot drop the capabilities to read any folder";
    } else {
      alarm(alarmSeconds);
      try {
        out = body();
      } catch (const std::exception& e) {
        out = std::string("exception: ") + e.what();
      }
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += std::size_t(n);
    }
    _exit(0);
  }
  close(fds[1]);
  TChildResult result;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.Output.append(buffer, std::size_t(n));
  close(fds[0]);
  waitpid(pid, &result.Status, 0);
  return result;
}

/// In a child process under a limit of 64 open files: a search of `tree` for "needle" in
/// its *.txt files in each mode (workers, threaded), one line of counts per mode, and
/// "differs" before the counts of a mode whose events are not the first mode's.
TChildResult CountsUnderALowLimit(const TTempTree& tree, const std::vector<std::pair<int, bool>>& modes,
                                  TQueueDispatcher& dispatcher) {
  return RunInChild(
      [&] {
        const rlimit low{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("setrlimit failed");
        std::string out, first;
        for (const auto& [jobs, threaded] : modes) {
          TScanlet scanlet;
          scanlet.Criteria().Files().SetLocation(tree.Root16());
          scanlet.Criteria().Files().SetFileName(u"*.txt");
          scanlet.Criteria().Content().SetPhrase(u"needle");
          TRecorder recorder(tree.Root16());
          recorder.Attach(scanlet);
          scanlet.SetJobs(jobs);
          scanlet.SetThreaded(threaded);
          scanlet.Execute();
          if (threaded) ServeUntil(dispatcher, scanlet);
          const std::string events = Joined(recorder.Events());
          if (first.empty()) first = events;
          else if (events != first) out += "differs\n";
          out += std::to_string(recorder.Count("folder ")) + " folders, " + std::to_string(recorder.Count("match ")) +
                 " matches\n";
        }
        return out;
      },
      false, 120);
}

TEST_F(ScanletTest, WalksPathsLongerThanTheSystemLimit) {
  TTempTree tree;
  const std::string name(100, 'd');
  constexpr int kLevels = 45;  // 45 * 101 bytes: well past 4096
  int fd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(child, 0);
    fd = child;
  }
  // A text file and an MP3 file whose tag's title holds the phrase.
  const std::string title = std::string("\0", 1) + "needle";
  const std::string tag = std::string("ID3\x03\0\0\0\0\0\x11TIT2\0\0\0\x07\0\0", 20) + title;
  for (const auto& [fileName, content] : {std::pair<const char*, std::string>{"deep.txt", "a needle"}, {"deep.mp3", tag}}) {
    const int file = openat(fd, fileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, content.data(), content.size()), ssize_t(content.size()));
    close(file);
  }
  close(fd);

  std::string deepFolder = "~/";
  for (int i = 0; i < kLevels; ++i) deepFolder += name + "/";
  // The phrase test opens the files in their open folder too, as the walk does.
  for (const char16_t* phrase : {u"", u"needle"}) {
    for (const bool threaded : {false, true}) {
      SCOPED_TRACE(ModeName(threaded));
      SCOPED_TRACE(EncodeFileName(phrase));
      TScanlet scanlet;
      scanlet.Criteria().Files().SetLocation(tree.Root16());
      scanlet.Criteria().Files().SetFileName(u"*.txt");
      scanlet.Criteria().Content().SetPhrase(phrase);
      TRecorder recorder(tree.Root16());
      recorder.Attach(scanlet);
      std::size_t deepest = 0;
      recorder.MatchHook = [&](TScanlet&, const std::u16string& folder, const TSearchRec&) { deepest = folder.size(); };
      Run(scanlet, threaded);
      const TLines events = recorder.Events();
      ASSERT_EQ(recorder.Count("folder "), std::size_t(kLevels + 1));
      ASSERT_EQ(recorder.Count("match "), 1u) << Joined(events);
      EXPECT_EQ(events[events.size() - 2], "match " + deepFolder + "deep.txt 0x20");
      EXPECT_EQ(events[events.size() - 3], "folder " + std::to_string(kLevels + 1) + " " + deepFolder);
      EXPECT_GT(deepest, 4096u);

      scanlet.Criteria().Files().SetFileName(u"*.mp3");
      TRecorder mp3(tree.Root16());
      mp3.Attach(scanlet);
      Run(scanlet, threaded);
      EXPECT_EQ(mp3.Count("match " + deepFolder + "deep.mp3 "), 1u) << Joined(mp3.Events());
    }
  }
}

// Each folder's handle is closed once the walk no longer needs it: a deep tree is walked
// whole under a small limit of open files.
TEST_F(ScanletTest, WalksDeepTreesUnderALowLimitOfOpenFiles) {
  TTempTree tree;
  constexpr int kLevels = 100;
  std::string path;
  for (int i = 0; i < kLevels; ++i) path += "d" + std::to_string(i) + "/";
  tree.AddFile(path + "deep.txt", "needle");
  tree.AddFile("d0/d1/side/x.txt");
  const TChildResult child = CountsUnderALowLimit(tree, {{1, false}, {1, true}}, fDispatcher);
  ASSERT_TRUE(WIFEXITED(child.Status)) << child.Output;
  EXPECT_EQ(child.Output, "102 folders, 1 matches\n102 folders, 1 matches\n");
}

TEST_F(ScanletTest, SkipsEntriesThatVanishDuringTheWalk) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    TTempTree tree{"a.txt", "b.txt", "c.txt", "sub/x.txt"};
    TScanlet scanlet;
    scanlet.SetJobs(1);  // the serial walk's promise: read-ahead describes entries before
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*.txt");
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    // The first match removes the other files and the subfolder: listed, but gone.
    recorder.MatchHook = [&](TScanlet&, const std::u16string&, const TSearchRec& rec) {
      for (const char* name : {"a.txt", "b.txt", "c.txt", "sub/"})
        if (EncodeFileName(rec.Name) != name) tree.Remove(name);
    };
    Run(scanlet, threaded);
    EXPECT_EQ(recorder.Count("match "), 1u) << Joined(recorder.Events());
    EXPECT_EQ(recorder.Count("folder "), 2u) << Joined(recorder.Events());  // the vanished subfolder is announced
    EXPECT_EQ(recorder.Events().back(), "finish busy=1 aborted=0 level=0");
  }
}

/// Sets the read-ahead's disk-wait test seam for one scope: every folder read counts as
/// one that waited on a disk when `waits`, none otherwise.
struct TDiskWaits {
  explicit TDiskWaits(bool waits) {
    SetDiskWaitHook([waits] { return waits; });
  }
  ~TDiskWaits() { SetDiskWaitHook({}); }
};

// A folder is announced before it is read: what the handler changes in it is seen, and
// a folder it skips whole is never read. The serial walk's promise, kept by the automatic
// read-ahead while no worker runs (a tree in memory).
TEST_F(ScanletTest, ReadsAFolderAfterAnnouncingIt) {
  const TDiskWaits inMemory(false);
  for (const auto& [jobs, threaded] : {std::pair{1, false}, {1, true}, {0, false}, {0, true}}) {
    SCOPED_TRACE(ModeName(threaded));
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    TTempTree tree{"gone.txt", "kept.txt", "gonedir/x.txt", "keptdir/y.txt", "huge/z.txt", "huge/inner/"};
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tree.Path("huge").c_str(), IN_ACCESS | IN_ONLYDIR), 0);
    TScanlet scanlet;
    scanlet.SetJobs(jobs);
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*.txt");
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    recorder.FolderHook = [&](TScanlet&, const std::u16string& folder, TFolderIgnore& ignore) {
      if (folder == tree.Root16()) {
        tree.Remove("gone.txt");
        tree.Remove("gonedir/");
        tree.AddFile("new.txt");
        tree.AddFile("newdir/n.txt");
      }
      if (folder == tree.Root16() + u"huge/") ignore = fiThisAndSubfolders;
    };
    Run(scanlet, threaded);
    const TLines expected = {"begin",
                             "folder 1 ~/",
                             "match ~/kept.txt 0x20",
                             "match ~/new.txt 0x20",
                             "folder 2 ~/huge/",
                             "folder 2 ~/keptdir/",
                             "match ~/keptdir/y.txt 0x20",
                             "folder 2 ~/newdir/",
                             "match ~/newdir/n.txt 0x20",
                             "finish busy=1 aborted=0 level=0"};
    EXPECT_EQ(Joined(Canonical(recorder.Events())), Joined(Canonical(expected)));
    alignas(inotify_event) char buffer[4096];
    EXPECT_LE(read(watch, buffer, sizeof buffer), 0) << "the skipped folder was read";
    close(watch);
  }
}

TEST_F(ScanletTest, RefusesRelativeLocationsWithoutACurrentFolder) {
  TTempTree tree{"gone/"};
  const TChildResult child = RunInChild(
      [&] {
        if (chdir(tree.Path("gone").c_str()) != 0 || rmdir(tree.Path("gone").c_str()) != 0) return std::string("setup");
        std::string out;
        for (const char16_t* location : {u".", u"music", u"<."}) {
          TScanlet scanlet;
          scanlet.Criteria().Files().SetLocation(location);
          scanlet.Criteria().Files().SetFileName(u"*");
          TRecorder recorder(tree.Root16());
          recorder.Attach(scanlet);
          try {
            scanlet.Execute();
            out += "searched: " + Joined(recorder.Events());
          } catch (const std::exception& e) {
            out += std::string(e.what()) + " busy=" + std::to_string(scanlet.Busy()) + " events=" +
                   std::to_string(recorder.Events().size()) + "\n";
          }
        }
        return out;
      },
      false, 60);
  ASSERT_TRUE(WIFEXITED(child.Status)) << child.Output;
  const std::string once = "The current folder cannot be determined: No such file or directory busy=0 events=0\n";
  EXPECT_EQ(child.Output, once + once + once);
}

// A bind mount of a folder below itself is a cycle without a link: the walk tells the
// mount's root from the open alone and does not enter it again, in every mode.
TEST_F(ScanletTest, DoesNotEnterABindMountOfAFolderAbove) {
  TTempTree tree{"a/b/", "a/x.txt", "c/y.txt"};
  const TChildResult child = RunInChild(
      [&] {
        // A mount namespace of its own: nothing is seen outside this process.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(tree.Root().c_str(), tree.Path("a/b").c_str(), nullptr, MS_BIND, nullptr) != 0)
          return std::string("no mount namespace");
        std::string out;
        for (const auto& [jobs, threaded] : {std::pair{1, false}, {0, false}, {8, false}, {8, true}}) {
          TScanlet scanlet;
          scanlet.Criteria().Files().SetLocation(tree.Root16());
          scanlet.Criteria().Files().SetFileName(u"*.txt");
          TRecorder recorder(tree.Root16());
          recorder.Attach(scanlet);
          scanlet.SetJobs(jobs);
          scanlet.SetThreaded(threaded);
          scanlet.Execute();
          if (threaded) ServeUntil(fDispatcher, scanlet);
          out += std::to_string(recorder.Count("folder ")) + " folders, " + std::to_string(recorder.Count("match ")) +
                 " matches\n";
        }
        return out;
      },
      false, 60);
  ASSERT_TRUE(WIFEXITED(child.Status)) << child.Output;
  if (child.Output == "no mount namespace") GTEST_SKIP() << child.Output;
  // The target folder, a and c; a/b is the target folder again.
  EXPECT_EQ(child.Output, "3 folders, 2 matches\n3 folders, 2 matches\n3 folders, 2 matches\n3 folders, 2 matches\n");
}

TEST_F(ScanletTest, AnnouncesUnreadableFoldersAndGoesOn) {
  TTempTree tree{"x.txt", "open/a.txt", "locked/b.txt", "locked/inner/"};
  tree.SetMode("locked/", 0);
  // Root reads any folder: the walk runs in a child that has lost that power.
  const TChildResult child = RunInChild(
      [&] {
        std::string out;
        for (const bool threaded : {false, true}) {
          TScanlet scanlet;
          scanlet.Criteria().Files().SetLocation(tree.Root16() + u";" + tree.Root16() + u"locked");
          scanlet.Criteria().Files().SetFileName(u"*.txt");
          TRecorder recorder(tree.Root16());
          recorder.Attach(scanlet);
          scanlet.SetThreaded(threaded);
          scanlet.Execute();
          if (threaded) ServeUntil(fDispatcher, scanlet);
          out += Joined(Canonical(recorder.Events())) + "--\n";
        }
        return out;
      },
      true, 60);
  ASSERT_TRUE(WIFEXITED(child.Status)) << child.Output;
  const std::string once = Joined(Canonical({"begin", "folder 1 ~/", "match ~/x.txt 0x20", "folder 2 ~/open/",
                                             "match ~/open/a.txt 0x20", "folder 2 ~/locked/", "folder 1 ~/locked/",
                                             "finish busy=1 aborted=0 level=0"}));
  EXPECT_EQ(child.Output, once + "--\n" + once + "--\n");
}

TEST_F(ScanletTest, NeverOpensAPipeForTheContainedText) {
  TTempTree tree{"a.txt"};
  tree.AddFile("a.txt", "hello phrase");
  tree.AddFifo("pipe.txt");
  // Opening the pipe would block for ever: the child is ended if it hangs.
  const TChildResult child = RunInChild(
      [&] {
        TScanlet scanlet;
        scanlet.Criteria().Files().SetLocation(tree.Root16());
        scanlet.Criteria().Files().SetFileName(u"*");
        scanlet.Criteria().Content().SetPhrase(u"phrase");
        TRecorder recorder(tree.Root16());
        recorder.Attach(scanlet);
        scanlet.Execute();
        return Joined(recorder.Events());
      },
      false, 60);
  ASSERT_TRUE(WIFEXITED(child.Status)) << "the search hung on the pipe";
  EXPECT_EQ(child.Output,
            Joined({"begin", "folder 1 ~/", "match ~/a.txt 0x20", "finish busy=1 aborted=0 level=0"}));
}

// ---- State, nesting and errors -------------------------------------------------------

TEST_F(ScanletTest, ExecuteWhileBusyIsIgnored) {
  TTempTree tree{"x.txt", "a/y.txt"};
  const TLines expected = {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "folder 2 ~/a/", "match ~/a/y.txt 0x20",
                           "finish busy=1 aborted=0 level=0"};
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*.txt");
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    bool busyInFinish = false;
    // From a handler of the walk and from OnSearchFinish: both while Busy.
    recorder.FolderHook = [](TScanlet& sender, const std::u16string&, TFolderIgnore&) { sender.Execute(); };
    recorder.FinishHook = [&](TScanlet& sender) {
      busyInFinish = sender.Busy();
      sender.Execute();
    };
    scanlet.SetThreaded(threaded);
    scanlet.Execute();
    if (threaded) {
      // And from the UI thread while the worker runs; later changes to the criteria do
      // not reach the running search either.
      scanlet.Execute();
      scanlet.Criteria().Files().SetFileName(u"*.none");
      ServeUntil(fDispatcher, scanlet);
    }
    EXPECT_TRUE(busyInFinish);
    EXPECT_EQ(Joined(Canonical(recorder.Events())), Joined(Canonical(expected)));
    EXPECT_FALSE(scanlet.Busy());

    // The component runs the next search as usual.
    scanlet.Criteria().Files().SetFileName(u"*.txt");
    recorder.FolderHook = nullptr;
    recorder.FinishHook = nullptr;
    Run(scanlet, threaded);
    TLines twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(Joined(Canonical(recorder.Events())), Joined(Canonical(twice)));
  }
}

TEST_F(ScanletTest, SetCriteriaCopiesTheCallersObject) {
  TTempTree tree{"x.txt", "y.dat"};
  TSearchCriteria mine;
  mine.Files().SetLocation(tree.Root16());
  mine.Files().SetFileName(u"*.txt");
  TScanlet scanlet;
  scanlet.SetCriteria(mine);
  mine.Files().SetFileName(u"*.dat");
  TRecorder recorder(tree.Root16());
  recorder.Attach(scanlet);
  Run(scanlet, false);
  EXPECT_EQ(recorder.Count("match ~/x.txt"), 1u);
  EXPECT_EQ(recorder.Count("match ~/y.dat"), 0u);
}

TEST_F(ScanletTest, StartsIdleWithItsDefaults) {
  TScanlet scanlet;
  EXPECT_FALSE(scanlet.Threaded());
  EXPECT_EQ(scanlet.ThreadPriority(), tpNormal);
  EXPECT_FALSE(scanlet.Busy());
  EXPECT_FALSE(scanlet.Aborted());
  EXPECT_EQ(scanlet.CurrentLevel(), 0);
  EXPECT_EQ(scanlet.Criteria().Files().FileName(), u"");
  EXPECT_TRUE(scanlet.Criteria().Files().Subfolders());
}

TEST_F(ScanletTest, GivesTheWorkerItsPriority) {
  TTempTree tree{"x.txt"};
  TScanlet scanlet;
  scanlet.Criteria().Files().SetLocation(tree.Root16());
  scanlet.SetThreadPriority(tpIdle);
  EXPECT_EQ(scanlet.ThreadPriority(), tpIdle);
  int workerNice = 0;
  scanlet.OnFolderChange = [&](TScanlet&, const std::u16string&, TFolderIgnore&) {
    errno = 0;
    workerNice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
  };
  Run(scanlet, true);
  EXPECT_EQ(workerNice, 19);
}

struct TThrowCase {
  const char* Name;
  std::function<void(TRecorder&)> Arm;
  TLines Expected;
};

TEST_F(ScanletTest, EndsTheSearchWhenAHandlerThrows) {
  TTempTree tree{"x.txt", "a/y.txt"};
  const std::vector<TThrowCase> cases = {
      {"OnFileMatch",
       [](TRecorder& r) {
         r.MatchHook = [](TScanlet&, const std::u16string&, const TSearchRec&) {
           throw std::runtime_error("disk on fire");
         };
       },
       {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "finish busy=1 aborted=0 level=0"}},
      {"OnFolderChange of a subfolder",
       [](TRecorder& r) {
         r.FolderHook = [](TScanlet& sender, const std::u16string&, TFolderIgnore&) {
           if (sender.CurrentLevel() == 2) throw std::runtime_error("disk on fire");
         };
       },
       {"begin", "folder 1 ~/", "match ~/x.txt 0x20", "folder 2 ~/a/", "finish busy=1 aborted=0 level=0"}},
  };
  for (const TThrowCase& row : cases) {
    for (const bool threaded : {false, true}) {
      SCOPED_TRACE(std::string(row.Name) + ", " + ModeName(threaded));
      std::vector<std::pair<std::u16string, std::u16string>> reports;
      std::thread::id reportThread;
      SetReporter([&](const std::u16string& caption, const std::u16string& message) {
        reports.emplace_back(caption, message);
        reportThread = std::this_thread::get_id();
      });
      TScanlet scanlet;
      scanlet.Criteria().Files().SetLocation(tree.Root16());
      scanlet.Criteria().Files().SetFileName(u"*.txt");
      TRecorder recorder(tree.Root16());
      recorder.Attach(scanlet);
      row.Arm(recorder);
      scanlet.SetThreaded(threaded);
      if (threaded) {
        // Shown on the worker through the program's error report; the search ends as usual.
        scanlet.Execute();
        ServeUntil(fDispatcher, scanlet);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, u"Zorvex");
        EXPECT_EQ(reports[0].second, u"disk on fire.");
        EXPECT_NE(reportThread, std::this_thread::get_id());
      } else {
        // OnSearchFinish first, then the exception reaches the caller.
        EXPECT_THROW(scanlet.Execute(), std::runtime_error);
        EXPECT_TRUE(reports.empty());
      }
      EXPECT_EQ(Joined(recorder.Events()), Joined(row.Expected));
      EXPECT_FALSE(scanlet.Busy());
      EXPECT_EQ(scanlet.CurrentLevel(), 0);

      // Nothing was left open or half-done: the next search runs in full.
      recorder.MatchHook = nullptr;
      recorder.FolderHook = nullptr;
      const std::size_t before = recorder.Events().size();
      Run(scanlet, threaded);
      EXPECT_EQ(recorder.Events().size() - before, 6u);
    }
  }
}

TEST_F(ScanletTest, ABeginThatFailsLeavesTheComponentIdle) {
  TTempTree tree{"x.txt"};
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*");
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    scanlet.OnSearchBegin = [](TScanlet&) { throw std::runtime_error("not now"); };
    scanlet.SetThreaded(threaded);
    EXPECT_THROW(scanlet.Execute(), std::runtime_error);
    EXPECT_FALSE(scanlet.Busy());
    EXPECT_TRUE(recorder.Events().empty());

    scanlet.OnSearchBegin = nullptr;
    Run(scanlet, threaded);
    EXPECT_EQ(recorder.Events(), (TLines{"folder 1 ~/", "match ~/x.txt 0x20", "finish busy=1 aborted=0 level=0"}));
  }
}

// ---- Abort -------------------------------------------------------------------------------

// A tree with enough matches that a search is still running when the test aborts it.
std::unique_ptr<TTempTree> WideTree() {
  auto tree = std::make_unique<TTempTree>();
  for (int folder = 0; folder < 20; ++folder) {
    for (int file = 0; file < 5; ++file) tree->Add("f" + std::to_string(folder) + "/" + std::to_string(file) + ".txt");
  }
  return tree;
}

// What every aborted search shows: abort before finish, finish last and telling of the
// abort, and no folder or match after the abort.
void ExpectAbortedShape(const TLines& events) {
  const auto abort = std::find(events.begin(), events.end(), "abort");
  ASSERT_NE(abort, events.end()) << Joined(events);
  EXPECT_EQ(std::count(events.begin(), events.end(), "abort"), 1);
  ASSERT_EQ(abort + 2, events.end()) << Joined(events);
  EXPECT_EQ(events.back(), "finish busy=1 aborted=1 level=0");
  EXPECT_EQ(events.front(), "begin");
}

TEST_F(ScanletTest, AbortStopsAThreadedSearchBeforeItReturns) {
  const auto tree = WideTree();
  TScanlet scanlet;
  scanlet.Criteria().Files().SetLocation(tree->Root16());
  scanlet.Criteria().Files().SetFileName(u"*.txt");
  TRecorder recorder(tree->Root16());
  recorder.Attach(scanlet);
  // The handlers hand their effects to the UI thread and wait for them, as a window does;
  // Abort must keep serving them while it waits for the lock.
  std::atomic<int> shown{0};
  std::atomic<bool> inHandler{false};
  std::thread::id matchThread;
  recorder.MatchHook = [&](TScanlet&, const std::u16string&, const TSearchRec&) {
    inHandler = true;
    matchThread = std::this_thread::get_id();
    OnUiThread(fDispatcher, [&] { ++shown; });
    inHandler = false;
  };
  recorder.FolderHook = [&](TScanlet&, const std::u16string&, TFolderIgnore&) {
    inHandler = true;
    OnUiThread(fDispatcher, [] {});
    inHandler = false;
  };
  std::size_t matchesAtAbort = 0;
  bool handlerRanDuringAbort = true;
  recorder.AbortHook = [&](TScanlet&) {
    handlerRanDuringAbort = inHandler;
    matchesAtAbort = recorder.Count("match ");
  };
  std::thread::id finishThread;
  recorder.FinishHook = [&](TScanlet&) { finishThread = std::this_thread::get_id(); };

  scanlet.SetThreaded(true);
  scanlet.Execute();
  ServeUntil(fDispatcher, scanlet, [&] { return shown >= 3; });
  scanlet.Abort();

  EXPECT_FALSE(scanlet.Busy());
  EXPECT_TRUE(scanlet.Aborted());
  ExpectAbortedShape(recorder.Events());
  EXPECT_LT(recorder.Count("match "), 100u);
  EXPECT_EQ(recorder.Count("match "), matchesAtAbort);
  EXPECT_FALSE(handlerRanDuringAbort);
  EXPECT_EQ(recorder.AbortThread(), std::this_thread::get_id());
  EXPECT_EQ(finishThread, std::this_thread::get_id());
  EXPECT_NE(matchThread, std::this_thread::get_id());

  // Nothing is left to come; a second Abort and one on the idle component do nothing.
  fDispatcher.ProcessPending(std::chrono::milliseconds(0));
  scanlet.Abort();
  TScanlet idle;
  idle.Abort();
  EXPECT_FALSE(idle.Aborted());
  const TLines events = recorder.Events();
  ExpectAbortedShape(events);

  // The next search clears Aborted and runs in full.
  recorder.MatchHook = nullptr;
  recorder.FolderHook = nullptr;
  Run(scanlet, true);
  EXPECT_FALSE(scanlet.Aborted());
  EXPECT_EQ(recorder.Count("match "), matchesAtAbort + 100);
}

TEST_F(ScanletTest, AbortFromAHandlerStopsAtTheNextCheck) {
  const auto tree = WideTree();
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(ModeName(threaded));
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree->Root16());
    scanlet.Criteria().Files().SetFileName(u"*.txt");
    TRecorder recorder(tree->Root16());
    recorder.Attach(scanlet);
    std::thread::id handlerThread;
    recorder.MatchHook = [&](TScanlet& sender, const std::u16string&, const TSearchRec&) {
      if (recorder.Count("match ") == 2) {
        handlerThread = std::this_thread::get_id();
        // On the worker this must not wait for its own thread.
        sender.Abort();
        EXPECT_TRUE(sender.Aborted());
        EXPECT_TRUE(sender.Busy());
        sender.Abort();
      }
    };
    Run(scanlet, threaded);
    EXPECT_EQ(recorder.Count("match "), 2u);
    ExpectAbortedShape(recorder.Events());
    EXPECT_EQ(recorder.AbortThread(), handlerThread);
    EXPECT_TRUE(scanlet.Aborted());
    EXPECT_FALSE(scanlet.Busy());
  }
}

TEST_F(ScanletTest, AStopEndsTheContentTestOfTheFileInHand) {
  // A 16 GiB file without data, searched for a phrase it does not hold: the body test
  // would read it for many seconds.
  TTempTree tree({"huge.txt"});
  ASSERT_EQ(truncate(tree.Path("huge.txt").c_str(), off_t(16) << 30), 0);
  struct TCase {
    const char* Mask;
    bool Threaded;
    bool FromOtherThread;  // RequestAbort from another thread, else Abort on the UI thread
  };
  for (const TCase row : {TCase{"*.txt", true, false}, TCase{"*.txt", false, true}, TCase{"*.txt", true, true}}) {
    SCOPED_TRACE(std::string(row.Mask) + (row.Threaded ? " threaded" : " caller's thread") +
                 (row.FromOtherThread ? ", RequestAbort" : ", Abort"));
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(FromUtf8(row.Mask));
    scanlet.Criteria().Content().SetPhrase(u"needle");
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    scanlet.SetThreaded(row.Threaded);
    std::atomic<bool> requested{false};
    std::chrono::steady_clock::time_point stopAt;
    std::thread stopper;
    if (row.FromOtherThread) {
      stopper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stopAt = std::chrono::steady_clock::now();
        scanlet.RequestAbort();
        requested = true;
      });
    }
    scanlet.Execute();
    if (row.Threaded && !row.FromOtherThread) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stopAt = std::chrono::steady_clock::now();
      scanlet.Abort();
    } else if (row.Threaded) {
      ServeUntil(fDispatcher, scanlet);
    }
    const auto ended = std::chrono::steady_clock::now();
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(scanlet.Busy());
    EXPECT_TRUE(scanlet.Aborted());
    EXPECT_LT(ended - stopAt, std::chrono::seconds(1));
    EXPECT_EQ(recorder.Count("match "), 0u);
    ExpectAbortedShape(recorder.Events());
  }
}

TEST_F(ScanletTest, DestroyingTheComponentStopsItsWorker) {
  const auto tree = WideTree();
  struct TCase {
    const char* Name;
    bool AbortOnWorker;  // the worker has aborted the search itself and its notice is on its way
  };
  for (const TCase row : {TCase{"while it walks", false}, TCase{"after an abort on the worker", true}}) {
    SCOPED_TRACE(row.Name);
    auto scanlet = std::make_unique<TScanlet>();
    scanlet->Criteria().Files().SetLocation(tree->Root16());
    scanlet->Criteria().Files().SetFileName(u"*.txt");
    TRecorder recorder(tree->Root16());
    recorder.Attach(*scanlet);
    std::atomic<int> shown{0};
    std::promise<void> abortedOnWorker;
    recorder.MatchHook = [&](TScanlet& sender, const std::u16string&, const TSearchRec&) {
      if (row.AbortOnWorker) {
        sender.Abort();
      } else {
        OnUiThread(fDispatcher, [&] { ++shown; });
      }
    };
    recorder.AbortHook = [&](TScanlet&) { abortedOnWorker.set_value(); };
    scanlet->SetThreaded(true);
    scanlet->Execute();
    if (row.AbortOnWorker) {
      // Not draining here: the termination notice stays queued until the destructor runs it.
      EXPECT_EQ(abortedOnWorker.get_future().wait_for(kWaitLimit), std::future_status::ready)
          << "no abort on the worker";
    } else {
      ServeUntil(fDispatcher, *scanlet, [&] { return shown >= 2; });
    }
    const std::size_t before = recorder.Events().size();
    scanlet.reset();

    // No begin, finish or abort event during destruction, and nothing queued is left
    // to run against the component that is gone.
    const TLines events = recorder.Events();
    for (std::size_t i = before; i < events.size(); ++i) {
      EXPECT_TRUE(events[i].rfind("folder ", 0) == 0 || events[i].rfind("match ", 0) == 0) << events[i];
    }
    EXPECT_EQ(recorder.Count("finish"), 0u);
    EXPECT_EQ(recorder.Count("abort"), row.AbortOnWorker ? 1u : 0u);
    while (fDispatcher.ProcessPending(std::chrono::milliseconds(0))) {
    }
  }
}


// ---- Read-ahead workers ------------------------------------------------------------

/// A random tree of folders, files (some holding the phrase), links to folders (cycles
/// among them), dangling links, unreadable folders and files that vanish once their folder
/// has been listed (named "vanish...": removed by the listing hook). Names that tell the
/// folder handler what to answer begin with "skipE", "skipS" or "skipB".
struct TRandomTree {
  explicit TRandomTree(unsigned seed) : Random(seed) { Grow("", 1); }

  void Grow(const std::string& folder, int depth) {
    const int files = Pick(depth == 1 ? 2 : 0, 6);
    for (int i = 0; i < files; ++i) {
      const std::string name = folder + (Pick(0, 7) == 0 ? "vanish" : "f") + std::to_string(Serial++) +
                               (Pick(0, 3) == 0 ? ".mp3" : ".txt");
      Tree.AddFile(name, Pick(0, 2) == 0 ? "hay needle hay" : "hay");
      if (name.find("vanish") != std::string::npos) Vanishing.insert(Tree.Path(name));
    }
    if (Pick(0, 4) == 0) Tree.AddLink(folder + "dangling" + std::to_string(Serial++), "nowhere");
    if (depth > 1 && Pick(0, 4) == 0) Tree.AddLink(folder + "up" + std::to_string(Serial++), "..");
    if (!Folders.empty() && Pick(0, 5) == 0)
      Tree.AddLink(folder + "jump" + std::to_string(Serial++), Tree.Path(Folders[Pick(0, int(Folders.size()) - 1)]));
    if (depth >= 5) return;
    const int subfolders = Pick(depth == 1 ? 2 : 0, depth == 1 ? 4 : 3);
    for (int i = 0; i < subfolders; ++i) {
      static const char* const kPrefixes[] = {"d", "d", "d", "d", "skipE", "skipS", "skipB", "locked"};
      const std::string name = folder + kPrefixes[Pick(0, 7)] + std::to_string(Serial++) + "/";
      Tree.AddFolder(name);
      Folders.push_back(name);
      Grow(name, depth + 1);
      if (name.find("locked") != std::string::npos) Tree.SetMode(name, 0);
    }
  }
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(Random); }

  std::mt19937 Random;
  TTempTree Tree;
  std::vector<std::string> Folders;
  std::set<std::string> Vanishing;  // full paths
  int Serial = 0;
};

/// Removes the vanishing files of each folder as soon as the folder has been listed, on
/// whichever thread listed it: they are listed but gone before they can be described.
void RemoveVanishingOnceListed(TRandomTree& random) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> folders;  // identity to path
  for (const std::string& file : random.Vanishing) {
    const std::string folder = file.substr(0, file.rfind('/') + 1);
    struct stat st{};
    if (stat(folder.c_str(), &st) == 0) folders[{st.st_dev, st.st_ino}] = folder;
  }
  auto vanishing = std::make_shared<std::set<std::string>>(random.Vanishing);
  auto lock = std::make_shared<std::mutex>();
  SetListingReadHook([folders, vanishing, lock](const TFolderListing& listing) {
    const auto found = folders.find({listing.Id().Device, listing.Id().Inode});
    if (found == folders.end()) return;
    const std::lock_guard<std::mutex> guard(*lock);
    for (std::size_t i = 0; i < listing.Count(); ++i) {
      const std::string path = found->second + std::string(listing.NameBytes(i));
      if (vanishing->erase(path) > 0) unlink(path.c_str());
    }
  });
}

/// The events of one search of `random` with `jobs` workers, as text; the vanishing files
/// are put back first.
std::string WalkWithJobs(TRandomTree& random, int jobs, bool threaded, unsigned seed, TQueueDispatcher& dispatcher) {
  for (const std::string& file : random.Vanishing) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  RemoveVanishingOnceListed(random);
  TScanlet scanlet;
  TFileCriteria& files = scanlet.Criteria().Files();
  files.SetLocation(random.Tree.Root16());
  files.SetFileName(seed % 3 == 0 ? u"*.txt;f*;*.mp3" : u"*");
  if (seed % 4 == 1) files.SetMinLevel(2);
  if (seed % 4 == 2) files.SetMaxLevel(3);
  if (seed % 2 == 0) scanlet.Criteria().Content().SetPhrase(u"needle");
  TRecorder recorder(random.Tree.Root16());
  recorder.Attach(scanlet);
  recorder.FolderHook = [](TScanlet&, const std::u16string& folder, TFolderIgnore& ignore) {
    const std::string path = EncodeFileName(folder);
    const std::size_t last = path.rfind('/', path.size() - 2) + 1;
    if (path.compare(last, 5, "skipE") == 0) ignore = fiJustThis;
    if (path.compare(last, 5, "skipS") == 0) ignore = fiJustSubfolders;
    if (path.compare(last, 5, "skipB") == 0) ignore = fiThisAndSubfolders;
  };
  scanlet.SetJobs(jobs);
  scanlet.SetThreaded(threaded);
  scanlet.Execute();
  if (threaded) ServeUntil(dispatcher, scanlet);
  SetListingReadHook({});
  return Joined(recorder.Events());
}

TEST_F(ScanletTest, ReadAheadWorkersGiveTheSerialWalksEventsOnRandomTrees) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TRandomTree random(seed);
    // As an unprivileged user, so that the locked folders cannot be read.
    const TChildResult child = RunInChild(
        [&] {
          std::string out;
          for (const bool threaded : {false, true}) {
            const std::string serial = WalkWithJobs(random, 1, threaded, seed, fDispatcher);
            const std::string ahead = WalkWithJobs(random, 8, threaded, seed, fDispatcher);
            if (serial != ahead) out += "differs:\n" + serial + "---\n" + ahead;
            // Automatic: workers join in the middle of the walk, one for each read that
            // waits on the (pretended) disk.
            auto reads = std::make_shared<std::atomic<int>>(0);
            SetDiskWaitHook([reads] { return ++*reads % 3 == 0; });
            const std::string joining = WalkWithJobs(random, 0, threaded, seed, fDispatcher);
            SetDiskWaitHook({});
            if (serial != joining) out += "differs as workers join:\n" + serial + "---\n" + joining;
          }
          return out;
        },
        true, 60);
    ASSERT_TRUE(WIFEXITED(child.Status)) << child.Output;
    EXPECT_EQ(child.Output, "");
  }
}

// Paths longer than the system takes whole, under a limit of open files that leaves room
// for a few workers and few kept handles: folders are reopened from their ancestors.
TEST_F(ScanletTest, ReadAheadWalksDeepChainsUnderALowLimitOfOpenFiles) {
  TTempTree tree;
  // Built inside each folder in turn: the full paths are too long for one call.
  auto addFile = [](int folder, const char* name, std::string_view content) {
    const int file = openat(folder, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, content.data(), content.size()), ssize_t(content.size()));
    close(file);
  };
  int fd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 300; ++i) {
    const std::string name = "level-directory-" + std::to_string(1000 + i);
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(child, 0);
    fd = child;
    if (i % 40 == 0) {
      ASSERT_EQ(mkdirat(fd, "side", 0755), 0);
      const int side = openat(fd, "side", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      addFile(side, "x.txt", "needle");
      close(side);
    }
  }
  addFile(fd, "deep.txt", "needle");
  close(fd);
  const TChildResult child = CountsUnderALowLimit(tree, {{1, false}, {8, false}, {8, true}}, fDispatcher);
  ASSERT_TRUE(WIFEXITED(child.Status)) << child.Output;
  EXPECT_EQ(child.Output, "309 folders, 9 matches\n309 folders, 9 matches\n309 folders, 9 matches\n");
}

// On a chain of single folders a worker that reads the next folder only makes the walk
// wait for it: the folder the walk takes next, and the first below one it waits for, are
// left to the walk. Here the workers' reads are slow, so the walk soon waits for one; from
// then on it reads every folder itself.
TEST_F(ScanletTest, ReadAheadLeavesTheWalksNextFolderToIt) {
  TTempTree tree;
  std::string path;
  for (int i = 0; i < 80; ++i) {
    path += "d" + std::to_string(i) + "/";
    tree.AddFile(path + "x.txt");
  }
  struct TReads {
    std::mutex Lock;
    std::size_t Walk = 0, Workers = 0;
  };
  auto reads = std::make_shared<TReads>();
  const std::thread::id walk = std::this_thread::get_id();
  SetListingReadHook([reads, walk](const TFolderListing& listing) {
    // The tree's folders only (not the process's list of open files).
    if (listing.Count() == 0 || (listing.NameBytes(0)[0] != 'd' && listing.NameBytes(0)[0] != 'x')) return;
    const bool onWalk = std::this_thread::get_id() == walk;
    if (!onWalk) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::lock_guard<std::mutex> guard(reads->Lock);
    ++(onWalk ? reads->Walk : reads->Workers);
  });
  TScanlet scanlet;
  scanlet.SetJobs(8);
  scanlet.Criteria().Files().SetLocation(tree.Root16());
  scanlet.Criteria().Files().SetFileName(u"*.txt");
  std::size_t matches = 0;
  scanlet.OnFileMatch = [&](TScanlet&, const std::u16string&, const TSearchRec&) { ++matches; };
  scanlet.Execute();
  SetListingReadHook({});
  EXPECT_EQ(matches, 80u);
  EXPECT_EQ(reads->Walk + reads->Workers, 81u);
  // A worker may read the target folder, and its first subfolder, before the walk waits.
  EXPECT_LE(reads->Workers, 2u);
}

// Workers join an automatic walk when its reads wait on a disk: a block read for every few
// folders, not one block in a stretch of many that the system had let go of.
TEST(ReadAhead, DiskWaitsAreAShareOfTheReads) {
  EXPECT_FALSE(ReadsWaitedOnDisk(0, 1));
  EXPECT_TRUE(ReadsWaitedOnDisk(8, 1));
  EXPECT_TRUE(ReadsWaitedOnDisk(1, 4));    // part of a block is a block read
  EXPECT_FALSE(ReadsWaitedOnDisk(8, 30));  // one block among thirty folders
  EXPECT_TRUE(ReadsWaitedOnDisk(64, 30));
}

std::size_t EntriesOf(const char* folder) {
  TFolderListing listing;
  return listing.Open(folder) ? listing.Count() : 0;
}

// Where two texts of lines part: the line number and the two lines.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t line = 1, at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) {
    if (a[at] == '\n') ++line;
    ++at;
  }
  const auto lineOf = [at](const std::string& text) {
    const std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = start == std::string::npos || at == 0 ? 0 : start + 1;
    return text.substr(from, text.find('\n', from) - from);
  };
  return "line " + std::to_string(line) + ":\n  " + lineOf(a) + "\n  " + lineOf(b) + "\n";
}

// A phrase search with workers opens only the files whose records pass the other tests,
// as the serial walk does: an excluded file and one below the size bound are never opened.
TEST_F(ScanletTest, ReadAheadOpensOnlyFilesThatPassTheRecordsTests) {
  TTempTree tree;
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (int i = 0; i < 6; ++i) {
    const std::string folder = "d" + std::to_string(i) + "/";
    tree.AddFile(folder + "skip.txt", std::string(5000, 'x') + " needle");
    tree.AddFile(folder + "small.txt", "needle");
    tree.AddFile(folder + "big.txt", std::string(5000, 'x') + " needle");
    ASSERT_GE(inotify_add_watch(watch, tree.Path(folder).c_str(), IN_OPEN), 0);
  }
  auto opened = [&] {
    std::map<std::string, int> count;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
      for (ssize_t pos = 0; pos < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + pos);
        if (e->len > 0) ++count[e->name];
        pos += ssize_t(sizeof(inotify_event) + e->len);
      }
    return count;
  };
  for (const int jobs : {1, 8}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    opened();
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*.txt");
    scanlet.Criteria().Files().SetExcluded({u"skip.txt"});
    scanlet.Criteria().Size().SetMin(2000);
    scanlet.Criteria().Content().SetPhrase(u"needle");
    scanlet.SetJobs(jobs);
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    scanlet.Execute();
    EXPECT_EQ(recorder.Count("match "), 6u);
    const std::map<std::string, int> count = opened();
    EXPECT_EQ(count.count("skip.txt"), 0u);
    EXPECT_EQ(count.count("small.txt"), 0u);
    EXPECT_EQ(count.count("big.txt") ? count.at("big.txt") : 0, 6);  // the watch does see the tests' opens
  }
  close(watch);
}

// What the tag reader reports about damaged tags comes in the serial walk's order, named
// by the file, however many workers read the tags.
TEST_F(ScanletTest, ReadAheadReportsDamagedTagsInTheWalksOrder) {
  // An ID3v2.4 frame whose flags ask for a group byte and a length that its size has no room for.
  const std::string frame = std::string("TIT2") + std::string("\0\0\0\2", 4) + std::string("\0\x41", 2) + "ab";
  const std::string body = frame + std::string(20, '\0');
  const std::string damaged = std::string("ID3\4\0\0\0\0\0", 9) + char(body.size()) + body + "needle";
  TTempTree tree;
  for (int i = 0; i < 40; ++i)
    for (const char* name : {"a.mp3", "b.mp3", "c.txt"})
      tree.AddFile("d" + std::to_string(i) + "/" + name, name[0] == 'c' ? "needle" : damaged);
  std::mutex lock;
  std::vector<std::string> lines;
  SetReporter([&](const std::u16string& caption, const std::u16string& message) {
    const std::lock_guard<std::mutex> guard(lock);
    const std::u16string* file = FileInHand();
    lines.push_back(ToUtf8(caption) + " " + (file != nullptr ? EncodeFileName(*file) : "?") + " " + ToUtf8(message));
  });
  std::string serial;
  for (const int jobs : {1, 8, 8, 8, 8, 8}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    lines.clear();
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*.mp3;*.txt");
    scanlet.Criteria().Content().SetPhrase(u"needle");
    scanlet.SetJobs(jobs);
    scanlet.Execute();
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    if (jobs == 1) {
      serial = text;
      ASSERT_EQ(lines.size(), 80u) << text;
      EXPECT_NE(lines[0].find("Error " + tree.Root()), std::string::npos) << lines[0];
    } else {
      EXPECT_EQ(text, serial);
    }
  }
  SetReporter({});
}

// Builds folders inside each other from `fd` down, `depth` levels, each named by `name`:
// the full paths grow past what the system takes in one call. `each` runs in every level
// (its handle given) after its chain folder was made; the handle of the deepest is returned.
int MakeChain(int fd, int depth, const std::function<std::string(int)>& name,
              const std::function<void(int, int)>& each = {}) {
  for (int i = 0; i < depth; ++i) {
    const std::string folder = name(i);
    if (mkdirat(fd, folder.c_str(), 0755) != 0) throw std::runtime_error("mkdirat " + folder);
    if (each) each(fd, i);
    const int child = openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    if (child < 0) throw std::runtime_error("openat " + folder);
    fd = child;
  }
  return fd;
}

void WriteAt(int folder, const std::string& name, std::string_view content) {
  const int file = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) throw std::runtime_error("openat " + name);
  if (write(file, content.data(), content.size()) != ssize_t(content.size())) throw std::runtime_error("write");
  close(file);
}

// Trees where the read-ahead's bookkeeping differs most from the serial walk's: every
// mode gives the events of --jobs 1, and leaves no handle open, also under a limit of
// open files far below the depth.
TEST_F(ScanletTest, ReadAheadGivesTheSerialEventsOnDeepNarrowWideAndHostileTrees) {
  struct TCase {
    const char* Name;
    std::function<void(TTempTree&)> Build;
    const char16_t* Masks;
    const char16_t* Phrase;
    rlim_t Limit;  // 0: as it is
    // Workers join the automatic walk once it has read a folder that holds an entry of
    // this name: from then on every read counts as one that waited on the disk.
    const char* JoinAt = nullptr;
  };
  const std::vector<TCase> cases = {
      {"chain of 1500 levels with a file every 100",
       [](TTempTree& tree) {
         const int fd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         close(MakeChain(fd, 1500, [](int i) { return "chain-level-directory-" + std::to_string(i); },
                         [](int at, int i) {
                           if (i % 100 == 0) WriteAt(at, "f" + std::to_string(i) + ".txt", "a needle");
                         }));
       },
       u"*.txt", u"needle", 0},
      {"comb of 400 levels under 64 open files",
       [](TTempTree& tree) {
         const int fd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         // Each level holds the chain and a side folder with a file; which one the
         // listing gives first is the file system's choice, so both orders occur.
         close(MakeChain(fd, 400, [](int i) { return "c" + std::to_string(i % 7); },
                         [](int at, int i) {
                           const std::string side = "side" + std::to_string(i % 5);
                           mkdirat(at, side.c_str(), 0755);
                           const int sideFd = openat(at, side.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                           WriteAt(sideFd, "x.txt", i % 3 == 0 ? "needle" : "hay");
                           close(sideFd);
                         }));
       },
       u"*.txt", u"needle", 64},
      {"comb of 300 levels with long names under 100 open files",
       [](TTempTree& tree) {
         const int fd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         close(MakeChain(fd, 300, [](int) { return std::string(40, 'n'); },
                         [](int at, int i) {
                           mkdirat(at, std::string(40, 's').c_str(), 0755);
                           WriteAt(at, "f.mp3", std::to_string(i));
                         }));
       },
       u"*.mp3;*", nullptr, 100},
      {"links at the end of a chain longer than the system's paths, workers joining there, under 64 open files",
       [](TTempTree& tree) {
         for (const char* name : {"t1/x.txt", "t2/x.txt", "t3/x.txt"}) tree.AddFile(name, "needle");
         const int fd = open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         // 45 levels of 101 bytes; the serial walk gives back the handles of the deeper half.
         const int last = MakeChain(fd, 45, [](int i) { return std::string(96, 'p') + std::to_string(1000 + i); });
         // Coming back from a link, ".." leads elsewhere: the folder is opened again from
         // the ones above it, whichever order the listing gives.
         for (const char* link : {"link1", "link2", "link3"})
           if (symlinkat(tree.Path(std::string("t") + link[4]).c_str(), last, link) != 0)
             throw std::runtime_error(std::string("symlinkat ") + link);
         mkdirat(last, "plain", 0755);
         const int plain = openat(last, "plain", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         WriteAt(plain, "x.txt", "needle");
         close(plain);
         close(last);
       },
       u"*.txt", u"needle", 64, "link1"},
      {"wide folders",
       [](TTempTree& tree) {
         for (int i = 0; i < 1500; ++i) tree.AddFile("wide/f" + std::to_string(i) + (i % 10 == 0 ? ".txt" : ".dat"));
         for (int i = 0; i < 400; ++i) tree.AddFile("subs/d" + std::to_string(i) + "/x.txt", "needle");
       },
       u"*.txt", nullptr, 0},
      {"hostile names",
       [](TTempTree& tree) {
         for (const char* name : {"new\nline/a.txt", "bad\xff\xfe/b.txt", "-dash/c.txt", "star*q?/d.txt",
                                  "sp ace/tab\tx.txt", "\xe4\xf6/\xc3\xa4.txt", ".hidden/.e.txt", "x/\x01.txt"})
           tree.AddFile(name, "needle");
         tree.AddLink("x/up", "..");
         tree.AddLink("x/gone", "nowhere");
       },
       u"*", u"needle", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempTree tree;
    c.Build(tree);
    const TChildResult child = RunInChild(
        [&] {
          if (c.Limit != 0) {
            const rlimit low{c.Limit, c.Limit};
            if (setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("setrlimit failed");
          }
          const std::size_t handles = EntriesOf("/proc/self/fd");
          auto joined = std::make_shared<std::atomic<bool>>(false);
          if (c.JoinAt != nullptr) {
            SetListingReadHook([joined, name = std::string(c.JoinAt)](const TFolderListing& listing) {
              for (std::size_t i = 0; i < listing.Count(); ++i)
                if (listing.NameBytes(i) == name) *joined = true;
            });
            SetDiskWaitHook([joined] { return joined->load(); });
          }
          std::string out, serial;
          for (const auto& [jobs, threaded] : {std::pair{1, false}, {0, false}, {8, false}, {8, true}}) {
            *joined = false;
            TScanlet scanlet;
            scanlet.Criteria().Files().SetLocation(tree.Root16());
            scanlet.Criteria().Files().SetFileName(c.Masks);
            if (c.Phrase != nullptr) scanlet.Criteria().Content().SetPhrase(c.Phrase);
            TRecorder recorder(tree.Root16());
            recorder.Attach(scanlet);
            scanlet.SetJobs(jobs);
            scanlet.SetThreaded(threaded);
            scanlet.Execute();
            if (threaded) ServeUntil(fDispatcher, scanlet);
            const std::string events = Joined(recorder.Events());
            const std::string mode = "jobs " + std::to_string(jobs) + (threaded ? " threaded" : "");
            if (jobs == 1) serial = events;
            else if (events != serial) out += mode + " differs: " + FirstDifference(serial, events);
            if (recorder.Count("folder ") < 3) out += mode + ": too few folders\n";
            if (EntriesOf("/proc/self/fd") != handles) out += mode + ": handles left open\n";
          }
          SetListingReadHook({});
          SetDiskWaitHook({});
          return out;
        },
        false, 240);
    ASSERT_TRUE(WIFEXITED(child.Status)) << child.Output;
    EXPECT_EQ(child.Output, "");
  }
}

// The automatic choice on a local tree starts no worker while the folders come from
// memory, and adds workers once reads wait on the disk.
TEST_F(ScanletTest, AutomaticReadAheadAddsWorkersWhileReadsWaitOnTheDisk) {
  TTempTree tree;
  for (int i = 0; i < 12; ++i) tree.AddFile("d" + std::to_string(i) + "/e/x.txt", "needle");
  std::thread([] {}).join();  // a sanitizer's runtime may start a thread of its own
  const std::size_t threads = EntriesOf("/proc/self/task");
  std::string first;
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "reads wait" : "reads from memory");
    const TDiskWaits disk(waits);
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*.txt");
    scanlet.Criteria().Content().SetPhrase(u"needle");
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    std::size_t most = 0;
    recorder.FolderHook = [&](TScanlet&, const std::u16string&, TFolderIgnore&) {
      most = std::max(most, EntriesOf("/proc/self/task"));
    };
    scanlet.Execute();
    EXPECT_EQ(recorder.Count("match "), 12u);
    if (waits) {
      EXPECT_GE(most, threads + 2) << "workers did not start";
      EXPECT_EQ(Joined(recorder.Events()), first);
    } else {
      EXPECT_EQ(most, threads) << "a worker started for a tree in memory";
      first = Joined(recorder.Events());
    }
    EXPECT_EQ(EntriesOf("/proc/self/task"), threads);
  }
}

// Workers busy with long content reads all over the tree: Abort returns soon, and the
// workers, their handles and their memory are gone with the search.
TEST_F(ScanletTest, AbortDuringReadAheadEndsSoonAndLeavesNothing) {
  TTempTree tree;
  for (int folder = 0; folder < 6; ++folder)
    for (int file = 0; file < 4; ++file) {
      const std::string name = "d" + std::to_string(folder) + "/big" + std::to_string(file) + ".txt";
      tree.AddFile(name);
      ASSERT_EQ(truncate(tree.Path(name).c_str(), off_t(4) << 30), 0);
    }
  // A sanitizer's runtime may start a thread of its own with the first thread: not counted.
  std::thread([] {}).join();
  const std::size_t handles = EntriesOf("/proc/self/fd");
  const std::size_t threads = EntriesOf("/proc/self/task");
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(ModeName(threaded));
    TScanlet scanlet;
    scanlet.Criteria().Files().SetLocation(tree.Root16());
    scanlet.Criteria().Files().SetFileName(u"*.txt");
    scanlet.Criteria().Content().SetPhrase(u"needle");
    scanlet.SetJobs(8);
    TRecorder recorder(tree.Root16());
    recorder.Attach(scanlet);
    std::chrono::steady_clock::time_point stopAt;
    std::thread stopper;
    if (threaded) {
      scanlet.SetThreaded(true);
      scanlet.Execute();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stopAt = std::chrono::steady_clock::now();
      scanlet.Abort();
    } else {
      stopper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopAt = std::chrono::steady_clock::now();
        scanlet.RequestAbort();
      });
      scanlet.Execute();
    }
    const auto took = std::chrono::steady_clock::now() - stopAt;
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(scanlet.Busy());
    // The goal is 100 ms; the bound leaves room for a machine busy with other work.
    EXPECT_LT(took, std::chrono::milliseconds(500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::printf("[ readahead ] %s abort took %lld ms\n", ModeName(threaded),
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    EXPECT_EQ(recorder.Count("match "), 0u);
    ExpectAbortedShape(recorder.Events());
    EXPECT_EQ(EntriesOf("/proc/self/fd"), handles);
    EXPECT_EQ(EntriesOf("/proc/self/task"), threads);
  }
}

}  // namespace
}  // namespace zorvex
