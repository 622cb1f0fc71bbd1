#pragma once
// The end of every command: output that could not be written is a failure, never a
// success with lost lines.

namespace zorvex::cli {

/// Whether standard output has failed a write so far (a full disk, a closed terminal).
bool OutputFailed();

/// Flushes standard output and returns the command's exit status: `status` as it is when
/// every byte was written, else 1 (130 after Ctrl-C stays) with "zorvex-cli COMMAND: write
/// error on standard output" on stderr.
int FinishOutput(const char* command, int status);

}  // namespace zorvex::cli
