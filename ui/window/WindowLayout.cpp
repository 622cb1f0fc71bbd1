#include "ui/window/WindowLayout.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "platform/ProfileFile.h"
#include "platform/Text.h"
#include "ui/results/ResultList.h"

namespace zorvex {
namespace {

constexpr std::u16string_view kSection = u"WINDOW";
// The splitters by their object names, which are also their keys.
constexpr const char16_t* kSplitters[] = {u"Splitter1", u"Splitter2", u"Splitter3"};
// A size beyond any screen: a larger value is no size this window had.
constexpr int kLargest = 100000;
// The least a part of the window is given between its splitters, in 96-dpi pixels: enough
// to see that it is there and to take the handle that gives it more room.
constexpr int kPartMinimum = 48;
// How much of a window's top edge must lie on a screen for the window to count as on it:
// enough to take its title bar with the mouse.
constexpr int kGrip = 64;

// Numbers separated by commas; nothing when any of them is no number in 0..kLargest
// (a leading "-" is allowed for places).
std::optional<std::vector<int>> Numbers(const std::u16string& text, bool places = false) {
  std::vector<int> numbers;
  const std::string bytes = ToUtf8(text);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = std::min(bytes.find(',', start), bytes.size());
    std::string_view item(bytes.data() + start, comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    int number = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), number);
    if (item.empty() || error != std::errc() || end != item.data() + item.size() || number > kLargest ||
        number < (places ? -kLargest : 0))
      return std::nullopt;
    numbers.push_back(number);
    if (comma == bytes.size()) return numbers;
    start = comma + 1;
  }
}

std::u16string Joined(const QList<int>& numbers) {
  std::string text;
  for (int number : numbers) {
    if (!text.empty()) text += ',';
    text += std::to_string(number);
  }
  return FromUtf8(text);
}

std::u16string Number(int number) { return FromUtf8(std::to_string(number)); }

// Wayland leaves the place of a window to the compositor: places are neither read nor
// kept there.
bool PlacesAllowed() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

class TReader {
 public:
  explicit TReader(std::string path) : fPath(std::move(path)) {}
  std::optional<std::vector<int>> Get(std::u16string_view key, std::size_t count, bool places = false) const {
    const std::u16string text = ReadProfileString(fPath, kSection, key, u"");
    auto numbers = Numbers(text, places);
    if (!numbers || numbers->size() != count) return std::nullopt;
    return numbers;
  }

 private:
  const std::string fPath;
};

}  // namespace

QRect PlaceOnScreens(const QRect& saved, bool keepPosition, const std::vector<QRect>& screens, const QSize& frame) {
  if (screens.empty()) return saved;
  const QRect* on = nullptr;
  for (const QRect& screen : screens) {
    const QRect top = QRect(saved.left(), saved.top(), saved.width(), 1).intersected(screen);
    if (keepPosition && on == nullptr && top.width() >= std::min(saved.width(), kGrip)) on = &screen;
  }
  const QRect& screen = on != nullptr ? *on : screens.front();
  const QSize size = saved.size().boundedTo(screen.size() - frame).expandedTo(QSize(1, 1));
  // The frame's sides and bottom edge are alike; the rest is the title bar.
  const int side = frame.width() / 2, title = frame.height() - side;
  QRect placed(saved.topLeft(), size);
  if (on == nullptr) {
    placed.moveCenter(screen.center());
    placed.translate(0, (title - side) / 2);  // the frame centred, title bar included
  } else if (size != saved.size()) {
    // Shrunk: the whole window onto the screen, its frame as well.
    placed.moveLeft(std::clamp(placed.left(), screen.left() + side, screen.right() + 1 - side - size.width()));
    placed.moveTop(std::clamp(placed.top(), screen.top() + title, screen.bottom() + 1 - side - size.height()));
  }
  return placed;
}

