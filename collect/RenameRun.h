#pragma once
// The rename run: gives the source folders of a results list upper-case names.
#include <vector>

#include "collect/CopyRun.h"
#include "collect/RunControl.h"

namespace zorvex {

/// Renames the last level of each row's Location to its upper-case form (letters "a" to
/// "z" only), in list order, on the calling thread; only Location is read. Renames folders
/// only and never replaces an existing entry; goes through a temporary name where the file
/// system ignores case. A location below a folder this run renamed, or found renamed by an
/// earlier run (the row's folder gone, its upper-case name a folder), is resolved through
/// that rename. Marks: "=> " renamed, "(OK1!) " already upper case or renamed earlier,
/// "(3!) " failed, no such folder or not a folder; the line's path is the folder's new
/// path ending in "/" (or where a failure left it). A temporary name holds the name to be
/// given, so a run killed between the two steps is finished by the next run, over the same
/// rows or over a search that finds the folder under that name (such a folder is never
/// renamed to upper case as a row of its own); only where the file system ignores case,
/// the one place the run makes such names. Returns as CopyRun does.
TRunResult RenameRun(const std::vector<TCopyRow>& Rows, const TRunControl& Control);

}  // namespace zorvex
