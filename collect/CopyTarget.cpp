#include "collect/CopyTarget.h"

#include "collect/RunControl.h"
#include "platform/Reporter.h"

namespace zorvex {

std::u16string CopyTargetOfLast(const TCopySettings& settings, const std::vector<TCopyRow>& rows) {
  // The pane shows its own reader's message about a damaged tag; the run's reads of
  // the same tags must not show boxes about it.
  TReportCapture reports;
  std::u16string target;
  TRunControl control;
  control.DryRun = true;
  control.Log = [&](const TLogLine& line) {
    if (line.Row == rows.size()) target = line.Path;
  };
  CopyRun(settings, rows, control);
  return target;
}

}  // namespace zorvex
