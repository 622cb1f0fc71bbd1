// The real widgets on Qt's offscreen platform: the layout's start, names for screen
// readers, keyboard order and access keys, the number boxes and pickers, a search into
// the view, error boxes, and closing during a threaded search.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <thread>

#include "../search/TempTree.h"
#include "BoxCloser.h"
#include "GatedScanlet.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/Path.h"
#include "platform/Reporter.h"
#include "tests/ChildProcess.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/window/Animation.h"
#include "ui/window/Main.h"

namespace zorvex {
namespace {

using namespace std::chrono_literals;

QString Q(std::u16string_view s) { return QString::fromStdU16String(std::u16string(s)); }

class WindowTest : public testing::Test {
 protected:
  WindowTest() {
    SetDispatcher(&fDispatcher);
    Created = QDateTime::currentDateTime();
    Form = std::make_unique<TMainForm>(fSettings.Path("ZORVEX.INI"));
  }
  ~WindowTest() override {
    Form.reset();
    SetDispatcher(nullptr);
  }
  template <class T = QWidget>
  T* Named(const char* name) {
    T* w = Form->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Whether `date` at `time` is a moment from just before the window was made until now
  // (within a second), so that a midnight passing meanwhile does no harm.
  bool SinceCreated(QDate date, QTime time) const {
    const QDateTime moment(date, time), now = QDateTime::currentDateTime();
    return moment >= Created.addSecs(-1) && moment <= now.addSecs(1);
  }

  TTempTree Tree{"Rock/a.mp3", "Rock/b.mp3", "Jazz/c.mp3", "Jazz/notes.txt"};
  QDateTime Created;
  std::unique_ptr<TMainForm> Form;

 private:
  TQtDispatcher fDispatcher;
  TTempTree fSettings;
};

TEST_F(WindowTest, StartsAsTheLayoutSays) {
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  EXPECT_EQ(Form->windowTitle(), "Zorvex");
  // 875 x 741 unless the screen is smaller (the offscreen one is), centred on the screen.
  const QRect screen = Form->screen()->availableGeometry();
  EXPECT_EQ(Form->size(), QSize(875, 741).boundedTo(screen.size() - QSize(16, 48)));
  EXPECT_LE((Form->geometry().center() - screen.center()).manhattanLength(), 4);
  EXPECT_EQ(Form->minimumSize(), QSize(420, 220));
  // Captions and states as the window's layout gives them, written out here.
  struct TExpected {
    const char* Name;
    const char* Caption;
    bool Enabled;
    int Checked;  // -1: no check mark
  };
  const TExpected expected[] = {
      {"Label1", "File&name (Mask): e.g. (BEST*.mp3; *PHIL.mp3; *.mp3; *.doc", true, -1},
      {"WholeWord", "&Whole Word", true, 0},
      {"IgnoreCase", "C&ase Insensitive", true, 1},
      {"Subfolders", "&Include subfolders", true, 1},
      {"BrowseButton", "&Browse...", true, -1},
      {"Label6", "  4      3      2      1       ", true, -1},
      {"Label7", "/Level4/Level3/Level2/Level1/", true, -1},
      {"chkAutorAlbum", "\"%Interpret% - %Album%\"", true, 1},
      {"chkAlbumAutor", "\"%Album% - %Interpret%\"", true, 0},
      {"DateRangeChoice", " Find files ", true, -1},
      {"AD", "After Date:", true, 0},
      {"AfterDate", nullptr, false, -1},
      {"BeforeTime", nullptr, false, -1},
      {"Archive", "&Archive", true, 1},
      {"Directory", "&Directory", true, 0},
      {"ExactAttr", "Select files only if attribute &exactly matched ", true, 0},
      {"FindButton", "Start seaching", true, -1},
      {"Stop", "Stop searching", false, -1},
      {"chkCopyAuto", "Start copy after seaching", true, 0},
      {"Threaded", "&Threaded Search", true, 1},
      {"btnUppercase", "[Ren Source-Dir 2 Uppercase]", false, -1},
      {"ButtonKopie", "Copy files to destination", false, -1},
      {"StopCopy", "Stop copy /rename files", false, -1},
      {"Button1", "&Close", true, -1},
  };
  for (const TExpected& e : expected) {
    SCOPED_TRACE(e.Name);
    QWidget* w = Named(e.Name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->isEnabled(), e.Enabled);
    QString caption;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      caption = button->text();
      if (e.Checked >= 0) EXPECT_EQ(int(button->isChecked()), e.Checked);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      caption = label->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      caption = group->title();
    }
    if (e.Caption != nullptr) EXPECT_EQ(caption.toStdString(), e.Caption);
  }
  EXPECT_EQ(Named<QLabel>("Label1")->buddy(), Named("Filename"));
  EXPECT_EQ(Named<QLabel>("Label11")->buddy(), Named("SizeMinEdit"));
  // The first page is laid out at its places.
  EXPECT_EQ(Named("Filename")->geometry(), QRect(13, 22, 652 + Named("TabSheet1")->width() - 681, 21));
  EXPECT_EQ(Named<QLineEdit>("Filename")->text(), "*.MP3") << "the stored default";
  EXPECT_EQ(Named<QLineEdit>("Phrase")->text(), "");
  EXPECT_EQ(Named<QLineEdit>("Location")->text(), Q(HomeFolder()));
  EXPECT_EQ(Named<QLineEdit>("DestinationROOT")->text(), Q(HomeFolder()));
  EXPECT_EQ(Named<QSpinBox>("PathDepth")->value(), 1);
  EXPECT_EQ(Named<QLineEdit>("SizeMinEdit")->text(), QLocale().toString(0)) << "the locale's digits";
  EXPECT_EQ(Form->ItemIndex(ctDateRangeChoice), 0);
  // Today and the time of day at creation: the day of some moment since then.
  for (const char* picker : {"AfterDate", "BeforeDate"}) {
    const QDate day = Named<QDateEdit>(picker)->date();
    EXPECT_TRUE(day == Created.date() || day == QDate::currentDate()) << picker;
  }
  for (const char* picker : {"AfterTime", "BeforeTime"}) {
    const QTime time = Named<QTimeEdit>(picker)->time();
    EXPECT_TRUE(SinceCreated(Created.date(), time) || SinceCreated(QDate::currentDate(), time))
        << picker << " " << time.toString().toStdString();
  }
  EXPECT_EQ(Named<QTabWidget>("PageControl")->currentWidget()->objectName(), "TabSheet1");
  EXPECT_EQ(Named<QTabWidget>("PageControl")->tabText(0), "Name && Location");
  EXPECT_EQ(Named<QTabWidget>("PageControl")->tabPosition(), QTabWidget::South);
  EXPECT_EQ(Named("PageControl")->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(Form->Animate()->Active());
  QHeaderView* header = Form->Files1()->horizontalHeader();
  for (int c = 0; c < 4; ++c) EXPECT_EQ(header->sectionSize(c), TResultList::ColumnWidth(c));
  EXPECT_TRUE(Form->Files1()->showGrid());
  EXPECT_EQ(Form->Files1()->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(Form->Files1()->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(Form->Memo1()->height(), 178);
  EXPECT_EQ(Named("Panel1")->height(), 353);
  EXPECT_EQ(Named("Panel2")->width(), 178);
  EXPECT_EQ(Named("StatusBar")->height(), 19);
  ASSERT_EQ(Form->PopupMenu1()->actions().size(), 4);
  EXPECT_EQ(Form->PopupMenu1()->actions()[0]->text(), "Open");
  EXPECT_EQ(Form->PopupMenu1()->actions()[1]->text(), "Copy selected to clipboard");
  EXPECT_EQ(Form->PopupMenu1()->actions()[2]->text(), "Copy files");
  EXPECT_EQ(Form->PopupMenu1()->actions()[3]->text(), "Show in folder");
}

TEST_F(WindowTest, EveryControlHasANameForScreenReaders) {
  const std::pair<const char*, const char*> names[] = {
      {"FindButton", "Start seaching"},   {"Button1", "Close"},
      {"Threaded", "Threaded Search"},    {"Filename", "Filename (Mask): e.g. (BEST*.mp3; *PHIL.mp3; *.mp3; *.doc"},
      {"Location", "Source"},             {"DestinationROOT", "Copy Destination =>"},
      {"AfterDate", "After Date:"},       {"BeforeTime", "Before Time:"},
      {"SizeMinEdit", "At Least:"},       {"DateRangeChoice", "Find files"},
      {"Files1", "Files"},
  };
  for (const auto& [object, name] : names) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Named(object));
    ASSERT_NE(a, nullptr) << object;
    EXPECT_EQ(a->text(QAccessible::Name), name) << object;
  }
  for (const TControlSpec& spec : LayoutControls())
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(Named(spec.Name))->text(QAccessible::Name).isEmpty()) << spec.Name;
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(Form.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window) << "an application window, announced with its caption";
  EXPECT_EQ(window->text(QAccessible::Name), "Zorvex");
  EXPECT_EQ(Named("SizeMaxEdit")->toolTip(), "Kilobytes, 0 to " + QLocale().toString(32767) + "; 0: no bound");
  Form->SetStatusText(u"3 folder(s) searched");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Named("StatusText"))->text(QAccessible::Name), "3 folder(s) searched");
}

