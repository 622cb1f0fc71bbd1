#pragma once
// The row format that zorvex-cli find prints and --from-rows reads back: fields separated
// by tabs, rows ended by a newline (or by NUL with -0). A name or folder may hold any byte
// but "/" and NUL, so in those fields backslash, tab, newline and carriage return are
// written as "\\", "\t", "\n" and "\r"; every other byte stands for itself.
#include <cstddef>
#include <string>
#include <string_view>

#include "collect/CopyRun.h"

namespace zorvex::cli {

/// Appends `bytes` to `out` with backslash, tab, newline and carriage return escaped.
void AppendEscaped(std::string_view bytes, std::string& out);

/// Appends a name or folder of engine text to `out` as the file system's bytes, escaped as
/// AppendEscaped does.
void AppendEscapedName(std::u16string_view name, std::string& out);

/// Reads one row (without its end) into `row`: the name, the folder (ending in "/") and the
/// size ("NKB" or "Folder"), and optionally a fourth field, the time, which is ignored.
/// Returns an empty text, or what is wrong with the row.
std::string ParseRow(std::string_view line, TCopyRow& row);

}  // namespace zorvex::cli
