#include "platform/FileNames.h"

#include <cstdint>

#include "platform/Text.h"

namespace zorvex {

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
    const int len = DecodeUtf8Sequence(p + i, n - i, cp);
    if (len <= 0) {
      out += char16_t(0xDC00 + b);  // U+DC80 + (b - 0x80)
      ++i;
    } else if (cp <= 0xFFFF) {
      out += char16_t(cp);
      i += size_t(len);
    } else {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
      i += size_t(len);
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
