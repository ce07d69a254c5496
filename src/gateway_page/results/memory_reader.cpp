/*
 * Serves rows held in memory through the ResultReader interface. Read moves a cursor that starts
 * before the first row, IsNull and Value read that row, and after Close every Read returns false.
 */
#include "gateway_page/results/memory_reader.h"

namespace dorvan::gateway {

MemoryReader::MemoryReader(std::vector<ColumnInfo> columns,
                           std::vector<std::vector<std::optional<std::string>>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

bool MemoryReader::Read() {
  // With two rows, row_ goes -1, 0, 1, and then Read fails. IsNull and Value need a Read that
  // returned true first.
  if (closed_ || row_ + 1 >= static_cast<long long>(rows_.size())) return false;
  ++row_;
  return true;
}
bool MemoryReader::IsNull(size_t column) const {
  return !rows_[static_cast<size_t>(row_)][column].has_value();
}
std::string_view MemoryReader::Value(size_t column) const {
  const auto& v = rows_[static_cast<size_t>(row_)][column];
  return v ? std::string_view(*v) : std::string_view();
}

ColumnInfo MemoryColumn(std::string name, std::string typeName, long long size) {
  ColumnInfo c;
  c.name = std::move(name);
  c.typeName = std::move(typeName);
  c.kind = ColumnKindFromTypeName(c.typeName);
  c.size = size;
  return c;
}

}  // namespace dorvan::gateway
