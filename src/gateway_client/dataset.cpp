/*
 * Keeps field names and rows as plain strings. LoadFromSl_HtmlTd fills them from "<td>"-separated
 * lines, and the accessors read them through at(). MergeChangeLog and First have empty bodies.
 */
#include "gateway_client/dataset.h"

#include "util/text.h"

namespace dorvan {

void TDataSet::ResetDataSet() {
  fieldNames_.clear();
  rows_.clear();
}

void TDataSet::LoadFromSl_HtmlTd(const std::vector<std::string>& lines) {
  ResetDataSet();
  if (lines.empty()) return;
  for (const auto& cell : Split(lines[0], "<td>")) {
    // A header cell's field name is the text before its first ":", trimmed; cells that give an
    // empty name add no field.
    auto name = Trim(Split(cell, ":")[0]);
    if (!name.empty()) fieldNames_.push_back(name);
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    auto cells = Split(lines[i], "<td>");
    // A row's first cell is dropped, so it needs one cell more than there are fields. With two
    // fields, cells "", "1", "Ann" give the row {"1", "Ann"}; shorter rows are skipped and extra
    // cells ignored.
    if (cells.size() < fieldNames_.size() + 1) continue;
    rows_.emplace_back(cells.begin() + 1, cells.begin() + 1 + fieldNames_.size());
  }
}

void TDataSet::MergeChangeLog() {}
void TDataSet::First() {}
int TDataSet::RecordCount() const { return static_cast<int>(rows_.size()); }
int TDataSet::FieldCount() const { return static_cast<int>(fieldNames_.size()); }
// at() throws std::out_of_range for an index outside the loaded table.
std::string TDataSet::FieldName(int index) const { return fieldNames_.at(index); }
std::string TDataSet::ValueText(int row, int field) const { return rows_.at(row).at(field); }

}  // namespace dorvan
