// Copy and rename runs in the real window on Qt's offscreen platform: the buttons, the
// log area and the progress bar through a run, the error box, closing during a run, and
// a long run's lines.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTextBlock>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <csignal>

#include "../collect/FileChecks.h"
#include "../search/TempTree.h"
#include "../tags/TagBuilder.h"
#include "BoxCloser.h"
#include "HookedRuns.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/Reporter.h"
#include "ui/results/ResultList.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/window/Main.h"

namespace zorvex {
namespace {

class WindowRunsTest : public testing::Test {
 protected:
  WindowRunsTest() {
    SetDispatcher(&fDispatcher);
    Form = std::make_unique<TMainForm>(fSettings.Path("ZORVEX.INI"));
    Form->SetText(ctLocation, DecodeFileName(Tree.Path("src")));
    Form->SetText(ctDestinationROOT, DecodeFileName(Tree.Path("dest")));
    Form->SetChecked(ctchkAutorAlbum, false);
    Form->show();
  }
  ~WindowRunsTest() override {
    Form.reset();
    SetDispatcher(nullptr);
  }
  void Search() {
    Form->Logic().FindButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().Scanlet()->Busy(); }, 10000)) << "the search did not end";
    Form->Logic().SourceFColumnClick(0);
  }
  void Click(TControl button) { static_cast<QAbstractButton*>(Form->Control(button))->click(); }
  bool Enabled(TControl control) const { return Form->Control(control)->isEnabled(); }
  QStringList LogLines() const {
    QStringList lines = Form->Memo1()->toPlainText().split('\n');
    if (lines == QStringList{""}) lines.clear();
    return lines;
  }
  QString CopyLine(int row, const char* mark, const std::string& relative) const {
    return QString("%1\t%2\t%3").arg(row).arg(mark).arg(QString::fromStdString(Tree.Path("dest/" + relative)));
  }

  TTempTree Tree{"src/Pop/a.mp3", "src/Pop/b.mp3", "src/Rock/c.mp3"};
  std::unique_ptr<TMainForm> Form;

 private:
  TQtDispatcher fDispatcher;
  TTempTree fSettings;
};

TEST_F(WindowRunsTest, ACopyRunShowsItsLinesAndProgressAndGivesTheButtonsBack) {
  Search();
  std::atomic<bool> release{false};
  Form->Logic().SetCollectRuns(Hooked({{}, [&](std::size_t row) {
                                         if (row == 2) WaitFor(release);
                                       }}));
  Click(ctButtonKopie);
  EXPECT_TRUE(Enabled(ctStopCopy));
  EXPECT_FALSE(Enabled(ctButtonKopie) || Enabled(ctbtnUppercase) || Enabled(ctButton1));
  // The window takes lines while the worker holds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines().size() == 2; }, 5000)) << LogLines().size();
  EXPECT_TRUE(Form->RunProgress()->isVisible());
  // Row 2 not ended; the megabytes written with the locale's decimal separator.
  const QString progress = "1 of 3 files - 0" + QLocale().decimalPoint() + "0 MB copied";
  EXPECT_TRUE(QTest::qWaitFor([&] { return Form->RunProgress()->text() == progress; }, 5000))
      << Form->RunProgress()->text().toStdString();
  release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().RunActive(); }, 10000)) << "the run did not end";
  EXPECT_EQ(LogLines(), (QStringList{CopyLine(1, "=> ", "Pop/a.mp3"), CopyLine(2, "=> ", "Pop/b.mp3"),
                                     CopyLine(3, "=> ", "Rock/c.mp3")}));
  EXPECT_FALSE(Form->RunProgress()->isVisible());
  EXPECT_FALSE(Enabled(ctStopCopy));
  EXPECT_TRUE(Enabled(ctButtonKopie) && Enabled(ctbtnUppercase) && Enabled(ctButton1));
  EXPECT_TRUE(test::Exists(Tree.Path("dest/Rock/c.mp3")));

  // Renaming appends below the copy's lines.
  Click(ctbtnUppercase);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().RunActive(); }, 10000)) << "the run did not end";
  EXPECT_EQ(LogLines().size(), 6);
  EXPECT_EQ(LogLines()[3], QString("1\t=> \t") + QString::fromStdString(Tree.Path("src/POP/")));
  EXPECT_TRUE(test::IsFolder(Tree.Path("src/ROCK")));
}

