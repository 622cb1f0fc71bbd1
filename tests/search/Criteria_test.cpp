/*
 * Checks the search criteria, from their defaults and entry tests to copying, and then the
 * character maps used by the content search. Many tests walk a table of named rows, and
 * SCOPED_TRACE puts the row's name into a failure message. Date builds the day counts used as
 * bounds and Utc the file times that stand for entries; the time tests compare the two through the
 * time zone in force. FilledCriteria and ExpectFilled work as a pair: one sets distinct values,
 * the other checks that a copy still holds them.
 */
#include "search/Criteria.h"

#include <gtest/gtest.h>

#include "tests/TestZone.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Text.h"
#include "search/CharMaps.h"
#include "tests/search/BodyReference.h"

namespace zorvex {
namespace {

// Uses a member's position in the enumeration as its bit. The defaults test ties this to a number:
// archive, read-only, hidden and system together give 15, so they fill bits 0 to 3. These are not
// the flag bits, where archive is 0x20.
constexpr TFileAttributes Set(std::initializer_list<TFileAttribute> members) {
  TFileAttributes set = 0;
  for (TFileAttribute m : members) set |= TFileAttributes(1u << m);
  return set;
}

using test::TZoneGuard;

// The result counts days, with the time of day as the fraction: 1899-12-30 is day 0 and noon is
// 0.5. Leaving out the time gives a whole number, which as a bound covers the day and not an
// instant.
TDateTime Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

// The file time of a UTC instant given by its calendar fields.
TFileTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  constexpr double kUnixDay = 25569.0;  // 1970-01-01 as a date-time
  // Milliseconds are left out here and passed on separately as nanoseconds, 417 becoming
  // 417,000,000, so the rounding below cannot touch them.
  const double days = Date(y, mo, d, h, mi, s, 0) - kUnixDay;
  // A second has no exact binary fraction of a day, so the product can land just under a whole
  // number, and truncating would lose a second. For 1970-01-02 days is 1 and the result 86400.
  const auto seconds = std::int64_t(std::llround(days * 86400.0));
  return FileTimeFromUnix(seconds, std::uint32_t(ms) * 1'000'000u);
}

// --- Defaults and views ----------------------------------------------------------------

TEST(CriteriaTest, NewCriteriaHoldTheirDefaults) {
  const TSearchCriteria c;
  EXPECT_TRUE(c.Files().FileName().empty());
  EXPECT_TRUE(c.Files().Location().empty());
  EXPECT_TRUE(c.Files().Included().empty());
  EXPECT_TRUE(c.Files().Excluded().empty());
  EXPECT_TRUE(c.Files().Subfolders());
  EXPECT_EQ(c.Files().MinLevel(), 0);
  EXPECT_EQ(c.Files().MaxLevel(), 0);

  // 0x27 is 0x20 + 0x04 + 0x02 + 0x01, the flag bits of archive, system, hidden and read-only. The
  // folder bit, 0x10, is absent, so a new criterion turns folders down.
  EXPECT_EQ(c.Attribute().Flags(), 0x27);
  EXPECT_EQ(c.Attribute().Attributes(), Set({ffArchive, ffReadonly, ffHidden, ffSystem}));
  EXPECT_EQ(c.Attribute().Attributes(), 15);
  EXPECT_FALSE(c.Attribute().ExactMatch());

  const TDateTimeCriteria& t = c.TimeStamp();
  for (TDateTime bound : {t.CreatedBefore(), t.CreatedAfter(), t.ModifiedBefore(), t.ModifiedAfter(),
                          t.AccessedBefore(), t.AccessedAfter()})
    EXPECT_EQ(bound, 0);

  EXPECT_EQ(c.Size().Min(), 0u);
  EXPECT_EQ(c.Size().Max(), 0u);

  EXPECT_TRUE(c.Content().Phrase().empty());
  EXPECT_EQ(c.Content().PhraseLen(), 0);
  EXPECT_TRUE(c.Content().IgnoreCase());
  EXPECT_FALSE(c.Content().WholeWord());
  EXPECT_TRUE(c.Content().TargetPhrase().empty());
  EXPECT_EQ(&c.Content().CharMap(), &IgnoreCaseMap());
}

TEST(CriteriaTest, AttributesAreAViewOfFlags) {
  // A row fills in either flags or attributes and the empty one is skipped, so one loop covers
  // writing through both setters. Both getters are then checked against the row.
  struct Row {
    const char* name;
    std::optional<std::int32_t> flags;         // written as Flags
    std::optional<TFileAttributes> attributes;  // or written as the set
    std::int32_t wantFlags;
    TFileAttributes wantAttributes;
  };
  // Flags and set number their bits differently. The five members, 31 as a set, become 0x20 + 0x10
  // + 0x04 + 0x02 + 0x01 = 0x37 as flags. Flags of 0x168 keep their 0x100, 0x40 and 0x08 bits, but
  // the set shows just archive, for 0x20.
  const Row rows[] = {
      {"archive", {}, Set({ffArchive}), 0x20, Set({ffArchive})},
      {"read-only", {}, Set({ffReadonly}), 0x01, Set({ffReadonly})},
      {"hidden", {}, Set({ffHidden}), 0x02, Set({ffHidden})},
      {"system", {}, Set({ffSystem}), 0x04, Set({ffSystem})},
      {"directory alone", {}, Set({ffDirectory}), 0x10, Set({ffDirectory})},
      {"all five", {}, 31, 0x37, 31},
      {"empty set", {}, 0, 0, 0},
      {"bits beyond the five members are ignored", {}, TFileAttributes(0xE0 | Set({ffHidden})), 0x02,
       Set({ffHidden})},
      {"normal bit is not shown", 0x80, {}, 0x80, 0},
      {"device, temporary and volume bits are not shown", 0x148 | 0x20, {}, 0x168, Set({ffArchive})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TAttributeCriteria a;
    a.SetFlags(0x1FF);  // every other bit set, so that writing the set must clear them
    if (row.flags) a.SetFlags(*row.flags);
    if (row.attributes) a.SetAttributes(*row.attributes);
    EXPECT_EQ(a.Flags(), row.wantFlags);
    EXPECT_EQ(a.Attributes(), row.wantAttributes);
  }
}

// --- The entry tests -------------------------------------------------------------------

TEST(CriteriaTest, AttributeMatches) {
  struct Row {
    const char* name;
    std::int32_t flags;
    bool exact;
    std::int32_t attr;
    bool want;
  };
  // Without exact match, the tested attribute bits must be a subset of the flags: 0x21 fits into
  // 0x27, while 0x120 fails on its 0x100 bit. Bits outside the test are dropped first, so 0x820
  // counts as 0x20. With exact match, what is left must equal the flags: against 0x20, 0x2020
  // passes and 0x21 fails. An entry without attributes is a subset of whatever is asked for, but
  // equals no non-zero flags.
  const Row rows[] = {
      {"archive and read-only", 0x27, false, 0x21, true},
      {"a folder", 0x27, false, 0x10, false},
      {"normal, no other attribute", 0x27, false, 0x80, false},
      {"device bit takes part", 0x27, false, 0x40, false},
      {"temporary bit takes part", 0x27, false, 0x120, false},
      {"compressed bit lies outside the test", 0x27, false, 0x820, true},
      {"volume-label bit lies outside the test", 0x27, false, 0x28, true},
      {"no attribute at all", 0x27, false, 0, true},
      {"no attribute with no flags", 0, false, 0, true},
      {"folder when folders are asked for", 0x37, false, 0x10, true},
      {"exact: equal", 0x20, true, 0x20, true},
      {"exact: one bit more", 0x20, true, 0x21, false},
      {"exact: one bit less", 0x21, true, 0x20, false},
      {"exact: not-indexed bit lies outside", 0x20, true, 0x2020, true},
      {"exact: no attribute against flags", 0x20, true, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TAttributeCriteria a;
    a.SetFlags(row.flags);
    a.SetExactMatch(row.exact);
    EXPECT_EQ(a.Matches(row.attr), row.want);
  }
}

TEST(CriteriaTest, SizeMatchesWithInclusiveBounds) {
  constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
  struct Row {
    const char* name;
    std::uint32_t min, max;
    std::uint64_t size;
    bool want;
  };
  // A bound of 0 is switched off, so {0, 0} lets 100 GiB through. Sizes have 64 bits and bounds
  // 32: the low 32 bits of 4 GiB + 1024 are 1024, which would fall inside 1024..2048 if the size
  // were cut to the width of the bounds.
  const Row rows[] = {
      {"at the lower bound", 1024, 2048, 1024, true},
      {"at the upper bound", 1024, 2048, 2048, true},
      {"below the lower bound", 1024, 2048, 1023, false},
      {"above the upper bound", 1024, 2048, 2049, false},
      {"4 GiB + 1024 lies above the bound", 1024, 2048, 4 * kGiB + 1024, false},
      {"4 GiB + 1024 above the largest bound", 0, 0xFFFFFFFFu, 4 * kGiB + 1024, false},
      {"no bounds, empty file", 0, 0, 0, true},
      {"no bounds, huge file", 0, 0, 100 * kGiB, true},
      {"only a lower bound", 10, 0, 100 * kGiB, true},
      {"only an upper bound", 0, 10, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TSizeCriteria s;
    s.SetMin(row.min);
    s.SetMax(row.max);
    EXPECT_EQ(s.Matches(row.size), row.want);
  }
}

TEST(CriteriaTest, DateTimeInRangeByKindOfBound) {
  struct Row {
    const char* name;
    TDateTime after, before, t;
    bool want;
  };
  // A bound's kind follows from its parts: 100 is a day, 0.5 a time on whatever day, 100.5 an
  // instant. Day and time bounds are judged separately, so with after 100 and before 0.5 the value
  // 101.25 passes on day 101 and on fraction 0.25. Below zero the numbers run backwards within a
  // day: -1.25 is greater than -1.5 but earlier, so comparing them directly would give the wrong
  // answer.
  const Row rows[] = {
      {"no bounds", 0, 0, 12345.678, true},
      {"date-only before: the whole bounding day passes", 0, 100, 100.99, true},
      {"date-only before: the next day fails", 0, 100, 101.0, false},
      {"date-only after: the start of the day passes", 100, 0, 100.0, true},
      {"date-only after: the day before fails", 100, 0, 99.99, false},
      {"time-only before on any day", 0, 0.5, 7.25, true},
      {"time-only before: just later fails", 0, 0.5, 5.5001, false},
      {"time-only before: equal passes", 0, 0.5, 5.5, true},
      {"time-only after: just earlier fails", 0.5, 0, 3.4999, false},
      {"time-only after: equal passes", 0.5, 0, 3.5, true},
      {"full before: the instant passes", 0, 100.5, 100.5, true},
      {"full before: a moment later fails", 0, 100.5, 100.50001, false},
      {"full before: an earlier day at a later hour passes", 0, 100.5, 99.9, true},
      {"full after: a moment earlier fails", 100.5, 0, 100.49999, false},
      {"date after and time before: both hold", 100, 0.5, 101.25, true},
      {"date after and time before: time fails", 100, 0.5, 101.75, false},
      {"date after and time before: date fails", 100, 0.5, 99.25, false},
      {"time after and date before: both hold", 0.25, 100, 100.5, true},
      {"time after and date before: time fails", 0.25, 100, 100.1, false},
      // Before day zero the time of day still counts up: -1.25 is 06:00, -1.75 18:00.
      {"before day zero: 06:00 is before a 12:00 bound", 0, 0.5, -1.25, true},
      {"before day zero: 18:00 is after a 12:00 bound", 0.5, 0, -1.75, true},
      {"before day zero: 06:00 fails a 12:00 lower bound", 0.5, 0, -1.25, false},
      {"before day zero: full bound at 12:00, 06:00 passes", 0, -1.5, -1.25, true},
      {"before day zero: full bound at 12:00, 18:00 fails", 0, -1.5, -1.75, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DateTimeInRange(row.after, row.before, row.t), row.want);
  }
}

TEST(CriteriaTest, DateTimeMatchesLocalFileTimes) {
  // The values index the times array, so they must keep the argument order of Matches: created,
  // modified, accessed.
  enum TPair { Created, Modified, Accessed };
  struct Row {
    const char* name;
    const char* zone;
    TPair pair;
    TDateTime after, before;
    TFileTime time;
    bool want;
  };
  const TDateTime day = Date(2024, 3, 10);
  // Zone strings use the POSIX sign, where a positive number lies west of UTC. Under EST5, 03:00
  // UTC on 1 January is 22:00 on 31 December; under JST-9, 16:00 UTC on 31 December is 01:00 on 1
  // January.
  const Row rows[] = {
      {"created 23:59 on the bounding day", "UTC0", Created, 0, day, Utc(2024, 3, 10, 23, 59), true},
      {"created 00:00 on the next day", "UTC0", Created, 0, day, Utc(2024, 3, 11, 0, 0), false},
      {"modified 11:59 fails after 12:00", "UTC0", Modified, 0.5, 0, Utc(2024, 3, 10, 11, 59), false},
      {"modified 11:59 another day", "UTC0", Modified, 0.5, 0, Utc(2001, 7, 1, 11, 59), false},
      {"modified 12:00 passes", "UTC0", Modified, 0.5, 0, Utc(2024, 3, 10, 12, 0), true},
      {"modified 12:00 another day", "UTC0", Modified, 0.5, 0, Utc(1999, 12, 31, 12, 0), true},
      {"accessed exactly at a full bound", "UTC0", Accessed, 0, Date(2024, 3, 10, 12), Utc(2024, 3, 10, 12),
       true},
      {"accessed half a second after a full bound", "UTC0", Accessed, 0, Date(2024, 3, 10, 12),
       Utc(2024, 3, 10, 12, 0, 0, 500), false},
      {"local time is compared: 03:00 UTC is the evening before at UTC-5", "EST5", Modified, 0,
       Date(2023, 12, 31), Utc(2024, 1, 1, 3), true},
      {"the same instant is the next day in UTC", "UTC0", Modified, 0, Date(2023, 12, 31), Utc(2024, 1, 1, 3),
       false},
      {"an offset east of UTC moves the day forward", "JST-9", Created, Date(2024, 1, 1), 0,
       Utc(2023, 12, 31, 16), true},
  };
  const TFileTime other = Utc(1980, 1, 1);  // for the unbounded pairs
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Matches compares in local time, so the row's zone has to be in force before the call. The
    // guard lives until the end of the iteration.
    TZoneGuard zone(row.zone);
    TDateTimeCriteria t;
    TFileTime times[3] = {other, other, other};
    times[row.pair] = row.time;
    switch (row.pair) {
      case Created:
        t.SetCreatedAfter(row.after), t.SetCreatedBefore(row.before);
        break;
      case Modified:
        t.SetModifiedAfter(row.after), t.SetModifiedBefore(row.before);
        break;
      case Accessed:
        t.SetAccessedAfter(row.after), t.SetAccessedBefore(row.before);
        break;
    }
    EXPECT_EQ(t.Matches(times[0], times[1], times[2]), row.want);
  }
}

TEST(CriteriaTest, DateTimeMatchesEveryBoundedPair) {
  TZoneGuard zone("UTC0");
  TDateTimeCriteria t;
  // The three pairs carry one bound apiece. After the passing case, one time after another is
  // moved out of range, so a pair that Matches skipped would show as an unexpected pass.
  t.SetCreatedAfter(Date(2020, 1, 1));
  t.SetModifiedBefore(Date(2021, 1, 1));
  t.SetAccessedAfter(0.5);
  const TFileTime created = Utc(2020, 6, 1), modified = Utc(2020, 7, 1), accessed = Utc(2020, 8, 1, 13);
  EXPECT_TRUE(t.Matches(created, modified, accessed));
  EXPECT_FALSE(t.Matches(Utc(2019, 6, 1), modified, accessed));
  EXPECT_FALSE(t.Matches(created, Utc(2022, 1, 1), accessed));
  EXPECT_FALSE(t.Matches(created, modified, Utc(2020, 8, 1, 9)));
  // Each time goes to its own pair: swapped, the 00:00 creation time fails the access bound.
  EXPECT_FALSE(t.Matches(accessed, modified, created));
}

// Both bounds are inclusive, to the millisecond: an entry written at the very time a bound
// names passes it, whatever the day, although the fraction of a date-time thousands of
// days from day zero is not the fraction of the bare time of day.
TEST(CriteriaTest, BoundsEqualToTheEntryTimeLetItThrough) {
  TZoneGuard zone("UTC0");
  struct Row {
    const char* name;
    int y, mo, d, h, mi, s, ms;
  };
  // No row falls exactly on midnight: its time-only bound would be 0, which means no bound, and
  // its full bound would be a bare day that covers 24 hours.
  const Row rows[] = {
      {"13:17:29", 2024, 3, 10, 13, 17, 29, 0},
      {"12:00:01", 2024, 3, 10, 12, 0, 1, 0},
      {"with milliseconds", 2024, 3, 10, 7, 5, 3, 417},
      {"a minute before midnight", 1999, 12, 31, 23, 59, 0, 0},
      {"one millisecond after midnight", 2031, 1, 1, 0, 0, 0, 1},
      {"in 1980", 1980, 1, 1, 9, 41, 57, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TFileTime written = Utc(row.y, row.mo, row.d, row.h, row.mi, row.s, row.ms);
    // 1899-12-30 is day 0, so just the time of day remains: 12:00:01 gives about 0.5000116.
    const TDateTime timeOnly = Date(1899, 12, 30, row.h, row.mi, row.s, row.ms);
    const TDateTime full = Date(row.y, row.mo, row.d, row.h, row.mi, row.s, row.ms);
    for (const TDateTime bound : {timeOnly, full}) {
      TDateTimeCriteria after, before;
      after.SetModifiedAfter(bound);
      before.SetModifiedBefore(bound);
      // The created and accessed pairs have no bounds here, so 0 will do for their times. File
      // times count units of 100 ns, which makes the 10'000 below one millisecond.
      EXPECT_TRUE(after.Matches(0, written, 0)) << "after " << bound;
      EXPECT_TRUE(before.Matches(0, written, 0)) << "before " << bound;
      // One millisecond off is outside.
      EXPECT_FALSE(after.Matches(0, written - 10'000, 0)) << "after " << bound;
      EXPECT_FALSE(before.Matches(0, written + 10'000, 0)) << "before " << bound;
    }
  }
  // A sweep over one day in steps of a prime number of milliseconds.
  int failures = 0;
  // The step shares no factor with 1000, so the 1001 samples, from 0 to 86'399'000, reach each
  // millisecond value from 0 to 999. The second sample, 86'399, splits into 0 h, 1 min, 26 s and
  // 399 ms.
  for (int ms = 0; ms < 86'400'000; ms += 86'399) {
    const int h = ms / 3'600'000, mi = ms / 60'000 % 60, s = ms / 1000 % 60, milli = ms % 1000;
    const TFileTime written = Utc(2024, 3, 10, h, mi, s, milli);
    // Equal bounds on both sides leave a single millisecond of the day that passes. The first
    // sample is midnight, whose bounds are 0, so it passes as unbounded.
    TDateTimeCriteria t;
    t.SetModifiedAfter(Date(1899, 12, 30, h, mi, s, milli));
    t.SetModifiedBefore(Date(1899, 12, 30, h, mi, s, milli));
    if (!t.Matches(0, written, 0)) ++failures;
  }
  EXPECT_EQ(failures, 0);
}

// --- The content criterion --------------------------------------------------------------

TEST(CriteriaTest, ContentWritersKeepTheTargetPhrase) {
  TContentCriteria c;
  // The phrase has 2 + 1 + 2 + 1 + 5 = 11 units. It is kept as typed beside the folded target,
  // which is what lets the steps below bring the capitals back.
  c.SetPhrase(u"AC DC Ärger");
  EXPECT_EQ(c.Phrase(), u"AC DC Ärger");
  EXPECT_EQ(c.PhraseLen(), 11);
  EXPECT_EQ(c.TargetPhrase(), u"ac dc ärger");
  EXPECT_EQ(&c.CharMap(), &IgnoreCaseMap());

  c.SetPhrase(u"AC DC Ärger");  // the same text again changes nothing
  EXPECT_EQ(c.TargetPhrase(), u"ac dc ärger");

  // Folding cannot be undone, so the target has to be rebuilt from Phrase when case starts to
  // count. Target and map must change together: a folded target under the case-sensitive map would
  // miss capitals in the file.
  c.SetIgnoreCase(false);
  EXPECT_EQ(c.TargetPhrase(), u"AC DC Ärger");
  EXPECT_EQ(&c.CharMap(), &CaseSensitiveMap());

  c.SetPhrase(u"Hallo");  // while case counts the phrase is taken as it is
  EXPECT_EQ(c.TargetPhrase(), u"Hallo");
  EXPECT_EQ(c.PhraseLen(), 5);

  c.SetIgnoreCase(true);
  EXPECT_EQ(c.TargetPhrase(), u"hallo");
  EXPECT_EQ(&c.CharMap(), &IgnoreCaseMap());

  c.SetWholeWord(true);
  EXPECT_TRUE(c.WholeWord());

  // An empty phrase switches the criterion off, and no target of the earlier phrase may stay
  // behind.
  c.SetPhrase(u"");
  EXPECT_EQ(c.PhraseLen(), 0);
  EXPECT_TRUE(c.TargetPhrase().empty());
}

TEST(CriteriaTest, ContentLowerCasesUnitByUnit) {
  // U+0130 lower-cases to two code points as a whole string; unit by unit it stays one
  // unit. A supplementary character keeps both of its surrogates.
  TContentCriteria c;
  c.SetPhrase(u"\u0130STANBUL \U0001D11E");
  EXPECT_EQ(c.PhraseLen(), 11);
  EXPECT_EQ(c.TargetPhrase(), u"istanbul \U0001D11E");
}

TEST(CriteriaTest, ContentOffMatchesEveryFileUnopened) {
  TContentCriteria c;
  // Nothing exists at this path, so a result of true shows that an empty phrase settles the answer
  // without the file.
  EXPECT_TRUE(c.Matches(u"/no/such/folder/file.mp3"));
  c.SetPhrase(u"   ");  // spaces only: the criterion is on, so a file it cannot open fails
  EXPECT_EQ(c.PhraseLen(), 3);
  EXPECT_FALSE(c.Matches(u"/no/such/folder/file.mp3"));
  EXPECT_FALSE(c.Matches(u"/no/such/folder/file.txt"));
}

TEST(CriteriaTest, ContentAssignWritesPhraseThenIgnoreCase) {
  TContentCriteria source;
  source.SetIgnoreCase(false);
  source.SetPhrase(u"ACDC");
  source.SetWholeWord(true);

  TContentCriteria target;  // IgnoreCase set
  target.SetPhrase(u"other");
  // The target still ignores case when the assignment starts. A phrase written in that state is
  // folded to acdc, so taking over the case-sensitive setting has to rebuild it as ACDC.
  target.Assign(source);
  EXPECT_EQ(target.Phrase(), u"ACDC");
  EXPECT_FALSE(target.IgnoreCase());
  EXPECT_EQ(target.TargetPhrase(), u"ACDC");
  EXPECT_EQ(&target.CharMap(), &CaseSensitiveMap());
  EXPECT_TRUE(target.WholeWord());
  EXPECT_EQ(target.PhraseLen(), 4);

  TContentCriteria back;
  back.SetIgnoreCase(false);
  TContentCriteria lower;
  lower.SetPhrase(u"ACDC");
  back.Assign(lower);
  EXPECT_TRUE(back.IgnoreCase());
  EXPECT_EQ(back.TargetPhrase(), u"acdc");
  EXPECT_EQ(&back.CharMap(), &IgnoreCaseMap());
}

// --- Copying -----------------------------------------------------------------------------

TSearchCriteria FilledCriteria() {
  // The values differ from the defaults, and the six times differ from one another, as do the two
  // sizes and the two levels. A field that a copy skips or swaps therefore shows up in
  // ExpectFilled.
  TSearchCriteria c;
  c.Files().SetFileName(u"*.mp3");
  c.Files().SetLocation(u"/music");
  c.Files().Included() = {u"/a/*.ogg"};
  c.Files().Excluded() = {u"*.tmp", u"/backup/"};
  c.Files().SetSubfolders(false);
  c.Files().SetMinLevel(2);
  c.Files().SetMaxLevel(5);
  c.Attribute().SetFlags(0x30);
  c.Attribute().SetExactMatch(true);
  c.TimeStamp().SetCreatedBefore(1);
  c.TimeStamp().SetCreatedAfter(2);
  c.TimeStamp().SetModifiedBefore(3);
  c.TimeStamp().SetModifiedAfter(4);
  c.TimeStamp().SetAccessedBefore(5);
  c.TimeStamp().SetAccessedAfter(6);
  c.Size().SetMin(10);
  c.Size().SetMax(20);
  c.Content().SetPhrase(u"Phrase");
  c.Content().SetIgnoreCase(false);
  c.Content().SetWholeWord(true);
  return c;
}

// Mirrors FilledCriteria value by value, so a change to one needs the same change to the other.
void ExpectFilled(const TSearchCriteria& c) {
  EXPECT_EQ(c.Files().FileName(), u"*.mp3");
  EXPECT_EQ(c.Files().Location(), u"/music");
  EXPECT_EQ(c.Files().Included(), TStringList{u"/a/*.ogg"});
  // The outer parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(c.Files().Excluded(), (TStringList{u"*.tmp", u"/backup/"}));
  EXPECT_FALSE(c.Files().Subfolders());
  EXPECT_EQ(c.Files().MinLevel(), 2);
  EXPECT_EQ(c.Files().MaxLevel(), 5);
  EXPECT_EQ(c.Attribute().Flags(), 0x30);
  EXPECT_TRUE(c.Attribute().ExactMatch());
  EXPECT_EQ(c.TimeStamp().CreatedBefore(), 1);
  EXPECT_EQ(c.TimeStamp().CreatedAfter(), 2);
  EXPECT_EQ(c.TimeStamp().ModifiedBefore(), 3);
  EXPECT_EQ(c.TimeStamp().ModifiedAfter(), 4);
  EXPECT_EQ(c.TimeStamp().AccessedBefore(), 5);
  EXPECT_EQ(c.TimeStamp().AccessedAfter(), 6);
  EXPECT_EQ(c.Size().Min(), 10u);
  EXPECT_EQ(c.Size().Max(), 20u);
  EXPECT_EQ(c.Content().Phrase(), u"Phrase");
  EXPECT_FALSE(c.Content().IgnoreCase());
  EXPECT_EQ(c.Content().TargetPhrase(), u"Phrase");
  EXPECT_TRUE(c.Content().WholeWord());
}

TEST(CriteriaTest, AssignCopiesAllFivePartsIndependently) {
  TSearchCriteria source = FilledCriteria();
  TSearchCriteria copy;
  copy.Assign(source);
  ExpectFilled(copy);

  // Something in each of the five parts changes after the copy, including a list edited in place,
  // so a part or list shared with the copy would make ExpectFilled fail.
  source.Files().Excluded().push_back(u"*.bak");
  source.Files().SetFileName(u"*.ogg");
  source.Attribute().SetFlags(0x27);
  source.TimeStamp().SetCreatedBefore(9);
  source.Size().SetMax(99);
  source.Content().SetPhrase(u"other");
  ExpectFilled(copy);

  // Writing a part copies into the owned object rather than sharing the given one.
  TSearchCriteria target;
  // The reference is taken before SetFiles, so the address check below shows that the owned object
  // was filled and not replaced. A reference obtained earlier therefore stays valid.
  TFileCriteria& owned = target.Files();
  TFileCriteria files;
  files.SetFileName(u"*.wav");
  target.SetFiles(files);
  files.SetFileName(u"*.flac");
  EXPECT_EQ(&target.Files(), &owned);
  EXPECT_EQ(target.Files().FileName(), u"*.wav");

  TSearchCriteria parts;
  parts.SetAttribute(source.Attribute());
  parts.SetTimeStamp(source.TimeStamp());
  parts.SetSize(source.Size());
  parts.SetContent(source.Content());
  EXPECT_EQ(parts.Attribute().Flags(), 0x27);
  EXPECT_EQ(parts.TimeStamp().CreatedBefore(), 9);
  EXPECT_EQ(parts.Size().Max(), 99u);
  EXPECT_EQ(parts.Content().Phrase(), u"other");
}

TEST(CriteriaTest, AssignAcrossClassesIsRefused) {
  struct Row {
    const char* message;
    // Wrapping the assignment in a function delays it until the loop can run it inside the try
    // block. A foreign source compiles, so the refusal has to come at run time, with a message
    // naming first the source and then the target.
    std::function<void()> assign;
  };
  TFileCriteria files;
  files.SetFileName(u"*.mp3");
  TSizeCriteria size;
  TSearchCriteria search = FilledCriteria();
  TAttributeCriteria attribute;
  TContentCriteria content;
  TDateTimeCriteria time;
  const Row rows[] = {
      {"Cannot assign a TSizeCriteria to a TFileCriteria", [&] { files.Assign(size); }},
      {"Cannot assign a TFileCriteria to a TSearchCriteria", [&] { search.Assign(files); }},
      {"Cannot assign a TSearchCriteria to a TContentCriteria", [&] { content.Assign(search); }},
      {"Cannot assign a TDateTimeCriteria to a TAttributeCriteria", [&] { attribute.Assign(time); }},
      {"Cannot assign a TContentCriteria to a TSizeCriteria", [&] { size.Assign(content); }},
      {"Cannot assign a TAttributeCriteria to a TDateTimeCriteria", [&] { time.Assign(attribute); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      row.assign();
      ADD_FAILURE() << "no error";
    } catch (const TAssignError& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
  // A refused assignment leaves the target as it was.
  EXPECT_EQ(files.FileName(), u"*.mp3");
  ExpectFilled(search);
}

// --- The character maps -----------------------------------------------------------------

// Every table against the generated reference (Python's codecs and unicodedata), so that
// a unit that ICU or the table building gets wrong shows by its number.
TEST(CharMapsTest, TablesAgreeWithTheGeneratedReference) {
  // The table starts as the identity, so a unit absent from the reference pairs is expected to
  // stay unchanged. The entry for U+0130 is written last so that it wins over a pair from the
  // reference.
  std::vector<char16_t> lowerOf(65536);
  for (std::size_t c = 0; c < lowerOf.size(); ++c) lowerOf[c] = char16_t(c);
  for (const test::TUnitPair& p : test::kLowerCase) lowerOf[p.From] = p.To;
  lowerOf[0x0130] = u'i';  // its full lower case is i and a combining dot; one unit keeps the i

  const TSearchTables& t = SearchTables();
  const TCharMap& same = CaseSensitiveMap();
  const TCharMap& lower = IgnoreCaseMap();
  // The counter is wider than 16 bits because a char16_t would wrap from 65535 to 0 and the loop
  // would not end. ASSERT stops at the first wrong unit and prints its number, instead of
  // reporting thousands.
  for (std::size_t c = 0; c < 65536; ++c) {
    ASSERT_EQ(same[c], char16_t(c)) << c;
    ASSERT_EQ(lower[c], lowerOf[c]) << c;
    ASSERT_EQ(t.NotLetterOrDigit[c], !test::ReferenceLetterOrDigit(char16_t(c))) << c;
    // The tables are compiled in at build time; each unit must still say what the
    // platform's character calls say of it at run time.
    ASSERT_EQ(lower[c], LowerChar(char16_t(c))) << c;
    ASSERT_EQ(t.NotLetterOrDigit[c], !IsLetterOrDigit(char16_t(c))) << c;
  }
  // A byte is first decoded to a unit, and that unit is then folded and classified, so the byte
  // tables have to agree with the 16-bit ones. Their entries need 16 bits, since a byte can stand
  // for a unit above 0xFF: 0x80 gives U+20AC.
  for (std::size_t b = 0; b < 256; ++b) {
    const char16_t unit = test::kWindows1252[b];
    ASSERT_EQ(t.SingleByte[b], unit) << b;
    ASSERT_EQ(t.SingleByteLower[b], lowerOf[unit]) << b;
    ASSERT_EQ(t.SingleByteNotLetterOrDigit[b], !test::ReferenceLetterOrDigit(unit)) << b;
  }
  // Above U+FFFF the search asks the platform for each character; every one the
  // reference's Unicode version has assigned must agree.
  for (char32_t c = 0x10000; c <= 0x10FFFF; ++c)
    if (const std::optional<bool> letter = test::ReferenceSupplementaryLetterOrDigit(c))
      ASSERT_EQ(IsLetterOrDigitCodePoint(c), *letter) << std::hex << std::uint32_t(c);
  // A few units named, so that a wrong reference would show too.
  EXPECT_EQ(lower[u'\u0416'], u'\u0436');    // Cyrillic ZHE
  EXPECT_EQ(lower[u'\u212A'], u'k');          // the Kelvin sign
  EXPECT_EQ(lower[u'\u00DF'], u'\u00DF');    // sharp s has no lower-case form of its own
  EXPECT_EQ(lower[0xD800], char16_t(0xD800));  // a lone surrogate stays
  EXPECT_EQ(t.SingleByte[0x80], u'\u20AC');    // the euro sign
  EXPECT_EQ(t.SingleByteLower[0x8A], u'\u0161');
  EXPECT_FALSE(t.NotLetterOrDigit[u'\u0663']);  // Arabic-Indic digit three
  EXPECT_TRUE(t.NotLetterOrDigit[u'\u00B2']);   // superscript two is a number, not a digit
  EXPECT_TRUE(t.NotLetterOrDigit[u'_']);
}

}  // namespace
}  // namespace zorvex
