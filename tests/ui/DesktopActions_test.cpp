// The window's desktop manners on Qt's offscreen platform: the keys of the search boxes
// and the results list, Escape during a search, the selected files as URI lists on the
// clipboard and in drags, and folders dropped onto the folder boxes.
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTableView>
#include <QtTest/QTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <gtest/gtest.h>

#include "../search/TempTree.h"
#include "GatedScanlet.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "ui/desktop/DesktopActions.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/window/Main.h"

namespace zorvex {
namespace {

class DesktopActionsTest : public testing::Test {
 protected:
  DesktopActionsTest() {
    SetDispatcher(&fDispatcher);
    Form = std::make_unique<TMainForm>(fSettings.Path("ZORVEX.INI"));
    Form->SetText(ctLocation, Tree.Root16());
    Form->show();
    QApplication::setActiveWindow(Form.get());
  }
  ~DesktopActionsTest() override {
    Form.reset();
    SetDispatcher(nullptr);
  }

  QLineEdit* Box(TControl control) { return static_cast<QLineEdit*>(Form->Control(control)); }
  bool SearchEnded() { return Form->Logic().Scanlet() != nullptr && !Form->Logic().Scanlet()->Busy(); }
  // Searches the tree by the button and waits for the rows.
  void Search() {
    Form->Logic().FindButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return SearchEnded(); }, 10000)) << "the search did not end";
  }

  TTempTree Tree{"Rock/a.mp3", "Rock/b.mp3", "Jazz/c.mp3"};
  std::unique_ptr<TMainForm> Form;

 private:
  TQtDispatcher fDispatcher;
  TTempTree fSettings;
};

TEST_F(DesktopActionsTest, ReturnInEachSearchBoxStartsTheSearch) {
  for (TControl box : {ctFilename, ctPhrase, ctLocation}) {
    SCOPED_TRACE(int(box));
    const std::size_t before = Form->Logic().ScanletCount();
    Box(box)->setFocus();
    QTest::keyClick(Box(box), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->Logic().ScanletCount() == before + 1 && SearchEnded(); }, 10000))
        << "Return started no search";
    EXPECT_EQ(Form->Files1()->model()->rowCount(), 3);
  }
}

TEST_F(DesktopActionsTest, EscapeStopsARunningSearchAndReturnStartsNoSecondOne) {
  TGatedScanlet* gated = nullptr;
  Form->Logic().SetScanletFactory([&gated] {
    auto scanlet = std::make_unique<TGatedScanlet>(2);
    gated = scanlet.get();
    return scanlet;
  });
  QTest::keyClick(Box(ctFilename), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return gated != nullptr && gated->Reached.load(); }, 5000))
      << "the search did not reach its gate";
  QTest::keyClick(Box(ctPhrase), Qt::Key_Return);
  EXPECT_EQ(Form->Logic().ScanletCount(), 1u) << "Return during a search started another";
  QTest::keyClick(Form->Files1(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return SearchEnded(); }, 5000)) << "Escape did not stop the search";
  EXPECT_EQ(Form->StatusText().rfind(u"Search cancelled - ", 0), 0u);
}

TEST_F(DesktopActionsTest, CtrlCInTheListCopiesTheSelectedRowsAsTheMenuDoes) {
  Search();
  Form->Files1()->selectRow(1);
  Form->Logic().Copytoclipboard1Click();
  const QString expected = QGuiApplication::clipboard()->text();
  ASSERT_TRUE(expected.contains("\r\n") && expected.count("\r\n") == 2) << expected.toStdString();
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(Form->Files1(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
}

TEST_F(DesktopActionsTest, ReturnOnARowOpensIt) {
  TTempTree bin({"bin/"});
  const std::string out = bin.Path("opened.txt");
  bin.AddFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$0.tmp\"\nmv \"$0.tmp\" '" + out + "'\n");
  bin.SetMode("bin/xdg-open", 0755);
  Search();
  Form->Files1()->setFocus();
  Form->Files1()->selectRow(2);
  const std::string row = EncodeFileName(std::u16string(Form->Logic().Files1().Location(2)) +
                                         std::u16string(Form->Logic().Files1().Name(2)));
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(bin.Path("bin")) + ":" + path);
  QTest::keyClick(Form->Files1(), Qt::Key_Return);
  qputenv("PATH", path);
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(out); }, 10000)) << "the opener did not run";
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), row + "\n");
}

