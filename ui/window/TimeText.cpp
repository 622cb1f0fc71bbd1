/*
 * Reads a time format once into tokens, so that writing a time needs no more parsing. The
 * constructor stores literals, number fields and AM/PM marks in order, and Text appends what each
 * gives for the time asked. On a format or locale it does not handle, the constructor sets fByQt
 * and returns at once, perhaps with some tokens already stored, so Text must test that flag before
 * using them.
 */
#include "ui/window/TimeText.h"

#include <QTime>

namespace zorvex {

namespace {

std::u16string U(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size())); }

bool AsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

TTimeFormatter::TTimeFormatter(const QLocale& locale, const QString& format) : fLocale(locale), fFormat(format) {
  const QString zero = locale.zeroDigit();
  if (zero.size() != 1) {
    fByQt = true;
    return;
  }
  // The other digits are reached by adding to this one, which relies on a locale's ten digits
  // being consecutive in Unicode.
  fZero = char16_t(zero.at(0).unicode());
  fAm[0] = U(locale.amText().toLower());
  fAm[1] = U(locale.amText().toUpper());
  fPm[0] = U(locale.pmText().toLower());
  fPm[1] = U(locale.pmText().toUpper());
  // AM/PM may come after the hour, so each "h" is stored as tkHour12 and settled only once the
  // whole format has been read.
  bool twelve = false;
  auto literal = [this](QStringView text) {
    if (fTokens.empty() || fTokens.back().Kind != tkLiteral) fTokens.push_back({});
    fTokens.back().Text += std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
  };
  for (qsizetype i = 0; i < format.size();) {
    const QChar c = format.at(i);
    qsizetype repeat = 1;
    while (i + repeat < format.size() && format.at(i + repeat) == c) ++repeat;
    if (c == u'\'') {
      // Quoted text; two quotes are one quote, inside or outside.
      if (repeat >= 2) {
        literal(u"'");
        i += 2;
        continue;
      }
      qsizetype end = i + 1;
      QString text;
      while (end < format.size()) {
        if (format.at(end) == u'\'') {
          if (end + 1 < format.size() && format.at(end + 1) == u'\'') {
            text += u'\'';
            end += 2;
            continue;
          }
          break;
        }
        text += format.at(end++);
      }
      if (end >= format.size()) {  // an open quote: left to Qt's own rule
        fByQt = true;
        return;
      }
      literal(text);
      i = end + 1;
      continue;
    }
    if (c == u'h' || c == u'H' || c == u'm' || c == u's') {
      // A longer run is split: "hhh" gives a two-digit field, then a one-digit field on the next
      // pass.
      const int width = repeat >= 2 ? 2 : 1;
      const TKind kind = c == u'h' ? tkHour12 : c == u'H' ? tkHour24 : c == u'm' ? tkMinute : tkSecond;
      fTokens.push_back({kind, width, true, {}});
      i += width;
      continue;
    }
    if (c == u'a' || c == u'A') {
      twelve = true;
      // The second letter must match in case: in "Ap" the A is taken alone, and the p then hands
      // the whole format to Qt.
      const bool twoLetters = i + 1 < format.size() && format.at(i + 1) == (c == u'a' ? u'p' : u'P');
      fTokens.push_back({tkAmPm, 1, c == u'A', {}});
      i += twoLetters ? 2 : 1;
      continue;
    }
    if (AsciiLetter(c)) {  // z, t or a date letter: not one of ours
      fByQt = true;
      return;
    }
    literal(QStringView(&format.data()[i], 1));
    ++i;
  }
  // "h" counts to twelve only in a format that shows AM or PM.
  if (!twelve)
    for (TToken& token : fTokens)
      if (token.Kind == tkHour12) token.Kind = tkHour24;
}

void TTimeFormatter::AppendNumber(std::u16string& out, int value, int width) const {
  // 7 gives "7" at width 1 and "07" at width 2; 12 gives both digits at either width. Only one
  // tens digit is written, so values must stay below 100.
  if (value >= 10 || width == 2) out += char16_t(fZero + value / 10);
  out += char16_t(fZero + value % 10);
}

std::u16string TTimeFormatter::Text(int milliseconds) const {
  if (fByQt) return U(fLocale.toString(QTime::fromMSecsSinceStartOfDay(milliseconds), fFormat));
  const int hour = milliseconds / 3600000, minute = milliseconds / 60000 % 60, second = milliseconds / 1000 % 60;
  std::u16string out;
  out.reserve(16);
  for (const TToken& token : fTokens) {
    switch (token.Kind) {
      case tkLiteral: out += token.Text; break;
      case tkHour24: AppendNumber(out, hour, token.Width); break;
      // Hours 0 and 12 both show as 12, and 13 shows as 1.
      case tkHour12: AppendNumber(out, hour % 12 == 0 ? 12 : hour % 12, token.Width); break;
      case tkMinute: AppendNumber(out, minute, token.Width); break;
      case tkSecond: AppendNumber(out, second, token.Width); break;
      case tkAmPm: out += hour < 12 ? fAm[token.Upper] : fPm[token.Upper]; break;
    }
  }
  return out;
}

}  // namespace zorvex
