#pragma once
// What the window does the way desktop programs do, kept apart from the window's own
// controls: the keys of the search boxes and the results list, Escape, files on the
// clipboard and in drags as URI lists that file managers take as files, a file shown in
// the file manager, and folders dropped onto the folder boxes.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ui/desktop/FileUris.h"
#include "ui/services/WindowServices.h"

class QMenu;
class QTableView;
class QWidget;

namespace zorvex {

/// What the desktop's ways need of the window: its widgets, its services, its error
/// guard and the logic's handlers they call.
struct TDesktopWiring {
  /// The main window: parent of the shortcut, context of the calls.
  QWidget* Window = nullptr;
  TWindowServices* Services = nullptr;
  /// The widget of a control of the layout.
  std::function<QWidget*(TControl)> Control;
  /// The results list and its popup menu.
  QTableView* List = nullptr;
  QMenu* ListMenu = nullptr;
  /// Runs a handler, showing an error it raises in the window's error box.
  TGuard Guard;
  /// The logic's handlers: start the search, open the current row, copy the selected
  /// rows as text, stop the search.
  std::function<void()> Search, OpenRow, CopyRowsText, Stop;
  /// The files of rows of the list, as the file system's bytes, and the folder of a row.
  std::function<std::vector<std::string>(const std::vector<std::size_t>& rows)> RowPaths;
  std::function<std::string(std::size_t row)> RowFolder;
};

/// Hooks the desktop's keys into the window: Return in the mask, phrase or source box starts
/// the search; Return on a row of the list opens it; Ctrl+C in the list copies the
/// selected rows as "Copy selected to clipboard" does; Escape stops a running search.
/// Adds "Copy files" to the list's popup menu: the selected files on the clipboard, and
/// "Show in folder": the first selected file in the desktop's file manager. Lets
/// the list's rows drag out, and a folder dropped onto the Source or Copy Destination box
/// set it; a folder the box cannot hold is refused with the reason in the status line.
void ConnectDesktopActions(const TDesktopWiring& wiring);

}  // namespace zorvex
