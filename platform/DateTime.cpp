#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <ctime>

namespace zorvex {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kUnixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
constexpr double kMsPerDay = 86'400'000.0;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(yoe + era * 400 + (month <= 2));
}

// 1899-12-30, day zero of TDateTime, counted from 1970-01-01.
const std::int64_t kDayZero = DaysFromCivil(1899, 12, 30);

// The local fields of a moment: what localtime_r gives, without asking it each time.
// localtime_r takes a lock and searches the zone's transitions on every call, while a walk
// converts the times of many files written within the same hours. An hour met a second
// time has its offset from UTC checked at both of its ends, and when the offset is the
// same there and the fields it gives are the system's, it is kept (a few hours per thread)
// and the fields are worked out from it; an hour met once costs what it did. The kept
// hours belong to the zone that TZ named when they were found (a program that sets TZ
// and calls tzset gets new ones; the system's setenv gives a changed value a new place).
struct TLocalFields {
  int Year, Month, Day, Hour, Minute, Second;  // Month 1-12
};

constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::size_t kKeptHours = 64;

struct TKeptHour {
  std::int64_t Hour = INT64_MIN;  // seconds since 1970 / 3600, rounded down
  enum { Once, Known, Mixed } State = Once;  // Known: Offset holds for the whole hour
  long Offset = 0;                 // seconds east of UTC
};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

TLocalFields FieldsAt(std::int64_t seconds, long offset) {
  TLocalFields out{};
  const std::int64_t local = seconds + offset;
  const std::int64_t days = FloorDiv(local, 86'400);
  const std::int64_t inDay = local - days * 86'400;
  CivilFromDays(days, out.Year, out.Month, out.Day);
  out.Hour = int(inDay / 3600);
  out.Minute = int(inDay / 60 % 60);
  out.Second = int(inDay % 60);
  return out;
}

bool SystemLocal(std::int64_t seconds, std::tm& fields) {
  const std::time_t t = std::time_t(seconds);
  return localtime_r(&t, &fields) != nullptr;
}

bool SameFields(const TLocalFields& a, const std::tm& b) {
  return a.Year == b.tm_year + 1900 && a.Month == b.tm_mon + 1 && a.Day == b.tm_mday && a.Hour == b.tm_hour &&
         a.Minute == b.tm_min && a.Second == b.tm_sec;
}

bool LocalFields(TFileTime ft, TLocalFields& out, int& millisecond) {
  const std::int64_t seconds = std::int64_t(ft / kTicksPerSecond) - kUnixEpochSeconds;
  millisecond = int((ft % kTicksPerSecond) / 10'000);
  static thread_local TKeptHour kept[kKeptHours];
  static thread_local const char* keptZone = nullptr;
  if (const char* zone = std::getenv("TZ"); zone != keptZone) {
    for (TKeptHour& k : kept) k = TKeptHour{};
    keptZone = zone;
  }
  const std::int64_t hour = FloorDiv(seconds, kSecondsPerHour);
  TKeptHour& slot = kept[std::size_t(hour) % kKeptHours];
  if (slot.Hour == hour && slot.State == TKeptHour::Known) {
    out = FieldsAt(seconds, slot.Offset);
    return true;
  }
  std::tm f{};
  if (!SystemLocal(seconds, f)) return false;
  out = {f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec};
  if (slot.Hour != hour) {
    slot = {hour, TKeptHour::Once, 0};
    return true;
  }
  if (slot.State == TKeptHour::Mixed) return true;
  std::tm first{}, last{};
  const std::int64_t start = hour * kSecondsPerHour;
  if (SameFields(FieldsAt(seconds, f.tm_gmtoff), f) && SystemLocal(start, first) &&
      SystemLocal(start + kSecondsPerHour - 1, last) && first.tm_gmtoff == f.tm_gmtoff &&
      last.tm_gmtoff == f.tm_gmtoff && SameFields(FieldsAt(start, f.tm_gmtoff), first) &&
      SameFields(FieldsAt(start + kSecondsPerHour - 1, f.tm_gmtoff), last)) {
    slot.State = TKeptHour::Known;
    slot.Offset = f.tm_gmtoff;
  } else {
    slot.State = TKeptHour::Mixed;  // the offset changes within it: the system answers
  }
  return true;
}

}  // namespace

TFileTime FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
  if (seconds < -kUnixEpochSeconds) return 0;
  return TFileTime(seconds + kUnixEpochSeconds) * kTicksPerSecond + nanoseconds / 100;
}

