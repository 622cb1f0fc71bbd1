/*
 * Builds the UTF-16 texts shown and logged about copy, rename and tag save runs. Each function
 * works from its arguments alone and shares no state, so the order of calls does not matter.
 * Numbers are formatted as ASCII and then widened; the locale enters only through the decimal
 * separator passed in.
 */
#include "ui/runs/CollectRuns.h"

#include <charconv>

namespace zorvex {

namespace {

// Widens byte by byte, so only ASCII input is valid: a UTF-8 sequence would come out as several
// wrong characters.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }
std::u16string Number(std::uint64_t n) { return Ascii(std::to_string(n)); }

}  // namespace

std::u16string RunProgressText(const TRunProgress& progress, bool copy, const std::u16string& decimalSeparator) {
  std::u16string text = Number(progress.RowsDone) + u" of " + Number(progress.RowCount);
  if (!copy) return text + u" folders";
  char number[64];
  // to_chars ignores the locale and writes a dot: 1572864 bytes give "1.5", which the replacement
  // below turns into "1,5" when the separator is a comma.
  const auto end = std::to_chars(number, number + sizeof number, double(progress.BytesCopied) / (1024.0 * 1024.0),
                                 std::chars_format::fixed, 1)
                       .ptr;
  std::u16string megabytes = Ascii(std::string_view(number, std::size_t(end - number)));
  if (const std::size_t dot = megabytes.find(u'.'); dot != std::u16string::npos)
    megabytes.replace(dot, 1, decimalSeparator);
  return text + u" files - " + megabytes + u" MB copied";
}

std::u16string OneLogLine(std::u16string line) {
  // Replaces one character by one, so the line keeps its length.
  for (char16_t& c : line)
    if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\u2028' || c == u'\u2029' ||
        c == u'\uFDD0' || c == u'\uFDD1')  // the last two mark frames in a text document
      c = u'\uFFFD';
  return line;
}

std::u16string FailureReasonLine(const TLogLine& line) {
  if (line.Mark != lmFailed || line.Reason.empty()) return {};
  return u"row " + Number(line.Row) + u" failed: " + line.Reason;
}

std::u16string RunRefusedLine(bool copy) {
  return copy ? u"Copy not started: a copy or rename is still running."
              : u"Renaming not started: a copy or rename is still running.";
}

std::u16string RunRefusedBySaveLine(bool copy) {
  return copy ? u"Copy not started: tags are being saved." : u"Renaming not started: tags are being saved.";
}

std::u16string TagSaveRefusedLine() { return u"Tags not saved: a copy, rename or tag save is still running."; }

std::u16string TagSaveProgressText(const TRunProgress& progress) {
  return Number(progress.RowsDone) + u" of " + Number(progress.RowCount) + u" files saved";
}

}  // namespace zorvex
