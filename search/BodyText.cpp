#include "search/BodyText.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace zorvex {

namespace {

// The read block's bytes are left as they come: zeroing them first would touch every
// page of it before the first read, which costs more than reading a small file.
struct TUninitialized : std::allocator<std::uint8_t> {
  template <class U> struct rebind { using other = TUninitialized; };
  void construct(std::uint8_t*) noexcept {}
  void construct(std::uint8_t* p, std::uint8_t v) noexcept { *p = v; }
};
using TBlock = std::vector<std::uint8_t, TUninitialized>;

// The start-up tables: what each single byte stands for as a lone byte (windows-1252),
// and which code units are not letters or digits.
const TSearchTables& Tables() { return SearchTables(); }

// Word breaks are judged on whole characters: a letter beyond U+FFFF is a letter.
bool NotWordChar(char32_t c) { return c <= 0xFFFF ? Tables().NotLetterOrDigit[c] : !IsLetterOrDigitCodePoint(c); }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
char32_t Pair(char16_t high, char16_t low) { return 0x10000 + (char32_t(high - 0xD800) << 10) + (low - 0xDC00); }

// The character of `text` that ends just before unit p > 0, and the one that starts at unit p.
char32_t CharBefore(std::u16string_view text, std::size_t p) {
  const char16_t last = text[p - 1];
  return p >= 2 && IsLowSurrogate(last) && IsHighSurrogate(text[p - 2]) ? Pair(text[p - 2], last) : last;
}
char32_t CharAt(std::u16string_view text, std::size_t p) {
  const char16_t first = text[p];
  return p + 1 < text.size() && IsHighSurrogate(first) && IsLowSurrogate(text[p + 1]) ? Pair(first, text[p + 1])
                                                                                        : first;
}

// The character just before byte position p > 0 of UTF-8 text: the one that ends there.
// Looks back at most 4 bytes.
char32_t CharBefore(const std::uint8_t* buf, std::size_t p) {
  const std::uint8_t last = buf[p - 1];
  if (last < 0x80) return last;
  for (std::size_t q = p - 1; q + 4 >= p; --q) {
    if ((buf[q] & 0xC0) != 0x80) {
      char32_t cp;
      if (DecodeUtf8Sequence(buf + q, p - q, cp) == int(p - q)) return cp;
      break;
    }
    if (q == 0) break;
  }
  return Tables().SingleByte[last];
}

// The character that starts at byte position p (a character boundary) of UTF-8 text.
char32_t CharAt(const std::uint8_t* buf, std::size_t size, std::size_t p) {
  const std::uint8_t first = buf[p];
  if (first < 0x80) return first;
  char32_t cp;
  if (DecodeUtf8Sequence(buf + p, size - p, cp) > 0) return cp;
  return Tables().SingleByte[first];
}

// Reads the next block after `keep` bytes carried over; returns the bytes now held.
std::size_t Refill(TStream& file, TBlock& buf, std::size_t keep, bool& eof) {
  std::size_t held = keep;
  while (held < buf.size() && !eof) {
    const std::size_t got = file.Read(buf.data() + held, buf.size() - held);
    if (got == 0) eof = true;
    held += got;
  }
  return held;
}

// Which hits of a block-by-block search a round may judge, and what it carries into the
// next: one mechanism for the byte search and the code unit search. A round holds `held`
// elements; a hit that starts before Limit() has its whole phrase and `After` elements
// after it in hand (at the end of the input, whatever is left), enough to judge what
// follows it. The next round keeps the tail not yet judged and `Before` elements before
// it, enough to judge what precedes a hit.
class TCarry {
 public:
  TCarry(std::size_t phraseLength, std::size_t before, std::size_t after)
      : fPhraseLength(phraseLength), fBefore(before), fAfter(after) {}

  /// The first position not yet judged.
  std::size_t From() const { return fFrom; }
  /// Whether position p is the start of the input.
  bool AtInputStart(std::size_t p) const { return p == 0 && fAtStart; }
  /// Hits that start before this position can be judged in this round.
  std::size_t Limit(std::size_t held, bool eof) const {
    if (eof) return held;
    return held > fPhraseLength + fAfter ? held - fPhraseLength - fAfter + 1 : 0;
  }
  /// Ends a round judged up to `limit`: the number of leading elements to drop.
  std::size_t Drop(std::size_t limit) {
    const std::size_t drop = limit >= fBefore ? limit - fBefore : 0;
    if (drop > 0) fAtStart = false;
    fFrom = limit - drop;
    return drop;
  }

