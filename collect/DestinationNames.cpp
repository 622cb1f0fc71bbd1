#include "collect/DestinationNames.h"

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

}  // namespace

std::u16string DestinationName(std::u16string_view Name, const TNameRules& Rules) {
  std::u16string name(Name);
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
