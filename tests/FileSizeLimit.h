#pragma once
// A full disk without a mount: a child process whose files may not grow past a limit
// (RLIMIT_FSIZE), with SIGXFSZ ignored, sees a write past it fail with EFBIG, as a write
// to a full disk fails with ENOSPC. It needs no privilege, so the case runs everywhere.
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>

#include "tests/ChildProcess.h"

namespace zorvex::test {

/// Runs `body` in a child whose files may grow to `limit` bytes at most and returns its
/// answer.
inline std::string RunUnderFileSizeLimit(rlim_t limit, const std::function<std::string()>& body) {
  return RunInChild([limit, &body] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit bound{limit, limit};
    return ::setrlimit(RLIMIT_FSIZE, &bound) == 0 ? body() : std::string("setrlimit failed");
  });
}

}  // namespace zorvex::test
