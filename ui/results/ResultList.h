#pragma once
// The rows of the results list: one per match, four texts each (Name, Location, Size,
// Modified) formatted once when the row is appended, with the byte count and the time
// stamp kept beside them for sorting. Plain code; the Qt model shows it and the window's
// logic fills, sorts and reads it. UI thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Directory.h"

namespace zorvex {

/// Told before and after each change of the rows (the Qt model's notifications).
class TResultListener {
 public:
  virtual ~TResultListener() = default;
  virtual void BeginClear() = 0;
  virtual void EndClear() = 0;
  /// Rows `first` to `first + count - 1` are being appended.
  virtual void BeginAppend(std::size_t first, std::size_t count) = 0;
  virtual void EndAppend() = 0;
  virtual void BeginSort() = 0;
  /// `oldIndexOf[i]` is the index that the row now at `i` had before the sort.
  virtual void EndSort(const std::vector<std::uint32_t>& oldIndexOf) = 0;
  /// The texts of row `row` changed.
  virtual void RowChanged(std::size_t /*row*/) {}
};

/// Turns dates and times into the locale's texts (short date, long time).
class TDateTextSource {
 public:
  virtual ~TDateTextSource() = default;
  virtual std::u16string ShortDateText(TDateTime date) const = 0;
  virtual std::u16string LongTimeText(TDateTime time) const = 0;
};

/// The results list's rows.
class TResultList {
 public:
  enum TColumn { rcName, rcLocation, rcSize, rcModified, rcColumnCount };

  explicit TResultList(const TDateTextSource& dates);
  TResultList(const TResultList&) = delete;
  TResultList& operator=(const TResultList&) = delete;

  /// The listener (not owned; nullptr for none).
  void SetListener(TResultListener* listener) { fListener = listener; }

  /// Caption and width in pixels (at 96 dpi) of a column.
  static std::u16string_view ColumnCaption(int column);
  static int ColumnWidth(int column);

  std::size_t Count() const { return fRows.size(); }
  /// A text of row `row` in the order shown.
  std::u16string_view Text(std::size_t row, int column) const;
  std::u16string_view Name(std::size_t row) const { return Text(row, rcName); }
  std::u16string_view Location(std::size_t row) const { return Text(row, rcLocation); }
  std::u16string_view Size(std::size_t row) const { return Text(row, rcSize); }
  std::u16string_view Modified(std::size_t row) const { return Text(row, rcModified); }

  /// Appends the row of a match in `folder` (the path as the search reports it).
  void Append(std::u16string_view folder, const TSearchRec& match);
  /// Appends several rows in one notification: match i lies in folders[folderOf[i]].
  void AppendBatch(const std::vector<std::u16string>& folders, const std::vector<std::uint32_t>& folderOf,
                   const std::vector<TSearchRec>& matches);
  /// Describes row `row` anew from `match` (a file whose size or time changed), keeping its folder.
  void UpdateRow(std::size_t row, const TSearchRec& match);
  /// Removes every row in one notification.
  void Clear();

  /// Puts all rows in order by `column` (stable: rows that compare equal keep their order).
  /// Name and Location compare as texts (CompareRowTexts); Size by the byte count with
  /// folders before files; Modified by the time stamp. `descending` reverses the order.
  void Sort(int column, bool descending);

  /// The text order of the list: code unit by code unit after mapping "a" to "z" onto
  /// "A" to "Z" and nothing else; a text that is the start of another comes first.
  static int CompareRowTexts(std::u16string_view a, std::u16string_view b);

 private:
  struct TRow {
    const char16_t* Texts;  // Name, Size and Modified, one after the other in a block
    std::uint32_t NameLength;
    std::uint16_t SizeLength;
    std::uint16_t ModifiedLength;
    std::uint32_t Folder;   // index into fFolders
    std::uint32_t Time;     // packed local time: compares in time order as unsigned
    std::int64_t Bytes;     // -1 for a folder
  };

  void AppendOne(std::uint32_t folder, const TSearchRec& match);
  TRow MakeRow(std::uint32_t folder, const TSearchRec& match);
  std::uint32_t FolderIndex(std::u16string_view folder);
  char16_t* Reserve(std::size_t units);
  // Where a text of the shared pool lies.
  struct TPooled {
    std::uint32_t Offset;
    std::uint16_t Length;
    bool Known;
  };
  std::u16string_view DateText(std::uint16_t packedDate);
  std::u16string_view TimeText(std::uint16_t packedTime);
  std::u16string_view Pooled(TPooled& at, const std::u16string& text);

  const TDateTextSource& fDates;
  TResultListener* fListener = nullptr;
  std::vector<TRow> fRows;
  std::vector<std::u16string> fFolders;
  // Texts live in blocks that never move, so rows keep pointers into them.
  std::vector<std::unique_ptr<char16_t[]>> fBlocks;
  std::size_t fBlockFree = 0;
  char16_t* fBlockNext = nullptr;
  // The texts of each packed date and time, formatted once per list, side by side in one
  // pool: every row reads two of them, in no order, and a compact pool stays in cache.
  std::vector<TPooled> fDateTexts;
  std::vector<TPooled> fTimeTexts;
  std::u16string fTextPool;
};

/// The file system's bytes of the paths of `rows` of `list`.
std::vector<std::string> RowPaths(const TResultList& list, const std::vector<std::size_t>& rows);

}  // namespace zorvex
