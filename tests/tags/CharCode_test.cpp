#include "tags/U_CharCode.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvex {
namespace {

std::u16string Decode(const TCodePage& page, const std::string& bytes) {
  return DecodeCharCode(page, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(CharCode, ConversionAndFallback) {
  struct Row {
    const char* name;
    TCodePage page;
    std::string bytes;
    std::u16string text;
  };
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

TEST(CharCode, CatalogueEntries) {
  EXPECT_EQ(std::u16string(kDefaultCharCode.Description), u"System default");
  EXPECT_EQ(kDefaultCharCode.CodePage, 0u);
  // Each group numbers its entries from 0.
  for (const TCodePage& page : kCyrillicCharCodes) EXPECT_EQ(page.Index, &page - kCyrillicCharCodes.data());
  for (const TCodePage& page : kHebrewCharCodes) EXPECT_EQ(page.Index, &page - kHebrewCharCodes.data());
  for (const TCodePage& page : kArabicCharCodes) EXPECT_EQ(page.Index, &page - kArabicCharCodes.data());
  EXPECT_EQ(kGreekCharCodes[1].CodePage, 727u);
  EXPECT_EQ(std::u16string(kArabicCharCodes[2].Description), u"ISO 8859-6 Latin/Arabisch");
}

}  // namespace
}  // namespace zorvex
