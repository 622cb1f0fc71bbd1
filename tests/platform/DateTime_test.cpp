#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include "tests/TestZone.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace zorvex {
namespace {

using TZone = test::TZoneGuard;

TEST(DateTime, DayCountFromTheEpochOfTheValue) {
  EXPECT_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
  EXPECT_EQ(EncodeDateTime({1900, 1, 1, 0, 0, 0, 0}), 2.0);
  EXPECT_EQ(EncodeDateTime({2000, 1, 1, 12, 0, 0, 0}), 36526.5);
  EXPECT_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
  const TDateTimeParts p = DecodeDateTime(EncodeDateTime({2024, 2, 29, 23, 59, 59, 999}));
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Month, 2);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 23);
  EXPECT_EQ(p.Second, 59);
  EXPECT_EQ(p.Millisecond, 999);
  EXPECT_EQ(FormatIsoDateTime(EncodeDateTime({2024, 3, 1, 0, 0, 0, 0})), "2024-03-01");
  EXPECT_EQ(FormatIsoDateTime(EncodeDateTime({2024, 3, 1, 7, 5, 9, 0})), "2024-03-01 07:05:09");
}

TEST(DateTime, FileTimesConvertWithTheZoneRulesOfTheirInstant) {
  TZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2024-01-15 11:00:00.250 UTC is 12:00 in winter; 2024-07-15 11:00 UTC is 13:00 in summer.
  const TFileTime winter = FileTimeFromUnix(1705316400, 250'000'000);
  const TFileTime summer = FileTimeFromUnix(1721041200, 0);
  EXPECT_EQ(FormatIsoDateTime(FileTimeToLocalDateTime(winter)), "2024-01-15 12:00:00");
  EXPECT_EQ(DecodeDateTime(FileTimeToLocalDateTime(winter)).Millisecond, 250);
  EXPECT_EQ(FormatIsoDateTime(FileTimeToLocalDateTime(summer)), "2024-07-15 13:00:00");
  EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ull);
}

TEST(DateTime, PackedLocalTimeKeepsTwoSecondSteps) {
  TZone zone("UTC0");
  const TFileTime t = FileTimeFromUnix(1705316401, 0);  // 2024-01-15 11:00:01
  const std::int32_t packed = FileTimeToPackedLocal(t);
  EXPECT_EQ(std::uint32_t(packed) >> 16, (44u << 9) | (1u << 5) | 15u);
  EXPECT_EQ(FormatIsoDateTime(PackedToDateTime(packed)), "2024-01-15 11:00:00");
  EXPECT_EQ(FormatIsoDateTime(PackedToDateTime(FileTimeToPackedLocal(FileTimeFromUnix(0, 0)))), "1980-01-01");
}

}  // namespace
}  // namespace zorvex
