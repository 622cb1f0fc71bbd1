/*
 * Turns a command line into search criteria and reports what a search cannot reach.
 * TArgumentReader steps through argv; TFindOptionParser::Apply takes the reader's current option
 * and fills in what it sets, or declines it so that the command can try its own options. Locations
 * are only collected on the way: Finish turns them into folders and must come after the last
 * argument, because it reads the mask and the subfolder setting as they stand then. Bad input ends
 * in TUsageError, while a bound with a surprising meaning leaves a line for Warn.
 * WarnUnreadableFolders belongs before the search, WarnHandleShortage after it.
 */
#include "cli/FindOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/DateTime.h"
#include "platform/Directory.h"
#include "platform/FileNames.h"
#include "platform/HandleShortage.h"
#include "platform/Path.h"
#include "search/PathRules.h"
#include "search/ReadAhead.h"
#include "search/TargetSearch.h"

namespace zorvex::cli {

// A plain pointer to a literal is set before any dynamic initialization runs, so kFindUsage, a
// std::string built at startup elsewhere, can append this text whatever the order of
// initialization. A std::string here would lose that guarantee.
const char* const kFindOptionsHelp =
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
    "  -p, --phrase TEXT         text the file must contain (MP3, FLAC, Ogg and MP4 files:\n"
    "                            in their tags)\n"
    "      --case-sensitive      compare the phrase with regard to case\n"
    "      --whole-word          the phrase must stand as a whole word\n"
    "      --jobs N              workers reading folders and files ahead of the walk:\n"
    "                            1 = one question at a time, 0 = automatic (default:\n"
    "                            8 on network and FUSE file systems; on a local disk\n"
    "                            none at first, up to 8 while reads wait on the disk)\n";

namespace {

std::u16string Text(const char* arg) { return DecodeFileName(arg); }

// Accepts the text only when strtoull consumes all of it: "12k" leaves `end` at "k" and is
// refused. The check against `max` lets the callers narrow the result without loss: 65536 for
// --min-level is an error instead of turning into 0.
std::uint64_t ParseNumber(const std::string& option, const char* arg, std::uint64_t max, int base = 10) {
  const char* digits = arg;
  // Skipped for base 16 only, so "0x37" and "37" both give 55; a bare "0x" leaves no digits and is
  // refused below.
  if (base == 16 && (std::strncmp(digits, "0x", 2) == 0 || std::strncmp(digits, "0X", 2) == 0)) digits += 2;
  char* end = nullptr;
  // An overflow shows as ERANGE, and strtoull does not reset errno on success, so a stale value
  // would refuse a good number.
  errno = 0;
  const unsigned long long value = *digits == '\0' || *digits == '-' ? 0 : std::strtoull(digits, &end, base);
  if (*digits == '\0' || *digits == '-' || end == nullptr || *end != '\0' || errno == ERANGE)
    throw TUsageError(option + ": not a " + (base == 16 ? "hexadecimal " : "") + "number: '" + arg + "'");
  if (value > max) throw TUsageError(option + ": " + arg + " is out of range (at most " + std::to_string(max) + ")");
  return value;
}

// "YYYY-MM-DD", "HH:MM[:SS]" or "YYYY-MM-DD HH:MM[:SS]" as a date-only, time-only or
// full bound. The kind of a bound follows from its value, so a few texts mean something
// else than they seem to: `warning` says what, or stays empty.
TDateTime ParseBound(const std::string& option, const char* arg, std::string& warning) {
  // Fields of digits alone: scanf would take a sign or a blank as part of a number.
  bool digitsAfterEachSeparator = std::isdigit(static_cast<unsigned char>(arg[0])) != 0;
  // Each character must be a digit, or a separator with a digit right after it: "10:30" passes,
  // "10:-3", "10: 30" and a trailing blank do not. At the last character c[1] is the terminating
  // NUL, which is no digit.
  for (const char* c = arg; *c != '\0' && digitsAfterEachSeparator; ++c) {
    const bool separator = std::strchr("-: T", *c) != nullptr;
    digitsAfterEachSeparator = std::isdigit(static_cast<unsigned char>(*c)) ||
                               (separator && std::isdigit(static_cast<unsigned char>(c[1])));
  }
  if (!digitsAfterEachSeparator) throw TUsageError(option + ": malformed date or time '" + std::string(arg) + "'");
  TDateTimeParts p;
  int consumed = 0;
  bool hasDate = false, hasTime = false;
  const char* rest = arg;
  // %n adds nothing to the count sscanf returns, so 3 means all three fields. Demanding 10
  // characters enforces the leading zeros: "2024-3-05" scans too but consumes 9, so it is not
  // taken as a date and then fails as a time.
  if (std::sscanf(rest, "%4d-%2d-%2d%n", &p.Year, &p.Month, &p.Day, &consumed) == 3 && consumed == 10) {
    hasDate = true;
    rest += consumed;
    // One blank or "T" may lead to a time. Anything else after the date is swapped for "!", which
    // cannot scan as a time, so "2024-03-05:10" ends in the error below.
    if (*rest == ' ' || *rest == 'T') ++rest;
    else if (*rest != '\0') rest = "!";
  }
  if (*rest != '\0') {
    consumed = 0;
    // The second %n overwrites the first only when seconds were read: "09:05" gives n = 2 and
    // consumed = 5, "09:05:30" gives 3 and 8. The exact lengths refuse "9:05", which consumes 4.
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
    // The table gives February 29 days and the last test takes one back outside leap years:
    // 2000-02-29 passes, 1900-02-29 does not. The month must be tested before it is used as an
    // index into kDays.
    if (p.Year < 1 || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > kDays[p.Month - 1] ||
        (p.Month == 2 && p.Day == 29 && !leap))
      throw TUsageError(option + ": no such date '" + std::string(arg) + "'");
  }
  if (hasTime && (p.Hour > 23 || p.Minute > 59 || p.Second > 59))
    throw TUsageError(option + ": no such time '" + std::string(arg) + "'");
  // A time alone is carried on day zero. The assignment also wipes what the failed date scan left
  // behind: for "10:30" it has already stored 10 in Year.
  if (!hasDate) p.Year = 1899, p.Month = 12, p.Day = 30;
  TDateTime bound = EncodeDateTime(p);
  const std::string quoted = option + " '" + arg + "'";
  const bool midnight = p.Hour == 0 && p.Minute == 0 && p.Second == 0;
  char text[160];
  // Zero doubles as "no bound", so "00:00" and "1899-12-30 00:00" set none. This test has to come
  // first, since the next branch would match that date as well.
  if (bound == 0) {
    warning = quoted + " is day zero, which means no bound";
  } else if (hasDate && p.Year == 1899 && p.Month == 12 && p.Day == 30) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
    warning = quoted + " falls on day zero and bounds the time of day alone: " + text + " on every day";
  } else if (hasTime && hasDate && midnight && option.ends_with("-before")) {
    // An upper bound on the date alone lets the whole day through; a lower one means the
    // same as the day's first moment.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
    warning = quoted + " has no time of day and bounds the date alone: all of " + text + " passes";
  }
  return bound;
}

// The letters form the whole set: "ad" gives just the archive and directory bits, an empty
// argument gives 0, and a repeated letter changes nothing. The ff names are bit positions, hence
// the shifts.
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

}  // namespace

