#include "search/CharMaps.h"

#include <memory>
#include <string>

#include "platform/CodePage.h"
#include "platform/Text.h"

namespace zorvex {

namespace {

std::unique_ptr<TSearchTables> BuildTables() {
  auto t = std::make_unique<TSearchTables>();
  for (std::uint32_t c = 0; c < 65536; ++c) {
    const char16_t unit = char16_t(c);
    t->Identity[c] = unit;
    t->Lower[c] = LowerChar(unit);
    t->NotLetterOrDigit[c] = !IsLetterOrDigit(unit);
  }
  std::uint8_t bytes[256];
  for (int b = 0; b < 256; ++b) bytes[b] = std::uint8_t(b);
  std::u16string text;
  const bool converted = DecodeCodePage(0, bytes, 256, text) && text.size() == 256;
  for (std::size_t b = 0; b < 256; ++b) {
    const char16_t unit = converted ? text[b] : char16_t(b);
    t->SingleByte[b] = unit;
    t->SingleByteLower[b] = t->Lower[unit];
    t->SingleByteNotLetterOrDigit[b] = t->NotLetterOrDigit[unit];
  }
  return t;
}

}  // namespace

const TSearchTables& SearchTables() {
  static const std::unique_ptr<TSearchTables> tables = BuildTables();
  return *tables;
}

}  // namespace zorvex
