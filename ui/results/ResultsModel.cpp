/*
 * Presents a TResultList to Qt's views as a flat, read-only table. The model keeps no copy of the
 * rows: views pull texts through data, while the list, as its listener, pushes changes back to be
 * turned into Qt's model signals. It also supplies the dragged rows as file URIs. The list must
 * outlive the model, whose destructor still detaches itself from it.
 */
#include "ui/results/ResultsModel.h"

#include <QMimeData>
#include <set>

#include "ui/desktop/FileUris.h"

namespace zorvex {

TResultsModel::TResultsModel(TResultList& list, QObject* parent) : QAbstractTableModel(parent), fList(list) {
  fList.SetListener(this);
}

TResultsModel::~TResultsModel() { fList.SetListener(nullptr); }

int TResultsModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children; only the invisible root has rows.
  return parent.isValid() ? 0 : int(fList.Count());
}

int TResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : TResultList::rcColumnCount;
}

QVariant TResultsModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.parent().isValid() || std::size_t(index.row()) >= fList.Count())
    return {};
  const std::u16string_view text = fList.Text(std::size_t(index.row()), index.column());
  // The QString copies the units, so the view may keep it after the list is cleared.
  return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

QVariant TResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The section is checked here because ColumnCaption indexes its table unchecked.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= TResultList::rcColumnCount)
    return QAbstractTableModel::headerData(section, orientation, role);
  const std::u16string_view caption = TResultList::ColumnCaption(section);
  return QString(reinterpret_cast<const QChar*>(caption.data()), qsizetype(caption.size()));
}

Qt::ItemFlags TResultsModel::flags(const QModelIndex& index) const {
  const Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
}

QStringList TResultsModel::mimeTypes() const { return {"text/uri-list"}; }

// The caller takes ownership of the returned object. Null, when no index names a current row,
// means there is nothing to drag.
QMimeData* TResultsModel::mimeData(const QModelIndexList& indexes) const {
  std::set<std::size_t> rows;  // each row once, in the list's order, whatever cells were picked
  for (const QModelIndex& index : indexes)
    if (index.isValid() && std::size_t(index.row()) < fList.Count()) rows.insert(std::size_t(index.row()));
  if (rows.empty()) return nullptr;
  return FilesMimeData(RowPaths(fList, {rows.begin(), rows.end()}), false).release();
}

void TResultsModel::BeginAppend(std::size_t first, std::size_t count) {
  // Qt wants the last row inclusive: 3 rows appended at 10 are announced as 10 to 12.
  beginInsertRows(QModelIndex(), int(first), int(first + count - 1));
}

void TResultsModel::RowChanged(std::size_t row) {
  emit dataChanged(index(int(row), 0), index(int(row), TResultList::rcColumnCount - 1));
}

void TResultsModel::BeginSort() {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TResultsModel::EndSort(const std::vector<std::uint32_t>& oldIndexOf) {
  // Selected and current rows move with their rows.
  const QModelIndexList before = persistentIndexList();
  if (!before.isEmpty()) {
    std::vector<std::uint32_t> newIndexOf(oldIndexOf.size());
    // Inverts the order, since Qt's indexes know their old row and need the new one. For
    // oldIndexOf 2, 0, 1 the result is 1, 2, 0, so a selection on row 0 moves to row 1.
    for (std::size_t i = 0; i < oldIndexOf.size(); ++i) newIndexOf[oldIndexOf[i]] = std::uint32_t(i);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) after.append(this->index(int(newIndexOf[std::size_t(index.row())]), index.column()));
    changePersistentIndexList(before, after);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace zorvex
