#pragma once
// The window's layout kept between runs in the settings file's section [WINDOW]: the
// window's size, its place where the desktop lets programs place windows, whether it was
// maximized, the splitters, the list's column widths and its sorted column. Sizes are the
// window system's logical pixels. A file without the section, or a value that cannot be
// read, leaves that part of the window as it starts without it.
#include <QRect>
#include <vector>

namespace zorvex {

class TMainForm;

/// The room a desktop's window frame may take around the client area: both sides, and
/// the title bar with the bottom edge.
constexpr QSize kFrameRoom(16, 48);

/// Where a window goes whose client area was `saved`, on screens whose available areas
/// are `screens` (the primary one first); `frame` is the room its frame takes around the
/// client area. A size too large for the screen is shrunk to fit, and the window moved onto
/// it; a place on no screen, or none (`keepPosition` false), gives way to the centre of the
/// primary screen.
QRect PlaceOnScreens(const QRect& saved, bool keepPosition, const std::vector<QRect>& screens, const QSize& frame);

/// Gives `form`, not shown yet, the layout its settings file keeps; every part between
/// splitters keeps a minimum size, so that no saved size hides one.
void RestoreWindowLayout(TMainForm& form);
/// Saves the layout of `form` into its settings file; false when it could not be written.
bool SaveWindowLayout(TMainForm& form);

}  // namespace zorvex
