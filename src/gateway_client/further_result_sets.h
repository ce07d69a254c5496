// The result sets of an open_sql answer after the first one ([table2],
// [table3], ...): open_sql itself loads the first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway_client/gateway_session.h"

namespace dorvan {

// The names of the result sections of the session's last parsed answer after
// the first, in order.
std::vector<std::string> FurtherResultSections(const TGatewaySession& session);

// Each of those sections loaded into a table of its own (a TDataSet or a type
// derived from it), in order. Call it before the session's parsed tables are
// cleared (the next request clears them).
template <typename Table = TDataSet>
std::vector<std::shared_ptr<Table>> FurtherResultTables(TGatewaySession& session) {
  std::vector<std::shared_ptr<Table>> out;
  for (const std::string& name : FurtherResultSections(session)) {
    auto table = std::make_shared<Table>();
    session.LoadParsedTable(name, *table);
    out.push_back(std::move(table));
  }
  return out;
}

}  // namespace dorvan
