// ITableColumns through the gateway (get_table_schema2), for when no schema
// cache is at hand.
#pragma once

#include "backup/backup_definitions.h"

namespace dorvan {

class TClientDataSetK;

// The columns of a get_table_schema2 answer's "[table1]" line; an empty line
// (no such table) gives nothing.
std::optional<std::vector<TTableColumn>> ParseTableSchemaLine(const std::vector<std::string>& answerLines);

class TGatewayTableColumns : public ITableColumns {
 public:
  explicit TGatewayTableColumns(TClientDataSetK& ds) : ds_(ds) {}
  // Throws std::runtime_error when the request fails.
  std::optional<std::vector<TTableColumn>> ColumnsOf(const std::string& table) override;

 private:
  TClientDataSetK& ds_;
};

}  // namespace dorvan