TEST_F(WindowTest, KeyboardReachesEveryEnabledControlInOrderAndAccessKeysWork) {
  Form->show();
  QApplication::setActiveWindow(Form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  Form->Memo1()->setFocus();
  QStringList order{"Memo1"};
  for (int i = 0; i < 20; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(order.join(' ').toStdString(),
            "Memo1 Filename Phrase WholeWord IgnoreCase Location Subfolders BrowseButton DestinationROOT Browse2 "
            "PathDepth chkAutorAlbum chkAlbumAutor Button1 chkCopyAuto FindButton Threaded ShowTags Files1 CopyTarget Memo1");

  QTest::keyClick(Form.get(), Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), Named("Filename")) << "the label's access key";
  QTest::keyClick(Form.get(), Qt::Key_W, Qt::AltModifier);
  // The check box's access key clicks it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Form->Checked(ctWholeWord); }, 5000));

  // The pages take no focus themselves; Ctrl+Tab turns them from any control on them.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(Named<QTabWidget>("PageControl")->currentIndex(), 1);
}

// A size box keeps what was typed: a valid number is the bound, anything else stays as
// typed, marked as refused with the box's limit, and the search is refused with one box.
TEST_F(WindowTest, NumberBoxesAndPickersKeepTheirRules) {
  auto* edit = Named<QLineEdit>("SizeMinEdit");
  auto* arrows = Named("SizeMin");
  QList<QToolButton*> buttons = arrows->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 2);
  edit->setText(QLocale().toString(32766));
  buttons[0]->click();
  buttons[0]->click();  // no wrapping past the top
  EXPECT_EQ(Form->Position(ctSizeMin), 32767);
  EXPECT_EQ(edit->text(), QLocale().toString(32767)) << "with the locale's thousands separator";
  const QPalette valid = edit->palette();
  struct TTyped {
    QString Text;
    int Position;  // -1: refused
    const char* Reason;
  };
  const QString limit = QLocale().toString(32767);
  const TTyped typed[] = {{"12", 12, nullptr},
                          {"40000", -1, "at most "},
                          {"-1", -1, "a whole number from 0 to "},
                          {"abc", -1, "a whole number from 0 to "},
                          {"", -1, "a whole number from 0 to "},
                          {"0", 0, nullptr},
                          {"1234", 1234, nullptr}};
  for (const TTyped& t : typed) {
    SCOPED_TRACE(t.Text.toStdString());
    edit->setText(t.Text);  // as pasted
    QTest::keyClick(edit, Qt::Key_Return);
    if (t.Position >= 0) {
      EXPECT_EQ(Form->RefusedNumber(ctSizeMin), std::nullopt);
      EXPECT_EQ(Form->Position(ctSizeMin), t.Position);
      EXPECT_EQ(edit->text(), QLocale().toString(t.Position));
      EXPECT_EQ(edit->palette().color(QPalette::Base), valid.color(QPalette::Base));
      EXPECT_EQ(edit->toolTip(), "Kilobytes, 0 to " + limit + "; 0: no bound");
    } else {
      EXPECT_EQ(Form->RefusedNumber(ctSizeMin), t.Text.toStdU16String()) << "no other number in its place";
      EXPECT_EQ(edit->text(), t.Text) << "the typed text stays visible";
      EXPECT_NE(edit->palette().color(QPalette::Base), valid.color(QPalette::Base)) << "marked as refused";
      EXPECT_EQ(edit->toolTip(), "\"" + t.Text + "\" is refused: " + t.Reason + limit + "\nKilobytes, 0 to " + limit +
                                     "; 0: no bound");
    }
    EXPECT_EQ(edit->accessibleDescription(), edit->toolTip());
  }
  // From a refused text the arrows step from the last valid number.
  edit->setText("40000");
  buttons[1]->click();
  EXPECT_EQ(Form->Position(ctSizeMin), 1233);

  // A search with a refused bound is refused as a whole, with the box and its limit named.
  edit->setText("40000");
  Form->SetText(ctLocation, Tree.Root16());
  TBoxCloser boxes;
  Named<QAbstractButton>("FindButton")->click();
  EXPECT_EQ(boxes.Texts, QStringList{"Zorvex: \"At Least:\" takes 0 to 32767 kilobytes, not \"40000\".\nNothing was searched."});
  EXPECT_EQ(Form->Logic().Scanlet(), nullptr) << "nothing searched";
  EXPECT_EQ(edit->text(), "40000");

  Form->SetPickerValue(ctAfterDate, 45413.75);
  Form->SetPickerValue(ctAfterTime, 45413.75);
  EXPECT_EQ(Form->PickerValue(ctAfterDate), 45413) << "a date picker keeps the day";
  EXPECT_DOUBLE_EQ(Form->PickerValue(ctAfterTime), 0.75) << "a time picker keeps the time of day";
  Named<QDateEdit>("AfterDate")->setDate(QDate(2024, 5, 2));
  EXPECT_DOUBLE_EQ(Form->PickerValue(ctAfterDate) + Form->PickerValue(ctAfterTime), 45414.75);
}

