// The tag pane in the real window on Qt's offscreen platform: its names for screen
// readers, "Show tags" from the keyboard, the pane following the list's rows, several
// values, and a damaged tag shown without any box.
#include <QAbstractButton>
#include <QAction>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "../search/TempTree.h"
#include "BoxCloser.h"
#include "Mp3Files.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/ProfileFile.h"
#include "platform/Reporter.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/tagpane/TagPaneWidget.h"
#include "ui/window/Main.h"

namespace zorvex {
namespace {

using test::Latin1;
using test::Mp3;

// Copies by iterator pair, not through a C string, so the zero bytes that tags contain do not cut
// the content short.
std::string Chars(const test::TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every test gets the same four files: a.mp3 and b.mp3 differ in title but share the artist Queen,
// c.mp3 has a damaged tag and d.png is a plain picture. After Search() they are rows 0 to 3 in
// that order, and the row numbers in the tests rest on it. A new file must sort after d.png, or
// those numbers shift.
class TagPaneWindowTest : public testing::Test {
 protected:
  TagPaneWindowTest() {
    SetDispatcher(&fDispatcher);
    InstallWindowReporter();  // as the program does: a damaged tag read elsewhere shows a box
    Tree.AddFile("Rock/a.mp3", Chars(Mp3({{"TIT2", Latin1("Alpha")}, {"TPE1", Latin1("Queen")}})));
    Tree.AddFile("Rock/b.mp3", Chars(Mp3({{"TIT2", Latin1("Beta")}, {"TPE1", Latin1("Queen")}})));
    test::TTagBuilder damaged(3);
    damaged.AddFrame("TIT2", Latin1("Kept")).AddFrame("TPE1", {}, 0, 0x20);  // no room for its group byte
    Tree.AddFile("Rock/c.mp3", Chars(damaged.After(test::MpegFrames()).Build()));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    picture.save(QString::fromStdString(Tree.Path("Rock/d.png")), "PNG");
    // The settings file lies in a temporary folder apart from the searched tree, so a test can
    // read back what the window wrote without touching real settings.
    Form = std::make_unique<TMainForm>(fSettings.Path("ZORVEX.INI"));
    Form->SetText(ctFilename, u"*.mp3;*.png");
    Form->SetText(ctLocation, Tree.Root16());
    Form->show();
  }
  ~TagPaneWindowTest() override {
    // The form goes first, by hand: members are destroyed in reverse order of declaration, so left
    // alone it would outlive fDispatcher and fSettings, which are declared after it.
    Form.reset();
    SetReporter({});
    SetDispatcher(nullptr);
  }
  // A failed ASSERT here returns from this helper only; the calling test runs on. The wait keeps
  // the event loop running, and the sort comes after it so that it covers the whole result.
  void Search() {
    Form->Logic().FindButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().Scanlet()->Busy(); }, 10000)) << "the search did not end";
    Form->Logic().SourceFColumnClick(0);
  }
  // Needs at least one row, as the first one listed becomes the current row.
  void SelectRows(std::initializer_list<int> rows) {
    QItemSelectionModel* selection = Form->Files1()->selectionModel();
    selection->clear();
    for (int row : rows)
      selection->select(Form->Files1()->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current row without touching the selection just built; a selecting flag
    // here could change it.
    selection->setCurrentIndex(Form->Files1()->model()->index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
  }
  // Checks Reading() as well as the text, since an expected empty title could match before the
  // newest read has arrived. Returns false after ten seconds, so callers must assert the result.
  bool Shows(TTagField field, const QString& text) {
    return QTest::qWaitFor([&] { return !Pane()->Logic().Reading() && Pane()->Field(field)->text() == text; }, 10000);
  }
  TTagPaneWidget* Pane() { return Form->TagPane(); }

  TTempTree Tree;
  std::unique_ptr<TMainForm> Form;

 private:
  TQtDispatcher fDispatcher;

 protected:
  TTempTree fSettings;
};

TEST_F(TagPaneWindowTest, NamesForScreenReadersAndTheShowTagsBox) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Search();
  SelectRows({0});
  ASSERT_TRUE(Shows(tfTitle, "Alpha"));
  const char* names[] = {"Show tags", "Cover", "Title", "Artist", "Album", "Album artist", "Year", "Track",
                         "Genre", "Comment", "Copy target", "Set cover...", "Remove cover", "Save tags"};
  QStringList found;
  // Only visible widgets count, so a name that exists on a hidden control does not satisfy the
  // check.
  for (QWidget* w : Form->findChildren<QWidget*>())
    if (w->isVisible()) found << QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
  for (const char* name : names) EXPECT_TRUE(found.contains(name)) << name;
  // The pane lies beside the list, in a splitter of its own.
  auto* splitter = Form->findChild<QSplitter*>("SplitterTags");
  ASSERT_NE(splitter, nullptr);
  EXPECT_TRUE(splitter->widget(0)->isAncestorOf(Form->Files1()));
  EXPECT_EQ(splitter->widget(1), Pane());
  EXPECT_GT(Pane()->x(), Form->Files1()->x());

  // Tab goes from the list (with its rows) through the pane.
  QApplication::setActiveWindow(Form.get());
  // Keyboard focus takes effect only in the active window, so this must hold before setFocus() and
  // the Tab keys.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  Form->Files1()->setFocus();
  QStringList order;
  // Each Tab goes to whichever widget has the focus by then. The first must leave the list in one
  // step, not move between its cells.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(order.join(' ').toStdString(), "SetCover RemoveCover TagTitle TagArtist");

  // The box is reached by its access key and hides the pane; the choice is kept.
  auto* box = static_cast<QCheckBox*>(Form->Control(ctShowTags));
  EXPECT_TRUE(box->isChecked());
  QTest::keyClick(Form.get(), Qt::Key_G, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !box->isChecked(); }, 5000));
  EXPECT_FALSE(Pane()->isVisible());
  Form->close();
  // The default is empty, so a missing key cannot pass for a stored 0.
  EXPECT_EQ(ReadProfileString(fSettings.Path("ZORVEX.INI"), u"TAGPANE", u"SHOW", u""), u"0");
}

