// zorvex-cli find, run as a user runs it: a real process on a real tree.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TRun {
  int status = -1;  // exit status
  std::string out, err;
};

// Starts zorvex-cli with `args`; stdout and stderr go to pipes.
class TChild {
 public:
  /// `prepare` runs in the child before the program starts (e.g. to change its folder).
  explicit TChild(const std::vector<std::string>& args, const std::function<void()>& prepare = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    fPid = fork();
    if (fPid == 0) {
      if (prepare) prepare();
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]), close(err[0]), close(out[1]), close(err[1]);
      std::vector<char*> argv{const_cast<char*>(ZORVEX_CLI_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(ZORVEX_CLI_PATH, argv.data());
      _exit(127);
    }
    close(out[1]), close(err[1]);
    fOut = out[0], fErr = err[0];
  }
  // Reads at least one chunk of stdout (the search has begun writing).
  std::string ReadSome() {
    char buffer[4096];
    const ssize_t n = read(fOut, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
  }
  void Signal(int sig) { kill(fPid, sig); }
  // Sends `sig` and waits (at most 10 s) until the process has taken it: it is no longer
  // pending in /proc, so its handler runs before the process does anything else.
  bool SignalAndWaitTaken(int sig) {
    kill(fPid, sig);
    const std::string status = "/proc/" + std::to_string(fPid) + "/status";
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(status);
      std::string line;
      bool pending = false;
      while (std::getline(in, line))
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
          pending = pending || std::stoull(line.substr(7), nullptr, 16) != 0;
      if (!pending) return true;
      usleep(10000);
    }
    return false;
  }
  TRun Finish(std::string already = {}) {
    TRun run;
    run.out = std::move(already) + Drain(fOut);
    run.err = Drain(fErr);
    int status = 0;
    waitpid(fPid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
  }

 private:
  static std::string Drain(int fd) {
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, size_t(n));
    close(fd);
    return all;
  }
  pid_t fPid = -1;
  int fOut = -1, fErr = -1;
};

TRun RunCli(const std::vector<std::string>& args) { return TChild(args).Finish(); }

class FindCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zorvex-cli-XXXXXX").string();
    fRoot = mkdtemp(pattern.data());
    fs::create_directories(fRoot / "Rock" / "Live");
    Write("Rock/Song.MP3", 1025);
    Write("Rock/Live/live.mp3", 0);
    Write("Rock/notes.txt", 10);
    Write("caf\xE9.mp3", 1024);  // not valid UTF-8
  }
  void TearDown() override { fs::remove_all(fRoot); }
  void Write(const std::string& name, size_t size) {
    std::ofstream(fRoot / name, std::ios::binary) << std::string(size, 'x');
    // A fixed time of day, so the line is known: 2024-03-01 18:22:04 local time.
    struct tm t {};
    t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 1, t.tm_hour = 18, t.tm_min = 22, t.tm_sec = 4, t.tm_isdst = -1;
    const timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
    utimensat(AT_FDCWD, (fRoot / name).c_str(), times, 0);
  }
  std::string Root() const { return fRoot.string() + "/"; }
  fs::path fRoot;
};

