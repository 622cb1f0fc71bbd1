#pragma once
// For tests of what an unprivileged user meets (a write-protected folder): CI runs as
// root, which is refused nothing.
#include <grp.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/ChildProcess.h"

namespace zorvex {

// Runs `body` as an unprivileged user and returns its answer: in a child that becomes the
// user 65534 when running as root, else on this process.
inline std::string AsUnprivilegedUser(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  return test::RunInChild([&body] {
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0
               ? body()
               : std::string("cannot become an unprivileged user");
  });
}

}  // namespace zorvex
