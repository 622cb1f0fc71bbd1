// The library index: its answers are the live search's, on random trees and random
// queries, before and after random changes and a refresh; without a refresh it never
// reports a file that is gone; a damaged or foreign file is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "index/IndexBuilder.h"
#include "index/IndexFile.h"
#include "index/IndexQuery.h"
#include "platform/FileNames.h"
#include "platform/MappedFile.h"
#include "search/Scanlet.h"
#include "tests/search/TempTree.h"

namespace zorvex {
namespace {

// An ID3v2.3 text frame with text encoding 0.
std::string Frame(const std::string& id, const std::string& text) {
  // The encoding byte is part of the frame's data and counts in its size: "Alpha" gives n = 6.
  const std::string data = std::string(1, '\0') + text;
  const std::uint32_t n = std::uint32_t(data.size());
  // The frame size is a plain big-endian number of 8-bit bytes, unlike the size in the tag header.
  // Two zero flag bytes follow, so the frame header is 10 bytes and the text starts 11 bytes into
  // the frame.
  return id + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + std::string(2, '\0') + data;
}

// An ID3v2.3 tag holding `frames` and `padding` zero bytes.
std::string Tag(const std::string& frames, std::uint32_t padding = 16) {
  // The size leaves out the tag's own 10-byte header but includes the padding.
  const std::uint32_t n = std::uint32_t(frames.size()) + padding;
  // The header stores the size with 7 bits to a byte: 200 becomes 0, 0, 1, 72, as 1 * 128 + 72 =
  // 200. The explicit length 6 is needed because the literal holds zero bytes, at which the string
  // would otherwise end.
  return std::string("ID3\x03\x00\x00", 6) +
         std::string{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)} + frames +
         std::string(padding, '\0');
}

// A row as a test compares it: folder, name, attributes, size, last-write time.
std::string RowOf(const std::u16string& folder, const TSearchRec& rec) {
  // Large enough for the longest row: three tabs, 8 hex digits, two numbers of up to 20 characters
  // and the final zero make 52.
  char fields[96];
  std::snprintf(fields, sizeof fields, "\t%x\t%lld\t%llu", unsigned(rec.Attr), static_cast<long long>(rec.Size),
                static_cast<unsigned long long>(rec.FindData.ftLastWriteTime));
  return EncodeFileName(folder) + '\t' + EncodeFileName(rec.Name) + fields;
}

// The expected answer: walks the real tree with the same criteria. The rows are sorted because the
// two searches need not report in the same order; duplicates stay, so a file reported twice on one
// side and once on the other is a difference.
std::vector<std::string> LiveRows(const TSearchCriteria& criteria) {
  std::vector<std::string> rows;
  TScanlet scanlet;
  scanlet.SetCriteria(criteria);
  // The callback appends to `rows` without a lock, so it must not run on several threads at once.
  scanlet.SetJobs(1);
  scanlet.OnFileMatch = [&](TScanlet&, const std::u16string& folder, const TSearchRec& rec) {
    rows.push_back(RowOf(folder, rec));
  };
  scanlet.Execute();
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Opens the index file anew on each call, so the answer comes from what was last written there. A
// refused file or query leaves as a TIndexError. Pass `counts` to learn how many entries were
// found gone or changed on the way.
std::vector<std::string> IndexedRows(const std::string& db, const TSearchCriteria& criteria,
                                     TIndexQueryCounts* counts = nullptr) {
  std::vector<std::string> rows;
  TIndexFile index;
  index.Open(db);
  TIndexQueryEvents events;
  events.OnMatch = [&](const std::u16string& folder, const TSearchRec& rec) { rows.push_back(RowOf(folder, rec)); };
  const TIndexQueryCounts c = SearchIndex(index, criteria, events);
  if (counts != nullptr) *counts = c;
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Sets an entry's last-access and last-write times (seconds since 1970, nanoseconds).
void SetTimes(const std::string& path, std::int64_t seconds, long nanoseconds) {
  // The first element is the access time, the second the write time. The status-change time cannot
  // be set this way; the call itself moves it to the present.
  const timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Tag texts are written with encoding 0, so the umlaut here is the single Latin-1 byte \xDC. The
// matching phrase below is UTF-8 and lower case, so finding it takes both decoding and case
// folding.
const char* const kWords[] = {"Alpha Beta", "ac dc", "ACDC", "Rolling Stones", "\xDCmlaut", "gamma ray", "Mood"};
// "zqxj" occurs in none of the words; it gets into the tree through the in-place edits of
// Change().
const char* const kPhrases[] = {"alpha", "ac dc", "ACDC", "stones", "\xC3\xBCmlaut", "mood", "beta", "zqxj", "gamma",
                                "ray", "a", "AlphaBeta", "rolling  stones"};
// Some lists name the same files twice, such as "*.mp3;*.mp3". The rows keep duplicates, so both
// searches must agree on how often such a file is reported.
const char* const kMasks[] = {"*.*", "*.mp3", "*.MP3;a*", "*b*", "?l*", "*.txt;*.mp3", "song*", "*.mp3;*.mp3"};
const char* const kStems[] = {"alpha", "Beta", "gamma", "x", "song", "AC", "track", ".hidden"};
// ".mp3" stands here twice, so with ".MP3" three picks out of six, about half of the files, are
// MP3 files.
const char* const kExtensions[] = {".mp3", ".MP3", ".txt", ".bin", "", ".mp3"};
// Change() renames jazz/b, so that folder must stay in this list.
const char* const kFolders[] = {"Rock/", "jazz/", "Mix 2/", "Rock/deep/", "Rock/deep/er/", "jazz/b/", "\xC3\xA9t\xC3\xA9/"};

// A random tree of folders, MP3 files with tags, text files and odd entries; and its changes.
class TRandomTree {
 public:
  // Holds a reference, so the tree must outlive this object. Files, changes and queries all draw
  // from the one generator: adding a draw anywhere shifts everything after it for the same seed.
  TRandomTree(TTempTree& tree, unsigned seed) : fTree(tree), fRandom(seed) {}

  void Make() {
    for (const char* folder : kFolders) fTree.AddFolder(folder);
    for (int i = 0; i < 120; ++i) AddFile();
    fTree.AddLink("Rock/deep/loop", "../..");   // a link cycle
    fTree.AddLink("jazz/rock", "../Rock");      // a folder reached twice
    fTree.AddLink("dangling.mp3", "nowhere");   // a link that cannot be followed
    fTree.AddFifo("jazz/pipe.mp3");
  }

  // Adds, deletes, renames, rewrites tags, edits one in place with its times put back.
  void Change() {
    // Runs before the rename, while the folders of kFolders still stand under their first names. A
    // file added here may be deleted again just below.
    for (int i = 0; i < 10; ++i) AddFile();
    for (int i = 0; i < 10 && !fFiles.empty(); ++i) {
      const std::size_t k = Pick(fFiles.size());
      fTree.Remove(fFiles[k]);
      fFiles.erase(fFiles.begin() + std::ptrdiff_t(k));
    }
    ASSERT_EQ(std::rename(fTree.Path("jazz/b").c_str(), fTree.Path("jazz/renamed").c_str()), 0);
    // Keeps the list true to the disk after the rename: "jazz/b/" is 7 characters, so
    // "jazz/b/x3.txt" becomes "jazz/renamed/x3.txt".
    for (std::string& file : fFiles)
      if (file.starts_with("jazz/b/")) file = "jazz/renamed/" + file.substr(7);
    // Goes through fFiles because fTagged still holds deleted files. Files moved by the rename are
    // not chosen, since fTagged knows them by their old path.
    std::vector<std::string> tagged;
    for (const std::string& file : fFiles)
      if (fTagged.count(file) > 0) tagged.push_back(file);
    // Two files are rewritten and two others edited in place, so four distinct ones are needed.
    ASSERT_GE(tagged.size(), 4u);
    for (int i = 0; i < 2; ++i) WriteMp3(tagged[std::size_t(i)], Frame("TPE1", "gamma ray") + Frame("TIT2", "new"));
    // Same size, the times put back: only the status-change time tells.
    for (std::size_t i = 2; i < 4; ++i) {
      const std::string path = fTree.Path(tagged[i]);
      // Read before the write below, which moves the write time that has to be put back.
      struct stat before{};
      ASSERT_EQ(stat(path.c_str(), &before), 0);
      const int fd = open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      // Offset 21 is the 10-byte tag header, the 10-byte frame header and the encoding byte. The
      // text there is "Zed" and a word, so "ZedMood" becomes "ZQXJood" and no size field is
      // touched.
      ASSERT_EQ(pwrite(fd, "ZQXJ", 4, 21), 4);  // the start of the first frame's text
      close(fd);
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    for (int i = 0; i < 5; ++i) SetTimes(fTree.Path(fFiles[Pick(fFiles.size())]), RandomTime(), 0);
    fTree.SetMode(fFiles[Pick(fFiles.size())], 0444);
  }

  // A random search of the tree.
  TSearchCriteria Query() {
    // Each condition is drawn independently, so a query may combine many or have almost none.
    // Contradictory ones are wanted too: a minimum size of 2500 with a maximum of 1200 must give
    // the same answer on both sides.
    TSearchCriteria c;
    c.Files().SetFileName(DecodeFileName(kMasks[Pick(std::size(kMasks))]));
    std::u16string location = fTree.Root16();
    if (Chance(15)) location = fTree.Root16() + u"Rock";
    // When the first location is the whole tree, jazz/ lies inside it and is named twice; both
    // searches must treat the overlap alike.
    if (Chance(10)) location += u";" + fTree.Root16() + u"jazz/";
    c.Files().SetLocation(location);
    if (Chance(15)) c.Files().SetSubfolders(false);
    if (Chance(15)) c.Files().SetMaxLevel(std::uint16_t(1 + Pick(3)));
    if (Chance(15)) c.Files().SetMinLevel(std::uint16_t(1 + Pick(3)));
    if (Chance(15)) c.Files().Excluded().push_back(Chance(50) ? u"*.txt" : u"deep/");
    if (Chance(30)) c.Attribute().SetAttributes(TFileAttributes(Pick(32)));
    // The comma operator puts both calls under the one condition, so the flags are set just when
    // an exact match is asked for.
    if (Chance(10)) c.Attribute().SetExactMatch(true), c.Attribute().SetFlags(Chance(50) ? 0x20 : 0x21);
    if (Chance(40)) c.Size().SetMin(std::uint32_t(Pick(3000)));
    if (Chance(40)) c.Size().SetMax(std::uint32_t(1000 + Pick(5000)));
    if (Chance(40)) c.TimeStamp().SetModifiedAfter(Bound());
    if (Chance(30)) c.TimeStamp().SetModifiedBefore(Bound());
    if (Chance(10)) c.TimeStamp().SetCreatedAfter(Bound());
    if (Chance(10)) c.TimeStamp().SetAccessedAfter(Bound());
    // Half of the queries have no phrase and are decided without content. Case and whole-word
    // options are drawn only along with a phrase.
    if (Chance(50)) {
      c.Content().SetPhrase(DecodeFileName(kPhrases[Pick(std::size(kPhrases))]));
      if (Chance(20)) c.Content().SetIgnoreCase(false);
      if (Chance(20)) c.Content().SetWholeWord(true);
    }
    return c;
  }

 private:
  // The range includes both ends, hence n - 1. `n` must be at least 1, as 0 would wrap around to
  // the largest value; Change() checks for an empty list before picking from it.
  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(fRandom); }
  // Pick(100) gives 0 to 99, so Chance(15) holds for the 15 values 0 to 14.
  bool Chance(int percent) { return int(Pick(100)) < percent; }
  // Seconds since 1970, in steps of 17 over 60 * 86400 * 17 seconds, which is 1020 days. File
  // times and query bounds both come from here, so the bounds fall among the files.
  std::int64_t RandomTime() { return 1500000000 + std::int64_t(Pick(60 * 86400)) * 17; }
  // A date-only, time-only or full bound within the times the tree uses.
  TDateTime Bound() {
    // Rounding down drops the time of day and leaves local midnight.
    const TDateTime day = std::floor(FileTimeToLocalDateTime(FileTimeFromUnix(RandomTime(), 0)));
    // From 1 to 86399 seconds as a fraction of a day: above 0 and below 1, so it cannot be taken
    // for a date. 43200 gives 0.5, which is noon.
    const TDateTime time = double(1 + Pick(86399)) / 86400.0;
    switch (Pick(3)) {
      case 0: return day;
      case 1: return time;
      default: return day + time;
    }
  }

  // The random padding and the filler after the tag vary the file's size, for the size conditions.
  // Rewriting a known file adds nothing to fTagged, as it is a set.
  void WriteMp3(const std::string& file, const std::string& frames) {
    fTree.AddFile(file, Tag(frames, std::uint32_t(Pick(40))) + std::string(Pick(3000), '\x55'));
    fTagged.insert(file);
  }

  void AddFile() {
    // The running number makes each name new, so a later file cannot overwrite an earlier one:
    // "song7.mp3", "song8.txt".
    std::string name = kStems[Pick(std::size(kStems))] + std::to_string(fNext++) + kExtensions[Pick(std::size(kExtensions))];
    const std::string folder = Chance(20) ? std::string() : kFolders[Pick(std::size(kFolders))];
    const std::string file = folder + name;
    if (name.ends_with(".mp3") || name.ends_with(".MP3")) {
      if (Chance(15)) {
        fTree.AddFile(file, std::string(Pick(500), 'x'));  // no tag at all
      } else {
        // The "Zed" in front makes the first text at least four bytes long, which the four-byte
        // edit in Change() relies on.
        const std::string text = "Zed" + std::string(kWords[Pick(std::size(kWords))]);
        std::string frames = Frame("TPE1", text) + Frame("TALB", kWords[Pick(std::size(kWords))]);
        // The 9 counts the zero byte between the description "Mood" and the value "calm"; without
        // it the string would end after "Mood".
        if (Chance(30)) frames += Frame("TXXX", std::string("Mood\0calm", 9));
        // "eng" fills the frame's three-letter language field, so the comment's own text begins at
        // "stones", one of the phrases searched for.
        if (Chance(20)) frames += Frame("COMM", "engstones");
        WriteMp3(file, frames);
      }
    } else {
      fTree.AddFile(file, std::string("text ") + kWords[Pick(std::size(kWords))] + std::string(Pick(4000), ' '));
    }
    // Comes after the writing, which would set the write time to the present. The random
    // nanoseconds make a lost fraction of a second show up as a difference between the rows.
    SetTimes(fTree.Path(file), RandomTime(), long(Pick(1000000000)));
    fFiles.push_back(file);
  }

  TTempTree& fTree;
  std::mt19937 fRandom;
  // Paths, relative to the root, of the regular files now on disk. The links and the FIFO are not
  // listed, so Change() does not pick them.
  std::vector<std::string> fFiles;
  // Paths ever written with a tag; entries are not taken out when a file is deleted or renamed.
  std::set<std::string> fTagged;
  int fNext = 0;
};

// Gives each test an empty tree and a place for its index. The index lies in a second tree, so
// writing it does not change the folders being indexed.
class LibraryIndex : public ::testing::Test {
 protected:
  std::string Db() const { return fPlace.Path("library.index"); }
  // Makes the index fresh as `after` nanoseconds from now would (a later clock lets the
  // folders the last index saw count as settled).
  TIndexSummary Refresh(std::int64_t after) { return Refresh(fTree, after); }
  TIndexSummary Refresh(const TTempTree& tree, std::int64_t after) {
    TIndexFile old;
    bool haveOld = true;
    // A missing or refused index is not a failure here: the build then starts from nothing, as on
    // the first run.
    try {
      old.Open(Db());
    } catch (const TIndexError&) {
      haveOld = false;
    }
    TIndexBuildOptions options;
    options.Now = [after] { return UnixNowNanoseconds() + after; };
    TIndexSummary summary;
    // `old` has to stay open through this call, which may take over folders and tags from it.
    const TIndexData data = BuildIndex({tree.Root()}, haveOld ? &old : nullptr, options, summary);
    WriteIndexFile(Db(), data);
    return summary;
  }
  TTempTree fTree;
  TTempTree fPlace;
};

// For each seed the index must equal the live search on a new tree, give a subset of it once the
// tree has changed, and equal it again after a refresh. The seed and query number in the trace are
// enough to repeat a failure.
TEST_F(LibraryIndex, AnswersAsTheLiveSearchBeforeAndAfterChanges) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TTempTree tree;
    TRandomTree random(tree, seed);
    // The index path is shared by all seeds; without this the first refresh of a seed would start
    // from the previous seed's tree.
    std::remove(Db().c_str());
    random.Make();
    Refresh(tree, 10'000'000'000);
    for (int q = 0; q < 60; ++q) {
      const TSearchCriteria query = random.Query();
      SCOPED_TRACE("query " + std::to_string(q) + " mask " + EncodeFileName(query.Files().FileName()) + " phrase " +
                   EncodeFileName(query.Content().Phrase()));
      ASSERT_EQ(IndexedRows(Db(), query), LiveRows(query));
    }
    // Changes land on another tick of the file system's clock than the listing did.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    random.Change();
    // Without a refresh: never a file that is gone, and what it reports the live search reports.
    for (int q = 0; q < 30; ++q) {
      const TSearchCriteria query = random.Query();
      const std::vector<std::string> indexed = IndexedRows(Db(), query), live = LiveRows(query);
      // Both lists are sorted, as std::includes requires. The check runs one way: the index may
      // lack files added since, but a row the live search does not have, or has fewer times,
      // fails.
      EXPECT_TRUE(std::includes(live.begin(), live.end(), indexed.begin(), indexed.end())) << "query " << q;
    }
    // The clock is set 10 seconds beyond that of the first build, far past the times of the
    // changes just made.
    const TIndexSummary second = Refresh(tree, 20'000'000'000);
    EXPECT_LT(second.FoldersListed, second.Folders);  // settled folders were taken from the last index
    EXPECT_GE(second.TagsRead, 4u);                    // the rewritten and the edited tags
    for (int q = 0; q < 60; ++q) {
      const TSearchCriteria query = random.Query();
      SCOPED_TRACE("after changes, query " + std::to_string(q));
      ASSERT_EQ(IndexedRows(Db(), query), LiveRows(query));
    }
    // The tag edited in place with its times put back is found by its new text.
    TSearchCriteria edited;
    edited.Files().SetFileName(u"*.*");
    edited.Files().SetLocation(tree.Root16());
    edited.Content().SetPhrase(u"zqxj");
    EXPECT_GE(LiveRows(edited).size(), 2u);  // more when reached through a link too
    EXPECT_EQ(IndexedRows(Db(), edited), LiveRows(edited));
  }
}

// Three files start with equal tags; one is deleted and one rewritten, and the old index is asked
// again. "Alpha" and "Omega" are equally long, so both versions are 42 bytes and the size cannot
// give the edit away.
TEST_F(LibraryIndex, WithoutARefreshAGoneFileIsLeftOutAndAChangedOneJudgedAgain) {
  fTree.AddFile("a/gone.mp3", Tag(Frame("TPE1", "Alpha")));
  fTree.AddFile("a/edited.mp3", Tag(Frame("TPE1", "Alpha")));
  fTree.AddFile("a/kept.mp3", Tag(Frame("TPE1", "Alpha")));
  Refresh(0);
  fTree.Remove("a/gone.mp3");
  fTree.AddFile("a/edited.mp3", Tag(Frame("TPE1", "Omega")));
  TSearchCriteria query;
  query.Files().SetFileName(u"*.mp3");
  query.Files().SetLocation(fTree.Root16());
  query.Content().SetPhrase(u"alpha");
  TIndexQueryCounts counts;
  const std::vector<std::string> rows = IndexedRows(Db(), query, &counts);
  // Must stop the test on failure, as the next line reads the first row.
  ASSERT_EQ(rows.size(), 1u);
  // The tabs on both sides make this match the whole name column and not a part of a longer name.
  EXPECT_NE(rows[0].find("\tkept.mp3\t"), std::string::npos);
  EXPECT_EQ(counts.Gone, 1u);
  EXPECT_EQ(counts.Changed, 1u);
  EXPECT_EQ(rows, LiveRows(query));
}

// The first build is written with a clock 10 seconds ahead, so its folders count as settled and
// the second need not list any. Then a mode change on one file must cost the reading of one tag,
// although its content is the same.
TEST_F(LibraryIndex, ARefreshTellsWhenNothingChanged) {
  fTree.AddFile("a/x.mp3", Tag(Frame("TPE1", "Alpha")));
  fTree.AddFile("a/b/y.txt");
  Refresh(10'000'000'000);
  const TIndexSummary same = Refresh(20'000'000'000);
  EXPECT_TRUE(same.SameAsOld);
  EXPECT_EQ(same.FoldersListed, 0u);
  EXPECT_EQ(same.TagsRead, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  fTree.SetMode("a/x.mp3", 0444);  // moves the change time alone
  const TIndexSummary changed = Refresh(30'000'000'000);
  EXPECT_FALSE(changed.SameAsOld);
  EXPECT_EQ(changed.FilesChanged, 1u);
  EXPECT_EQ(changed.TagsRead, 1u);
}

// The index covers music/ alone, while the query also asks for the folder above it. An answer from
// the covered part would look complete, so the whole query has to fail.
TEST_F(LibraryIndex, ALocationOutsideTheRootsIsRefusedWholly) {
  fTree.AddFile("music/a.mp3");
  TIndexBuildOptions options;
  TIndexSummary summary;
  // Builds directly because Refresh() would index the whole tree, and then both locations would be
  // covered.
  WriteIndexFile(Db(), BuildIndex({fTree.Path("music/")}, nullptr, options, summary));
  TSearchCriteria query;
  query.Files().SetFileName(u"*.*");
  // The covered location comes first, so a search that checked each location only on reaching it
  // would already have reported a folder.
  query.Files().SetLocation(fTree.Root16() + u"music;" + fTree.Root16());
  int events = 0;
  TIndexQueryEvents counting;
  counting.OnFolder = [&](const std::u16string&) { ++events; };
  TIndexFile index;
  index.Open(Db());
  EXPECT_THROW(SearchIndex(index, query, counting), TIndexError);
  EXPECT_EQ(events, 0);  // no partial answer
}

// Reads through the stream buffer, which skips no white space. A file that cannot be opened gives
// an empty string, without an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the caller opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Opening and, for the tag texts, their check: either refuses a damaged file.
bool Refused(const std::string& path) {
  // Any other kind of exception leaves the function and fails the test, and a TIndexError whose
  // message lacks the path counts as not refused.
  try {
    TIndexFile index;
    index.Open(path);
    index.CheckTagTexts();
    return false;
  } catch (const TIndexError& e) {
    return std::string(e.what()).find(path) != std::string::npos;  // the message names the file
  }
}

TEST_F(LibraryIndex, EveryFlippedByteCutOrForeignFileIsRefused) {
  fTree.AddFile("a/song.mp3", Tag(Frame("TPE1", "Alpha") + Frame("TALB", "Beta")));
  fTree.AddFile("a/b/notes.txt", "text");
  Refresh(0);
  const std::string good = ReadFile(Db());
  // Shows that the file is accepted undamaged; otherwise the refusals below would prove nothing.
  ASSERT_FALSE(Refused(Db()));
  const std::string damaged = fPlace.Path("damaged.index");
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bytes = good;
    // XOR with a nonzero value changes the byte whatever it holds, so no position is tested with
    // its old content. Each byte of the file must be covered by some check, including header and
    // filler.
    bytes[i] = char(bytes[i] ^ 0x10);
    WriteFile(damaged, bytes);
    ASSERT_TRUE(Refused(damaged)) << "byte " << i << " of " << good.size();
  }
  // The lengths go from an empty file to one lacking its last byte. The index must be longer than
  // 100 bytes, as substr with a greater length would return it whole.
  for (const std::size_t length : {std::size_t(0), std::size_t(7), std::size_t(100), good.size() / 2, good.size() - 1}) {
    WriteFile(damaged, good.substr(0, length));
    EXPECT_TRUE(Refused(damaged)) << "cut to " << length;
  }
  WriteFile(damaged, good + std::string(8, '\0'));
  EXPECT_TRUE(Refused(damaged)) << "lengthened";
  WriteFile(damaged, "#!/bin/sh\necho a script, not an index\n");
  EXPECT_TRUE(Refused(damaged)) << "foreign";
  EXPECT_TRUE(Refused(fPlace.Path("missing.index"))) << "missing";
}

// Starts from a small index that is right, spoils one column at a time and expects each result to
// be refused. A reader that trusted matching checksums would follow such references out of its
// columns.
TEST_F(LibraryIndex, CrossReferencesAreCheckedNotOnlyChecksums) {
  // Files whose checksums are right but whose columns contradict each other.
  auto valid = [&] {
    // Two folders, /r/ and /r/s/, with one entry each: "s" in the first and a.mp3 in the second.
    // Changing one column here usually means changing others to match.
    TIndexData d;
    d.Roots.push_back({"/r/", "", 0});
    d.FolderPaths = "/r//r/s/";
    // Ends are offsets into the joined text: "/r/" is 3 characters and "/r/s/" 5 more, so they are
    // 3 and 8. NameEnds works the same way, with 1 and 1 + 5 = 6.
    d.FolderPathEnds = {3, 8};
    // One element more than there are folders: folder i has the entries from element i up to
    // element i + 1, so entry 0 is in /r/ and entry 1 in /r/s/.
    d.FolderFirstEntry = {0, 1, 2};
    // One past the last folder of each subtree, so 2, the number of folders, is the highest valid
    // value.
    d.FolderSubtreeEnd = {2, 2};
    d.FolderModified = d.FolderChanged = {0, 0};
    d.FolderFlags = {0, 0};
    d.FolderDevice = {1, 1};
    d.FolderInode = {10, 11};
    d.FolderLink = {kNoLink, kNoLink};
    d.Names = "s" "a.mp3";
    d.NameEnds = {1, 6};
    d.Size = {0, 10};
    d.Attr = {0x10, 0x20};
    d.Created = d.Modified = d.Accessed = d.Changed = {0, 0};
    // The folder entry has no tag; a.mp3 refers to tag 0, the only one, so 1 is already out of
    // range.
    d.Tag = {kNoTag, 0};
    d.TagSize = {10};
    d.TagModified = d.TagChanged = {0};
    d.TagTextEnds = {6};
    d.TagTexts = u"alpha";
    // Appended separately, because assigning from a literal stops at its first zero. The text is
    // then 6 units long, which is what TagTextEnds says.
    d.TagTexts += u'\0';
    return d;
  };
  struct Row {
    const char* name;
    void (*spoil)(TIndexData&);
  };
  const Row rows[] = {
      {"as written", [](TIndexData&) {}},
      {"tag reference beyond the tags", [](TIndexData& d) { d.Tag[1] = 1; }},
      {"name ends past the names", [](TIndexData& d) { d.Names.pop_back(); }},
      {"names ending out of order", [](TIndexData& d) { d.NameEnds = {6, 1}; }},
      {"an empty name", [](TIndexData& d) { d.NameEnds = {0, 6}; }},
      {"entries of folders out of order", [](TIndexData& d) { d.FolderFirstEntry = {0, 2, 1}; }},
      {"entries beyond the entries", [](TIndexData& d) { d.FolderFirstEntry = {0, 1, 3}; }},
      {"subtree past the folders", [](TIndexData& d) { d.FolderSubtreeEnd = {3, 2}; }},
      {"a folder path without its slash", [](TIndexData& d) { d.FolderPaths.back() = 's'; }},
      {"root of another path", [](TIndexData& d) { d.Roots[0].Path = "/q/"; }},
      {"root that is no top folder", [](TIndexData& d) { d.Roots[0] = {"/r/s/", "", 1}; }},
      {"tag text beyond the texts", [](TIndexData& d) { d.TagTextEnds = {7}; }},
      {"a link to a folder not above it", [](TIndexData& d) { d.FolderLink = {1, kNoLink}; }},
      {"a link with entries of its own", [](TIndexData& d) { d.FolderLink = {kNoLink, 0}; }},
      {"a column of the wrong length", [](TIndexData& d) { d.Attr.push_back(0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new copy for each row, so that the damage of one does not carry over to the next.
    TIndexData d = valid();
    row.spoil(d);
    WriteIndexFile(Db(), d);
    // The "as written" row must be accepted: it proves that the others are refused for their own
    // damage and not for a fault in the common data. The name is made a std::string so that the
    // text is compared and not the pointers.
    EXPECT_EQ(Refused(Db()), std::string(row.name) != "as written");
  }
}

// The first list holds the roots so far, the second those being added. /m/a/ goes because the new
// /m/ contains it, /x/ is in both and stays once in its earlier place, and the new ones follow in
// order. A root named twice in one list is also kept once.
TEST(LibraryIndexRoots, ARootInsideAnotherIsDropped) {
  EXPECT_EQ(MergeRoots({"/m/a/", "/x/"}, {"/m/", "/x/", "/y/"}), (std::vector<std::string>{"/x/", "/m/", "/y/"}));
  EXPECT_EQ(MergeRoots({}, {"/m/", "/m/"}), (std::vector<std::string>{"/m/"}));
}

}  // namespace
}  // namespace zorvex
