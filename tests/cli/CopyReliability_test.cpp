// What a copy guarantees when things go wrong: a process killed midway, a write that
// fails midway, Ctrl-C. Targets are absent, as they were, or complete; sources never change.
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <utime.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/cli/CliProcess.h"
#include "tests/collect/CaseInsensitiveMount.h"
#include "tests/collect/FileChecks.h"
#include "tests/search/TempTree.h"

namespace zorvex {
namespace {

using test::RunCli;
using test::TCliProcess;
using test::TCliRun;
using test::Exists;
using test::Listing;
using test::ReadFile;

// A checksum of a file's bytes (FNV-1a over 64-bit words), compared before and after each run.
std::uint64_t Checksum(const std::string& path) {
  std::uint64_t hash = 1469598103934665603ull;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return 0;
  std::vector<std::uint64_t> words(1 << 17);
  for (std::size_t n; (n = std::fread(words.data(), 1, words.size() * 8, in)) > 0;) {
    if (n % 8 != 0) std::memset(reinterpret_cast<char*>(words.data()) + n, 0, 8 - n % 8);
    for (std::size_t i = 0; i < (n + 7) / 8; ++i) hash = (hash ^ words[i]) * 1099511628211ull;
    hash ^= n;
  }
  std::fclose(in);
  return hash;
}

// A file of `megabytes` MiB whose bytes differ from block to block.
void WriteLargeFile(const std::string& path, int megabytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (int m = 0; m < megabytes; ++m) {
    for (std::size_t i = 0; i < block.size(); i += 64) block[i] = char(m * 31 + int(i >> 6));
    out.write(block.data(), std::streamsize(block.size()));
  }
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the process holds a file open inside `folder` (its copy under way); false
// when the process ended first or nothing showed within the time.
bool WaitForWriteInto(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && !Ended(pid)) {
    for (const std::string& fd : Listing(fds)) {
      char target[4096];
      const ssize_t n = ::readlink((fds + fd).c_str(), target, sizeof target);
      if (n > 0 && std::string_view(target, std::size_t(n)).starts_with(folder)) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Whether the process holds `path` open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  for (const std::string& fd : Listing(fds)) {
    char target[4096];
    const ssize_t n = ::readlink((fds + fd).c_str(), target, sizeof target);
    if (n > 0 && std::string_view(target, std::size_t(n)) == path) return true;
  }
  return false;
}

// Waits until the copy writes into `folder`, then halts it (SIGSTOP) and answers whether
// it was caught still reading `source`. A busy test machine may put this process aside
// long enough for the whole run to end first; such a round proves nothing, so the
// process is let go on (SIGCONT) and the caller tries another one.
bool CatchMidCopy(TCliProcess& copy, const std::string& folder, const std::string& source) {
  if (!WaitForWriteInto(copy.Pid(), folder)) return false;
  copy.Signal(SIGSTOP);
  siginfo_t info{};
  // WNOWAIT: an ended process stays for Finish to collect.
  if (::waitid(P_PID, id_t(copy.Pid()), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 || info.si_code != CLD_STOPPED)
    return false;
  if (HoldsOpen(copy.Pid(), source)) return true;
  copy.Signal(SIGCONT);
  return false;
}

// Follows the process's system calls (ptrace) and kills it with SIGKILL as soon as a
// rename of it has succeeded: a copy then has its name, and nothing the process meant to
// do after the rename is done. True when it was killed so; false when it ended first or
// cannot be followed (`why` says which), its end left for TCliProcess::Finish to collect.
bool KillRightAfterRename(pid_t pid, std::string& why) {
  if (::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    why = std::string("cannot follow the process (ptrace): ") + std::strerror(errno);
    return false;
  }
  ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
  long entered = -1;  // the call the process is in
  int signal = 0;     // to be delivered when it goes on
  for (;;) {
    siginfo_t info{};
    // Looked at without collecting, so that an end stays for Finish.
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0 || info.si_code == CLD_EXITED ||
        info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      why = "the run ended before a rename";
      return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);  // the stop just seen
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info call{};
      ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call);
      if (call.op == PTRACE_SYSCALL_INFO_ENTRY) entered = long(call.entry.nr);
      if (call.op == PTRACE_SYSCALL_INFO_EXIT && call.exit.rval == 0 &&
          (entered == SYS_rename || entered == SYS_renameat || entered == SYS_renameat2)) {
        ::kill(pid, SIGKILL);
        return true;
      }
    } else if (status >> 16 == 0 && WSTOPSIG(status) != SIGTRAP) {
      signal = WSTOPSIG(status);  // a signal for the process: passed on
    }
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    signal = 0;
  }
}

// A process started while this lives runs its leak check (of the sanitizer builds) off:
// the check cannot run in a process followed with ptrace, and would fail its exit.
class TNoLeakCheck {
 public:
  TNoLeakCheck() {
    const char* old = std::getenv("ASAN_OPTIONS");
    if (old != nullptr) fOld = old;
    fHad = old != nullptr;
    ::setenv("ASAN_OPTIONS", (fOld + (fOld.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  }
  ~TNoLeakCheck() {
    if (fHad)
      ::setenv("ASAN_OPTIONS", fOld.c_str(), 1);
    else
      ::unsetenv("ASAN_OPTIONS");
  }
  TNoLeakCheck(const TNoLeakCheck&) = delete;
  TNoLeakCheck& operator=(const TNoLeakCheck&) = delete;

 private:
  std::string fOld;
  bool fHad = false;
};

// An MP3 file's bytes: an ID3v2.3 tag naming the artist and album, then `megabytes` MiB
// of audio that differ with `seed`.
std::string TaggedSong(const std::string& artist, const std::string& album, int megabytes, int seed) {
  auto frame = [](const char* id, const std::string& text) {
    const std::size_t size = text.size() + 1;  // encoding byte (0: Latin-1), text
    return std::string(id, 4) + char(size >> 24) + char(size >> 16) + char(size >> 8) + char(size) +
           std::string(2, '\0') + '\0' + text;
  };
  const std::string frames = frame("TPE1", artist) + frame("TALB", album);
  const std::size_t n = frames.size();  // well below 2^21: four 7-bit digits
  std::string song = std::string("ID3\x03\0\0", 6) + char(n >> 21 & 0x7F) + char(n >> 14 & 0x7F) +
                     char(n >> 7 & 0x7F) + char(n & 0x7F) + frames;
  std::string block(std::size_t(megabytes) << 20, '\0');
  for (std::size_t i = 0; i < block.size(); i += 61) block[i] = char(seed * 7 + int(i >> 12));
  return song + block;
}

// Every regular file below `root` (paths relative to it), hidden ones included.
std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

class CopyReliability : public ::testing::Test {
 protected:
  // Copies a small library (two discs with songs of the same names, which share one
  // "ARTIST - ALBUM" folder, and a file without a tag) into `dest`, killing the copy
  // with SIGKILL 20 times at random moments while it copies; a run that ends before
  // it is killed starts the destination afresh. After each kill every visible file is
  // a complete copy of a source. Then a run to the end: every source unchanged, every
  // source copied exactly once (by checksum: no "NAME (2).EXT" made for a copy already
  // there), no hidden partial copy left, and one more run copies nothing. With
  // `afterRename`, every other kill comes right after a copy got its name, before the
  // time it is to keep is given again (fusefat sets the time of a file it renames).
  void KillTwentyTimesAndRunAgain(const std::string& dest, bool afterRename = false) {
    const std::vector<std::pair<std::string, std::string>> library = {
        {"CD1/01 Intro.mp3", TaggedSong("Abba", "Gold", 12, 1)}, {"CD1/02 Song.mp3", TaggedSong("Abba", "Gold", 6, 2)},
        {"CD2/01 Intro.mp3", TaggedSong("Abba", "Gold", 12, 3)}, {"CD2/02 Song.mp3", TaggedSong("Abba", "Gold", 6, 4)},
        {"CD2/notes.txt", "no tag"}};
    std::string rows;
    std::multiset<std::uint64_t> sources;
    for (const auto& [path, content] : library) {
      fTree.AddFile("lib/" + path, content);
      // A time long past: a copy that got the time of its rename differs from it.
      const utimbuf old{978307200, 978307200};  // 2001-01-01
      ::utime(fTree.Path("lib/" + path).c_str(), &old);
      sources.insert(Checksum(fTree.Path("lib/" + path)));
      const std::size_t slash = path.find('/');
      rows += path.substr(slash + 1) + "\t" + fTree.Path("lib/" + path.substr(0, slash + 1)) + "\t" +
              std::to_string((content.size() + 1023) / 1024) + "KB\n";
    }
    const std::vector<std::string> args = {"copy", "--dest", dest, "--from-rows", "-"};
    // Whether every visible file below dest is a complete copy of a source.
    auto onlyCompleteCopies = [&] {
      for (const std::string& file : FilesBelow(dest)) {
        if (std::filesystem::path(file).filename().string().starts_with(".zorvex-")) continue;
        if (sources.count(Checksum(dest + "/" + file)) == 0) return ::testing::AssertionFailure() << file << " is partial";
      }
      return ::testing::AssertionSuccess();
    };

    std::mt19937 random(20);
    int kills = 0;
    for (int attempt = 0; attempt < 200 && kills < 20; ++attempt) {
      const bool follow = afterRename && kills % 2 == 0;
      std::optional<TNoLeakCheck> noLeakCheck;
      if (follow) noLeakCheck.emplace();
      TCliProcess copy(args, rows);
      noLeakCheck.reset();
      if (follow) {
        std::string why;
        if (!KillRightAfterRename(copy.Pid(), why) && why.starts_with("cannot")) GTEST_SKIP() << why;
      } else if (WaitForWriteInto(copy.Pid(), dest + "/")) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        copy.Signal(SIGKILL);
      }
      const TCliRun run = copy.Finish();
      if (run.Status == 128 + SIGKILL) {
        ++kills;
        EXPECT_TRUE(onlyCompleteCopies()) << "after kill " << kills;
      } else {
        ASSERT_EQ(run.Status, 0) << run.Err;
        std::filesystem::remove_all(dest);  // all copied: the next round starts afresh
      }
    }
    ASSERT_EQ(kills, 20) << "the copy was not caught copying often enough";

    const TCliRun again = RunCli(args, rows);
    EXPECT_EQ(again.Status, 0) << again.Err;
    std::multiset<std::uint64_t> copies;
    for (const std::string& file : FilesBelow(dest)) {
      EXPECT_FALSE(std::filesystem::path(file).filename().string().starts_with(".zorvex-")) << file;
      copies.insert(Checksum(dest + "/" + file));
    }
    EXPECT_EQ(copies, sources) << "every source copied exactly once";
    // Two sources want each name here: a third file at one is a copy made twice.
    for (const std::string& file : FilesBelow(dest)) EXPECT_EQ(file.find(" (3)"), std::string::npos) << file;
    for (const auto& [path, content] : library) EXPECT_TRUE(ReadFile(fTree.Path("lib/" + path)) == content) << path;

    const std::vector<std::string> before = FilesBelow(dest);
    const TCliRun third = RunCli(args, rows);
    EXPECT_EQ(third.Status, 0) << third.Err;
    EXPECT_EQ(third.Err, "0 copied, 5 present, 0 same file, 0 failed\n");
    EXPECT_EQ(FilesBelow(dest), before);
  }

  static constexpr int kMegabytes = 96;
  static constexpr int kRounds = 5;
  TTempTree fTree{"src/a/"};
};

TEST_F(CopyReliability, KilledTwentyTimesOnTheDisk) { KillTwentyTimesAndRunAgain(fTree.Path("dest")); }

TEST_F(CopyReliability, KilledTwentyTimesOnATmpfs) {
  fTree.AddFolder("dest/");
  if (::mount("tmpfs", fTree.Path("dest").c_str(), "tmpfs", 0, "size=256m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  KillTwentyTimesAndRunAgain(fTree.Path("dest/out"));
  ::umount2(fTree.Path("dest").c_str(), MNT_DETACH);
}

// FUSE file systems have no unnamed files: the copy is written under a hidden name,
// which a killed copy leaves behind and the next run removes.
TEST_F(CopyReliability, KilledTwentyTimesOnExfat) {
  test::TCaseInsensitiveMount mount(fTree.Root(), 256);
  if (!mount.Mounted()) GTEST_SKIP() << "no exFAT image to test on: " << mount.Why();
  KillTwentyTimesAndRunAgain(mount.Root() + "dest");
}

TEST_F(CopyReliability, KilledTwentyTimesOnFat) {
  test::TFatImageMount mount(fTree.Root(), 256);
  if (!mount.Mounted()) GTEST_SKIP() << "no FAT image to test on: " << mount.Why();
  KillTwentyTimesAndRunAgain(mount.Root() + "dest", true);
}

// Two copy runs at once into one folder of an exFAT drive, through FUSE, whose driver
// cannot refuse a rename over an existing name: every name is wanted by one file of each
// run. Each name goes to one file, the other takes "NAME (2).EXT"; no copy replaces
// another, and every "=> " line names the file holding that row's bytes.
TEST_F(CopyReliability, TwoRunsAtOnceOnExfatLoseNoCopy) {
  test::TCaseInsensitiveMount mount(fTree.Root(), 64);
  if (!mount.Mounted()) GTEST_SKIP() << "no exFAT image to test on: " << mount.Why();
  constexpr int kFiles = 40;
  constexpr int kRuns = 20;
  // The two runs' files of one name differ in size, so neither passes for the other's copy.
  std::string rows[2];
  std::map<std::string, std::uint64_t> sourceSums;  // "run/name" -> checksum
  std::multiset<std::uint64_t> sources;
  for (int run = 0; run < 2; ++run) {
    const std::string folder = "lib" + std::to_string(run) + "/disc/";
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "track" + std::to_string(i) + ".mp3";
      fTree.AddFile(folder + name, std::string(std::size_t(2000 + 2 * i + run), char('a' + run + i % 20)));
      const std::uint64_t sum = Checksum(fTree.Path(folder + name));
      sourceSums[std::to_string(run) + "/" + name] = sum;
      sources.insert(sum);
      rows[run] += name + "\t" + fTree.Path(folder) + "\t2KB\n";
    }
  }
  const std::string dest = mount.Root() + "dest";
  for (int round = 0; round < kRuns; ++round) {
    std::filesystem::remove_all(dest);
    TCliProcess first({"copy", "--naming", "path", "--dest", dest, "--from-rows", "-"}, rows[0]);
    TCliProcess second({"copy", "--naming", "path", "--dest", dest, "--from-rows", "-"}, rows[1]);
    const TCliRun runs[2] = {first.Finish(), second.Finish()};
    std::set<std::string> logged;
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(runs[run].Status, 0) << runs[run].Err;
      std::istringstream lines(runs[run].Out);
      int count = 0;
      for (std::string line; std::getline(lines, line); ++count) {
        const std::size_t mark = line.find('\t'), path = line.find('\t', mark + 1);
        ASSERT_EQ(line.substr(mark + 1, path - mark - 1), "=> ") << line;
        const std::string target = line.substr(path + 1);
        const std::string name = target.substr(target.rfind('/') + 1);
        const std::string row = "track" + std::to_string(std::stoi(line.substr(0, mark)) - 1) + ".mp3";
        EXPECT_TRUE(name == row || name == row.substr(0, row.size() - 4) + " (2).mp3") << line;
        EXPECT_EQ(Checksum(target), sourceSums[std::to_string(run) + "/" + row]) << "round " << round << ": " << line;
        EXPECT_TRUE(logged.insert(target).second) << "logged by both runs: " << target;
      }
      EXPECT_EQ(count, kFiles);
    }
    std::multiset<std::uint64_t> copies;
    for (const std::string& file : FilesBelow(dest)) copies.insert(Checksum(dest + "/" + file));
    ASSERT_EQ(copies, sources) << "round " << round << ": every file copied exactly once";
  }
}

// Two runs of the same rows at once onto a FAT drive through fusefat, whose driver gives a
// file it renames the time of the rename: a run that meets the other's copy before its
// time is given again must still know it for its source's copy. Each file is copied
// once, no "NAME (2).EXT" is made, and no part file or note is left.
TEST_F(CopyReliability, TwoRunsOfTheSameRowsAtOnceOnFatCopyEachFileOnce) {
  test::TFatImageMount mount(fTree.Root(), 64);
  if (!mount.Mounted()) GTEST_SKIP() << "no FAT image to test on: " << mount.Why();
  constexpr int kFiles = 20;
  constexpr int kRounds = 10;
  std::string rows;
  std::map<std::string, std::uint64_t> sums;  // name -> checksum
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "track" + std::to_string(i) + ".mp3";
    fTree.AddFile("lib/disc/" + name, std::string(std::size_t(3000 + 7 * i), char('a' + i)));
    const utimbuf old{978307200, 978307200};  // 2001-01-01: a copy that has the time of its rename differs
    ::utime(fTree.Path("lib/disc/" + name).c_str(), &old);
    sums[name] = Checksum(fTree.Path("lib/disc/" + name));
    rows += name + "\t" + fTree.Path("lib/disc/") + "\t3KB\n";
  }
  const std::string dest = mount.Root() + "dest";
  const std::vector<std::string> args = {"copy", "--naming", "path", "--dest", dest, "--from-rows", "-"};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(dest);
    TCliProcess first(args, rows), second(args, rows);
    const TCliRun runs[2] = {first.Finish(), second.Finish()};
    for (const TCliRun& run : runs) {
      EXPECT_EQ(run.Status, 0) << run.Err;
      std::istringstream lines(run.Out);
      int count = 0;
      for (std::string line; std::getline(lines, line); ++count) {
        const std::size_t mark = line.find('\t'), path = line.find('\t', mark + 1);
        const std::string row = "track" + std::to_string(std::stoi(line.substr(0, mark)) - 1) + ".mp3";
        const std::string markText = line.substr(mark + 1, path - mark - 1);
        EXPECT_TRUE(markText == "=> " || markText == "(OK1!) ") << line;
        EXPECT_EQ(line.substr(path + 1), dest + "/disc/" + row);
      }
      EXPECT_EQ(count, kFiles);
    }
    std::map<std::string, std::uint64_t> copies;  // every file below dest, hidden ones included
    for (const std::string& file : FilesBelow(dest))
      copies[file.substr(file.find('/') + 1)] = Checksum(dest + "/" + file);
    ASSERT_EQ(copies, sums);
  }
}

TEST_F(CopyReliability, AWriteThatFailsMidwayGivesAFailureAndNoPartialFile) {
  WriteLargeFile(fTree.Path("src/a/big.bin"), 4);
  fTree.AddFile("src/a/small.bin", "fits");
  const std::uint64_t before = Checksum(fTree.Path("src/a/big.bin"));
  const std::string rows = "big.bin\t" + fTree.Path("src/a/") + "\t4096KB\nsmall.bin\t" + fTree.Path("src/a/") +
                           "\t1KB\n";
  const TCliRun run = RunCli({"copy", "--dest", fTree.Path("dest"), "--naming", "path", "--from-rows", "-"}, rows,
                             1 << 20);  // RLIMIT_FSIZE: 1 MiB
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_EQ(run.Out, "1\t(3!) \t" + fTree.Path("dest/a/big.bin") + "\n2\t=> \t" + fTree.Path("dest/a/small.bin") + "\n");
  EXPECT_EQ(Listing(fTree.Path("dest/a")), std::vector<std::string>{"small.bin"});
  EXPECT_EQ(Checksum(fTree.Path("src/a/big.bin")), before);
}

TEST_F(CopyReliability, CtrlCStopsTheRunWithStatus130) {
  WriteLargeFile(fTree.Path("src/a/large.bin"), kMegabytes);
  fTree.AddFile("src/a/later.bin", "later");
  const std::uint64_t before = Checksum(fTree.Path("src/a/large.bin"));
  const std::string rows = "large.bin\t" + fTree.Path("src/a/") + "\t0KB\nlater.bin\t" + fTree.Path("src/a/") +
                           "\t1KB\n";
  TCliRun run;
  bool caught = false;
  for (int round = 0; round < kRounds && !caught; ++round) {
    std::filesystem::remove_all(fTree.Path("dest"));
    TCliProcess copy({"copy", "--dest", fTree.Path("dest"), "--naming", "path", "--from-rows", "-"}, rows);
    caught = CatchMidCopy(copy, fTree.Path("dest/a/"), fTree.Path("src/a/large.bin"));
    if (caught) {
      copy.Signal(SIGINT);  // taken as soon as the process goes on
      copy.Signal(SIGCONT);
    }
    run = copy.Finish();
  }
  ASSERT_TRUE(caught) << "the copy was never caught midway in " << kRounds << " rounds";
  EXPECT_EQ(run.Status, 130) << run.Err;
  EXPECT_FALSE(Exists(fTree.Path("dest/a/later.bin")));
  // The large copy either finished before the stop was seen (and was logged) or left nothing.
  if (Exists(fTree.Path("dest/a/large.bin"))) {
    EXPECT_EQ(Checksum(fTree.Path("dest/a/large.bin")), before);
    EXPECT_EQ(run.Out, "1\t=> \t" + fTree.Path("dest/a/large.bin") + "\n");
  } else {
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_NE(run.Err.find("Stopped - "), std::string::npos) << run.Err;
  EXPECT_EQ(Listing(fTree.Path("dest/a")).size(), Exists(fTree.Path("dest/a/large.bin")) ? 1u : 0u);
}

}  // namespace
}  // namespace zorvex
