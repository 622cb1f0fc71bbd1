#include "ui/window/Main.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <cmath>
#include <map>

#include "platform/FileNames.h"
#include "platform/Process.h"
#include "platform/ProfileFile.h"
#include "platform/Text.h"
#include "ui/desktop/DesktopActions.h"
#include "ui/results/ResultsModel.h"
#include "ui/tagpane/TagPaneWidget.h"
#include "ui/window/Animation.h"
#include "ui/window/SizeBox.h"
#include "ui/window/WindowLayout.h"

namespace zorvex {

namespace {

QString Q(std::u16string_view s) { return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size())); }
std::u16string U(const QString& s) { return s.toStdU16String(); }

const QDate kDayZero(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;

// Keeps the controls of a container at their layout places, scaled, with their anchors:
// a stretching control keeps its distance to both side edges, a right one to the right.
class TAnchors final : public QObject {
 public:
  TAnchors(QWidget* container, int designWidth, double scale)
      : QObject(container), fContainer(container), fDesignWidth(designWidth), fScale(scale) {
    container->installEventFilter(this);
  }
  void Place(QWidget* widget, const TControlSpec& spec) { fItems.push_back({widget, &spec}); }
  void Apply() {
    const int delta = fContainer->width() - int(std::lround(fDesignWidth * fScale));
    for (const auto& [widget, spec] : fItems) {
      const QSize hint = widget->sizeHint();
      int x = int(std::lround(spec->Left * fScale));
      int w = spec->Width > 0 ? int(std::lround(spec->Width * fScale)) : hint.width();
      const int h = spec->Height > 0 ? int(std::lround(spec->Height * fScale)) : hint.height();
      if (spec->Anchor == akStretch) w = std::max(0, w + delta);
      if (spec->Anchor == akRight) x += delta;
      widget->setGeometry(x, int(std::lround(spec->Top * fScale)), w, h);
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == fContainer && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) Apply();
    return false;
  }

 private:
  QWidget* fContainer;
  int fDesignWidth;
  double fScale;
  std::vector<std::pair<QWidget*, const TControlSpec*>> fItems;
};

// The locale's date format with the year in four digits: a two-digit year typed as
// "99" would be taken for 2099.
QString FourDigitYears(QString format) {
  static const QRegularExpression twoDigits(QStringLiteral("(?<!y)yy(?!y)"));
  return format.replace(twoDigits, QStringLiteral("yyyy"));
}

// The label whose text names a control for screen readers, where no caption does.
const std::map<std::string, std::string> kNamedBy = {
    {"Filename", "Label1"},     {"Phrase", "Label3"},        {"Location", "Label2"},  {"DestinationROOT", "Label4"},
    {"PathDepth", "Label5"},    {"AfterDate", "AD"},         {"AfterTime", "AT"},     {"BeforeDate", "BD"},
    {"BeforeTime", "BT"},       {"SizeMinEdit", "Label11"},  {"SizeMin", "Label11"},  {"SizeMaxEdit", "Label10"},
    {"SizeMax", "Label10"}};

}  // namespace

// The top-level window is announced as an application window with its caption, not as
// an anonymous part of another one.
QAccessibleInterface* MainWindowAccessible(const QString& className, QObject* object) {
  // The window has no meta-object of its own: it is asked for as a plain widget.
  auto* form = dynamic_cast<TMainForm*>(object);
  if (className != QLatin1String("QWidget") || form == nullptr) return nullptr;
  return new QAccessibleWidget(form, QAccessible::Window);
}

