#pragma once
// The program's error display. The engine never shows UI; it reports through the hook
// that the program installs (the window: a modal box on the UI thread; the CLI: stderr).
#include <functional>
#include <string>

namespace zorvex {

/// Shows `message` under `caption`; may be called from any thread and returns once shown.
using TReporter = std::function<void(const std::u16string& caption, const std::u16string& message)>;

/// Installs the reporter; an empty one restores the default (stderr: "caption: message").
void SetReporter(TReporter reporter);

/// Reports through the installed reporter.
void ReportError(const std::u16string& caption, const std::u16string& message);

}  // namespace zorvex
