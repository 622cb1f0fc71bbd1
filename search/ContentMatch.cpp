#include "search/ContentMatch.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "tags/Tonwerk.h"

namespace zorvex {

// ---- the body test ---------------------------------------------------------------

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

// The start-up tables: what each single byte stands for as a lone byte (windows-1252),
// and which code units are not letters or digits.
const TSearchTables& Tables() { return SearchTables(); }

bool NotWordUnit(char16_t c) { return Tables().NotLetterOrDigit[c]; }

// The code unit just before byte position p of UTF-8 text whose earlier bytes start at
// `lo` (p > lo): the last unit of the character that ends there.
char16_t UnitBefore(const std::uint8_t* buf, std::size_t lo, std::size_t p) {
  const std::uint8_t last = buf[p - 1];
  if (last < 0x80) return last;
  for (std::size_t q = p - 1; q + 4 >= p && q >= lo; --q) {
    if ((buf[q] & 0xC0) != 0x80) {
      char32_t cp;
      if (DecodeUtf8Sequence(buf + q, p - q, cp) == int(p - q))
        return cp <= 0xFFFF ? char16_t(cp) : char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      break;
    }
    if (q == 0) break;
  }
  return Tables().SingleByte[last];
}

// The code unit that starts at byte position p (a character boundary) of UTF-8 text.
char16_t UnitAt(const std::uint8_t* buf, std::size_t size, std::size_t p) {
  const std::uint8_t first = buf[p];
  if (first < 0x80) return first;
  char32_t cp;
  if (DecodeUtf8Sequence(buf + p, size - p, cp) > 0)
    return cp <= 0xFFFF ? char16_t(cp) : char16_t(0xD800 + ((cp - 0x10000) >> 10));
  return Tables().SingleByte[first];
}

// Reads the next block after `keep` bytes carried over; returns the bytes now held.
std::size_t Refill(TFileStream& file, std::vector<std::uint8_t>& buf, std::size_t keep, bool& eof) {
  std::size_t held = keep;
  while (held < buf.size() && !eof) {
    const std::size_t got = file.Read(buf.data() + held, buf.size() - held);
    if (got == 0) eof = true;
    held += got;
  }
  return held;
}

std::uint8_t AsciiLower(std::uint8_t c) { return std::uint8_t(c - 'A') < 26 ? std::uint8_t(c | 0x20) : c; }
std::uint8_t AsciiUpper(std::uint8_t c) { return std::uint8_t(c - 'a') < 26 ? std::uint8_t(c & ~0x20) : c; }

// The first position at or after `from` where the ASCII `needle` (lower-case when case
// is ignored) stands in hay[0, len), or npos. Candidates are the positions whose first
// and last bytes fit, sixteen at a time; only those are compared in full.
std::size_t FindAscii(const std::uint8_t* hay, std::size_t len, std::size_t from, const std::string& needle,
                      bool ignoreCase) {
  const std::size_t n = needle.size();
  if (n == 0 || len < n || from > len - n) return std::string::npos;
  const std::size_t last = len - n;  // the last position a hit can start at
  const auto first = std::uint8_t(needle[0]), final = std::uint8_t(needle[n - 1]);
  const std::uint8_t firstOther = ignoreCase ? AsciiUpper(first) : first;
  const std::uint8_t finalOther = ignoreCase ? AsciiUpper(final) : final;
  auto fits = [&](std::size_t p) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint8_t c = hay[p + k];
      if ((ignoreCase ? AsciiLower(c) : c) != std::uint8_t(needle[k])) return false;
    }
    return true;
  };
  std::size_t p = from;
#if defined(__SSE2__)
  const __m128i f1 = _mm_set1_epi8(char(first)), f2 = _mm_set1_epi8(char(firstOther));
  const __m128i l1 = _mm_set1_epi8(char(final)), l2 = _mm_set1_epi8(char(finalOther));
  for (; p + 15 <= last; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + p + n - 1));
    const __m128i hits = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(a, f1), _mm_cmpeq_epi8(a, f2)),
                                       _mm_or_si128(_mm_cmpeq_epi8(b, l1), _mm_cmpeq_epi8(b, l2)));
    for (unsigned mask = unsigned(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      const std::size_t at = p + std::size_t(__builtin_ctz(mask));
      if (fits(at)) return at;
    }
  }