 private:
  const std::size_t fPhraseLength, fBefore, fAfter;
  std::size_t fFrom = 0;
  bool fAtStart = true;
};

std::uint8_t AsciiLower(std::uint8_t c) { return std::uint8_t(c - 'A') < 26 ? std::uint8_t(c | 0x20) : c; }

// Whether the ASCII `needle` (lower-case when case is ignored) stands at `at`.
bool Fits(const std::uint8_t* at, const std::string& needle, bool ignoreCase) {
  for (std::size_t k = 0; k < needle.size(); ++k) {
    const std::uint8_t c = at[k];
    if ((ignoreCase ? AsciiLower(c) : c) != std::uint8_t(needle[k])) return false;
  }
  return true;
}

// The needle's first and last bytes as a vector scan compares them: with case ignored a
// letter is compared with the 0x20 bit set on both sides, which folds its upper case onto
// it (and nothing else); any other byte as it stands.
struct TNeedleEnds {
  std::uint8_t First, Final, FirstFold, FinalFold;
  TNeedleEnds(const std::string& needle, bool ignoreCase)
      : First(std::uint8_t(needle.front())), Final(std::uint8_t(needle.back())),
        FirstFold(ignoreCase && std::uint8_t(First - 'a') < 26 ? 0x20 : 0),
        FinalFold(ignoreCase && std::uint8_t(Final - 'a') < 26 ? 0x20 : 0) {}
};

// Vector scans from `p` while a whole vector of candidates ends at or before `last`:
// candidates are the positions whose first and last bytes fit, and only those are
// compared in full. Returns the first hit, or npos with `p` where the scan stopped.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t ScanAvx2(const std::uint8_t* hay, std::size_t& p, std::size_t last,
                                                     const std::string& needle, bool ignoreCase,
                                                     const TNeedleEnds& ends) {
  const std::size_t n = needle.size();
  const __m256i first = _mm256_set1_epi8(char(ends.First)), final = _mm256_set1_epi8(char(ends.Final));
  const __m256i firstFold = _mm256_set1_epi8(char(ends.FirstFold)), finalFold = _mm256_set1_epi8(char(ends.FinalFold));
  for (; p + 31 <= last; p += 32) {
    const __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + p)), firstFold);
    const __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + p + n - 1)), finalFold);
    const __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, final));
    for (unsigned mask = unsigned(_mm256_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      const std::size_t at = p + std::size_t(__builtin_ctz(mask));
      if (Fits(hay + at, needle, ignoreCase)) return at;
    }
  }
  return std::string::npos;
}
#endif

#if defined(__SSE2__)
std::size_t ScanSse2(const std::uint8_t* hay, std::size_t& p, std::size_t last, const std::string& needle,
                     bool ignoreCase, const TNeedleEnds& ends) {
  const std::size_t n = needle.size();
  const __m128i first = _mm_set1_epi8(char(ends.First)), final = _mm_set1_epi8(char(ends.Final));
  const __m128i firstFold = _mm_set1_epi8(char(ends.FirstFold)), finalFold = _mm_set1_epi8(char(ends.FinalFold));
  for (; p + 15 <= last; p += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + p)), firstFold);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + p + n - 1)), finalFold);
    const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final));
    for (unsigned mask = unsigned(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      const std::size_t at = p + std::size_t(__builtin_ctz(mask));
      if (Fits(hay + at, needle, ignoreCase)) return at;
    }
  }
  return std::string::npos;
}
#endif

// The first position at or after `from` where the ASCII `needle` (lower-case when case
// is ignored) stands in hay[0, len), or npos: a vector scan as wide as the processor
// has, the rest byte by byte.
std::size_t FindAscii(const std::uint8_t* hay, std::size_t len, std::size_t from, const std::string& needle,
                      bool ignoreCase) {
  const std::size_t n = needle.size();
  if (n == 0 || len < n || from > len - n) return std::string::npos;
  const std::size_t last = len - n;  // the last position a hit can start at
  std::size_t p = from;
  [[maybe_unused]] const TNeedleEnds ends(needle, ignoreCase);
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    if (const std::size_t hit = ScanAvx2(hay, p, last, needle, ignoreCase, ends); hit != std::string::npos) return hit;
  }
