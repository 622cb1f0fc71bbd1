/*
 * Keeps one process-wide atomic count of opens that failed with EMFILE or ENFILE; relaxed order
 * suffices because the count guards no other data.
 */
#include "platform/HandleShortage.h"

#include <atomic>
#include <cerrno>

namespace zorvex {

namespace {
std::atomic<std::uint64_t> gShortages{0};
}

void NoteOpenFailure(int error) noexcept {
  if (error == EMFILE || error == ENFILE) gShortages.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t HandleShortages() noexcept { return gShortages.load(std::memory_order_relaxed); }

}  // namespace zorvex
