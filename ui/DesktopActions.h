#pragma once
// What the window does the way desktop programs do, kept apart from the window's own
// controls: the keys of the search boxes and the results list, Escape, files on the
// clipboard and in drags as URI lists that file managers take as files, a file shown in
// the file manager, and folders dropped onto the folder boxes.
#include <QByteArray>
#include <cstddef>
#include <memory>
#include <optional>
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

/// A folder dropped onto a folder box.
struct TFolderDrop {
  std::u16string Folder;   // as engine text of its real bytes
  std::u16string Refusal;  // why the box cannot take it; empty when it can
};

/// The local folder that a `text/uri-list` names first; none when the first entry is no
/// folder of this machine. `sourceBox`: the box is Source, which reads its text as a list
/// of folders and takes only a folder that the list gives back as itself.
std::optional<TFolderDrop> DroppedFolder(const QMimeData& data, bool sourceBox);


/// Hooks the desktop's keys into `form`: Return in the mask, phrase or source box starts
/// the search; Return on a row of the list opens it; Ctrl+C in the list copies the
/// selected rows as "Copy selected to clipboard" does; Escape stops a running search.
/// Adds "Copy files" to the list's popup menu: the selected files on the clipboard, and
/// "Show in folder": the first selected file in the desktop's file manager. Lets
/// the list's rows drag out, and a folder dropped onto the Source or Copy Destination box
/// set it; a folder the box cannot hold is refused with the reason in the status line.
void ConnectDesktopActions(TMainForm& form);

}  // namespace zorvex