// The index starts at -1, so the first call reads fArgv[0]: the caller must already have stepped
// past the command's name. An empty argument and a lone "-" are shorter than two characters and
// count as operands. A second "--" is an operand too.
bool TArgumentReader::Next() {
  for (;;) {
    if (++fIndex >= fArgc) return false;
    fInlineValue = nullptr;
    fOption = fArgv[fIndex];
    fOperand = fEndOfOptions || fOption.size() < 2 || fOption[0] != '-';
    if (fOperand) return true;
    if (fOption == "--") {
      fEndOfOptions = true;
      continue;
    }
    if (fOption.starts_with("--")) {
      if (const size_t eq = fOption.find('='); eq != std::string::npos) {
        // The value points into argv, not into fOption, so cutting fOption down to the name leaves
        // it valid. "--mask=*.mp3" gives "--mask" and "*.mp3"; "--mask=" gives an empty value,
        // which still counts as present because the pointer is not null.
        fInlineValue = fArgv[fIndex] + eq + 1;
        fOption.resize(eq);
      }
    }
    return true;
  }
}

// The next argument is taken whatever it looks like, so "-p -x" searches for "-x". That moves the
// reader on: call this once per option, since a second call would swallow one more argument, and
// expect Argument() to return the value afterwards.
const char* TArgumentReader::Value() {
  if (fInlineValue != nullptr) return fInlineValue;
  if (fIndex + 1 >= fArgc) throw TUsageError(fOption + ": missing value");
  return fArgv[++fIndex];
}

