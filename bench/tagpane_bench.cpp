// The tag pane while the current row walks through the list, on Qt's offscreen platform:
//   zorvex-tagpane-bench FOLDER [COUNT]
// makes COUNT (default 1,000) MP3 files in FOLDER, each with its own 500 KB JPEG cover,
// lists them in the shown window, and moves the current row from the first to the last,
// twice: with the pane hidden (the peer) and shown. For each walk it prints the longest
// time the window's thread was busy at one go, the busy time of the slowest step, the
// whole walk's time, and the peak memory of the process so far:
//   walk-hidden|walk-shown  longest-busy-ms  p99-busy-ms  longest-busy-cpu-ms  slowest-step-ms  walk-seconds  peak-KiB
// (the wall clock of one slice of work, and the processor time the window's thread spent
// in it: on a loaded machine the first also counts the time the thread waited for a processor)
// A shown step ends when the pane shows that row's cover. The settings go to a temporary
// file. The pane keeps at most TTagPane::kCachedPictures decoded covers.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>
#include <vector>
#include <string>

#include "platform/Dispatcher.h"
#include "platform/FileNames.h"
#include "tags/FileFacts.h"
#include "ui/runs/QtDispatcher.h"
#include "ui/tagpane/TagPaneWidget.h"
#include "ui/window/Main.h"

namespace {

using namespace zorvex;

std::string SyncSafe(std::uint32_t v) {
  return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
std::string BigEndian(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string Frame(const std::string& id, const std::string& body) { return id + BigEndian(std::uint32_t(body.size())) + std::string(2, '\0'); }

// A JPEG of noise of about 500 KB: decoding it is real work.
QByteArray NoiseJpeg() {
  QImage image(900, 900, QImage::Format_RGB32);
  std::mt19937 random(20261215);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(random() % 256, (x + y) % 256, random() % 64));
  QByteArray bytes;
  for (int quality = 90; quality > 10; quality -= 5) {
    bytes.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    if (bytes.size() <= 520 * 1024) break;
  }
  return bytes;
}

void MakeFiles(const std::string& folder, int count) {
  std::filesystem::create_directories(folder);
  const QByteArray jpeg = NoiseJpeg();
  std::string audio;
  for (int i = 0; i < 40; ++i) audio += std::string("\xFF\xFB\x90\x44", 4) + std::string(413, '\0');
  for (int i = 0; i < count; ++i) {
    // Bytes after the picture's end marker make each cover a picture of its own.
    const std::string cover = jpeg.toStdString() + "file " + std::to_string(i);
    std::string body;
    auto text = [&](const char* id, const std::string& value) {
      const std::string content = std::string(1, '\0') + value;
      body += Frame(id, content) + content;
    };
    text("TIT2", "Track " + std::to_string(i));
    text("TPE1", "Artist " + std::to_string(i % 37));
    text("TALB", "Album " + std::to_string(i % 91));
    const std::string picture = std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + "\x03" + std::string(1, '\0') + cover;
    body += Frame("APIC", picture) + picture;
    const std::string tag = std::string("ID3\x03\0\0", 6) + SyncSafe(std::uint32_t(body.size())) + body;
    char name[32];
    std::snprintf(name, sizeof name, "/%04d.mp3", i);
    std::ofstream(folder + name, std::ios::binary) << tag << audio;
  }
}

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Runs the window's events until `done`, timing every slice of work on its thread.
struct TBusy {
  double Longest = 0;     // ms, one slice, wall clock
  double LongestCpu = 0;  // ms, one slice, the thread's processor time
  double Step = 0;        // ms, this step's slices together
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class F>
void RunUntil(F done, TBusy& busy) {
  QElapsedTimer slice;
  while (!done()) {
    slice.start();
    const double cpu = ThreadCpuMs();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const double ms = slice.nsecsElapsed() / 1e6;
    busy.Longest = std::max(busy.Longest, ms);
    busy.LongestCpu = std::max(busy.LongestCpu, ThreadCpuMs() - cpu);
    busy.Step += ms;
    if (!done()) QThread::usleep(200);  // the window idle, waiting for the reader
  }
}

void Walk(TMainForm& form, bool shown) {
  auto* box = static_cast<QCheckBox*>(form.Control(ctShowTags));
  if (box->isChecked() != shown) box->click();
  TTagPaneWidget* pane = form.TagPane();
  const int rows = int(form.Logic().Files1().Count());
  form.Files1()->selectRow(0);
  // The first row untimed: the first show lays the pane's widgets out once.
  TBusy first;
  RunUntil([&] { return !shown || (!pane->Logic().Reading() && pane->Field(tfTitle)->text() == "Track 0"); }, first);
  double longest = 0, longestCpu = 0, slowestStep = 0;
  std::vector<double> steps;  // each step's longest slice, wall clock
  QElapsedTimer walk;
  walk.start();
  for (int row = 1; row < rows; ++row) {
    TBusy busy;
    QElapsedTimer select;
    select.start();
    const double cpu = ThreadCpuMs();
    form.Files1()->selectRow(row);  // the list's own work on the key press
    busy.Longest = busy.Step = select.nsecsElapsed() / 1e6;
    busy.LongestCpu = ThreadCpuMs() - cpu;
    const QString title = QStringLiteral("Track %1").arg(row);
    RunUntil([&] { return !shown || (!pane->Logic().Reading() && pane->Field(tfTitle)->text() == title); }, busy);
    steps.push_back(busy.Longest);
    longest = std::max(longest, busy.Longest);
    longestCpu = std::max(longestCpu, busy.LongestCpu);
    slowestStep = std::max(slowestStep, busy.Step);
  }
  std::sort(steps.begin(), steps.end());
  const double p99 = steps.empty() ? 0 : steps[steps.size() * 99 / 100];
  std::printf("%s %.2f %.2f %.2f %.2f %.3f %ld\n", shown ? "walk-shown" : "walk-hidden", longest, p99, longestCpu,
              slowestStep, walk.nsecsElapsed() / 1e9, PeakKiB());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zorvex-tagpane-bench FOLDER [COUNT]\n");
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string folder = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  MakeFiles(folder, count);
  QTemporaryDir settings;
  TQtDispatcher dispatcher;
  SetDispatcher(&dispatcher);
  {
    TMainForm form(QFile::encodeName(settings.filePath("ZORVEX.INI")).toStdString());
    form.SetText(ctDestinationROOT, DecodeFileName(folder + "/collected"));
    form.show();
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/%04d.mp3", i);
      const auto entry = DescribeFile(DecodeFileName(folder + name));
      if (entry) form.Logic().Files1().Append(DecodeFileName(folder + "/"), *entry);
    }
    Walk(form, false);
    Walk(form, true);
    std::printf("covers-kept %zu\n", TTagPane::kCachedPictures);
  }
  SetDispatcher(nullptr);
  return 0;
}
