#pragma once
// The Qt model of the results list: a table over TResultList that formats nothing. Its
// rows drag out as their files (copied by the receiver).
#include <QAbstractTableModel>

#include "ui/results/ResultList.h"

namespace zorvex {

class TResultsModel final : public QAbstractTableModel, public TResultListener {
 public:
  /// Shows `list` (not owned) and listens to its changes until destroyed.
  TResultsModel(TResultList& list, QObject* parent = nullptr);
  ~TResultsModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  /// The files of the rows of `indexes` as a `text/uri-list`.
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

 private:
  void BeginClear() override { beginResetModel(); }
  void EndClear() override { endResetModel(); }
  void BeginAppend(std::size_t first, std::size_t count) override;
  void EndAppend() override { endInsertRows(); }
  void BeginSort() override;
  void EndSort(const std::vector<std::uint32_t>& oldIndexOf) override;
  void RowChanged(std::size_t row) override;

  TResultList& fList;
};

}  // namespace zorvex
