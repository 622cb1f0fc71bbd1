#include "collect/RunControl.h"

namespace zorvex {

const char16_t* LogMarkText(TLogMark Mark) {
  switch (Mark) {
    case lmDone: return u"=> ";
    case lmPresent: return u"(OK1!) ";
    case lmSamePath: return u"(2!) ";
    case lmFailed: return u"(3!) ";
  }
  return u"";
}

std::u16string TLogLine::Text() const {
  const std::string digits = std::to_string(Row);
  std::u16string line(digits.begin(), digits.end());
  line += u'\t';
  line += LogMarkText(Mark);
  line += u'\t';
  // A line break or tab inside a name (one a folder may hold) would forge or split a
  // line: shown as "?", as ls shows it.
  for (char16_t c : Path) line += (c < 0x20 || c == 0x7F) ? u'?' : c;
  return line;
}

}  // namespace zorvex
