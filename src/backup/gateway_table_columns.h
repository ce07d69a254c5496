// ITableColumns through the gateway (get_table_schema2), for when no schema
// cache is at hand.
#pragma once

#include "backup/backup_definitions.h"

namespace dorvan {

class TGatewaySession;

// The columns of a get_table_schema2 answer's "[table1]" line; an empty line
// (no such table) gives nothing.
std::optional<std::vector<TTableColumn>> ParseTableSchemaLine(const std::vector<std::string>& answerLines);

class TGatewayTableColumns : public ITableColumns {
 public:
  explicit TGatewayTableColumns(TGatewaySession& session) : session_(session) {}
  // A failed request is shown through the session's notifier, then thrown on
  // as std::runtime_error (the error nested).
  std::optional<std::vector<TTableColumn>> ColumnsOf(const std::string& table) override;

 private:
  TGatewaySession& session_;
};

}  // namespace dorvan
