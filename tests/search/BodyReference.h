#pragma once
// The rule of the body search written out plainly, for comparing the search against it
// (tests and the body fuzzer). The code page and the letters and digits come from
// UnicodeReference.h, not from the search's own tables, so a wrong table shows. Those
// tables are of the Unicode version of the Python that wrote them; a character that
// version leaves unassigned may be a letter to the search's newer one, so the reference
// declines to judge a whole word beside one.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "platform/Text.h"
#include "search/CharMaps.h"
#include "tests/search/UnicodeReference.h"

namespace zorvex::test {

/// Whether `c` lies in one of the ascending inclusive `ranges`.
template <class TRanges, class TChar>
bool InReferenceRanges(const TRanges& ranges, TChar c) {
  const auto* r = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                   [](TChar unit, const auto& range) { return unit < range.First; });
  return r != std::begin(ranges) && c <= std::prev(r)->Last;
}

/// Whether a code unit is a letter or a decimal digit by the generated ranges.
inline bool ReferenceLetterOrDigit(char16_t c) { return InReferenceRanges(kLettersAndDigits, c); }

/// Whether a code point above U+FFFF is a letter or a decimal digit by the generated
/// ranges; nothing for one that their Unicode version leaves unassigned.
inline std::optional<bool> ReferenceSupplementaryLetterOrDigit(char32_t c) {
  if (InReferenceRanges(kSupplementaryUnassigned, c)) return std::nullopt;
  return InReferenceRanges(kSupplementaryLettersAndDigits, c);
}

// The rule written out plainly: decode the whole input (UTF-16 after a byte order mark,
// else UTF-8 with each stray byte standing for its windows-1252 character), map every
// code unit, find the phrase, and judge the characters on either side of each occurrence
// (a surrogate pair is one character). Nothing when the answer hangs on a character the
// tables cannot judge.
inline std::optional<bool> ReferenceContains(const std::string& input, const std::u16string& phrase, bool wholeWord, const TCharMap& map) {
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
  auto high = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  auto low = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  bool undecided = false;
  // Whether a character is no letter or digit; a lone surrogate is none.
  auto other = [&undecided](char16_t first, char16_t second) {  // second: 0 unless the two are a pair
    if (second == 0) return !ReferenceLetterOrDigit(first);
    const std::optional<bool> letter =
        ReferenceSupplementaryLetterOrDigit(0x10000 + (char32_t(first - 0xD800) << 10) + (second - 0xDC00));
    if (!letter) undecided = true;
    return !letter.value_or(true);
  };
  for (std::size_t p = text.find(phrase); p != std::u16string::npos; p = text.find(phrase, p + 1)) {
    if (!wholeWord) return true;
    const std::size_t e = p + phrase.size();
    const bool before = p == 0 || (p >= 2 && low(text[p - 1]) && high(text[p - 2]) ? other(text[p - 2], text[p - 1])
                                                                                    : other(text[p - 1], 0));
    const bool after = e == text.size() || (e + 1 < text.size() && high(text[e]) && low(text[e + 1])
                                                ? other(text[e], text[e + 1])
                                                : other(text[e], 0));
    if (before && after) return true;
  }
  if (undecided) return std::nullopt;
  return false;
}

}  // namespace zorvex::test
