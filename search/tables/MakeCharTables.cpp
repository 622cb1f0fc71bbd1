// Writes the search's character tables as C++ source: the lower-case form of each UTF-16
// code unit that has one, the runs of units that are letters or digits, and the character
// each byte of the system's 8-bit code page stands for. They come from the same platform
// calls the rest of the engine makes (LowerChar, IsLetterOrDigit, DecodeCodePage), run at
// build time, so that the program carries them as constant data instead of building
// 200 KB of tables at every start.
//
// usage: zorvex-make-char-tables OUTPUT
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/CodePage.h"
#include "platform/Text.h"

namespace {

using namespace zorvex;

bool Write(std::FILE* out) {
  std::fprintf(out, "// Generated at build time by zorvex-make-char-tables; not to be edited.\n\n");
  std::fprintf(out, "inline constexpr TUnitPair kLowerCasePairs[] = {\n");
  for (std::uint32_t c = 0; c < 0x10000; ++c)
    if (const char16_t lower = LowerChar(char16_t(c)); lower != char16_t(c))
      std::fprintf(out, "    {0x%04X, 0x%04X},\n", unsigned(c), unsigned(lower));
  std::fprintf(out, "};\n\ninline constexpr TUnitRun kLetterOrDigitRuns[] = {\n");
  for (std::uint32_t c = 0; c < 0x10000;) {
    if (!IsLetterOrDigit(char16_t(c))) {
      ++c;
      continue;
    }
    const std::uint32_t first = c;
    while (c < 0x10000 && IsLetterOrDigit(char16_t(c))) ++c;
    std::fprintf(out, "    {0x%04X, 0x%05X},\n", unsigned(first), unsigned(c));
  }
  std::uint8_t bytes[256];
  for (int b = 0; b < 256; ++b) bytes[b] = std::uint8_t(b);
  std::u16string text;
  if (!DecodeCodePage(0, bytes, 256, text) || text.size() != 256) {
    std::fprintf(stderr, "zorvex-make-char-tables: the system code page cannot be read\n");
    return false;
  }
  std::fprintf(out, "};\n\ninline constexpr char16_t kSingleByteUnits[256] = {");
  for (std::size_t b = 0; b < 256; ++b) std::fprintf(out, "%s0x%04X,", b % 8 == 0 ? "\n    " : " ", unsigned(text[b]));
  std::fprintf(out, "\n};\n");
  return std::ferror(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zorvex-make-char-tables OUTPUT\n");
    return 2;
  }
  const std::string target = argv[1];
  const std::string part = target + ".part";  // a failed run leaves no half-written table
  std::FILE* out = std::fopen(part.c_str(), "w");
  if (out == nullptr) {
    std::perror(part.c_str());
    return 1;
  }
  const bool written = Write(out);
  if (std::fclose(out) != 0 || !written || std::rename(part.c_str(), target.c_str()) != 0) {
    std::perror(target.c_str());
    std::remove(part.c_str());
    return 1;
  }
  return 0;
}
