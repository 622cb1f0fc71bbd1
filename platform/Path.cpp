/*
 * Turns paths into absolute ones by text alone, apart from asking the system for the current and
 * home folders. ExpandFileName puts a base ending in "/" before a relative or "~" path, splits the
 * result into levels and joins them again.
 */
#include "platform/Path.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/FileNames.h"

namespace zorvex {

std::u16string CurrentDirectory() {
  std::vector<char> buffer(4096);
  // ERANGE means the buffer is too small, so it doubles, 4096 to 8192 and on; any other failure
  // falls back to the root.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return u"/";
    buffer.resize(buffer.size() * 2);
  }
  std::u16string path = DecodeFileName(buffer.data());
  if (path.empty() || path.back() != u'/') path += u'/';
  return path;
}

std::u16string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != 0) return HomeFolderOf(home, nullptr);
  const passwd* pw = getpwuid(getuid());
  return HomeFolderOf(nullptr, pw != nullptr ? pw->pw_dir : nullptr);
}

std::u16string HomeFolderOf(const char* environment, const char* database) {
  const char* home = environment != nullptr && *environment != 0 ? environment : database;
  std::u16string path = DecodeFileName(home != nullptr ? home : "");
  if (path.empty() || path.back() != u'/') path += u'/';
  return path;
}

std::u16string ExpandFileName(std::u16string_view path) {
  if (path.empty()) return {};
  std::u16string full;
  if (path[0] == u'~' && (path.size() == 1 || path[1] == u'/')) {
    full = HomeFolder() + std::u16string(path.substr(path.size() == 1 ? 1 : 2));
  } else if (path[0] == u'/') {
    full = path;
  } else {
    full = CurrentDirectory() + std::u16string(path);
  }
  // Splitting drops the final slash, so it is noted first. A path ending in "." or ".." names a
  // folder and gets one too: "/a/b/.." becomes "/a/".
  const bool trailing = full.back() == u'/' || full.ends_with(u"/.") || full.ends_with(u"/..");

  // "." and ".." are removed lexically: links are not resolved.
  std::vector<std::u16string_view> parts;
  std::u16string_view rest(full);
  while (!rest.empty()) {
    const size_t slash = rest.find(u'/');
    const std::u16string_view part = rest.substr(0, slash);
    rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // At the root ".." has nothing to remove and is dropped: "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::u16string result;
  for (const auto& part : parts) {
    result += u'/';
    result += part;
  }
  if (result.empty() || trailing) result += u'/';
  return result;
}

}  // namespace zorvex
