// The window's desktop manners on Qt's offscreen platform: the keys of the search boxes
// and the results list, and Escape during a search.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTableView>
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>

#include "../search/TempTree.h"
#include "GatedScanlet.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "ui/Main.h"
#include "ui/QtDispatcher.h"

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

}  // namespace
}  // namespace zorvex
