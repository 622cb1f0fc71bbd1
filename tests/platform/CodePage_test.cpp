#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace zorvex {
namespace {

std::u16string Decode(std::uint32_t codePage, std::string bytes, bool* ok = nullptr) {
  std::u16string out;
  const bool converted = DecodeCodePage(codePage, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
  if (ok != nullptr) *ok = converted;
  return out;
}

TEST(CodePage, CatalogueNumbersConvert) {
  struct Row {
    std::uint32_t codePage;
    std::string bytes;
    std::u16string text;
  };
  const Row rows[] = {
      {0, "caf\xE9 \x80", u"caf\u00E9 \u20AC"},  // system default is windows-1252
      {1251, "\xE9", u"\u0439"},
      {1253, "\xE1", u"\u03B1"},
      {28595, "\xD0", u"\u0430"},
      {855, "\xA0", u"\u0430"},
      {932, "\x82\xA0", u"\u3042"},
      {0, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // zero bytes come through
      // What the code page's table says, not normalised: a compatibility ideograph stays
      // itself, a combining mark stays apart from its letter.
      {932, "\xED\xC4", u"\uF929"},
      {1258, "a\xEC", u"a\u0301"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.codePage);
    bool ok = false;
    EXPECT_EQ(Decode(row.codePage, row.bytes, &ok), row.text);
    EXPECT_TRUE(ok);
  }
}

TEST(CodePage, MissingConverterIsRefused) {
  bool ok = true;
  EXPECT_EQ(Decode(727, "abc", &ok), u"");
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace zorvex
