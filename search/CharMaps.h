#pragma once
// The content test's character tables and its two character maps. For every UTF-16 code
// unit and every single-byte code (as the system's 8-bit code page reads it): the
// lower-case form and whether it is not a letter or digit. Worked out at build time by the
// platform's own character calls and compiled in as constant data, so no start-up pays
// for them and any thread may read them.
#include <array>
#include <cstdint>

namespace zorvex {

/// A table of 65536 UTF-16 code units, indexed by a code unit.
using TCharMap = std::array<char16_t, 65536>;

struct TSearchTables {
  TCharMap Lower;                                 // LowerChar of each unit
  std::array<bool, 65536> NotLetterOrDigit;
  std::array<char16_t, 256> SingleByte;           // the character each byte stands for (windows-1252)
  std::array<char16_t, 256> SingleByteLower;
  std::array<bool, 256> SingleByteNotLetterOrDigit;
};

/// The tables.
const TSearchTables& SearchTables();

/// The identity map.
const TCharMap& CaseSensitiveMap();

/// Each code unit's lower-case form (LowerChar).
inline const TCharMap& IgnoreCaseMap() { return SearchTables().Lower; }

}  // namespace zorvex
