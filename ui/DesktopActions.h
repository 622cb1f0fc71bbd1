#pragma once
// What the window does the way desktop programs do, kept apart from the window's own
// controls: the keys of the search boxes and the results list, and Escape.
namespace zorvex {

class TMainForm;

/// Hooks the desktop's keys into `form`: Return in the mask, phrase or source box starts
/// the search; Return on a row of the list opens it; Ctrl+C in the list copies the
/// selected rows as "Copy selected to clipboard" does; Escape stops a running search.
void ConnectDesktopActions(TMainForm& form);

}  // namespace zorvex
