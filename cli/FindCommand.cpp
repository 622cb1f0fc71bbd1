// zorvex-cli find: drives one search from the command line. Every option sets one field of
// the criteria; each match is printed the moment the search reports it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "platform/DateTime.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "search/Criteria.h"
#include "search/ResultText.h"
#include "search/Scanlet.h"
#include "search/TargetSearch.h"

namespace zorvex::cli {

namespace {

constexpr const char* kFindUsage =
    "usage: zorvex-cli find [OPTIONS] [LOCATION...]\n"
    "Searches the locations (\".\" when none is given) and prints one line per match:\n"
    "name, folder, size and modification time, separated by tabs.\n"
    "  -m, --mask MASKS          file masks separated by \";\" (default \"*.*\")\n"
    "  -l, --location LOCATIONS  folders separated by \";\"; \"<\" before one: without\n"
    "                            its subfolders, \">\": with them\n"
    "      --include ENTRY       a folder and a mask in one, e.g. ~/Music/*.mp3 (repeatable)\n"
    "      --exclude MASK        a mask, optionally with a path, never to report (repeatable)\n"
    "      --no-subfolders       do not walk subfolders (unless a location says \">\")\n"
    "      --min-level N         lowest folder level whose entries are tested (1 = the location)\n"
    "      --max-level N         deepest folder level walked (0 = no limit)\n"
    "      --attributes LETTERS  attributes an entry may carry, a subset of \"arhsd\":\n"
    "                            archive, read-only, hidden, system, directory (default \"arhs\")\n"
    "      --flags HEX           the attribute word directly (e.g. 0x37)\n"
    "      --exact-attributes    the entry's attributes must equal the flags\n"
    "      --min-size BYTES      smallest size (inclusive; 0 = no bound)\n"
    "      --max-size BYTES      largest size (inclusive; 0 = no bound)\n"
    "      --created-before T, --created-after T, --modified-before T, --modified-after T,\n"
    "      --accessed-before T, --accessed-after T\n"
    "                            local-time bounds: \"YYYY-MM-DD\" (the whole day),\n"
    "                            \"HH:MM[:SS]\" (time of day on every day) or\n"
    "                            \"YYYY-MM-DD HH:MM[:SS]\"\n"
    "  -p, --phrase TEXT         text the file must contain (MP3 files: in their tag)\n"
    "      --case-sensitive      compare the phrase with regard to case\n"
    "      --whole-word          the phrase must stand as a whole word\n"
    "      --threaded            search on a worker thread\n"
    "      --events              print every event of the search instead of the matches\n"
    "  -h, --help                show this help\n";

// A command-line mistake: reported on one line, exit status 2.
struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

volatile std::sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

std::u16string Text(const char* arg) { return DecodeFileName(arg); }

std::uint64_t ParseNumber(const std::string& option, const char* arg, std::uint64_t max, int base = 10) {
  const char* digits = arg;
  if (base == 16 && (std::strncmp(digits, "0x", 2) == 0 || std::strncmp(digits, "0X", 2) == 0)) digits += 2;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = *digits == '\0' || *digits == '-' ? 0 : std::strtoull(digits, &end, base);
  if (*digits == '\0' || *digits == '-' || end == nullptr || *end != '\0' || errno == ERANGE)
    throw TUsageError(option + ": not a " + (base == 16 ? "hexadecimal " : "") + "number: '" + arg + "'");
  if (value > max) throw TUsageError(option + ": " + arg + " is out of range (at most " + std::to_string(max) + ")");
  return value;
}

// "YYYY-MM-DD", "HH:MM[:SS]" or "YYYY-MM-DD HH:MM[:SS]" as a date-only, time-only or
// full bound.
TDateTime ParseBound(const std::string& option, const char* arg) {
  TDateTimeParts p;
  int consumed = 0;
  bool hasDate = false, hasTime = false;
  const char* rest = arg;
  if (std::sscanf(rest, "%4d-%2d-%2d%n", &p.Year, &p.Month, &p.Day, &consumed) == 3 && consumed == 10) {
    hasDate = true;
    rest += consumed;
    if (*rest == ' ' || *rest == 'T') ++rest;
    else if (*rest != '\0') rest = "!";
  }
  if (*rest != '\0') {
    consumed = 0;
    int n = std::sscanf(rest, "%2d:%2d%n:%2d%n", &p.Hour, &p.Minute, &consumed, &p.Second, &consumed);
    if (n < 2 || rest[consumed] != '\0' || (n == 2 && consumed != 5) || (n == 3 && consumed != 8))
      throw TUsageError(option + ": malformed date or time '" + std::string(arg) +
                        "' (use YYYY-MM-DD, HH:MM[:SS] or \"YYYY-MM-DD HH:MM[:SS]\")");
    hasTime = true;
  }
  if (!hasDate && !hasTime) throw TUsageError(option + ": malformed date or time '" + std::string(arg) + "'");
  if (hasDate) {
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (p.Year % 4 == 0 && p.Year % 100 != 0) || p.Year % 400 == 0;
    if (p.Year < 1 || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > kDays[p.Month - 1] ||
        (p.Month == 2 && p.Day == 29 && !leap))
      throw TUsageError(option + ": no such date '" + std::string(arg) + "'");
  }
  if (hasTime && (p.Hour > 23 || p.Minute > 59 || p.Second > 59))
    throw TUsageError(option + ": no such time '" + std::string(arg) + "'");
  if (!hasDate) return EncodeDateTime({1899, 12, 30, p.Hour, p.Minute, p.Second, 0});
  return EncodeDateTime(p);
}

TFileAttributes ParseAttributeLetters(const char* arg) {
  TFileAttributes set = 0;
  for (const char* c = arg; *c != '\0'; ++c) {
    switch (*c) {
      case 'a': set |= 1 << ffArchive; break;
      case 'r': set |= 1 << ffReadonly; break;
      case 'h': set |= 1 << ffHidden; break;
      case 's': set |= 1 << ffSystem; break;
      case 'd': set |= 1 << ffDirectory; break;
      default:
        throw TUsageError(std::string("--attributes: unknown letter '") + *c + "' (use a subset of \"arhsd\")");
    }
  }
  return set;
}

struct TFindOptions {
  bool Threaded = false;
  bool Events = false;
};

// Reads the arguments into the criteria. Throws TUsageError; returns false for --help.
bool ParseArguments(int argc, char** argv, TSearchCriteria& criteria, TFindOptions& options) {
  TFileCriteria& files = criteria.Files();
  TDateTimeCriteria& times = criteria.TimeStamp();
  files.SetFileName(u"*.*");
  std::vector<std::u16string> locations;
  bool endOfOptions = false;
  for (int i = 0; i < argc; ++i) {
    std::string option = argv[i];
    if (endOfOptions || option.size() < 2 || option[0] != '-') {
      locations.push_back(Text(argv[i]));
      continue;
    }
    if (option == "--") {
      endOfOptions = true;
      continue;
    }
    const char* inlineValue = nullptr;
    if (option.starts_with("--")) {
      if (const size_t eq = option.find('='); eq != std::string::npos) {
        inlineValue = argv[i] + eq + 1;
        option.resize(eq);
      }
    }
    auto value = [&]() -> const char* {
      if (inlineValue != nullptr) return inlineValue;
      if (i + 1 >= argc) throw TUsageError(option + ": missing value");
      return argv[++i];
    };
    auto flag = [&]() {
      if (inlineValue != nullptr) throw TUsageError(option + ": takes no value");
    };
    if (option == "-h" || option == "--help") return false;
    if (option == "-m" || option == "--mask") files.SetFileName(Text(value()));
    else if (option == "-l" || option == "--location") locations.push_back(Text(value()));
    else if (option == "--include") files.Included().push_back(Text(value()));
    else if (option == "--exclude") files.Excluded().push_back(Text(value()));
    else if (option == "--no-subfolders") flag(), files.SetSubfolders(false);
    else if (option == "--min-level") files.SetMinLevel(std::uint16_t(ParseNumber(option, value(), 0xFFFF)));
    else if (option == "--max-level") files.SetMaxLevel(std::uint16_t(ParseNumber(option, value(), 0xFFFF)));
    else if (option == "--attributes") criteria.Attribute().SetAttributes(ParseAttributeLetters(value()));
    else if (option == "--flags") criteria.Attribute().SetFlags(std::int32_t(ParseNumber(option, value(), 0xFFFFFFFF, 16)));
    else if (option == "--exact-attributes") flag(), criteria.Attribute().SetExactMatch(true);
    else if (option == "--min-size") criteria.Size().SetMin(std::uint32_t(ParseNumber(option, value(), 0xFFFFFFFF)));
    else if (option == "--max-size") criteria.Size().SetMax(std::uint32_t(ParseNumber(option, value(), 0xFFFFFFFF)));
    else if (option == "--created-before") times.SetCreatedBefore(ParseBound(option, value()));
    else if (option == "--created-after") times.SetCreatedAfter(ParseBound(option, value()));
    else if (option == "--modified-before") times.SetModifiedBefore(ParseBound(option, value()));
    else if (option == "--modified-after") times.SetModifiedAfter(ParseBound(option, value()));
    else if (option == "--accessed-before") times.SetAccessedBefore(ParseBound(option, value()));
    else if (option == "--accessed-after") times.SetAccessedAfter(ParseBound(option, value()));
    else if (option == "-p" || option == "--phrase") criteria.Content().SetPhrase(Text(value()));
    else if (option == "--case-sensitive") flag(), criteria.Content().SetIgnoreCase(false);
    else if (option == "--whole-word") flag(), criteria.Content().SetWholeWord(true);
    else if (option == "--threaded") flag(), options.Threaded = true;
    else if (option == "--events") flag(), options.Events = true;
    else throw TUsageError(option + ": unknown option");
  }
  if (locations.empty() && files.Included().empty()) locations.push_back(u".");
  std::u16string joined;
  for (const auto& location : locations) {
    if (!joined.empty()) joined += u';';
    joined += location;
  }
  files.SetLocation(joined);
  return true;
}

// Writes engine text as the file system's bytes: names come out exactly as stored.
void Put(const std::u16string& text, std::FILE* out) {
  const std::string bytes = EncodeFileName(text);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
}

}  // namespace

int RunFind(int argc, char** argv) {
  TScanlet scanlet;
  TFindOptions options;
  try {
    if (!ParseArguments(argc, argv, scanlet.Criteria(), options)) {
      std::fputs(kFindUsage, stdout);
      return 0;
    }
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "zorvex-cli find: %s\n", e.what());
    return 2;
  }

