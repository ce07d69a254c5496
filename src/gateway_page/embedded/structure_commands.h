// The structure commands of the embedded page ("dorvan set_default ...")
// and the mode set_table_primarykey. SQLite renames tables and columns
// itself; the other changes rebuild the table (table_rebuild.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/text/structure_params.h"

namespace dorvan::gateway {

class GatewayPage;

// ---- structure commands ("dorvan <word> p1|p2|...")

void CeSetDefault(GatewayPage& page, const StructureParams& p);        // set_default
void CeRenameColumn(GatewayPage& page, const StructureParams& p);      // rename_column
void CeChangeColumnType(GatewayPage& page, const StructureParams& p);  // change_column_type
void CeRenameTable(GatewayPage& page, const StructureParams& p);       // rename_table
void CeShowDefaults(GatewayPage& page, const StructureParams& p);      // show_defaults
void CeSetPrimaryKey(GatewayPage& page, const StructureParams& p);     // set_primary_key
void CeCreateForeignKey(GatewayPage& page, const StructureParams& p);  // create_foreign_key
void CeScriptTable(GatewayPage& page, const StructureParams& p);       // script_table
void CeScanRows(GatewayPage& page, const StructureParams& p);          // scan_rows

// The mode set_table_primarykey: "tablename" and "primarykey".
void CeMxSetTablePrimaryKey(GatewayPage& page);

// ---- operations the commands share

// set_table_primarykey: a key for a table without one, or an empty key to
// drop the table's key.
void CeSetTablePrimaryKey(GatewayPage& page, std::string_view table, std::string_view key);

}  // namespace dorvan::gateway
