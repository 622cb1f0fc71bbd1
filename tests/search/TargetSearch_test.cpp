/*
 * Checks how a TTargetSearch turns criteria into a list of folders to walk and copies of the
 * filters, and how it then judges single entries. Criteria are filled first and the search is
 * built last, because its constructor does the compiling and later changes no longer reach it. The
 * result is read back through accessors or exercised with Matches on made-up records, so no folder
 * has to exist on disk. Two tests drive the folder list alone, without criteria.
 */
#include "search/TargetSearch.h"

#include <gtest/gtest.h>

#include "tests/TestZone.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/DateTime.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace zorvex {
namespace {

const TPathStyle& Win = WindowsPathStyle();
const TPathStyle& Posix = PosixPathStyle();

using test::TZoneGuard;

// The file time of a UTC date at midnight.
TFileTime Utc(int y, int mo, int d) {
  constexpr double kUnixDay = 25569.0;  // 1970-01-01 as a date-time
  // Both terms count days, so the difference is whole days since 1970: for 1970-01-02 it is 25570
  // - 25569 = 1, which gives 86400 seconds below.
  const double days = EncodeDateTime({y, mo, d}) - kUnixDay;
  return FileTimeFromUnix(std::int64_t(std::llround(days * 86400.0)), 0);
}

struct TWantFolder {
  std::u16string folder;
  bool subfolders;
  TStringList masks;
};

// The compiled folders, by index (the walk takes them from the last index to the first).
void ExpectFolders(const TTargetFolderList& list, const std::vector<TWantFolder>& want) {
  // Ends only this helper, not the calling test, but keeps want from being indexed past its end
  // when the counts differ.
  ASSERT_EQ(list.Count(), int(want.size()));
  for (int i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_EQ(ToUtf8(list.FolderAt(i).Folder), ToUtf8(want[size_t(i)].folder));
    EXPECT_EQ(list.FolderAt(i).Subfolders, want[size_t(i)].subfolders);
    EXPECT_EQ(list.FolderAt(i).FileMasks, want[size_t(i)].masks);
  }
}

TEST(TargetSearchTest, CompilesLocationsAndIncludedEntries) {
  // Both depend on the machine, so they are taken at run time. The rows append sub/ and Music/
  // directly and count on a trailing separator.
  const std::u16string cwd = CurrentDirectory();
  const std::u16string home = HomeFolder();
  struct Row {
    const char* name;
    const TPathStyle* style;
    std::u16string fileName, location;
    TStringList included;
    // The default for folders without a prefix; > or < at the start of a location or an included
    // entry overrides it.
    bool subfolders;
    std::vector<TWantFolder> want;
  };
  // Two kinds of repeat are told apart: masks equal but for case within the file name collapse to
  // the first spelling (*.MP3;*.mp3 leaves *.MP3), while a folder named twice gets the whole mask
  // list twice.
  const Row rows[] = {
      {"a location and an included entry name one folder, walked once", &Win, u"*.mp3;*.ogg", uR"(C:\)",
       {uR"(C:\*.txt)"}, true, {{uR"(C:\)", true, {u"*.txt", u"*.mp3", u"*.ogg"}}}},
      {"a folder named twice: masks accumulate and the last prefix wins", &Win, u"*.mp3",
       uR"(<D:\Docs;>D:\Docs\)", {}, false, {{uR"(D:\Docs\)", true, {u"*.mp3", u"*.mp3"}}}},
      {"prefix > walks subfolders although the criteria do not", &Win, u"*", uR"(>C:\A;C:\B)", {}, false,
       {{uR"(C:\B\)", false, {u"*"}}, {uR"(C:\A\)", true, {u"*"}}}},
      {"prefix < walks no subfolders although the criteria do", &Win, u"*", uR"(<C:\A;C:\B)", {}, true,
       {{uR"(C:\B\)", true, {u"*"}}, {uR"(C:\A\)", false, {u"*"}}}},
      {"included entries come first, then the locations in order", &Win, u"*.mp3", uR"(C:\B;C:\A)",
       {uR"(C:\A\*.x)"}, true, {{uR"(C:\B\)", true, {u"*.mp3"}}, {uR"(C:\A\)", true, {u"*.x", u"*.mp3"}}}},
      {"Windows folders compare without ASCII case", &Win, u"*.mp3", uR"(C:\Music;c:\MUSIC\)", {}, true,
       {{uR"(C:\Music\)", true, {u"*.mp3", u"*.mp3"}}}},
      {"Windows folders are expanded on the text", &Win, u"*", uR"(C:\Music\..\Docs;C:/Docs)", {}, true,
       {{uR"(C:\Docs\)", true, {u"*", u"*"}}}},
      {"a bare mask and a path without mask", &Win, u"", u"", {u"*.mp3", uR"(<C:\Data\)"}, true,
       {{uR"(C:\Data\)", false, {u""}}, {u"", true, {u"*.mp3"}}}},
      {"a location of a prefix alone is the current folder", &Win, u"*.mp3", u"<", {}, true,
       {{u"", false, {u"*.mp3"}}}},
      {"no masks at all", &Win, u"", uR"(C:\)", {}, true, {{uR"(C:\)", true, {}}}},
      {"POSIX folders differing in case stay two", &Posix, u"*.mp3", u"/music;/Music;/music/", {}, true,
       {{u"/Music/", true, {u"*.mp3"}}, {u"/music/", true, {u"*.mp3", u"*.mp3"}}}},
      {"POSIX masks compare without case", &Posix, u"*.MP3;*.mp3; *.Ogg", u"/srv", {}, true,
       {{u"/srv/", true, {u"*.MP3", u"*.Ogg"}}}},
      {"POSIX location and included entry", &Posix, u"*.mp3", u"/srv/", {u">/srv/*.ogg"}, false,
       {{u"/srv/", false, {u"*.ogg", u"*.mp3"}}}},
      {"POSIX relative paths resolve against the current folder", &Posix, u"*", u"sub;./sub/", {}, true,
       {{cwd + u"sub/", true, {u"*", u"*"}}}},
      {"POSIX home and dot-dot", &Posix, u"*", u"~/Music;/a/b/../c", {}, true,
       {{u"/a/c/", true, {u"*"}}, {home + u"Music/", true, {u"*"}}}},
      {"POSIX bare mask", &Posix, u"", u"", {u"*.mp3"}, true, {{u"", true, {u"*.mp3"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TSearchCriteria c;
    c.Files().SetFileName(row.fileName);
    c.Files().SetLocation(row.location);
    c.Files().SetIncluded(row.included);
    c.Files().SetSubfolders(row.subfolders);
    const TTargetSearch search(c, *row.style);
    ExpectFolders(search.TargetFolders(), row.want);
  }
}

TEST(TargetSearchTest, LevelsAndExcludedMasksAreCopied) {
  TSearchCriteria c;
  c.Files().SetLocation(u"/a;/b");
  c.Files().SetIncluded({u"/c/*.mp3"});
  c.Files().SetMinLevel(2);
  c.Files().SetMaxLevel(7);
  // Chosen so that trimming, splitting at the semicolon or dropping the repeat would each change
  // the list.
  c.Files().SetExcluded({u" *.tmp ", u"/backup/", u"*.tmp", u"a;b"});
  const TTargetSearch search(c, Posix);
  const TTargetFolderList& list = search.TargetFolders();
  ASSERT_EQ(list.Count(), 3);
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list.FolderAt(i).MinLevel, 2);
    EXPECT_EQ(list.FolderAt(i).MaxLevel, 7);
  }
  // Unchanged: no trimming, no splitting, no removal of repeats.
  EXPECT_EQ(list.ExcludedFiles(), c.Files().Excluded());
}

// With no phrase the flags pass through as they are. With one, folders are no longer wanted, so
// 0x130 (0x100 + 0x20 + 0x10) comes out as 0x20.
TEST(TargetSearchTest, PhraseRemovesDirectoryFromCompiledAttributes) {
  TSearchCriteria c;
  c.Attribute().SetFlags(0x130);  // folders, archive and the temporary bit
  {
    const TTargetSearch search(c);
    EXPECT_EQ(search.Attribute().Flags(), 0x130);
    EXPECT_TRUE(search.Attribute().Matches(0x10));
  }
  c.Content().SetPhrase(u"x");
  const TTargetSearch search(c);
  // Through the set: the temporary bit, which the set cannot show, goes too.
  EXPECT_EQ(search.Attribute().Flags(), 0x20);
  EXPECT_EQ(search.Attribute().Attributes(), TFileAttributes(1u << ffArchive));
  EXPECT_FALSE(search.Attribute().Matches(0x10));
  EXPECT_EQ(c.Attribute().Flags(), 0x130);  // the caller's criteria keep theirs

  // With the folder flag as the only one, nothing is left after its removal; the exact-match
  // setting must survive that all the same.
  TSearchCriteria exact;
  exact.Attribute().SetFlags(0x10);
  exact.Attribute().SetExactMatch(true);
  exact.Content().SetPhrase(u"x");
  const TTargetSearch folderOnly(exact);
  EXPECT_EQ(folderOnly.Attribute().Flags(), 0);
  EXPECT_TRUE(folderOnly.Attribute().ExactMatch());
}

TEST(TargetSearchTest, CompiledCopiesOutliveChangesOfTheCriteria) {
  TSearchCriteria c;
  c.Files().SetFileName(u"*.mp3");
  c.Files().SetLocation(u"/music");
  c.Files().SetExcluded({u"*.tmp"});
  c.Attribute().SetFlags(0x21);
  c.TimeStamp().SetModifiedAfter(0.5);
  c.Size().SetMin(100);
  c.Content().SetPhrase(u"AcDc");
  c.Content().SetIgnoreCase(false);
  const TTargetSearch search(c, Posix);

  // From here on the criteria differ from what was compiled. The clear() empties the excluded list
  // in place, so a search that held a reference instead of a copy would lose its masks too.
  c.Files().SetLocation(u"/other");
  c.Files().Excluded().clear();
  c.Attribute().SetFlags(0x27);
  c.TimeStamp().SetModifiedAfter(0);
  c.Size().SetMin(0);
  c.Content().SetPhrase(u"");
  c.Content().SetIgnoreCase(true);

  ExpectFolders(search.TargetFolders(), {{u"/music/", true, {u"*.mp3"}}});
  EXPECT_EQ(search.TargetFolders().ExcludedFiles(), TStringList{u"*.tmp"});
  EXPECT_EQ(search.Attribute().Flags(), 0x21);
  EXPECT_EQ(search.TimeStamp().ModifiedAfter(), 0.5);
  EXPECT_EQ(search.Size().Min(), 100u);
  EXPECT_EQ(search.Content().Phrase(), u"AcDc");
  EXPECT_FALSE(search.Content().IgnoreCase());
  EXPECT_EQ(search.Content().TargetPhrase(), u"AcDc");
}

TEST(TargetSearchTest, MatchesAppliesEveryTest) {
  // The bound is given as a plain date-time, the file times in UTC. With the zone fixed both are
  // on one clock, and the rows do not depend on the zone of the machine.
  TZoneGuard zone("UTC0");
  TSearchCriteria c;
  c.Files().SetLocation(u"/music");
  // The first mask is tested on the name, the second on the folder path and the third on both.
  // With its leading slash /backup/ finds /music/backup/ but not /music/mybackup/.
  c.Files().SetExcluded({u"*.tmp", u"/backup/", u"/keep/*.log"});
  c.Size().SetMin(100);
  c.Size().SetMax(1000);
  c.TimeStamp().SetModifiedAfter(EncodeDateTime({2024, 1, 1}));
  const TTargetSearch search(c, Posix);

  struct Row {
    const char* name;
    std::u16string folder;
    std::function<void(TSearchRec&)> change;
    bool want;
  };
  // The row 4 GiB too large has 500 in its low 32 bits, inside 100..1000, so it would pass if the
  // size were cut to 32 bits. The last row passes under /var/ although the location is /music:
  // Matches does not ask whether the folder lies in a compiled location.
  const Row rows[] = {
      {"every test passes", u"/music/", [](TSearchRec&) {}, true},
      {"a folder entry", u"/music/", [](TSearchRec& r) { r.Attr = 0x10; }, false},
      {"a device", u"/music/", [](TSearchRec& r) { r.Attr = 0x40; }, false},
      {"read-only and hidden", u"/music/", [](TSearchRec& r) { r.Attr = 0x23; }, true},
      {"too small", u"/music/", [](TSearchRec& r) { r.Size = 99; }, false},
      {"too large by 4 GiB", u"/music/", [](TSearchRec& r) { r.Size = (std::int64_t(1) << 32) + 500; }, false},
      {"written before the bound", u"/music/", [](TSearchRec& r) { r.FindData.ftLastWriteTime = Utc(2023, 12, 31); },
       false},
      {"created and read before the bound", u"/music/",
       [](TSearchRec& r) { r.FindData.ftCreationTime = r.FindData.ftLastAccessTime = Utc(2000, 1, 1); }, true},
      {"an excluded name", u"/music/", [](TSearchRec& r) { r.Name = u"a.tmp"; }, false},
      {"an excluded name in capitals", u"/music/", [](TSearchRec& r) { r.Name = u"A.TMP"; }, false},
      {"an excluded folder", u"/music/backup/", [](TSearchRec&) {}, false},
      {"an excluded folder in capitals", u"/music/Backup/", [](TSearchRec&) {}, false},
      {"a folder whose name only ends alike", u"/music/mybackup/", [](TSearchRec&) {}, true},
      {"an excluded mask with a path, in its folder", u"/var/keep/", [](TSearchRec& r) { r.Name = u"x.log"; },
       false},
      {"an excluded mask with a path, elsewhere", u"/var/", [](TSearchRec& r) { r.Name = u"x.log"; }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, so no change carries over. Unchanged it passes: 500 bytes lies
    // within 100..1000 and June 2024 after the bound.
    TSearchRec rec;
    rec.Name = u"a.mp3";
    rec.Attr = 0x20;
    rec.Size = 500;
    rec.FindData.ftCreationTime = rec.FindData.ftLastWriteTime = rec.FindData.ftLastAccessTime = Utc(2024, 6, 1);
    row.change(rec);
    EXPECT_EQ(search.Matches(row.folder, rec), row.want);
  }
}

// A drive in a mask has to match, but the mask also covers the folders below it: D:\*.bak excludes
// D:\Docs\a.bak and not C:\Docs\a.bak. A list without masks excludes nothing.
TEST(TargetSearchTest, ExcludedMasksFollowTheListsStyle) {
  TTargetFolderList list(Win);
  list.ExcludedFiles() = {uR"(D:\*.bak)", uR"(\backup\)"};
  EXPECT_TRUE(list.IsExcluded(uR"(D:\Docs\)", u"a.bak"));
  EXPECT_FALSE(list.IsExcluded(uR"(C:\Docs\)", u"a.bak"));
  EXPECT_TRUE(list.IsExcluded(uR"(C:\old\Backup\)", u"a.txt"));
  EXPECT_FALSE(list.IsExcluded(uR"(C:\old\)", u"a.txt"));
  EXPECT_FALSE(TTargetFolderList(Win).IsExcluded(uR"(C:\)", u"a.txt"));
}

TEST(TargetSearchTest, FolderListKeepsItsFolders) {
  TTargetFolderList list(Posix);
  TTargetFolder& a = list.AddFolder(u"/a");
  a.FileMasks.push_back(u"*.mp3");
  TTargetFolder& b = list.AddFolder(u"/b/");
  // The stored text is expanded with a final slash, so /a and /a/ are one folder and this call
  // returns the existing object.
  EXPECT_EQ(&list.AddFolder(u"/a/"), &a);
  list.AddFolder(u"/A");
  ASSERT_EQ(list.Count(), 3);
  // New folders go to the front; earlier references stay valid.
  EXPECT_EQ(&list.FolderAt(2), &a);
  EXPECT_EQ(&list.FolderAt(1), &b);
  EXPECT_EQ(list.FolderAt(0).Folder, u"/A/");
  EXPECT_EQ(a.Folder, u"/a/");
  EXPECT_EQ(a.FileMasks, TStringList{u"*.mp3"});
  EXPECT_FALSE(list.FolderAt(0).Subfolders);
  EXPECT_TRUE(list.FolderAt(0).FileMasks.empty());

  EXPECT_EQ(list.IndexOfFolder(u"/a/"), 2);
  EXPECT_EQ(list.IndexOfFolder(u"/A/"), 0);
  EXPECT_EQ(list.IndexOfFolder(u"/a"), -1);  // looked up as given, not expanded
  EXPECT_EQ(list.IndexOfFolder(u"/c/"), -1);
  // A bad index throws, whereas a failed lookup gives -1, so a lookup's result has to be checked
  // before it is used as an index.
  EXPECT_THROW(list.FolderAt(3), std::out_of_range);
  EXPECT_THROW(list.FolderAt(-1), std::out_of_range);

  TTargetFolderList windows(Win);
  windows.AddFolder(uR"(C:\Music)");
  EXPECT_EQ(windows.IndexOfFolder(uR"(c:\music\)"), 0);
  EXPECT_EQ(windows.IndexOfFolder(uR"(C:\Ärger\)"), -1);
  EXPECT_EQ(&windows.AddFolder(uR"(c:\MUSIC\)"), &windows.FolderAt(0));
  EXPECT_EQ(windows.Count(), 1);
}

}  // namespace
}  // namespace zorvex
