#pragma once
// Paths of any length for the *at system calls: a path the kernel would refuse as too long
// (PATH_MAX bytes or more; the search lists such paths, walking relative to open folders)
// is reached through an open folder on its way.
#include <string>

namespace zorvex {

/// `Path` as a folder descriptor and a name relative to it: the current folder and the
/// path itself when it is short enough, else the opened folder of its last level and that
/// level. Owns the descriptor. Fd() is -1 when a folder on the way could not be opened.
class TPathAt {
 public:
  explicit TPathAt(const std::string& Path);
  ~TPathAt();
  TPathAt(const TPathAt&) = delete;
  TPathAt& operator=(const TPathAt&) = delete;

  int Fd() const { return fFd; }
  const char* Name() const { return fName.c_str(); }

 private:
  int fFd;
  bool fOwned = false;
  std::string fName;
};

}  // namespace zorvex
