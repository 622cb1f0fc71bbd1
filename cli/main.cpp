// zorvex-cli: the command-line driver of the engine, for scripting and for looking into files.
#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/Commands.h"
#include "cli/Output.h"

namespace {

// The caller picks the stream: stdout when help was asked for, stderr after a usage error, so that
// a script reading stdout does not take this text for results.
void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: zorvex-cli COMMAND [OPTIONS] [ARGS]\n"
      "       zorvex-cli -h | --help | --version\n"
      "commands:\n"
      "  find [OPTIONS] [LOCATION...]   search folder trees (zorvex-cli find --help)\n"
      "  tags [OPTIONS] FILE...         show or change the ID3v2 tag of files (zorvex-cli tags --help)\n"
      "  copy --dest DIR [OPTIONS] [LOCATION...]\n"
      "                                 copy the files a search finds (zorvex-cli copy --help)\n"
      "  rename [OPTIONS] [LOCATION...] give their folders upper-case names (zorvex-cli rename --help)\n"
      "  index [--db FILE] [LOCATION...] make a library index fresh, for find --indexed\n"
      "                                 (zorvex-cli index --help)\n",
      out);
}

// Returns the status for the process. `argc` and `argv` hold only what follows the command word,
// so `argv[0]` is the first argument, not a program name. Names must match exactly, case included.
int Run(const char* command, int argc, char** argv) {
  if (std::strcmp(command, "find") == 0) return zorvex::cli::RunFind(argc, argv);
  if (std::strcmp(command, "tags") == 0) return zorvex::cli::RunTags(argc, argv);
  if (std::strcmp(command, "copy") == 0) return zorvex::cli::RunCopy(argc, argv);
  if (std::strcmp(command, "rename") == 0) return zorvex::cli::RunRename(argc, argv);
  if (std::strcmp(command, "index") == 0) return zorvex::cli::RunIndex(argc, argv);
  // Reached only when the option stands in the command's place; in `find --help` it goes to
  // RunFind.
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  if (std::strcmp(command, "--version") == 0) {
    std::printf("zorvex-cli %s\n", ZORVEX_VERSION);
    return 0;
  }
  std::fprintf(stderr, "zorvex-cli: unknown command '%s'\n", command);
  PrintUsage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Without this test `argv[1]` would be null and strcmp would read through it.
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const char* command = argv[1];
  // Stays 1 if Run throws, as the assignment below then never happens.
  int status = 1;
  // Whatever a command lets escape (memory running out, above all) ends it with a message
  // and status 1, never with an abort.
  try {
    // For `zorvex-cli find --help`, argc 3 becomes 1 and `argv[0]` is `--help`.
    status = Run(command, argc - 2, argv + 2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorvex-cli %s: %s\n", command, e.what());
  } catch (...) {
    std::fprintf(stderr, "zorvex-cli %s: unknown error\n", command);
  }
  // Reached after a caught exception too; what it returns, not `status` itself, is the exit
  // status.
  return zorvex::cli::FinishOutput(command, status);
}
