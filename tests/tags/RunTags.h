#pragma once
// Runs `zorvex-cli tags ARGS` as a process inside a test folder and collects its status
// and output. ZORVEX_CLI_PATH is set by the test target.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/tags/TestFiles.h"

namespace zorvex::test {

struct TRun {
  int status;
  std::string out, err;
};

/// ARGS is passed through the shell as written: quote file names in it. `program` is
/// zorvex-cli as built, or a copy of it (ProgramCopyIn).
inline TRun RunTags(const TTempFolder& folder, const std::string& args, const std::string& program = ZORVEX_CLI_PATH) {
  const std::string out = folder / "stdout.txt", err = folder / "stderr.txt";
  const std::string command = "cd '" + folder.Path().string() + "' && '" + program + "' tags " + args + " >'" + out +
                              "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadWholeFile(out), ReadWholeFile(err)};
}

/// A copy of zorvex-cli in `folder`, for a run as another user, who may not reach the
/// build folder (a checkout inside a private folder) but may reach the test's own folder.
inline std::string ProgramCopyIn(const TTempFolder& folder) {
  const std::string copy = folder / "zorvex-cli";
  std::filesystem::copy_file(ZORVEX_CLI_PATH, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  return copy;
}

}  // namespace zorvex::test
