/*
 * Turns lost standard output into a message and a failing exit status.
 */
#include "cli/Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorvex::cli {

bool OutputFailed() { return std::ferror(stdout) != 0; }

int FinishOutput(const char* command, int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // The flush can succeed after an earlier write failed, so the stream's sticky error indicator
  // counts too.
  if (flushed && !OutputFailed()) return status;
  if (!flushed && errno != 0)
    std::fprintf(stderr, "zorvex-cli %s: write error on standard output: %s\n", command, std::strerror(errno));
  else
    std::fprintf(stderr, "zorvex-cli %s: write error on standard output\n", command);
  return status == 130 ? status : 1;
}

}  // namespace zorvex::cli