// While a threaded search adds rows, the list stays where the user put it: the same rows
// at the same places, current row and selection, also when the user is at the end of the
// rows (scrolling by rows would move them by the part of a row hidden at the top).
TEST_F(DesktopActionsTest, TheListKeepsItsPlaceWhileRowsArrive) {
  TTempTree many;
  for (int i = 0; i < 600; ++i) many.AddFile("d" + std::to_string(i / 100) + "/f" + std::to_string(1000 + i) + ".mp3");
  Form->SetText(ctLocation, many.Root16());
  Form->SetChecked(ctThreaded, true);
  QTableView* view = Form->Files1();
  const struct {
    const char* Name;
    bool AtTheEnd;  // scrolled to the last rows handed over so far
  } cases[] = {{"in the middle", false}, {"at the end", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TGatedScanlet* gated = nullptr;
    Form->Logic().SetScanletFactory([&gated] {
      auto scanlet = std::make_unique<TGatedScanlet>(300);
      gated = scanlet.get();
      return scanlet;
    });
    Form->Logic().FindButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gated != nullptr && gated->Reached && view->model()->rowCount() >= 200; },
                                10000))
        << "the search did not reach its gate";
    const int rows = view->model()->rowCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->verticalScrollBar()->maximum() > 0; }, 10000))
        << "the rows fit the view: nothing to scroll";
    const int first = c.AtTheEnd ? rows - 5 : 80;
    view->setFocus();
    view->scrollTo(view->model()->index(c.AtTheEnd ? rows - 1 : first, 0), QAbstractItemView::PositionAtTop);
    if (c.AtTheEnd) view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->selectionModel()->setCurrentIndex(view->model()->index(first + 2, 1),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->selectionModel()->select(view->model()->index(first - 3, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const int topRow = view->rowAt(0), currentAt = view->rowViewportPosition(first + 2);
    ASSERT_GT(topRow, 0);
    const QList<QModelIndex> selectedBefore = view->selectionModel()->selectedRows();

    gated->Open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return SearchEnded(); }, 10000)) << "the search did not end";
    ASSERT_EQ(view->model()->rowCount(), 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->rowAt(0), topRow);
    EXPECT_EQ(view->rowViewportPosition(first + 2), currentAt) << "the rows moved on the screen";
    EXPECT_EQ(view->currentIndex().row(), first + 2);
    EXPECT_EQ(view->currentIndex().column(), 1);
    const QList<QModelIndex> selectedAfter = view->selectionModel()->selectedRows();
    EXPECT_EQ(std::set<int>({first - 3, first + 2}), [&] {
      std::set<int> rows;
      for (const QModelIndex& index : selectedAfter) rows.insert(index.row());
      return rows;
    }());
    EXPECT_EQ(selectedAfter.size(), selectedBefore.size());
  }
}

