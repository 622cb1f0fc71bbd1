#pragma once
// Date-time values and clocks. A TDateTime counts days since 1899-12-30 with the time of
// day as the fraction; a TFileTime counts 100-nanosecond units since 1601-01-01 UTC.
#include <cstdint>
#include <string>

namespace zorvex {

using TDateTime = double;
using TFileTime = std::uint64_t;

/// File time of a Unix instant (seconds and nanoseconds since 1970-01-01 UTC).
TFileTime FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds);

/// The local date-time of a file time, milliseconds included. The zone's rules for that
/// instant apply (daylight saving time of the date, not of today).
TDateTime FileTimeToLocalDateTime(TFileTime ft);

/// The local date-time packed in 32 bits: date in the upper 16 bits (years since 1980,
/// month, day), time in the lower 16 (hours, minutes, seconds / 2). Dates before 1980
/// pack as 1980-01-01 00:00:00, after 2107 as 2107-12-31 23:59:58.
std::int32_t FileTimeToPackedLocal(TFileTime ft);

/// The date-time a packed local date-time stands for.
TDateTime PackedToDateTime(std::int32_t packed);

/// Calendar fields of a date-time value.
struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

/// The date-time value of calendar fields (no range check beyond the calendar's own).
TDateTime EncodeDateTime(const TDateTimeParts& parts);

/// Calendar fields of a date-time value, rounded to the millisecond.
TDateTimeParts DecodeDateTime(TDateTime value);

/// "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" alone when the time is exactly 00:00:00.
std::string FormatIsoDateTime(TDateTime value);
/// The same appended to `out`.
void AppendIsoDateTime(TDateTime value, std::string& out);

/// The local date-time now.
TDateTime LocalNow();

/// Milliseconds of a monotonic clock, for measuring durations.
std::uint32_t GetTickCount();

}  // namespace zorvex
