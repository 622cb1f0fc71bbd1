#pragma once
// Runs a piece of a test in a child process: for what must not touch the test process
// itself (another user, a resource limit). The child's answer comes back as text.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zorvex::test {

/// Runs `body` in a child process and returns what it returned; " (the child did not end
/// normally)" is added when the child crashed or was ended. A child that hangs is ended
/// after a minute, failing the test instead of holding it.
inline std::string RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(60);
    const std::string out = body();
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += std::size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (the child did not end normally)";
  return out;
}

/// Runs `body` in a child process as an unprivileged user and returns its answer. As root
/// (CI runs as root, which is refused nothing) the child first becomes the user and group
/// 65534 (nobody); otherwise it keeps the caller's user. The paths in `reach` are those
/// the body needs; when that user cannot reach one of them (it lies inside a folder closed
/// to others, as a checkout or TMPDIR in a private folder may), the body does not run and
/// the answer names the path (see Unreachable): the caller skips rather than fail, or
/// pass for the wrong reason.
inline std::string RunUnprivileged(const std::vector<std::string>& reach, const std::function<std::string()>& body) {
  return RunInChild([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return std::string("cannot become the unprivileged user 65534");
    for (const std::string& path : reach)
      if (::access(path.c_str(), F_OK) != 0) return "the unprivileged user cannot reach " + path;
    return body();
  });
}

/// Whether an answer of RunUnprivileged says that a path could not be reached.
inline bool Unreachable(const std::string& answer) {
  return answer.starts_with("the unprivileged user cannot reach ");
}

}  // namespace zorvex::test
