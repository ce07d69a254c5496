#include "gateway_client/further_result_sets.h"

#include "util/text.h"

namespace dorvan {

namespace {

// "[table1]", "table2", ...
bool IsResultSection(const std::string& name) {
  std::string n = name;
  if (StartsWith(n, "[") && EndsWith(n, "]")) n = n.substr(1, n.size() - 2);
  return StartsWith(n, "table") && IsDigits(n.substr(5));
}

}  // namespace

std::vector<std::shared_ptr<TClientDataSetK>> FurtherResultSets(const TClientDataSetK& ds) {
  std::vector<std::shared_ptr<TClientDataSetK>> out;
  if (!ds.HasResultSet || !ds.tablesParsed) return out;
  bool first = true;
  for (size_t i = 0; i < ds.tablesAr.size(); ++i) {
    if (!IsResultSection(ds.tablesAr[i])) continue;
    if (first) {
      first = false;
      continue;
    }
    auto more = std::make_shared<TClientDataSetK>();
    more->GetSettingsFrom(ds);
    more->tablesAr = {ds.tablesAr[i]};
    more->tableDataAr = {ds.tableDataAr[i]};
    more->LoadParsedTable(ds.tablesAr[i]);
    more->ClearParsedTables();
    out.push_back(std::move(more));
  }
  return out;
}

std::vector<std::shared_ptr<TDataSet>> FurtherResultTables(TGatewaySession& session) {
  std::vector<std::shared_ptr<TDataSet>> out;
  if (!session.tablesParsed) return out;
  bool first = true;
  for (const std::string& name : std::vector<std::string>(session.tablesAr)) {
    if (!IsResultSection(name)) continue;
    if (first) {
      first = false;
      continue;
    }
    auto more = std::make_shared<TDataSet>();
    session.LoadParsedTable(name, *more);
    out.push_back(std::move(more));
  }
  return out;
}

}  // namespace dorvan
