/*
 * Holds a whole window as plain data, so the logic can run without a real one. The constructor
 * fills Controls from the layout, tests then change the public fields as a user would, and the
 * overrides read and write those same fields. Requests such as dialogs, boxes and shell calls are
 * appended to lists and return at once with a prepared answer. Two hooks, OnPendingInput and
 * OnClose, let a test act in the middle of a call from the logic, and CallLater hands its work to
 * the installed dispatcher.
 */
#pragma once
// A plain window for the logic's tests: controls as values that start as the layout
// says, the status line's history, the log, the selection, and a record of every
// dialog, clipboard text and shell request. The clock is set by the test.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Dispatcher.h"
#include "ui/services/WindowServices.h"
#include "ui/window/Layout.h"

namespace zorvex {

class TFakeWindow final : public TWindowServices {
 public:
  TFakeWindow() {
    for (const TControlSpec& spec : LayoutControls()) {
      // Entries with the id ctNone cannot be told apart by their id, so no state is kept for them.
      if (spec.Id == ctNone) continue;
      Controls[spec.Id].Checked = spec.Checked;
      Controls[spec.Id].Enabled = spec.Enabled;
      if (spec.Kind == ckEdit) Controls[spec.Id].Text = InitialText(spec.Id);
    }
    // Without this line the up-down would start at 0, the default of Value.
    Controls[ctPathDepth].Value = 1;
  }

  struct TState {
    std::u16string Text;
    bool Checked = false;
    bool Enabled = true;
    int Value = 0;  // spin edit, up-down position, radio group item
    // An empty optional means the number is accepted; an optional holding an empty text is still a
    // refusal.
    std::optional<std::u16string> Refused;  // the text of a size box that refuses it
    TDateTime Picker = 0;
  };
  std::array<TState, ctControlCount> Controls{};

  std::u16string Caption;
  std::vector<std::u16string> StatusHistory;
  bool Playing = false;
  std::vector<std::u16string> Log;
  // Tells batches from single lines: three lines in one AppendLogLines call add 1 here but 3 to
  // Log.
  int LogUpdates = 0;  // AppendLog and AppendLogLines calls
  struct TProgress {
    std::size_t Done = 0, Count = 0;
    std::u16string Text;
  };
  std::optional<TProgress> Progress;  // shown, or hidden
  std::vector<TProgress> ProgressHistory;
  // Being a set, it hands SelectedRows its rows in ascending order: {3, 1} comes back as 1, 3.
  std::set<std::size_t> Selected;
  std::vector<std::u16string> Warnings, Errors;
  std::optional<std::u16string> Clipboard;
  bool ClipboardFails = false;
  std::vector<std::pair<std::u16string, std::u16string>> Opened;
  std::vector<std::pair<std::u16string, std::u16string>> FolderDialogs;  // prompt, start
  std::optional<std::u16string> FolderAnswer;
  int CloseRequests = 0;
  /// Runs on every ProcessPendingInput: the user acting while a search runs on this thread.
  std::function<void()> OnPendingInput;
  std::function<void()> OnClose;
  std::string SettingsFile;
  TDateTime Now = 45413.5625;  // 2024-05-01 13:30:00
  // Moves just when a test changes it, so a search normally measures 0 milliseconds.
  std::uint32_t Tick = 1000;
  std::u16string Separator = u".";

  std::u16string Text(TControl c) const override { return Controls[c].Text; }
  void SetText(TControl c, const std::u16string& v) override { Controls[c].Text = v; }
  bool Checked(TControl c) const override { return Controls[c].Checked; }
  void SetChecked(TControl c, bool v) override { Controls[c].Checked = v; }
  bool Enabled(TControl c) const override { return Controls[c].Enabled; }
  void SetEnabled(TControl c, bool v) override { Controls[c].Enabled = v; }
  int ItemIndex(TControl c) const override { return Controls[c].Value; }
  TDateTime PickerValue(TControl c) const override { return Controls[c].Picker; }
  void SetPickerValue(TControl c, TDateTime v) override { Controls[c].Picker = v; }
  int Position(TControl c) const override { return Controls[c].Value; }
  std::optional<std::u16string> RefusedNumber(TControl c) const override { return Controls[c].Refused; }
  void SetCaption(const std::u16string& c) override { Caption = c; }
  // Reads as an empty text until the first SetStatusText, since back() on an empty vector is
  // undefined.
  std::u16string StatusText() const override { return StatusHistory.empty() ? u"" : StatusHistory.back(); }
  void SetStatusText(const std::u16string& t) override { StatusHistory.push_back(t); }
  void Animate(bool playing) override { Playing = playing; }
  void AppendLog(const std::u16string& line) override {
    Log.push_back(line);
    ++LogUpdates;
  }
  void AppendLogLines(const std::vector<std::u16string>& lines) override {
    Log.insert(Log.end(), lines.begin(), lines.end());
    ++LogUpdates;
  }
  void ShowProgress(std::size_t done, std::size_t count, const std::u16string& text) override {
    Progress = TProgress{done, count, text};
    // The history survives HideProgress, which clears just the shown value.
    ProgressHistory.push_back(*Progress);
  }
  void HideProgress() override { Progress.reset(); }
  std::vector<std::size_t> SelectedRows() const override { return {Selected.begin(), Selected.end()}; }
  std::optional<std::u16string> SelectFolder(const std::u16string& prompt, const std::u16string& start) override {
    FolderDialogs.emplace_back(prompt, start);
    return FolderAnswer;
  }
  void WarningBox(const std::u16string& m) override { Warnings.push_back(m); }
  void ErrorBox(const std::u16string& m) override { Errors.push_back(m); }
  void SetClipboardText(const std::u16string& t) override {
    // Throws before the assignment, so a failed copy leaves the earlier clipboard text in place.
    if (ClipboardFails) throw std::runtime_error("Cannot open clipboard");
    Clipboard = t;
  }
  void ShellOpen(const std::u16string& f, const std::u16string& d) override { Opened.emplace_back(f, d); }
  void ProcessPendingInput() override {
    // Calling an empty std::function would throw, so the hook is optional.
    if (OnPendingInput) OnPendingInput();
  }
  void RepaintNow() override {}
  /// Runs through the UI thread's queue at once: the tests drain it.
  void CallLater(std::function<void()> call, int) override { Dispatcher().Queue(std::move(call)); }
  void Close() override {
    ++CloseRequests;
    if (OnClose) OnClose();
  }
  // The conversion to long drops the fraction: 45413.5625 gives day 45413, and TimeOfDay gives the
  // remaining 0.5625.
  TDateTime Today() const override { return double(long(Now)); }
  TDateTime TimeOfDay() const override { return Now - double(long(Now)); }
  std::uint32_t TickCount() const override { return Tick; }
  std::u16string DecimalSeparator() const override { return Separator; }
  std::u16string ShortDateText(TDateTime date) const override { return u"D" + Num(long(date)); }
  // Adding 0.5 rounds to the nearest second, as a fraction of a day may fall just below a whole
  // one: 0.5625 * 86400 gives T48600.
  std::u16string LongTimeText(TDateTime time) const override { return u"T" + Num(long(time * 86400 + 0.5)); }
  std::string SettingsFileName() const override { return SettingsFile; }

 private:
  static std::u16string Num(long n) {
    // Digits and the minus sign are plain ASCII, so widening them char by char gives valid UTF-16.
    const std::string s = std::to_string(n);
    return {s.begin(), s.end()};
  }
};

}  // namespace zorvex
