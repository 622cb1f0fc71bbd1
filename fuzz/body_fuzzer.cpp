// libFuzzer target: the body search against the plain reading of its rule. The input is
// a settings byte (ignore case, whole word, block size), the phrase's length in bytes,
// the phrase as UTF-8, and the body. Small blocks make every input cross many block ends,
// so the carry of both searches, the SSE2 candidates and the fallback for the letters
// that lower-case to ASCII (U+0130, U+212A) are all reached. A disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "platform/Text.h"
#include "search/BodyText.h"
#include "tests/search/BodyReference.h"

using namespace zorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t settings = data[0];
  const std::size_t phraseBytes = std::size_t(data[1] % 24) + 1;
  if (size < 2 + phraseBytes) return 0;
  const std::u16string phrase =
      FromUtf8(std::string_view(reinterpret_cast<const char*>(data + 2), phraseBytes));
  const bool ignoreCase = (settings & 1) != 0, wholeWord = (settings & 2) != 0;
  const TCharMap& map = ignoreCase ? IgnoreCaseMap() : CaseSensitiveMap();
  const std::u16string target = ignoreCase ? LowerCaseUnits(phrase) : phrase;
  // 0: the smallest block the search takes; then a few sizes around it.
  const std::size_t block = std::size_t(settings >> 2) * 3;
  const std::string body(reinterpret_cast<const char*>(data + 2 + phraseBytes), size - 2 - phraseBytes);

  TMemoryStream stream(std::vector<std::uint8_t>(body.begin(), body.end()));
  const bool got = BodyStreamContains(stream, target, wholeWord, map, block);
  const std::optional<bool> want = test::ReferenceContains(body, target, wholeWord, map);
  // A character newer than the reference's Unicode tables leaves nothing to compare.
  if (!want) return 0;
  if (got != *want) {
    std::fprintf(stderr, "body search says %d, the plain rule %d\n", int(got), int(*want));
    std::abort();
  }
  return 0;
}
