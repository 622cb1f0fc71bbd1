/*
 * Keeps search results as small fixed-size row records and sorts them. The name, size and date
 * texts of a row lie end to end in large shared character blocks, while its folder is an index
 * into a separate list. Appending formats the texts, with date and time strings taken from caches,
 * and copies them into a block; sorting then moves just the records. A listener, if set, is called
 * before and after the rows change in an append, a clear or a sort.
 */
#include "ui/ResultList.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "search/ResultText.h"

namespace zorvex {

namespace {

constexpr std::size_t kBlockUnits = std::size_t(1) << 16;

struct TColumnSpec {
  std::u16string_view Caption;
  int Width;
};
// Indexed directly by column number with no range check, so the order here has to agree with the
// rc constants.
constexpr TColumnSpec kColumns[] = {{u"Name", 240}, {u"Location", 303}, {u"Size", 73}, {u"Modified", 106}};

inline char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

}  // namespace

TResultList::TResultList(const TDateTextSource& dates) : fDates(dates) {}

std::u16string_view TResultList::ColumnCaption(int column) { return kColumns[column].Caption; }
int TResultList::ColumnWidth(int column) { return kColumns[column].Width; }

// The views point into the list's own storage. A location view can dangle once another folder is
// added, because fFolders may reallocate; the other columns lie in blocks that appends and sorts
// leave in place.
std::u16string_view TResultList::Text(std::size_t row, int column) const {
  const TRow& r = fRows[row];
  switch (column) {
    case rcName: return {r.Texts, r.NameLength};
    case rcLocation: return fFolders[r.Folder];
    case rcSize: return {r.Texts + r.NameLength, r.SizeLength};
    default: return {r.Texts + r.NameLength + r.SizeLength, r.ModifiedLength};
  }
}

// A block is never resized, so pointers handed out earlier stay valid. With 100 units free, a
// request for 120 abandons those 100 and starts a block of 65536, leaving 65416; a request above
// 65536 gets a block of exactly its size.
char16_t* TResultList::Reserve(std::size_t units) {
  if (units > fBlockFree) {
    const std::size_t size = std::max(units, kBlockUnits);
    fBlocks.push_back(std::make_unique<char16_t[]>(size));
    fBlockNext = fBlocks.back().get();
    fBlockFree = size;
  }
  char16_t* at = fBlockNext;
  fBlockNext += units;
  fBlockFree -= units;
  return at;
}

std::uint32_t TResultList::FolderIndex(std::u16string_view folder) {
  // Matches come folder by folder: the newest folder is the one to look at.
  if (fFolders.empty() || fFolders.back() != folder) fFolders.emplace_back(folder);
  return std::uint32_t(fFolders.size() - 1);
}

// One slot for every 16-bit date, with empty meaning not formatted yet. The table is sized once,
// so returned references survive later calls.
const std::u16string& TResultList::DateText(std::uint16_t packedDate) {
  if (fDateTexts.empty()) fDateTexts.resize(0x10000);
  std::u16string& text = fDateTexts[packedDate];
  if (text.empty()) text = fDates.ShortDateText(PackedToDateTime(std::int32_t(std::uint32_t(packedDate) << 16)));
  return text;
}

const std::u16string& TResultList::TimeText(std::uint16_t packedTime) {
  if (fTimeTexts.empty()) fTimeTexts.resize(0x10000);
  std::u16string& text = fTimeTexts[packedTime];
  if (text.empty()) {
    // Hours are in the top 5 bits, minutes in the next 6 and halved seconds in the low 5: 0x6C25
    // gives 13, 33 and 5, thus 13:33:10 or 48790 seconds.
    const int seconds = (packedTime >> 11) * 3600 + ((packedTime >> 5) & 0x3F) * 60 + (packedTime & 0x1F) * 2;
    text = fDates.LongTimeText(seconds / 86400.0);
  }
  return text;
}

void TResultList::AppendOne(std::uint32_t folder, const TSearchRec& match) {
  const std::u16string size = SizeText(match);
  // Unsigned, so that dates from 2044 on, which set the top bit, still sort after earlier ones.
  const std::uint32_t packed = std::uint32_t(match.Time);
  const std::u16string& date = DateText(std::uint16_t(packed >> 16));
  // A time of exactly 00:00:00 is left out, with its space.
  const std::u16string* time = (packed & 0xFFFF) != 0 ? &TimeText(std::uint16_t(packed & 0xFFFF)) : nullptr;
  const std::size_t modifiedLength = date.size() + (time != nullptr ? 1 + time->size() : 0);

  char16_t* at = Reserve(match.Name.size() + size.size() + modifiedLength);
  // The lengths must follow the copy order below, since Text finds each part by adding up those
  // before it.
  TRow row{at, std::uint32_t(match.Name.size()), std::uint16_t(size.size()), std::uint16_t(modifiedLength),
           folder, packed, (match.Attr & faDirectory) ? -1 : match.Size};
  at = std::copy(match.Name.begin(), match.Name.end(), at);
  at = std::copy(size.begin(), size.end(), at);
  at = std::copy(date.begin(), date.end(), at);
  if (time != nullptr) {
    *at++ = u' ';
    std::copy(time->begin(), time->end(), at);
  }
  fRows.push_back(row);
}

void TResultList::Append(std::u16string_view folder, const TSearchRec& match) {
  const std::size_t first = fRows.size();
  if (fListener) fListener->BeginAppend(first, 1);
  AppendOne(FolderIndex(folder), match);
  if (fListener) fListener->EndAppend();
}

void TResultList::AppendBatch(const std::vector<std::u16string>& folders, const std::vector<std::uint32_t>& folderOf,
                              const std::vector<TSearchRec>& matches) {
  if (matches.empty()) return;
  if (fListener) fListener->BeginAppend(fRows.size(), matches.size());
  fRows.reserve(fRows.size() + matches.size());
  // UINT32_MAX matches no real folder index, so the first match looks its folder up.
  std::uint32_t lastBatchFolder = UINT32_MAX, lastIndex = 0;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (folderOf[i] != lastBatchFolder) {
      lastBatchFolder = folderOf[i];
      lastIndex = FolderIndex(folders[lastBatchFolder]);
    }
    AppendOne(lastIndex, matches[i]);
  }
  if (fListener) fListener->EndAppend();
}

