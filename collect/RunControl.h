#pragma once
// What the copy run and the rename run share with whoever drives them (the window's
// worker, the CLI, tests): the stop flag, the log lines, the progress and the result.
// A run keeps no global state: any number may run on any threads, each with its own control.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zorvex {

/// The outcome mark of one row; its text ends with one blank.
enum TLogMark {
  lmDone,      ///< "=> ": the file was copied, or the folder renamed
  /// "(OK1!) ": copy: the source's copy is there (its size and last-write time); rename:
  /// the name is already upper case
  lmPresent,
  lmSamePath,  ///< "(2!) ": copy: source and target are the same file
  lmFailed,    ///< "(3!) ": the copy or rename was tried and failed
};
inline constexpr std::size_t kLogMarkCount = 4;

/// "=> ", "(OK1!) ", "(2!) " or "(3!) ".
const char16_t* LogMarkText(TLogMark Mark);

/// The log line of one row: row number, tab, mark, tab, path.
struct TLogLine {
  std::size_t Row = 0;  ///< 1-based position of the row in the run's list
  TLogMark Mark = lmDone;
  std::u16string Path;  ///< copy: the target path; rename: the folder's new path, ending in "/"
  /// Why a row failed (lmFailed): the system's error text, e.g. "No space left on device",
  /// or what was wrong; empty for the other marks. Not part of the line: shown apart from it.
  std::u16string Reason;
  /// The line as the log shows it, e.g. "3\t=> \t/home/ann/Temp/Rock/Live/x.mp3"; a
  /// control character in the path (U+0000 to U+001F, U+007F) is shown as "?".
  std::u16string Text() const;
};

/// Where a run stands, for a progress bar.
struct TRunProgress {
  std::size_t RowCount = 0;       ///< rows in the run's list
  std::size_t RowsDone = 0;       ///< rows finished (logged) so far
  std::size_t CurrentRow = 0;     ///< 1-based row being worked on; 0 before the first and after the last
  std::uint64_t BytesCopied = 0;  ///< bytes written by the run so far, the current file's included
};

/// How a run is driven. Every callback runs on the run's own thread, synchronously; a
/// window hands what it needs over to its UI thread. Must outlive the run.
struct TRunControl {
  /// The stop flag (not owned; may be null). Read before each row and between the chunks
  /// of a long copy; set from any thread. A row whose file operation is done when the
  /// flag is seen still gets its log line; a copy stopped midway is abandoned and leaves
  /// its target as it was, without a line.
  const std::atomic<bool>* Stop = nullptr;
  /// Receives each row's log line, in row order.
  std::function<void(const TLogLine& Line)> Log;
  /// Receives the progress when a row begins, after each chunk of a copy (every few
  /// MiB) and when a row ends.
  std::function<void(const TRunProgress& Progress)> Progress;
  /// Works out and logs each row's mark without creating, copying or renaming anything.
  bool DryRun = false;
};

/// What a run did.
struct TRunResult {
  /// Rows logged per mark, indexed by TLogMark.
  std::array<std::size_t, kLogMarkCount> Marks{};
  /// The run ended early because the stop flag was set.
  bool Stopped = false;
  /// The message of an unexpected error that ended the run (out of memory, a failing log
  /// sink); empty when none. Rows before it stay done and logged. For the end hand-off.
  std::string Error;
  std::size_t Count(TLogMark Mark) const { return Marks[Mark]; }
};

}  // namespace zorvex