TEST_F(TagPaneWindowTest, ThePaneFollowsTheRowsAndShowsADamagedTagWithoutABox) {
  // Set up before any file is read, so that a box raised at any point of the test is noted in
  // Texts.
  TBoxCloser boxes;
  Search();
  SelectRows({1});
  ASSERT_TRUE(Shows(tfTitle, "Beta"));
  SelectRows({0, 1});
  ASSERT_TRUE(Shows(tfTitle, ""));
  // The title is empty for Alpha and Beta together; the placeholder tells this apart from files
  // without a title.
  EXPECT_EQ(Pane()->Field(tfTitle)->placeholderText(), "(several values)");
  EXPECT_EQ(Pane()->Field(tfArtist)->text(), "Queen");
  SelectRows({2});
  // TIT2 stands before the damaged TPE1 frame, so its value is still shown.
  ASSERT_TRUE(Shows(tfTitle, "Kept"));
  EXPECT_TRUE(Pane()->Message()->isVisible());
  EXPECT_TRUE(Pane()->Message()->text().contains("declares a size smaller")) << Pane()->Message()->text().toStdString();
  // Lets a box that is still queued open before the check that there was none.
  QApplication::processEvents();
  EXPECT_EQ(boxes.Texts, QStringList{});
  // A picture file shows as itself.
  SelectRows({3});
  // A picture has no title to wait for, so the arrival of the pixmap marks the end of the read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Pane()->PreviewPicture()->pixmap().isNull(); }, 10000));
  EXPECT_EQ(Pane()->PreviewPicture()->pixmap().size(), QSize(40, 30));
  EXPECT_FALSE(Pane()->Field(tfTitle)->isVisible());
  // Counts the visible top-level windows; the one expected is the form itself.
  int windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) windows += w->isVisible() ? 1 : 0;
  EXPECT_EQ(windows, 1) << "no other window, modal or not";
}

TEST_F(TagPaneWindowTest, ASortAfterAnEditKeepsItWithItsFile) {
  Search();  // sorted by name: a, b, c, d
  SelectRows({1});
  ASSERT_TRUE(Shows(tfTitle, "Beta"));
  // Selects the old text so that typing replaces Beta instead of adding to it.
  Pane()->Field(tfTitle)->selectAll();
  QTest::keyClicks(Pane()->Field(tfTitle), "SORTED");
  Form->Logic().SourceFColumnClick(0);  // descending: b.mp3 moves to row 2
  QApplication::processEvents();
  // Descending order is d, c, b, a, so the current row went from 1 to 2 with b.mp3. Row 1 now
  // holds c.mp3, where an edit bound to the row number would end up.
  ASSERT_EQ(Form->Files1()->selectionModel()->currentIndex().row(), 2);
  EXPECT_EQ(Pane()->Field(tfTitle)->text(), "SORTED");
  EXPECT_EQ(Pane()->Pending()->text(), "To be written into 1 file: Title");
  QTest::mouseClick(Pane()->SaveButton(), Qt::LeftButton);
  // Waits for the save and for the pane's own read, so the files are closed to change and the
  // fields are current.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().RunActive() && !Pane()->Logic().Reading(); }, 10000));
  for (const auto& [name, title] : {std::pair("a.mp3", u"Alpha"), std::pair("b.mp3", u"SORTED")}) {
    TID3v2Tag tag;
    tag.ReadFromFile(DecodeFileName(Tree.Path("Rock/" + std::string(name))));
    EXPECT_EQ(tag.Title(), title) << name;
  }
  // Several values: the field's "Remove from all" is offered, and only then.
  SelectRows({2, 3});
  // Rows 2 and 3 are now b.mp3 and a.mp3: the titles SORTED and Alpha differ while the artist is
  // Queen in both, so only the title offers the removal.
  ASSERT_TRUE(Shows(tfTitle, ""));
  EXPECT_TRUE(Pane()->RemoveAction(tfTitle)->isVisible());
  EXPECT_FALSE(Pane()->RemoveAction(tfArtist)->isVisible());
  // From the keyboard too.
  Pane()->Field(tfTitle)->setFocus();
  QTest::keyClick(Pane()->Field(tfTitle), Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
  // The field's text is empty before and after the key, so only the placeholder shows that the
  // removal is pending.
  EXPECT_EQ(Pane()->Field(tfTitle)->placeholderText(), "(removed from all)");
  EXPECT_TRUE(Pane()->SaveButton()->isEnabled());
}

}  // namespace
}  // namespace zorvex
