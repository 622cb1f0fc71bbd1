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

/// The home folder given the value of $HOME and the user's entry in the password database
/// (either may be null or empty; $HOME comes first), ending in "/"; "/" when both are empty.
std::u16string HomeFolderOf(const char* environment, const char* database);

}  // namespace zorvex