  // The search passes over a folder it cannot read without a word; here a user who
  // mistyped a location is told so (the search still runs, and the status stays 0).
  {
    const TTargetSearch compiled(scanlet.Criteria());
    for (int i = compiled.TargetFolders().Count() - 1; i >= 0; --i) {
      const std::u16string& folder = compiled.TargetFolders().FolderAt(i).Folder;
      if (!TFolderListing().Open(EncodeFileName(folder)))
        std::fprintf(stderr, "zorvex-cli find: cannot read folder '%s'\n", EncodeFileName(folder).c_str());
    }
  }

  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  long folders = 0, files = 0;
  std::u16string lastFolder;
  std::string lastFolderBytes;
  const bool events = options.Events;
  auto abortOnInterrupt = [](TScanlet& sender) {
    if (gInterrupted) sender.Abort();
  };
  scanlet.OnSearchBegin = [&](TScanlet&) {
    if (events) std::fputs("begin\n", stdout);
  };
  scanlet.OnFolderChange = [&](TScanlet& sender, const std::u16string& folder, TFolderIgnore&) {
    ++folders;
    if (events) {
      std::fprintf(stdout, "folder\t%u\t", unsigned(sender.CurrentLevel()));
      Put(folder, stdout);
      std::fputc('\n', stdout);
    }
    if (!sender.Threaded()) abortOnInterrupt(sender);
  };
  scanlet.OnFileMatch = [&](TScanlet& sender, const std::u16string& folder, const TSearchRec& rec) {
    ++files;
    if (folder != lastFolder) {
      lastFolder = folder;
      lastFolderBytes = EncodeFileName(folder);
    }
    if (events) {
      std::fputs("match\t", stdout);
      std::fwrite(lastFolderBytes.data(), 1, lastFolderBytes.size(), stdout);
      std::fputc('\t', stdout);
      Put(rec.Name, stdout);
      std::fprintf(stdout, "\t0x%x\t%lld\n", unsigned(rec.Attr), static_cast<long long>(rec.Size));
    } else {
      Put(rec.Name, stdout);
      std::fputc('\t', stdout);
      std::fwrite(lastFolderBytes.data(), 1, lastFolderBytes.size(), stdout);
      std::fputc('\t', stdout);
      Put(SizeText(rec), stdout);
      std::fputc('\t', stdout);
      const std::string modified = FormatIsoDateTime(PackedToDateTime(rec.Time));
      std::fwrite(modified.data(), 1, modified.size(), stdout);
      std::fputc('\n', stdout);
    }
    if (!sender.Threaded()) abortOnInterrupt(sender);
  };
  scanlet.OnSearchAbort = [&](TScanlet&) {
    if (events) std::fputs("abort\n", stdout);
  };
  scanlet.OnSearchFinish = [&](TScanlet&) {
    if (events) std::fputs("finish\n", stdout);
  };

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
        if (gInterrupted) scanlet.Abort();
        return !scanlet.Busy();
      });
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zorvex-cli find: %s\n", e.what());
    status = 1;
  }
  SetDispatcher(nullptr);
  std::fflush(stdout);
  const double seconds = double(GetTickCount() - started) / 1000.0;
  const bool cancelled = scanlet.Aborted();
  std::fprintf(stderr, "%s%ld folder(s) searched and %ld file(s) found - %.3f second(s)\n",
               cancelled ? "Search cancelled - " : "", folders, files, seconds);
  if (cancelled) return 130;
  return status;
}

}  // namespace zorvex::cli
