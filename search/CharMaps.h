#pragma once
// The search engine's start-up tables and the two character maps of the content test.
// For every UTF-16 code unit and every single-byte code (as the system's 8-bit code page
// reads it): the identity, the lower-case form, and whether it is not a letter or digit.
// Built once, before the first search (InitializeSearchTables, or on first use, which is
// thread-safe), and only read afterwards, by any thread.
#include <array>
#include <cstdint>

namespace zorvex {

/// A table of 65536 UTF-16 code units, indexed by a code unit.
using TCharMap = std::array<char16_t, 65536>;

struct TSearchTables {
  TCharMap Identity;
  TCharMap Lower;                                 // LowerChar of each unit
  std::array<bool, 65536> NotLetterOrDigit;
  std::array<char16_t, 256> SingleByte;           // the character each byte stands for (windows-1252)
  std::array<char16_t, 256> SingleByteLower;
  std::array<bool, 256> SingleByteNotLetterOrDigit;
};

/// The start-up tables.
const TSearchTables& SearchTables();

/// Builds the tables now, so that no search pays for them.
inline void InitializeSearchTables() { SearchTables(); }

/// The identity map.
inline const TCharMap& CaseSensitiveMap() { return SearchTables().Identity; }

/// Each code unit's lower-case form (LowerChar).
inline const TCharMap& IgnoreCaseMap() { return SearchTables().Lower; }

}  // namespace zorvex
