#include "platform/Directory.h"
#include "platform/FileNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace zorvex {
namespace {

namespace fs = std::filesystem;

TEST(NamePattern, CaseInsensitiveStarAndQuestionMark) {
  struct Row {
    const char* mask;
    std::string name;
    bool matches;
  };
  const Row rows[] = {
      {"*.mp3", "Song.MP3", true},
      {"*.mp3", "song.mp3.part", false},
      {"*.mp3", "mp3", false},
      {"*.*", "README", true},
      {"*", ".hidden", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"", "", true},
      {"", "x", false},
      {"caf?.txt", "caf\xC3\xA9.txt", true},    // "?" takes one whole character
      {"CAF\xC3\x89*", "caf\xC3\xA9s", true},   // non-ASCII letters fold too
      {"?", "\xE9", true},                       // an undecodable byte is one character
      {"*.MP3", "\xE9t\xE9.mp3", true},
      // One character, not one UTF-16 unit: a character beyond U+FFFF is two units.
      {"?.txt", "\xF0\x9F\x98\x80.txt", true},
      {"??.txt", "\xF0\x9F\x98\x80.txt", false},
      {"a?b", "a\xF0\x9F\x98\x80" "b", true},
      {"\xF0\x90\x90\x80*", "\xF0\x90\x90\xA8.txt", true},  // DESERET capital and small long I fold together
      {"?x", "\xED\xA0\x80x", false},                   // three stray bytes are three characters
      // The characters after the last wildcard are compared from the name's end first:
      // a name shorter than them, one whose end is not ASCII, letters that fold to ASCII.
      {"*.mp3", ".mp", false},
      {"*.mp3", "a.mP3", true},
      {"*.mp3", "a.mp4", false},
      {"*.mp3", "a.m\xC3\xA9p3", false},
      {"*k", "a\xE2\x84\xAA", true},                  // KELVIN SIGN folds to "k"
      {"*.mps", "a.mp\xC5\xBF", true},                 // LONG S folds to "s"
      {"*.mps", "\xC5\xBF.mpt", false},
      {"*\xC3\xA9.txt", "caf\xC3\x89.TXT", true},
      {"*\xC3\xA9.txt", "cafe.txt", false},
      {"a?c.txt", "a\xC3\xA9" "c.txt", true},
      {"abc", "ABC", true},
      {"abc", "xbc", false},
      {"*a*.txt", "\xE9" "a\xE9.txt", true},
      {"*.txt?", "a.txt\xE9", true},
      {"*.t?t", "a.t\xE9t", true},
      // A mask of stars and an ASCII end is settled by the end alone.
      {"**.mp3", "\xE9\xFF.MP3", true},
      {"*.mp3", ".mp3", true},
      {"?*.mp3", ".mp3", false},
      {"a*.mp3", "b.mp3", false},
      {"*?.mp3", "x.mp3", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mask) + " / " + row.name);
    EXPECT_EQ(TNamePattern(DecodeFileName(row.mask)).Matches(row.name), row.matches);
  }
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zorvex-platform-XXXXXX").string();
    fPath = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::permissions(fPath, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(fPath, ignored);
  }
  const fs::path& Path() const { return fPath; }

 private:
  fs::path fPath;
};

void WriteFile(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'x');
}

