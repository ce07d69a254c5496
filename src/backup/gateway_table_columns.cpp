/*
 * Reads a table's columns through the gateway's get_table_schema2 request. The answer's lines are
 * read from the session's transport, and the first line of its "table1" section is parsed as
 * tab-separated "name:type" cells.
 */
#include "backup/gateway_table_columns.h"

#include <stdexcept>

#include "backup/request_failure.h"
#include "dataset/dataset.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan {

std::optional<std::vector<TTableColumn>> ParseTableSchemaLine(const std::vector<std::string>& answerLines) {
  const auto lines = GetSectionLines(answerLines, "table1");
  if (lines.empty() || Trim(lines[0]).empty()) return std::nullopt;
  std::vector<TTableColumn> columns;
  for (const auto& cell : Split(lines[0], "\t")) {
    const auto pieces = Split(cell, ":");
    if (pieces.empty() || Trim(pieces[0]).empty()) continue;
    // "Id:INT" gives name "Id" and type "int"; a cell without ':' gets type "string".
    columns.push_back({Trim(pieces[0]), pieces.size() > 1 ? ToLower(Trim(pieces[1])) : "string"});
  }
  if (columns.empty()) return std::nullopt;
  return columns;
}

std::optional<std::vector<TTableColumn>> TGatewayTableColumns::ColumnsOf(const std::string& table) {
  try {
    TDataSet columns;
    // The dataset is not used; the columns come from the transport's result lines.
    session_.LoadTableSchema(table, columns);
  } catch (const TGatewayError& e) {
    const std::string shown = ShowRequestFailure(session_.Notifier(), e);
    // When ShowRequestFailure returns no text (a cancel or an outdated gateway), a fixed message
    // is thrown instead.
    std::throw_with_nested(std::runtime_error(shown.empty() ? "get_table_schema2 failed" : shown));
  }
  return ParseTableSchemaLine(session_.Transport().ResultLines());
}

}  // namespace dorvan
