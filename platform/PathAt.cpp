#include "platform/PathAt.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

namespace zorvex {

TPathAt::TPathAt(const std::string& Path) : fFd(AT_FDCWD), fName(Path) {
  if (Path.size() < PATH_MAX) return;
  std::string path = Path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t last = path.rfind('/');
  fName = path.substr(last + 1);
  // The folder part, opened in pieces that each stay below PATH_MAX and end at a "/".
  const std::string folder = path.substr(0, last + 1);
  int fd = AT_FDCWD;
  std::size_t at = 0;
  while (at < folder.size()) {
    std::size_t end = folder.size();
    if (end - at >= PATH_MAX) {
      end = folder.rfind('/', at + PATH_MAX - 2);
      if (end == std::string::npos || end < at) end = folder.find('/', at);  // one level past the limit fails below
      ++end;
    }
    const std::string piece = folder.substr(at, end - at);
    const int next = ::openat(fd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd != AT_FDCWD) ::close(fd);
    if (next < 0) {
      fFd = -1;
      return;
    }
    fd = next;
    at = end;
  }
  fFd = fd;
  fOwned = fd != AT_FDCWD;
}

TPathAt::~TPathAt() {
  if (fOwned) ::close(fFd);
}

}  // namespace zorvex