// Each byte of a path but the unreserved characters and "/" is percent-encoded, a byte
// that is no UTF-8 as itself.
TEST(FileUri, EncodesThePathsOwnBytes) {
  const struct {
    std::string Path, Uri;
  } cases[] = {
      {"/music/a.mp3", "file:///music/a.mp3"},
      {"/my songs/#1 100%?.mp3", "file:///my%20songs/%231%20100%25%3F.mp3"},
      {"/caf\xe9/M\xc3\xbcsic~_-.", "file:///caf%E9/M%C3%BCsic~_-."},
      {"/a\nb\\c", "file:///a%0Ab%5Cc"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileUri(c.Path).toStdString(), c.Uri) << c.Path;
}

class CopyFilesTest : public DesktopActionsTest {
 protected:
  CopyFilesTest() { Form->SetText(ctLocation, Files.Root16()); }
  // The list sorted by name after a search: "a.mp3", "c.mp3", "x y.mp3".
  void SearchAndSort() {
    Search();
    Form->Logic().SourceFColumnClick(0);
    ASSERT_EQ(Form->Files1()->model()->rowCount(), 3);
  }
  void SelectRows(std::initializer_list<int> rows) {
    Form->Files1()->clearSelection();
    for (int row : rows)
      Form->Files1()->selectionModel()->select(Form->Files1()->model()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  std::string Uri(std::string_view relative) { return "file://" + Files.Root() + std::string(relative); }

  TTempTree Files{"Rock/a.mp3", "Jazz/c.mp3", "caf\xe9/x y.mp3"};
};

TEST_F(CopyFilesTest, PutsTheSelectedFilesOnTheClipboardForFileManagers) {
  SearchAndSort();
  SelectRows({1, 2});
  QAction* copyFiles = Form->PopupMenu1()->findChild<QAction*>("Copyfiles1");
  ASSERT_NE(copyFiles, nullptr);
  EXPECT_EQ(copyFiles->text(), "Copy files");
  copyFiles->trigger();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasFormat("text/uri-list"));
  EXPECT_TRUE(data->hasFormat("x-special/gnome-copied-files"));
  EXPECT_EQ(data->data("text/uri-list").toStdString(), Uri("Jazz/c.mp3") + "\r\n" + Uri("caf%E9/x%20y.mp3") + "\r\n");
  EXPECT_EQ(data->data("x-special/gnome-copied-files").toStdString(),
            "copy\n" + Uri("Jazz/c.mp3") + "\n" + Uri("caf%E9/x%20y.mp3"));
  // A receiver that decodes the URI as bytes finds the file.
  const QByteArray second = data->data("text/uri-list").split('\r')[1].mid(int(std::strlen("\nfile://")));
  EXPECT_TRUE(std::filesystem::is_regular_file(QByteArray::fromPercentEncoding(second).toStdString()));
}

TEST_F(CopyFilesTest, WithoutASelectionLeavesTheClipboardAlone) {
  SearchAndSort();
  Form->Files1()->clearSelection();
  QGuiApplication::clipboard()->setText("kept");
  Form->PopupMenu1()->findChild<QAction*>("Copyfiles1")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST_F(CopyFilesTest, RowsDragOutAsTheirFilesForTheReceiverToCopy) {
  SearchAndSort();
  SelectRows({2, 0});
  QTableView* view = Form->Files1();
  EXPECT_TRUE(view->dragEnabled());
  EXPECT_EQ(view->model()->supportedDragActions(), Qt::CopyAction);
  EXPECT_TRUE(view->model()->flags(view->model()->index(2, 1)) & Qt::ItemIsDragEnabled);
  // What the view's drag carries: the model's data for the selected cells.
  std::unique_ptr<QMimeData> data(view->model()->mimeData(view->selectionModel()->selectedIndexes()));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->formats(), QStringList{"text/uri-list"});
  EXPECT_EQ(data->data("text/uri-list").toStdString(), Uri("Rock/a.mp3") + "\r\n" + Uri("caf%E9/x%20y.mp3") + "\r\n");
}

// A folder from a file manager sets the Source or Copy Destination box to its real bytes;
// a file, another machine's folder or a folder that is not there leaves the box as it was.
TEST_F(DesktopActionsTest, AFolderDroppedOntoAFolderBoxSetsIt) {
  TTempTree drops({"caf\xe9 M\xfcsic/", "file.mp3"});
  const std::string folder = drops.Path("caf\xe9 M\xfcsic");
  const std::string uri = FileUri(folder).toStdString();
  const struct {
    std::string List;
    bool Taken;
  } cases[] = {
      {uri + "\r\n", true},
      {"# from a file manager\r\n" + uri + "\r\n" + FileUri(drops.Path("file.mp3")).toStdString() + "\r\n", true},
      {"file://localhost" + uri.substr(7) + "\r\n", true},
      {FileUri(drops.Path("file.mp3")).toStdString() + "\r\n" + uri + "\r\n", false},
      {"file://elsewhere" + uri.substr(7) + "\r\n", false},
      {FileUri(drops.Path("gone")).toStdString() + "\r\n", false},
      {"http://example.invalid/folder/\r\n", false},
  };
  for (TControl box : {ctLocation, ctDestinationROOT}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.List);
      Form->SetText(box, u"before");
      QMimeData data;
      data.setData("text/uri-list", QByteArray::fromStdString(c.List));
      const QPoint at = Form->Control(box)->rect().center();
      QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(Form->Control(box), &enter);
      EXPECT_EQ(enter.isAccepted(), c.Taken);
      QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(Form->Control(box), &drop);
      if (c.Taken) {
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "a drop that moves would take the folder away";
        EXPECT_EQ(Form->Text(box), DecodeFileName(folder));
        EXPECT_EQ(EncodeFileName(Form->Text(box)), folder);
      } else {
        EXPECT_EQ(Form->Text(box), u"before");
      }
    }
  }
}

