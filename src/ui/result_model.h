// The Qt model of a result dataset: rows and columns straight from the
// dataset, asked for only as the view paints them; sorting keeps a row order
// of its own and never moves the dataset's rows; edits go to the dataset's
// change log.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <vector>

#include "dataset/dataset.h"

namespace dorvan::ui {

class TDataSetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDataSetModel(QObject* parent = nullptr);

  // Shows a dataset (none: an empty model). Editable models post each
  // changed cell into the dataset.
  void SetDataSet(std::shared_ptr<TDataSet> dataSet, bool editable);
  // Which columns of an editable model take edits (empty: all of them).
  void SetEditableColumns(std::vector<bool> columns);
  const std::shared_ptr<TDataSet>& DataSet() const { return dataSet_; }
  // The dataset row shown at a view row (-1: a deleted row; an editable
  // model shows the deleted rows struck through after the others until the
  // edits are applied or discarded).
  int DataRow(int viewRow) const;
  bool IsDeletedRow(int viewRow) const;
  // Deletes the rows shown at these view rows; answers the message of a refusal.
  QString DeleteRows(const QList<int>& viewRows);
  // After the dataset's rows changed under the view (apply, discard).
  void Refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  // A negative column restores the dataset's order.
  void sort(int column, Qt::SortOrder order) override;

  // The cells of the indexes as tab-separated text: a header line of the
  // columns involved, then one line per row (tabs and line breaks inside a
  // cell become blanks; NULL is empty).
  QString SelectionAsTsv(const QModelIndexList& indexes) const;

 signals:
  // A cell edit the dataset refused (the message), or one it took.
  void EditFailed(const QString& message);
  void Edited();

 private:
  QVariant DeletedRowData(int deleted, int field, int role) const;

  std::shared_ptr<TDataSet> dataSet_;
  std::vector<int> order_;  // view row -> dataset row; empty: the dataset's order
  bool editable_ = false;
  std::vector<bool> editableColumns_;
};

}  // namespace dorvan::ui
