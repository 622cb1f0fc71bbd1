/*
 * Collects the rows that a command works on and drives the run over them. Options go through Apply
 * one at a time, Finish checks them together, and LoadRows then fills the list from a search or
 * from a file of printed rows. DriveRun is separate: it hands the caller's function a control with
 * the stop flag, log and progress callbacks, and turns the result into a summary and an exit
 * status. The two halves share gRowsIncomplete, through which a search that missed something turns
 * an otherwise successful run into status 1.
 */
#include "cli/RowSource.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/Interrupt.h"
#include "cli/RowFormat.h"
#include "platform/DateTime.h"
#include "platform/FileNames.h"
#include "platform/HandleShortage.h"
#include "search/ResultText.h"
#include "search/Scanlet.h"

namespace zorvex::cli {

const char* const kRowOptionsHelp =
    "      --dry-run             print the line each row would get; change nothing\n"
    "      --from-rows FILE      take the rows from lines that zorvex-cli find printed\n"
    "                            (\"-\": standard input) instead of searching\n"
    "  -0, --null                the rows of --from-rows end in NUL (zorvex-cli find -0)\n";

namespace {

// Set when the search that gave the rows left folders or files unsearched.
bool gRowsIncomplete = false;

// Reads a whole file, or standard input for "-".
bool ReadAll(const std::string& path, std::string& bytes) {
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
  // fread gives 0 at the end and on an error alike; the error indicator tells them apart and must
  // be read before the stream is closed.
  const bool ok = !std::ferror(in);
  if (in != stdin) std::fclose(in);
  return ok;
}

// Divides by 1024 until the value is below it or TiB is reached: 1536 gives "1.5 KiB", 1023 stays
// "1023 B".
std::string HumanBytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) bytes /= 1024, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

}  // namespace

bool TRowOptions::Apply(TArgumentReader& args) {
  if (args.IsOperand()) {
    fSearch.AddLocation(args.Argument());
    return true;
  }
  const std::string& option = args.Option();
  if (option == "--dry-run") {
    args.Flag();
    fDryRun = true;
    return true;
  }
  if (option == "--from-rows") {
    fRowsFile = args.Value();
    fFromRows = true;
    return true;
  }
  if (option == "-0" || option == "--null") {
    args.Flag();
    fNullEnded = true;
    return true;
  }
  return fSearch.Apply(args);
}

void TRowOptions::Finish() {
  if (fNullEnded && !fFromRows) throw TUsageError("-0 reads the rows of --from-rows: give --from-rows FILE");
  if (fFromRows && fSearch.Used())
    throw TUsageError("--from-rows takes the rows from a file: no search options or locations with it");
  if (!fFromRows) fSearch.Finish();
}

bool TRowOptions::LoadRows(const char* command, std::vector<TCopyRow>& rows) {
  if (fFromRows) {
    ReadRows(rows);
    return !Interrupted();
  }
  return SearchRows(command, rows);
}

bool TRowOptions::SearchRows(const char* command, std::vector<TCopyRow>& rows) {
  fSearch.Warn(command);
  if (WarnUnreadableFolders(fCriteria, command)) gRowsIncomplete = true;
  TScanlet scanlet;
  scanlet.SetCriteria(fCriteria);
  scanlet.OnFileMatch = [&](TScanlet&, const std::u16string& folder, const TSearchRec& rec) {
    rows.push_back({rec.Name, folder, SizeText(rec)});
  };
  const std::uint64_t shortagesBefore = HandleShortages();
  // Declared after scanlet, so it is destroyed first and the signal handler's pointer is cleared
  // while the scanlet still exists.
  const TInterruptibleSearch interruptible(scanlet);
  scanlet.Execute();
  // The rows found are still worked, but the run cannot end as a success.
  if (WarnHandleShortage(command, shortagesBefore)) gRowsIncomplete = true;
  // The flag is checked too, as an interrupt just after Execute returns must still cancel the
  // command.
  return !scanlet.Aborted() && !Interrupted();
}

