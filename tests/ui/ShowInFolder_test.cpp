// "Show in folder" on a private session bus (the test runs under dbus-run-session with a
// bus of its own that starts no services): the file manager's ShowItems call with the
// file's URI, and the folder opened through xdg-open when no file manager answers.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QMenu>
#include <QTableView>
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <gtest/gtest.h>

#include "../search/TempTree.h"
#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "ui/desktop/ShowInFolder.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/window/Main.h"

namespace zorvex {
namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";

// A file manager for tests: owns the FileManager1 name on the session bus through a
// connection of its own, records each ShowItems call and answers as told.
class TFakeFileManager final : public QDBusVirtualObject {
 public:
  enum TAnswer { faReply, faError, faSilent };
  struct TCall {
    QString Signature;
    QStringList Uris;
    QString StartupId;
  };

  explicit TFakeFileManager(TAnswer answer)
      : fAnswer(answer), fBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-file-manager")) {
    Registered = fBus.registerVirtualObject(kPath, this) && fBus.registerService(kService);
  }
  ~TFakeFileManager() override {
    fBus.unregisterService(kService);
    fBus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus("fake-file-manager");
  }

  bool Registered = false;
  std::vector<TCall> Calls() {
    std::lock_guard<std::mutex> lock(fLock);
    return fCalls;
  }

  QString introspect(const QString&) const override { return {}; }
  // Called on the bus's own thread.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kService || message.member() != "ShowItems") return false;
    const QList<QVariant> arguments = message.arguments();
    {
      std::lock_guard<std::mutex> lock(fLock);
      fCalls.push_back({message.signature(), arguments.value(0).toStringList(), arguments.value(1).toString()});
    }
    if (fAnswer == faReply) connection.send(message.createReply());
    if (fAnswer == faError) connection.send(message.createErrorReply("org.freedesktop.DBus.Error.Failed", "no window"));
    return true;
  }

 private:
  const TAnswer fAnswer;
  QDBusConnection fBus;
  std::mutex fLock;
  std::vector<TCall> fCalls;
};

// A recording xdg-open first on PATH while it lives: it writes its argument and its
// working folder into `Out`.
class TFakeOpener {
 public:
  TFakeOpener() : fOldPath(qgetenv("PATH")) {
    fBin.AddFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$0.tmp\"\npwd -P >> \"$0.tmp\"\nmv \"$0.tmp\" '" +
                                     Out + "'\n");
    fBin.SetMode("bin/xdg-open", 0755);
    qputenv("PATH", QByteArray::fromStdString(fBin.Path("bin")) + ":" + fOldPath);
  }
  ~TFakeOpener() { qputenv("PATH", fOldPath); }

  bool Ran() const { return std::filesystem::exists(Out); }
  std::string Output() const {
    std::ifstream in(Out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  TTempTree fBin{"bin/"};
  const QByteArray fOldPath;

 public:
  const std::string Out = fBin.Path("opened.txt");
};

// Until the answer of every ShowItems call `context` made has been handled.
bool AnswersHandled(QObject& context) {
  return QTest::qWaitFor([&] { return context.findChildren<QDBusPendingCallWatcher*>().isEmpty(); }, 10000);
}

class ShowInFolderTest : public testing::Test {
 protected:
  ShowInFolderTest() {
    SetDispatcher(&fDispatcher);
    Form = std::make_unique<TMainForm>(fSettings.Path("ZORVEX.INI"));
    Form->SetText(ctLocation, Files.Root16());
    Form->show();
  }
  ~ShowInFolderTest() override {
    Form.reset();
    SetDispatcher(nullptr);
  }

  // Searches, sorts the rows by name ("a.mp3", "x y.mp3") and selects the second.
  void SearchAndSelectSecond() {
    Form->Logic().FindButtonClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->Logic().Scanlet() != nullptr && !Form->Logic().Scanlet()->Busy(); }, 10000));
    Form->Logic().SourceFColumnClick(0);
    ASSERT_EQ(Form->Files1()->model()->rowCount(), 2);
    Form->Files1()->selectRow(1);
  }
  void ShowInFolder() {
    QAction* action = Form->PopupMenu1()->findChild<QAction*>("Showinfolder1");
    ASSERT_NE(action, nullptr);
    action->trigger();
  }

  TTempTree Files{"Rock/a.mp3", "caf\xe9/x y.mp3"};
  std::unique_ptr<TMainForm> Form;

 private:
  TQtDispatcher fDispatcher;
  TTempTree fSettings;
};

