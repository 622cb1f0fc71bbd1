// The list's own time formatter against QLocale's, in every locale Qt knows, for the
// formats the locales give and a few written by hand.
#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include "ui/window/TimeText.h"

namespace zorvex {
namespace {

std::u16string U(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size())); }

TEST(TimeFormatter, WritesWhatQLocaleWritesInEveryLocale) {
  std::vector<int> times = {0, 999, 43199000, 43200000, 45296000, 3600000 * 13 + 5000, 86399000};
  for (int ms = 0; ms < 86400000; ms += 7 * 60000 + 13000) times.push_back(ms);
  const QStringList handFormats = {"hh:mm:ss AP", "h:m:s ap", "H.mm 'Uhr'", "HH'h'mm''ss", "a h 'o''clock' m", "hhh:mmm"};
  int locales = 0, fast = 0;
  for (const QLocale& locale : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
    QStringList formats = handFormats;
    for (const QLocale::FormatType type : {QLocale::LongFormat, QLocale::ShortFormat}) {
      QString format = locale.timeFormat(type);
      formats << format;
      formats << format.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b"))).trimmed();  // as the window does
    }
    for (const QString& format : formats) {
      const TTimeFormatter formatter(locale, format);
      fast += formatter.ByQt() ? 0 : 1;
      for (const int ms : times)
        ASSERT_EQ(formatter.Text(ms), U(locale.toString(QTime::fromMSecsSinceStartOfDay(ms), format)))
            << locale.name().toStdString() << " \"" << format.toStdString() << "\" " << ms;
    }
    ++locales;
  }
  EXPECT_GT(locales, 100);
  // The fast way is the one taken, not the fallback, for the locales' own formats.
  EXPECT_GT(fast, locales * 5);
  for (const char* name : {"en_US", "de_DE", "ar_EG", "ja_JP", "fa_IR"})
    EXPECT_FALSE(TTimeFormatter(QLocale(name), QLocale(name).timeFormat(QLocale::ShortFormat)).ByQt()) << name;
}

}  // namespace
}  // namespace zorvex
