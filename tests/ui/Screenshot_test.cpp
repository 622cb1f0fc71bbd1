// The window after a finished search and a finished copy run, saved as a PNG (the path
// is the first argument), with the checks that the picture makes by eye: nothing
// clipped, labels beside their controls, the two yellow depth lines one over the other.
#include <QAbstractButton>
#include <QFontInfo>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>

#include "../search/TempTree.h"
#include "Mp3Files.h"
#include "platform/Dispatcher.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/tagpane/TagPaneWidget.h"
#include "ui/window/Main.h"

namespace zorvex {
namespace {

// The controls of the page (or group) `container` that lie outside it or whose caption
// does not fit their width.
std::vector<std::string> Clipped(QWidget* container) {
  std::vector<std::string> found;
  for (QWidget* w : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!w->isVisible() || w->objectName().isEmpty()) continue;
    const std::string name = w->objectName().toStdString();
    if (!container->rect().contains(w->geometry())) found.push_back(name + " outside its container");
    const bool captioned = qobject_cast<QAbstractButton*>(w) != nullptr || qobject_cast<QLabel*>(w) != nullptr;
    if (!captioned) continue;
    // A push button's frame may overlap its padding, never its text.
    const auto* button = qobject_cast<QPushButton*>(w);
    const int needed = button != nullptr ? w->fontMetrics().horizontalAdvance(button->text().remove('&')) + 4
                                         : w->sizeHint().width();
    if (needed > w->width()) found.push_back(name + " caption clipped");
    if (w->fontMetrics().height() > w->height()) found.push_back(name + " caption cut in height");
  }
  return found;
}

TEST(Screenshot, WindowAfterAFinishedSearch) {
  const QStringList args = QCoreApplication::arguments();
  ASSERT_GE(args.size(), 2) << "usage: ui_screenshot FILE.png";
  TTempTree tree({"Rock/Queen - Innuendo.mp3", "Jazz/Blue in Green.mp3", "Jazz/Notes.txt", "Pop/Folder.jpg"});
  // A tagged MP3 with a cover, for the tag pane.
  QImage cover(300, 300, QImage::Format_RGB32);
  cover.fill(QColor(0x20, 0x30, 0x60));
  {
    QPainter painter(&cover);
    painter.setPen(QPen(QColor(0xE0, 0xB0, 0x30), 12));
    painter.drawEllipse(40, 40, 220, 220);
  }
  QByteArray png;
  QBuffer pngBuffer(&png);
  pngBuffer.open(QIODevice::WriteOnly);
  cover.save(&pngBuffer, "PNG");
  const test::TBytes mp3 = test::Mp3({{"TIT2", test::Latin1("Hells Bells")},
                                      {"TPE1", test::Latin1("AC DC")},
                                      {"TALB", test::Latin1("Back in Black")},
                                      {"TYER", test::Latin1("1980")},
                                      {"TRCK", test::Latin1("1")},
                                      {"TCON", test::Latin1("(17)")},
                                      {"APIC", test::CoverBody("image/png", test::TBytes(png.begin(), png.end()))}});
  tree.AddFile("Rock/AC DC - Back in Black.mp3", std::string(mp3.begin(), mp3.end()));
  tree.AddFile("Rock/Long Song.mp3", std::string(5000, 'x'));
  TTempTree settings;
  TQtDispatcher dispatcher;
  SetDispatcher(&dispatcher);
  {
    TMainForm form(settings.Path("ZORVEX.INI"));
    form.SetText(ctLocation, tree.Root16());
    form.SetText(ctFilename, u"*.mp3;*.txt");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Logic().FindButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Logic().Scanlet()->Busy(); }, 10000)) << "the search did not end";
    EXPECT_EQ(form.Files1()->model()->rowCount(), 5);
    // A finished copy run by path depth in the log area.
    TTempTree destination;
    form.SetText(ctDestinationROOT, destination.Root16() + u"Collected");
    form.SetChecked(ctchkAutorAlbum, false);
    form.Logic().ButtonKopieClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Logic().RunActive(); }, 10000)) << "the copy did not end";
    EXPECT_EQ(form.Memo1()->toPlainText().count("\t=> \t"), 5);
    // The tagged MP3 chosen in the list: the tag pane shows its fields and cover.
    for (std::size_t row = 0; row < form.Logic().Files1().Count(); ++row)
      if (form.Logic().Files1().Name(row) == u"AC DC - Back in Black.mp3") form.Files1()->selectRow(int(row));
    TTagPaneWidget* pane = form.TagPane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->Logic().Reading() && pane->Field(tfTitle)->text() == "Hells Bells"; }, 10000));
    EXPECT_FALSE(pane->Cover()->pixmap().isNull());

    // Each page in turn: nothing outside its container, no caption cut off.
    auto* pages = form.findChild<QTabWidget*>("PageControl");
    for (int page = pages->count() - 1; page >= 0; --page) {
      pages->setCurrentIndex(page);
      QApplication::processEvents();
      SCOPED_TRACE(pages->tabText(page).toStdString());
      QWidget* sheet = pages->widget(page);
      EXPECT_EQ(Clipped(sheet), std::vector<std::string>{});
      if (page > 0) {  // the other pages beside the main picture: window-1x-page2.png...
        QString path = args[1];
        path.insert(path.lastIndexOf('.'), QString("-page%1").arg(page + 1));
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(pages->grab().save(path, "PNG"));
      }
      for (auto* group : sheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (group->objectName() == "Attributes" || group->objectName() == "FileSize")
          EXPECT_EQ(Clipped(group), std::vector<std::string>{}) << group->objectName().toStdString();
    }
    EXPECT_EQ(Clipped(form.findChild<QWidget*>("Panel2")), std::vector<std::string>{});

    // Where the test names the desktop's only fixed face (the start of its family name),
    // the sample lines are drawn in it.
    const QString sampleFamily = qEnvironmentVariable("ZORVEX_SAMPLE_FAMILY");
    const QString drawnIn = QFontInfo(form.ControlNamed("Label7")->font()).family();
    if (!sampleFamily.isEmpty()) EXPECT_TRUE(drawnIn.startsWith(sampleFamily)) << drawnIn.toStdString();

    // The digits stand over the sample path: same left edge, touching edges.
    const QRect six = form.ControlNamed("Label6")->geometry(), seven = form.ControlNamed("Label7")->geometry();
    EXPECT_EQ(six.left(), seven.left());
    EXPECT_EQ(six.bottom() + 1, seven.top());
    // A label above its edit starts where the edit starts (within 2 pixels of the layout).
    for (const auto& [label, control] : std::vector<std::pair<const char*, const char*>>{
             {"Label1", "Filename"}, {"Label3", "Phrase"}, {"Label2", "Location"}, {"Label4", "DestinationROOT"}}) {
      const QRect l = form.ControlNamed(label)->geometry(), c = form.ControlNamed(control)->geometry();
      EXPECT_LE(std::abs(l.left() - c.left()), int(2 * form.LayoutScale())) << label;
      EXPECT_LE(l.bottom(), c.top()) << label << " overlaps " << control;
    }

    QPixmap shot = form.grab();
    QDir().mkpath(QFileInfo(args[1]).absolutePath());
    ASSERT_TRUE(shot.save(args[1], "PNG"));
    std::printf("saved %s (%dx%d, device pixel ratio %.1f)\n", qPrintable(args[1]), shot.width(), shot.height(),
                shot.devicePixelRatio());
  }
  SetDispatcher(nullptr);
}

}  // namespace
}  // namespace zorvex
