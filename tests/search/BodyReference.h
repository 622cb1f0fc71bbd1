#pragma once
// The rule of the body search written out plainly, for comparing the search against it
// (tests and the body fuzzer). The code page and the letters and digits come from
// UnicodeReference.h, not from the search's own tables, so a wrong table shows.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/Text.h"
#include "search/CharMaps.h"
#include "tests/search/UnicodeReference.h"

namespace zorvex::test {

/// Whether a code unit is a letter or a decimal digit by the generated ranges.
inline bool ReferenceLetterOrDigit(char16_t c) {
  const auto* end = std::end(kLettersAndDigits);
  const auto* r = std::upper_bound(std::begin(kLettersAndDigits), end, c,
                                   [](char16_t unit, const TUnitRange& range) { return unit < range.First; });
  return r != std::begin(kLettersAndDigits) && c <= std::prev(r)->Last;
}

// The rule written out plainly: decode the whole input (UTF-16 after a byte order mark,
// else UTF-8 with each stray byte standing for its windows-1252 character), map every
// code unit, find the phrase, and judge the units on either side of each occurrence.
inline bool ReferenceContains(const std::string& input, const std::u16string& phrase, bool wholeWord, const TCharMap& map) {
  if (phrase.empty()) return false;
  const auto* b = reinterpret_cast<const std::uint8_t*>(input.data());
  const std::size_t size = input.size();
  std::u16string text;
  if (size >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    for (std::size_t i = 2; i + 1 < size; i += 2)
      text += b[0] == 0xFF ? char16_t(b[i] | (b[i + 1] << 8)) : char16_t((b[i] << 8) | b[i + 1]);
  } else {
    for (std::size_t i = 0; i < size;) {
      char32_t cp;
      const int len = DecodeUtf8Sequence(b + i, size - i, cp);
      if (len <= 0) {
        text += kWindows1252[b[i++]];
        continue;
      }
      i += std::size_t(len);
      if (cp <= 0xFFFF) {
        text += char16_t(cp);
      } else {
        text += char16_t(0xD800 + ((cp - 0x10000) >> 10));
        text += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
    }
  }
  for (char16_t& c : text) c = map[c];
  auto other = [&text](std::size_t i) { return !ReferenceLetterOrDigit(text[i]); };
  for (std::size_t p = text.find(phrase); p != std::u16string::npos; p = text.find(phrase, p + 1)) {
    if (!wholeWord) return true;
    if ((p == 0 || other(p - 1)) && (p + phrase.size() == text.size() || other(p + phrase.size())))
      return true;
  }
  return false;
}

}  // namespace zorvex::test