// Source reads its text as a list of folders: a folder whose name that list would read as
// something else (";" parts it in two, blanks and control characters at its ends are left
// out) is refused there, with the reason in the status line, and taken by Copy Destination,
// which holds one folder as it stands. A name with a NUL, which names another folder than
// the one shown, is refused by both.
TEST_F(DesktopActionsTest, AFolderSourceCannotHoldIsRefusedWithTheReason) {
  TTempTree drops({"semi;dir/", "semi/", "dir/", "trail /", "trail/", "tab\t/", "x/"});
  const struct {
    const char* Name;
    std::string Folder;
    std::string Uri;
    std::u16string Reason;  // a part of the status line's text
    bool DestinationTakes;
  } cases[] = {
      {"semicolon", drops.Path("semi;dir"), FileUri(drops.Path("semi;dir")).toStdString(), u"holds \";\"", true},
      {"trailing blank", drops.Path("trail "), FileUri(drops.Path("trail ")).toStdString(), u"ends with a blank", true},
      {"trailing tab", drops.Path("tab\t"), FileUri(drops.Path("tab\t")).toStdString(), u"ends with a blank", true},
      {"NUL", drops.Path("x"), FileUri(drops.Path("x")).toStdString() + "%00y", u"NUL", false},
  };
  for (TControl box : {ctLocation, ctDestinationROOT}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (box == ctLocation ? " onto Source" : " onto Copy Destination"));
      const bool taken = box == ctDestinationROOT && c.DestinationTakes;
      Form->SetText(box, u"before");
      Form->SetStatusText(u"");
      QMimeData data;
      data.setData("text/uri-list", QByteArray::fromStdString(c.Uri + "\r\n"));
      data.setText(QString::fromStdString(c.Uri));  // as file managers give it too: not typed into the box
      const QPoint at = Form->Control(box)->rect().center();
      QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(Form->Control(box), &enter);
      EXPECT_EQ(enter.isAccepted(), taken);
      QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(Form->Control(box), &drop);
      EXPECT_EQ(drop.isAccepted(), taken);
      if (taken) {
        EXPECT_EQ(EncodeFileName(Form->Text(box)), c.Folder);
        EXPECT_EQ(Form->StatusText(), u"");
      } else {
        EXPECT_EQ(Form->Text(box), u"before");
        EXPECT_NE(Form->StatusText().find(c.Reason), std::u16string::npos) << EncodeFileName(Form->StatusText());
      }
    }
  }
}

// What Source would read as another folder than the one named, by the list's rules.
TEST(SourceBoxRefusal, NamesTheRuleThatWouldChangeTheFolder) {
  const struct {
    std::u16string Folder;
    std::u16string Reason;  // a part of it; empty: taken
  } cases[] = {
      {u"/music/rock", u""},
      {u"/music/a b/c", u""},
      {u"/music/caf\u00e9 <x> ~", u""},
      {u"/music/a;b", u"\";\""},
      {u";", u"\";\""},
      {u"/music/a ", u"blank"},
      {u" /music", u"blank"},
      {u"/music/\x01", u"blank"},
      {u"<music", u"\"<\""},
      {u">music", u"\">\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EncodeFileName(c.Folder));
    const std::u16string reason = SourceBoxRefusal(c.Folder);
    if (c.Reason.empty()) {
      EXPECT_EQ(reason, u"");
    } else {
      EXPECT_NE(reason.find(c.Reason), std::u16string::npos) << EncodeFileName(reason);
    }
  }
}

}  // namespace
}  // namespace zorvex
