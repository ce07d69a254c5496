/*
 * Supplies the catalog lookups a SQL Server backup job uses: the table names, and for each table a
 * key column and its date columns. Each lookup is a small catalog query. SqlServerBackupCatalog
 * bundles these with the date formatter into one static catalog, built on its first call.
 */
#include "gateway_page/mssql/backup_catalog.h"

#include "gateway_page/request/gateway_page.h"
#include "gateway_page/mssql/schema_modes.h"
#include "gateway_page/mssql/schema_sql.h"
#include "gateway_page/text/name_quoting.h"
#include "gateway_page/results/schema_rows.h"

namespace dorvan::gateway {

namespace {

// True when the lookup query returns any row, that is, when the table has a column of that name
// that passes the query's type filter.
bool ColumnOfType(GatewayPage& page, const char* lookup, std::string_view table, std::string_view column) {
  return !QueryRowSet(page, FillSql(lookup, {EscapeLiteral(table), EscapeLiteral(column)})).empty();
}

}  // namespace

std::vector<std::string> GetAllTableNames(GatewayPage& page) {
  RowSet set = QueryRowSet(page, mssql::kAllTableNames);
  std::vector<std::string> names;
  for (size_t r = 0; r < set.rows.size(); ++r) names.push_back(set.Str(r, "table_name"));
  return names;
}

DetectedBackupFields AutoDetectTableUpdateFields(GatewayPage& page, std::string_view table) {
  DetectedBackupFields found;
  std::vector<std::string> keys = GetTablePrimaryKeyList(page, table);
  // A single-column key is taken only when it is an int column. Otherwise the function returns at
  // once, with no key and backedUp still false.
  if (keys.size() == 1) {
    if (!ColumnOfType(page, mssql::kIntColumnLookup, table, keys[0])) return found;
    found.keyField = keys[0];
  } else {
    // With no key or a composite key, the first int column among these names wins. For example, a
    // table with int columns id and row takes id.
    for (const char* candidate : {"rowid", "id", "row"}) {
      if (ColumnOfType(page, mssql::kIntColumnLookup, table, candidate)) {
        found.keyField = candidate;
        break;
      }
    }
    if (found.keyField.empty()) return found;
  }
  // Every matching datetime column is kept, in this list's order, not only the first one found.
  for (const char* candidate : {"input_date", "inputdate", "updated_dt", "updatedate"})
    if (ColumnOfType(page, mssql::kDateTimeColumnLookup, table, candidate)) found.dateFields.push_back(candidate);
  found.backedUp = true;
  return found;
}

const BackupCatalog& SqlServerBackupCatalog() {
  // A function-local static, so the catalog is built once and every caller gets the same object.
  static const BackupCatalog catalog{GetAllTableNames, AutoDetectTableUpdateFields, BackupDateIsoText};
  return catalog;
}

}  // namespace dorvan::gateway
