// zorvex-cli index and find --indexed, run as a user runs them: the rows are find's, an
// index that does not cover a location or is damaged gives no answer, a user's file is
// never written over, and a kill during index leaves the old index usable.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/search/TempTree.h"

namespace zorvex {
namespace {

using test::RunCli;
using test::TCliProcess;
using test::TCliRun;

// An ID3v2.3 tag holding one artist frame of Latin-1 text.
std::string Tagged(const std::string& artist) {
  // The leading zero byte is the frame's text encoding, which marks the text as Latin-1.
  const std::string data = std::string(1, '\0') + artist;
  // The frame's size goes into the last of its four size bytes alone, so the artist must stay
  // short. "AC/DC" gives 1 + 5 = 6 bytes of data and a frame of 10 + 6 = 16 bytes; the two zero
  // bytes before the data are the frame's flags.
  const std::string frame = "TPE1" + std::string{0, 0, 0, char(data.size())} + std::string(2, '\0') + data;
  const std::uint32_t n = std::uint32_t(frame.size());
  // The tag's size is stored with seven bits to a byte, and two bytes are enough up to 16383: a
  // frame of 16 bytes is written as 0, 16. The explicit length 6 keeps the zero bytes of the
  // literal, which would otherwise end it after the version. "audio" lies beyond the declared
  // size.
  return std::string("ID3\x03\x00\x00", 6) + std::string{0, 0, char(n >> 7), char(n & 0x7F)} + frame + "audio";
}

// Reads in binary so that bytes compare exactly; a file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names come in the order readdir gives them, so a caller can compare them directly only when
// it expects a single name. Hidden names are included, which lets a leftover temporary file show.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* d = readdir(dir))
      if (std::string(d->d_name) != "." && std::string(d->d_name) != "..") names.push_back(d->d_name);
    closedir(dir);
  }
  return names;
}

// The index lives in fPlace, apart from the searched fTree, so writing it does not change what a
// search finds, and a listing of fPlace shows what index itself left there.
class IndexCommand : public ::testing::Test {
 protected:
  // Covers the cases the queries need: two spellings of an artist, a tab that a row must escape, a
  // phrase in a body, a file above the 2000-byte limit, and a link to its parent folder that makes
  // a cycle.
  void SetUp() override {
    fTree.AddFile("Rock/acdc.mp3", Tagged("AC/DC"));
    fTree.AddFile("Rock/Back in Black.mp3", Tagged("ACDC"));
    fTree.AddFile("Rock/tab\there.txt", "tabbed name");
    fTree.AddFile("jazz/notes.txt", "a body phrase acdc");
    fTree.AddFile("jazz/deep/x.bin", std::string(3000, 'x'));
    fTree.AddLink("jazz/loop", "..");
  }
  std::string Db() const { return fPlace.Path("library.index"); }
  // With no locations the command gets only --db, and then takes the ones the existing index
  // already covers; without such an index it fails.
  TCliRun Index(const std::vector<std::string>& locations = {}) {
    std::vector<std::string> args{"index", "--db", Db()};
    args.insert(args.end(), locations.begin(), locations.end());
    return RunCli(args);
  }
  TCliRun Find(std::vector<std::string> args, bool indexed) {
    args.insert(args.begin(), "find");
    // The options go in straight after "find", ahead of the query's own arguments, so that the
    // live and the indexed run differ in nothing else.
    if (indexed) args.insert(args.begin() + 1, {"--indexed", "--db", Db()});
    return RunCli(args);
  }
  TTempTree fTree;
  TTempTree fPlace;
};

TEST_F(IndexCommand, RowsAreFindsRows) {
  const TCliRun made = Index({fTree.Root()});
  ASSERT_EQ(made.Status, 0) << made.Err;
  EXPECT_NE(made.Err.find("tag(s) read"), std::string::npos) << made.Err;
  // One index of the whole root answers all of these, including the queries that ask only for a
  // folder below it or for the link as a location.
  const std::vector<std::vector<std::string>> queries = {
      {fTree.Root()},
      {"-p", "ac dc", fTree.Root()},
      {"-p", "acdc", "-m", "*.txt", "-0", fTree.Root()},
      {"--attributes", "d", "-m", "*", fTree.Root() + "jazz"},
      {"--min-size", "2000", "--max-level", "3", "-l", fTree.Root() + "jazz/loop"},
  };
  for (const auto& query : queries) {
    SCOPED_TRACE(query.front());
    const TCliRun live = Find(query, false), indexed = Find(query, true);
    ASSERT_EQ(indexed.Status, 0) << indexed.Err;
    // Two empty answers would also be equal, so the live search has to find something for the
    // comparison to mean anything.
    EXPECT_FALSE(live.Out.empty());
    EXPECT_EQ(indexed.Out, live.Out);  // the same rows in the same order
    EXPECT_NE(indexed.Err.find("file(s) found"), std::string::npos);
  }
}