TDateTime EncodeDateTime(const TDateTimeParts& p) {
  const double days = double(DaysFromCivil(p.Year, unsigned(p.Month), unsigned(p.Day)) - kDayZero);
  const double fraction = (((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond) / kMsPerDay;
  // Before day zero the whole days count down while the time of day still counts up.
  return days >= 0 ? days + fraction : days - fraction;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  double whole = std::trunc(value);
  double fraction = std::fabs(value - whole);
  std::int64_t ms = std::llround(fraction * kMsPerDay);
  if (ms >= std::int64_t(kMsPerDay)) {
    ms -= std::int64_t(kMsPerDay);
    whole += value >= 0 ? 1 : -1;
  }
  TDateTimeParts p;
  CivilFromDays(std::int64_t(whole) + kDayZero, p.Year, p.Month, p.Day);
  p.Millisecond = int(ms % 1000);
  ms /= 1000;
  p.Second = int(ms % 60);
  ms /= 60;
  p.Minute = int(ms % 60);
  p.Hour = int(ms / 60);
  return p;
}

TDateTime FileTimeToLocalDateTime(TFileTime ft) {
  TLocalFields f{};
  int ms = 0;
  if (!LocalFields(ft, f, ms)) return 0;
  return EncodeDateTime({f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, ms});
}

std::int32_t FileTimeToPackedLocal(TFileTime ft) {
  TLocalFields f{};
  int ms = 0;
  if (!LocalFields(ft, f, ms)) return 0;
  const int year = f.Year;
  unsigned date, time;
  if (year < 1980) {
    date = (1 << 5) | 1, time = 0;
  } else if (year > 2107) {
    date = (127u << 9) | (12 << 5) | 31, time = (23 << 11) | (59 << 5) | 29;
  } else {
    date = (unsigned(year - 1980) << 9) | (unsigned(f.Month) << 5) | unsigned(f.Day);
    time = (unsigned(f.Hour) << 11) | (unsigned(f.Minute) << 5) | unsigned(f.Second / 2);
  }
  return std::int32_t((date << 16) | time);
}

TDateTime PackedToDateTime(std::int32_t packed) {
  const unsigned date = std::uint32_t(packed) >> 16, time = std::uint32_t(packed) & 0xFFFF;
  TDateTimeParts p;
  p.Year = int(date >> 9) + 1980;
  p.Month = int((date >> 5) & 0x0F);
  p.Day = int(date & 0x1F);
  p.Hour = int(time >> 11);
  p.Minute = int((time >> 5) & 0x3F);
  p.Second = int(time & 0x1F) * 2;
  if (p.Month < 1 || p.Month > 12 || p.Day < 1) return 0;
  return EncodeDateTime(p);
}

std::string FormatIsoDateTime(TDateTime value) {
  std::string text;
  AppendIsoDateTime(value, text);
  return text;
}

void AppendIsoDateTime(TDateTime value, std::string& out) {
  const TDateTimeParts p = DecodeDateTime(value);
  const bool dateOnly = p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.Millisecond == 0;
  if (p.Year < 0 || p.Year > 9999) {
    char text[48];
    if (dateOnly)
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
    else
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                    p.Second);
    out += text;
    return;
  }
  // Every result row carries one: digits written in place cost a fraction of a formatted print.
  char text[19];
  auto two = [&text](std::size_t at, int v) {
    text[at] = char('0' + v / 10);
    text[at + 1] = char('0' + v % 10);
  };
  two(0, p.Year / 100);
  two(2, p.Year % 100);
  text[4] = '-';
  two(5, p.Month);
  text[7] = '-';
  two(8, p.Day);
  if (!dateOnly) {
    text[10] = ' ';
    two(11, p.Hour);
    text[13] = ':';
    two(14, p.Minute);
    text[16] = ':';
    two(17, p.Second);
  }
  out.append(text, dateOnly ? 10 : 19);
}

TDateTime LocalNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return FileTimeToLocalDateTime(FileTimeFromUnix(now.tv_sec, std::uint32_t(now.tv_nsec)));
}

std::uint32_t GetTickCount() {
  using namespace std::chrono;
  return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace zorvex
