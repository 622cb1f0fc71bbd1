#include "platform/Reporter.h"

#include <cstdio>
#include <mutex>

#include "platform/Text.h"

namespace zorvex {

namespace {
std::mutex gLock;
TReporter gReporter;
}  // namespace

void SetReporter(TReporter reporter) {
  std::lock_guard<std::mutex> guard(gLock);
  gReporter = std::move(reporter);
}

void ReportError(const std::u16string& caption, const std::u16string& message) {
  TReporter reporter;
  {
    std::lock_guard<std::mutex> guard(gLock);
    reporter = gReporter;
  }
  if (reporter) {
    reporter(caption, message);
    return;
  }
  const std::string line = ToUtf8(caption) + ": " + ToUtf8(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zorvex
