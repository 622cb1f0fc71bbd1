#include "platform/FileNames.h"

#include <cstdint>

#include "platform/Text.h"

namespace zorvex {

// Both directions run for every name a search reports: the output is sized once, for
// the most it can take, and written through a pointer.

std::u16string DecodeFileName(std::string_view bytes) {
  std::u16string out;
  DecodeFileNameInto(bytes, out);
  return out;
}

void DecodeFileNameInto(std::string_view bytes, std::u16string& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  out.resize(n);  // never more units than bytes
  char16_t* o = out.data();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      *o++ = char16_t(b);
      ++i;
      continue;
    }
    char32_t cp;
    const int len = DecodeUtf8Sequence(p + i, n - i, cp);
    if (len <= 0) {
      *o++ = char16_t(0xDC00 + b);  // U+DC80 + (b - 0x80)
      ++i;
    } else if (cp <= 0xFFFF) {
      *o++ = char16_t(cp);
      i += size_t(len);
    } else {
      cp -= 0x10000;
      *o++ = char16_t(0xD800 + (cp >> 10));
      *o++ = char16_t(0xDC00 + (cp & 0x3FF));
      i += size_t(len);
    }
  }
  out.resize(size_t(o - out.data()));
}

std::string EncodeFileName(std::u16string_view name) {
  std::string out;
  AppendEncodedFileName(name, out);
  return out;
}

void AppendEncodedFileName(std::u16string_view name, std::string& out) {
  const size_t before = out.size();
  out.resize(before + name.size() * 3);  // three bytes at most per unit
  char* o = out.data() + before;
  const size_t n = name.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = name[i];
    if (c < 0x80) {
      *o++ = char(c);
    } else if (c < 0x800) {
      *o++ = char(0xC0 | (c >> 6));
      *o++ = char(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      *o++ = char(0xF0 | (cp >> 18));
      *o++ = char(0x80 | ((cp >> 12) & 0x3F));
      *o++ = char(0x80 | ((cp >> 6) & 0x3F));
      *o++ = char(0x80 | (cp & 0x3F));
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      *o++ = char(c - 0xDC00);  // a byte that was not part of valid UTF-8
    } else {
      // Any other unit, a lone surrogate included, as its three bytes.
      *o++ = char(0xE0 | (c >> 12));
      *o++ = char(0x80 | ((c >> 6) & 0x3F));
      *o++ = char(0x80 | (c & 0x3F));
    }
  }
  out.resize(size_t(o - out.data()));
}

}  // namespace zorvex
