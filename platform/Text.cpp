/*
 * Maps, classifies and compares UTF-16 text through ICU and converts between UTF-16 and UTF-8. The
 * two single-character mappings answer ASCII by arithmetic before turning to ICU. AppendUtf8
 * encodes whatever it is given, so lone surrogates are replaced earlier, in ToUtf8.
 * DecodeUtf8Sequence serves callers that read in blocks and may have more bytes to come, while
 * FromUtf8 takes a whole text. No function keeps state between calls.
 */
#include "platform/Text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <vector>

namespace zorvex {

namespace {
bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
}  // namespace

char16_t LowerChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  if (IsSurrogate(c)) return c;
  const UChar32 lower = u_tolower(c);
  // A mapping beyond U+FFFF would need two units, so the character stays as it is.
  return lower <= 0xFFFF ? char16_t(lower) : c;
}

char32_t FoldChar(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? char32_t(c + 32) : c;
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return c;
  return char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT));
}

bool IsLetterOrDigit(char16_t c) { return !IsSurrogate(c) && u_isalnum(c); }

bool IsLetterOrDigitCodePoint(char32_t c) { return (c < 0xD800 || c > 0xDFFF) && u_isalnum(UChar32(c)); }

std::u16string LowerCaseUnits(std::u16string_view s) {
  std::u16string out(s);
  // One unit replaces one unit, so positions in the result match those in the source.
  for (char16_t& c : out) c = LowerChar(c);
  return out;
}

std::u16string UpperCase(std::u16string_view s) {
  if (s.empty()) return {};
  // Eight spare units absorb small growth, such as "ß" becoming "SS", without a second pass.
  std::u16string out(s.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToUpper(out.data(), int32_t(out.size()), s.data(), int32_t(s.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(size_t(length), u'\0');
    // On overflow ICU returns the length it needs; the status must be cleared, as ICU does nothing
    // when handed a failed one.
    status = U_ZERO_ERROR;
    length = u_strToUpper(out.data(), int32_t(out.size()), s.data(), int32_t(s.size()), "", &status);
  }
  if (U_FAILURE(status)) return std::u16string(s);
  out.resize(size_t(length));
  return out;
}

int CompareTextIgnoreCase(std::u16string_view a, std::u16string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const int r = u_strCaseCompare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()),
                                 U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &status);
  if (U_FAILURE(status)) return a.compare(b);
  return r;
}

// Needs at least one byte at p. E2 82 AC gives 2, then 0x82, then 0x20AC, and returns 3. `cp` may
// hold a partial value when the result is 0 or -1.
int DecodeUtf8Sequence(const std::uint8_t* p, std::size_t left, char32_t& cp) {
  const std::uint8_t b = p[0];
  int len;
  if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
  else return 0;
  for (int k = 1; k < len; ++k) {
    if (std::size_t(k) >= left) {
      // Cut short: decide only once the rest has been read. The second byte's range
      // already rules out overlong forms and surrogates, as below.
      return -1;
    }
    if ((p[k] & 0xC0) != 0x80) return 0;
    if (k == 1) {
      if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F) || (b == 0xF0 && p[1] < 0x90) ||
          (b == 0xF4 && p[1] > 0x8F))
        return 0;
    }
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (U16_IS_LEAD(cp) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
      cp = U16_GET_SUPPLEMENTARY(cp, s[i + 1]);
      // The trail unit is used up with its lead: D83D DE00 becomes the single character U+1F600.
      ++i;
    } else if (U16_IS_SURROGATE(cp)) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = int32_t(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 cp;
    // The macro moves i past what it read, at least one byte, so the loop ends.
    U8_NEXT_OR_FFFD(p, i, n, cp);
    if (cp <= 0xFFFF) {
      out += char16_t(cp);
    } else {
      out += char16_t(U16_LEAD(cp));
      out += char16_t(U16_TRAIL(cp));
    }
  }
  return out;
}

}  // namespace zorvex