// A locale whose short date has a two-digit year: the date boxes show and take four.
TEST_F(WindowTest, DateBoxesShowAndTakeFourDigitYears) {
  const QLocale old;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TMainForm form(Tree.Path("ZORVEX.INI"));
  QLocale::setDefault(old);
  auto* picker = form.findChild<QDateEdit*>("BeforeDate");
  ASSERT_NE(picker, nullptr);
  picker->setEnabled(true);
  picker->setDate(QDate(2024, 5, 1));
  EXPECT_EQ(picker->text(), "5/1/2024");
  QLineEdit* edit = picker->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->setText("12/15/1999");  // as pasted
  picker->interpretText();
  EXPECT_EQ(picker->date(), QDate(1999, 12, 15));
  EXPECT_EQ(form.PickerValue(ctBeforeDate), 36509) << "days from 1899-12-30";
  // The dates of the list and the tag pane's lines too, here and where the locale's
  // short date ends in two digits after dots.
  EXPECT_EQ(form.ShortDateText(36509), u"12/15/1999");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TMainForm german(Tree.Path("ZORVEX.INI"));
  QLocale::setDefault(old);
  EXPECT_EQ(german.ShortDateText(36509), u"15.12.1999");
}

TEST_F(WindowTest, ThreadedSearchFillsTheViewAndCopiesToTheClipboard) {
  Form->SetText(ctLocation, Tree.Root16());
  Form->show();
  QTest::mouseClick(Named<QAbstractButton>("FindButton"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Form->Logic().Scanlet() != nullptr && !Form->Logic().Scanlet()->Busy(); }, 10000))
      << "the search did not end";
  QAbstractItemModel* model = Form->Files1()->model();
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(Form->StatusText().rfind(u"3 folder(s) searched and 3 file(s) found - ", 0), 0u);
  EXPECT_FALSE(Form->Animate()->Active());
  EXPECT_TRUE(Named("ButtonKopie")->isEnabled());

  Form->Files1()->horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(model->index(0, 0).data().toString(), "a.mp3");
  EXPECT_EQ(Form->Files1()->horizontalHeader()->sortIndicatorSection(), 0);
  Form->Files1()->selectRow(2);
  EXPECT_EQ(Form->SelectedRows(), std::vector<std::size_t>{2});
  Form->PopupMenu1()->actions()[1]->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "Name\tLocation\tSize\tModified\t\r\nc.mp3\t" + Q(Tree.Root16()) + "Jazz/\t0KB\t" +
                model->index(2, 3).data().toString() + "\r\n");
}

