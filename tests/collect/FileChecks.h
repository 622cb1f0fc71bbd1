#pragma once
// What tests of the copy and rename runs look at on disk: contents, entries, listings.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex::test {

/// The whole content of a file (empty when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Whether anything, a dangling link included, is at `path`.
inline bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

inline bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// The names stored in a folder (without "." and ".."), sorted; with `prefix`, only those
/// that begin with it.
inline std::vector<std::string> Listing(const std::string& folder, std::string_view prefix = {}) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != ".." && name.starts_with(prefix)) names.emplace_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// The target of a symbolic link (empty when `path` is none).
inline std::string ReadLink(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, std::size_t(n)) : std::string();
}

/// The hidden partial copies in a folder.
inline std::vector<std::string> PartFiles(const std::string& folder) { return Listing(folder, ".zorvex-"); }

}  // namespace zorvex::test
