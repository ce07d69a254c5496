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

void EmbeddedSetDefaultCommand(GatewayPage& page, const StructureParams& p);        // set_default
void EmbeddedRenameColumnCommand(GatewayPage& page, const StructureParams& p);      // rename_column
void EmbeddedChangeColumnTypeCommand(GatewayPage& page, const StructureParams& p);  // change_column_type
void EmbeddedRenameTableCommand(GatewayPage& page, const StructureParams& p);       // rename_table
void EmbeddedShowDefaultsCommand(GatewayPage& page, const StructureParams& p);      // show_defaults
void EmbeddedSetPrimaryKeyCommand(GatewayPage& page, const StructureParams& p);     // set_primary_key
void EmbeddedCreateForeignKeyCommand(GatewayPage& page, const StructureParams& p);  // create_foreign_key
void EmbeddedScriptTableCommand(GatewayPage& page, const StructureParams& p);       // script_table
void EmbeddedScanRowsCommand(GatewayPage& page, const StructureParams& p);          // scan_rows

// The mode set_table_primarykey: "tablename" and "primarykey".
void EmbeddedSetTablePrimaryKeyMode(GatewayPage& page);

// ---- operations the commands share

// set_table_primarykey: a key for a table without one, or an empty key to
// drop the table's key.
void EmbeddedSetTablePrimaryKey(GatewayPage& page, std::string_view table, std::string_view key);

}  // namespace dorvan::gateway
