#pragma once
// The main window TMainForm: its widgets, built from the layout table, and the window
// services its logic uses. The widgets stay thin: each event goes to TMainLogic, and an
// error raised there is shown in a message box while the event loop goes on.
#include <QFont>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "ui/services/WindowServices.h"
#include "ui/window/Layout.h"
#include "ui/window/MainLogic.h"
#include "ui/window/TimeText.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QTabWidget;
class QTableView;
class QButtonGroup;

namespace zorvex {

class TAnimate;
class TResultsModel;
class TTagPaneWidget;
struct TDesktopWiring;
struct TTagPaneWiring;

/// The settings file: ZORVEX.INI in `programFolder` when that folder is writable (a
/// portable copy), otherwise in `configFolder`/zorvex/.
std::string SettingsFileIn(const QString& programFolder, const QString& configFolder);

/// The folder a folder dialog chose, as the file system's bytes (in the lossless
/// file-name codec), also where its name is no valid UTF-8.
std::u16string FolderOfDialog(const QString& chosen);

class TMainForm final : public QWidget, public TWindowServices {
 public:
  /// Builds the window and runs FormCreate. `settingsFile`: the settings file to use
  /// instead of ZORVEX.INI beside the program (or in the user's configuration folder).
  explicit TMainForm(std::string settingsFile = {});
  ~TMainForm() override;

  TMainLogic& Logic() { return *fLogic; }
  /// The widget of a control of the layout, by its object name (nullptr if none).
  QWidget* ControlNamed(const char* name) const;
  QWidget* Control(TControl control) const { return fControls[control]; }
  QTableView* Files1() const { return fFiles1; }
  QPlainTextEdit* Memo1() const { return fMemo1; }
  /// The progress bar of a copy or rename run, beside the status line.
  QProgressBar* RunProgress() const { return fRunProgress; }
  /// Lines the log area keeps; the oldest go first beyond this.
  static constexpr int kLogLineLimit = 200000;
  TAnimate* Animate() const { return fAnimate; }
  QMenu* PopupMenu1() const { return fPopupMenu1; }
  /// The tag pane beside the list.
  TTagPaneWidget* TagPane() const { return fTagPane; }
  /// Scale of the layout's 96-dpi pixels on this screen.
  double LayoutScale() const { return fScale; }

  /// Runs `handler`, showing an error it raises in the standard error box.
  template <class F>
  void Guard(F&& handler) {
    try {
      handler();
    } catch (const std::exception& e) {
      ShowException(e.what());
    } catch (...) {
      ShowException("Unknown error");
    }
  }

  // TWindowServices
  std::u16string Text(TControl control) const override;
  void SetText(TControl control, const std::u16string& value) override;
  bool Checked(TControl control) const override;
  void SetChecked(TControl control, bool value) override;
  bool Enabled(TControl control) const override;
  void SetEnabled(TControl control, bool value) override;
  int ItemIndex(TControl control) const override;
  TDateTime PickerValue(TControl control) const override;
  void SetPickerValue(TControl control, TDateTime value) override;
  int Position(TControl control) const override;
  std::optional<std::u16string> RefusedNumber(TControl control) const override;
  void SetCaption(const std::u16string& caption) override;
  std::u16string StatusText() const override;
  void SetStatusText(const std::u16string& text) override;
  void Animate(bool playing) override;
  void AppendLog(const std::u16string& line) override;
  void AppendLogLines(const std::vector<std::u16string>& lines) override;
  void ShowProgress(std::size_t done, std::size_t count, const std::u16string& text) override;
  void HideProgress() override;
  std::vector<std::size_t> SelectedRows() const override;
  std::optional<std::u16string> SelectFolder(const std::u16string& prompt, const std::u16string& start) override;
  void WarningBox(const std::u16string& message) override;
  void ErrorBox(const std::u16string& message) override;
  void SetClipboardText(const std::u16string& text) override;
  void ShellOpen(const std::u16string& file, const std::u16string& folder) override;
  void ProcessPendingInput() override;
  void RepaintNow() override;
  void CallLater(std::function<void()> call, int milliseconds) override;
  void Close() override;
  TDateTime Today() const override;
  TDateTime TimeOfDay() const override;
  std::uint32_t TickCount() const override;
  std::u16string DecimalSeparator() const override;
  std::u16string ShortDateText(TDateTime date) const override;
  std::u16string LongTimeText(TDateTime time) const override;
  std::string SettingsFileName() const override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildWindow();
  void FitFont();
  void Connect();
  void SetTabOrder();
  void ShowException(const char* what);
  /// Guard, as the rooms beside the window take it.
  TGuard Guarded();
  /// What the desktop's ways and the tag pane take of this window.
  TDesktopWiring DesktopWiring();
  TTagPaneWiring TagPaneWiring();
  QWidget* Container(TContainer container) const;

  double fScale = 1.0;
  std::string fSettingsFile;
  QString fLongTimeFormat;
  QString fShortDateFormat;  // the locale's, with four-digit years
  TTimeFormatter fTimeFormatter{QLocale(), QString()};  // of fLongTimeFormat
  QFont fSampleFont;  // the yellow sample lines: "Courier New" or the desktop's fixed face
  std::array<QWidget*, ctControlCount> fControls{};
  std::array<QWidget*, 6> fContainers{};
  QSplitter* fSplitter1 = nullptr;
  QSplitter* fSplitter2 = nullptr;
  QSplitter* fSplitter3 = nullptr;
  QTabWidget* fPageControl = nullptr;
  QWidget* fPanel1 = nullptr;
  QTableView* fFiles1 = nullptr;
  QPlainTextEdit* fMemo1 = nullptr;
  QLabel* fStatusText = nullptr;
  QProgressBar* fRunProgress = nullptr;
  QWidget* fStatusBar = nullptr;
  TAnimate* fAnimate = nullptr;
  QMenu* fPopupMenu1 = nullptr;
  QButtonGroup* fDateRangeItems = nullptr;
  std::unique_ptr<TMainLogic> fLogic;
  TResultsModel* fModel = nullptr;
  QSplitter* fSplitterTags = nullptr;  // the list and the log, and the tag pane
  TTagPaneWidget* fTagPane = nullptr;
};

}  // namespace zorvex
