/*
 * Sends a report to the calling thread's innermost capture, else to the installed reporter, else
 * to stderr. Capture and file in hand are per-thread pointers that scope objects save and restore,
 * so scopes must end in reverse order. The reporter and run number are shared by all threads.
 */
#include "platform/Reporter.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/FileNames.h"
#include "platform/Text.h"

namespace zorvex {

namespace {
std::mutex gLock;
TReporter gReporter;
thread_local const std::u16string* tFileInHand = nullptr;
thread_local TReportCapture* tCapture = nullptr;
std::atomic<std::uint64_t> gReportRun{0};
}  // namespace

// Only the address is kept, so the string must outlive this object.
TFileInHand::TFileInHand(const std::u16string& fileName) : fOuter(tFileInHand) { tFileInHand = &fileName; }
TFileInHand::~TFileInHand() { tFileInHand = fOuter; }
const std::u16string* FileInHand() { return tFileInHand; }

TReportCapture::TReportCapture() : fOuter(tCapture) { tCapture = this; }
TReportCapture::~TReportCapture() { tCapture = fOuter; }

void StartReportRun() { gReportRun.fetch_add(1); }
std::uint64_t ReportRun() { return gReportRun.load(); }

void SetReporter(TReporter reporter) {
  std::lock_guard<std::mutex> guard(gLock);
  gReporter = std::move(reporter);
}

void ReportError(const std::u16string& caption, const std::u16string& message) {
  if (tCapture != nullptr) {
    tCapture->fMessages.push_back(message);
    return;
  }
  // Called from a copy after the lock is released: a reporter that itself calls ReportError or
  // SetReporter would otherwise deadlock on the non-recursive mutex.
  TReporter reporter;
  {
    std::lock_guard<std::mutex> guard(gLock);
    reporter = gReporter;
  }
  if (reporter) {
    reporter(caption, message);
    return;
  }
  // A report about a file names it, by its own bytes, so that a line on its own says
  // which file it is about.
  const std::u16string* file = FileInHand();
  // With a file in hand the line reads "caption: file: message".
  const std::string line =
      ToUtf8(caption) + ": " + (file != nullptr ? EncodeFileName(*file) + ": " : std::string()) + ToUtf8(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zorvex
