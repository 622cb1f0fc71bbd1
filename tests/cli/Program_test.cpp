// zorvex-cli before any command: its help, its version, and what it says to a word it
// does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/CliProcess.h"

namespace zorvex {
namespace {

TEST(Program, AnswersItsOwnOptions) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string Out, Err;  // a start of each; empty: nothing at all
  };
  const std::string usage = "usage: zorvex-cli COMMAND [OPTIONS] [ARGS]\n";
  const TCase cases[] = {
      {"help", {"--help"}, 0, usage, ""},
      {"short help", {"-h"}, 0, usage, ""},
      {"version", {"--version"}, 0, "zorvex-cli " ZORVEX_VERSION "\n", ""},
      {"no command", {}, 2, "", usage},
      {"unknown command", {"--bogus"}, 2, "", "zorvex-cli: unknown command '--bogus'\n" + usage},
      {"a command's option before the command", {"--verbose"}, 2, "", "zorvex-cli: unknown command '--verbose'\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const test::TCliRun run = test::RunCli(c.Args);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_EQ(run.Out.substr(0, c.Out.size()), c.Out);
    EXPECT_EQ(run.Out.empty(), c.Out.empty()) << run.Out;
    EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err);
    EXPECT_EQ(run.Err.empty(), c.Err.empty()) << run.Err;
  }
  // The version is the whole answer: one line.
  EXPECT_EQ(test::RunCli({"--version"}).Out, "zorvex-cli " ZORVEX_VERSION "\n");
}

}  // namespace
}  // namespace zorvex
