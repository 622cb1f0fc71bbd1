#pragma once
// What the window does the way desktop programs do, kept apart from the window's own
// controls: the keys of the search boxes and the results list, Escape, and files on the
// clipboard as URI lists that file managers paste as files.
#include <QByteArray>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace zorvex {

class TMainForm;
class TResultList;

/// The file system's bytes of the paths of `rows` of `list`.
std::vector<std::string> RowPaths(const TResultList& list, const std::vector<std::size_t>& rows);

/// The `file://` URI of a path given as its bytes: each byte but the unreserved
/// characters and "/" percent-encoded, so that a name that is no UTF-8 arrives intact.
QByteArray FileUri(std::string_view path);

/// `paths` (as bytes) as `text/uri-list`; with `copiedFiles` also as
/// `x-special/gnome-copied-files` ("copy", then one URI a line), which file managers paste.
std::unique_ptr<QMimeData> FilesMimeData(const std::vector<std::string>& paths, bool copiedFiles);

/// Hooks the desktop's keys into `form`: Return in the mask, phrase or source box starts
/// the search; Return on a row of the list opens it; Ctrl+C in the list copies the
/// selected rows as "Copy selected to clipboard" does; Escape stops a running search.
/// Adds "Copy files" to the list's popup menu: the selected files on the clipboard.
void ConnectDesktopActions(TMainForm& form);

}  // namespace zorvex
