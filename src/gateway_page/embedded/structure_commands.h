// The structure commands of the embedded page ("dorvan set_default ...")
// and the mode set_table_primarykey. SQLite renames tables and columns
// itself; the other changes rebuild the table (table_rebuild.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/structure_params.h"

namespace dorvan::gateway {

class DorvanAspx;

// ---- structure commands ("dorvan <word> p1|p2|...")

void CeSetDefault(DorvanAspx& page, const StructureParams& p);        // set_default
void CeRenameColumn(DorvanAspx& page, const StructureParams& p);      // rename_column
void CeChangeColumnType(DorvanAspx& page, const StructureParams& p);  // change_column_type
void CeRenameTable(DorvanAspx& page, const StructureParams& p);       // rename_table
void CeShowDefaults(DorvanAspx& page, const StructureParams& p);      // show_defaults
void CeSetPrimaryKey(DorvanAspx& page, const StructureParams& p);     // set_primary_key
void CeCreateForeignKey(DorvanAspx& page, const StructureParams& p);  // create_foreign_key
void CeScriptTable(DorvanAspx& page, const StructureParams& p);       // script_table
void CeScanRows(DorvanAspx& page, const StructureParams& p);          // scan_rows

// The mode set_table_primarykey: "tablename" and "primarykey".
void CeMxSetTablePrimaryKey(DorvanAspx& page);

// ---- operations the commands share

// set_table_primarykey: a key for a table without one, or an empty key to
// drop the table's key.
void CeSetTablePrimaryKey(DorvanAspx& page, std::string_view table, std::string_view key);

}  // namespace dorvan::gateway
