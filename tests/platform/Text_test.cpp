/*
 * Checks case mapping, character classes and UTF-8 conversion of UTF-16 text, then the separate
 * conversion for file names. The two treat bad input differently: text conversion puts U+FFFD in
 * its place and loses it, while file names keep each undecodable byte so that encoding restores
 * the same name.
 */
#include "platform/FileNames.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace zorvex {
namespace {

TEST(Text, PerUnitCaseMappingLeavesSurrogatesAlone) {
  EXPECT_EQ(LowerChar(u'A'), u'a');
  EXPECT_EQ(LowerChar(u'\u00C9'), u'\u00E9');  // É
  EXPECT_EQ(LowerChar(u'\u0416'), u'\u0436');  // Cyrillic Zhe
  EXPECT_EQ(LowerChar(u'\u0130'), u'i');       // İ lowers to i by the simple mapping
  EXPECT_EQ(LowerChar(char16_t(0xD801)), char16_t(0xD801));
  EXPECT_EQ(LowerCaseUnits(u"AC DC \u00C4"), u"ac dc \u00E4");
  EXPECT_EQ(FoldChar(u'\u03A3'), u'\u03C3');  // Σ
}

TEST(Text, FullUpperCaseMayGrow) {
  // The sharp s becomes two letters, so 6 units turn into 7 and positions in the input no longer
  // fit the result.
  EXPECT_EQ(UpperCase(u"stra\u00DFe"), u"STRASSE");
  EXPECT_EQ(UpperCase(u"ac/dc"), u"AC/DC");
}

TEST(Text, LetterOrDigitAndIgnoreCaseComparison) {
  EXPECT_TRUE(IsLetterOrDigit(u'a'));
  EXPECT_TRUE(IsLetterOrDigit(u'7'));
  EXPECT_TRUE(IsLetterOrDigit(u'\u00E9'));
  EXPECT_FALSE(IsLetterOrDigit(u'-'));
  EXPECT_FALSE(IsLetterOrDigit(u' '));
  EXPECT_EQ(CompareTextIgnoreCase(u"*.MP3", u"*.mp3"), 0);
  EXPECT_LT(CompareTextIgnoreCase(u"abc", u"ABD"), 0);
}

TEST(Text, Utf8ConversionsReplaceWhatCannotBeShown) {
  EXPECT_EQ(FromUtf8("Caf\xC3\xA9 \xF0\x9F\x8E\xB5"), u"Caf\u00E9 \U0001F3B5");
  // The literal is split because "b" is a hex digit and would otherwise join the escape.
  EXPECT_EQ(FromUtf8("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(ToUtf8(u"Caf\u00E9 \U0001F3B5"), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
  // A lone surrogate becomes U+FFFD here, whereas EncodeFileName turns the same unit back into
  // byte 80.
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xDC80))), "\xEF\xBF\xBD");
}

TEST(FileNames, EveryByteStringRoundTrips) {
  struct Row {
    const char* name;
    std::string bytes;
    std::u16string text;
  };
  // An undecodable byte b becomes the lone surrogate 0xDC00 + b, so E9 is held as DCE9.
  const Row rows[] = {
      {"ascii", "track01.mp3", u"track01.mp3"},
      {"utf8", "Bj\xC3\xB6rk \xE2\x80\x93 \xF0\x9F\x8E\xB5", u"Bj\u00F6rk \u2013 \U0001F3B5"},
      {"latin1 byte", "caf\xE9.mp3", u"caf\xDCE9.mp3"},
      {"truncated sequence", "a\xE2\x80", u"a\xDCE2\xDC80"},
      {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DecodeFileName(row.bytes), row.text);
    EXPECT_EQ(EncodeFileName(row.text), row.bytes);
  }
  std::string all;
  // Starts at 1 because a file name cannot contain NUL. In ascending order no lead byte is
  // followed by a continuation byte, so every byte from 80 up takes the escape.
  for (int b = 1; b < 256; ++b) all += char(b);
  EXPECT_EQ(EncodeFileName(DecodeFileName(all)), all);
}

}  // namespace
}  // namespace zorvex
