#include <cstdio>

#include "cli/Commands.h"

namespace zorvex::cli {

int RunTags(int, char**) {
  std::fputs("zorvex-cli: not built yet\n", stderr);
  return 2;
}

}  // namespace zorvex::cli