// An option without a value has to call this, or "--no-subfolders=no" would be accepted and do the
// opposite of what it says.
void TArgumentReader::Flag() const {
  if (fInlineValue != nullptr) throw TUsageError(fOption + ": takes no value");
}

TFindOptionParser::TFindOptionParser(TSearchCriteria& criteria) : fCriteria(criteria) {
  fCriteria.Files().SetFileName(u"*.*");
}

// An unknown name falls through to false before Value or Flag is called, so the caller can still
// read the option as its own. When a value throws, the fields set by earlier options stay set.
bool TFindOptionParser::Apply(TArgumentReader& args) {
  TFileCriteria& files = fCriteria.Files();
  TDateTimeCriteria& times = fCriteria.TimeStamp();
  const std::string& option = args.Option();
  // A repeated -m replaces the mask, while -l, --include and --exclude add up. `option` refers to
  // the reader's own string, which Value leaves alone even as it moves the index, so error texts
  // still name the right option.
  if (option == "-m" || option == "--mask") files.SetFileName(Text(args.Value()));
  else if (option == "-l" || option == "--location") fLocations.push_back(Text(args.Value()));
  else if (option == "--include") files.Included().push_back(Text(args.Value()));
  else if (option == "--exclude") files.Excluded().push_back(Text(args.Value()));
  else if (option == "--no-subfolders") args.Flag(), files.SetSubfolders(false);
  else if (option == "--min-level") files.SetMinLevel(std::uint16_t(ParseNumber(option, args.Value(), 0xFFFF)));
  else if (option == "--max-level") files.SetMaxLevel(std::uint16_t(ParseNumber(option, args.Value(), 0xFFFF)));
  else if (option == "--attributes") fCriteria.Attribute().SetAttributes(ParseAttributeLetters(args.Value()));
  else if (option == "--flags") fCriteria.Attribute().SetFlags(std::int32_t(ParseNumber(option, args.Value(), 0xFFFFFFFF, 16)));
  else if (option == "--exact-attributes") args.Flag(), fCriteria.Attribute().SetExactMatch(true);
  else if (option == "--min-size") fCriteria.Size().SetMin(std::uint32_t(ParseNumber(option, args.Value(), 0xFFFFFFFF)));
  else if (option == "--max-size") fCriteria.Size().SetMax(std::uint32_t(ParseNumber(option, args.Value(), 0xFFFFFFFF)));
  else if (option == "--created-before") times.SetCreatedBefore(Bound(option, args.Value()));
  else if (option == "--created-after") times.SetCreatedAfter(Bound(option, args.Value()));
  else if (option == "--modified-before") times.SetModifiedBefore(Bound(option, args.Value()));
  else if (option == "--modified-after") times.SetModifiedAfter(Bound(option, args.Value()));
  else if (option == "--accessed-before") times.SetAccessedBefore(Bound(option, args.Value()));
  else if (option == "--accessed-after") times.SetAccessedAfter(Bound(option, args.Value()));
  else if (option == "-p" || option == "--phrase") fCriteria.Content().SetPhrase(Text(args.Value()));
  else if (option == "--case-sensitive") args.Flag(), fCriteria.Content().SetIgnoreCase(false);
  else if (option == "--whole-word") args.Flag(), fCriteria.Content().SetWholeWord(true);
  else if (option == "--jobs") SetDefaultSearchJobs(int(ParseNumber(option, args.Value(), 64)));
  else return false;
  // Reached only when an option was applied: an unknown one has returned and a bad value has
  // thrown.
  fUsed = true;
  return true;
}

// Warnings are held back, not printed: find calls Warn after Finish, so a usage error in a later
// argument is not preceded by them.
TDateTime TFindOptionParser::Bound(const std::string& option, const char* arg) {
  std::string warning;
  const TDateTime bound = ParseBound(option, arg, warning);
  if (!warning.empty()) fWarnings.push_back(std::move(warning));
  return bound;
}

void TFindOptionParser::Warn(const char* command) const {
  for (const std::string& warning : fWarnings) std::fprintf(stderr, "zorvex-cli %s: %s\n", command, warning.c_str());
}