TMainForm::TMainForm(std::string settingsFile) : fSettingsFile(std::move(settingsFile)) {
  static const bool factoryInstalled = (QAccessible::installFactory(MainWindowAccessible), true);
  (void)factoryInstalled;
  fLogic = std::make_unique<TMainLogic>(*this);
  // Places are 96-dpi pixels; Qt's own scaling (QT_SCALE_FACTOR, the screen's device
  // pixel ratio) comes on top, and a screen of higher logical dpi scales them here.
  fScale = std::max(1.0, logicalDpiY() / 96.0);
  QString longTime = QLocale().timeFormat(QLocale::LongFormat);
  longTime.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));  // no time zone name
  fLongTimeFormat = longTime.trimmed();
  // File dates span more than a century of a library's life: "03.04.05" says too little.
  fShortDateFormat = FourDigitYears(QLocale().dateFormat(QLocale::ShortFormat));
  fTimeFormatter = TTimeFormatter(QLocale(), fLongTimeFormat);

  setObjectName("MainForm");
  QFont font = QApplication::font();
  font.setPointSizeF(8);
  setFont(font);
  setWindowIcon(TAnimate::ProgramIcon());
  BuildWindow();
  BuildControls();
  FitFont();
  Connect();
  ConnectDesktopActions(DesktopWiring());
  fTagPane = new TTagPaneWidget(TagPaneWiring(), fSplitterTags);
  SetTabOrder();

  // Client area 875 x 741 at 96 dpi, within the screen, centred on it.
  const QRect screen = this->screen() != nullptr ? this->screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
  const QSize wanted(int(875 * fScale), int(741 * fScale));
  const QSize size = wanted.boundedTo(screen.size() - kFrameRoom);
  setMinimumSize(int(420 * fScale), int(220 * fScale));
  resize(size);
  move(screen.center() - QPoint(size.width() / 2, size.height() / 2));
  layout()->activate();
  const int handles = 2 * fSplitter2->handleWidth();
  const int statusHeight = fStatusBar->height();
  const int panelHeight = int(353 * fScale), memoHeight = int(178 * fScale);
  const int listHeight = std::max(0, size.height() - statusHeight - handles - panelHeight - memoHeight);
  fSplitter2->setSizes({panelHeight, listHeight + memoHeight + fSplitter1->handleWidth()});
  fSplitter1->setSizes({listHeight, memoHeight});
  fSplitter3->setSizes({size.width() - int(178 * fScale) - fSplitter3->handleWidth(), int(178 * fScale)});
  const int paneWidth = int(260 * fScale);
  fSplitterTags->setSizes({size.width() - paneWidth - fSplitterTags->handleWidth(), paneWidth});
  {
    // Every part's keys from one reading of the settings file.
    const TProfileSession settings(SettingsFileName());
    fTagPane->Logic().LoadSettings();  // its width, now that the splitter has one
    // As the user left it, where the settings file says.
    RestoreWindowLayout(*this, *fFiles1, SettingsFileName(), fScale,
                        [this](int column, bool descending) { fLogic->RestoreSortState(column, descending); });
    Guard([this] { fLogic->FormCreate(); });
  }
}

TMainForm::~TMainForm() {
  // The logic stops a running search and releases its components; the model goes first,
  // so that rows handed over meanwhile reach the list alone. The tag pane goes before both.
  delete fTagPane;
  fTagPane = nullptr;
  fFiles1->setModel(nullptr);
  delete fModel;
  fModel = nullptr;
  fLogic.reset();
}