// Two discs of one album, each with "01 Intro.mp3", copied into "ARTIST - ALBUM": the
// second disc's file takes "01 Intro (2).mp3" instead of meeting the first one's copy,
// and a second run finds both present.
TEST_F(WindowRunsTest, AMultiDiscAlbumKeepsBothDiscs) {
  const auto mp3 = [](std::string_view audio) {
    const test::TBytes bytes = test::TTagBuilder(3)
                                   .AddFrame("TPE1", test::Text(3, "Abba"))
                                   .AddFrame("TALB", test::Text(3, "Gold"))
                                   .After(test::Bytes(audio))
                                   .Build();
    return std::string(bytes.begin(), bytes.end());
  };
  Tree.AddFile("album/CD1/01 Intro.mp3", mp3("disc one"));
  Tree.AddFile("album/CD2/01 Intro.mp3", mp3("disc two, longer"));
  Form->SetText(ctLocation, DecodeFileName(Tree.Path("album")));
  Form->SetChecked(ctchkAutorAlbum, true);
  Search();
  Form->Logic().SourceFColumnClick(TResultList::rcLocation);  // CD1 first

  Click(ctButtonKopie);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().RunActive(); }, 10000)) << "the run did not end";
  const std::string folder = "ABBA - GOLD/";
  EXPECT_EQ(LogLines(), (QStringList{CopyLine(1, "=> ", folder + "01 Intro.mp3"),
                                     CopyLine(2, "=> ", folder + "01 Intro (2).mp3")}));
  EXPECT_EQ(test::ReadFile(Tree.Path("dest/" + folder + "01 Intro.mp3")),
            test::ReadFile(Tree.Path("album/CD1/01 Intro.mp3")));
  EXPECT_EQ(test::ReadFile(Tree.Path("dest/" + folder + "01 Intro (2).mp3")),
            test::ReadFile(Tree.Path("album/CD2/01 Intro.mp3")));

  Click(ctButtonKopie);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().RunActive(); }, 10000)) << "the run did not end";
  EXPECT_EQ(LogLines().mid(2), (QStringList{CopyLine(1, "(OK1!) ", folder + "01 Intro.mp3"),
                                            CopyLine(2, "(OK1!) ", folder + "01 Intro (2).mp3")}));
  EXPECT_EQ(test::Listing(Tree.Path("dest/" + folder)), (std::vector<std::string>{"01 Intro (2).mp3", "01 Intro.mp3"}));
}

// A row that fails keeps its line as the other tools read it; the next line of the log
// says why.
TEST_F(WindowRunsTest, AFailedRowIsFollowedByItsReason) {
  Tree.AddFile("in-the-way", "a file where the destination's folder should be");
  Form->SetText(ctDestinationROOT, DecodeFileName(Tree.Path("in-the-way/dest")));
  Search();
  Click(ctButtonKopie);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().RunActive(); }, 10000)) << "the run did not end";
  // The system's text is in the user's language.
  const QString why = "failed: the destination folder cannot be created: " + QString::fromLocal8Bit(std::strerror(ENOTDIR));
  const QString dest = QString::fromStdString(Tree.Path("in-the-way/dest/"));
  EXPECT_EQ(LogLines(), (QStringList{"1\t(3!) \t" + dest + "Pop/a.mp3", "row 1 " + why, "2\t(3!) \t" + dest + "Pop/b.mp3",
                                     "row 2 " + why, "3\t(3!) \t" + dest + "Rock/c.mp3", "row 3 " + why}));
}

