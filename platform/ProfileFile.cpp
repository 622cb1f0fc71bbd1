#include "platform/ProfileFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <type_traits>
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

template <class TString>
bool IsAscii(const TString& s) {
  return std::all_of(s.begin(), s.end(), [](auto c) { return std::make_unsigned_t<decltype(c)>(c) < 0x80; });
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool SameName(std::string_view a, std::u16string_view b) {
  // Names are ASCII as a rule: compared letter by letter without the full case folding,
  // which gives the same answer for them and is what a large file's every line costs.
  if (IsAscii(a) && IsAscii(b))
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char16_t y) { return AsciiLower(x) == AsciiLower(char(y)); });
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

// The next line of `text` from `at`, with its line end, moving `at` past it.
std::string_view NextLine(std::string_view text, std::size_t& at) {
  const std::size_t nl = text.find('\n', at);
  const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
  const std::string_view line = text.substr(at, end - at);
  at = end;
  return line;
}

std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.clear();
  // Room for a regular file at once; a file that cannot tell its size grows as it is read.
  if (in.seekg(0, std::ios::end)) {
    if (const std::streamoff size = in.tellg(); size > 0) text.reserve(std::size_t(size));
  }
  in.clear();
  in.seekg(0);
  std::vector<char> buffer(std::size_t(1) << 16);
  while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
    text.append(buffer.data(), std::size_t(in.gcount()));
  return !in.bad();
}

// The lines of the first section named `section`, without its header; none when the text
// has no such section. Only the first section of a name counts.
std::optional<std::string_view> SectionBody(std::string_view text, std::u16string_view section) {
  std::size_t at = 0, begin = std::string_view::npos;
  while (at < text.size()) {
    const std::size_t lineStart = at;
    std::string_view name;
    if (!SectionOf(WithoutLineEnd(NextLine(text, at)), name)) continue;
    if (begin != std::string_view::npos) return text.substr(begin, lineStart - begin);
    if (SameName(name, section)) begin = at;
  }
  if (begin == std::string_view::npos) return std::nullopt;
  return text.substr(begin);
}

// A value as the file holds it (blanks dropped), as it reads.
std::u16string ValueOf(std::string_view v) {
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

std::optional<std::u16string> ValueIn(std::string_view body, std::u16string_view key) {
  for (std::size_t at = 0; at < body.size();) {
    std::string_view k, v;
    if (EntryOf(WithoutLineEnd(NextLine(body, at)), k, v) && SameName(k, key)) return ValueOf(v);
  }
  return std::nullopt;
}

// One key to set.
struct TChange {
  std::u16string Section, Key, Value;
};

bool SameText(std::u16string_view a, std::u16string_view b) {
  return IsAscii(a) && IsAscii(b) ? SameName(ToUtf8(a), b) : CompareTextIgnoreCase(a, b) == 0;
}

// The changes of one section, each key once (the last value written wins), in the order
// the keys were first written.
struct TSectionChanges {
  std::u16string Name;
  std::vector<std::u16string> Keys;
  std::vector<std::string> Lines;  // "key=value\n"
  std::vector<bool> Replaced;
  bool Seen = false;
  std::size_t InsertAt = 0;  // in the new text, after the section's last line that is not blank
};

std::vector<TSectionChanges> Grouped(const std::vector<TChange>& changes) {
  std::vector<TSectionChanges> sections;
  for (const TChange& change : changes) {
    auto section = std::find_if(sections.begin(), sections.end(),
                                [&](const TSectionChanges& s) { return SameText(s.Name, change.Section); });
    if (section == sections.end()) {
      section = sections.emplace(sections.end());
      section->Name = change.Section;
    }
    const std::string line = ToUtf8(change.Key) + "=" + ValueText(change.Value) + "\n";
    const auto key = std::find_if(section->Keys.begin(), section->Keys.end(),
                                  [&](const std::u16string& k) { return SameText(k, change.Key); });
    if (key != section->Keys.end()) {
      section->Lines[std::size_t(key - section->Keys.begin())] = line;
    } else {
      section->Keys.push_back(change.Key);
      section->Lines.push_back(line);
      section->Replaced.push_back(false);
    }
  }
  return sections;
}

// One read-change-replace of the settings file; Changed when another program replaced the
// file between the reading and the rename.
TCommitResult WriteChangesOnce(const std::string& path, const std::vector<TChange>& changes) {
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
  std::vector<TSectionChanges> sections = Grouped(changes);
  std::size_t length = text.size() + 16;
  for (const TSectionChanges& section : sections)
    for (const std::string& line : section.Lines) length += line.size() + section.Name.size() + 4;

  std::string out;
  out.reserve(length);
  // Only the first section of each name counts, as on reading, and in it the first line
  // of each key.
  TSectionChanges* in = nullptr;
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view line = NextLine(text, at);
    const std::string_view bare = WithoutLineEnd(line);
    std::string_view name, k, v;
    if (SectionOf(bare, name)) {
      in = nullptr;
      for (TSectionChanges& section : sections)
        if (!section.Seen && SameName(name, section.Name)) {
          section.Seen = true;
          in = &section;
          break;
        }
    } else if (in != nullptr && EntryOf(bare, k, v)) {
      std::size_t i = 0;
      while (i < in->Keys.size() && (in->Replaced[i] || !SameName(k, in->Keys[i]))) ++i;
      if (i < in->Keys.size()) {
        out += in->Lines[i];
        in->Replaced[i] = true;
        in->InsertAt = out.size();
        continue;
      }
    }
    out += line;
    if (line.back() != '\n') out += '\n';
    if (in != nullptr && !Trim(bare).empty()) in->InsertAt = out.size();
  }
  // The keys new to a section go after its last line, the later sections' first so that
  // the earlier places stay where they are; sections new to the file go at its end.
  std::vector<const TSectionChanges*> seen;
  for (const TSectionChanges& section : sections)
    if (section.Seen) seen.push_back(&section);
  std::sort(seen.begin(), seen.end(), [](auto* a, auto* b) { return a->InsertAt > b->InsertAt; });
  for (const TSectionChanges* section : seen) {
    std::string added;
    for (std::size_t i = 0; i < section->Keys.size(); ++i)
      if (!section->Replaced[i]) added += section->Lines[i];
    out.insert(section->InsertAt, added);
  }
  for (const TSectionChanges& section : sections) {
    if (section.Seen) continue;
    out += '[';
    out += ToUtf8(section.Name);
    out += "]\n";
    for (const std::string& line : section.Lines) out += line;
  }

  TReplacementFile file;
  if (!file.Create(path, original)) return TCommitResult::Failed;
  if (file.Stream().Write(out.data(), out.size()) != out.size()) return TCommitResult::Failed;
  return file.Commit(original);
}

