#pragma once
// Ctrl-C for every command of zorvex-cli: one handler raises a flag that the runs poll,
// and asks the search in hand to stop, so a stop never waits for the walk or the file
// being read to come to a handler.
#include <atomic>

namespace zorvex {
class TScanlet;
}

namespace zorvex::cli {

/// Installs the SIGINT handler. `restart`: system calls the signal interrupts go on (a
/// write to a full pipe keeps its bytes); without it a blocking read returns at once.
void CatchInterrupt(bool restart = false);

/// Raised by SIGINT once CatchInterrupt has run; never lowered.
const std::atomic<bool>& InterruptFlag();
inline bool Interrupted() { return InterruptFlag().load(); }

/// While it lives, an interrupt asks `search` to stop (TScanlet::RequestAbort). One at a time.
class TInterruptibleSearch {
 public:
  explicit TInterruptibleSearch(TScanlet& search);
  ~TInterruptibleSearch();
  TInterruptibleSearch(const TInterruptibleSearch&) = delete;
  TInterruptibleSearch& operator=(const TInterruptibleSearch&) = delete;
};

}  // namespace zorvex::cli
