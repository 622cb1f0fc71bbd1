/*
 * Checks how bytes in a legacy code page become UTF-16 text. Both tests run tables of bytes and
 * expected texts through one small helper. The first covers typical conversions, embedded zeros,
 * empty input and the fallback to the system default; the second goes through the catalogue of
 * code pages group by group. A change to the catalogue therefore has to be followed in the second
 * table.
 */
#include "tags/U_CharCode.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace zorvex {
namespace {

std::u16string Decode(const TCodePage& page, const std::string& bytes) {
  // The length is passed along with the pointer, so zero bytes inside the string are converted and
  // do not end it.
  return DecodeCharCode(page, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(CharCode, ConversionAndFallback) {
  struct Row {
    const char* name;
    TCodePage page;
    std::string bytes;
    std::u16string text;
  };
  // Code page 727 shows the fallback: 0xE1 0x80 is read as windows-1252, giving U+00E1 and U+20AC,
  // and neither an error nor an empty text.
  const Row rows[] = {
      {"system default is windows-1252", kDefaultCharCode, "caf\xE9 \x80\x9F", u"caf\u00E9 \u20AC\u0178"},
      {"zero bytes come through", kDefaultCharCode, std::string("a\0\0b", 4), std::u16string(u"a\0\0b", 4)},
      {"greek", kGreekCharCodes[0], "\xE1", u"\u03B1"},
      {"727 has no converter: system default", kGreekCharCodes[1], "\xE1\x80", u"\u00E1\u20AC"},
      {"cyrillic DOS", kCyrillicCharCodes[1], "\xA0", u"\u0430"},
      {"ISO 8859-5", kCyrillicCharCodes[2], "\xD0", u"\u0430"},
      {"hebrew", kHebrewCharCodes[0], "\xE0", u"\u05D0"},
      {"arabic", kArabicCharCodes[0], "\xC7", u"\u0627"},
      {"thai", kThaiCharCodes[0], "\xA1", u"\u0E01"},
      {"big5", kChineseCharCodes[0], "\xA4\x40", u"\u4E00"},
      {"gbk", kChineseCharCodes[1], "\xD6\xD0", u"\u4E2D"},
      {"korean", kKoreanCharCodes[0], "\xB0\xA1", u"\uAC00"},
      {"shift-jis", kJapaneseCharCodes[0], "\x82\xA0", u"\u3042"},
      {"nothing to convert", kCyrillicCharCodes[0], "", u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Decode(row.page, row.bytes), row.text);
  }
}

// Every entry of the catalogue converts with its own code page: each row's byte reads
// differently in windows-1252 and in the other pages of the entry's group, so an entry
// with a wrong number, or one that falls back, shows.
TEST(CharCode, EveryEntryConvertsWithItsOwnPage) {
  struct Row {
    const TCodePage& page;
    std::string bytes;
    std::u16string text;
  };
  // The single byte 0xE0 gives U+0430, U+042F and U+0440 in the three Cyrillic pages, so two
  // swapped entries would fail here.
  const Row rows[] = {
      {kGreekCharCodes[0], "\xE1", u"\u03B1"},
      {kGreekCharCodes[1], "\xE1", u"\u00E1"},  // no converter for 727: windows-1252
      {kCyrillicCharCodes[0], "\xE0", u"\u0430"},
      {kCyrillicCharCodes[1], "\xE0", u"\u042F"},
      {kCyrillicCharCodes[2], "\xE0", u"\u0440"},
      {kHebrewCharCodes[0], "\xC7", u"\u05B7"},
      {kHebrewCharCodes[1], "\x80", u"\u05D0"},
      {kHebrewCharCodes[2], "\xE0", u"\u05D0"},
      {kArabicCharCodes[0], "\xC7", u"\u0627"},
      {kArabicCharCodes[1], "\xE0", u"\u0636"},
      {kArabicCharCodes[2], "\xE0", u"\u0640"},
      {kThaiCharCodes[0], "\xC7", u"\u0E27"},
      {kChineseCharCodes[0], "\xA4\x40", u"\u4E00"},
      {kChineseCharCodes[1], "\xD6\xD0", u"\u4E2D"},
      {kKoreanCharCodes[0], "\xB0\xA1", u"\uAC00"},
      {kJapaneseCharCodes[0], "\x82\xA0", u"\u3042"},
  };
  // The groups are added up by hand: a new group must be put into this sum as well, or its entries
  // go unnoticed.
  std::size_t entries = kGreekCharCodes.size() + kCyrillicCharCodes.size() + kHebrewCharCodes.size() +
                        kArabicCharCodes.size() + kThaiCharCodes.size() + kChineseCharCodes.size() +
                        kKoreanCharCodes.size() + kJapaneseCharCodes.size();
  // Only the numbers are compared, so a mismatch does not tell which entry has no row.
  EXPECT_EQ(std::size(rows), entries);  // a new entry needs a row
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "code page " << row.page.CodePage);
    EXPECT_EQ(Decode(row.page, row.bytes), row.text);
  }
}

}  // namespace
}  // namespace zorvex
