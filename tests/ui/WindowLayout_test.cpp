// The window's layout kept between runs, on Qt's offscreen platform: where a saved window
// goes on the screens, the round trip through the settings file, and saved values that
// do not fit or cannot be read.
#include <QApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QtTest/QTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <gtest/gtest.h>

#include "../search/TempTree.h"
#include "platform/Dispatcher.h"
#include "platform/ProfileFile.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/window/Main.h"
#include "ui/window/WindowLayout.h"

// Rectangles in failure messages as their place and size.
void PrintTo(const QRect& r, std::ostream* out) {
  *out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace zorvex {
namespace {

TEST(PlaceOnScreens, ShrinksToTheScreenAndPutsBackOnOne) {
  const QSize frame(16, 48);  // sides 8, title bar 40
  const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 100, 1280, 1024)};
  const struct {
    const char* Name;
    QRect Saved;
    bool KeepPosition;
    QRect Placed;
  } cases[] = {
      {"fits where it was", QRect(100, 80, 800, 600), true, QRect(100, 80, 800, 600)},
      {"on the second screen", QRect(2000, 300, 800, 600), true, QRect(2000, 300, 800, 600)},
      {"partly off, its top edge on a screen", QRect(-700, 500, 800, 600), true, QRect(-700, 500, 800, 600)},
      {"too large: shrunk onto its screen", QRect(50, 60, 3000, 2000), true, QRect(8, 40, 1904, 1032)},
      {"too large for the second screen", QRect(2500, 400, 1500, 1100), true, QRect(1928, 140, 1264, 976)},
      {"off every screen: centred on the first", QRect(5000, 5000, 800, 600), true, QRect(560, 256, 800, 600)},
      {"only a corner of its top edge on a screen", QRect(1880, 50, 800, 600), true, QRect(560, 256, 800, 600)},
      {"above every screen", QRect(100, -700, 800, 600), true, QRect(560, 256, 800, 600)},
      {"no place kept", QRect(100, 80, 800, 600), false, QRect(560, 256, 800, 600)},
      {"no place kept and too large", QRect(0, 0, 4000, 3000), false, QRect(8, 40, 1904, 1032)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(PlaceOnScreens(c.Saved, c.KeepPosition, screens, frame), c.Placed);
  }
}

class WindowLayoutTest : public testing::Test {
 protected:
  WindowLayoutTest() { SetDispatcher(&fDispatcher); }
  ~WindowLayoutTest() override { SetDispatcher(nullptr); }

  std::unique_ptr<TMainForm> Open(const std::string& settings) {
    auto form = std::make_unique<TMainForm>(settings);
    form->show();
    QCoreApplication::processEvents();
    return form;
  }
  static QSplitter* Splitter(TMainForm& form, const char* name) { return form.findChild<QSplitter*>(name); }

  // What a window shows of its layout, for comparing two windows.
  struct TLayout {
    QRect Geometry;
    QList<int> Splitters[3];
    QList<int> Columns;
    int SortedColumn;
    bool Descending;
    bool Maximized;
  };
  static TLayout LayoutOf(TMainForm& form) {
    TLayout layout{form.geometry(), {}, {}, form.Logic().SortedColumn(), form.Logic().Descending(), form.isMaximized()};
    const char* names[] = {"Splitter1", "Splitter2", "Splitter3"};
    for (int i = 0; i < 3; ++i) layout.Splitters[i] = Splitter(form, names[i])->sizes();
    for (int c = 0; c < 4; ++c) layout.Columns.append(form.Files1()->horizontalHeader()->sectionSize(c));
    return layout;
  }
  static void ExpectSame(const TLayout& a, const TLayout& b) {
    EXPECT_EQ(a.Geometry, b.Geometry);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.Splitters[i], b.Splitters[i]) << "Splitter" << i + 1;
    EXPECT_EQ(a.Columns, b.Columns);
    EXPECT_EQ(a.SortedColumn, b.SortedColumn);
    EXPECT_EQ(a.Descending, b.Descending);
    EXPECT_EQ(a.Maximized, b.Maximized);
  }

  TTempTree Folder;

 private:
  TQtDispatcher fDispatcher;
};

TEST_F(WindowLayoutTest, TheWindowComesBackAsItWasLeft) {
  const std::string settings = Folder.Path("ZORVEX.INI");
  Folder.AddFile("ZORVEX.INI", "[EDIT]\nPATH=/music\n");
  TLayout left;
  {
    auto form = Open(settings);
    form->setGeometry(30, 40, 600, 480);
    QCoreApplication::processEvents();
    Splitter(*form, "Splitter1")->setSizes({150, 90});
    Splitter(*form, "Splitter2")->setSizes({200, 250});
    Splitter(*form, "Splitter3")->setSizes({380, 200});
    for (int c = 0; c < 4; ++c) form->Files1()->horizontalHeader()->resizeSection(c, 70 + 10 * c);
    form->Logic().SourceFColumnClick(2);
    form->Logic().SourceFColumnClick(2);  // the second click sorts downwards
    QCoreApplication::processEvents();
    left = LayoutOf(*form);
    ASSERT_EQ(left.Geometry, QRect(30, 40, 600, 480));
    ASSERT_TRUE(form->close());
  }
  EXPECT_EQ(ReadProfileString(settings, u"EDIT", u"PATH", u""), u"/music");
  EXPECT_EQ(ReadProfileString(settings, u"WINDOW", u"Columns", u""), u"70,80,90,100");

  auto again = Open(settings);
  ExpectSame(LayoutOf(*again), left);
  QHeaderView* header = again->Files1()->horizontalHeader();
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), 2);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  // The next click on that column sorts upwards, as it would have in the last run.
  again->Logic().SourceFColumnClick(2);
  EXPECT_FALSE(again->Logic().Descending());

  // A maximized window comes back maximized, with the size and place to go back to.
  again->showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return again->isMaximized(); }, 5000));
  ASSERT_TRUE(again->close());
  again = Open(settings);
  EXPECT_TRUE(again->isMaximized());
  EXPECT_EQ(again->normalGeometry(), left.Geometry);
}

