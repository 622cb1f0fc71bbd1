#pragma once
// The subcommands of zorvex-cli. Each takes the arguments after its own name and returns
// the process exit status.

namespace zorvex::cli {

int RunFind(int argc, char** argv);
int RunTags(int argc, char** argv);
int RunCopy(int argc, char** argv);
int RunRename(int argc, char** argv);

}  // namespace zorvex::cli
