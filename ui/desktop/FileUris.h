#pragma once
// Files handed to the desktop and taken from it: paths as `file://` URIs that keep a
// name's own bytes, files on the clipboard and in drags as the URI lists that file
// managers take as files, and a folder dropped onto a folder box.
#include <QByteArray>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace zorvex {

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

}  // namespace zorvex