void TMainForm::BuildWindow() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  const int handle = int(std::lround(8 * fScale));

  fSplitter2 = new QSplitter(Qt::Vertical, this);
  fSplitter2->setObjectName("Splitter2");
  fSplitter2->setHandleWidth(handle);
  fSplitter2->setChildrenCollapsible(false);

  fPanel1 = new QWidget(fSplitter2);
  fPanel1->setObjectName("Panel1");
  auto* panelLayout = new QHBoxLayout(fPanel1);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  fSplitter3 = new QSplitter(Qt::Horizontal, fPanel1);
  fSplitter3->setObjectName("Splitter3");
  fSplitter3->setHandleWidth(handle);
  fSplitter3->setChildrenCollapsible(false);
  panelLayout->addWidget(fSplitter3);

  fPageControl = new QTabWidget(fSplitter3);
  fPageControl->setObjectName("PageControl");
  fPageControl->setTabPosition(QTabWidget::South);
  fPageControl->setFocusPolicy(Qt::NoFocus);
  fPageControl->tabBar()->setFocusPolicy(Qt::NoFocus);
  fPageControl->setUsesScrollButtons(true);
  fPageControl->setMinimumSize(1, 1);
  const std::pair<const char*, const char*> pages[] = {
      {"TabSheet1", "Name && Location"}, {"TabSheet3", "Date"}, {"TabSheet2", "Advanced"}};
  const TContainer containers[] = {cnTabSheet1, cnTabSheet3, cnTabSheet2};
  for (int i = 0; i < 3; ++i) {
    auto* page = new QWidget;
    page->setObjectName(pages[i].first);
    fPageControl->addTab(page, pages[i].second);
    fContainers[containers[i]] = page;
  }
  auto* panel2 = new QWidget(fSplitter3);
  panel2->setObjectName("Panel2");
  panel2->setMinimumSize(1, 1);
  fContainers[cnPanel2] = panel2;
  fSplitter3->setStretchFactor(0, 1);
  fSplitter3->setStretchFactor(1, 0);

  // The list with the log beneath it, and the tag pane beside both.
  fSplitterTags = new QSplitter(Qt::Horizontal, fSplitter2);
  fSplitterTags->setObjectName("SplitterTags");
  fSplitterTags->setHandleWidth(handle);
  fSplitterTags->setChildrenCollapsible(false);
  fSplitter1 = new QSplitter(Qt::Vertical, fSplitterTags);
  fSplitter1->setObjectName("Splitter1");
  fSplitter1->setHandleWidth(handle);
  fSplitter1->setChildrenCollapsible(false);
  fSplitter2->setStretchFactor(0, 0);
  fSplitter2->setStretchFactor(1, 1);

  fFiles1 = new QTableView(fSplitter1);
  fFiles1->setObjectName("Files1");
  fFiles1->setAccessibleName("Files");
  fModel = new TResultsModel(fLogic->Files1(), this);
  fFiles1->setModel(fModel);
  fFiles1->setShowGrid(true);
  fFiles1->setSelectionBehavior(QAbstractItemView::SelectRows);
  fFiles1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fFiles1->setWordWrap(false);
  fFiles1->setSortingEnabled(false);
  fFiles1->setContextMenuPolicy(Qt::CustomContextMenu);
  fFiles1->setTabKeyNavigation(false);  // Tab leaves the list for the tag pane; the arrows move in it
  fFiles1->setMinimumSize(1, 1);
  // By the pixel: a list scrolled to its end keeps its rows in place when more arrive,
  // where scrolling by rows would shift them by the part of a row hidden at the top.
  fFiles1->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  fFiles1->verticalHeader()->hide();
  fFiles1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  fFiles1->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + int(4 * fScale));
  QHeaderView* header = fFiles1->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSortIndicatorShown(false);
  for (int c = 0; c < TResultList::rcColumnCount; ++c)
    header->resizeSection(c, int(std::lround(TResultList::ColumnWidth(c) * fScale)));

  fPopupMenu1 = new QMenu(this);
  fPopupMenu1->setObjectName("PopupMenu1");
  QAction* open = fPopupMenu1->addAction("Open");
  open->setObjectName("Open1");
  QAction* copy = fPopupMenu1->addAction("Copy selected to clipboard");
  copy->setObjectName("Copytoclipboard1");
  connect(open, &QAction::triggered, this, [this] { Guard([this] { fLogic->Open1Click(); }); });
  connect(copy, &QAction::triggered, this, [this] { Guard([this] { fLogic->Copytoclipboard1Click(); }); });

  fMemo1 = new QPlainTextEdit(fSplitter1);
  fMemo1->setObjectName("Memo1");
  fMemo1->setAccessibleName("Log");
  fMemo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  fMemo1->setReadOnly(true);
  fMemo1->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  fMemo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fMemo1->setMinimumSize(1, 1);
  // Long runs log a line per file: a generous limit keeps the memory and the redraws bounded.
  fMemo1->setMaximumBlockCount(kLogLineLimit);
  // Tab stops of eight characters: the number, the mark and the path of a run's line in columns.
  fMemo1->setTabStopDistance(8 * fMemo1->fontMetrics().horizontalAdvance(QLatin1Char('0')));
  fSplitter1->setStretchFactor(0, 1);
  fSplitter1->setStretchFactor(1, 0);
  outer->addWidget(fSplitter2, 1);

  auto* status = new QStatusBar(this);
  status->setObjectName("StatusBar");
  status->setFixedHeight(int(std::lround(19 * fScale)));
  status->setSizeGripEnabled(true);
  fStatusText = new QLabel(status);
  fStatusText->setObjectName("StatusText");
  fStatusText->setTextFormat(Qt::PlainText);
  status->addWidget(fStatusText, 1);
  fRunProgress = new QProgressBar(status);
  fRunProgress->setObjectName("RunProgress");
  fRunProgress->setAccessibleName("Copy progress");
  fRunProgress->setTextVisible(true);
  fRunProgress->setMaximumHeight(int(std::lround(17 * fScale)));
  fRunProgress->setMinimumWidth(int(std::lround(260 * fScale)));
  fRunProgress->hide();
  status->addPermanentWidget(fRunProgress);
  fStatusBar = status;
  outer->addWidget(status);
}

