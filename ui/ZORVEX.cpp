// zorvex: the program entry. Builds the search engine's tables, then the main window,
// and runs the event loop until the window closes.
//
//   zorvex [--start] [FOLDER]
//
// FOLDER replaces the text of "Location" for this run; --start presses "Start seaching"
// once the window is shown. Without arguments the window starts from its settings.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "platform/Path.h"
#include "platform/Reporter.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/window/Main.h"

namespace {

constexpr const char* kUsage =
    "usage: zorvex [--start] [FOLDER]\n"
    "Opens the Zorvex window.\n"
    "  FOLDER      search this folder instead of the stored location\n"
    "  --start     start searching once the window is shown\n"
    "  --help      show this help\n"
    "  --version   show the version\n"
    "The command-line tool is zorvex-cli (zorvex-cli --help).\n";

struct TArguments {
  bool Start = false;
  std::optional<std::string> Folder;
};

// Qt reports a display it cannot open with a warning and a fatal error with a page of
// advice: say it in one line instead, and end without a crash dump. Only installed
// while the application object is being made.
void OnQtStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == 0) display = std::getenv("DISPLAY");
    std::fprintf(stderr, "zorvex: cannot open the display '%s'\n", display != nullptr ? display : "");
    std::_Exit(1);
  }
  const bool platformNoise = (context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0) ||
                             message.startsWith(QLatin1String("Could not load the Qt platform plugin"));
  if (!platformNoise) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != 0 && std::strncmp(platform, "xcb", 3) != 0 &&
      std::strncmp(platform, "wayland", 7) != 0)
    return true;  // offscreen, vnc, ...: no display needed
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  TArguments args;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (options && arg == "--version") {
      std::printf("zorvex %s\n", ZORVEX_VERSION);
      return 0;
    } else if (options && arg == "--start") {
      args.Start = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "zorvex: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (!args.Folder) {
      args.Folder = arg;
    } else {
      std::fprintf(stderr, "zorvex: one folder only ('%s' is one too many)\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (!HasDisplay()) {
    std::fputs("zorvex: no display to open the window on (DISPLAY is not set); zorvex-cli works without one\n",
               stderr);
    return 1;
  }

  // A file size limit (ulimit -f) then fails the copy that meets it with "(3!) " instead
  // of ending the program.
  ::signal(SIGXFSZ, SIG_IGN);

  qInstallMessageHandler(OnQtStartMessage);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  qInstallMessageHandler(nullptr);
  QApplication::setApplicationName(QStringLiteral("Zorvex"));
  QApplication::setApplicationVersion(QStringLiteral(ZORVEX_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("zorvex"));

  zorvex::TQtDispatcher dispatcher;
  zorvex::SetDispatcher(&dispatcher);
  int status = 0;
  {
    zorvex::TMainForm form;
    // Later reports of a run go to the log area; a queued one that comes after the
    // window has gone is dropped.
    zorvex::InstallWindowReporter([window = QPointer<zorvex::TMainForm>(&form)](const std::u16string& line) {
      if (window) window->Logic().AppendLog(line);
    });
    if (args.Folder)
      form.Logic().SetLocationForThisRun(zorvex::ExpandFileName(zorvex::DecodeFileName(*args.Folder)));
    form.show();
    if (args.Start)
      QTimer::singleShot(0, &form, [&form] { form.Guard([&form] { form.Logic().FindButtonClick(); }); });
    status = QApplication::exec();
  }
  zorvex::SetReporter({});
  zorvex::SetDispatcher(nullptr);
  return status;
}
