// The backup steps of the embedded page that read the catalog: the table
// list and the detection of key and update fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/backup/backup_job.h"

namespace dorvan::gateway {

class GatewayPage;

// The backup steps: every user table, in name order.
std::vector<std::string> EmbeddedGetAllTableNames(GatewayPage& page);

// Key and update fields found for a table without backup state.
struct EmbeddedDetectedFields {
  bool backedUp = false;           // false: the table has no usable key
  std::string keyField;            // an int column
  std::vector<std::string> dateFields;  // datetime columns
};
// The single-column primary key when it is an int column (declared int or
// integer); a table without a key takes the first of rowid, id, row declared
// int. Update fields: input_date, inputdate, updated_dt, updatedate declared
// datetime, in that order.
EmbeddedDetectedFields EmbeddedAutoDetectTableUpdateFields(GatewayPage& page, std::string_view table);

// The catalog the embedded page's backup_database runs with. Dates go into
// its SQL as "yyyy-MM-dd HH:mm:ss.fff", the text form SQLite compares the
// stored dates in.
const BackupCatalog& EmbeddedBackupCatalog();

}  // namespace dorvan::gateway
