#pragma once
// The names written at the destination: a folder name made from tag text, a level of a
// source folder, or a copied file's name, turned into one the destination can hold.
// Pure functions, any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace zorvex {

/// The rules of one destination's names.
struct TNameRules {
  /// The destination refuses what FAT, exFAT, NTFS and SMB refuse (or the user asked for
  /// names that a later copy to such a drive keeps): each of < > : " \ | ? * becomes "_",
  /// trailing dots and blanks are cut, and a name's bytes that are not UTF-8 (such drives
  /// store names as UTF-16) are read as windows-1252, the code page of old collections
  /// ("_" for the few bytes it leaves unassigned). Names on such drives ignore case.
  bool Portable = false;
  /// The destination holds ASCII names only (fusefat): every other character becomes "_".
  bool AsciiOnly = false;
};

/// Longest name, in bytes of UTF-8 (which is never shorter than the UTF-16 that FAT,
/// exFAT and NTFS count in).
inline constexpr std::size_t kMaxNameBytes = 255;

/// `Name` as the destination can hold it: U+0000 to U+001F and U+007F become "_"
/// always; the portable rules where `Rules` asks; then cut to kMaxNameBytes without
/// splitting a character, keeping a short extension. A name that needs none of this is
/// returned as it is.
std::u16string DestinationName(std::u16string_view Name, const TNameRules& Rules);

/// The n-th name (n >= 2) for a target that an earlier row of the run claimed:
/// "NAME (n).EXT", or "NAME (n)" for a name without an extension (EXT: what follows the
/// last dot that is not the name's first character); within kMaxNameBytes.
std::u16string NumberedName(std::u16string_view Name, int N);

}  // namespace zorvex
