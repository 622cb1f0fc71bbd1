// zorvex-cli index: makes or refreshes a library index; and find --indexed, which answers
// a search from one.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/FindOptions.h"
#include "cli/Interrupt.h"
#include "cli/RowFormat.h"
#include "index/IndexBuilder.h"
#include "index/IndexQuery.h"
#include "platform/DateTime.h"
#include "platform/FileNames.h"
#include "platform/MappedFile.h"
#include "platform/Path.h"
#include "platform/Reporter.h"
#include "search/PathRules.h"
#include "search/ResultText.h"

namespace zorvex::cli {

namespace {

const char* const kIndexUsage =
    "usage: zorvex-cli index [--db FILE] [LOCATION...]\n"
    "Makes the library index of the locations fresh, for zorvex-cli find --indexed. The\n"
    "locations are added to those the index already holds (without any, those are made\n"
    "fresh). A folder whose times have not changed is not read again; every file is\n"
    "looked at, and the tag of an MP3 file is read again when its size or times changed.\n"
    "The new index replaces the old one only once it is complete.\n"
    "  --db FILE     the index file (default $XDG_CACHE_HOME/zorvex/library.index,\n"
    "                else ~/.cache/zorvex/library.index)\n"
    "  -h, --help    show this help\n";

// Keeps the slash, so "/x.index" gives "/" and not an empty path; "a/x.index" gives "a/", and a
// bare "x.index" gives ".".
std::string FolderOfFile(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The reporter stays installed until SetReporter({}) and holds only the pointer `command`, so that
// text must last as long; both callers pass a literal.
void ReportToStderr(const char* command) {
  SetReporter([command](const std::u16string& caption, const std::u16string& message) {
    const bool fatal = caption != u"Error";
    const std::u16string* file = FileInHand();
    // The temporary strings behind these c_str() calls live until the end of the whole statement;
    // split into several statements, the pointers would dangle.
    std::fprintf(stderr, "%s: %s%s\n", fatal ? (std::string("zorvex-cli ") + command).c_str() : EncodeFileName(caption).c_str(),
                 file != nullptr ? (EncodeFileName(*file) + ": ").c_str() : "", EncodeFileName(message).c_str());
  });
}

}  // namespace

// Returns 2 when the arguments or an existing file at the index path rule the work out, 1 when
// making the folder or the index fails, and 130 when stopped.
int RunIndex(int argc, char** argv) {
  std::string db;
  std::vector<std::string> locations;
  try {
    TArgumentReader args(argc, argv);
    while (args.Next()) {
      if (args.IsOperand()) {
        if (*args.Argument() == '\0') throw TUsageError("an empty location");
        std::u16string folder = ExpandFileName(DecodeFileName(args.Argument()));
        // "Music" and "Music/" must name the same root, so the path gets its slash here when it
        // lacks one.
        if (folder.empty() || folder.back() != u'/') folder += u'/';
        locations.push_back(EncodeFileName(folder));
        continue;
      }
      const std::string& option = args.Option();
      if (option == "-h" || option == "--help") {
        std::fputs(kIndexUsage, stdout);
        return 0;
      }
      if (option == "--db") db = args.Value();
      else throw TUsageError(option + ": unknown option");
    }
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "zorvex-cli index: %s\n", e.what());
    return 2;
  } catch (const TNoCurrentFolder& e) {
    std::fprintf(stderr, "zorvex-cli index: %s\n", e.what());
    return 2;
  }
  // "--db=" with nothing after it lands here too.
  if (db.empty()) db = DefaultIndexPath();

  TIndexFile old;
  bool haveOld = false;
  try {
    old.Open(db);
    haveOld = true;
  } catch (const TIndexError& e) {
    TMappedFile probe;
    // Open has to fail and the file has to be missing before a new index may be made. A file that
    // opens here but was refused as an index takes the other branch.
    if (!probe.Open(db) && probe.Missing()) {
      // No index yet: one is made.
    } else {
      // Never written over: it may be a user's file given by mistake, or one to look into.
      std::fprintf(stderr, "zorvex-cli index: %s; remove it to make a new one\n", e.what());
      return 2;
    }
  }
  std::vector<std::string> previous;
  if (haveOld)
    for (const TIndexRoot& root : old.Roots()) previous.push_back(root.Path);
  // The roots of the old index join the named ones, so indexing one more folder keeps the rest.
  // With neither, the list is empty and there is nothing to build.
  const std::vector<std::string> roots = MergeRoots(locations, previous);
  if (roots.empty()) {
    std::fprintf(stderr, "zorvex-cli index: no locations: name the folders to index\n");
    return 2;
  }
  // Done ahead of the build, so that a folder that cannot be made is reported before time is spent
  // on reading the locations.
  if (!CreateFolders(FolderOfFile(db))) {
    std::fprintf(stderr, "zorvex-cli index: cannot make the folder of '%s'\n", db.c_str());
    return 1;
  }

