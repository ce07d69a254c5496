// TDataSet: the in-memory result table that every TClientDataSetK is.
// (Placeholder interface: the full dataset - typed fields, rows, change log,
// delta, merge, filter, XML data packet - grows here.)
#pragma once

#include <string>
#include <vector>

namespace dorvan {

class INotifier;

class TDataSet {
 public:
  virtual ~TDataSet() = default;

  // Empties the dataset: no fields, no rows, no change log.
  void ResetDataSet();
  // Loads table lines whose cells are separated by "<td>": the first line is
  // the header row (column definitions), every further line a data row.
  void LoadFromSl_HtmlTd(const std::vector<std::string>& lines);
  // Accepts every pending change.
  void MergeChangeLog();
  // Moves to the first row.
  void First();

  int RecordCount() const;
  int FieldCount() const;
  std::string FieldName(int index) const;
  // The value of a cell as text; empty for NULL.
  std::string ValueText(int row, int field) const;

  // Where warnings of a load go; may be null.
  void SetNotifier(INotifier* notifier) { notifier_ = notifier; }

 protected:
  INotifier* notifier_ = nullptr;

 private:
  std::vector<std::string> fieldNames_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace dorvan