// A rename row that fails is followed by its reason too.
TEST_F(WindowRunsTest, AFailedRenameRowIsFollowedByItsReason) {
  Search();
  Tree.Remove("src/Rock");  // gone since the search
  Click(ctbtnUppercase);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().RunActive(); }, 10000)) << "the run did not end";
  const QString src = QString::fromStdString(Tree.Path("src/"));
  EXPECT_EQ(LogLines(), (QStringList{"1\t=> \t" + src + "POP/", "2\t(OK1!) \t" + src + "POP/",
                                     "3\t(3!) \t" + src + "ROCK/",
                                     "row 3 failed: the folder cannot be found: " + QString::fromLocal8Bit(std::strerror(ENOENT))}));
}

// The bar has room for its longest text, every row done of 200,000 and the megabytes,
// also in a desktop's wider font.
TEST_F(WindowRunsTest, TheProgressBarHoldsItsLongestText) {
  QFont wide = Form->RunProgress()->font();
  wide.setPointSizeF(12);
  Form->RunProgress()->setFont(wide);
  Form->ShowProgress(0, 200000, u"0 of 200000 files - 0.0 MB copied");
  const QString longest = "200000 of 200000 files - 9999" + QLocale().decimalPoint() + "9 MB copied";
  EXPECT_GE(Form->RunProgress()->minimumWidth(), Form->RunProgress()->fontMetrics().horizontalAdvance(longest));
}

TEST_F(WindowRunsTest, AnErrorEndsTheRunWithOneBox) {
  Search();
  TBoxCloser boxes;
  Form->Logic().SetCollectRuns(Hooked({[](std::size_t row) {
                                         if (row == 2) throw std::runtime_error("Cannot allocate memory");
                                       },
                                       {}}));
  Click(ctButtonKopie);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().RunActive(); }, 10000)) << "the run did not end";
  EXPECT_EQ(boxes.Texts, QStringList{"Zorvex: Cannot allocate memory."});
  EXPECT_EQ(LogLines(), QStringList{CopyLine(1, "=> ", "Pop/a.mp3")});
  EXPECT_TRUE(Enabled(ctButtonKopie) && Enabled(ctButton1));
  EXPECT_FALSE(Enabled(ctStopCopy));
}

// A copy run's tag reads: the first damaged tag shows a box without modality that names
// the file, the later reports go to the log area with their files.
TEST_F(WindowRunsTest, DamagedTagsShowOneBoxAndTheRestGoToTheLog) {
  // An ID3v2.3 tag whose one frame flags a group byte but declares no data.
  const std::string damaged = std::string("ID3\x03\0\0\0\0\0\x14", 10) + std::string("TIT2\0\0\0\0\0\x20", 10) +
                              std::string(10, '\0');
  for (const char* name : {"src/Pop/a.mp3", "src/Pop/b.mp3", "src/Rock/c.mp3"}) Tree.AddFile(name, damaged);
  InstallWindowReporter([this](const std::u16string& line) { Form->Logic().AppendLog(line); });
  Form->SetChecked(ctchkAutorAlbum, true);
  Search();
  Click(ctButtonKopie);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().RunActive(); }, 10000)) << "the run did not end";
  QList<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) boxes << box;
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0]->windowTitle(), "Error");
  const QString reason = ": The frame TIT2 at offset 10 declares a size smaller than its group identifier and data length indicator.";
  EXPECT_EQ(boxes[0]->text(), QString::fromStdString(Tree.Path("src/Pop/a.mp3")) + reason);
  // Each tag is read once: one line for each later file, none more for the first.
  QStringList reported = LogLines().filter(QRegularExpression("^Error: "));
  reported.sort();
  QStringList expected;
  for (const char* name : {"src/Pop/b.mp3", "src/Rock/c.mp3"})
    expected << "Error: " + QString::fromStdString(Tree.Path(name)) + reason;
  EXPECT_EQ(reported, expected);
  EXPECT_TRUE(Enabled(ctButtonKopie));
  boxes[0]->close();
  SetReporter({});
}

