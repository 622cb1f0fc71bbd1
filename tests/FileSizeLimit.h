#pragma once
// A full disk without a mount: a child process whose files may not grow past a limit
// (RLIMIT_FSIZE), with SIGXFSZ ignored, sees a write past it fail with EFBIG, as a write
// to a full disk fails with ENOSPC. It needs no privilege, so the case runs everywhere.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace zorvex::test {

/// Runs `body` in a child whose files may grow to `limit` bytes at most and returns its
/// answer, or a text saying how the child failed.
inline std::string RunUnderFileSizeLimit(rlim_t limit, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(60);  // a child that hangs ends
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit bound{limit, limit};
    const std::string out = ::setrlimit(RLIMIT_FSIZE, &bound) == 0 ? body() : std::string("setrlimit failed");
    if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + out;
  return out;
}

}  // namespace zorvex::test
