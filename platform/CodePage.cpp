/*
 * Turns bytes of a numbered code page into UTF-16 through ICU. The number is mapped to a converter
 * name, the calling thread's converter for it is opened or found again, and the bytes are run
 * through it twice, once to measure and once to fill. As no converter is shared between threads,
 * decoding takes no lock.
 */
#include "platform/CodePage.h"

#include <unicode/ucnv.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace zorvex {

namespace {

// ICU converter names of the Windows code page numbers that tags may name.
const char* ConverterName(std::uint32_t codePage) {
  switch (codePage) {
    case 0:
    case 1252: return "windows-1252";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 874: return "windows-874";
    case 855: return "ibm-855";
    case 862: return "ibm-862";
    case 720: return "ibm-720";
    case 737: return "ibm-737";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28598: return "ISO-8859-8";
    case 950: return "windows-950";
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 932: return "windows-932";
    default: return nullptr;  // e.g. 727: no converter
  }
}

// Lets the map own its converters: each is closed when its thread ends, and a null entry never
// reaches this call.
struct TConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using TConverter = std::unique_ptr<UConverter, TConverterCloser>;

// A converter keeps conversion state, so each thread keeps its own, one per code page.
UConverter* ThreadConverter(std::uint32_t codePage) {
  thread_local std::unordered_map<std::uint32_t, TConverter> converters;
  auto it = converters.find(codePage);
  if (it != converters.end()) return it->second.get();
  UConverter* made = nullptr;
  if (const char* name = ConverterName(codePage)) {
    UErrorCode status = U_ZERO_ERROR;
    made = ucnv_open(name, &status);
    if (U_FAILURE(status)) made = nullptr;
  }
  // A null is stored too, so a code page without a converter fails from the map next time instead
  // of being opened again.
  converters.emplace(codePage, TConverter(made));
  return made;
}

}  // namespace

bool DecodeCodePage(std::uint32_t codePage, const std::uint8_t* data, std::size_t n, std::u16string& out) {
  out.clear();
  UConverter* cnv = ThreadConverter(codePage);
  if (cnv == nullptr) return false;
  // Tested after the converter, so empty input still returns false for an unknown code page.
  if (n == 0) return true;
  ucnv_reset(cnv);
  // Asks for the length first, then converts into a string of exactly that length.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(cnv, nullptr, 0, reinterpret_cast<const char*>(data), int32_t(n), &status);
  // With no room given, an overflow is the normal answer: three bytes "abc" give length 3 and this
  // status.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  std::u16string text(size_t(length), u'\0');
  // ICU calls return at once when handed a failure status, so the overflow must be cleared before
  // the second pass.
  status = U_ZERO_ERROR;
  ucnv_reset(cnv);
  ucnv_toUChars(cnv, text.data(), length, reinterpret_cast<const char*>(data), int32_t(n), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return false;
  // Assigned only here, so every failure above leaves the cleared string.
  out = std::move(text);
  return true;
}

}  // namespace zorvex