TEST_F(IndexCommand, NoAnswerFromAnIndexThatDoesNotCoverOrIsDamaged) {
  ASSERT_EQ(Index({fTree.Root() + "Rock"}).Status, 0);
  // One location is covered and the other is not; the covered one must not produce rows on its
  // own.
  const TCliRun outside = Find({fTree.Root() + "Rock", fTree.Root() + "jazz"}, true);
  EXPECT_EQ(outside.Status, 2);
  EXPECT_EQ(outside.Out, "");  // no partial answer
  EXPECT_NE(outside.Err.find("does not cover"), std::string::npos) << outside.Err;

  std::string bytes = ReadFile(Db());
  // Flipping one bit in the middle keeps the file's length, so the damage can be noticed only from
  // the content.
  bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
  // The temporary stream closes at the end of this statement, so the bytes are on file before find
  // runs.
  std::ofstream(Db(), std::ios::binary | std::ios::trunc) << bytes;
  const TCliRun damaged = Find({fTree.Root() + "Rock"}, true);
  EXPECT_EQ(damaged.Status, 2);
  EXPECT_NE(damaged.Err.find("damaged"), std::string::npos) << damaged.Err;
  // index leaves a file it cannot read alone: it may be a user's, named by mistake.
  const TCliRun over = Index();
  EXPECT_EQ(over.Status, 2);
  EXPECT_NE(over.Err.find("remove it"), std::string::npos) << over.Err;
  // The comparison is with the damaged bytes, so even a successful repair would fail here.
  EXPECT_EQ(ReadFile(Db()), bytes);

  // No index exists at this path, so there are no earlier locations to fall back on. The failed
  // run must not create one either: the find below expects the same path to be missing.
  const TCliRun none = RunCli({"index", "--db", fPlace.Path("new.index")});
  EXPECT_EQ(none.Status, 2);
  EXPECT_NE(none.Err.find("no locations"), std::string::npos) << none.Err;
  const TCliRun missing = RunCli({"find", "--indexed", "--db", fPlace.Path("new.index"), fTree.Root()});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_NE(missing.Err.find("no such file"), std::string::npos) << missing.Err;
  EXPECT_EQ(RunCli({"find", "--events", "--indexed", fTree.Root()}).Status, 2);
}

TEST_F(IndexCommand, AKillDuringIndexLeavesTheOldIndexUsable) {
  ASSERT_EQ(Index({fTree.Root()}).Status, 0);
  // These rows are the reference for the old index, taken before the 200 * 50 = 10000 new files
  // are added.
  const TCliRun before = Find({fTree.Root()}, true);
  ASSERT_EQ(before.Status, 0);
  // Enough new files that the next index takes a while.
  for (int folder = 0; folder < 200; ++folder)
    for (int file = 0; file < 50; ++file)
      fTree.AddFile("many/" + std::to_string(folder) + "/" + std::to_string(file) + ".mp3", Tagged("x"));
  // Counts the runs the signal really caught. If each one ended before its signal, the loop would
  // prove nothing about kills, so the count is checked at the end.
  int killedWhileRunning = 0;
  // The delays spread the kill from the very start of the process to well into its work.
  for (const int delay : {0, 10, 40, 100, 250, 600}) {
    SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
    TCliProcess index({"index", "--db", Db()});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    index.Signal(SIGKILL);
    const TCliRun killed = index.Finish();
    // Finish reports death by a signal as 128 plus its number, here 137. A run that ended by
    // itself may have put the new files in the index, so only a killed one is held to the old
    // rows.
    if (killed.Status == 128 + SIGKILL) ++killedWhileRunning;
    const TCliRun after = Find({fTree.Root()}, true);
    ASSERT_EQ(after.Status, 0) << after.Err;
    if (killed.Status == 128 + SIGKILL) EXPECT_EQ(after.Out, before.Out);
    EXPECT_EQ(FolderNames(fPlace.Root()), std::vector<std::string>{"library.index"});  // nothing left behind
  }
  EXPECT_GT(killedWhileRunning, 0);
  const TCliRun finished = Index();
  ASSERT_EQ(finished.Status, 0) << finished.Err;
  // A run left to finish after the kills has to pick up the new files, so its rows are compared
  // with a live search and not with the old ones.
  EXPECT_EQ(Find({fTree.Root()}, true).Out, Find({fTree.Root()}, false).Out);
}

}  // namespace
}  // namespace zorvex
