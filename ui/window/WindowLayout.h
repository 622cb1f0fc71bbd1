#pragma once
// The window's layout kept between runs in the settings file's section [WINDOW]: the
// window's size, its place where the desktop lets programs place windows, whether it was
// maximized, the splitters, the list's column widths and its sorted column. Sizes are the
// window system's logical pixels. A file without the section, or a value that cannot be
// read, leaves that part of the window as it starts without it.
#include <QRect>
#include <functional>
#include <string>
#include <vector>

class QTableView;
class QWidget;

namespace zorvex {

/// The room a desktop's window frame may take around the client area: both sides, and
/// the title bar with the bottom edge.
constexpr QSize kFrameRoom(16, 48);

/// Where a window goes whose client area was `saved`, on screens whose available areas
/// are `screens` (the primary one first); `frame` is the room its frame takes around the
/// client area. A size too large for the screen is shrunk to fit, and the window moved onto
/// it; a place on no screen, or none (`keepPosition` false), gives way to the centre of the
/// primary screen.
QRect PlaceOnScreens(const QRect& saved, bool keepPosition, const std::vector<QRect>& screens, const QSize& frame);

/// Gives `window`, not shown yet, the layout that `settingsFile` keeps: its size and
/// place, its splitters, and the widths of the columns of `list`; every part between
/// splitters keeps a minimum size (`scale` times the 96-dpi one), so that no saved size
/// hides one. The sorted column kept goes to `restoreSort` (column, descending).
void RestoreWindowLayout(QWidget& window, QTableView& list, const std::string& settingsFile, double scale,
                         const std::function<void(int column, bool descending)>& restoreSort);
/// Saves the layout of `window` and `list`, with the list's sorted column (-1: none),
/// into `settingsFile`; false when it could not be written.
bool SaveWindowLayout(const QWidget& window, const QTableView& list, const std::string& settingsFile, int sortedColumn,
                      bool descending);

}  // namespace zorvex
