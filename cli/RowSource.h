#pragma once
// What zorvex-cli copy and zorvex-cli rename share: where their rows come from (a search
// run with the search options, or lines in the format of zorvex-cli find), and how a run
// is driven from a terminal (Ctrl-C, the progress line, the log on stdout, the exit status).
#include <functional>
#include <string>
#include <vector>

#include "cli/FindOptions.h"
#include "cli/Interrupt.h"
#include "collect/CopyRun.h"
#include "collect/RunControl.h"
#include "search/Criteria.h"

namespace zorvex::cli {

/// The options that choose the rows, and --dry-run.
class TRowOptions {
 public:
  TRowOptions() : fSearch(fCriteria) {}
  /// Applies the reader's current argument when it is --dry-run, --from-rows, a search
  /// option or a location; false otherwise. Throws TUsageError.
  bool Apply(TArgumentReader& args);
  /// Checks the combination; throws TUsageError.
  void Finish();
  bool DryRun() const { return fDryRun; }
  /// The rows: the search's matches in the order found, or the lines of --from-rows.
  /// Throws TUsageError for a file that cannot be read or a row that cannot be parsed
  /// (naming its line). Returns false when Ctrl-C ended the search or the reading.
  bool LoadRows(const char* command, std::vector<TCopyRow>& rows);

 private:
  bool SearchRows(const char* command, std::vector<TCopyRow>& rows);
  void ReadRows(std::vector<TCopyRow>& rows) const;

  TSearchCriteria fCriteria;
  TFindOptionParser fSearch;
  bool fDryRun = false;
  bool fFromRows = false;
  bool fNullEnded = false;  // --from-rows rows end in NUL, not newline
  std::string fRowsFile;
};

/// The help text of the options TRowOptions takes.
extern const char* const kRowOptionsHelp;

/// The counts of a result in words, e.g. "12 copied, 3 present, 1 same file, 0 failed".
using TSummary = std::function<std::string(const TRunResult& Result)>;

/// Runs `run` on this thread with Ctrl-C setting the stop flag, each log line on stdout
/// as bytes, a progress line redrawn on stderr when it is a terminal, and the summary on
/// stderr. Returns the exit status: 0, 1 when a row failed or an error ended the run, 130
/// after Ctrl-C.
int DriveRun(const char* command, bool dryRun, const std::function<TRunResult(const TRunControl&)>& run,
             const TSummary& summary);

}  // namespace zorvex::cli
