#pragma once
// UTF-16 text services of the engine: per-code-unit case mapping, character classes,
// case-insensitive comparison and UTF-8 conversion. Pure functions, safe on any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvex {

/// Lower-case form of one UTF-16 code unit; a lone surrogate maps to itself.
char16_t LowerChar(char16_t c);

/// Simple case folding of one character (the directory pattern rule); a surrogate code
/// point maps to itself.
char32_t FoldChar(char32_t c);

/// True when the code unit is a letter or a digit.
bool IsLetterOrDigit(char16_t c);
/// The same for a whole character, one beyond U+FFFF included.
bool IsLetterOrDigitCodePoint(char32_t c);

/// The text lower-cased code unit by code unit (LowerChar on each unit).
std::u16string LowerCaseUnits(std::u16string_view s);

/// Full upper-case mapping of the text (root locale); may change the length.
std::u16string UpperCase(std::u16string_view s);

/// Locale comparison without regard to case (default case folding): <0, 0 or >0.
int CompareTextIgnoreCase(std::u16string_view a, std::u16string_view b);

/// The valid UTF-8 sequence at p, of at most `left` bytes (shortest form, no surrogates,
/// at most U+10FFFF): its length, with its code point in `cp`; 0 when none starts there;
/// -1 when the bytes are a valid beginning that `left` cuts short.
int DecodeUtf8Sequence(const std::uint8_t* p, std::size_t left, char32_t& cp);

/// Appends the UTF-8 bytes of one code point (up to U+10FFFF; a surrogate code point is
/// written as its three bytes).
void AppendUtf8(std::string& out, char32_t codePoint);

/// UTF-8 form of the text; a lone surrogate becomes U+FFFD. For display and messages.
std::string ToUtf8(std::u16string_view s);

/// UTF-16 form of UTF-8 text; a malformed sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view s);

}  // namespace zorvex
