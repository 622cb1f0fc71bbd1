/*
 * Expands compact pair and run lists into full lookup tables at compile time and hands out
 * references to those shared constants.
 */
#include "search/CharMaps.h"

namespace zorvex {

namespace {

struct TUnitPair {
  char16_t From, To;
};
struct TUnitRun {
  std::uint32_t First, End;  // units First..End-1
};

// kLowerCasePairs, kLetterOrDigitRuns and kSingleByteUnits, written by the build.
#include "CharTables.inc"

constexpr TCharMap kIdentity = [] {
  TCharMap map{};
  // A char16_t counter would wrap after 65535 and never end the loop.
  for (std::uint32_t c = 0; c < map.size(); ++c) map[c] = char16_t(c);
  return map;
}();

constexpr TSearchTables kTables = [] {
  TSearchTables t{};
  t.Lower = kIdentity;
  for (const TUnitPair& p : kLowerCasePairs) t.Lower[p.From] = p.To;
  // Units outside the runs stay true; a run {0x30, 0x3A} clears 0x30 to 0x39.
  t.NotLetterOrDigit.fill(true);
  for (const TUnitRun& r : kLetterOrDigitRuns)
    for (std::uint32_t c = r.First; c < r.End; ++c) t.NotLetterOrDigit[c] = false;
  // Must come last, as it reads the finished Lower and NotLetterOrDigit.
  for (std::size_t b = 0; b < 256; ++b) {
    const char16_t unit = kSingleByteUnits[b];
    t.SingleByte[b] = unit;
    t.SingleByteLower[b] = t.Lower[unit];
    t.SingleByteNotLetterOrDigit[b] = t.NotLetterOrDigit[unit];
  }
  return t;
}();

}  // namespace

const TSearchTables& SearchTables() { return kTables; }

const TCharMap& CaseSensitiveMap() { return kIdentity; }

}  // namespace zorvex
