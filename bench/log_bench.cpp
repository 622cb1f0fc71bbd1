// The log area under a fast run, on Qt's offscreen platform:
//   zorvex-log-bench [LINES]
// A run on a worker hands LINES log lines (default 100,000) as fast as it can; the window
// takes them in batches (TMainLogic's run output) and the peer, a plain log area, gets
// each line by its own queued call, the way a line-by-line hand-over would do it. For
// each: the seconds until the last line shows and the longest pause of the event loop (a
// 5 ms timer's longest gap: how long a click would wait). Three rounds in flipped order,
// medians and ratios; then the memory the log holds at its line limit.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/Dispatcher.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/window/Main.h"

namespace {

using namespace zorvex;

struct TFigures {
  double Seconds = 0;
  double LongestPause = 0;  // seconds
};

std::u16string Path(std::size_t row) {
  const std::string n = std::to_string(row);
  return u"/home/ann/Temp/ARTIST - ALBUM/track " + std::u16string(n.begin(), n.end()) + u".mp3";
}

// Resident memory of the process in MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs `until` through the event loop while a 5 ms timer measures its longest gap.
template <class F>
TFigures Watch(F&& start, const std::function<bool()>& until) {
  QElapsedTimer clock, sinceTick;
  qint64 longest = 0;
  QTimer ticks;
  ticks.callOnTimeout([&] { longest = std::max(longest, sinceTick.restart()); });
  ticks.start(5);
  clock.start();
  sinceTick.start();
  start();
  while (!until()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  longest = std::max(longest, sinceTick.elapsed());
  return {clock.nsecsElapsed() / 1e9, longest / 1e3};
}

TFigures Window(const QString& settings, std::size_t lines) {
  TMainForm form(settings.toStdString());
  form.show();
  form.Logic().SetCollectRuns({[lines](const TCopySettings&, const std::vector<TCopyRow>&, const TRunControl& c) {
                                 for (std::size_t row = 1; row <= lines && !c.Stop->load(); ++row)
                                   c.Log({row, lmDone, Path(row), {}});
                                 return TRunResult{};
                               },
                               RenameRun});
  const TFigures f = Watch([&] { form.Logic().ButtonKopieClick(); }, [&] { return !form.Logic().RunActive(); });
  if (std::size_t(form.Memo1()->blockCount()) != lines) std::fprintf(stderr, "window: lines lost\n"), std::exit(1);
  return f;
}

TFigures Peer(std::size_t lines) {
  QPlainTextEdit log;
  log.setLineWrapMode(QPlainTextEdit::NoWrap);
  log.setReadOnly(true);
  log.resize(875, 178);
  log.show();
  std::atomic<std::size_t> shown{0};
  std::thread worker;
  const TFigures f = Watch(
      [&] {
        worker = std::thread([&] {
          for (std::size_t row = 1; row <= lines; ++row) {
            const QString line = QString::fromStdU16String(TLogLine{row, lmDone, Path(row), {}}.Text());
            QMetaObject::invokeMethod(&log, [&log, &shown, line] {
              log.appendPlainText(line);
              ++shown;
            }, Qt::QueuedConnection);
          }
        });
      },
      [&] { return shown == lines; });
  worker.join();
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  QApplication app(argc, argv);
  TQtDispatcher dispatcher;
  SetDispatcher(&dispatcher);
  QTemporaryDir settings;
  const QString ini = settings.filePath("ZORVEX.INI");

  std::vector<double> ws, wp, ps, pp;
  for (int round = 0; round < 3; ++round) {
    const bool windowFirst = round % 2 == 0;
    for (int i = 0; i < 2; ++i) {
      if ((i == 0) == windowFirst) {
        const TFigures f = Window(ini, lines);
        ws.push_back(f.Seconds), wp.push_back(f.LongestPause);
      } else {
        const TFigures f = Peer(lines);
        ps.push_back(f.Seconds), pp.push_back(f.LongestPause);
      }
    }
  }
  std::printf("%zu lines         all shown (s)   longest pause (ms)\n", lines);
  std::printf("window (batches)  %12.3f   %16.1f\n", Median(ws), Median(wp) * 1e3);
  std::printf("peer (per line)   %12.3f   %16.1f\n", Median(ps), Median(pp) * 1e3);
  std::printf("ratio window/peer %12.3f   %16.3f\n", Median(ws) / Median(ps), Median(wp) / Median(pp));

  // The memory the log holds once full: the line limit keeps it there.
  const double before = ResidentMiB();
  {
    TMainForm form(ini.toStdString());
    form.show();
    constexpr std::size_t many = std::size_t(TMainForm::kLogLineLimit) * 3 / 2;
    form.Logic().SetCollectRuns({[](const TCopySettings&, const std::vector<TCopyRow>&, const TRunControl& c) {
                                   for (std::size_t row = 1; row <= many; ++row) c.Log({row, lmDone, Path(row), {}});
                                   return TRunResult{};
                                 },
                                 RenameRun});
    form.Logic().ButtonKopieClick();
    while (form.Logic().RunActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("%zu lines logged: the log keeps %d, resident memory +%.0f MiB\n", many,
                form.Memo1()->blockCount(), ResidentMiB() - before);
  }
  SetDispatcher(nullptr);
  return 0;
}
