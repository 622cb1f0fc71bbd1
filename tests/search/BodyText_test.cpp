#include "search/BodyText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "tests/ChildProcess.h"
#include "tests/search/BodyReference.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;

class ContentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zorvex-content-XXXXXX").string();
    fRoot = mkdtemp(pattern.data());
    fs::permissions(fRoot, fs::perms::all, fs::perm_options::add);
  }
  void TearDown() override { fs::remove_all(fRoot); }

  std::u16string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(fRoot / name, std::ios::binary) << bytes;
    return DecodeFileName((fRoot / name).string());
  }

  // Searches as a criterion would: the phrase lower-cased when case is ignored.
  static bool Contains(const std::u16string& file, const std::u16string& phrase, bool ignoreCase, bool wholeWord) {
    const std::u16string target = ignoreCase ? LowerCaseUnits(phrase) : phrase;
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

    std::string utf16 = "\xFF\xFE";
    for (std::size_t i = 0; i < block / 2 - shift; ++i) utf16 += std::string("-\0", 2);
    for (char c : std::string("needle")) utf16 += std::string(1, c) + '\0';
    EXPECT_TRUE(Contains(Write("wide.txt", utf16), u"NEEDLE", true, true));
  }
}

TEST_F(ContentFiles, OnlyReadableRegularFilesAreSearched) {
  ASSERT_EQ(mkfifo((fRoot / "pipe.txt").c_str(), 0666), 0);
  EXPECT_FALSE(Contains(DecodeFileName((fRoot / "pipe.txt").string()), u"x", true, false));  // must not block
  EXPECT_FALSE(Contains(DecodeFileName((fRoot / "missing.txt").string()), u"x", true, false));
  fs::create_directory(fRoot / "folder.txt");
  EXPECT_FALSE(Contains(DecodeFileName((fRoot / "folder.txt").string()), u"x", true, false));

  // Root reads any file, so the unreadable case runs as an unprivileged user.
  const std::u16string secret = Write("secret.txt", "password");
  fs::permissions(fRoot / "secret.txt", fs::perms::none, fs::perm_options::replace);
  const std::string answer = test::RunUnprivileged({(fRoot / "secret.txt").string()}, [&] {
    return Contains(secret, u"password", true, false) ? "searched" : "passed over";
  });
  if (test::Unreachable(answer)) GTEST_SKIP() << answer;
  EXPECT_EQ(answer, "passed over");
}

// ---- The body search against a plain reading of its rule ------------------------------

// Random texts built from pieces that stress the search: ASCII words and the letters i
// and k, separators, stray bytes, characters of two to four bytes (beyond U+FFFF a
// letter, a digit and a symbol, which whole words tell apart), the two characters that
// lower-case to ASCII (U+0130, U+212A), and sequences cut short; phrases placed around
// the places where blocks end.
TEST(BodySearch, AgreesWithThePlainRuleOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "a", "i", "k", "I", "K", "x", "needle", "Needle", " ", ".", "9", "\n",
      "\xC3\xA9", "\xC3\x89", "\xC4\xB0", "\xE2\x84\xAA", "\xF0\x9F\x98\x80", "\xE2\x82\xAC",
      "\xF0\x90\x90\x80" /* U+10400 */, "\xF0\x9D\x9F\x8E" /* U+1D7CE */,
      "\x80", "\xE9", "\xC3", "\xE2\x84", "\xF0\x9F\x98", "\xFF", "\x00",
  };
  const std::vector<std::u16string> phrases = {
      u"needle", u"ik", u"ax", u"x9", u"\u00E9", u"\u00E9a", u"\u20AC", u"i\u00E9", u"\U0001F600", u"k.",
  };
  std::mt19937 random(20261215);
  auto pick = [&random](std::size_t n) { return std::size_t(random() % n); };
  int cases = 0, found = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::u16string& phrase = phrases[pick(phrases.size())];
    const bool ignoreCase = pick(2) == 0, wholeWord = pick(2) == 0;
    const TCharMap& map = ignoreCase ? IgnoreCaseMap() : CaseSensitiveMap();
    const std::u16string target = ignoreCase ? LowerCaseUnits(phrase) : phrase;
    // The smallest block the search accepts, so that a few hundred bytes cross several.
    const std::size_t block = 4 * target.size() + 64 + pick(3) * 7;
    std::string input;
    const std::size_t length = 200 + pick(900);
    while (input.size() < length) {
      // Now and then the phrase itself (as UTF-8), just before or after a block's end.
      const std::size_t toBoundary = block - input.size() % block;
      if (toBoundary <= 8 && pick(2) == 0) input += ToUtf8(phrase);
      input += pieces[pick(pieces.size())];
    }
    const int form = int(pick(6));  // mostly UTF-8; sometimes UTF-16 of either order
    if (form >= 4) {
      const std::u16string units = FromUtf8(input);
      std::string wide = form == 4 ? "\xFF\xFE" : "\xFE\xFF";
      for (char16_t c : units) {
        const char hi = char(c >> 8), lo = char(c & 0xFF);
        wide += form == 4 ? std::string{lo, hi} : std::string{hi, lo};
      }
      if (pick(4) == 0) wide += 'x';  // an odd last byte
      input = wide;
    }
    SCOPED_TRACE(testing::Message() << "round " << round << ", block " << block << ", ignoreCase " << ignoreCase
                                    << ", wholeWord " << wholeWord);
    TMemoryStream stream(std::vector<std::uint8_t>(input.begin(), input.end()));
    const std::optional<bool> want = test::ReferenceContains(input, target, wholeWord, map);
    ASSERT_TRUE(want.has_value()) << "the pieces hold no character the reference cannot judge";
    ASSERT_EQ(BodyStreamContains(stream, target, wholeWord, map, block), *want);
    ++cases;
    found += *want;
  }
  // Both answers occurred often enough for the comparison to mean something.
  EXPECT_GT(found, cases / 10);
  EXPECT_LT(found, cases - cases / 10);
}

// The same comparison at the block size of the files themselves, phrases placed around
// the first block's end.
TEST(BodySearch, AgreesWithThePlainRuleAtTheRealBlockSize) {
  std::mt19937 random(7);
  for (int round = 0; round < 24; ++round) {
    const bool ignoreCase = round % 2 == 0, wholeWord = round % 4 < 2;
    const std::u16string phrase = round % 3 == 0 ? u"caf\u00E9" : u"needle";
    const TCharMap& map = ignoreCase ? IgnoreCaseMap() : CaseSensitiveMap();
    std::string input(kBodyBlockSize - 12 + std::size_t(random() % 24), 'a');
    for (char& c : input)
      if (random() % 7 == 0) c = ' ';
    input += round % 5 == 0 ? "\xC4\xB0" : " ";
    input += ToUtf8(round % 6 == 1 ? u"NEEDLE" : phrase);
    input += std::string(random() % 3, 'z') + std::string(kBodyBlockSize / 2, '.');
    SCOPED_TRACE(round);
    TMemoryStream stream(std::vector<std::uint8_t>(input.begin(), input.end()));
    const std::u16string target = ignoreCase ? LowerCaseUnits(phrase) : phrase;
    const std::optional<bool> want = test::ReferenceContains(input, target, wholeWord, map);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(BodyStreamContains(stream, target, wholeWord, map), *want);
  }
}

}  // namespace
}  // namespace zorvex
