#include "cli/RowFormat.h"

#include <array>
#include <vector>

#include "platform/FileNames.h"

namespace zorvex::cli {

namespace {

// Undoes AppendEscaped; false for a backslash that starts no known escape.
bool Unescape(std::string_view field, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

bool IsSizeText(std::string_view size) {
  if (size == "Folder") return true;
  if (!size.ends_with("KB") || size.size() == 2) return false;
  return size.substr(0, size.size() - 2).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

namespace {

// The letter that follows the backslash for each byte that is escaped, 0 for the others.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  table['\\'] = '\\';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\r'] = 'r';
  return table;
}();

bool Escaped(unsigned c) { return c < kEscapes.size() && kEscapes[c] != 0; }

}  // namespace

void AppendEscaped(std::string_view bytes, std::string& out) {
  // Runs without a character to escape, nearly every name whole, are copied in one piece.
  std::size_t from = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (!Escaped(c)) continue;
    out.append(bytes.data() + from, i - from);
    out += '\\';
    out += kEscapes[c];
    from = i + 1;
  }
  out.append(bytes.data() + from, bytes.size() - from);
}

void AppendEscapedName(std::u16string_view name, std::string& out) {
  // Nearly every name is ASCII: its units are its bytes, escaped as they are copied. The
  // first unit that is not takes the rest through the full conversion.
  const std::size_t before = out.size();
  out.resize(before + 2 * name.size());  // an escape takes two
  char* o = out.data() + before;
  std::size_t i = 0;
  for (; i < name.size() && name[i] < 0x80; ++i) {
    const unsigned c = name[i];
    if (Escaped(c)) {
      *o++ = '\\';
      *o++ = kEscapes[c];
    } else {
      *o++ = char(c);
    }
  }
  out.resize(std::size_t(o - out.data()));
  if (i == name.size()) return;
  static thread_local std::string bytes;
  bytes.clear();
  AppendEncodedFileName(name.substr(i), bytes);
  AppendEscaped(bytes, out);
}

std::string ParseRow(std::string_view line, TCopyRow& row) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  if (fields.size() < 3) return "fewer than three tab-separated fields (name, folder, size)";
  if (fields.size() > 4) return "more than four tab-separated fields (name, folder, size, time)";
  std::string name, folder;
  if (!Unescape(fields[0], name) || !Unescape(fields[1], folder))
    return "a backslash that is not one of \\\\, \\t, \\n, \\r";
  // A name is one entry of its folder: a "/" in it would reach another file.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return "the name field is not a file name";
  if (!folder.ends_with('/') || folder.find('\0') != std::string::npos)
    return "the folder field does not end in \"/\"";
  if (!IsSizeText(fields[2])) return "the size field is not \"NKB\" or \"Folder\"";
  row = {DecodeFileName(name), DecodeFileName(folder), DecodeFileName(fields[2])};
  return {};
}

}  // namespace zorvex::cli
