// What a copy guarantees when things go wrong: a process killed midway, a write that
// fails midway, Ctrl-C. Targets are absent, as they were, or complete; sources never change.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Waits until the process holds a file open inside `folder` (its copy under way); false
// when the process ended first or nothing showed within the time.
bool WaitForWriteInto(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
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

class CopyReliability : public ::testing::Test {
 protected:
  // Kills a copy of a large file midway, then checks the target and runs again.
  // `namedPart`: the file system has no unnamed files, so a killed copy leaves its hidden file.
  void KillMidwayAndRunAgain(const std::string& dest, bool namedPart) {
    const std::string source = fTree.Path("src/a/large.bin");
    const std::uint64_t before = Checksum(source);
    const std::vector<std::string> args = {"copy", "--dest", dest, "--naming", "path", "--from-rows", "-"};
    const std::string rows = "large.bin\t" + fTree.Path("src/a/") + "\t" + std::to_string(kMegabytes * 1024) + "KB\n";
    bool caught = false;
    for (int round = 0; round < kRounds && !caught; ++round) {
      std::filesystem::remove_all(dest);
      TCliProcess copy(args, rows);
      caught = CatchMidCopy(copy, dest + "/a/", source);
      if (caught) copy.Signal(SIGKILL);
      const int status = copy.Finish().Status;
      if (caught) EXPECT_EQ(status, 128 + SIGKILL);
    }
    ASSERT_TRUE(caught) << "the copy was never caught midway in " << kRounds << " rounds";
    // Killed at any moment: the target is absent or complete, never partial.
    const std::string target = dest + "/a/large.bin";
    if (Exists(target)) EXPECT_EQ(Checksum(target), before);
    else EXPECT_EQ(Listing(dest + "/a").size(), namedPart ? 1u : 0u);
    EXPECT_EQ(Checksum(source), before);

    const TCliRun again = RunCli(args, rows);
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(Checksum(target), before);
    EXPECT_EQ(Checksum(source), before);
    // A partial copy left by the killed run was cleaned up by the second.
    EXPECT_EQ(Listing(dest + "/a"), std::vector<std::string>{"large.bin"});
  }

  static constexpr int kMegabytes = 96;
  static constexpr int kRounds = 5;
  TTempTree fTree{"src/a/"};
};

TEST_F(CopyReliability, KilledMidwayLeavesNoPartialTarget) {
  WriteLargeFile(fTree.Path("src/a/large.bin"), kMegabytes);
  KillMidwayAndRunAgain(fTree.Path("dest"), false);
}

// FUSE file systems have no unnamed files: the copy is written under a hidden name,
// which a killed copy leaves behind and the next run removes.
TEST_F(CopyReliability, KilledMidwayOnAFileSystemWithoutUnnamedFiles) {
  test::TCaseInsensitiveMount mount(fTree.Root(), 512);
  if (!mount.Mounted()) GTEST_SKIP() << "no FUSE file system to test on: " << mount.Why();
  WriteLargeFile(fTree.Path("src/a/large.bin"), kMegabytes);
  KillMidwayAndRunAgain(mount.Root() + "dest", true);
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
