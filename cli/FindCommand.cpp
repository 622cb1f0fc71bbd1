// zorvex-cli find: drives one search from the command line. Every option sets one field of
// the criteria; each match is printed the moment the search reports it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <exception>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/FindOptions.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "cli/RowFormat.h"
#include "platform/DateTime.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/HandleShortage.h"
#include "platform/Reporter.h"
#include "search/ResultText.h"
#include "search/Scanlet.h"

namespace zorvex::cli {

namespace {

const std::string kFindUsage = std::string(
    "usage: zorvex-cli find [OPTIONS] [LOCATION...]\n"
    "Searches the locations (\".\" when neither a location nor --include is given; each\n"
    "LOCATION is one folder, taken as written, and the lists of -l follow them) and\n"
    "prints one row per match: name, folder, size and modification time, separated by\n"
    "tabs; in names and folders backslash, tab, newline and carriage return are written\n"
    "as \\\\, \\t, \\n and \\r.\n") +
    kFindOptionsHelp +
    "  -0, --null                end each row with NUL instead of newline\n" +
    "      --threaded            search on a worker thread\n"
    "      --events              print every event of the search instead of the matches\n"
    "      --indexed             answer from the library index (zorvex-cli index) instead\n"
    "                            of walking the folders: each row is checked on the disk\n"
    "                            first (a file that is gone is left out, one that changed\n"
    "                            is judged again); last-access bounds and phrases in files\n"
    "                            other than MP3 files are tested on the disk, for the\n"
    "                            files the index leaves; exit status 2 when the index does\n"
    "                            not cover a location\n"
    "      --db FILE             the index file of --indexed (default as zorvex-cli index)\n"
    "  -h, --help                show this help\n";

struct TFindOptions {
  bool Threaded = false;
  bool Events = false;
  bool Indexed = false;
  std::string Db;
  char RowEnd = '\n';
};

// Reads the arguments into the criteria. Throws TUsageError; returns false for --help.
bool ParseArguments(int argc, char** argv, TSearchCriteria& criteria, TFindOptions& options) {
  TArgumentReader args(argc, argv);
  TFindOptionParser search(criteria);
  while (args.Next()) {
    if (args.IsOperand()) {
      search.AddLocation(args.Argument());
      continue;
    }
    const std::string& option = args.Option();
    if (option == "-h" || option == "--help") return false;
    if (search.Apply(args)) continue;
    if (option == "--threaded") args.Flag(), options.Threaded = true;
    else if (option == "--events") args.Flag(), options.Events = true;
    else if (option == "-0" || option == "--null") args.Flag(), options.RowEnd = '\0';
    else if (option == "--indexed") args.Flag(), options.Indexed = true;
    else if (option == "--db") options.Db = args.Value();
    else throw TUsageError(option + ": unknown option");
  }
  if (options.Indexed && options.Events) throw TUsageError("--events: not with --indexed");
  if (!options.Db.empty() && !options.Indexed) throw TUsageError("--db: only with --indexed");
  search.Finish();
  search.Warn("find");
  return true;
}

// A name or folder as the file system's bytes, escaped for a row.
std::string Field(const std::u16string& text) {
  std::string field;
  AppendEscapedName(text, field);
  return field;
}

// The folder of one match is nearly always the folder of the match before.
bool SameText(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

void Put(const std::string& line, std::FILE* out) { std::fwrite(line.data(), 1, line.size(), out); }

}  // namespace

int RunFind(int argc, char** argv) {
  TScanlet scanlet;
  TFindOptions options;
  bool unreadable = false;  // a location that cannot be read: searched as empty, and said
  try {
    if (!ParseArguments(argc, argv, scanlet.Criteria(), options)) {
      std::fputs(kFindUsage.c_str(), stdout);
      return 0;
    }
    unreadable = WarnUnreadableFolders(scanlet.Criteria(), "find");
    if (options.Indexed) return RunIndexedFind(scanlet.Criteria(), options.Db, options.RowEnd);
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "zorvex-cli find: %s\n", e.what());
    return 2;
  }

  // A terminal shows each row as it is found; a pipe gets whole blocks.
  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, ::isatty(STDOUT_FILENO) == 1 ? _IOLBF : _IOFBF, sizeof outputBuffer);
  CatchInterrupt(true);
  std::optional<TInterruptibleSearch> interruptible(std::in_place, scanlet);