void TRowOptions::ReadRows(std::vector<TCopyRow>& rows) const {
  std::string bytes;
  if (!ReadAll(fRowsFile, bytes)) {
    if (Interrupted()) return;  // LoadRows reports the stop
    throw TUsageError("--from-rows: cannot read '" + fRowsFile + "': " + std::strerror(errno));
  }
  const char end = fNullEnded ? '\0' : '\n';
  const char* const unit = fNullEnded ? "row " : "line ";
  std::size_t number = 0;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t stop = bytes.find(end, start);
    if (stop == std::string::npos) stop = bytes.size();
    std::string_view line(bytes.data() + start, stop - start);
    start = stop + 1;
    ++number;
    // A carriage return in a name is written "\r", so one at the end comes from CRLF lines.
    if (!fNullEnded && line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    TCopyRow row;
    if (const std::string fault = ParseRow(line, row); !fault.empty())
      throw TUsageError(std::string("--from-rows: ") + unit + std::to_string(number) + ": " + fault);
    rows.push_back(std::move(row));
  }
}

// The callbacks hold references to locals here, so `run` must not keep the control after it
// returns.
int DriveRun(const char* command, bool dryRun, const std::function<TRunResult(const TRunControl&)>& run,
             const TSummary& summary) {
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const std::uint32_t started = GetTickCount();
  std::uint32_t lastDrawn = 0;
  bool drawn = false;
  // Wipes the progress line before other output, since stdout and stderr may share the terminal:
  // the cursor returns to column one and the line is erased.
  auto clearProgress = [&] {
    if (drawn) std::fputs("\r\033[K", stderr);
    drawn = false;
  };

  TRunControl control;
  control.Stop = &InterruptFlag();
  control.DryRun = dryRun;
  control.Log = [&](const TLogLine& line) {
    clearProgress();
    const std::string bytes = EncodeFileName(line.Text());
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // The line stays as it is for whatever reads it; why the row failed goes to stderr.
    if (line.Mark == lmFailed && !line.Reason.empty())
      std::fprintf(stderr, "zorvex-cli %s: row %zu: %s\n", command, line.Row, EncodeFileName(line.Reason).c_str());
  };
  if (terminal) {
    control.Progress = [&](const TRunProgress& progress) {
      const std::uint32_t now = GetTickCount();
      // Redraws at most every 100 ms, but at once after a log line cleared the display. The
      // unsigned difference survives the counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
      if (drawn && now - lastDrawn < 100) return;
      lastDrawn = now;
      const double seconds = double(now - started) / 1000.0;
      std::string text = "row " + std::to_string(progress.RowsDone) + " of " + std::to_string(progress.RowCount);
      if (progress.BytesCopied > 0) {
        text += ", " + HumanBytes(double(progress.BytesCopied)) + " copied";
        if (seconds > 0.2) text += ", " + HumanBytes(double(progress.BytesCopied) / seconds) + "/s";
      }
      std::fprintf(stderr, "\r%s\033[K", text.c_str());
      drawn = true;
    };
  }

  const TRunResult result = run(control);
  clearProgress();
  std::fflush(stdout);
  const std::string prefix = result.Stopped ? "Stopped - " : dryRun ? "Dry run - " : "";
  std::fprintf(stderr, "%s%s\n", prefix.c_str(), summary(result).c_str());
  if (!result.Error.empty()) std::fprintf(stderr, "zorvex-cli %s: %s\n", command, result.Error.c_str());
  // 130 needs both: an interrupt that comes after the run finished its rows leaves the ordinary
  // status.
  if (result.Stopped && Interrupted()) return 130;
  if (!result.Error.empty() || result.Count(lmFailed) > 0 || gRowsIncomplete) return 1;
  return 0;
}

}  // namespace zorvex::cli
