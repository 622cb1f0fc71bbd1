#pragma once
// The copy and rename runs as the window drives them: the engine's runs it calls on its
// workers, and the texts it shows about a run.
#include <functional>
#include <string>
#include <vector>

#include "collect/CopyRun.h"
#include "collect/RenameRun.h"
#include "collect/RunControl.h"

namespace zorvex {

/// The engine's runs that the window's workers call (any thread; they never throw).
/// Tests put wrappers in that act at a given row.
struct TCollectRuns {
  std::function<TRunResult(const TCopySettings& Settings, const std::vector<TCopyRow>& Rows,
                           const TRunControl& Control)>
      Copy = CopyRun;
  std::function<TRunResult(const std::vector<TCopyRow>& Rows, const TRunControl& Control)> Rename = RenameRun;
};

/// The text of the progress bar: "5 of 10 files - 1.5 MB copied" for a copy run (MB of
/// 1024 KB, as the list counts KB of 1024 bytes; the decimals with `decimalSeparator`),
/// "5 of 10 folders" for a rename run.
std::u16string RunProgressText(const TRunProgress& progress, bool copy, const std::u16string& decimalSeparator);

/// A log line as one line of the log area: line and paragraph breaks, which a file name
/// may hold, shown as U+FFFD so that each row keeps one line.
std::u16string OneLogLine(std::u16string line);

/// The line logged after a row's line when the row failed and the run said why:
/// "row 3 failed: No space left on device"; empty when there is nothing to say.
std::u16string FailureReasonLine(const TLogLine& line);

/// The line logged when a copy or rename is asked for while another run is active.
std::u16string RunRefusedLine(bool copy);

/// The line logged when a copy or rename is asked for while tags are being saved.
std::u16string RunRefusedBySaveLine(bool copy);

/// The line logged when a tag save is asked for while a copy, rename or save runs.
std::u16string TagSaveRefusedLine();

/// The text of the progress bar of a tag save: "5 of 10 files saved".
std::u16string TagSaveProgressText(const TRunProgress& progress);

}  // namespace zorvex