// "Open" hands the opener the file's own bytes and its folder, also for a name that is no
// valid UTF-8.
TEST_F(WindowTest, OpenStartsTheOpenerWithThePathsBytes) {
  TTempTree tree({"caf\xe9/song.mp3", "bin/"});
  const std::string out = tree.Path("opened.txt");
  tree.AddFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$0.tmp\"\npwd -P >> \"$0.tmp\"\nmv \"$0.tmp\" '" + out + "'\n");
  tree.SetMode("bin/xdg-open", 0755);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(tree.Path("bin")) + ":" + path);
  Form->ShellOpen(u"song.mp3", DecodeFileName(tree.Path("caf\xe9/")));
  qputenv("PATH", path);
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(out); }, 10000)) << "the opener did not run";
  std::ifstream in(out, std::ios::binary);
  const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, tree.Path("caf\xe9/song.mp3") + "\n" + tree.Path("caf\xe9") + "\n");
}

TEST_F(WindowTest, ErrorsAreShownInABoxAndTheLoopGoesOn) {
  TBoxCloser boxes;
  Form->Logic().SetScanletFactory([]() -> std::unique_ptr<TScanlet> { throw std::runtime_error("Out of handles"); });
  Named<QAbstractButton>("FindButton")->click();
  EXPECT_EQ(boxes.Texts, QStringList{"Zorvex: Out of handles."});
  EXPECT_TRUE(Named("FindButton")->isEnabled());

  // The engine's reports from a worker: shown on the window's thread while the worker waits.
  InstallWindowReporter();
  bool returned = false;
  std::thread worker([&] {
    ReportError(u"Error", u"Damaged tag");
    returned = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.Texts.size() == 2; }, 5000)) << "the worker's box was not shown";
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(boxes.Texts[1], "Error: Damaged tag");
  SetReporter({});
}

