/*
 * Converts between paths held as raw bytes and the file URIs that programs exchange through the
 * clipboard and drags. Outgoing paths are encoded by FileUri and gathered by FilesMimeData; an
 * incoming drop is parsed back by DroppedFolder, which checks the disk and, for the Source box,
 * whether that box can hold the name. No state is kept between calls.
 */
#include "ui/desktop/FileUris.h"

#include <QMimeData>
#include <filesystem>

#include "platform/FileNames.h"
#include "ui/services/SourceBox.h"

namespace zorvex {

QByteArray FileUri(std::string_view path) {
  return "file://" + QByteArray(path.data(), qsizetype(path.size())).toPercentEncoding("/");
}

std::unique_ptr<QMimeData> FilesMimeData(const std::vector<std::string>& paths, bool copiedFiles) {
  QByteArray uriList, copied("copy");
  for (const std::string& path : paths) {
    const QByteArray uri = FileUri(path);
    uriList += uri + "\r\n";
    copied += "\n" + uri;
  }
  auto data = std::make_unique<QMimeData>();
  data->setData("text/uri-list", uriList);
  if (copiedFiles) data->setData("x-special/gnome-copied-files", copied);
  return data;
}

std::optional<TFolderDrop> DroppedFolder(const QMimeData& data, bool sourceBox) {
  for (QByteArray line : data.data("text/uri-list").split('\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    // A box holds one folder: the first entry decides.
    constexpr std::string_view scheme = "file://";
    if (!line.startsWith(QByteArray(scheme.data(), qsizetype(scheme.size())))) return std::nullopt;
    const QByteArray rest = line.mid(qsizetype(scheme.size()));
    const qsizetype slash = rest.indexOf('/');
    const QByteArray host = rest.left(slash);
    if (slash < 0 || (!host.isEmpty() && host != "localhost")) return std::nullopt;  // another machine's file
    const std::string path = QByteArray::fromPercentEncoding(rest.mid(slash)).toStdString();
    // The system would look up the name up to the NUL, another folder than the one shown.
    if (path.find('\0') != std::string::npos)
      return TFolderDrop{{}, u"Not taken: the dropped name holds a NUL character, which no file name holds."};
    // With an error code passed in, a failing lookup does not throw but counts as no folder.
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return std::nullopt;
    TFolderDrop drop{DecodeFileName(path), {}};
    if (sourceBox) {
      const std::u16string why = SourceBoxRefusal(drop.Folder);
      if (!why.empty()) drop.Refusal = u"Source cannot take \"" + drop.Folder + u"\": its name " + why + u".";
    }
    return drop;
  }
  return std::nullopt;
}

}  // namespace zorvex