void RestoreWindowLayout(QWidget& window, QTableView& list, const std::string& settingsFile, double scale,
                         const std::function<void(int column, bool descending)>& restoreSort) {
  const TReader settings(settingsFile);
  if (const auto size = settings.Get(u"Width", 1), height = settings.Get(u"Height", 1);
      size && height && size->front() > 0 && height->front() > 0) {
    const auto left = settings.Get(u"Left", 1, true), top = settings.Get(u"Top", 1, true);
    const bool keep = PlacesAllowed() && left && top;
    const QRect saved(keep ? left->front() : 0, keep ? top->front() : 0, size->front(), height->front());
    std::vector<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
      if (screen != QGuiApplication::primaryScreen()) screens.push_back(screen->availableGeometry());
    window.setGeometry(PlaceOnScreens(saved, keep, screens, kFrameRoom));
    window.layout()->activate();  // the splitters take their share of the new size first
  }
  const int least = int(std::lround(kPartMinimum * scale));
  for (const char16_t* name : kSplitters) {
    auto* splitter = window.findChild<QSplitter*>(QString::fromUtf16(name));
    if (splitter == nullptr) continue;
    // Whatever sizes the file gives (a 0, or one out of all proportion to the others), the
    // splitter keeps each part at its minimum, now and whenever the window is resized. A
    // part without a minimum of its own has its layout's (a splitter inside: its parts'),
    // which stays where it is large enough.
    const bool vertical = splitter->orientation() == Qt::Vertical;
    for (int i = 0; i < splitter->count(); ++i) {
      QWidget* part = splitter->widget(i);
      const int own = vertical ? part->minimumHeight() : part->minimumWidth();
      const int hint = vertical ? part->minimumSizeHint().height() : part->minimumSizeHint().width();
      if ((own > 0 ? own : hint) >= least) continue;
      if (vertical) part->setMinimumHeight(least);
      else part->setMinimumWidth(least);
    }
    if (const auto sizes = settings.Get(name, std::size_t(splitter->count()))) splitter->setSizes({sizes->begin(), sizes->end()});
  }
  QHeaderView* header = list.horizontalHeader();
  if (const auto widths = settings.Get(u"Columns", TResultList::rcColumnCount)) {
    for (int c = 0; c < TResultList::rcColumnCount; ++c)
      if ((*widths)[std::size_t(c)] > 0) header->resizeSection(c, (*widths)[std::size_t(c)]);
  }
  const auto column = settings.Get(u"SortedColumn", 1, true), descending = settings.Get(u"Descending", 1);
  if (column && descending && column->front() >= -1 && column->front() < TResultList::rcColumnCount &&
      descending->front() <= 1) {
    restoreSort(column->front(), descending->front() == 1);
    header->setSortIndicatorShown(column->front() >= 0);
    header->setSortIndicator(column->front(), descending->front() == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
  if (const auto maximized = settings.Get(u"Maximized", 1); maximized && maximized->front() == 1)
    window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

bool SaveWindowLayout(const QWidget& window, const QTableView& list, const std::string& settingsFile, int sortedColumn,
                      bool descending) {
  // The size and place it has when not maximized, for the next start to go back to.
  const QRect normal = window.normalGeometry();
  std::vector<std::pair<std::u16string, std::u16string>> values;
  if (!normal.isEmpty()) {
    values.emplace_back(u"Width", Number(normal.width()));
    values.emplace_back(u"Height", Number(normal.height()));
    if (PlacesAllowed()) {
      values.emplace_back(u"Left", Number(normal.left()));
      values.emplace_back(u"Top", Number(normal.top()));
    }
  }
  values.emplace_back(u"Maximized", Number(window.isMaximized() ? 1 : 0));
  for (const char16_t* name : kSplitters)
    if (const auto* splitter = window.findChild<QSplitter*>(QString::fromUtf16(name)))
      values.emplace_back(name, Joined(splitter->sizes()));
  const QHeaderView* header = list.horizontalHeader();
  QList<int> widths;
  for (int c = 0; c < TResultList::rcColumnCount; ++c) widths.append(header->sectionSize(c));
  values.emplace_back(u"Columns", Joined(widths));
  values.emplace_back(u"SortedColumn", Number(sortedColumn));
  values.emplace_back(u"Descending", Number(descending ? 1 : 0));

  std::vector<TProfileEntry> entries;
  for (const auto& [key, value] : values) entries.emplace_back(key, value);
  return WriteProfileStrings(settingsFile, kSection, entries);
}

}  // namespace zorvex