TEST_F(ShowInFolderTest, TheFileManagerShowsTheSelectedFileByItsOwnBytes) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus: run under dbus-run-session";
  TFakeFileManager manager(TFakeFileManager::faReply);
  ASSERT_TRUE(manager.Registered);
  TFakeOpener opener;
  SearchAndSelectSecond();
  const QList<QAction*> items = Form->PopupMenu1()->actions();
  ASSERT_GE(items.size(), 2);
  EXPECT_EQ(items[items.size() - 2]->text(), "Copy files");
  EXPECT_EQ(items.back()->text(), "Show in folder");
  ShowInFolder();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.Calls().empty(); }, 10000)) << "the file manager was not called";
  ASSERT_TRUE(AnswersHandled(*Form));
  const std::vector<TFakeFileManager::TCall> calls = manager.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Signature, "ass");
  EXPECT_EQ(calls[0].Uris, QStringList{QString::fromStdString("file://" + Files.Root() + "caf%E9/x%20y.mp3")});
  EXPECT_EQ(calls[0].StartupId, "");
  EXPECT_FALSE(opener.Ran()) << "the folder was opened although the file manager answered";
}

// Without a file manager that answers, the row's folder opens through xdg-open, by its
// bytes and in it.
TEST_F(ShowInFolderTest, WithoutAnAnsweringFileManagerTheFolderOpens) {
  const struct {
    const char* Name;
    std::optional<TFakeFileManager::TAnswer> Manager;
  } cases[] = {{"no file manager on the bus", std::nullopt}, {"an error reply", TFakeFileManager::faError}};
  const std::string folder = Files.Path("caf\xe9/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<TFakeFileManager> manager;
    if (c.Manager) {
      manager.emplace(*c.Manager);
      ASSERT_TRUE(manager->Registered);
    }
    TFakeOpener opener;
    SearchAndSelectSecond();
    ShowInFolder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener.Ran(); }, 10000)) << "the folder was not opened";
    EXPECT_EQ(opener.Output(), folder + "\n" + folder.substr(0, folder.size() - 1) + "\n");
    if (manager) EXPECT_EQ(manager->Calls().size(), 1u);
  }
}

// The fallback runs once when no answer comes in time or there is no bus, and never after
// an answer.
TEST(ShowItemInFileManager, RunsTheFallbackOnlyWhenNoFileManagerAnswers) {
  const struct {
    const char* Name;
    std::optional<TFakeFileManager::TAnswer> Manager;
    bool NoBus;
    int Timeout;
    bool FallsBack;
  } cases[] = {
      {"answered", TFakeFileManager::faReply, false, kShowItemsTimeout, false},
      {"no answer in time", TFakeFileManager::faSilent, false, 300, true},
      {"no bus", std::nullopt, true, kShowItemsTimeout, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<TFakeFileManager> manager;
    if (c.Manager) manager.emplace(*c.Manager);
    const QDBusConnection bus = c.NoBus ? QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus")
                                        : QDBusConnection::sessionBus();
    QObject context;
    int fallbacks = 0;
    ShowItemInFileManager(bus, "/music/a.mp3", &context, [&] { ++fallbacks; }, c.Timeout);
    if (c.FallsBack) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return fallbacks > 0; }, 10000)) << "no fallback";
    }
    ASSERT_TRUE(AnswersHandled(context));
    QCoreApplication::processEvents();
    EXPECT_EQ(fallbacks, c.FallsBack ? 1 : 0);
    if (manager) EXPECT_EQ(manager->Calls().size(), 1u);
  }
  QDBusConnection::disconnectFromBus("no-bus");
}

}  // namespace
}  // namespace zorvex
