#pragma once
// Our reader and writer of profile files (INI files): "[section]" header lines followed
// by "key=value" lines, UTF-8 text. Section and key names match without regard to case;
// on reading, blanks around a value are dropped, one pair of quotation marks (single or
// double) enclosing the whole value is removed, and at most 2047 characters are taken.
// Each write changes one key and keeps the rest of the file as it was. Errors are never
// raised: a missing file reads as empty, a failed write answers false.
#include <string>

namespace zorvex {

/// The value of `key` in `section` of the file at `path`, or `defaultValue` when the
/// file, the section or the key is missing or cannot be read.
std::u16string ReadProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                                 const std::u16string& defaultValue);

/// Sets `key` in `section` to `value`, creating the file, its folder, the section or the
/// key as needed. The file is replaced as a whole (a new file renamed over it), so a
/// failure leaves the old one intact. False when it could not be written.
bool WriteProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                        std::u16string_view value);

}  // namespace zorvex