// Damaged tags within one search: the first shows a box without modality that names its
// file, the others go to the log area, and "Stop searching" still works while the box is
// up (here during the phrase test of a large file that comes after them).
TEST_F(WindowTest, DamagedTagsShowOneBoxNamingTheFileAndTheRestGoToTheLog) {
  TTempTree tree({"sub/huge.txt"});
  ASSERT_EQ(truncate(tree.Path("sub/huge.txt").c_str(), off_t(16) << 30), 0);
  // An ID3v2.3 tag whose one frame flags a group byte but declares no data.
  const std::string damaged = std::string("ID3\x03\0\0\0\0\0\x14", 10) + std::string("TIT2\0\0\0\0\0\x20", 10) +
                              std::string(10, '\0');
  const QStringList names{"a.mp3", "b.mp3", "c.mp3"};
  for (const QString& name : names) tree.AddFile(name.toStdString(), damaged);
  InstallWindowReporter([this](const std::u16string& line) { Form->Logic().AppendLog(line); });
  Form->SetText(ctLocation, tree.Root16());
  Form->SetText(ctFilename, u"*");
  Form->SetText(ctPhrase, u"needle");
  Form->SetChecked(ctThreaded, true);
  Form->show();
  auto boxes = [] {
    QList<QMessageBox*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) shown << box;
    return shown;
  };
  auto logged = [this] { return Form->Memo1()->toPlainText().split('\n', Qt::SkipEmptyParts); };
  Named<QAbstractButton>("FindButton")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes().empty() && logged().size() == 2; }, 10000))
      << boxes().size() << " box(es), log: " << logged().join('|').toStdString();
  const QString reason = ": The frame TIT2 at offset 10 declares a size smaller than its group identifier and data length indicator.";
  ASSERT_EQ(boxes().size(), 1);
  QMessageBox* box = boxes()[0];
  EXPECT_EQ(box->windowTitle(), "Error");
  QStringList named;  // the files of the box, then of the log lines, in that order
  for (const QString& text : QStringList{box->text()} + logged())
    for (const QString& name : names)
      if (text == (text.startsWith("Error: ") ? "Error: " : "") + Q(tree.Root16()) + name + reason) named << name;
  EXPECT_EQ(named.size(), 3) << box->text().toStdString() << " | " << logged().join('|').toStdString();
  EXPECT_EQ(QSet<QString>(named.begin(), named.end()), QSet<QString>(names.begin(), names.end()));
  EXPECT_TRUE(logged()[0].startsWith("Error: ") && logged()[1].startsWith("Error: "));

  ASSERT_TRUE(Form->Logic().Scanlet()->Busy()) << "the large file was read already";
  QTest::mouseClick(Named<QAbstractButton>("Stop"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().Scanlet()->Busy(); }, 5000)) << "the stop was not taken";
  EXPECT_EQ(Form->StatusText().rfind(u"Search cancelled - ", 0), 0u);
  box->close();
  SetReporter({});
}