QWidget* TMainForm::Container(TContainer container) const { return fContainers[container]; }

void TMainForm::BuildControls() {
  std::map<TContainer, TAnchors*> anchors;
  auto anchorsOf = [&](TContainer c) {
    TAnchors*& a = anchors[c];
    if (a == nullptr) a = new TAnchors(Container(c), ContainerWidth(c), fScale);
    return a;
  };
  fSampleFont = QFont(QStringLiteral("Courier New"));
  fSampleFont.setStyleHint(QFont::Monospace);
  fSampleFont.setPointSizeF(8);
  fSampleFont.setStretch(QFont::Unstretched);

  for (const TControlSpec& spec : LayoutControls()) {
    QWidget* parent = Container(spec.Parent);
    const QString caption = Q(spec.Caption);
    QWidget* w = nullptr;
    switch (spec.Kind) {
      case ckLabel: {
        auto* label = new QLabel(caption, parent);
        label->setTextFormat(Qt::PlainText);
        if (spec.Width > 0) {  // the yellow sample lines in a fixed font
          label->setFont(fSampleFont);
          label->setAutoFillBackground(true);
          QPalette palette = label->palette();
          palette.setColor(QPalette::Window, Qt::yellow);
          palette.setColor(QPalette::WindowText, Qt::black);
          label->setPalette(palette);
        }
        w = label;
        break;
      }
      case ckEdit:
        if (spec.Parent == cnFileSize) {
          w = new TSizeBox(kSizeBoxMax, parent);
        } else {
          auto* edit = new QLineEdit(spec.Id != ctNone ? Q(InitialText(spec.Id)) : caption, parent);
          w = edit;
        }
        break;
      case ckCheckBox: {
        auto* box = new QCheckBox(caption, parent);
        box->setChecked(spec.Checked);
        w = box;
        break;
      }
      case ckButton:
        w = new QPushButton(caption, parent);
        static_cast<QPushButton*>(w)->setAutoDefault(false);
        break;
      case ckSpinEdit: {
        auto* spin = new QSpinBox(parent);
        spin->setRange(0, 10);
        spin->setValue(caption.toInt());
        w = spin;
        break;
      }
      case ckUpDown:
        w = new TUpDown(parent->findChild<TSizeBox*>(spec.Buddy), parent);
        break;
      case ckRadioGroup: {
        auto* group = new QGroupBox(caption, parent);
        auto* row = new QHBoxLayout(group);
        row->setContentsMargins(int(8 * fScale), int(2 * fScale), int(8 * fScale), int(2 * fScale));
        fDateRangeItems = new QButtonGroup(group);
        int id = 0;
        for (const char16_t* item : DateRangeItems()) {
          auto* radio = new QRadioButton(Q(item), group);
          radio->setObjectName(QString("DateRangeChoice%1").arg(id));
          fDateRangeItems->addButton(radio, id++);
          row->addWidget(radio, 1);
        }
        fDateRangeItems->button(0)->setChecked(true);
        w = group;
        break;
      }
      case ckDatePicker: {
        auto* picker = new QDateEdit(parent);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(FourDigitYears(QLocale().dateFormat(QLocale::ShortFormat)));
        w = picker;
        break;
      }
      case ckTimePicker: {
        auto* picker = new QTimeEdit(parent);
        picker->setDisplayFormat(fLongTimeFormat);
        w = picker;
        break;
      }
      case ckGroupBox:
        w = new QGroupBox(caption, parent);
        fContainers[spec.Name == std::string("Attributes") ? cnAttributes : cnFileSize] = w;
        break;
      case ckAnimation:
        fAnimate = new TAnimate(parent);
        w = fAnimate;
        break;
    }
    w->setObjectName(spec.Name);
    w->setEnabled(spec.Enabled);
    if (spec.Id != ctNone) fControls[spec.Id] = w;
    anchorsOf(spec.Parent)->Place(w, spec);
  }

  // Access keys of labels, and names for screen readers.
  for (const TControlSpec& spec : LayoutControls()) {
    QWidget* w = ControlNamed(spec.Name);
    if (spec.Kind == ckLabel && spec.Buddy != nullptr) static_cast<QLabel*>(w)->setBuddy(ControlNamed(spec.Buddy));
    std::u16string name = StripAccessKeys(spec.Caption);
    if (const auto by = kNamedBy.find(spec.Name); by != kNamedBy.end()) {
      const TControlSpec* label = nullptr;
      for (const TControlSpec& other : LayoutControls())
        if (by->second == other.Name) label = &other;
      name = StripAccessKeys(label->Caption);
    }
    if (spec.Kind == ckAnimation) name = u"Search animation";
    const QString trimmed = Q(name).trimmed();
    w->setAccessibleName(trimmed);
  }
}

