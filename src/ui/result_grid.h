// "DB View": a table view over TDataSetModel (the gateway's AutoRowId
// column hidden: the row header numbers the rows). Sorts by a header click,
// copies the selection as tab-separated text with its header line, sizes
// columns to their contents (a sample of rows; no column starts wider than
// 300 pixels) and keeps the widths the user set when the same statement
// runs again.
#pragma once

#include <QTableView>
#include <vector>

#include "ui/result_model.h"

namespace dorvan::ui {

class TResultGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TResultGrid(QWidget* parent = nullptr);

  TDataSetModel* Model() const { return model_; }
  // Shows a dataset; `widths` are kept widths (empty: size afresh).
  void Show(std::shared_ptr<TDataSet> dataSet, bool editable, const std::vector<int>& widths);
  std::vector<int> ColumnWidths() const;
  // Sizes every column to its contents (header and the rows shown around
  // the top), at most `maxWidth` pixels.
  void FitColumns(int maxWidth);
  void CopySelection();
  // Deletes the selected rows of an editable result (Del).
  void DeleteSelectedRows();

 signals:
  // F2: the current cell into the "Edit field" panel; a click loads it too.
  void EditFieldRequested(const QModelIndex& index);
  void CellClicked(const QModelIndex& index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TDataSetModel* model_;
};

}  // namespace dorvan::ui
