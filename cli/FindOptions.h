#pragma once
// The search options of zorvex-cli, shared by every command that runs a search (find,
// copy, rename): one pass over the arguments, the options that set the search criteria,
// and the locations.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/Criteria.h"

namespace zorvex::cli {

/// A command-line mistake: reported on one line, exit status 2.
struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The help text of the search options, one option per line, for a command's usage text.
extern const char* const kFindOptionsHelp;

/// Walks a command's arguments one at a time: an option ("-x", "--name", "--name=value")
/// with its value, or an operand (anything else, and everything after "--").
class TArgumentReader {
 public:
  TArgumentReader(int argc, char** argv) : fArgc(argc), fArgv(argv) {}
  /// Steps to the next argument that is not "--"; false at the end.
  bool Next();
  /// The current argument is an operand.
  bool IsOperand() const { return fOperand; }
  /// The current argument as given.
  const char* Argument() const { return fArgv[fIndex]; }
  /// The current option's name, without an inline "=value".
  const std::string& Option() const { return fOption; }
  /// The option's value: the inline one, else the next argument. Throws TUsageError when missing.
  const char* Value();
  /// Throws TUsageError when the option was given an inline value.
  void Flag() const;

 private:
  int fArgc;
  char** fArgv;
  int fIndex = -1;
  bool fEndOfOptions = false;
  bool fOperand = false;
  std::string fOption;
  const char* fInlineValue = nullptr;
};

/// Builds the search criteria from the search options and the locations.
class TFindOptionParser {
 public:
  /// Starts the criteria over with the mask "*.*"; the criteria are not owned.
  explicit TFindOptionParser(TSearchCriteria& criteria);
  /// Applies the reader's current option when it is a search option; false when it is not
  /// one (the reader is left as it was). Throws TUsageError for a bad value.
  bool Apply(TArgumentReader& args);
  /// Adds one location operand: one folder, taken byte for byte (no list syntax). Throws
  /// TUsageError for an empty one.
  void AddLocation(const char* location);
  /// Whether any search option or location was given.
  bool Used() const { return fUsed; }
  /// Sets the criteria's folders: the location operands after the --include entries, then
  /// the lists of -l ("." when there is neither an operand, -l nor --include).
  void Finish();
  /// Writes one line to stderr, "zorvex-cli COMMAND: ...", for each date or time bound
  /// that means something else than it seems to (a bound of day zero is none at all; an
  /// upper bound at midnight bounds the date alone); the search keeps them as given.
  void Warn(const char* command) const;

 private:
  TDateTime Bound(const std::string& option, const char* arg);

  TSearchCriteria& fCriteria;
  std::vector<std::string> fWarnings;
  std::vector<std::u16string> fLocations;  // the lists of -l
  std::vector<std::u16string> fOperands;   // one folder each
  bool fUsed = false;
};

/// Writes "zorvex-cli COMMAND: cannot read folder 'PATH'" to stderr for each target folder
/// of the criteria that cannot be opened: the search passes over such a folder without a
/// word, and a user who mistyped a location should be told. Throws TUsageError when a
/// relative location cannot be resolved, the current folder being gone. Returns whether
/// any was named: the command then cannot end as a success.
bool WarnUnreadableFolders(const TSearchCriteria& criteria, const char* command);

/// Writes "zorvex-cli COMMAND: N folder(s) or file(s) not searched: too many open files" to
/// stderr when opens failed for want of file handles since the count was `before`
/// (HandleShortages); returns whether they did.
bool WarnHandleShortage(const char* command, std::uint64_t before);

}  // namespace zorvex::cli
