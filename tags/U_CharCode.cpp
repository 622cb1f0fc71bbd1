#include "tags/U_CharCode.h"

#include "platform/CodePage.h"

namespace zorvex {

std::u16string DecodeCharCode(const TCodePage& charCode, const std::uint8_t* data, std::size_t n) {
  std::u16string text;
  if (n == 0) return text;
  if (charCode.CodePage != 0 && DecodeCodePage(charCode.CodePage, data, n, text) && !text.empty()) return text;
  if (DecodeCodePage(0, data, n, text)) return text;
  // The system's code page always converts; should it ever not, keep the bytes as
  // Latin-1 rather than lose the text.
  text.assign(n, u'\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = char16_t(data[i]);
  return text;
}

}  // namespace zorvex
