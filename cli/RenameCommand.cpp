// zorvex-cli rename: gives the folders of the files a search finds (or of the rows of a
// file) upper-case names, one log line per row on stdout.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/FindOptions.h"
#include "cli/RowSource.h"
#include "collect/RenameRun.h"

namespace zorvex::cli {

namespace {

// The leading std::string makes each + a string concatenation; kRowOptionsHelp is a pointer with
// constant initialisation, so it is set before this dynamic initialisation reads it.
const std::string kRenameUsage = std::string(
    "usage: zorvex-cli rename [--dry-run] [--from-rows FILE] [SEARCH OPTIONS] [LOCATION...]\n"
    "Gives the folder of each file that the search finds an upper-case name (letters a to z;\n"
    "the last level only; folders only, never replacing another folder), and prints one line\n"
    "per file: row number, mark, the folder's new path.\n"
    "Marks: \"=> \" renamed, \"(OK1!) \" upper case already, or renamed by an earlier row or\n"
    "an earlier run, \"(3!) \" the rename failed, no such folder, or not a folder (why: on\n"
    "stderr).\n"
    "Where case is ignored (FAT, exFAT), a rename goes through a temporary name\n"
    "(.zorvex-XXXXXX-NEWNAME, or .zorvex-HHHHHH.ren/NEWNAME): the next run finishes a\n"
    "rename killed midway, over the same rows or a new search.\n") +
    kRowOptionsHelp + "search options, as for zorvex-cli find:\n" + kFindOptionsHelp +
    "  -h, --help                show this help\n"
    "Exit status: 0, 1 when a rename failed or a location could not be read, 2 for bad\n"
    "usage, 130 after Ctrl-C.\n";

// DriveRun puts this after its own prefix: two rows done and one failed in a dry run end as "Dry
// run - 2 renamed, 0 unchanged, 1 failed".
std::string RenameSummary(const TRunResult& result) {
  return std::to_string(result.Count(lmDone)) + " renamed, " + std::to_string(result.Count(lmPresent)) +
         " unchanged, " + std::to_string(result.Count(lmFailed)) + " failed";
}

}  // namespace

int RunRename(int argc, char** argv) {
  TRowOptions rows;
  try {
    TArgumentReader args(argc, argv);
    while (args.Next()) {
      const std::string& option = args.Option();
      // Help is taken before rows.Apply sees the option and ends the command at once, so --help
      // wins over combinations that rows.Finish would reject.
      if (!args.IsOperand() && (option == "-h" || option == "--help")) {
        std::fputs(kRenameUsage.c_str(), stdout);
        return 0;
      }
      if (!rows.Apply(args)) throw TUsageError(option + ": unknown option");
    }
    rows.Finish();
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "zorvex-cli rename: %s\n", e.what());
    return 2;
  }

  // Without restart, so Ctrl-C also ends a blocking read of --from-rows from standard input; it is
  // installed before loading for that reason.
  CatchInterrupt();
  std::vector<TCopyRow> list;
  try {
    // The whole list is loaded before RenameRun starts, so a malformed row, say the fifth, ends
    // the command with 2 before the first rename.
    if (!rows.LoadRows("rename", list)) {
      std::fputs("Search cancelled - nothing renamed\n", stderr);
      return 130;
    }
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "zorvex-cli rename: %s\n", e.what());
    return 2;
  }
  return DriveRun("rename", rows.DryRun(), [&](const TRunControl& control) { return RenameRun(list, control); },
                  RenameSummary);
}

}  // namespace zorvex::cli