// A saved size larger than the screen comes back shrunk to fit on it; a file without the
// section, or with values that cannot be read, gives the window it has without them.
TEST_F(WindowLayoutTest, ASizeTooLargeIsShrunkAndWhatCannotBeReadIsPassedOver) {
  const TLayout plain = LayoutOf(*Open(Folder.Path("none.ini")));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* Name;
    std::string File;
    bool Shrunk;
  } cases[] = {
      {"too large", "[WINDOW]\nWidth=5000\nHeight=4000\nLeft=-3000\nTop=20\n", true},
      {"too large, on no screen", "[WINDOW]\nWidth=5000\nHeight=4000\nLeft=9000\nTop=9000\n", true},
      {"an older file", "[EDIT]\nEXTENS=*.mp3\nPATH=/music\n", false},
      {"values that cannot be read",
       "[WINDOW]\nWidth=wide\nHeight=300\nSplitter1=1,2,3\nSplitter2=\nSplitter3=100;200\nColumns=10,-5,10,10\n"
       "SortedColumn=7\nDescending=1\nMaximized=yes\n",
       false},
      {"numbers too large", "[WINDOW]\nWidth=99999999999\nHeight=400\nColumns=10,10,10,1000000\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Folder.AddFile("ZORVEX.INI", c.File);
    auto form = Open(Folder.Path("ZORVEX.INI"));
    TLayout layout = LayoutOf(*form);
    if (c.Shrunk) {
      EXPECT_EQ(layout.Geometry.size(), screen.size() - kFrameRoom);
      EXPECT_TRUE(screen.contains(layout.Geometry)) << "the window is not on the screen";
      layout.Geometry = plain.Geometry;
      layout.Splitters[0] = plain.Splitters[0];  // the list and the log share the window's new height
      layout.Splitters[1] = plain.Splitters[1];
      layout.Splitters[2] = plain.Splitters[2];
    }
    ExpectSame(layout, plain);
  }
}

