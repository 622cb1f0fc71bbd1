#pragma once
// The engine's copy and rename runs with calls on the worker at given rows, for tests
// that must act while a run is surely at a row.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "ui/runs/CollectRuns.h"

namespace zorvex {

// Calls on the worker around each row of the engine's runs.
struct THooks {
  std::function<void(std::size_t row)> RowBegins;  // before the row's work
  std::function<void(std::size_t row)> LineHanded;  // after its line went to the window
};

inline TCollectRuns Hooked(const THooks& hooks) {
  auto wrap = [hooks](const TRunControl& control) {
    TRunControl hooked = control;
    hooked.Log = [hooks, log = control.Log](const TLogLine& line) {
      log(line);
      if (hooks.LineHanded) hooks.LineHanded(line.Row);
    };
    auto current = std::make_shared<std::size_t>(0);
    hooked.Progress = [hooks, current, progress = control.Progress](const TRunProgress& p) {
      if (p.CurrentRow != 0 && p.CurrentRow != *current) {
        *current = p.CurrentRow;
        if (hooks.RowBegins) hooks.RowBegins(p.CurrentRow);
      }
      progress(p);
    };
    return hooked;
  };
  return {[wrap](const TCopySettings& s, const std::vector<TCopyRow>& rows, const TRunControl& c) {
            return CopyRun(s, rows, wrap(c));
          },
          [wrap](const std::vector<TCopyRow>& rows, const TRunControl& c) { return RenameRun(rows, wrap(c)); }};
}

// Waits on the worker, without sleeping, until `flag` is set by the UI thread.
inline void WaitFor(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::yield();
}

}  // namespace zorvex
