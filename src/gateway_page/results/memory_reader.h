// A result set held in memory, for answers the page builds itself and
// renders like a query's result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/db/connection.h"

namespace dorvan::gateway {

class MemoryReader : public ResultReader {
 public:
  MemoryReader(std::vector<ColumnInfo> columns, std::vector<std::vector<std::optional<std::string>>> rows);
  const std::vector<ColumnInfo>& Columns() const override { return columns_; }
  bool Read() override;
  bool IsNull(size_t column) const override;
  std::string_view Value(size_t column) const override;
  bool NextResult() override { return false; }
  void Close() override { closed_ = true; }

 private:
  std::vector<ColumnInfo> columns_;
  std::vector<std::vector<std::optional<std::string>>> rows_;
  long long row_ = -1;
  bool closed_ = false;
};
// A column of the given SQL Server type name; its kind follows from the name.
ColumnInfo MemoryColumn(std::string name, std::string typeName, long long size);

}  // namespace dorvan::gateway