#endif
#if defined(__SSE2__)
  if (const std::size_t hit = ScanSse2(hay, p, last, needle, ignoreCase, ends); hit != std::string::npos) return hit;
#endif
  for (; p <= last; ++p) {
    if (Fits(hay + p, needle, ignoreCase)) return p;
  }
  return std::string::npos;
}

enum class TOutcome { Found, NotFound, NeedsUnits };

// Whether UTF-8 text holds U+0130 or U+212A, which lower-case to ASCII letters.
bool HoldsAsciiFoldingLetter(const std::uint8_t* buf, std::size_t len) {
  auto holds = [&](std::uint8_t lead, const char* rest, std::size_t restLen) {
    for (const std::uint8_t* p = buf; p < buf + len;) {
      p = static_cast<const std::uint8_t*>(std::memchr(p, lead, std::size_t(buf + len - p)));
      if (p == nullptr) return false;
      ++p;
      if (std::size_t(buf + len - p) >= restLen && std::memcmp(p, rest, restLen) == 0) return true;
    }
    return false;
  };
  return holds(0xC4, "\xB0", 1) || holds(0xE2, "\x84\xAA", 2);
}

// An ASCII phrase searched on the bytes themselves. Every byte of 0x80 and above decodes
// to a code unit of 0x80 and above, so a hit consists of ASCII bytes that decode to
// themselves, and nothing else can match. The one exception is case folding: U+0130 and
// U+212A lower-case to "i" and "k"; a file holding them is left to the code unit search.
TOutcome SearchAsciiBytes(TStream& file, TBlock& buf, std::size_t held, bool eof,
                          const std::string& needle, bool ignoreCase, bool wholeWord) {
  const std::size_t n = needle.size();
  const bool foldHazard = ignoreCase && needle.find_first_of("ik") != std::string::npos;
  // A UTF-8 character is at most 4 bytes: enough context to decode the one on each side.
  TCarry carry(n, 4, 4);
  for (;;) {
    if (foldHazard && HoldsAsciiFoldingLetter(buf.data(), held)) return TOutcome::NeedsUnits;
    const std::size_t limit = carry.Limit(held, eof);
    for (std::size_t p = carry.From(); p < limit; ++p) {
      p = FindAscii(buf.data(), held, p, needle, ignoreCase);
      if (p >= limit) break;
      if (!wholeWord) return TOutcome::Found;
      const bool before = carry.AtInputStart(p) || (p > 0 && NotWordChar(CharBefore(buf.data(), p)));
      const bool after = p + n == held || NotWordChar(CharAt(buf.data(), held, p + n));
      if (before && after) return TOutcome::Found;
    }
    if (eof) return TOutcome::NotFound;
    const std::size_t drop = carry.Drop(limit);
    std::memmove(buf.data(), buf.data() + drop, held - drop);
    held = Refill(file, buf, held - drop, eof);
  }
}

enum class TUnitEncoding { Utf8, Utf16LE, Utf16BE };

// Any phrase, on the decoded and mapped code units.
bool SearchUnits(TStream& file, TBlock& buf, std::size_t held, bool eof, TUnitEncoding encoding,
                 std::size_t skip, const std::u16string& phrase, bool wholeWord, const TCharMap& map) {
  const std::size_t n = phrase.size();
  std::u16string text;  // mapped units: carried units, then the new ones
  // Two units on each side: a character beyond U+FFFF is a surrogate pair.
  TCarry carry(n, 2, 2);
  std::size_t pos = skip;  // first undecoded byte of buf
  for (;;) {
    // Decode what the buffer holds; bytes that may begin a character cut by the block's
    // end stay for the next round.
    const std::uint8_t* b = buf.data();
    const std::size_t fresh = text.size();
    std::size_t i = pos;
    if (encoding == TUnitEncoding::Utf8) {
      while (i < held) {
        if (b[i] < 0x80) {
          text += char16_t(b[i++]);
          continue;
        }
        char32_t cp;
        const int len = DecodeUtf8Sequence(b + i, held - i, cp);
        if (len < 0 && !eof) break;
        if (len <= 0) {
          text += Tables().SingleByte[b[i++]];
        } else if (cp <= 0xFFFF) {
          text += char16_t(cp), i += std::size_t(len);
        } else {
          text += char16_t(0xD800 + ((cp - 0x10000) >> 10));
          text += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
          i += std::size_t(len);
        }
      }
    } else {
      const bool le = encoding == TUnitEncoding::Utf16LE;
      for (; i + 1 < held; i += 2) text += le ? char16_t(b[i] | (b[i + 1] << 8)) : char16_t((b[i] << 8) | b[i + 1]);
    }
    for (std::size_t k = fresh; k < text.size(); ++k) text[k] = map[text[k]];

    const std::size_t limit = carry.Limit(text.size(), eof);
    for (std::size_t p = carry.From(); p < limit; ++p) {
      p = std::u16string_view(text).find(phrase, p);
      if (p == std::u16string_view::npos || p >= limit) break;
      if (!wholeWord) return true;
      const bool before = carry.AtInputStart(p) || (p > 0 && NotWordChar(CharBefore(text, p)));
      const bool after = p + n == text.size() || NotWordChar(CharAt(text, p + n));
      if (before && after) return true;
    }
    if (eof) return false;
    text.erase(0, carry.Drop(limit));
    std::memmove(buf.data(), buf.data() + i, held - i);
    held = Refill(file, buf, held - i, eof);
    pos = 0;
  }
}

}  // namespace

