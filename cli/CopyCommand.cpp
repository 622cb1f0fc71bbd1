// zorvex-cli copy: copies the files a search finds (or the rows of a file) into a tree
// under a destination root, one log line per row on stdout.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/FindOptions.h"
#include "cli/RowSource.h"
#include "collect/CopyRun.h"
#include "platform/FileNames.h"

namespace zorvex::cli {

namespace {

// Turns the copy command line into copy settings and row options, loads the rows to copy, then has
// DriveRun carry out CopyRun over them. Options not handled here go to TRowOptions, so the search
// and row options are parsed there. Parsing is finished and checked before the rows are loaded,
// and a TUsageError from either stage ends with a message on stderr and status 2. Once the rows
// are loaded, the exit status is the one DriveRun returns.
const std::string kCopyUsage = std::string(
    "usage: zorvex-cli copy --dest DIR [--depth N] [--naming artist-album|album-artist|path]\n"
    "                       [--portable-names] [--dry-run] [--from-rows FILE] [SEARCH OPTIONS] [LOCATION...]\n"
    "Copies the files that the search finds (as zorvex-cli find would list them, in that\n"
    "order) into folders under DIR, and prints one line per file: row number, mark, target.\n"
    "Marks: \"=> \" copied, \"(OK1!) \" its copy is there (same size and last-write time),\n"
    "\"(2!) \" the target is the file itself, \"(3!) \" the copy failed (why: on stderr).\n"
    "A copy never replaces a file: where another file has the name, the file goes to\n"
    "the first \"NAME (2).EXT\", \"NAME (3).EXT\"... that holds its copy or nothing, where\n"
    "the next run finds it again. Control characters in names become _; names are cut\n"
    "to 255 bytes. Each line shows the path written. Missing folders of DIR are created.\n"
    "      --dest DIR            the destination root, as typed (required)\n"
    "      --depth N             folder levels of the location kept, 0 to 10 (default 1)\n"
    "      --naming NAMING       artist-album (default): folder \"ARTIST - ALBUM\" from the tag;\n"
    "                            album-artist: \"ALBUM - ARTIST\"; path: the last N levels\n"
    "      --portable-names      names that FAT, exFAT, NTFS and SMB drives hold, on any\n"
    "                            destination (always used on such a drive): each of\n"
    "                            < > : \" \\ | ? * becomes _, trailing dots and blanks go\n") +
    kRowOptionsHelp + "search options, as for zorvex-cli find:\n" + kFindOptionsHelp +
    "  -h, --help                show this help\n"
    "Exit status: 0, 1 when a copy failed or a location could not be read, 2 for bad\n"
    "usage, 130 after Ctrl-C.\n";

// Handed to DriveRun as a callback; each figure is the number of rows that ended with that mark.
std::string CopySummary(const TRunResult& result) {
  return std::to_string(result.Count(lmDone)) + " copied, " + std::to_string(result.Count(lmPresent)) +
         " present, " + std::to_string(result.Count(lmSamePath)) + " same file, " +
         std::to_string(result.Count(lmFailed)) + " failed";
}

// The match is exact, so "Path" or an empty value is refused. The exception carries the text that
// RunCopy prints after the command's name.
TFolderNaming ParseNaming(const std::string& value) {
  if (value == "artist-album") return fnArtistAlbum;
  if (value == "album-artist") return fnAlbumArtist;
  if (value == "path") return fnPathDepth;
  throw TUsageError("--naming: '" + value + "' is not one of artist-album, album-artist, path");
}

int ParseDepth(const std::string& value) {
  // The order of the tests matters: at most two characters, digits only, reach std::stoi, so it
  // can neither overflow nor throw an exception that RunCopy does not catch. "07" gives 7 and "10"
  // passes, while "11", "-1" and "010" are refused.
  if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(value) > 10)
    throw TUsageError("--depth: '" + value + "' is not a number from 0 to 10");
  return std::stoi(value);
}

}  // namespace

int RunCopy(int argc, char** argv) {
  TCopySettings settings;
  TRowOptions rows;
  // Kept apart from the root's text so that a missing --dest and an empty one get different
  // messages.
  bool haveDest = false;
  try {
    TArgumentReader args(argc, argv);
    while (args.Next()) {
      const std::string& option = args.Option();
      // The operand test, repeated for each option below, keeps a location that is spelled like an
      // option from being taken for one.
      if (!args.IsOperand() && (option == "-h" || option == "--help")) {
        std::fputs(kCopyUsage.c_str(), stdout);
        // Help wins over whatever follows it and needs no --dest, but a bad argument before it has
        // already thrown.
        return 0;
      }
      if (!args.IsOperand() && option == "--dest") {
        settings.DestinationRoot = DecodeFileName(args.Value());
        haveDest = true;
      } else if (!args.IsOperand() && option == "--depth") {
        // A repeated option overwrites the earlier value, so the last one counts.
        settings.PathDepth = ParseDepth(args.Value());
      } else if (!args.IsOperand() && option == "--portable-names") {
        settings.PortableNames = true;
      } else if (!args.IsOperand() && option == "--naming") {
        settings.Naming = ParseNaming(args.Value());
      } else if (!rows.Apply(args)) {
        throw TUsageError(option + ": unknown option");
      }
    }
    if (!haveDest) throw TUsageError("--dest DIR is required");
    // An empty root would build the tree from "/" (an unset shell variable, most likely).
    if (settings.DestinationRoot.empty()) throw TUsageError("--dest: empty destination");
    rows.Finish();
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "zorvex-cli copy: %s\n", e.what());
    return 2;
  }

  CatchInterrupt();
  // A write beyond the file size limit should fail the copy, not kill the program.
  ::signal(SIGXFSZ, SIG_IGN);
  std::vector<TCopyRow> list;
  try {
    // False means the search was cancelled: rows already gathered in the list are dropped, not
    // copied.
    if (!rows.LoadRows("copy", list)) {
      std::fputs("Search cancelled - nothing copied\n", stderr);
      return 130;
    }
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "zorvex-cli copy: %s\n", e.what());
    return 2;
  }
  // The lambda holds settings and list by reference, so both must outlive the run. The dry-run
  // choice is given to DriveRun, not to CopyRun directly.
  return DriveRun("copy", rows.DryRun(), [&](const TRunControl& control) { return CopyRun(settings, list, control); },
                  CopySummary);
}

}  // namespace zorvex::cli
