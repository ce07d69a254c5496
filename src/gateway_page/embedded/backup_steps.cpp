/*
 * Finds, for the backup job, each table's key column and its update-date columns from the columns
 * the catalog reads, and hands these steps to the job as one BackupCatalog. A table qualifies only
 * through an int key, and its date fields are looked for only after that key is found.
 */
#include "gateway_page/embedded/backup_steps.h"

#include "gateway_page/embedded/catalog.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

// The lower-cased declared type before any "(": "Numeric(10, 2)" gives "numeric".
std::string DeclaredBase(const EmbeddedColumn& c) {
  std::string d = ToLower(Trim(c.declared));
  return Trim(d.substr(0, d.find('(')));
}

// Only a column declared int (or integer, the row id's own type) holds the
// 32-bit key values a backup keeps.
bool IsIntColumn(const EmbeddedColumn& c) {
  std::string base = DeclaredBase(c);
  return base == "int" || base == "integer";
}

}  // namespace

std::vector<std::string> EmbeddedGetAllTableNames(GatewayPage& page) { return EmbeddedListTables(page); }

EmbeddedDetectedFields EmbeddedAutoDetectTableUpdateFields(GatewayPage& page, std::string_view table) {
  EmbeddedDetectedFields result;
  std::vector<EmbeddedColumn> columns = EmbeddedReadColumns(page, table);
  // Matches without regard to case but returns the column's own spelling, so a column declared
  // "ID" is kept as "ID".
  auto find = [&](std::string_view name) -> const EmbeddedColumn* {
    for (const auto& c : columns)
      if (IEquals(c.name, name)) return &c;
    return nullptr;
  };
  std::vector<std::string> keys = EmbeddedKeyColumns(columns);
  if (keys.size() == 1) {
    const EmbeddedColumn* key = find(keys[0]);
    if (!key || !IsIntColumn(*key)) return result;
    result.keyField = key->name;
  } else {
    // Reached when the table has no key or a key of several columns; the first candidate declared
    // int wins.
    for (const char* candidate : {"rowid", "id", "row"}) {
      const EmbeddedColumn* c = find(candidate);
      if (c && IsIntColumn(*c)) {
        result.keyField = c->name;
        break;
      }
    }
    if (result.keyField.empty()) return result;
  }
  for (const char* candidate : {"input_date", "inputdate", "updated_dt", "updatedate"}) {
    const EmbeddedColumn* c = find(candidate);
    if (c && DeclaredBase(*c) == "datetime") result.dateFields.push_back(c->name);
  }
  result.backedUp = true;
  return result;
}

const BackupCatalog& EmbeddedBackupCatalog() {
  // Built once, on the first call; the lambda narrows the detected fields to the job's own record.
  static const BackupCatalog catalog{
      EmbeddedGetAllTableNames,
      [](GatewayPage& page, std::string_view table) {
        EmbeddedDetectedFields found = EmbeddedAutoDetectTableUpdateFields(page, table);
        return DetectedBackupFields{found.backedUp, found.keyField, found.dateFields};
      },
      BackupDateText};
  return catalog;
}

}  // namespace dorvan::gateway