bool BodyStreamContains(TStream& stream, const std::u16string& Phrase, bool WholeWord, const TCharMap& CharMap,
                        std::size_t blockSize) {
  if (Phrase.empty()) return false;
  // Big enough that a block always holds a whole occurrence with its context; kept per
  // thread, as a fresh block for every file would cost more than reading a small one.
  thread_local TBlock buf;
  buf.resize(std::max(blockSize, 4 * Phrase.size() + 64));
  stream.Seek(0);
  bool eof = false;
  std::size_t held = Refill(stream, buf, 0, eof);

  if (held >= 2 && ((buf[0] == 0xFF && buf[1] == 0xFE) || (buf[0] == 0xFE && buf[1] == 0xFF))) {
    const auto order = buf[0] == 0xFF ? TUnitEncoding::Utf16LE : TUnitEncoding::Utf16BE;
    return SearchUnits(stream, buf, held, eof, order, 2, Phrase, WholeWord, CharMap);
  }
  const bool asciiPhrase = std::all_of(Phrase.begin(), Phrase.end(), [](char16_t c) { return c < 0x80; });
  if (asciiPhrase) {
    const bool ignoreCase = CharMap[u'A'] == u'a';
    const std::string needle(Phrase.begin(), Phrase.end());
    const TOutcome outcome = SearchAsciiBytes(stream, buf, held, eof, needle, ignoreCase, WholeWord);
    if (outcome != TOutcome::NeedsUnits) return outcome == TOutcome::Found;
    stream.Seek(0);
    eof = false;
    held = Refill(stream, buf, 0, eof);
  }
  return SearchUnits(stream, buf, held, eof, TUnitEncoding::Utf8, 0, Phrase, WholeWord, CharMap);
}

TFileStream* OpenContentFile(TFileStream& file, const std::u16string& FileName, const TFolderListing* Folder,
                             bool KnownRegular, TFileStream* Opened) {
  if (Opened != nullptr) return Opened->IsOpen() ? Opened : nullptr;
  if (Folder == nullptr) return file.Open(EncodeFileName(FileName)) == TOpenResult::Ok ? &file : nullptr;
  const std::size_t slash = FileName.rfind(u'/');
  const std::string name = EncodeFileName(slash == std::u16string::npos ? FileName : FileName.substr(slash + 1));
  return file.OpenIn(*Folder, name, KnownRegular) == TOpenResult::Ok ? &file : nullptr;
}

bool BodyTextContains(const std::u16string& FileName, const std::u16string& Phrase, std::int32_t PhraseLen,
                      bool WholeWord, const TCharMap& CharMap, const TFolderListing* Folder,
                      const std::atomic<bool>* Stop, bool KnownRegular, TFileStream* Opened) {
  if (PhraseLen <= 0) return false;
  TFileStream own;
  TFileStream* const file = OpenContentFile(own, FileName, Folder, KnownRegular, Opened);
  if (file == nullptr) return false;
  file->SetStopFlag(Stop);
  try {
    return BodyStreamContains(*file, Phrase, WholeWord, CharMap);
  } catch (const TReadStopped&) {
    return false;
  }
}

}  // namespace zorvex