// "Stop searching" while the phrase is looked for in a 16 GiB file without data: the
// file in hand stops being read, so the stop does not wait for the whole file.
TEST_F(WindowTest, StopDuringThePhraseTestOfALargeFileReturnsAtOnce) {
  TTempTree tree({"huge.txt"});
  ASSERT_EQ(truncate(tree.Path("huge.txt").c_str(), off_t(16) << 30), 0);
  Form->SetText(ctLocation, tree.Root16());
  Form->SetText(ctFilename, u"*.txt");
  Form->SetText(ctPhrase, u"needle");
  Form->SetChecked(ctThreaded, true);
  Form->show();
  Named<QAbstractButton>("FindButton")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Form->StatusText() == tree.Root16(); }, 5000)) << "the folder was not entered";
  QTest::qWait(300);  // well into the file
  ASSERT_TRUE(Form->Logic().Scanlet()->Busy()) << "the file was read already";
  const auto start = std::chrono::steady_clock::now();
  Named<QAbstractButton>("Stop")->click();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(Form->Logic().Scanlet()->Busy());
  EXPECT_EQ(Form->StatusText().rfind(u"Search cancelled - 1 folder(s) searched and 0 file(s) found - ", 0), 0u);
}

TEST_F(WindowTest, ClosingDuringAThreadedSearchStopsItFirst) {
  TGatedScanlet* gated = nullptr;
  Form->Logic().SetScanletFactory([&gated] {
    auto scanlet = std::make_unique<TGatedScanlet>(2);
    gated = scanlet.get();
    return scanlet;
  });
  Form->SetText(ctLocation, Tree.Root16());
  Form->SetChecked(ctchkCopyAuto, true);
  Form->show();
  Form->Logic().FindButtonClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gated->Reached.load(); }, 5000)) << "the search did not reach its gate";
  EXPECT_TRUE(Form->close());  // the window's own close command
  EXPECT_EQ(Form->Logic().Scanlet(), nullptr);
  EXPECT_EQ(Form->Logic().ScanletCount(), 0u);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Form->StatusText().rfind(u"Search cancelled - ", 0), 0u) << "the search ended before the window went";
  EXPECT_TRUE(Named("FindButton")->isEnabled());
}

