#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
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

bool LocalFields(TFileTime ft, std::tm& fields, int& millisecond) {
  const std::time_t seconds = std::time_t(std::int64_t(ft / kTicksPerSecond) - kUnixEpochSeconds);
  millisecond = int((ft % kTicksPerSecond) / 10'000);
  return localtime_r(&seconds, &fields) != nullptr;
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
  std::tm f{};
  int ms = 0;
  if (!LocalFields(ft, f, ms)) return 0;
  return EncodeDateTime({f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, ms});
}

std::int32_t FileTimeToPackedLocal(TFileTime ft) {
  std::tm f{};
  int ms = 0;
  if (!LocalFields(ft, f, ms)) return 0;
  int year = f.tm_year + 1900;
  unsigned date, time;
  if (year < 1980) {
    date = (1 << 5) | 1, time = 0;
  } else if (year > 2107) {
    date = (127u << 9) | (12 << 5) | 31, time = (23 << 11) | (59 << 5) | 29;
  } else {
    date = (unsigned(year - 1980) << 9) | (unsigned(f.tm_mon + 1) << 5) | unsigned(f.tm_mday);
    time = (unsigned(f.tm_hour) << 11) | (unsigned(f.tm_min) << 5) | unsigned(f.tm_sec / 2);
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
  const TDateTimeParts p = DecodeDateTime(value);
  char text[48];
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.Millisecond == 0)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
  return text;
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
