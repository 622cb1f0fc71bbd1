#include "ui/ProfileFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/FileNames.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"

namespace zorvex {

namespace {

constexpr std::size_t kMaxValue = 2047;

// A value holding a line break is written escaped, behind this mark, which no value of an
// older file begins with: "\\" for a backslash, "\n" and "\r" for the line ends.
constexpr std::string_view kEscaped = "\\e:";

std::string ValueText(std::u16string_view value) {
  std::string bytes = EncodeFileName(value);  // every character and every byte as it was
  if (bytes.find_first_of("\r\n") == std::string::npos && !bytes.starts_with(kEscaped)) return bytes;
  std::string escaped(kEscaped);
  for (const char c : bytes) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else escaped += c;
  }
  return escaped;
}

std::string Unescaped(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char next = text[++i];
    bytes += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return bytes;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::u16string_view b) {
  return CompareTextIgnoreCase(FromUtf8(a), b) == 0;
}

// The section name of a header line, or false when the line is no header.
bool SectionOf(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = Trim(line.substr(1, close - 1));
  return true;
}

// The key and value of a "key=value" line, or false when the line has no "=".
bool EntryOf(std::string_view line, std::string_view& key, std::string_view& value) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, nl + 1));  // with its line end
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

std::u16string ReadProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                                 const std::u16string& defaultValue) {
  std::string text;
  if (!ReadWhole(path, text)) return defaultValue;
  bool inSection = false, sectionSeen = false;
  for (std::string_view line : SplitLines(text)) {
    line = WithoutLineEnd(line);
    std::string_view name, k, v;
    if (SectionOf(line, name)) {
      inSection = !sectionSeen && SameName(name, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection || !EntryOf(line, k, v) || !SameName(k, key)) continue;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v.remove_prefix(1);
      v.remove_suffix(1);
    }
    std::u16string value =
        v.starts_with(kEscaped) ? DecodeFileName(Unescaped(v.substr(kEscaped.size()))) : DecodeFileName(v);
    if (value.size() > kMaxValue) {
      std::size_t keep = kMaxValue;
      if (value[keep - 1] >= 0xD800 && value[keep - 1] <= 0xDBFF) --keep;  // no half pair
      value.resize(keep);
    }
    return value;
  }
  return defaultValue;
}

namespace {

// One read-change-replace of the settings file; Changed when another program replaced the
// file between the reading and the rename.
TCommitResult WriteProfileStringsOnce(const std::string& path, std::u16string_view section,
                                      const std::vector<TProfileEntry>& entries) {
  std::error_code error;
  // A new file of a name of its own beside the old one, renamed over it: the old file
  // survives a failed write, and two programs saving at once do not write into one file.
  const std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
  if (!std::filesystem::exists(target, error)) {
    std::ofstream created(path, std::ios::binary | std::ios::app);  // with the usual permissions
    if (!created) return TCommitResult::Failed;
  }
  // Opened before it is read: the rename checks that it is still the file that was read.
  TReadWriteFileStream original;
  if (original.Open(path) != TOpenResult::Ok) return TCommitResult::Failed;
  std::string text;
  ReadWhole(path, text);
  std::vector<std::string> lines;
  std::size_t length = text.size() + 16;
  for (const auto& [key, value] : entries) {
    lines.push_back(ToUtf8(key) + "=" + ValueText(value) + "\n");
    length += lines.back().size();
  }
  std::vector<bool> replaced(entries.size(), false);

  std::string out;
  out.reserve(length);
  // Only the first section of that name counts, as on reading, and in it the first line
  // of each key.
  bool inSection = false, sectionSeen = false;
  std::size_t insertAt = 0;  // in `out`, after the section's last line that is not blank
  for (std::string_view line : SplitLines(text)) {
    const std::string_view bare = WithoutLineEnd(line);
    std::string_view name, k, v;
    if (SectionOf(bare, name)) {
      inSection = !sectionSeen && SameName(name, section);
      sectionSeen = sectionSeen || inSection;
    } else if (inSection && EntryOf(bare, k, v)) {
      std::size_t i = 0;
      while (i < entries.size() && (replaced[i] || !SameName(k, entries[i].first))) ++i;
      if (i < entries.size()) {
        out += lines[i];
        replaced[i] = true;
        insertAt = out.size();
        continue;
      }
    }
    out += line;
    if (line.back() != '\n') out += '\n';
    if (inSection && !Trim(bare).empty()) insertAt = out.size();
  }
  std::string added;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!replaced[i]) added += lines[i];
  if (sectionSeen) {
    out.insert(insertAt, added);
  } else {
    out += '[';
    out += ToUtf8(section);
    out += "]\n";
    out += added;
  }

  TReplacementFile file;
  if (!file.Create(path, original)) return TCommitResult::Failed;
  if (file.Stream().Write(out.data(), out.size()) != out.size()) return TCommitResult::Failed;
  return file.Commit(original);
}

}  // namespace

bool WriteProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                        std::u16string_view value) {
  return WriteProfileStrings(path, section, {{key, value}});
}

bool WriteProfileStrings(const std::string& path, std::u16string_view section,
                         const std::vector<TProfileEntry>& entries) {
  // A settings file the user made read-only is read, never written.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && std::filesystem::exists(status) &&
      (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
    return false;
  // Another instance that saved meanwhile is read again, so its keys are kept too.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const TCommitResult result = WriteProfileStringsOnce(path, section, entries);
    if (result != TCommitResult::Changed) return result == TCommitResult::Ok;
  }
  return false;
}

}  // namespace zorvex
