#pragma once
// The rename run: gives the source folders of a results list upper-case names.
#include <vector>

#include "collect/CopyRun.h"
#include "collect/RunControl.h"

namespace zorvex {

/// Renames the last level of each row's Location to its upper-case form (letters "a" to
/// "z" only), in list order, on the calling thread; only Location is read. Never replaces
/// an existing folder; goes through a temporary name where the file system ignores case.
/// A location below a folder this run renamed is resolved through that rename. Marks:
/// "=> " renamed, "(OK1!) " already upper case or renamed earlier in this run, "(3!) "
/// failed or no such folder; the line's path is the folder's new path ending in "/" (or
/// where a failure left it). The temporary name holds the name to be given, so a run
/// killed between the two steps is finished by the next run over the same rows.
/// Returns as CopyRun does.
TRunResult RenameRun(const std::vector<TCopyRow>& Rows, const TRunControl& Control);

}  // namespace zorvex
