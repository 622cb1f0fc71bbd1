#pragma once
// The languages of comment and lyrics frames: three-letter codes in the style of
// ISO 639-2, bibliographic and terminology codes both present, in alphabetical order,
// and their English names.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zorvex {

/// Number of entries of the two language lists.
inline constexpr std::size_t kLanguageCount = 506;

/// The language codes, alphabetical; kLanguageNames holds the name of each at the same index.
extern const std::array<const char*, kLanguageCount> kLanguageCodes;
extern const std::array<const char16_t*, kLanguageCount> kLanguageNames;

/// The English name of a three-letter language code (exact, lower case); empty when the
/// list does not hold it.
std::u16string LanguageName(std::string_view code);

}  // namespace zorvex