void TMainForm::FitFont() {
  // The layout was drawn for a narrow 8-point face; the desktop's may be wider or have a
  // taller line. Then the captions keep to their boxes in a narrower cut of the same face
  // (a condensed one where the family has it), down to 75 % of its width, and in a
  // smaller size where the line is still too tall or too wide.
  auto fits = [this](bool sampleLines) {
    for (const TControlSpec& spec : LayoutControls()) {
      QWidget* w = ControlNamed(spec.Name);
      auto* button = qobject_cast<QAbstractButton*>(w);
      auto* label = qobject_cast<QLabel*>(w);
      const bool sample = label != nullptr && spec.Width > 0;
      if (sample != sampleLines || (button == nullptr && !sample)) continue;
      const int roomWidth = int(std::lround(spec.Width * fScale)), roomHeight = int(std::lround(spec.Height * fScale));
      const bool push = qobject_cast<QPushButton*>(w) != nullptr;
      const int needed = push ? w->fontMetrics().horizontalAdvance(Q(StripAccessKeys(spec.Caption))) + int(8 * fScale)
                              : w->sizeHint().width();
      if (spec.Width > 0 && needed > roomWidth) return false;
      if (spec.Height > 0 && w->fontMetrics().height() > roomHeight) return false;
    }
    return true;
  };
  QFont narrowed = font();
  for (int stretch = 100; stretch > 75 && !fits(false); stretch -= 5) {
    narrowed.setStretch(stretch - 5);
    setFont(narrowed);
  }
  for (double size = narrowed.pointSizeF(); size > 5 && !fits(false); size -= 0.5) {
    narrowed.setPointSizeF(size - 0.5);
    setFont(narrowed);
  }
  // The yellow sample lines share one fixed face, so that the digits stay over the folders.
  QFont sample = fSampleFont;
  for (double size = sample.pointSizeF(); size > 4 && !fits(true); size -= 0.25) {
    sample.setPointSizeF(size - 0.25);
    for (const TControlSpec& spec : LayoutControls())
      if (spec.Kind == ckLabel && spec.Width > 0) ControlNamed(spec.Name)->setFont(sample);
  }
}

QWidget* TMainForm::ControlNamed(const char* name) const { return findChild<QWidget*>(QString::fromUtf8(name)); }

void TMainForm::Connect() {
  auto onClick = [this](TControl control, void (TMainLogic::*handler)()) {
    connect(static_cast<QAbstractButton*>(fControls[control]), &QAbstractButton::clicked, this,
            [this, handler] { Guard([this, handler] { (fLogic.get()->*handler)(); }); });
  };
  onClick(ctFindButton, &TMainLogic::FindButtonClick);
  onClick(ctStop, &TMainLogic::StopClick);
  onClick(ctStopCopy, &TMainLogic::StopCopyClick);
  onClick(ctButtonKopie, &TMainLogic::ButtonKopieClick);
  onClick(ctbtnUppercase, &TMainLogic::btnUppercaseClick);
  onClick(ctButton1, &TMainLogic::Button1Click);
  onClick(ctBrowseButton, &TMainLogic::BrowseButtonClick);
  onClick(ctBrowse2, &TMainLogic::Browse2Click);
  onClick(ctAD, &TMainLogic::ADClick);
  onClick(ctAT, &TMainLogic::ATClick);
  onClick(ctBD, &TMainLogic::BDClick);
  onClick(ctBT, &TMainLogic::BTClick);
  onClick(ctchkAutorAlbum, &TMainLogic::chkAutorAlbumClick);
  onClick(ctchkAlbumAutor, &TMainLogic::chkAlbumAutorClick);

  connect(fFiles1->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    Guard([this, column] { fLogic->SourceFColumnClick(column); });
    QHeaderView* header = fFiles1->horizontalHeader();
    header->setSortIndicatorShown(fLogic->SortedColumn() >= 0);
    header->setSortIndicator(fLogic->SortedColumn(), fLogic->Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
  });
  // A new search leaves the rows unsorted: the header's mark goes with the old rows.
  connect(fModel, &QAbstractItemModel::modelReset, this,
          [this] { fFiles1->horizontalHeader()->setSortIndicatorShown(fLogic->SortedColumn() >= 0); });
  connect(fFiles1, &QAbstractItemView::doubleClicked, this, [this] { Guard([this] { fLogic->SourceFDblClick(); }); });
  connect(fFiles1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { fPopupMenu1->popup(fFiles1->viewport()->mapToGlobal(at)); });
}

