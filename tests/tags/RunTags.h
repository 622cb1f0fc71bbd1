#pragma once
// Runs `zorvex-cli tags ARGS` as a process inside a test folder and collects its status
// and output. ZORVEX_CLI_PATH is set by the test target.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/tags/TestFiles.h"

namespace zorvex::test {

struct TRun {
  int status;
  std::string out, err;
};

/// ARGS is passed through the shell as written: quote file names in it.
inline TRun RunTags(const TTempFolder& folder, const std::string& args) {
  const std::string out = folder / "stdout.txt", err = folder / "stderr.txt";
  const std::string command = "cd '" + folder.Path().string() + "' && '" + ZORVEX_CLI_PATH + "' tags " + args + " >'" +
                              out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadWholeFile(out), ReadWholeFile(err)};
}

}  // namespace zorvex::test
