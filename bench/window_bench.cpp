// The window's side of bench/window_bench.py, on Qt's offscreen platform (or the one
// QT_QPA_PLATFORM names):
//   zorvex-window-bench search LOCATION MASK   a threaded search into the shown window
//   zorvex-window-bench rows N                 N rows appended to the shown list, then
//                                              sorted by each column in turn
// Prints one line of figures per step ("name seconds [count]"); the settings go to a
// temporary file, never beside the program.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/window/Main.h"

namespace {

using namespace zorvex;

int Search(TMainForm& form, const char* location, const char* mask) {
  form.SetText(ctLocation, DecodeFileName(location));
  form.SetText(ctFilename, DecodeFileName(mask));
  form.SetChecked(ctThreaded, true);
  QElapsedTimer timer;
  timer.start();
  form.Logic().FindButtonClick();
  while (form.Logic().Scanlet()->Busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double seconds = timer.nsecsElapsed() / 1e9;
  std::printf("search %.3f %zu %d\n", seconds, form.Logic().Files1().Count(), form.Logic().Folders());
  return 0;
}

int Rows(TMainForm& form, std::size_t count) {
  // The data first, untimed: 10,000 folders, names and sizes of every kind.
  std::mt19937 random(20261215);
  const char* words[] = {"alpha", "Bravo", "CHARLIE", "delta", "Echo", "foxtrot", "Golf", "hotel", "India", "juliet"};
  std::vector<std::u16string> folders;
  for (int i = 0; i < 10000; ++i)
    folders.push_back(DecodeFileName("/tmp/zorvex-bench-tree/" + std::string(words[i % 10]) + " " + std::to_string(i) +
                                     "/" + words[(i / 10) % 10] + " " + std::to_string(i * 7) + "/"));
  std::vector<std::uint32_t> folderOf(count);
  std::vector<TSearchRec> matches(count);
  for (std::size_t i = 0; i < count; ++i) {
    folderOf[i] = std::uint32_t(i * 10000 / count);
    TSearchRec& rec = matches[i];
    rec.Name = DecodeFileName(std::string(words[random() % 10]) + " " + std::to_string(random() % 100000) + " track.mp3");
    rec.Attr = random() % 50 == 0 ? 0x10 : 0x20;
    rec.Size = std::int64_t(random() % (64u << 20));
    const std::uint32_t date = ((20 + random() % 25) << 9) | ((1 + random() % 12) << 5) | (1 + random() % 28);
    const std::uint32_t time = ((random() % 24) << 11) | ((random() % 60) << 5) | (random() % 30);
    rec.Time = std::int32_t(date << 16 | time);
  }
  std::vector<std::u16string> batchFolders;
  std::vector<std::uint32_t> batchFolderOf;
  std::vector<TSearchRec> batch;

  // Appended as a threaded search hands them over: in batches, the view shown.
  // The processor time too: on a busy machine it tells the list's own cost apart from
  // the wait for a processor.
  auto cpuSeconds = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
  };
  const double cpuStart = cpuSeconds();
  QElapsedTimer timer;
  timer.start();
  constexpr std::size_t kBatch = 65536;
  for (std::size_t first = 0; first < count; first += kBatch) {
    const std::size_t last = std::min(count, first + kBatch);
    batchFolders.assign(folders.begin() + folderOf[first], folders.begin() + folderOf[last - 1] + 1);
    batchFolderOf.clear();
    for (std::size_t i = first; i < last; ++i) batchFolderOf.push_back(folderOf[i] - folderOf[first]);
    batch.assign(std::make_move_iterator(matches.begin() + first), std::make_move_iterator(matches.begin() + last));
    form.Logic().Files1().AppendBatch(batchFolders, batchFolderOf, batch);
    QCoreApplication::processEvents();
  }
  // Taken before the bench's own input is freed, which is no work of the list.
  const double appendSeconds = timer.nsecsElapsed() / 1e9, appendProcessor = cpuSeconds() - cpuStart;
  std::vector<TSearchRec>().swap(matches);
  std::vector<TSearchRec>().swap(batch);
  std::printf("append %.3f %zu\n", appendSeconds, form.Logic().Files1().Count());
  std::printf("append-processor %.3f\n", appendProcessor);

  const char* names[] = {"sort-name", "sort-location", "sort-size", "sort-modified"};
  for (int column = 0; column < 4; ++column) {
    timer.restart();
    form.Logic().SourceFColumnClick(column);
    QCoreApplication::processEvents();  // the view shows the sorted rows
    std::printf("%s %.3f\n", names[column], timer.nsecsElapsed() / 1e9);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: zorvex-window-bench search LOCATION MASK | rows N\n", stderr);
    return 2;
  }
  // Offscreen unless a platform is asked for (a display with a screen reader's bus).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  TQtDispatcher dispatcher;
  SetDispatcher(&dispatcher);
  QTemporaryDir settings;
  int status = 2;
  {
    TMainForm form((settings.path() + "/ZORVEX.INI").toStdString());
    form.show();
    QCoreApplication::processEvents();
    const std::string mode = argv[1];
    if (mode == "search" && argc == 4) status = Search(form, argv[2], argv[3]);
    if (mode == "rows") status = Rows(form, std::size_t(std::strtoull(argv[2], nullptr, 10)));
  }
  SetDispatcher(nullptr);
  return status;
}