TEST(FolderListing, DescribesEveryKindOfEntry) {
  TempFolder root;
  const fs::path& r = root.Path();
  WriteFile(r / "song.mp3", 1500);
  WriteFile(r / ".hidden", 3);
  WriteFile(r / "locked.txt", 0);
  fs::permissions(r / "locked.txt", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory(r / "sub");
  ASSERT_EQ(mkfifo((r / "pipe").c_str(), 0644), 0);
  fs::create_symlink(r / "nowhere", r / "broken");
  fs::create_directory_symlink(r / "sub", r / "link-to-sub");
  WriteFile(r / "caf\xE9.txt", 1);

  TFolderListing listing;
  ASSERT_TRUE(listing.Open(r.string()));
  ASSERT_EQ(listing.Count(), 8u);
  std::map<std::string, TSearchRec> records;
  std::map<std::string, bool> folders;
  for (size_t i = 0; i < listing.Count(); ++i) {
    TSearchRec rec;
    ASSERT_TRUE(listing.Describe(i, rec));
    EXPECT_EQ(EncodeFileName(rec.Name), listing.NameBytes(i));
    records[std::string(listing.NameBytes(i))] = rec;
    folders[std::string(listing.NameBytes(i))] = listing.IsFolder(i);
  }
  struct Row {
    const char* name;
    std::int32_t attr;
    std::int64_t size;
    bool folder;
  };
  const Row rows[] = {
      {"song.mp3", faArchive, 1500, false},
      {".hidden", faArchive | faHidden, 3, false},
      {"locked.txt", faArchive | faReadOnly, 0, false},
      {"sub", faDirectory, 0, true},
      {"pipe", faSysFile, 0, false},
      {"broken", faArchive, std::int64_t((r / "nowhere").string().size()), false},
      {"link-to-sub", faDirectory, 0, true},
      {"caf\xE9.txt", faArchive, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(records.count(row.name), 1u);
    EXPECT_EQ(records[row.name].Attr, row.attr);
    EXPECT_EQ(records[row.name].Size, row.size);
    EXPECT_EQ(folders[row.name], row.folder);
    // One entry described by its path is the entry its folder's listing describes.
    TSearchRec byPath;
    ASSERT_TRUE(DescribePath((r / row.name).string(), byPath));
    EXPECT_EQ(byPath.Name, records[row.name].Name);
    EXPECT_EQ(byPath.Attr, row.attr);
    EXPECT_EQ(byPath.Size, row.size);
    EXPECT_EQ(byPath.FindData.ftLastWriteTime, records[row.name].FindData.ftLastWriteTime);
  }
  TSearchRec none;
  EXPECT_FALSE(DescribePath((r / "missing.mp3").string(), none));
  EXPECT_FALSE(DescribePath(r.string() + "/", none));
  const TSearchRec& song = records["song.mp3"];
  EXPECT_NE(song.FindData.ftLastWriteTime, 0u);
  EXPECT_NE(song.Time, 0);

  TFolderListing child;
  ASSERT_TRUE(child.OpenChild(listing, "link-to-sub"));
  TFolderListing same;
  ASSERT_TRUE(same.OpenChild(listing, "sub"));
  EXPECT_EQ(child.Id(), same.Id());  // a link leads to the folder's own identity
  EXPECT_FALSE(TFolderListing().OpenChild(listing, "song.mp3"));
  EXPECT_FALSE(TFolderListing().OpenChild(listing, "pipe"));  // never opened, never blocks
}

TEST(FolderListing, VanishedEntryAndMissingFolder) {
  TempFolder root;
  WriteFile(root.Path() / "gone.txt", 1);
  TFolderListing listing;
  ASSERT_TRUE(listing.Open(root.Path().string()));
  ASSERT_EQ(listing.Count(), 1u);
  fs::remove(root.Path() / "gone.txt");
  TSearchRec rec;
  EXPECT_FALSE(listing.Describe(0, rec));
  EXPECT_FALSE(TFolderListing().Open((root.Path() / "missing").string()));
}

TEST(FolderListing, ClosedHandlesOpenAgainOnlyOnTheSameFolder) {
  TempFolder root;
  fs::create_directories(root.Path() / "a" / "b");
  fs::create_directory_symlink(root.Path() / "a" / "b", root.Path() / "link");
  TFolderListing top, a, b, viaLink;
  ASSERT_TRUE(top.OpenHandle(root.Path().string()));
  ASSERT_TRUE(a.OpenChildHandle(top, "a"));
  EXPECT_EQ(a.Count(), 0u);  // nothing read yet
  ASSERT_TRUE(b.OpenChildHandle(a, "b"));
  ASSERT_TRUE(viaLink.OpenChildHandle(top, "link"));
  EXPECT_EQ(viaLink.Id(), b.Id());
  ASSERT_TRUE(a.Read());
  EXPECT_EQ(a.Count(), 1u);
  a.Close();
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(a.Count(), 1u);  // the entries stay
  TSearchRec rec;
  EXPECT_FALSE(a.Read());
  EXPECT_FALSE(a.Describe(0, rec));
  EXPECT_TRUE(a.Reopen(&b, ".."));
  EXPECT_TRUE(a.Describe(0, rec));
  // Reached through the link, "a/b"'s ".." is "a", not the folder that holds the link.
  top.Close();
  EXPECT_FALSE(top.Reopen(&viaLink, ".."));
  EXPECT_FALSE(top.IsOpen());
  EXPECT_TRUE(top.Reopen(nullptr, root.Path().string()));
  a.Close();
  EXPECT_TRUE(a.Reopen(&top, "a"));
  // A folder replaced by another of the same name is not the same folder.
  a.Close();
  fs::rename(root.Path() / "a", root.Path() / "old");
  fs::create_directory(root.Path() / "a");
  EXPECT_FALSE(a.Reopen(&top, "a"));
  EXPECT_FALSE(a.IsOpen());
}

// A listing opened without asking for its identity has the same one when asked, keeps it
// when closed before anyone asked (Reopen checks against it), and tells a mount's root at
// once. Forgotten, it serves another folder.
TEST(FolderListing, IdentityLearntLaterIsTheSame) {
  TempFolder root;
  fs::create_directories(root.Path() / "a" / "b");
  TFolderListing top, eager, later, child;
  ASSERT_TRUE(top.OpenHandle(root.Path().string()));
  ASSERT_TRUE(eager.OpenChildHandle(top, "a"));
  ASSERT_TRUE(later.OpenChildHandle(top, "a", true));
  EXPECT_FALSE(later.IsMountRoot());
  EXPECT_EQ(later.Id(), eager.Id());
  ASSERT_TRUE(later.OpenChildHandle(top, "a", true));
  ASSERT_TRUE(child.OpenChildHandle(later, "b", true));
  later.Close();
  EXPECT_TRUE(later.Reopen(&child, ".."));
  EXPECT_EQ(later.Id(), eager.Id());
  ASSERT_TRUE(later.Read());
  EXPECT_EQ(later.Count(), 1u);
  later.Forget();
  EXPECT_FALSE(later.IsOpen());
  EXPECT_EQ(later.Count(), 0u);
  ASSERT_TRUE(later.OpenChildHandle(eager, "b", true));
  EXPECT_EQ(later.Id(), child.Id());
  EXPECT_NE(later.Id(), eager.Id());
  if (fs::exists("/proc/self")) {
    TFolderListing system, proc;
    ASSERT_TRUE(system.OpenHandle("/"));
    ASSERT_TRUE(proc.OpenChildHandle(system, "proc", true));
    EXPECT_TRUE(proc.IsMountRoot());
  }
}

// Removes a chain of `depth` nested folders named `name` below `root`, bottom first,
// through folder handles: the full paths are too long for path-based removal.
void RemoveDeepChain(const fs::path& root, const std::string& name, int depth) {
  std::vector<int> fds{open(root.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < depth - 1; ++i) fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  for (int i = depth - 1; i >= 0; --i) {
    EXPECT_EQ(unlinkat(fds[size_t(i)], name.c_str(), AT_REMOVEDIR), 0);
    close(fds[size_t(i)]);
  }
}

TEST(FolderListing, PathsLongerThanPathMaxAreReachable) {
  TempFolder root;
  const std::string name(200, 'd');
  int fd = open(root.Path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int depth = 0; depth < 30; ++depth) {  // 30 * 201 bytes, well past 4096
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  close(fd);
  // Down holding one handle at a time, and back up through "..".
  std::vector<std::unique_ptr<TFolderListing>> chain;
  chain.push_back(std::make_unique<TFolderListing>());
  ASSERT_TRUE(chain.back()->Open(root.Path().string()));
  for (int depth = 0; depth < 30; ++depth) {
    ASSERT_EQ(chain.back()->Count(), 1u);
    auto child = std::make_unique<TFolderListing>();
    ASSERT_TRUE(child->OpenChild(*chain.back(), name)) << depth;
    chain.back()->Close();
    chain.push_back(std::move(child));
  }
  EXPECT_EQ(chain.back()->Count(), 0u);
  for (std::size_t k = chain.size() - 1; k > 0; --k) {
    ASSERT_TRUE(chain[k - 1]->Reopen(chain[k].get(), "..")) << k;
    chain[k]->Close();
  }
  chain.clear();
  RemoveDeepChain(root.Path(), name, 30);
}

}  // namespace
}  // namespace zorvex
