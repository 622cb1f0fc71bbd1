#include "search/ResultText.h"

#include <algorithm>

namespace zorvex {

namespace {

// Writes the kilobytes of `size` and "KB" at the end of `out`; returns where they begin.
std::size_t KilobytesAtEnd(std::int64_t size, char16_t (&out)[kSizeTextCapacity]) {
  std::uint64_t kilobytes = (std::uint64_t(size) + 1023) / 1024;
  std::size_t at = kSizeTextCapacity;
  out[--at] = u'B';
  out[--at] = u'K';
  do {
    out[--at] = char16_t(u'0' + kilobytes % 10);
    kilobytes /= 10;
  } while (kilobytes != 0);
  return at;
}

}  // namespace

std::u16string KilobyteText(std::int64_t size) {
  char16_t out[kSizeTextCapacity];
  const std::size_t at = KilobytesAtEnd(size, out);
  return std::u16string(out + at, kSizeTextCapacity - at);
}

std::u16string SizeText(const TSearchRec& rec) {
  return (rec.Attr & faDirectory) ? std::u16string(u"Folder") : KilobyteText(rec.Size);
}

std::size_t SizeTextInto(const TSearchRec& rec, char16_t (&out)[kSizeTextCapacity]) {
  if (rec.Attr & faDirectory) {
    constexpr std::u16string_view folder = u"Folder";
    std::copy(folder.begin(), folder.end(), out);
    return folder.size();
  }
  const std::size_t at = KilobytesAtEnd(rec.Size, out);
  std::copy(out + at, out + kSizeTextCapacity, out);
  return kSizeTextCapacity - at;
}

}  // namespace zorvex
