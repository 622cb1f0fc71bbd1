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
  line += Path;
  return line;
}

}  // namespace zorvex
