#pragma once
// What the tag pane needs of the window's logic, and nothing more: the results list it
// follows, the copy settings its copy target is worked out with, and the runs' worker
// that its saves share with copy and rename runs. UI thread only.
#include <cstddef>
#include <functional>

#include "collect/CopyRun.h"
#include "ui/results/ResultList.h"
#include "ui/runs/RunThreads.h"

namespace zorvex {

class TTagPaneHost {
 public:
  /// The results list whose current row and selection the pane shows.
  virtual TResultList& Files1() = 0;
  virtual const TResultList& Files1() const = 0;
  /// The copy run's settings as the window shows them now (destination, depth, naming).
  virtual TCopySettings CopySettings() const = 0;
  /// Whether a copy, rename or tag save is running.
  virtual bool RunActive() const = 0;
  /// Starts a tag save over `count` files on a worker with the progress bar, the log and
  /// the Stop button of copy runs; `done` runs on the UI thread after its last line. While
  /// any run is active, logs that it is refused and answers false.
  virtual bool StartTagSave(TTagSaveRun run, std::size_t count, std::function<void()> done) = 0;

 protected:
  ~TTagPaneHost() = default;
};

}  // namespace zorvex
