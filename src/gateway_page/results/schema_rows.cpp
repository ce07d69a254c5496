/*
 * Reads result sets whole into RowSet values, so a reader can be closed before the next statement
 * runs. ReadRowSet copies the column names and then each row as optional strings, with nullopt for
 * NULL. ReadAllRowSets walks every remaining set and closes the reader, and QueryRowSet runs one
 * query through the page and closes its reader after the first set.
 */
#include "gateway_page/results/schema_rows.h"

#include "gateway_page/request/gateway_page.h"
#include "util/text.h"

namespace dorvan::gateway {

int RowSet::Index(std::string_view name) const {
  // A linear scan, so a duplicate column name always resolves to its first occurrence.
  for (size_t i = 0; i < columns.size(); ++i)
    if (IEquals(columns[i], name)) return static_cast<int>(i);
  return -1;
}

std::optional<std::string> RowSet::Get(size_t row, std::string_view column) const {
  int i = Index(column);
  // A missing column and a row past the end both give nullopt, the same as a NULL value.
  if (i < 0 || row >= rows.size()) return std::nullopt;
  return rows[row][static_cast<size_t>(i)];
}

std::string RowSet::Str(size_t row, std::string_view column) const {
  return Get(row, column).value_or("");
}

RowSet ReadRowSet(ResultReader& reader) {
  RowSet set;
  for (const auto& c : reader.Columns()) set.columns.push_back(c.name);
  const size_t n = set.columns.size();
  // With no columns, as for a statement that returns no result set, no rows are read.
  if (n == 0) return set;
  while (reader.Read()) {
    std::vector<std::optional<std::string>> row(n);
    for (size_t i = 0; i < n; ++i)
      if (!reader.IsNull(i)) row[i] = std::string(reader.Value(i));
    set.rows.push_back(std::move(row));
  }
  return set;
}

std::vector<RowSet> ReadAllRowSets(ResultReader& reader) {
  std::vector<RowSet> sets;
  do {
    sets.push_back(ReadRowSet(reader));
  } while (reader.NextResult());
  reader.Close();
  return sets;
}

RowSet QueryRowSet(GatewayPage& page, std::string_view sql) {
  auto reader = page.QueryOrEnd(sql);
  RowSet set = ReadRowSet(*reader);
  reader->Close();
  return set;
}

}  // namespace dorvan::gateway