#endif
  for (; p <= last; ++p) {
    if (fits(p)) return p;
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
TOutcome SearchAsciiBytes(TFileStream& file, std::vector<std::uint8_t>& buf, std::size_t held, bool eof,
                          const std::string& needle, bool ignoreCase, bool wholeWord) {
  const std::size_t n = needle.size();
  const bool foldHazard = ignoreCase && needle.find_first_of("ik") != std::string::npos;
  std::size_t from = 0;           // hits before this were examined already
  bool atFileStart = true;        // buf[0] is the file's first byte
  for (;;) {
    if (foldHazard && HoldsAsciiFoldingLetter(buf.data(), held)) return TOutcome::NeedsUnits;
    // Hits that start before `limit` have the 4 bytes after them in the buffer, enough
    // to decode the character that follows.
    const std::size_t limit = eof ? held : (held > n + 4 ? held - n - 4 + 1 : 0);
    std::size_t p = from;
    while (p < limit) {
      p = FindAscii(buf.data(), held, p, needle, ignoreCase);
      if (p >= limit) break;
      if (!wholeWord) return TOutcome::Found;
      const bool before = (p == 0 && atFileStart) || (p > 0 && NotWordUnit(UnitBefore(buf.data(), 0, p)));
      const bool after = p + n == held || NotWordUnit(UnitAt(buf.data(), held, p + n));
      if (before && after) return TOutcome::Found;
      ++p;
    }
    if (eof) return TOutcome::NotFound;
    // Carry the unexamined tail, with 4 bytes of context before it.
    const std::size_t keepFrom = limit >= 4 ? limit - 4 : 0;
    if (keepFrom > 0) atFileStart = false;
    std::memmove(buf.data(), buf.data() + keepFrom, held - keepFrom);
    from = limit - keepFrom;
    held = Refill(file, buf, held - keepFrom, eof);
  }
}

enum class TUnitEncoding { Utf8, Utf16LE, Utf16BE };

// Any phrase, on the decoded and mapped code units.
bool SearchUnits(TFileStream& file, std::vector<std::uint8_t>& buf, std::size_t held, bool eof, TUnitEncoding encoding,
                 std::size_t skip, const std::u16string& phrase, bool wholeWord, const TCharMap& map) {
  const std::size_t n = phrase.size();
  std::u16string text;             // mapped units: carried units, then the new ones
  std::size_t from = 0;            // hits before this were examined already
  bool atFileStart = true;         // text[0] is the file's first unit
  std::size_t pos = skip;          // first undecoded byte of buf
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

    // Hits that start before `limit` have the unit after them decoded.
    const std::size_t limit = eof ? text.size() : (text.size() > n ? text.size() - n : 0);
    for (std::size_t p = from; p < limit;) {
      p = std::u16string_view(text).find(phrase, p);
      if (p == std::u16string_view::npos || p >= limit) break;
      if (!wholeWord) return true;
      const bool before = (p == 0 && atFileStart) || (p > 0 && NotWordUnit(text[p - 1]));
      const bool after = p + n == text.size() || NotWordUnit(text[p + n]);
      if (before && after) return true;
      ++p;
    }
    if (eof) return false;
    // Carry the unexamined units with one unit of context, and the undecoded bytes.
    const std::size_t keepFrom = limit >= 1 ? limit - 1 : 0;
    if (keepFrom > 0) atFileStart = false;
    text.erase(0, keepFrom);
    from = limit - keepFrom;
    std::memmove(buf.data(), buf.data() + i, held - i);
    held = Refill(file, buf, held - i, eof);
    pos = 0;
  }
}

}  // namespace

bool BodyTextContains(const std::u16string& FileName, const std::u16string& Phrase, std::int32_t PhraseLen,
                      bool WholeWord, const TCharMap& CharMap) {
  if (PhraseLen <= 0 || Phrase.empty()) return false;
  TFileStream file;
  if (file.Open(EncodeFileName(FileName)) != TOpenResult::Ok) return false;
  // Big enough that a block always holds a whole occurrence with its context; kept per
  // thread, as a fresh block for every file would cost more than reading a small one.
  thread_local std::vector<std::uint8_t> buf;
  buf.resize(std::max(kBlockSize, 4 * Phrase.size() + 64));
  bool eof = false;
  std::size_t held = Refill(file, buf, 0, eof);

  if (held >= 2 && ((buf[0] == 0xFF && buf[1] == 0xFE) || (buf[0] == 0xFE && buf[1] == 0xFF))) {
    const auto order = buf[0] == 0xFF ? TUnitEncoding::Utf16LE : TUnitEncoding::Utf16BE;
    return SearchUnits(file, buf, held, eof, order, 2, Phrase, WholeWord, CharMap);
  }
  const bool asciiPhrase = std::all_of(Phrase.begin(), Phrase.end(), [](char16_t c) { return c < 0x80; });
  if (asciiPhrase) {
    const bool ignoreCase = CharMap[u'A'] == u'a';
    const std::string needle(Phrase.begin(), Phrase.end());
    const TOutcome outcome = SearchAsciiBytes(file, buf, held, eof, needle, ignoreCase, WholeWord);
    if (outcome != TOutcome::NeedsUnits) return outcome == TOutcome::Found;
    file.Seek(0);
    eof = false;
    held = Refill(file, buf, 0, eof);
  }
  return SearchUnits(file, buf, held, eof, TUnitEncoding::Utf8, 0, Phrase, WholeWord, CharMap);
}

}  // namespace zorvex

// ---- the tag test ----------------------------------------------------------------

namespace zorvex {

bool TagFramesContain(const TID3v2Tag& tag, const std::u16string& phrase) {
  std::u16string target = phrase;
  std::erase(target, u' ');
  if (target.empty()) return false;
  for (const TID3v2Frame* frame : tag.GetAllTextFrames()) {
    try {
      std::u16string text = LowerCaseUnits(frame->GetText());
      // Only the first value counts: the description of a user-defined text frame, the
      // first of several values.
      if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
      std::erase(text, u' ');
      if (text.find(target) != std::u16string::npos) return true;
    } catch (...) {
      // A frame whose text cannot be taken does not match; the others still may.
    }
  }
  return false;
}

bool TagTextContains(const std::u16string& FileName, const std::u16string& Phrase) {
  try {
    TID3v2Tag tag;
    tag.ReadFromFile(FileName);  // a file without a tag, or that cannot be opened, has no frames
    return TagFramesContain(tag, Phrase);
  } catch (...) {
    return false;
  }
}

}  // namespace zorvex
