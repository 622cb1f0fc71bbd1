#pragma once
// Our reader and writer of profile files (INI files): "[section]" header lines followed
// by "key=value" lines, UTF-8 text. Section and key names match without regard to case;
// on reading, blanks around a value are dropped, one pair of quotation marks (single or
// double) enclosing the whole value is removed, and at most 2047 characters are taken.
// Values keep their bytes: text that is no valid UTF-8 (a file name) comes back as it
// was, and a value holding a line break is written as "\e:" and the value with "\\",
// "\n" and "\r" for backslash, line feed and carriage return (no older file holds a
// value beginning with "\e:"). Each write changes one key and keeps the rest of the file
// as it was. Errors are never raised: a missing file reads as empty, a failed write
// answers false. Reads and writes within a TProfileSession share one reading and one
// writing of the file.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorvex {

/// The value of `key` in `section` of the file at `path`, or `defaultValue` when the
/// file, the section or the key is missing or cannot be read.
std::u16string ReadProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                                 const std::u16string& defaultValue);

/// Sets `key` in `section` to `value`, creating the file, its folder, the section or the
/// key as needed. The file is replaced as a whole (a new file of a unique name renamed
/// over it), so a failure leaves the old one intact and saves at the same time do not
/// mix. A file without write permission is left alone. False when it was not written.
bool WriteProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                        std::u16string_view value);

/// A key and its value.
using TProfileEntry = std::pair<std::u16string_view, std::u16string_view>;

/// Sets several keys of `section` at once, as WriteProfileString sets one, in one
/// replacement of the file.
bool WriteProfileStrings(const std::string& path, std::u16string_view section,
                         const std::vector<TProfileEntry>& entries);

/// While it lives, the functions above treat the file at `path` on this thread as one
/// load and one save: the file is read at most once, and the writes are kept (a write
/// answers false only for a file without write permission) and saved together, in one
/// replacement, by Save or at the session's end. A read sees the writes made before it.
/// A session of the same file opened within one joins it. UI thread use: a large file
/// costs one reading at start and one writing at close, not one per key.
class TProfileSession {
 public:
  explicit TProfileSession(const std::string& path);
  ~TProfileSession();
  TProfileSession(const TProfileSession&) = delete;
  TProfileSession& operator=(const TProfileSession&) = delete;

  /// Saves the writes kept so far; true when there were none or they were written.
  bool Save();

  struct TState;

 private:
  std::unique_ptr<TState> fState;  // none when joined to an enclosing session of the file
};

}  // namespace zorvex
