#pragma once
// Watching a zorvex-cli process from a test: what it holds open, whether it has ended.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zorvex::test {

/// Whether process `pid` holds a file whose path ends in `name` open (waits at most 60 s).
inline bool WaitUntilOpen(pid_t pid, const std::string& name) {
  for (int i = 0; i < 6000; ++i) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
      if (std::filesystem::read_symlink(fd.path(), error).string().ends_with(name)) return true;
    usleep(10000);
  }
  return false;
}

/// Whether child `pid` ends within 60 s; it stays to be waited for.
inline bool EndsInTime(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace zorvex::test
