#include "ui/desktop/DesktopActions.h"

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
#include <memory>
#include <stdexcept>

#include "platform/Process.h"
#include "ui/desktop/ShowInFolder.h"

namespace zorvex {
namespace {

using TWiring = std::shared_ptr<const TDesktopWiring>;

// The list's own keys: Return opens the current row, Ctrl+C copies the rows as text
// (the view alone would copy only the current cell).
class TListKeys final : public QObject {
 public:
  explicit TListKeys(TWiring wiring) : QObject(wiring->Window), fWiring(std::move(wiring)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
      if (fWiring->List->currentIndex().isValid()) fWiring->Guard(fWiring->OpenRow);
      return true;
    }
    if (key->matches(QKeySequence::Copy)) {
      fWiring->Guard(fWiring->CopyRowsText);
      return true;
    }
    return false;
  }

 private:
  const TWiring fWiring;
};

// A folder dragged onto a folder box sets it; other drops go to the box as before.
class TFolderDrops final : public QObject {
 public:
  TFolderDrops(TWiring wiring, TControl box) : QObject(wiring->Control(box)), fWiring(std::move(wiring)), fBox(box) {}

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
      if (type != QEvent::DragMove) fWiring->Services->SetStatusText(folder->Refusal);
      drop->ignore();
      return true;
    }
    // A copy, so that a source offering to move the folder never removes it.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop) fWiring->Services->SetText(fBox, folder->Folder);
    return true;
  }

 private:
  const TWiring fWiring;
  const TControl fBox;
};

// "Copy files": the selected rows' files, for a file manager to paste.
void CopyFiles(const TDesktopWiring& wiring) {
  const std::vector<std::size_t> rows = wiring.Services->SelectedRows();
  if (rows.empty()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) throw std::runtime_error("Cannot open clipboard");
  clipboard->setMimeData(FilesMimeData(wiring.RowPaths(rows), true).release());
}

// "Show in folder": the first selected row's file selected in the file manager; where no
// file manager answers, its folder opened as "Open" opens a file.
void ShowInFolder(const TDesktopWiring& wiring) {
  const std::vector<std::size_t> rows = wiring.Services->SelectedRows();
  if (rows.empty()) return;
  const std::string folder = wiring.RowFolder(rows.front());
  ShowItemInFileManager(QDBusConnection::sessionBus(), wiring.RowPaths({rows.front()}).front(), wiring.Window,
                        [folder] { StartDetached("xdg-open", {folder}, folder); });
}

}  // namespace

void ConnectDesktopActions(const TDesktopWiring& desktop) {
  const auto wiring = std::make_shared<const TDesktopWiring>(desktop);
  QWidget* window = wiring->Window;
  // Only while the search button is enabled: a search already running takes no second one.
  auto search = [wiring] {
    if (wiring->Services->Enabled(ctFindButton)) wiring->Guard(wiring->Search);
  };
  for (TControl box : {ctFilename, ctPhrase, ctLocation})
    QObject::connect(static_cast<QLineEdit*>(wiring->Control(box)), &QLineEdit::returnPressed, window, search);
  wiring->List->installEventFilter(new TListKeys(wiring));
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  escape->setObjectName("StopShortcut");
  QObject::connect(escape, &QShortcut::activated, window, [wiring] { wiring->Guard(wiring->Stop); });
  // Rows drag out as their files; the model gives the data.
  wiring->List->setDragEnabled(true);
  wiring->List->setDragDropMode(QAbstractItemView::DragOnly);
  wiring->List->setDefaultDropAction(Qt::CopyAction);
  for (TControl box : {ctLocation, ctDestinationROOT}) wiring->Control(box)->installEventFilter(new TFolderDrops(wiring, box));
  QAction* copyFiles = wiring->ListMenu->addAction("Copy files");
  copyFiles->setObjectName("Copyfiles1");
  QObject::connect(copyFiles, &QAction::triggered, window, [wiring] { wiring->Guard([&] { CopyFiles(*wiring); }); });
  QAction* showInFolder = wiring->ListMenu->addAction("Show in folder");
  showInFolder->setObjectName("Showinfolder1");
  QObject::connect(showInFolder, &QAction::triggered, window, [wiring] { wiring->Guard([&] { ShowInFolder(*wiring); }); });
}

}  // namespace zorvex