// A settings file the user made read-only is read, never written.
bool WriteProtected(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) &&
         (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

bool WriteChanges(const std::string& path, const std::vector<TChange>& changes) {
  if (WriteProtected(path)) return false;
  // Another instance that saved meanwhile is read again, so its keys are kept too.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const TCommitResult result = WriteChangesOnce(path, changes);
    if (result != TCommitResult::Changed) return result == TCommitResult::Ok;
  }
  return false;
}

}  // namespace

struct TProfileSession::TState {
  std::string Path;
  TState* Outer = nullptr;
  bool Loaded = false, Readable = false;
  std::string Text;
  std::vector<std::pair<std::u16string, std::optional<std::string_view>>> Sections;  // bodies found so far
  std::vector<TChange> Changes;
};

namespace {

// The sessions open on this thread, the newest first.
thread_local TProfileSession::TState* tSessions = nullptr;

TProfileSession::TState* SessionOf(const std::string& path) {
  for (TProfileSession::TState* s = tSessions; s != nullptr; s = s->Outer)
    if (s->Path == path) return s;
  return nullptr;
}

std::optional<std::u16string> SessionValue(TProfileSession::TState& s, std::u16string_view section,
                                           std::u16string_view key) {
  for (auto change = s.Changes.rbegin(); change != s.Changes.rend(); ++change)
    if (SameText(change->Section, section) && SameText(change->Key, key)) return ValueOf(Trim(ValueText(change->Value)));
  if (!s.Loaded) {
    s.Readable = ReadWhole(s.Path, s.Text);
    s.Loaded = true;
  }
  if (!s.Readable) return std::nullopt;
  auto found = std::find_if(s.Sections.begin(), s.Sections.end(), [&](const auto& b) { return b.first == section; });
  if (found == s.Sections.end())
    found = s.Sections.insert(s.Sections.end(), {std::u16string(section), SectionBody(s.Text, section)});
  if (!found->second) return std::nullopt;
  return ValueIn(*found->second, key);
}

}  // namespace

TProfileSession::TProfileSession(const std::string& path) {
  if (SessionOf(path) != nullptr) return;
  fState = std::make_unique<TState>();
  fState->Path = path;
  fState->Outer = tSessions;
  tSessions = fState.get();
}

TProfileSession::~TProfileSession() {
  if (!fState) return;
  Save();
  // Sessions end in the reverse order of their start.
  tSessions = fState->Outer;
}

bool TProfileSession::Save() {
  if (!fState || fState->Changes.empty()) return true;
  const std::vector<TChange> changes = std::move(fState->Changes);
  fState->Changes.clear();
  // What is read next comes from the file as saved.
  fState->Loaded = false;
  fState->Text.clear();
  fState->Sections.clear();
  return WriteChanges(fState->Path, changes);
}

std::u16string ReadProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                                 const std::u16string& defaultValue) {
  if (TProfileSession::TState* session = SessionOf(path))
    return SessionValue(*session, section, key).value_or(defaultValue);
  std::string text;
  if (!ReadWhole(path, text)) return defaultValue;
  const std::optional<std::string_view> body = SectionBody(text, section);
  if (!body) return defaultValue;
  return ValueIn(*body, key).value_or(defaultValue);
}

bool WriteProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                        std::u16string_view value) {
  return WriteProfileStrings(path, section, {{key, value}});
}

bool WriteProfileStrings(const std::string& path, std::u16string_view section,
                         const std::vector<TProfileEntry>& entries) {
  std::vector<TChange> changes;
  for (const auto& [key, value] : entries)
    changes.push_back({std::u16string(section), std::u16string(key), std::u16string(value)});
  if (TProfileSession::TState* session = SessionOf(path)) {
    if (WriteProtected(path)) return false;
    session->Changes.insert(session->Changes.end(), changes.begin(), changes.end());
    return true;
  }
  return WriteChanges(path, changes);
}

}  // namespace zorvex
