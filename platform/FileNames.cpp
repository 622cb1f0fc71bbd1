#include "platform/FileNames.h"

#include <cstdint>

#include "platform/Text.h"

namespace zorvex {

namespace {

// Length of the valid UTF-8 sequence at p (shortest form, no surrogates, at most
// U+10FFFF), or 0 when the byte at p does not start one.
size_t ValidSequence(const uint8_t* p, size_t left, char32_t& cp) {
  const uint8_t b = p[0];
  size_t len;
  char32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::u16string DecodeFileName(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      out += char16_t(b);
      ++i;
      continue;
    }
    char32_t cp;
    const size_t len = ValidSequence(p + i, n - i, cp);
    if (len == 0) {
      out += char16_t(0xDC00 + b);  // U+DC80 + (b - 0x80)
      ++i;
    } else if (cp <= 0xFFFF) {
      out += char16_t(cp);
      i += len;
    } else {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
      i += len;
    }
  }
  return out;
}

std::string EncodeFileName(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < 0x80) {
      out += char(c);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out += char(c - 0xDC00);  // a byte that was not part of valid UTF-8
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace zorvex
