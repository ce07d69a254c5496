/*
 * Binds the embedded page's mode names, backup modes, ALTER TABLE statement handler and structure
 * commands to their handlers in one ModeRegistry, all backed by the embedded catalog functions.
 */
#include "gateway_page/embedded/embedded_page.h"

#include "gateway_page/backup/backup_modes.h"
#include "gateway_page/embedded/alter_table.h"
#include "gateway_page/embedded/backup_steps.h"
#include "gateway_page/embedded/catalog.h"
#include "gateway_page/embedded/schema_modes.h"
#include "gateway_page/embedded/structure_commands.h"
#include "gateway_page/modes/file_modes.h"
#include "gateway_page/modes/query_modes.h"

namespace dorvan::gateway {

void RegisterEmbeddedPage(ModeRegistry& r) {
  // get_connectionstrings is answered before the connection opens
  // (GatewayPage::Run); test_http has no handler here and gets the preamble
  // alone. Every other mode is here.
  r.AddMode("open_sql", OpenSqlMode);
  r.AddMode("exec_sql", ExecSqlMode);
  // batch_update runs through the same handler as exec_sql.
  r.AddMode("batch_update", ExecSqlMode);
  r.AddMode("get_databases", EmbeddedGetDatabasesMode);
  r.AddMode("get_db_objects", EmbeddedGetDbObjectsMode);
  r.AddMode("get_db_schema", EmbeddedGetDbSchemaMode);
  r.AddMode("get_table_schema", EmbeddedGetTableSchemaMode);
  r.AddMode("get_table_schema2", EmbeddedGetTableSchemaTsvMode);
  r.AddMode("get_object_text", EmbeddedGetObjectTextMode);
  // set_table_primarykey is a mode; the set_primary_key command below is registered separately
  // under its own name.
  r.AddMode("set_table_primarykey", EmbeddedSetTablePrimaryKeyMode);

  // The backup modes get the embedded catalog, so they list tables and detect key and date fields
  // through the SQLite catalog readers.
  RegisterBackupModes(r, EmbeddedBackupCatalog());

  // ALTER TABLE forms of scripts that SQLite makes only by a table rebuild.
  r.SetStatementHandler(EmbeddedAlterTableStatement);

  r.AddCommand("set_default", EmbeddedSetDefaultCommand);
  r.AddCommand("rename_column", EmbeddedRenameColumnCommand);
  r.AddCommand("change_column_type", EmbeddedChangeColumnTypeCommand);
  r.AddCommand("rename_table", EmbeddedRenameTableCommand);
  r.AddCommand("show_defaults", EmbeddedShowDefaultsCommand);
  r.AddCommand("set_primary_key", EmbeddedSetPrimaryKeyCommand);
  r.AddCommand("create_foreign_key", EmbeddedCreateForeignKeyCommand);
  r.AddCommand("script_table", EmbeddedScriptTableCommand);
  r.AddCommand("scan_rows", EmbeddedScanRowsCommand);
  r.AddCommand("import_file", ImportFile);
  // The export takes the table lister as an argument; here it lists the SQLite user tables in name
  // order.
  r.AddCommand("export_database", [](GatewayPage& page, const StructureParams& p) {
    ExportEntireDatabase(page, p, EmbeddedListTables);
  });
}

}  // namespace dorvan::gateway
