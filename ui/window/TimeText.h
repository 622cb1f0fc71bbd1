#pragma once
// Times of day as the locale writes them, fast: a list of a million rows shows tens of
// thousands of distinct times, and QLocale's formatter takes microseconds for each.
#include <QLocale>
#include <QString>
#include <string>
#include <vector>

namespace zorvex {

/// Formats times of day exactly as QLocale::toString(QTime, format) does. The tokens of
/// the locales' time formats (h hh H HH m mm s ss, AP A ap a, quoted text) are written
/// by the class itself; a format with anything else, or a locale whose digits lie
/// outside one UTF-16 unit, is handed to QLocale.
class TTimeFormatter {
 public:
  TTimeFormatter(const QLocale& locale, const QString& format);
  /// The text of the time `milliseconds` after midnight (0 to 86,399,999).
  std::u16string Text(int milliseconds) const;
  /// Whether every text is handed to QLocale (the slow way).
  bool ByQt() const { return fByQt; }

 private:
  enum TKind { tkLiteral, tkHour12, tkHour24, tkMinute, tkSecond, tkAmPm };
  struct TToken {
    TKind Kind = tkLiteral;
    int Width = 1;          // digits at least (1 or 2)
    bool Upper = true;      // AM/PM text case
    std::u16string Text;    // a literal
  };
  void AppendNumber(std::u16string& out, int value, int width) const;

  QLocale fLocale;
  QString fFormat;
  bool fByQt = false;
  std::vector<TToken> fTokens;
  char16_t fZero = u'0';
  std::u16string fAm[2], fPm[2];  // [0] lower, [1] upper case
};

}  // namespace zorvex