TEST_F(FindCommand, PrintsOneLinePerMatchWithTheListTexts) {
  const TRun run = RunCli({"find", "-m", "*.mp3", Root()});
  EXPECT_EQ(run.status, 0);
  // Order: the folder's own matches, then its subfolders; names as their bytes.
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = run.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(run.out.substr(at, nl - at));
  std::sort(lines.begin(), lines.end());
  const std::vector<std::string> expected{
      "Song.MP3\t" + Root() + "Rock/\t2KB\t2024-03-01 18:22:04",
      "caf\xE9.mp3\t" + Root() + "\t1KB\t2024-03-01 18:22:04",
      "live.mp3\t" + Root() + "Rock/Live/\t0KB\t2024-03-01 18:22:04",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_NE(run.err.find("3 folder(s) searched and 3 file(s) found - "), std::string::npos) << run.err;
}

TEST_F(FindCommand, EventsThreadedAndOptions) {
  const TRun events = RunCli({"find", "--events", "--threaded", "--max-level", "1", "-m", "*.txt;*.mp3",
                           "--exclude", "caf*", Root()});
  EXPECT_EQ(events.status, 0);
  EXPECT_EQ(events.out, "begin\nfolder\t1\t" + Root() + "\nfinish\n");

  const TRun folders = RunCli({"find", "--events", "--attributes", "d", "--min-level", "2", "-m", "*", Root()});
  EXPECT_EQ(folders.out, "begin\nfolder\t1\t" + Root() + "\nfolder\t2\t" + Root() + "Rock/\nmatch\t" + Root() +
                             "Rock/\tLive\t0x10\t0\nfolder\t3\t" + Root() + "Rock/Live/\nfinish\n");

  const TRun none = RunCli({"find", "-m", "", Root()});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");

  // Searched as an empty folder, said, and the search is no success.
  const TRun missing = RunCli({"find", Root() + "missing", "-l", Root()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("zorvex-cli find: cannot read folder '" + Root() + "missing/'\n", 0), 0u) << missing.err;
  EXPECT_NE(missing.out.find("Song.MP3"), std::string::npos);

  const TRun sized = RunCli({"find", "--min-size", "1", "--max-size", "1024", "-l", "<" + Root()});
  EXPECT_EQ(sized.out.substr(0, sized.out.find('\t')), "caf\xE9.mp3");
}

TEST_F(FindCommand, UsageErrorsNameTheOption) {
  struct Row {
    std::vector<std::string> args;
    std::string mentions;
  };
  const Row rows[] = {
      {{"find", "--bogus"}, "--bogus"},
      {{"find", "--max-size", "4294967296"}, "--max-size"},
      {{"find", "--min-size", "-1"}, "--min-size"},
      {{"find", "--modified-after", "2024-02-30"}, "--modified-after"},
      {{"find", "--created-before", "12:61"}, "--created-before"},
      {{"find", "--accessed-after", "yesterday"}, "--accessed-after"},
      {{"find", "--attributes", "x"}, "--attributes"},
      {{"find", "--flags", "0xZZ"}, "--flags"},
      {{"find", "-m"}, "-m"},
      {{"find", "--modified-after=-1:30"}, "--modified-after"},
      {{"find", "--modified-after", "12:-5"}, "--modified-after"},
      {{"find", "--created-before", "00:00:-1"}, "--created-before"},
      {{"find", "--accessed-before", "2024-03-10 +1:00"}, "--accessed-before"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mentions);
    const TRun run = RunCli(row.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(row.mentions), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// Bounds that the rules of the criteria turn into something else than the user most
// likely meant: the search runs as given, with one line on stderr saying what it means.
TEST_F(FindCommand, WarnsOfBoundsThatMeanSomethingElse) {
  struct Row {
    std::vector<std::string> args;
    std::string warning;  // empty: no warning
  };
  const Row rows[] = {
      {{"--modified-before", "2024-03-10 00:00"},
       "zorvex-cli find: --modified-before '2024-03-10 00:00' has no time of day and bounds the date alone: all of "
       "2024-03-10 passes\n"},
      {{"--created-before=2024-03-10 00:00:00"},
       "zorvex-cli find: --created-before '2024-03-10 00:00:00' has no time of day and bounds the date alone: all "
       "of 2024-03-10 passes\n"},
      {{"--accessed-after", "1899-12-30"}, "zorvex-cli find: --accessed-after '1899-12-30' is day zero, which means no bound\n"},
      {{"--modified-after", "00:00"}, "zorvex-cli find: --modified-after '00:00' is day zero, which means no bound\n"},
      {{"--modified-before", "1899-12-30 13:05"},
       "zorvex-cli find: --modified-before '1899-12-30 13:05' falls on day zero and bounds the time of day alone: "
       "13:05:00 on every day\n"},
      {{"--modified-after", "2024-03-10 00:00"}, ""},  // from the start of the day either way
      {{"--modified-before", "2024-03-10"}, ""},
      {{"--modified-before", "00:01"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    std::vector<std::string> args{"find", "-m", "*.mp3"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back(Root());
    const TRun run = RunCli(args);
    EXPECT_EQ(run.status, 0);
    const std::string warning = run.err.substr(0, run.err.rfind('\n', run.err.size() - 2) + 1);  // all but the summary
    EXPECT_EQ(warning, row.warning) << run.err;
  }
}

TEST_F(FindCommand, ADeletedCurrentFolderIsNamedNotSearched) {
  const fs::path gone = fRoot / "gone";
  fs::create_directory(gone);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"find"}, {"find", "-m", "*.mp3", "Rock"},
                                               {"find", "--include", "*.txt"}, {"find", "-l", "<"}}) {
    SCOPED_TRACE(args.size());
    const TRun run = TChild(args, [&] {
                       if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) _exit(99);
                     }).Finish();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zorvex-cli find: the current folder cannot be determined (No such file or directory)\n");
    fs::create_directory(gone);
  }
}

// The folders of the rows of a find run, in order.
std::vector<std::string> RowFolders(const std::string& out) {
  std::vector<std::string> folders;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const size_t tab = out.find('\t', at);
    folders.push_back(out.substr(tab + 1, out.find('\t', tab + 1) - tab - 1));
  }
  return folders;
}

// A location operand is one folder as written; the list syntax belongs to -l alone.
TEST_F(FindCommand, OperandsAreFoldersTakenAsWritten) {
  for (const char* folder : {"a;b/sub", "a", "b", "<lt/sub", "lt", " sp ", "sp", "~", ">gt", "gt"})
    fs::create_directories(fRoot / folder);
  for (const char* file : {"a;b/f.txt", "a;b/sub/f.txt", "a/f.txt", "b/f.txt", "<lt/f.txt", "<lt/sub/f.txt",
                           "lt/f.txt", " sp /f.txt", "sp/f.txt", "~/f.txt", ">gt/f.txt", "gt/f.txt"})
    Write(file, 1);
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> folders;  // relative to the root
  };
  const Row rows[] = {
      {{"a;b"}, {"a;b/", "a;b/sub/"}},
      {{"<lt"}, {"<lt/", "<lt/sub/"}},
      {{"--no-subfolders", "<lt"}, {"<lt/"}},
      {{" sp "}, {" sp /"}},
      {{"~"}, {"~/"}},
      {{">gt/"}, {">gt/"}},
      {{"--", "-m"}, {}},  // no such folder
      {{"-l", "a;<lt"}, {"a/", "lt/"}},
      {{"-l", " sp ; b"}, {"sp/", "b/"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    std::vector<std::string> args{"find", "-m", "*.txt"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const TRun run = TChild(args, [&] {
                       if (chdir(fRoot.c_str()) != 0) _exit(99);
                     }).Finish();
    std::vector<std::string> expected;
    for (const std::string& folder : row.folders) expected.push_back(Root() + folder);
    EXPECT_EQ(RowFolders(run.out), expected) << run.err;
  }
  const TRun empty = RunCli({"find", ""});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "zorvex-cli find: an empty location\n");
}

// Sets the last-write time of `path` to the local time given, with `nanoseconds`.
void SetModified(const fs::path& path, int year, int month, int day, int hour, int minute, int second, long nanoseconds) {
  struct tm t {};
  t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
  t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second, t.tm_isdst = -1;
  const timespec times[2] = {{mktime(&t), nanoseconds}, {mktime(&t), nanoseconds}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The time a row shows is the file's own, cut to the second; a bound is held against the
// file's own time with its milliseconds, not against the time shown: a file written at
// 12:00:00.5 shows as 12:00:00 and lies after an upper bound of 12:00:00.
TEST_F(FindCommand, BoundsCompareEachFileItsOwnTimeNotTheSecondShown) {
  struct Row {
    int year, month, day, hour, minute, second;
    long nanoseconds;
    std::string shown;
    std::string nextSecond;  // the bound that takes in the whole second shown
  };
  const Row rows[] = {
      {2024, 3, 1, 12, 0, 0, 500000000, "2024-03-01 12:00:00", "2024-03-01 12:00:01"},
      {2024, 3, 1, 23, 59, 58, 999999999, "2024-03-01 23:59:58", "2024-03-01 23:59:59"},
      {1975, 6, 1, 8, 30, 0, 0, "1975-06-01 08:30:00", "1975-06-01 08:30:01"},
      {2200, 1, 2, 3, 4, 5, 0, "2200-01-02 03:04:05", "2200-01-02 03:04:06"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    SetModified(fRoot / "Rock/notes.txt", row.year, row.month, row.day, row.hour, row.minute, row.second,
                row.nanoseconds);
    const TRun shown = RunCli({"find", "-m", "notes.txt", Root()});
    ASSERT_EQ(shown.out, "notes.txt\t" + Root() + "Rock/\t1KB\t" + row.shown + "\n");
    const bool wholeSecond = row.nanoseconds == 0;
    struct Bound {
      const char* option;
      std::string value;
      bool listed;
    };
    // Each bound as a full date and time and as a time of day alone.
    for (const bool timeOnly : {false, true}) {
      const auto value = [timeOnly](const std::string& full) { return timeOnly ? full.substr(11) : full; };
      const Bound bounds[] = {
          {"--modified-after", value(row.shown), true},
          {"--modified-before", value(row.shown), wholeSecond},
          {"--modified-before", value(row.nextSecond), true},
          {"--modified-after", value(row.nextSecond), false},
      };
      for (const Bound& bound : bounds) {
        const TRun bounded = RunCli({"find", "-m", "notes.txt", bound.option, bound.value, Root()});
        EXPECT_EQ(bounded.out, bound.listed ? shown.out : "") << bound.option << " " << bound.value;
      }
    }
  }
}

// Masks and word breaks see whole characters, also those beyond U+FFFF.
TEST_F(FindCommand, MasksAndWordsAreWholeCharacters) {
  std::ofstream(fRoot / "x\xF0\x9F\x98\x80.txt") << "x";                // x + an emoji
  std::ofstream(fRoot / "cjk.txt") << "\xF0\xA0\x80\x80word w\xC3\xB6rd\xF0\xA0\x80\x80";  // U+20000, a letter
  std::ofstream(fRoot / "emoji.txt") << "\xF0\x9F\x98\x80word\xF0\x9F\x98\x80w\xC3\xB6rd";  // U+1F600, no letter
  const std::string emojiName = "x\xF0\x9F\x98\x80.txt";
  const TRun masked = RunCli({"find", "--no-subfolders", "-m", "x?.txt", Root()});
  EXPECT_EQ(masked.out.substr(0, masked.out.find('\t')), emojiName);
  const TRun excluded = RunCli({"find", "--no-subfolders", "-m", "*.txt", "--exclude", "x?.txt", Root()});
  EXPECT_EQ(excluded.out.find(emojiName), std::string::npos) << excluded.out;
  EXPECT_NE(excluded.out.find("cjk.txt"), std::string::npos);
  for (const char* phrase : {"word", "w\xC3\xB6rd"}) {  // ASCII, and not
    SCOPED_TRACE(phrase);
    const TRun words = RunCli({"find", "--no-subfolders", "-m", "*.txt", "--whole-word", "-p", phrase, Root()});
    EXPECT_EQ(words.out.substr(0, words.out.find('\t')), "emoji.txt");
    EXPECT_EQ(std::count(words.out.begin(), words.out.end(), '\n'), 1) << words.out;
  }
}

TEST_F(FindCommand, APseudoFileOfSizeZeroIsReadToTheEndOfItsData) {
  const TRun run = RunCli({"find", "--no-subfolders", "-m", "status", "-p", "VmRSS", "/proc/self/"});
  EXPECT_EQ(run.out.substr(0, run.out.find('\t', 7)), "status\t/proc/self/");
}

TEST_F(FindCommand, InterruptCancelsTheSearch) {
  // Enough folders that the events fill the pipe: the child waits for the reader, so
  // the interrupt arrives while the walk is in progress.
  const std::string longName(200, 'f');
  for (int i = 0; i < 3000; ++i) fs::create_directory(fRoot / (longName + std::to_string(i)));
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded);
    std::vector<std::string> args{"find", "--events", Root()};
    if (threaded) args.insert(args.begin() + 1, "--threaded");
    TChild child(args);
    std::string first = child.ReadSome();
    ASSERT_FALSE(first.empty());
    // The child stays blocked on the full pipe until the interrupt has been taken, so
    // the walk cannot end before it (however loaded the machine).
    ASSERT_TRUE(child.SignalAndWaitTaken(SIGINT));
    const TRun run = child.Finish(std::move(first));
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err.rfind("Search cancelled - ", 0), 0u) << run.err;
    EXPECT_LT(std::count(run.out.begin(), run.out.end(), '\n'), 3000);
    EXPECT_NE(run.out.find("abort\nfinish\n"), std::string::npos);
  }
}

}  // namespace
