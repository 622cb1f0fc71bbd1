#include "collect/DestinationNames.h"

#include "platform/CodePage.h"
#include "platform/FileNames.h"

namespace zorvex {

namespace {

constexpr std::u16string_view kRefusedOnWindowsDrives = u"<>:\"\\|?*";
// An extension longer than this is part of the name when the name is cut.
constexpr std::size_t kMaxKeptExtensionBytes = 32;

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

std::size_t ByteLength(std::u16string_view text) { return EncodeFileName(text).size(); }

// Where the extension begins (its dot), or the name's size when it has none.
std::size_t ExtensionStart(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos || dot == 0 ? name.size() : dot;
}

// The longest beginning of `text` within `bytes`, never ending inside a surrogate pair.
std::u16string_view CutToBytes(std::u16string_view text, std::size_t bytes) {
  std::size_t used = 0, end = 0;
  while (end < text.size()) {
    const std::size_t units = (end + 1 < text.size() && text[end] >= 0xD800 && text[end] <= 0xDBFF &&
                               text[end + 1] >= 0xDC00 && text[end + 1] <= 0xDFFF)
                                  ? 2
                                  : 1;
    const std::size_t size = ByteLength(text.substr(end, units));
    if (used + size > bytes) break;
    used += size;
    end += units;
  }
  return text.substr(0, end);
}

// `stem` + `suffix` + `extension` within kMaxNameBytes: the stem gives way first.
std::u16string Fit(std::u16string_view stem, std::u16string_view suffix, std::u16string_view extension) {
  if (ByteLength(extension) > kMaxKeptExtensionBytes) {
    return std::u16string(CutToBytes(std::u16string(stem) + std::u16string(extension), kMaxNameBytes -
                                                                                          ByteLength(suffix))) +
           std::u16string(suffix);
  }
  const std::size_t room = kMaxNameBytes - ByteLength(suffix) - ByteLength(extension);
  std::u16string name(CutToBytes(stem, room));
  name += suffix;
  name += extension;
  return name;
}

void CutTrailingDotsAndBlanks(std::u16string& name) {
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A name that such a drive can store as UTF-16: a byte that was not UTF-8 (kept by the
// file-name codec as U+DC80 + byte - 0x80) becomes its windows-1252 character, any other
// lone surrogate "_".
std::u16string WithoutStrayBytes(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (IsHighSurrogate(c) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
      out += c;
      out += name[++i];
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      const std::uint8_t byte = std::uint8_t(c - 0xDC00);
      std::u16string decoded;
      // Unassigned bytes come back as C1 controls or a substitute; neither names well.
      const bool assigned = DecodeCodePage(kSystemCodePage, &byte, 1, decoded) && decoded.size() == 1 &&
                            decoded[0] >= 0xA0 && decoded[0] != 0xFFFD;
      out += assigned ? decoded[0] : u'_';
    } else {
      out += IsHighSurrogate(c) || IsLowSurrogate(c) ? u'_' : c;
    }
  }
  return out;
}

}  // namespace

std::u16string DestinationName(std::u16string_view Name, const TNameRules& Rules) {
  std::u16string name = Rules.Portable ? WithoutStrayBytes(Name) : std::u16string(Name);
  if (Rules.AsciiOnly) {
    std::u16string ascii;
    for (std::size_t i = 0; i < name.size(); ++i) {
      ascii += name[i] < 0x80 ? name[i] : u'_';
      if (IsHighSurrogate(name[i]) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) ++i;  // one character
    }
    name = std::move(ascii);
  }
  for (char16_t& c : name)
    if (IsControl(c) || (Rules.Portable && kRefusedOnWindowsDrives.find(c) != std::u16string_view::npos)) c = u'_';
  if (Rules.Portable) CutTrailingDotsAndBlanks(name);
  if (ByteLength(name) > kMaxNameBytes) {
    const std::size_t dot = ExtensionStart(name);
    name = Fit(std::u16string_view(name).substr(0, dot), {}, std::u16string_view(name).substr(dot));
    // A cut may leave a dot or blank at the end again.
    if (Rules.Portable) CutTrailingDotsAndBlanks(name);
  }
  return name;
}

std::u16string NumberedName(std::u16string_view Name, int N) {
  const std::size_t dot = ExtensionStart(Name);
  const std::string number = " (" + std::to_string(N) + ")";
  return Fit(Name.substr(0, dot), std::u16string(number.begin(), number.end()), Name.substr(dot));
}

}  // namespace zorvex
