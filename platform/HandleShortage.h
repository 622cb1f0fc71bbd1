#pragma once
// Opens that failed for want of a file handle (EMFILE, ENFILE). The walk passes over a
// folder or file it cannot open as over any unreadable one; a program that must not let
// such a gap pass unsaid asks how many there were.
#include <cstdint>

namespace zorvex {

/// Counts the failed open whose errno is `error` when it means no file handle was free.
/// Any thread; safe to call anywhere an open failed.
void NoteOpenFailure(int error) noexcept;

/// Failed opens counted so far in this process for want of a file handle.
std::uint64_t HandleShortages() noexcept;

}  // namespace zorvex
