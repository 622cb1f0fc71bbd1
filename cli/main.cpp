// zorvex-cli: the command-line driver of the engine, for scripting and for looking into files.
#include <cstdio>
#include <cstring>

#include "cli/Commands.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: zorvex-cli COMMAND [OPTIONS] [ARGS]\n"
      "commands:\n"
      "  find [OPTIONS] [LOCATION...]   search folder trees (zorvex-cli find --help)\n"
      "  tags FILE...                   show the ID3v2 tag of files\n"
      "  copy --dest DIR [OPTIONS] [LOCATION...]\n"
      "                                 copy the files a search finds (zorvex-cli copy --help)\n"
      "  rename [OPTIONS] [LOCATION...] give their folders upper-case names (zorvex-cli rename --help)\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "find") == 0) return zorvex::cli::RunFind(argc - 2, argv + 2);
  if (std::strcmp(command, "tags") == 0) return zorvex::cli::RunTags(argc - 2, argv + 2);
  if (std::strcmp(command, "copy") == 0) return zorvex::cli::RunCopy(argc - 2, argv + 2);
  if (std::strcmp(command, "rename") == 0) return zorvex::cli::RunRename(argc - 2, argv + 2);
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  std::fprintf(stderr, "zorvex-cli: unknown command '%s'\n", command);
  PrintUsage(stderr);
  return 2;
}
