/*
 * Turns SIGINT into a flag that stays raised and an abort request to the one search registered at
 * that moment.
 */
#include "cli/Interrupt.h"

#include <signal.h>

#include "search/Scanlet.h"

namespace zorvex::cli {

namespace {

std::atomic<bool> gInterrupted{false};
std::atomic<TScanlet*> gSearch{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<TScanlet*>::is_always_lock_free,
              "touched by a signal handler");

void OnInterrupt(int) {
  gInterrupted.store(true);
  if (TScanlet* search = gSearch.load()) search->RequestAbort();
}

}  // namespace

void CatchInterrupt(bool restart) {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = restart ? SA_RESTART : 0;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

const std::atomic<bool>& InterruptFlag() { return gInterrupted; }

TInterruptibleSearch::TInterruptibleSearch(TScanlet& search) {
  // Published before the flag is checked: the handler raises the flag and then looks for a search,
  // so whichever side comes second sees the other, and no interrupt falls in between.
  gSearch.store(&search);
  // An interrupt that came before the search began still stops it.
  if (gInterrupted.load()) search.RequestAbort();
}

TInterruptibleSearch::~TInterruptibleSearch() { gSearch.store(nullptr); }

}  // namespace zorvex::cli
