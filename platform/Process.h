#pragma once
// Starting another program without waiting for it: the shell's "Open" of a listed file.
#include <string>
#include <vector>

namespace zorvex {

/// Starts `program` (looked up in PATH) with `arguments` as their bytes, in the folder
/// `workingFolder` (bytes), detached: it is not waited for and outlives this process.
/// False when no process could be made; whether the program then runs is not reported.
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingFolder);

}  // namespace zorvex
