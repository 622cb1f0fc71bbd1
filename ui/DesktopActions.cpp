#include "ui/DesktopActions.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QTableView>
#include <filesystem>
#include <stdexcept>

#include "platform/FileNames.h"
#include "platform/Process.h"
#include "search/PathRules.h"
#include "ui/Main.h"
#include "ui/ResultList.h"
#include "ui/ShowInFolder.h"

namespace zorvex {
namespace {

// The list's own keys: Return opens the current row, Ctrl+C copies the rows as text
// (the view alone would copy only the current cell).
class TListKeys final : public QObject {
 public:
  explicit TListKeys(TMainForm& form) : QObject(&form), fForm(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
      if (fForm.Files1()->currentIndex().isValid()) fForm.Guard([this] { fForm.Logic().SourceFDblClick(); });
      return true;
    }
    if (key->matches(QKeySequence::Copy)) {
      fForm.Guard([this] { fForm.Logic().Copytoclipboard1Click(); });
      return true;
    }
    return false;
  }

 private:
  TMainForm& fForm;
};

// A folder dragged onto a folder box sets it; other drops go to the box as before.
class TFolderDrops final : public QObject {
 public:
  TFolderDrops(TMainForm& form, TControl box) : QObject(form.Control(box)), fForm(form), fBox(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
      return QObject::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    if (drop->mimeData() == nullptr || !(drop->possibleActions() & Qt::CopyAction)) return false;
    const std::optional<TFolderDrop> folder = DroppedFolder(*drop->mimeData(), fBox == ctLocation);
    if (!folder) return false;
    if (!folder->Refusal.empty()) {
      // Kept from the box too, which would take the folder's name as typed text.
      if (type != QEvent::DragMove) fForm.SetStatusText(folder->Refusal);
      drop->ignore();
      return true;
    }
    // A copy, so that a source offering to move the folder never removes it.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop) fForm.SetText(fBox, folder->Folder);
    return true;
  }

 private:
  TMainForm& fForm;
  const TControl fBox;
};

// "Copy files": the selected rows' files, for a file manager to paste.
void CopyFiles(TMainForm& form) {
  const std::vector<std::size_t> rows = form.SelectedRows();
  if (rows.empty()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) throw std::runtime_error("Cannot open clipboard");
  clipboard->setMimeData(FilesMimeData(RowPaths(form.Logic().Files1(), rows), true).release());
}

// "Show in folder": the first selected row's file selected in the file manager; where no
// file manager answers, its folder opened as "Open" opens a file.
void ShowInFolder(TMainForm& form) {
  const std::vector<std::size_t> rows = form.SelectedRows();
  if (rows.empty()) return;
  const TResultList& list = form.Logic().Files1();
  const std::string folder = EncodeFileName(list.Location(rows.front()));
  ShowItemInFileManager(QDBusConnection::sessionBus(), RowPaths(list, {rows.front()}).front(), &form,
                        [folder] { StartDetached("xdg-open", {folder}, folder); });
}

}  // namespace

std::vector<std::string> RowPaths(const TResultList& list, const std::vector<std::size_t>& rows) {
  std::vector<std::string> paths;
  paths.reserve(rows.size());
  for (std::size_t row : rows)
    paths.push_back(EncodeFileName(std::u16string(list.Location(row)) + std::u16string(list.Name(row))));
  return paths;
}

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

void ConnectDesktopActions(TMainForm& form) {
  // Only while the search button is enabled: a search already running takes no second one.
  auto search = [&form] {
    if (form.Enabled(ctFindButton)) form.Guard([&form] { form.Logic().FindButtonClick(); });
  };
  for (TControl box : {ctFilename, ctPhrase, ctLocation})
    QObject::connect(static_cast<QLineEdit*>(form.Control(box)), &QLineEdit::returnPressed, &form, search);
  form.Files1()->installEventFilter(new TListKeys(form));
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &form);
  escape->setObjectName("StopShortcut");
  QObject::connect(escape, &QShortcut::activated, &form, [&form] { form.Guard([&form] { form.Logic().StopClick(); }); });
  // Rows drag out as their files; the model gives the data.
  form.Files1()->setDragEnabled(true);
  form.Files1()->setDragDropMode(QAbstractItemView::DragOnly);
  form.Files1()->setDefaultDropAction(Qt::CopyAction);
  for (TControl box : {ctLocation, ctDestinationROOT}) form.Control(box)->installEventFilter(new TFolderDrops(form, box));
  QAction* copyFiles = form.PopupMenu1()->addAction("Copy files");
  copyFiles->setObjectName("Copyfiles1");
  QObject::connect(copyFiles, &QAction::triggered, &form, [&form] { form.Guard([&form] { CopyFiles(form); }); });
  QAction* showInFolder = form.PopupMenu1()->addAction("Show in folder");
  showInFolder->setObjectName("Showinfolder1");
  QObject::connect(showInFolder, &QAction::triggered, &form, [&form] { form.Guard([&form] { ShowInFolder(form); }); });
}

}  // namespace zorvex
