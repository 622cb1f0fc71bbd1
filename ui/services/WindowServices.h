#pragma once
// What the window's logic needs of the windowing platform, and nothing more: the Qt
// window implements it, and the tests put a plain object with the same operations in
// its place. Every operation belongs to the UI thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace zorvex {

/// The controls the logic reads or sets, named as in the window's layout.
enum TControl {
  ctNone = -1,
  ctFilename, ctPhrase, ctWholeWord, ctIgnoreCase, ctLocation, ctSubfolders, ctBrowseButton,
  ctDestinationROOT, ctBrowse2, ctPathDepth, ctchkAutorAlbum, ctchkAlbumAutor,
  ctDateRangeChoice, ctAD, ctAfterDate, ctAT, ctAfterTime, ctBD, ctBeforeDate, ctBT, ctBeforeTime,
  ctArchive, ctReadonly, ctSystem, ctHidden, ctDirectory, ctExactAttr, ctSizeMin, ctSizeMax,
  ctFindButton, ctStop, ctchkCopyAuto, ctThreaded, ctbtnUppercase, ctButtonKopie, ctStopCopy, ctButton1,
  ctShowTags,
  ctControlCount
};

/// Runs a handler of the window's, showing an error it raises in the window's standard
/// error box while the event loop goes on.
using TGuard = std::function<void(const std::function<void()>& handler)>;

/// The largest number of kilobytes the size boxes take.
constexpr int kSizeBoxMax = 32767;

/// The window as its logic sees it.
class TWindowServices {
 public:
  virtual ~TWindowServices() = default;

  /// The whole text of an edit box.
  virtual std::u16string Text(TControl control) const = 0;
  virtual void SetText(TControl control, const std::u16string& value) = 0;
  /// Whether a check box is ticked; setting it raises no click.
  virtual bool Checked(TControl control) const = 0;
  virtual void SetChecked(TControl control, bool value) = 0;
  /// A disabled control keeps its value.
  virtual bool Enabled(TControl control) const = 0;
  virtual void SetEnabled(TControl control, bool value) = 0;
  /// The chosen item of a radio group, -1 for none.
  virtual int ItemIndex(TControl control) const = 0;
  /// A picker's value: a date picker holds a date at 00:00, a time picker a time of day on day zero.
  virtual TDateTime PickerValue(TControl control) const = 0;
  virtual void SetPickerValue(TControl control, TDateTime value) = 0;
  /// The whole number of a spin edit, the position of up-down arrows.
  virtual int Position(TControl control) const = 0;
  /// The text of the box bound to up-down arrows while the box refuses it (no whole
  /// number within its range), nothing while it holds a valid number.
  virtual std::optional<std::u16string> RefusedNumber(TControl control) const = 0;

  virtual void SetCaption(const std::u16string& caption) = 0;
  /// The single text of the status line.
  virtual std::u16string StatusText() const = 0;
  virtual void SetStatusText(const std::u16string& text) = 0;
  /// Starts or stops the looping search animation.
  virtual void Animate(bool playing) = 0;
  /// Appends one line at the end of the log area.
  virtual void AppendLog(const std::u16string& line) = 0;
  /// Appends lines (none holding a line break) at the end of the log area as one update.
  virtual void AppendLogLines(const std::vector<std::u16string>& lines) = 0;
  /// Shows the progress bar beside the status line at `done` of `count`, with `text` on it.
  virtual void ShowProgress(std::size_t done, std::size_t count, const std::u16string& text) = 0;
  virtual void HideProgress() = 0;
  /// The selected rows of the results list, as ascending indexes in the order shown.
  virtual std::vector<std::size_t> SelectedRows() const = 0;

  /// The modal folder dialog (folders only, no "new folder" button), opened at `start`
  /// when that folder exists; the chosen path, or nothing on cancel.
  virtual std::optional<std::u16string> SelectFolder(const std::u16string& prompt, const std::u16string& start) = 0;
  /// A modal message with a warning sign and one OK button.
  virtual void WarningBox(const std::u16string& message) = 0;
  /// The program's standard error report: a modal box with the program's title.
  virtual void ErrorBox(const std::u16string& message) = 0;
  /// Puts text on the clipboard, replacing what it held; throws when it cannot.
  virtual void SetClipboardText(const std::u16string& text) = 0;
  /// Asks the desktop to open a file with its default application, in working folder `folder`.
  virtual void ShellOpen(const std::u16string& file, const std::u16string& folder) = 0;
  /// Processes the window's pending input and painting at once, then returns.
  virtual void ProcessPendingInput() = 0;
  /// Repaints the window's invalid areas at once.
  virtual void RepaintNow() = 0;
  /// Runs `call` on the UI thread after about `milliseconds`, from the event loop or
  /// from a wait that processes the window's events; not after the window has gone.
  virtual void CallLater(std::function<void()> call, int milliseconds) = 0;
  /// Asks the window to close, as its own close command does.
  virtual void Close() = 0;

  /// Today's local date (whole days), the local time of day (a fraction of a day), and a
  /// 32-bit millisecond tick count that wraps.
  virtual TDateTime Today() const = 0;
  virtual TDateTime TimeOfDay() const = 0;
  virtual std::uint32_t TickCount() const = 0;

  /// The locale's decimal separator.
  virtual std::u16string DecimalSeparator() const = 0;
  /// The locale's short date of a whole day, and its long time of a time of day.
  virtual std::u16string ShortDateText(TDateTime date) const = 0;
  virtual std::u16string LongTimeText(TDateTime time) const = 0;

  /// Full path of the settings file, worked out anew for every read and write.
  virtual std::string SettingsFileName() const = 0;
};

}  // namespace zorvex