void TResultList::Clear() {
  if (fListener) fListener->BeginClear();
  // Swapping with an empty vector gives the memory back, which clear() would not.
  std::vector<TRow>().swap(fRows);
  std::vector<std::u16string>().swap(fFolders);
  fBlocks.clear();
  fBlockFree = 0;
  fBlockNext = nullptr;
  if (fListener) fListener->EndClear();
}

int TResultList::CompareRowTexts(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = UpperAscii(a[i]), y = UpperAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int TResultList::Compare(std::size_t a, std::size_t b, int column) const {
  const TRow& x = fRows[a];
  const TRow& y = fRows[b];
  switch (column) {
    case rcLocation:
      // A folder that comes back after another one has a second index, so differing indexes still
      // need their texts compared.
      return x.Folder == y.Folder ? 0 : CompareRowTexts(fFolders[x.Folder], fFolders[y.Folder]);
    case rcSize:  // folders (-1) before every file
      return x.Bytes < y.Bytes ? -1 : x.Bytes > y.Bytes ? 1 : 0;
    case rcModified:
      return x.Time < y.Time ? -1 : x.Time > y.Time ? 1 : 0;
    default:
      return CompareRowTexts(Text(a, rcName), Text(b, rcName));
  }
}

void TResultList::Sort(int column, bool descending) {
  if (fListener) fListener->BeginSort();
  std::vector<std::uint32_t> order(fRows.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = Compare(a, b, column);
    // Swapping the test instead of reversing the result keeps equal rows in their previous order:
    // sizes 5, 9, 5 descending give order 1, 0, 2.
    return descending ? c > 0 : c < 0;
  });
  std::vector<TRow> sorted;
  sorted.reserve(fRows.size());
  for (std::uint32_t i : order) sorted.push_back(fRows[i]);
  fRows.swap(sorted);
  // order[i] is the former index of the row now at i.
  if (fListener) fListener->EndSort(order);
}

}  // namespace zorvex
