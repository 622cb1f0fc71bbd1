#pragma once
// Full-path expansion and the folders the program starts from.
#include <string>
#include <string_view>

namespace zorvex {

/// The absolute form of `path`: a relative path resolves against the current folder,
/// "." and ".." are removed lexically (links are not resolved), a leading "~" or "~/"
/// means the home folder. Empty stays empty. A trailing "/" is kept.
std::u16string ExpandFileName(std::u16string_view path);

/// The current folder, ending in "/".
std::u16string CurrentDirectory();

/// The user's home folder, ending in "/" ($HOME, else the password database).
std::u16string HomeFolder();

}  // namespace zorvex
