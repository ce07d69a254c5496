// Operations of the embedded page that other parts of the page use: the
// table rebuild behind the structure commands, the primary key mode, and the
// backup steps' table list and key detection.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/embedded/table_definition.h"

namespace dorvan::gateway {

class DorvanAspx;

// Rebuilds the table with the edited definition inside one transaction,
// keeping its rows, indexes and triggers. A refused edit or a failing step
// ends the request with an error answer and leaves the database unchanged.
void CeRebuildTable(DorvanAspx& page, const std::string& table,
                    const std::function<void(sqlite_rebuild::TableDefinition&)>& edit);

// set_table_primarykey: a key for a table without one, or an empty key to
// drop the table's key.
void CeSetTablePrimaryKey(DorvanAspx& page, std::string_view table, std::string_view key);

// The backup steps: every user table, in name order.
std::vector<std::string> CeGetAllTableNames(DorvanAspx& page);

// Key and update fields found for a table without backup state.
struct CeDetectedFields {
  bool backedUp = false;           // false: the table has no usable key
  std::string keyField;            // an int column
  std::vector<std::string> dateFields;  // datetime columns
};
// The single-column primary key when it is an int column (declared int or
// integer); a table without a key takes the first of rowid, id, row declared
// int. Update fields: input_date, inputdate, updated_dt, updatedate declared
// datetime, in that order.
CeDetectedFields CeAutoDetectTableUpdateFields(DorvanAspx& page, std::string_view table);

}  // namespace dorvan::gateway