  CatchInterrupt(false);
  // From here on each return must clear the reporter first.
  ReportToStderr("index");
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const std::uint32_t started = GetTickCount();
  std::uint32_t shown = started;
  TIndexBuildOptions options;
  options.Stop = &InterruptFlag();
  if (terminal)
    options.Progress = [&](const TIndexSummary& s) {
      const std::uint32_t now = GetTickCount();
      // At most one update per 100 ms. The unsigned difference stays right when the tick count
      // wraps: from 0xFFFFFFF0 to 50 is 66 ms.
      if (now - shown < 100) return;
      shown = now;
      // Returning to the line's start and erasing it keeps a shorter text from leaving the tail of
      // a longer one. No newline follows, so the line must be erased again before the closing
      // message.
      std::fprintf(stderr, "\r\033[Kindexing: %llu folder(s), %llu entries, %llu tag(s) read",
                   static_cast<unsigned long long>(s.Folders), static_cast<unsigned long long>(s.Entries),
                   static_cast<unsigned long long>(s.TagsRead));
    };
  TIndexSummary summary;
  try {
    // `old` is passed by pointer and must stay open during the build; null stands for no earlier
    // index.
    const TIndexData data = BuildIndex(roots, haveOld ? &old : nullptr, options, summary);
    if (terminal) std::fputs("\r\033[K", stderr);
    // Access times aside (which searches take from the disk), it would be the same file.
    if (!summary.SameAsOld) WriteIndexFile(db, data);
  } catch (const TIndexStopped&) {
    if (terminal) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "zorvex-cli index: stopped; the index was left as it was\n");
    SetReporter({});
    return 130;
  } catch (const TIndexError& e) {
    std::fprintf(stderr, "zorvex-cli index: %s\n", e.what());
    SetReporter({});
    return 1;
  }
  SetReporter({});
  if (summary.SameAsOld) std::fputs("nothing changed: the index was left as it was\n", stderr);
  std::fprintf(stderr,
               "%llu folder(s) listed again of %llu, %llu file(s) changed or new, %llu tag(s) read, %llu entries - "
               "%.3f second(s)\n",
               static_cast<unsigned long long>(summary.FoldersListed), static_cast<unsigned long long>(summary.Folders),
               static_cast<unsigned long long>(summary.FilesChanged), static_cast<unsigned long long>(summary.TagsRead),
               static_cast<unsigned long long>(summary.Entries), double(GetTickCount() - started) / 1000.0);
  return 0;
}

// RunFind returns through this function before it reaches its own setup, so buffering, interrupt
// handling and the reporter are set up here again. Returns 2 when the index cannot be opened or
// cannot answer, 130 after an interrupt.
int RunIndexedFind(const TSearchCriteria& criteria, const std::string& dbOption, char rowEnd) {
  const std::string db = dbOption.empty() ? DefaultIndexPath() : dbOption;
  TIndexFile index;
  try {
    index.Open(db);
  } catch (const TIndexError& e) {
    std::fprintf(stderr, "zorvex-cli find: %s\n", e.what());
    return 2;
  }
  static char outputBuffer[1 << 16];
  // setvbuf has to come before the first output to stdout. The buffer is static because stdout
  // goes on using it after this function returns.
  std::setvbuf(stdout, outputBuffer, ::isatty(STDOUT_FILENO) == 1 ? _IOLBF : _IOFBF, sizeof outputBuffer);
  CatchInterrupt(true);
  ReportToStderr("find");
  std::u16string lastFolder;
  std::string lastFolderField, row, bytes;
  // Appends to `out` without clearing it, so the callers empty their string first. `bytes` is
  // scratch space shared by all calls, which saves an allocation per field.
  auto field = [&bytes](const std::u16string& text, std::string& out) {
    bytes.clear();
    AppendEncodedFileName(text, bytes);
    AppendEscaped(bytes, out);
  };
  TIndexQueryEvents events;
  events.OnMatch = [&](const std::u16string& folder, const TSearchRec& rec) {
    // The escaped folder is kept from one match to the next and made again only when the folder
    // changes.
    if (folder != lastFolder) {
      lastFolder = folder;
      lastFolderField.clear();
      field(folder, lastFolderField);
    }
    // The columns and their order match the rows RunFind prints; scripts read either, so change
    // both together.
    row.clear();
    field(rec.Name, row);
    row += '\t';
    row += lastFolderField;
    row += '\t';
    for (const char16_t c : SizeText(rec)) row += char(c);
    row += '\t';
    AppendIsoDateTime(FileTimeToLocalDateTime(rec.FindData.ftLastWriteTime), row);
    row += rowEnd;
    std::fwrite(row.data(), 1, row.size(), stdout);
  };
  const std::uint32_t started = GetTickCount();
  TIndexQueryCounts counts;
  try {
    counts = SearchIndex(index, criteria, events, &InterruptFlag());
  } catch (const TIndexError& e) {
    SetReporter({});
    std::fprintf(stderr, "zorvex-cli find: %s\n", e.what());
    return 2;
  }
  SetReporter({});
  // Pushes the rows out ahead of the summary, which goes to stderr and would otherwise overtake
  // them.
  std::fflush(stdout);
  // Read once, so that the summary and the exit status agree even when an interrupt arrives
  // between them.
  const bool cancelled = Interrupted();
  std::fprintf(stderr, "%s%llu folder(s) searched and %llu file(s) found - %.3f second(s)\n",
               cancelled ? "Search cancelled - " : "", static_cast<unsigned long long>(counts.Folders),
               static_cast<unsigned long long>(counts.Matches), double(GetTickCount() - started) / 1000.0);
  return cancelled ? 130 : 0;
}

}  // namespace zorvex::cli
