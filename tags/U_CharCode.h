#pragma once
// The code page catalogue of the tag reader and the conversion of 8-bit frame text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvex {

/// One entry of the code page catalogue: a name, a Windows code page number (0 = the
/// system's default 8-bit code page) and the entry's position within its group.
struct TCodePage {
  const char16_t* Description;
  std::uint32_t CodePage;
  std::int32_t Index;
};

/// The single default entry, which every tag and frame carries unless told otherwise.
inline constexpr TCodePage kDefaultCharCode{u"System default", 0, 0};

/// The groups of the catalogue, one constant array each.
inline constexpr std::array<TCodePage, 2> kGreekCharCodes{{
    {u"MS Windows Greek", 1253, 0},
    {u"IBM PC Greek", 727, 1},  // 727, not 737: no converter exists for it
}};
inline constexpr std::array<TCodePage, 3> kCyrillicCharCodes{{
    {u"MS Windows Cyrillic", 1251, 0},
    {u"IBM PC Cyrillic", 855, 1},
    {u"ISO 8859-5 Latin/Cyrillic", 28595, 2},
}};
inline constexpr std::array<TCodePage, 3> kHebrewCharCodes{{
    {u"MS Windows Hebrew", 1255, 0},
    {u"Hebrew (DOS)", 862, 1},
    {u"ISO 8859-8 Latin/Hebrew", 28598, 2},
}};
inline constexpr std::array<TCodePage, 3> kArabicCharCodes{{
    {u"MS Windows Arabisch", 1256, 0},
    {u"Arabisch (DOS)", 720, 1},
    {u"ISO 8859-6 Latin/Arabisch", 28596, 2},
}};
inline constexpr std::array<TCodePage, 1> kThaiCharCodes{{
    {u"MS Windows Thai", 874, 0},
}};
inline constexpr std::array<TCodePage, 2> kChineseCharCodes{{
    {u"Traditional Chinese (Big5)", 950, 0},
    {u"Simplified Chinese GBK", 936, 1},
}};
inline constexpr std::array<TCodePage, 1> kKoreanCharCodes{{
    {u"MS Korean", 949, 0},
}};
inline constexpr std::array<TCodePage, 1> kJapaneseCharCodes{{
    {u"Japanese Shift-JIS", 932, 0},
}};

/// Converts n bytes of 8-bit text from the code page of `charCode` into UTF-16, every
/// byte (0x00 included) giving at least one character. When that code page cannot be
/// converted from, or gives no characters for a non-empty input, the system's default
/// code page (windows-1252) converts them instead.
std::u16string DecodeCharCode(const TCodePage& charCode, const std::uint8_t* data, std::size_t n);

}  // namespace zorvex
