#include "search/ResultText.h"

#include <charconv>

namespace zorvex {

namespace {

void AppendKilobytes(std::int64_t size, std::string& out) {
  const std::uint64_t kilobytes = (std::uint64_t(size) + 1023) / 1024;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, kilobytes).ptr;
  out.append(digits, end);
  out += "KB";
}

}  // namespace

std::u16string KilobyteText(std::int64_t size) {
  std::string text;
  AppendKilobytes(size, text);
  return std::u16string(text.begin(), text.end());
}

std::u16string SizeText(const TSearchRec& rec) {
  return (rec.Attr & faDirectory) ? std::u16string(u"Folder") : KilobyteText(rec.Size);
}

void AppendSizeText(const TSearchRec& rec, std::string& out) {
  if (rec.Attr & faDirectory)
    out += "Folder";
  else
    AppendKilobytes(rec.Size, out);
}

}  // namespace zorvex