void TMainForm::SetTabOrder() {
  // Window level: the log, the shown page's controls, the command panel, the list.
  std::vector<QWidget*> chain{fMemo1};
  auto addContainer = [&](auto& self, TContainer container) -> void {
    std::vector<const TControlSpec*> specs;
    for (const TControlSpec& spec : LayoutControls())
      if (spec.Parent == container && spec.Tab >= 0) specs.push_back(&spec);
    std::stable_sort(specs.begin(), specs.end(), [](auto* a, auto* b) { return a->Tab < b->Tab; });
    for (const TControlSpec* spec : specs) {
      if (spec->Kind == ckGroupBox) {
        self(self, spec->Name == std::string("Attributes") ? cnAttributes : cnFileSize);
      } else if (spec->Kind == ckRadioGroup) {
        for (QAbstractButton* radio : fDateRangeItems->buttons()) chain.push_back(radio);
      } else if (spec->Kind != ckUpDown) {
        chain.push_back(ControlNamed(spec->Name));
      }
    }
  };
  for (TContainer c : {cnTabSheet1, cnTabSheet3, cnTabSheet2, cnPanel2}) addContainer(addContainer, c);
  chain.push_back(fFiles1);
  for (QWidget* w : fTagPane->TabChain()) chain.push_back(w);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
}

void TMainForm::ShowException(const char* what) { ErrorBox(StandardErrorText(FromUtf8(what))); }

TGuard TMainForm::Guarded() {
  return [this](const std::function<void()>& handler) { Guard(handler); };
}

TDesktopWiring TMainForm::DesktopWiring() {
  TDesktopWiring wiring;
  wiring.Window = this;
  wiring.Services = this;
  wiring.Control = [this](TControl control) { return Control(control); };
  wiring.List = fFiles1;
  wiring.ListMenu = fPopupMenu1;
  wiring.Guard = Guarded();
  wiring.Search = [this] { fLogic->FindButtonClick(); };
  wiring.OpenRow = [this] { fLogic->SourceFDblClick(); };
  wiring.CopyRowsText = [this] { fLogic->Copytoclipboard1Click(); };
  wiring.Stop = [this] { fLogic->StopClick(); };
  wiring.RowPaths = [this](const std::vector<std::size_t>& rows) { return RowPaths(fLogic->Files1(), rows); };
  wiring.RowFolder = [this](std::size_t row) { return EncodeFileName(fLogic->Files1().Location(row)); };
  return wiring;
}

TTagPaneWiring TMainForm::TagPaneWiring() {
  TTagPaneWiring wiring;
  wiring.Window = this;
  wiring.Host = fLogic.get();
  wiring.Dialogs = this;
  wiring.List = fFiles1;
  wiring.Scale = fScale;
  wiring.Guard = Guarded();
  wiring.ShowTags = static_cast<QAbstractButton*>(Control(ctShowTags));
  wiring.Destination = static_cast<QLineEdit*>(Control(ctDestinationROOT));
  wiring.PathDepth = static_cast<QSpinBox*>(Control(ctPathDepth));
  wiring.Naming = {static_cast<QAbstractButton*>(Control(ctchkAutorAlbum)),
                   static_cast<QAbstractButton*>(Control(ctchkAlbumAutor))};
  return wiring;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  const QPointer<TMainForm> alive(this);  // the close queries run the event loop while they wait
  // Every part's keys in one writing of the settings file, when this handler returns.
  TProfileSession settings(SettingsFileName());
  // Unsaved tag edits may keep the window open; nothing else does.
  bool close = true;
  Guard([&] { close = fTagPane == nullptr || fTagPane->Logic().CloseQuery(); });
  if (!close || !alive) {
    event->ignore();
    return;
  }
  Guard([this] { fLogic->FormCloseQuery(); });
  // After the [EDIT] keys, which a new file then holds first.
  if (alive) SaveWindowLayout(*this, *fFiles1, SettingsFileName(), fLogic->SortedColumn(), fLogic->Descending());
  event->accept();  // closing is never refused
}

// ---- Window services ---------------------------------------------------------------

