/*
 * Holds the rows of the results list as compact records whose texts lie in large shared blocks,
 * and sorts them. A match enters through Append or AppendBatch, where FolderIndex settles its
 * folder and MakeRow formats the rest into space from Reserve, taking dates and times from a
 * cache. Sort computes an order of old indexes and then rearranges only the records, so the texts
 * stay where they are. Changes to the rows are announced to the listener, if there is one;
 * appends, clears and sorts are bracketed by a Begin and an End call.
 */
#include "ui/results/ResultList.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/FileNames.h"
#include "search/ResultText.h"

namespace zorvex {

namespace {

constexpr std::size_t kBlockUnits = std::size_t(1) << 20;

struct TColumnSpec {
  std::u16string_view Caption;
  int Width;
};
// Indexed directly by TColumn, so the entries must stay in the order of that enum.
constexpr TColumnSpec kColumns[] = {{u"Name", 240}, {u"Location", 303}, {u"Size", 73}, {u"Modified", 106}};

inline char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

}  // namespace

TResultList::TResultList(const TDateTextSource& dates) : fDates(dates) {}

std::u16string_view TResultList::ColumnCaption(int column) { return kColumns[column].Caption; }
int TResultList::ColumnWidth(int column) { return kColumns[column].Width; }

// The lengths double as offsets: with a name of 5 units and a size of 4, Modified starts at unit
// 9. Neither row nor column is checked. The views point into the list's own storage: Clear ends
// them all, and a Location view may also end when an append adds a folder.
std::u16string_view TResultList::Text(std::size_t row, int column) const {
  const TRow& r = fRows[row];
  switch (column) {
    case rcName: return {r.Texts, r.NameLength};
    case rcLocation: return fFolders[r.Folder];
    case rcSize: return {r.Texts + r.NameLength, r.SizeLength};
    default: return {r.Texts + r.NameLength + r.SizeLength, r.ModifiedLength};
  }
}

// Hands out uninitialized space for the caller to fill. When the current block is too short, its
// remainder is abandoned: with 100 units free, a request for 150 opens a block of 1,048,576 and
// leaves 1,048,426. A request larger than that gets a block of exactly its own size, so no text is
// ever split.
char16_t* TResultList::Reserve(std::size_t units) {
  if (units > fBlockFree) {
    const std::size_t size = std::max(units, kBlockUnits);
    fBlocks.push_back(std::make_unique_for_overwrite<char16_t[]>(size));
    fBlockNext = fBlocks.back().get();
    fBlockFree = size;
  }
  char16_t* at = fBlockNext;
  fBlockNext += units;
  fBlockFree -= units;
  return at;
}

// A folder that comes back after another one gets a second entry, so fFolders may hold equal
// texts; Sort gives those the same rank.
std::uint32_t TResultList::FolderIndex(std::u16string_view folder) {
  // Matches come folder by folder: the newest folder is the one to look at.
  if (fFolders.empty() || fFolders.back() != folder) fFolders.emplace_back(folder);
  return std::uint32_t(fFolders.size() - 1);
}

// Appending may reallocate the pool and so end every view taken from it earlier. For that reason
// the cache stores offsets, and the view is built only after the text is in.
std::u16string_view TResultList::Pooled(TPooled& at, const std::u16string& text) {
  at = {std::uint32_t(fTextPool.size()), std::uint16_t(text.size()), true};
  fTextPool += text;
  return {fTextPool.data() + at.Offset, at.Length};
}

// The table has one slot for each 16-bit value, so the index needs no check, and resize leaves
// Known false in all of them. It is built at the first use.
std::u16string_view TResultList::DateText(std::uint16_t packedDate) {
  if (fDateTexts.empty()) fDateTexts.resize(0x10000);
  TPooled& at = fDateTexts[packedDate];
  if (at.Known) return {fTextPool.data() + at.Offset, at.Length};
  // The date goes into the upper half of a packed stamp whose time half is zero. The shift is done
  // unsigned, so a high bit in the date does not overflow an int.
  return Pooled(at, fDates.ShortDateText(PackedToDateTime(std::int32_t(std::uint32_t(packedDate) << 16))));
}

std::u16string_view TResultList::TimeText(std::uint16_t packedTime) {
  if (fTimeTexts.empty()) fTimeTexts.resize(0x10000);
  TPooled& at = fTimeTexts[packedTime];
  if (at.Known) return {fTextPool.data() + at.Offset, at.Length};
  // Hours are in the top 5 bits, minutes in the next 6, and seconds in the low 5 in steps of two.
  // 0x6C25 gives 13, 33 and 5, which is 13:33:10 or 48790 seconds; the division turns that into a
  // fraction of a day.
  const int seconds = (packedTime >> 11) * 3600 + ((packedTime >> 5) & 0x3F) * 60 + (packedTime & 0x1F) * 2;
  return Pooled(at, fDates.LongTimeText(seconds / 86400.0));
}

void TResultList::AppendOne(std::uint32_t folder, const TSearchRec& match) { fRows.push_back(MakeRow(folder, match)); }

void TResultList::UpdateRow(std::size_t row, const TSearchRec& match) {
  // The old texts stay unused in their block until the list is cleared.
  fRows[row] = MakeRow(fRows[row].Folder, match);
  if (fListener) fListener->RowChanged(row);
}

TResultList::TRow TResultList::MakeRow(std::uint32_t folder, const TSearchRec& match) {
  char16_t sizeText[kSizeTextCapacity];  // straight into the row's block: no string per row
  const std::u16string_view size(sizeText, SizeTextInto(match, sizeText));
  const std::uint32_t packed = std::uint32_t(match.Time);
  // A time of exactly 00:00:00 is left out, with its space.
  const bool hasTime = (packed & 0xFFFF) != 0;
  // Both texts in the pool before either is looked at: a text added to it may move the others.
  if (hasTime) TimeText(std::uint16_t(packed & 0xFFFF));
  const std::u16string_view date = DateText(std::uint16_t(packed >> 16));
  const std::u16string_view time = hasTime ? TimeText(std::uint16_t(packed & 0xFFFF)) : std::u16string_view();
  const std::size_t modifiedLength = date.size() + (hasTime ? 1 + time.size() : 0);

  // The three texts are reserved in one piece because Text finds the second and third by adding
  // lengths to a single pointer.
  char16_t* at = Reserve(match.Name.size() + size.size() + modifiedLength);
  // The row must take the start of the space before the copies below advance the pointer.
  TRow row{at, std::uint32_t(match.Name.size()), std::uint16_t(size.size()), std::uint16_t(modifiedLength),
           folder, packed, (match.Attr & faDirectory) ? -1 : match.Size};
  at = std::copy(match.Name.begin(), match.Name.end(), at);
  at = std::copy(size.begin(), size.end(), at);
  at = std::copy(date.begin(), date.end(), at);
  if (hasTime) {
    *at++ = u' ';
    std::copy(time.begin(), time.end(), at);
  }
  return row;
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
  // With 1000 rows in a capacity of 1000, a batch of 10 reserves 2000, not 1010; otherwise many
  // small batches would each copy all the rows.
  if (fRows.capacity() < fRows.size() + matches.size())  // growing geometrically, not to the batch
    fRows.reserve(std::max(fRows.size() + matches.size(), 2 * fRows.capacity()));
  // Consecutive matches with the same batch folder skip the text comparison in FolderIndex. The
  // starting value stands for no folder yet, so the first match looks its folder up.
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

// The rows go together with the blocks they point into, and swapping with empty vectors gives
// their memory back too. Zero free units make the next Reserve open a new block. The date and time
// cache stays, since rows hold copies of its texts and it depends only on the packed values.
void TResultList::Clear() {
  if (fListener) fListener->BeginClear();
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

namespace {

// Sort keys that keep the rows' order but compare in cache: a number, or the first
// twelve code units of a text, folded, packed into three words (the texts hold no NUL,
// so the padding sorts a shorter text first). Only texts equal in those twelve units
// are compared further.
constexpr std::size_t kPrefixUnits = 12;
struct TTextKey {
  std::uint64_t Prefix[3];
  std::uint32_t Index;
};
struct TNumberKey {
  std::int64_t Value;
  std::uint32_t Index;
};

// Returns the old indexes in sorted order. Each word of a key takes four units, the first in the
// highest bits, so comparing words as numbers compares the texts: "ab" gives 0x0041004200000000
// and sorts before "abc".
template <class TTextOf>
std::vector<std::uint32_t> TextOrder(std::size_t count, const TTextOf& textOf, bool descending) {
  std::vector<TTextKey> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::u16string_view text = textOf(i);
    TTextKey& key = keys[i];
    for (std::size_t unit = 0; unit < kPrefixUnits; ++unit) {
      const std::uint64_t c = unit < text.size() ? UpperAscii(text[unit]) : 0;
      key.Prefix[unit / 4] = key.Prefix[unit / 4] << 16 | c;
    }
    key.Index = std::uint32_t(i);
  }
  auto compare = [&](const TTextKey& a, const TTextKey& b) {
    for (int w = 0; w < 3; ++w)
      if (a.Prefix[w] != b.Prefix[w]) return a.Prefix[w] < b.Prefix[w] ? -1 : 1;
    // Equal prefixes: the rest decides, and a text that ends there comes first.
    const std::u16string_view x = textOf(a.Index), y = textOf(b.Index);
    // The start is capped at the text's length because substr throws when it lies beyond the end.
    return TResultList::CompareRowTexts(x.substr(std::min(x.size(), kPrefixUnits)),
                                        y.substr(std::min(y.size(), kPrefixUnits)));
  };
  // Descending turns the comparison round instead of reversing the result, which would also
  // reverse rows that compare equal.
  std::stable_sort(keys.begin(), keys.end(), [&](const TTextKey& a, const TTextKey& b) {
    const int c = compare(a, b);
    return descending ? c > 0 : c < 0;
  });
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = keys[i].Index;
  return order;
}

std::vector<std::uint32_t> NumberOrder(std::vector<TNumberKey>& keys, bool descending) {
  std::stable_sort(keys.begin(), keys.end(), [descending](const TNumberKey& a, const TNumberKey& b) {
    return descending ? a.Value > b.Value : a.Value < b.Value;
  });
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].Index;
  return order;
}

}  // namespace

// The listener must hear BeginSort while the rows are still in their old places, and EndSort once
// they have moved. A column other than Name, Location or Size sorts by the time stamp.
void TResultList::Sort(int column, bool descending) {
  if (fListener) fListener->BeginSort();
  std::vector<std::uint32_t> order;
  if (column == rcName) {
    order = TextOrder(fRows.size(), [this](std::size_t i) { return Text(i, rcName); }, descending);
  } else {
    std::vector<TNumberKey> keys(fRows.size());
    if (column == rcLocation) {
      // Rows of one folder share its text: the folders are put in order once, and the
      // rows by their folder's rank.
      const std::vector<std::uint32_t> folders =
          TextOrder(fFolders.size(), [this](std::size_t i) -> std::u16string_view { return fFolders[i]; }, false);
      std::vector<std::uint32_t> rank(fFolders.size());
      for (std::size_t r = 0, i = 0; r < folders.size(); ++r) {
        // Folders whose texts compare equal share a rank, so their rows keep their order.
        if (r > 0 && CompareRowTexts(fFolders[folders[r - 1]], fFolders[folders[r]]) != 0) i = r;
        rank[folders[r]] = std::uint32_t(i);
      }
      for (std::size_t i = 0; i < fRows.size(); ++i) keys[i] = {rank[fRows[i].Folder], std::uint32_t(i)};
    } else {
      // The stamp widens from unsigned, so one with its top bit set stays positive and sorts as
      // later, not as negative.
      for (std::size_t i = 0; i < fRows.size(); ++i)
        keys[i] = {column == rcSize ? fRows[i].Bytes : std::int64_t(fRows[i].Time), std::uint32_t(i)};
    }
    order = NumberOrder(keys, descending);
  }
  std::vector<TRow> sorted;
  sorted.reserve(fRows.size());
  for (std::uint32_t i : order) sorted.push_back(fRows[i]);
  fRows.swap(sorted);
  if (fListener) fListener->EndSort(order);
}

// Joins folder and name with nothing between them, so the folder text has to end in its separator.
// The result follows the order of the rows asked for.
std::vector<std::string> RowPaths(const TResultList& list, const std::vector<std::size_t>& rows) {
  std::vector<std::string> paths;
  paths.reserve(rows.size());
  for (std::size_t row : rows)
    paths.push_back(EncodeFileName(std::u16string(list.Location(row)) + std::u16string(list.Name(row))));
  return paths;
}

}  // namespace zorvex
