#pragma once
// The program's error display. The engine never shows UI; it reports through the hook
// that the program installs (the window: a modal box on the UI thread; the CLI: stderr).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvex {

/// Shows `message` under `caption`; may be called from any thread and returns once shown.
using TReporter = std::function<void(const std::u16string& caption, const std::u16string& message)>;

/// Installs the reporter; an empty one restores the default (stderr: "caption: message").
void SetReporter(TReporter reporter);

/// Reports through the installed reporter.
void ReportError(const std::u16string& caption, const std::u16string& message);

/// Names the file this thread is reading while it is in scope, for a reporter to add to
/// the reports made meanwhile: the readers' messages do not name the file themselves.
class TFileInHand {
 public:
  explicit TFileInHand(const std::u16string& fileName);
  ~TFileInHand();
  TFileInHand(const TFileInHand&) = delete;
  TFileInHand& operator=(const TFileInHand&) = delete;

 private:
  const std::u16string* fOuter;
};

/// The file this thread is reading, nullptr outside a TFileInHand.
const std::u16string* FileInHand();

/// While in scope, reports made on this thread are kept here instead of being shown: a
/// reader whose caller shows the message itself (beside what could be read) rather than
/// in a box. Nests; the innermost capture takes the reports.
class TReportCapture {
 public:
  TReportCapture();
  ~TReportCapture();
  TReportCapture(const TReportCapture&) = delete;
  TReportCapture& operator=(const TReportCapture&) = delete;

  /// The messages reported meanwhile, in order (captions left out).
  const std::vector<std::u16string>& Messages() const { return fMessages; }

 private:
  friend void ReportError(const std::u16string& caption, const std::u16string& message);
  TReportCapture* fOuter;
  std::vector<std::u16string> fMessages;
};

/// Starts a new run of file reads (a search, a copy run): a reporter may show the first
/// report of a run about a file in hand and list the later ones instead.
void StartReportRun();
/// The current run's number, 1 and up once a run has started.
std::uint64_t ReportRun();

}  // namespace zorvex