// A folder chosen in the dialog comes back as its real bytes, also when its name is no
// valid UTF-8 (the dialog shows such a byte as a replacement character).
TEST(FolderDialog, GivesTheChosenFoldersRealBytes) {
  TTempTree tree({"caf\xe9/M\xfcsic/", "plain/"});
  for (const std::string folder : {"caf\xe9/M\xfcsic", "plain"}) {
    SCOPED_TRACE(folder);
    const std::string path = tree.Path(folder);
    EXPECT_EQ(FolderOfDialog(QFile::decodeName(QByteArray::fromStdString(path))), DecodeFileName(path));
  }
  EXPECT_EQ(FolderOfDialog("/"), u"/");
}

// The settings go beside the program only where they can be saved: in a folder the user
// may write, whatever the file there allows.
TEST(SettingsPlace, IsBesideTheProgramOnlyInAWritableFolder) {
  TTempTree tree({"portable/ZORVEX.INI", "installed/ZORVEX.INI"});
  ASSERT_EQ(chmod(tree.Path("installed/ZORVEX.INI").c_str(), 0666), 0);
  tree.SetMode("installed/", 0555);
  tree.SetMode("portable/", 0777);
  const QString config = QString::fromStdString(tree.Path("config"));
  const std::vector<std::string> reach = {tree.Path("portable/ZORVEX.INI"), tree.Path("installed/ZORVEX.INI")};
  const std::string answer = test::RunUnprivileged(reach, [&] {
    return SettingsFileIn(QString::fromStdString(tree.Path("portable")), config) + "\n" +
           SettingsFileIn(QString::fromStdString(tree.Path("installed")), config);
  });
  tree.SetMode("installed/", 0755);
  if (test::Unreachable(answer)) GTEST_SKIP() << answer;
  EXPECT_EQ(answer, tree.Path("portable/ZORVEX.INI") + "\n" + tree.Path("config/zorvex/ZORVEX.INI"));
}

// The program itself: its options, and a clear word without a display.
TEST(Program, AnswersItsOptionsAndSaysWhenThereIsNoDisplay) {
  struct TCase {
    const char* Name;
    QStringList Args;
    QStringList Unset;  // environment variables taken away
    int Status;
    QString Out, Err;   // a start of each
  };
  const TCase cases[] = {
      {"help", {"--help"}, {}, 0, "usage: zorvex [--start] [FOLDER]", ""},
      {"version", {"--version"}, {}, 0, "zorvex ", ""},
      {"unknown option", {"--bogus"}, {}, 2, "", "zorvex: unknown option '--bogus'"},
      {"no display", {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, 1, "",
       "zorvex: no display to open the window on"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : c.Unset) env.remove(name);
    program.setProcessEnvironment(env);
    program.start(ZORVEX_WINDOW_PATH, c.Args);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.Status);
    const QString out = program.readAllStandardOutput(), err = program.readAllStandardError();
    EXPECT_TRUE(c.Out.isEmpty() ? out.isEmpty() : out.startsWith(c.Out)) << out.toStdString();
    EXPECT_TRUE(c.Err.isEmpty() ? err.isEmpty() : err.startsWith(c.Err)) << err.toStdString();
    if (c.Status == 1) EXPECT_EQ(err.count('\n'), 1) << "one line";
  }
}

}  // namespace
}  // namespace zorvex