// The operand is kept as text until Finish, since -m and --no-subfolders may still follow it. An
// empty argument, such as a quoted shell variable that is unset, is an error.
void TFindOptionParser::AddLocation(const char* location) {
  if (*location == '\0') throw TUsageError("an empty location");
  fOperands.push_back(Text(location));
  fUsed = true;
}

// Call it once: a second call would add the operands to the included list again. The criteria's
// own mask stays whole for the lists of -l; only the copy made for the operands loses the masks
// with "/".
void TFindOptionParser::Finish() {
  TFileCriteria& files = fCriteria.Files();
  // An operand is one folder, byte for byte: it goes in as an entry of the included list,
  // which is neither split, trimmed nor read for a prefix once its own prefix is given.
  // A mask with "/" in it can match no name and would name a subfolder there.
  TStringList masks;
  for (std::u16string& mask : SplitList(files.FileName()))
    if (mask.find(u'/') == std::u16string::npos) masks.push_back(std::move(mask));
  if (masks.empty()) masks.emplace_back();  // the folder is walked, nothing is reported
  for (const std::u16string& operand : fOperands) {
    // "~" would mean the home folder; an operand's "~" is a folder of that name.
    const std::u16string folder = AddTrailingDelimiter(operand.starts_with(u'~') ? u"./" + operand : operand);
    for (const std::u16string& mask : masks)
      files.Included().push_back((files.Subfolders() ? u">" : u"<") + folder + mask);
  }
  // The operands are in the included list by now, so this test covers them too. Placed before the
  // loop, it would make "find Music" search the current folder as well.
  if (fLocations.empty() && files.Included().empty()) fLocations.push_back(u".");
  // "-l a;b" and "-l c" become "a;b;c". With operands or --include alone the text stays empty,
  // which replaces any location the criteria held.
  std::u16string joined;
  for (const auto& location : fLocations) {
    if (!joined.empty()) joined += u';';
    joined += location;
  }
  files.SetLocation(joined);
}

namespace {

// Relative locations (the default "." among them) mean nothing then; searching "/"
// instead would walk the whole file system.
[[noreturn]] void NoCurrentFolder(const TNoCurrentFolder& e) {
  // Only the part after the first ": " goes into the message, so the reason reads on inside the
  // parentheses.
  const std::string reason = e.what();
  throw TUsageError("the current folder cannot be determined (" + reason.substr(reason.find(": ") + 2) + ")");
}

}  // namespace

bool WarnUnreadableFolders(const TSearchCriteria& criteria, const char* command) {
  bool any = false;
  // The optional lets the object be built inside the try block and still live for the loop after
  // it.
  std::optional<TTargetSearch> compiled;
  try {
    compiled.emplace(criteria);
  } catch (const TNoCurrentFolder& e) {
    NoCurrentFolder(e);
  }
  for (int i = compiled->TargetFolders().Count() - 1; i >= 0; --i) {
    const std::u16string& folder = compiled->TargetFolders().FolderAt(i).Folder;
    // An empty folder is the current one ("--include '*.txt'", "-l '<'"): gone, it would
    // read as an unreadable folder named ''.
    if (folder.empty()) {
      try {
        // Called for its exception alone; the result is not used.
        CurrentDirectory();
      } catch (const TNoCurrentFolder& e) {
        NoCurrentFolder(e);
      }
    }
    // Opening tells whether the folder can be read; its listing is the walk's to read.
    if (!TFolderListing().OpenHandle(EncodeFileName(folder))) {
      std::fprintf(stderr, "zorvex-cli %s: cannot read folder '%s'\n", command, EncodeFileName(folder).c_str());
      // The loop goes on after a failure, so that one run names each folder that cannot be opened.
      any = true;
    }
  }
  return any;
}

bool WarnHandleShortage(const char* command, std::uint64_t before) {
  // Only the difference belongs to this search: a count of 3 before and 5 now reports 2. RunFind
  // takes `before` just ahead of the walk.
  const std::uint64_t shortages = HandleShortages() - before;
  if (shortages == 0) return false;
  std::fprintf(stderr, "zorvex-cli %s: %llu folder(s) or file(s) not searched: too many open files\n", command,
               static_cast<unsigned long long>(shortages));
  return true;
}

}  // namespace zorvex::cli
