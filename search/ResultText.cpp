/*
 * Turns sizes into display text by integer arithmetic; a folder's size is never read.
 */
#include "search/ResultText.h"

namespace zorvex {

std::u16string KilobyteText(std::int64_t size) {
  // Unsigned, so adding 1023 to round up cannot overflow near the int64 maximum.
  const std::uint64_t kilobytes = (std::uint64_t(size) + 1023) / 1024;
  const std::string digits = std::to_string(kilobytes);
  std::u16string text(digits.begin(), digits.end());
  return text + u"KB";
}

std::u16string SizeText(const TSearchRec& rec) {
  return (rec.Attr & faDirectory) ? std::u16string(u"Folder") : KilobyteText(rec.Size);
}

}  // namespace zorvex