  long folders = 0, files = 0;
  std::u16string lastFolder;
  std::string lastFolderField;
  std::string row;
  const bool events = options.Events;
  const char rowEnd = options.RowEnd;
  // Rows that cannot be written end the search: nobody would see what it finds.
  bool writeFailed = false;
  auto stopOnWriteError = [&](TScanlet& sender) {
    if (!writeFailed && OutputFailed()) writeFailed = true, sender.RequestAbort();
  };
  scanlet.OnSearchBegin = [&](TScanlet&) {
    if (events) std::fputs("begin\n", stdout);
  };
  scanlet.OnFolderChange = [&](TScanlet& sender, const std::u16string& folder, TFolderIgnore&) {
    ++folders;
    if (events) Put("folder\t" + std::to_string(sender.CurrentLevel()) + '\t' + Field(folder) + '\n', stdout);
    stopOnWriteError(sender);
  };
  scanlet.OnFileMatch = [&](TScanlet& sender, const std::u16string& folder, const TSearchRec& rec) {
    ++files;
    if (!SameText(folder, lastFolder)) {
      lastFolder = folder;
      lastFolderField.clear();
      AppendEscapedName(folder, lastFolderField);
    }
    if (events) {
      char attributes[48];
      std::snprintf(attributes, sizeof attributes, "\t0x%x\t%lld\n", unsigned(rec.Attr),
                    static_cast<long long>(rec.Size));
      Put("match\t" + lastFolderField + '\t' + Field(rec.Name) + attributes, stdout);
    } else {
      row.clear();  // one buffer for every row
      AppendEscapedName(rec.Name, row);
      row += '\t';
      row += lastFolderField;
      row += '\t';
      char16_t size[kSizeTextCapacity];
      const std::size_t sizeLength = SizeTextInto(rec, size);
      for (std::size_t k = 0; k < sizeLength; ++k) row += char(size[k]);  // ASCII
      row += '\t';
      // The file's own time, cut to the second; the bounds compare it to the millisecond.
      AppendIsoDateTime(FileTimeToLocalDateTime(rec.FindData.ftLastWriteTime), row);
      row += rowEnd;
      Put(row, stdout);
    }
    stopOnWriteError(sender);
  };
  scanlet.OnSearchAbort = [&](TScanlet&) {
    if (events) std::fputs("abort\n", stdout);
  };
  scanlet.OnSearchFinish = [&](TScanlet&) {
    if (events) std::fputs("finish\n", stdout);
  };

  // A threaded search shows an error that ends it through the reporter; the tag reader's
  // notices about single files ("Error") leave the search going.
  std::atomic<int> searchErrors{0};
  SetReporter([&](const std::u16string& caption, const std::u16string& message) {
    const bool fatal = caption != u"Error";
    if (fatal) ++searchErrors;
    const std::u16string* file = FileInHand();
    std::fprintf(stderr, "%s: %s%s\n", fatal ? "zorvex-cli find" : EncodeFileName(caption).c_str(),
                 file != nullptr ? (EncodeFileName(*file) + ": ").c_str() : "", EncodeFileName(message).c_str());
  });
  const std::uint64_t shortagesBefore = HandleShortages();

  // In threaded mode this thread is the UI thread: it drains the dispatcher's queue.
  TQueueDispatcher dispatcher;
  SetDispatcher(&dispatcher);
  scanlet.SetThreaded(options.Threaded);
  const std::uint32_t started = GetTickCount();
  int status = 0;
  try {
    scanlet.Execute();
    if (options.Threaded) {
      dispatcher.RunUntil([&] {
        if (Interrupted()) scanlet.Abort();
        return !scanlet.Busy();
      });
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zorvex-cli find: %s\n", e.what());
    status = 1;
  }
  SetDispatcher(nullptr);
  SetReporter({});
  interruptible.reset();
  std::fflush(stdout);
  const double seconds = double(GetTickCount() - started) / 1000.0;
  // An interrupt wins over a walk that ended while the interrupt waited to be seen.
  const bool cancelled = Interrupted() || (scanlet.Aborted() && !writeFailed);
  std::fprintf(stderr, "%s%ld folder(s) searched and %ld file(s) found - %.3f second(s)\n",
               cancelled ? "Search cancelled - " : "", folders, files, seconds);
  if (WarnHandleShortage("find", shortagesBefore)) status = 1;
  if (cancelled) return 130;
  if (searchErrors > 0 || unreadable) return 1;
  return status;
}

}  // namespace zorvex::cli