TEST_F(WindowRunsTest, ClosingDuringARunStopsItAndWaitsForIt) {
  Search();
  TMainLogic* logic = &Form->Logic();
  Form->Logic().SetCollectRuns(Hooked({{}, [logic](std::size_t row) {
                                         if (row == 1) WaitFor(logic->bStopCF);
                                       }}));
  Click(ctButtonKopie);
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines().size() == 1; }, 5000)) << LogLines().size();
  EXPECT_TRUE(Form->close());
  EXPECT_FALSE(Form->Logic().RunActive()) << "the worker ended before the window went";
  EXPECT_EQ(LogLines().size(), 1);
  EXPECT_FALSE(test::Exists(Tree.Path("dest/Pop/b.mp3")));
}

// A run of 100,000 rows: every line reaches the log area in order, in batches. The
// longest pause of the event loop meanwhile is printed, not judged (bench/ judges speed).
TEST_F(WindowRunsTest, ALongRunKeepsEveryLine) {
  constexpr int kLines = 100000;
  Search();
  Form->Logic().SetCollectRuns({[](const TCopySettings&, const std::vector<TCopyRow>&, const TRunControl& control) {
                                  TRunProgress progress{kLines, 0, 0, 0};
                                  for (int row = 1; row <= kLines; ++row) {
                                    control.Log({std::size_t(row), lmDone,
                                                 u"/home/ann/Temp/ARTIST - ALBUM/" +
                                                     DecodeFileName(std::to_string(row)) + u".mp3", {}});
                                    progress.RowsDone = std::size_t(row);
                                    control.Progress(progress);
                                  }
                                  return TRunResult{};
                                },
                                RenameRun});
  QElapsedTimer clock, sinceTick;
  qint64 longest = 0;
  QTimer ticks;
  ticks.callOnTimeout([&] {
    longest = std::max(longest, sinceTick.restart());
  });
  clock.start();
  sinceTick.start();
  ticks.start(5);
  Click(ctButtonKopie);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Logic().RunActive(); }, 120000)) << "the run did not end";
  std::printf("%d lines in %lld ms; longest pause of the event loop %lld ms\n", kLines,
              static_cast<long long>(clock.elapsed()), static_cast<long long>(longest));
  QTextDocument* log = Form->Memo1()->document();
  ASSERT_EQ(log->blockCount(), kLines);
  EXPECT_EQ(log->firstBlock().text(), "1\t=> \t/home/ann/Temp/ARTIST - ALBUM/1.mp3");
  EXPECT_EQ(log->lastBlock().text(), "100000\t=> \t/home/ann/Temp/ARTIST - ALBUM/100000.mp3");
  EXPECT_EQ(log->findBlockByNumber(54321).text(), "54322\t=> \t/home/ann/Temp/ARTIST - ALBUM/54322.mp3");
}

// A file size limit fails the copy that meets it ("(3!) ") rather than ending the program.
TEST(Program, IgnoresTheFileSizeSignal) {
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(env);
  program.start(ZORVEX_WINDOW_PATH, {});
  ASSERT_TRUE(program.waitForStarted(20000));
  const auto ignored = [&] {
    QFile status(QString("/proc/%1/status").arg(program.processId()));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (!line.startsWith("SigIgn:")) continue;
      const qulonglong mask = line.mid(7).trimmed().toULongLong(nullptr, 16);  // bit n-1: signal n
      return ((mask >> (SIGXFSZ - 1)) & 1) != 0;
    }
    return false;
  };
  EXPECT_TRUE(QTest::qWaitFor(ignored, 20000)) << "SIGXFSZ is not ignored";
  program.kill();
  program.waitForFinished(20000);
}

}  // namespace
}  // namespace zorvex