std::u16string TMainForm::Text(TControl control) const {
  if (auto* edit = qobject_cast<QLineEdit*>(fControls[control])) return U(edit->text());
  return {};
}

void TMainForm::SetText(TControl control, const std::u16string& value) {
  if (auto* edit = qobject_cast<QLineEdit*>(fControls[control])) edit->setText(Q(value));
}

bool TMainForm::Checked(TControl control) const {
  auto* box = qobject_cast<QAbstractButton*>(fControls[control]);
  return box != nullptr && box->isChecked();
}

void TMainForm::SetChecked(TControl control, bool value) {
  if (auto* box = qobject_cast<QAbstractButton*>(fControls[control])) box->setChecked(value);
}

bool TMainForm::Enabled(TControl control) const { return fControls[control]->isEnabled(); }
void TMainForm::SetEnabled(TControl control, bool value) { fControls[control]->setEnabled(value); }

int TMainForm::ItemIndex(TControl) const { return fDateRangeItems->checkedId(); }

TDateTime TMainForm::PickerValue(TControl control) const {
  if (auto* time = qobject_cast<QTimeEdit*>(fControls[control])) return time->time().msecsSinceStartOfDay() / kMsPerDay;
  if (auto* date = qobject_cast<QDateEdit*>(fControls[control])) return double(kDayZero.daysTo(date->date()));
  return 0;
}

void TMainForm::SetPickerValue(TControl control, TDateTime value) {
  // A time picker keeps only the time of day, a date picker only the day.
  const double day = std::floor(value);
  if (auto* time = qobject_cast<QTimeEdit*>(fControls[control])) {
    const int ms = int(std::lround((value - day) * kMsPerDay)) % int(kMsPerDay);
    time->setTime(QTime::fromMSecsSinceStartOfDay(ms));
  } else if (auto* date = qobject_cast<QDateEdit*>(fControls[control])) {
    date->setDate(kDayZero.addDays(qint64(day)));
  }
}

int TMainForm::Position(TControl control) const {
  if (auto* upDown = dynamic_cast<TUpDown*>(fControls[control])) return upDown->Bound()->Value().value_or(0);
  if (auto* spin = qobject_cast<QSpinBox*>(fControls[control])) return spin->value();
  return 0;
}

std::optional<std::u16string> TMainForm::RefusedNumber(TControl control) const {
  auto* upDown = dynamic_cast<TUpDown*>(fControls[control]);
  if (upDown == nullptr || upDown->Bound()->Value()) return std::nullopt;
  return U(upDown->Bound()->text());
}

void TMainForm::SetCaption(const std::u16string& caption) { setWindowTitle(Q(caption)); }

std::u16string TMainForm::StatusText() const { return U(fStatusText->text()); }

void TMainForm::SetStatusText(const std::u16string& text) {
  fStatusText->setText(Q(text));
  fStatusText->setAccessibleName(fStatusText->text());
}

void TMainForm::Animate(bool playing) { fAnimate->SetActive(playing); }

void TMainForm::AppendLog(const std::u16string& line) { fMemo1->appendPlainText(Q(line)); }

void TMainForm::AppendLogLines(const std::vector<std::u16string>& lines) {
  if (lines.empty()) return;
  // One insertion of the joined lines lays out and repaints once, not once per line.
  std::size_t length = lines.size();
  for (const std::u16string& line : lines) length += line.size();
  QString text;
  text.reserve(qsizetype(length));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += QLatin1Char('\n');
    text += Q(lines[i]);
  }
  fMemo1->appendPlainText(text);
}

void TMainForm::ShowProgress(std::size_t done, std::size_t count, const std::u16string& text) {
  // The bar counts in ints: it shows the fraction done in millionths.
  const int maximum = 1000000;
  fRunProgress->setRange(0, maximum);
  fRunProgress->setValue(count == 0 ? maximum : int(double(done) / double(count) * maximum));
  fRunProgress->setFormat(Q(text));  // holds no "%", which would name a value
  // Room for the text as it grows during the run: the rows done reach the row count's
  // digits, the megabytes a few more. The bar only widens, so it does not jump about.
  const QFontMetrics metrics = fRunProgress->fontMetrics();
  const int digits = int(std::to_string(count).size());
  const int needed = metrics.horizontalAdvance(Q(text)) + metrics.horizontalAdvance(QString(digits + 4, QLatin1Char('0'))) +
                     int(std::lround(24 * fScale));
  if (needed > fRunProgress->minimumWidth()) fRunProgress->setMinimumWidth(needed);
  fRunProgress->setAccessibleDescription(Q(text));
  fRunProgress->show();
}

