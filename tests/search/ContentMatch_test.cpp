/*
 * Writes files with chosen bytes into a fresh temporary folder and checks whether BodyTextContains
 * finds a phrase in them. Write stores the bytes and returns the decoded file name; Contains takes
 * that name, prepares the phrase and picks the character map. The cases cover encodings, case
 * folding, word limits, matches cut by a block boundary, and paths where the search must report no
 * match.
 */
#include "search/ContentMatch.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/FileNames.h"
#include "platform/Text.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

class ContentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zorvex-content-XXXXXX").string();
    fRoot = mkdtemp(pattern.data());
    // mkdtemp creates the folder with mode 0700. Without the added permissions the unprivileged
    // child in the last test could not enter it, and its search would fail because of the folder
    // rather than the file.
    fs::permissions(fRoot, fs::perms::all, fs::perm_options::add);
  }
  void TearDown() override { fs::remove_all(fRoot); }

  std::u16string Write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a search opens the file. Opening truncates, so a test can reuse a name.
    std::ofstream(fRoot / name, std::ios::binary) << bytes;
    return DecodeFileName((fRoot / name).string());
  }

  // Searches as a criterion would: the phrase lower-cased when case is ignored.
  static bool Contains(const std::u16string& file, const std::u16string& phrase, bool ignoreCase, bool wholeWord) {
    const std::u16string target = ignoreCase ? LowerCaseUnits(phrase) : phrase;
    // The length comes from the phrase as given. Lower-casing unit by unit keeps the count, so it
    // fits the folded target too.
    return BodyTextContains(file, target, std::int32_t(phrase.size()), wholeWord,
                            ignoreCase ? IgnoreCaseMap() : CaseSensitiveMap());
  }

  fs::path fRoot;
};

TEST_F(ContentFiles, EncodingsCaseAndWholeWords) {
  struct Row {
    const char* name;
    std::string bytes;
    std::u16string phrase;
    bool ignoreCase, wholeWord, found;
  };
  // UTF-16 rows state their byte count, such as 12 for a two-byte mark and five units, because a
  // bare literal would end at its first zero byte. In "cats and cat" the hit at offset 0 is
  // followed by an s, so the search has to go on to offset 9.
  const Row rows[] = {
      {"ascii", "one Hello two", u"hello", true, false, true},
      {"ascii case-sensitive", "one Hello two", u"hello", false, false, false},
      {"ascii case-sensitive hit", "one Hello two", u"Hello", false, false, true},
      {"absent", "one Hello two", u"help", true, false, false},
      {"utf-8 phrase", "caf\xC3\xA9 au lait", u"CAF\u00C9", true, false, true},
      {"latin-1 text", "caf\xE9 au lait", u"caf\u00E9", true, false, true},
      {"windows-1252 euro", "price: 5\x80", u"5\u20AC", true, false, true},
      {"utf-16le", std::string("\xFF\xFE" "A\0C\0 \0D\0C\0", 12), u"ac d", true, false, true},
      {"utf-16be", std::string("\xFE\xFF\0A\0C\0 \0D\0C", 12), u"c dc", true, false, true},
      {"utf-16 whole word", std::string("\xFF\xFE" "A\0C\0", 6), u"AC", false, true, true},
      {"dotted capital I folds to i", "\xC4\xB0stanbul", u"istanbul", true, false, true},
      {"kelvin sign folds to k", "5 \xE2\x84\xAA" "elvin", u"kelvin", true, true, true},
      {"whole file is the word", "cat", u"cat", true, true, true},
      {"word before punctuation", "a cat.", u"cat", true, true, true},
      {"inside a word", "concatenate", u"cat", true, true, false},
      {"word as prefix", "cats", u"cat", true, true, false},
      {"second occurrence whole", "cats and cat", u"cat", true, true, true},
      {"accented letter before", "\xC3\xA9" "cat", u"cat", true, true, false},
      {"latin-1 letter before", "\xE9" "cat", u"cat", true, true, false},
      {"euro sign is no letter", "\x80" "cat\x80", u"cat", true, true, true},
      {"digit after", "cat9", u"cat", true, true, false},
      {"non-ascii phrase whole word", "la caf\xC3\xA9s caf\xC3\xA9!", u"caf\u00E9", true, true, true},
      {"empty file", "", u"x", true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::u16string file = Write("row.txt", row.bytes);
    EXPECT_EQ(Contains(file, row.phrase, row.ignoreCase, row.wholeWord), row.found);
  }
}

TEST_F(ContentFiles, OccurrencesAcrossBlockBoundaries) {
  // Blocks are 256 KiB: place occurrences so that they straddle the first boundaries.
  const std::size_t block = 256 * 1024;
  // The space before Needle sits at block - shift. Shift 1 puts the N on the first byte of the
  // second block, shift 3 leaves "Ne" before the boundary, and shift 7 leaves the whole word
  // before it and the closing space after it.
  for (std::size_t shift : {1u, 3u, 5u, 7u, 11u}) {
    SCOPED_TRACE(shift);
    std::string body(block - shift, 'x');
    body += " Needle ";
    body += std::string(block, 'y');
    const std::u16string file = Write("big.txt", body);
    EXPECT_TRUE(Contains(file, u"needle", true, true));
    EXPECT_FALSE(Contains(file, u"needles", true, false));

    // A word that only looks whole until the next block shows its last letter.
    std::string glued(block - shift, ' ');
    glued += "needle";
    glued += std::string(shift + 10, 'z');
    EXPECT_FALSE(Contains(Write("glued.txt", glued), u"needle", true, true));

    // A multi-byte character and a non-ASCII phrase cut by the boundary.
    std::string accented(block - shift, ' ');
    accented += "\xC3\xA9t\xC3\xA9 ";
    accented += std::string(block, ' ');
    EXPECT_TRUE(Contains(Write("accented.txt", accented), u"\u00C9T\u00C9", true, true));

    // The mark and each unit take two bytes, so needle starts at byte block - 2 * shift + 2. For
    // shift 3 that is two units before the boundary; for shift 7 the word ends exactly on it.
    std::string utf16 = "\xFF\xFE";
    for (std::size_t i = 0; i < block / 2 - shift; ++i) utf16 += std::string("-\0", 2);
    for (char c : std::string("needle")) utf16 += std::string(1, c) + '\0';
    EXPECT_TRUE(Contains(Write("wide.txt", utf16), u"NEEDLE", true, true));
  }
}

TEST_F(ContentFiles, OnlyReadableRegularFilesAreSearched) {
  // Nobody writes to this pipe, so a plain open for reading would hang the test instead of failing
  // it.
  ASSERT_EQ(mkfifo((fRoot / "pipe.txt").c_str(), 0666), 0);
  EXPECT_FALSE(Contains(DecodeFileName((fRoot / "pipe.txt").string()), u"x", true, false));  // must not block
  EXPECT_FALSE(Contains(DecodeFileName((fRoot / "missing.txt").string()), u"x", true, false));
  fs::create_directory(fRoot / "folder.txt");
  EXPECT_FALSE(Contains(DecodeFileName((fRoot / "folder.txt").string()), u"x", true, false));

  // Root reads any file, so the unreadable case runs as an unprivileged user.
  const std::u16string secret = Write("secret.txt", "password");
  fs::permissions(fRoot / "secret.txt", fs::perms::none, fs::perm_options::replace);
  // The child gives up its privileges so that the test process keeps its own. It leaves through
  // _exit, which skips TearDown and so keeps the shared folder in place for the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    _exit(Contains(secret, u"password", true, false) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the unreadable file was searched; 3: could not drop privileges";
}

}  // namespace
}  // namespace zorvex
