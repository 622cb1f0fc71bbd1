#pragma once
// A fresh temporary folder tree for tests, built from a list of paths and removed with
// everything in it when it goes: unreadable folders and paths too long for one system
// call included.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileNames.h"

namespace zorvex {

/// A temporary folder under $TMPDIR (or /tmp) that holds a tree of folders and files.
/// Paths are relative to the root, as the file system's bytes; one that ends in "/" is a
/// folder, any other a file. Missing parent folders are created. Not copyable.
class TTempTree {
 public:
  /// Creates the root (mode 0755, so that an unprivileged user can reach it) and `paths`.
  explicit TTempTree(std::initializer_list<std::string_view> paths = {}) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/zorvex-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp", pattern);
    fRoot = pattern + "/";
    if (chmod(fRoot.c_str(), 0755) != 0) Fail("chmod", fRoot);
    for (std::string_view path : paths) Add(path);
  }
  ~TTempTree() {
    const std::string root = fRoot.substr(0, fRoot.size() - 1);
    RemoveAt(AT_FDCWD, root.c_str());
  }
  TTempTree(const TTempTree&) = delete;
  TTempTree& operator=(const TTempTree&) = delete;

  /// The root folder, ending in "/".
  const std::string& Root() const { return fRoot; }
  /// The root folder as engine text.
  std::u16string Root16() const { return DecodeFileName(fRoot); }
  /// The full path of `relative`.
  std::string Path(std::string_view relative) const { return fRoot + std::string(relative); }

  /// Adds a folder (path ending in "/") or an empty file.
  void Add(std::string_view relative) {
    if (!relative.empty() && relative.back() == '/') {
      AddFolder(relative);
    } else {
      AddFile(relative);
    }
  }
  /// Adds a folder and its missing parents.
  void AddFolder(std::string_view relative) {
    std::string path = fRoot;
    std::size_t start = 0;
    while (start < relative.size()) {
      std::size_t end = relative.find('/', start);
      if (end == std::string_view::npos) end = relative.size();
      path.append(relative.substr(start, end - start)).push_back('/');
      if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir", path);
      start = end + 1;
    }
  }
  /// Adds a file holding `content`; an existing file is replaced.
  void AddFile(std::string_view relative, std::string_view content = {}) {
    MakeParent(relative);
    const std::string path = Path(relative);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open", path);
    const bool written = write(fd, content.data(), content.size()) == ssize_t(content.size());
    close(fd);
    if (!written) Fail("write", path);
  }
  /// Adds a symbolic link to `target` (taken as it is, relative to the link's folder).
  void AddLink(std::string_view relative, std::string_view target) {
    MakeParent(relative);
    const std::string path = Path(relative);
    if (symlink(std::string(target).c_str(), path.c_str()) != 0) Fail("symlink", path);
  }
  /// Adds a named pipe.
  void AddFifo(std::string_view relative) {
    MakeParent(relative);
    const std::string path = Path(relative);
    if (mkfifo(path.c_str(), 0644) != 0) Fail("mkfifo", path);
  }
  /// Sets the mode bits of an entry.
  void SetMode(std::string_view relative, mode_t mode) {
    const std::string path = Path(relative);
    if (chmod(path.c_str(), mode) != 0) Fail("chmod", path);
  }
  /// Removes an entry and, for a folder, everything in it.
  void Remove(std::string_view relative) {
    std::string path = Path(relative);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    RemoveAt(AT_FDCWD, path.c_str());
  }

 private:
  [[noreturn]] static void Fail(const char* what, const std::string& path) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
  }

  void MakeParent(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash != std::string_view::npos) AddFolder(relative.substr(0, slash + 1));
  }

  // Works through open folders, so depth and path length do not matter; an unreadable
  // folder is made readable first.
  static void RemoveAt(int parent, const char* name) {
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
    fchmodat(parent, name, 0700, 0);
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      std::vector<std::string> names;
      if (DIR* dir = fdopendir(dup(fd))) {
        while (const dirent* entry = readdir(dir)) {
          const std::string_view n = entry->d_name;
          if (n != "." && n != "..") names.emplace_back(n);
        }
        closedir(dir);
      }
      for (const std::string& n : names) RemoveAt(fd, n.c_str());
      close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
  }

  std::string fRoot;
};

}  // namespace zorvex
