#pragma once
// Conversion of 8-bit text from a numbered code page (Windows numbering) to UTF-16.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvex {

/// The system's default 8-bit code page on this port (windows-1252).
inline constexpr std::uint32_t kSystemCodePage = 1252;

/// Converts n bytes from code page `codePage` (0 = the system's default) into `out` as
/// the code page's table maps them (not normalised: a compatibility ideograph stays
/// itself), every byte including 0x00 giving one or more characters. Returns false,
/// leaving `out` empty, when no converter exists for the code page (e.g. 727) or the
/// conversion fails.
bool DecodeCodePage(std::uint32_t codePage, const std::uint8_t* data, std::size_t n, std::u16string& out);

}  // namespace zorvex