void TMainForm::HideProgress() { fRunProgress->hide(); }

std::vector<std::size_t> TMainForm::SelectedRows() const {
  std::vector<std::size_t> rows;
  for (const QModelIndex& index : fFiles1->selectionModel()->selectedRows()) rows.push_back(std::size_t(index.row()));
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::optional<std::u16string> TMainForm::SelectFolder(const std::u16string& prompt, const std::u16string& start) {
  const QString folder = Q(start);
  const QString opensAt = !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::rootPath();
  const QString chosen = QFileDialog::getExistingDirectory(
      this, Q(prompt), opensAt, QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return std::nullopt;
  return FolderOfDialog(chosen);
}

std::u16string FolderOfDialog(const QString& chosen) {
  // The dialog names folders in Qt's decoding of their bytes, which keeps no byte that is
  // not valid UTF-8: each part of the path is looked up among the real names in its
  // parent folder.
  std::string real;
  for (const QString& part : chosen.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    std::string bytes = QFile::encodeName(part).toStdString();
    std::error_code error;
    if (!std::filesystem::exists(real + "/" + bytes, error)) {
      for (std::filesystem::directory_iterator it(real.empty() ? "/" : real, error), end; !error && it != end;
           it.increment(error)) {
        const std::string name = it->path().filename().native();
        if (QFile::decodeName(QByteArray::fromStdString(name)) == part) {
          bytes = name;
          break;
        }
      }
    }
    real += "/" + bytes;
  }
  return DecodeFileName(real.empty() ? "/" : real);
}

void TMainForm::WarningBox(const std::u16string& message) {
  QMessageBox::warning(this, windowTitle(), Q(message), QMessageBox::Ok);
}

void TMainForm::ErrorBox(const std::u16string& message) {
  QMessageBox::critical(this, QStringLiteral("Zorvex"), Q(message), QMessageBox::Ok);
}

void TMainForm::SetClipboardText(const std::u16string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) throw std::runtime_error("Cannot open clipboard");
  clipboard->setText(Q(text));
}

void TMainForm::ShellOpen(const std::u16string& file, const std::u16string& folder) {
  // The full path, so that a name beginning with "-" is never taken for an option; as the
  // file system's bytes, so that a name that is no valid UTF-8 reaches the opener intact.
  StartDetached("xdg-open", {EncodeFileName(folder + file)}, EncodeFileName(folder));
}

void TMainForm::ProcessPendingInput() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
void TMainForm::RepaintNow() { repaint(); }
void TMainForm::CallLater(std::function<void()> call, int milliseconds) {
  QTimer::singleShot(milliseconds, this, [this, call = std::move(call)] { Guard(call); });
}

void TMainForm::Close() { close(); }

TDateTime TMainForm::Today() const { return double(kDayZero.daysTo(QDate::currentDate())); }
TDateTime TMainForm::TimeOfDay() const { return QTime::currentTime().msecsSinceStartOfDay() / kMsPerDay; }
std::uint32_t TMainForm::TickCount() const { return GetTickCount(); }

std::u16string TMainForm::DecimalSeparator() const { return U(QLocale().decimalPoint()); }

std::u16string TMainForm::ShortDateText(TDateTime date) const {
  return U(QLocale().toString(kDayZero.addDays(qint64(std::floor(date))), fShortDateFormat));
}

std::u16string TMainForm::LongTimeText(TDateTime time) const {
  const double fraction = time - std::floor(time);
  return fTimeFormatter.Text(int(std::lround(fraction * kMsPerDay)) % int(kMsPerDay));
}

std::string TMainForm::SettingsFileName() const {
  if (!fSettingsFile.empty()) return fSettingsFile;
  return SettingsFileIn(QCoreApplication::applicationDirPath(),
                        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

std::string SettingsFileIn(const QString& programFolder, const QString& configFolder) {
  // The file is saved by replacing it, which takes a writable folder: a settings file
  // the user may write in a folder the user may not would be read and never saved.
  if (QFileInfo(programFolder).isWritable()) return QFile::encodeName(programFolder + QStringLiteral("/ZORVEX.INI")).toStdString();
  return QFile::encodeName(configFolder + QStringLiteral("/zorvex/ZORVEX.INI")).toStdString();
}

}  // namespace zorvex
