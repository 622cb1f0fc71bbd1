#pragma once
// The subcommands of zorvex-cli. Each takes the arguments after its own name and returns
// the process exit status.

#include <string>

namespace zorvex {
class TSearchCriteria;
}

namespace zorvex::cli {

int RunFind(int argc, char** argv);
int RunTags(int argc, char** argv);
int RunCopy(int argc, char** argv);
int RunRename(int argc, char** argv);
int RunIndex(int argc, char** argv);
/// find --indexed: the search `criteria` answered from the index `db` (the default one
/// when empty), rows as find prints them, each ended by `rowEnd`.
int RunIndexedFind(const TSearchCriteria& criteria, const std::string& db, char rowEnd);

}  // namespace zorvex::cli
