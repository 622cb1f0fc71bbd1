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

// Conversions keep each hour's offset once they have met the hour twice: every moment
// must still get what the system's own conversion gives, within an hour that changes its
// offset and on either side of it, and after the zone itself has changed.
TEST(DateTime, LocalFieldsMatchTheSystemAcrossOffsetChanges) {
  auto system = [](std::int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm f{};
    localtime_r(&t, &f);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &f);
    return std::string(text);
  };
  // 2024-03-31 01:00 UTC (clocks go forward in the first zone) and 2024-10-27 01:00 UTC (back);
  // the second zone changes its offset at 00:15 local time (18:45 UTC), inside an hour.
  const std::int64_t changes[] = {1711846800, 1729990800, 1705257900};
  for (const char* name : {"CET-1CEST,M3.5.0,M10.5.0/3", "XST-5:30XDT-6,J15/0:15,J300/0:15", "UTC0"}) {
    SCOPED_TRACE(name);
    TZone zone(name);
    for (const std::int64_t change : changes) {
      for (int round = 0; round < 3; ++round) {
        for (std::int64_t s = change - 7300; s <= change + 7300; s += 599) {
          const std::string want = system(s);
          const TDateTime local = FileTimeToLocalDateTime(FileTimeFromUnix(s, 0));
          ASSERT_EQ(FormatIsoDateTime(local).substr(0, 10), want.substr(0, 10)) << s;
          if (want.substr(11) != "00:00:00") ASSERT_EQ(FormatIsoDateTime(local), want) << s;
          const TDateTimeParts packed = DecodeDateTime(PackedToDateTime(FileTimeToPackedLocal(FileTimeFromUnix(s, 0))));
          ASSERT_EQ(packed.Minute, std::stoi(want.substr(14, 2))) << s;
          ASSERT_EQ(packed.Hour, std::stoi(want.substr(11, 2))) << s;
        }
      }
    }
  }
}

TEST(DateTime, IsoTextOfYearsOutsideFourDigits) {
  EXPECT_EQ(FormatIsoDateTime(EncodeDateTime({12024, 3, 1, 7, 5, 9, 0})), "12024-03-01 07:05:09");
  EXPECT_EQ(FormatIsoDateTime(EncodeDateTime({5, 3, 1, 0, 0, 0, 0})), "0005-03-01");
  std::string row = "x\t";
  AppendIsoDateTime(EncodeDateTime({2024, 12, 31, 23, 59, 58, 0}), row);
  EXPECT_EQ(row, "x\t2024-12-31 23:59:58");
}

}  // namespace
}  // namespace zorvex