// Splitter sizes of 0, or out of all proportion, never hide a part: each comes back at
// least at its minimum, the others keep the rest, and the next close saves what was shown.
TEST_F(WindowLayoutTest, NoSavedSplitterSizeHidesAPart) {
  const char* files[] = {
      "[WINDOW]\nSplitter2=0,0\n",
      "[WINDOW]\nSplitter3=0,100000\n",
      "[WINDOW]\nSplitter1=100000,0\nSplitter2=100000,1\nSplitter3=1,0\n",
      "[WINDOW]\nSplitter1=0,0\nSplitter2=0,100000\nSplitter3=100000,100000\n",
  };
  const char* names[] = {"Splitter1", "Splitter2", "Splitter3"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    Folder.AddFile("ZORVEX.INI", file);
    for (int round = 0; round < 2; ++round) {  // as the file says, then as the last close saved it
      auto form = Open(Folder.Path("ZORVEX.INI"));
      const int least = int(std::lround(48 * form->LayoutScale()));
      for (const char* name : names) {
        QSplitter* splitter = Splitter(*form, name);
        const QList<int> sizes = splitter->sizes();
        for (int i = 0; i < splitter->count(); ++i) {
          EXPECT_GE(sizes[i], least) << name << " part " << i << " of " << sizes[0] << "," << sizes[1];
          const QWidget* part = splitter->widget(i);
          EXPECT_GE(splitter->orientation() == Qt::Vertical ? part->height() : part->width(), least)
              << name << " part " << i;
        }
      }
      ASSERT_TRUE(form->close());
    }
  }
}

// The start reads the settings file once for the keys of every part of the window, and the
// close writes it once: a large file costs one reading and one writing, not one per key.
// Counted by the file system's reports of the file opened and of a new file taking its name.
TEST_F(WindowLayoutTest, StartReadsTheSettingsFileOnceAndCloseWritesItOnce) {
  std::string junk = "[JUNK]\n";
  for (int i = 0; i < 20000; ++i) junk += "key" + std::to_string(i) + "=" + std::string(40, 'x') + "\n";
  Folder.AddFile("ZORVEX.INI", "[EDIT]\nPATH=/music\nPHRASE=AC DC\n[TAGPANE]\nSHOW=0\n[WINDOW]\nColumns=70,80,90,100\n" + junk);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, Folder.Root().c_str(), IN_OPEN | IN_MOVED_TO), 0);
  // How often the settings file was opened and how often a new file took its name, since last asked.
  auto events = [watch] {
    std::pair<int, int> counts{0, 0};
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string(event->name) == "ZORVEX.INI") {
          if (event->mask & IN_OPEN) ++counts.first;
          if (event->mask & IN_MOVED_TO) ++counts.second;
        }
        at += sizeof(inotify_event) + event->len;
      }
    return counts;
  };

  auto form = Open(Folder.Path("ZORVEX.INI"));
  EXPECT_EQ(events(), std::make_pair(1, 0)) << "opened, written";
  EXPECT_EQ(form->Text(ctLocation), u"/music");
  EXPECT_EQ(form->Text(ctPhrase), u"AC DC");
  EXPECT_FALSE(form->Checked(ctShowTags));
  EXPECT_EQ(form->Files1()->horizontalHeader()->sectionSize(3), 100);
  form->Files1()->horizontalHeader()->resizeSection(3, 120);
  form->SetText(ctPhrase, u"Motörhead");
  ASSERT_TRUE(form->close());
  EXPECT_EQ(events().second, 1) << "replaced";
  close(watch);
  EXPECT_EQ(ReadProfileString(Folder.Path("ZORVEX.INI"), u"EDIT", u"PHRASE", u""), u"Motörhead");
  EXPECT_EQ(ReadProfileString(Folder.Path("ZORVEX.INI"), u"WINDOW", u"Columns", u"").substr(9), u"120");
  EXPECT_EQ(ReadProfileString(Folder.Path("ZORVEX.INI"), u"TAGPANE", u"SHOW", u""), u"0");
  EXPECT_EQ(ReadProfileString(Folder.Path("ZORVEX.INI"), u"JUNK", u"key19999", u""), std::u16string(40, u'x'));
}

}  // namespace
}  // namespace zorvex
