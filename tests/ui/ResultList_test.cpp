/*
 * Checks the texts and the row order of the result list, then the way its Qt model passes rows and
 * changes on. Rows go in as search records with a packed local time, and a plain source of date
 * texts keeps the expected strings free of the locale. Column reads one column in the list's
 * present order. Because rows that compare equal keep their earlier order, the sorting tests first
 * bring the list into a known order by another column.
 */
#include "ui/results/ResultList.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include "ui/results/ResultsModel.h"

namespace zorvex {
namespace {

// Dates as "D<day number>", times as "T<seconds>": the list's own texts show through.
class TPlainDates final : public TDateTextSource {
 public:
  // The cast drops the time of day: 1 May 2024 at 13:30 is day 45413.5625 and gives "D45413".
  std::u16string ShortDateText(TDateTime date) const override { return u"D" + Num(long(date)); }
  // The time is a fraction of a day, and the added half rounds to the nearest second: 0.5625 *
  // 86400 gives "T48600". Without it, a fraction that falls just below a whole second would show
  // one second less.
  std::u16string LongTimeText(TDateTime time) const override { return u"T" + Num(long(time * 86400 + 0.5)); }

 private:
  static std::u16string Num(long n) {
    const std::string s = std::to_string(n);
    return {s.begin(), s.end()};
  }
};

// Packed local time: date in the upper 16 bits, time of day in two-second steps below.
std::int32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  // 1 May 2024 13:30:00 packs to the date 44 << 9 | 5 << 5 | 1 = 22689 and the time 13 << 11 | 30
  // << 5 = 27584. An odd second loses its last unit. The shift is done unsigned because years from
  // 2044 on set the top bit, which becomes the sign of the result.
  return std::int32_t((std::uint32_t((year - 1980) << 9 | month << 5 | day) << 16) |
                      std::uint32_t(hour << 11 | minute << 5 | second / 2));
}

// The default time is the one behind "D45413 T48600" in the format test.
TSearchRec File(std::u16string name, std::int64_t size, std::int32_t time = Packed(2024, 5, 1, 13, 30, 0)) {
  TSearchRec rec;
  rec.Name = std::move(name);
  rec.Attr = 0x20;
  rec.Size = size;
  rec.Time = time;
  return rec;
}

// The attribute is replaced, not added to, so 0x20 is gone. The size of 4096 would show as 4KB for
// a file; the list is expected to say "Folder" instead.
TSearchRec Folder(std::u16string name) {
  TSearchRec rec = File(std::move(name), 4096);
  rec.Attr = 0x10;
  return rec;
}

std::vector<std::u16string> Column(const TResultList& list, int column) {
  std::vector<std::u16string> texts;
  for (std::size_t i = 0; i < list.Count(); ++i) texts.emplace_back(list.Text(i, column));
  return texts;
}

TEST(ResultList, FormatsEachRowOnceByTheKilobyteAndDateRules) {
  struct TCase {
    const char* Name;
    TSearchRec Rec;
    std::u16string Size, Modified;
  };
  // Sizes round up to whole kilobytes: 1025 bytes show 2KB, but 0 stays 0KB. 5 GiB does not fit 32
  // bits, hence the LL, and is exactly 5242880KB. Two seconds is the smallest time after midnight
  // that the packed form can hold.
  const TCase cases[] = {
      {"0 bytes", File(u"a", 0), u"0KB", u"D45413 T48600"},
      {"1024 bytes", File(u"a", 1024), u"1KB", u"D45413 T48600"},
      {"1025 bytes", File(u"a", 1025), u"2KB", u"D45413 T48600"},
      {"5 GiB", File(u"a", 5LL << 30), u"5242880KB", u"D45413 T48600"},
      {"a folder", Folder(u"a"), u"Folder", u"D45413 T48600"},
      {"midnight shows the date alone", File(u"a", 1, Packed(2024, 5, 1, 0, 0, 0)), u"1KB", u"D45413"},
      {"two seconds after midnight", File(u"a", 1, Packed(2024, 5, 1, 0, 0, 2)), u"1KB", u"D45413 T2"},
  };
  TPlainDates dates;
  TResultList list(dates);
  for (const TCase& c : cases) list.Append(u"/music/", c.Rec);
  ASSERT_EQ(list.Count(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(list.Name(i), u"a");
    EXPECT_EQ(list.Location(i), u"/music/");
    EXPECT_EQ(list.Size(i), cases[i].Size);
    EXPECT_EQ(list.Modified(i), cases[i].Modified);
  }
}

TEST(ResultList, ComparesTextsWithOnlyAsciiLettersFolded) {
  struct TCase {
    std::u16string A, B;
    int Sign;
  };
  // Character by character "10KB" comes before "9KB", which is why the size column needs an order
  // of its own. "é" (0xE9) and "É" (0xC9) are not folded and so stay different.
  const TCase cases[] = {
      {u"abc", u"ABC", 0},       {u"a", u"B", -1},         {u"B", u"a", 1},
      {u"ab", u"abc", -1},       {u"10KB", u"9KB", -1},    {u"Folder", u"1KB", 1},
      {u"é", u"É", 1},           {u"_", u"a", 1},  // "_" (0x5F) after "A" (0x41): letters fold to upper case
      {u"", u"", 0},             {u"", u"a", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.A.begin(), c.A.end()) + " / " + std::string(c.B.begin(), c.B.end()));
    const int r = TResultList::CompareRowTexts(c.A, c.B);
    // Reduces the result to -1, 0 or 1, so the test relies on its sign alone.
    EXPECT_EQ((r > 0) - (r < 0), c.Sign);
  }
}

TEST(ResultList, SortsNamesAndPlacesAsTextAndSizesAndTimesByValue) {
  TPlainDates dates;
  TResultList list(dates);
  list.Append(u"/b/", File(u"nine.mp3", 9 * 1024, Packed(2023, 1, 2, 0, 0, 0)));
  list.Append(u"/b/", Folder(u"Sub"));
  list.Append(u"/A/", File(u"ten.mp3", 10 * 1024, Packed(2024, 1, 1, 0, 0, 0)));
  // One byte short of 10 KB, so this row and ten.mp3 show the same size text. The folder above has
  // the default date of May 2024, the latest of the four, and so comes last by time though first
  // by size.
  list.Append(u"/a/", File(u"Eleven.mp3", 10 * 1024 - 1, Packed(2022, 12, 31, 23, 59, 58)));

  struct TCase {
    int Column;
    bool Descending;
    std::vector<std::u16string> Names;
  };
  const TCase cases[] = {
      {TResultList::rcName, false, {u"Eleven.mp3", u"nine.mp3", u"Sub", u"ten.mp3"}},
      {TResultList::rcName, true, {u"ten.mp3", u"Sub", u"nine.mp3", u"Eleven.mp3"}},
      // "/A/" and "/a/" compare equal: they keep the order they had.
      {TResultList::rcLocation, false, {u"Eleven.mp3", u"ten.mp3", u"nine.mp3", u"Sub"}},
      // By bytes, folders first: 9KB first, then 10239 bytes before 10240, though both show 10KB.
      {TResultList::rcSize, false, {u"Sub", u"nine.mp3", u"Eleven.mp3", u"ten.mp3"}},
      {TResultList::rcSize, true, {u"ten.mp3", u"Eleven.mp3", u"nine.mp3", u"Sub"}},
      // By time, not by the date's text.
      {TResultList::rcModified, false, {u"Eleven.mp3", u"nine.mp3", u"ten.mp3", u"Sub"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Column) + (c.Descending ? " descending" : " ascending"));
    list.Sort(TResultList::rcName, false);  // one starting order for every case
    // From the order Eleven, nine, Sub, ten, a sort by location leaves Eleven before ten in the
    // tie of "/a/" and "/A/", and nine before Sub in "/b/".
    list.Sort(c.Column, c.Descending);
    EXPECT_EQ(Column(list, TResultList::rcName), c.Names);
  }
  // Texts travel with their rows.
  list.Sort(TResultList::rcSize, false);
  EXPECT_EQ(Column(list, TResultList::rcSize), (std::vector<std::u16string>{u"Folder", u"9KB", u"10KB", u"10KB"}));
  EXPECT_EQ(list.Location(0), u"/b/");
}

// The sort compares a twelve-unit prefix first: a text of exactly twelve units and a
// longer one with the same start are still different, the shorter first.
TEST(ResultList, SortsTextsThatShareTheirFirstTwelveUnits) {
  TPlainDates dates;
  TResultList list(dates);
  list.Append(u"/music/abcd/x/", File(u"Song0006.mp3.part", 1));
  list.Append(u"/music/abcd/", File(u"Song0006.mp3", 2));
  // The sizes run against the names: ascending by size puts the ".part" file first, ascending by
  // name puts it second. If the sort took the two names for equal, the order left by the size
  // would remain and the comparison would fail, in both directions.
  for (const bool descending : {false, true}) {
    list.Sort(TResultList::rcSize, descending);  // the other order first
    list.Sort(TResultList::rcName, descending);
    EXPECT_EQ(Column(list, TResultList::rcName), descending ? (std::vector<std::u16string>{u"Song0006.mp3.part", u"Song0006.mp3"})
                                                            : (std::vector<std::u16string>{u"Song0006.mp3", u"Song0006.mp3.part"}));
  }
  list.Sort(TResultList::rcSize, false);  // the longer folder first
  list.Sort(TResultList::rcLocation, false);
  EXPECT_EQ(list.Location(0), u"/music/abcd/");
}

TEST(ResultList, ModelPassesTheItemModelTesterThroughAppendSortAndClear) {
  TPlainDates dates;
  TResultList list(dates);
  TResultsModel model(list);
  // The tester listens to the model's signals and checks them against its content, so it must be
  // attached before the first change. In Fatal mode a breach ends the whole program rather than
  // failing one expectation.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  list.Append(u"/x/", File(u"b.mp3", 10));
  // Points at b.mp3 in row 0. After the sort by name the rows are a, b, c, d, so it has to follow
  // to row 1.
  QPersistentModelIndex tracked = model.index(0, 0);
  const std::vector<std::u16string> folders{u"/y/", u"/z/"};
  // The numbers are indexes into `folders`, one for each record: c.mp3 lies in "/y/", a.mp3 and d
  // in "/z/". Row 2 is therefore a.mp3 with "/z/".
  list.AppendBatch(folders, {0, 1, 1}, {File(u"c.mp3", 1), File(u"a.mp3", 2), Folder(u"d")});
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.columnCount(), 4);
  EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Modified");
  EXPECT_EQ(model.data(model.index(2, 1)).toString(), "/z/");
  list.Sort(TResultList::rcName, false);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "a.mp3");
  EXPECT_EQ(tracked.row(), 1) << "a selected row moves with its row";
  list.Clear();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(model.index(0, 0).isValid());
}

}  // namespace
}  // namespace zorvex
