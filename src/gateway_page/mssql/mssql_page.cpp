/*
 * Fills one registry with every mode and structure command of the SQL Server page. It places the
 * shared query and file handlers beside the SQL Server schema, backup and structure handlers.
 */
#include "gateway_page/mssql/mssql_page.h"

#include "gateway_page/backup/backup_modes.h"
#include "gateway_page/modes/file_modes.h"
#include "gateway_page/mssql/backup_catalog.h"
#include "gateway_page/mssql/schema_modes.h"
#include "gateway_page/mssql/structure_commands.h"
#include "gateway_page/modes/query_modes.h"

namespace dorvan::gateway {

void RegisterSqlServerPage(ModeRegistry& r) {
  // test_http and get_connectionstrings are answered before the connection
  // opens (GatewayPage::Run); every other mode is here.
  r.AddMode("open_sql", OpenSqlMode);
  r.AddMode("exec_sql", ExecSqlMode);
  // batch_update is a second name for exec_sql and runs the same handler.
  r.AddMode("batch_update", ExecSqlMode);
  r.AddMode("get_databases", GetDatabasesMode);
  r.AddMode("get_db_objects", GetDbObjectsMode);
  r.AddMode("get_db_schema", GetDbSchemaMode);
  r.AddMode("get_table_schema", GetTableSchemaMode);
  r.AddMode("get_table_schema2", GetTableSchemaTsvMode);
  r.AddMode("get_object_text", GetObjectTextMode);
  r.AddMode("set_table_primarykey", SetTablePrimaryKeyMode);

  // The backup modes get the SQL Server catalog passed in, so the shared backup code runs no SQL
  // Server queries of its own.
  RegisterBackupModes(r, SqlServerBackupCatalog());

  r.AddCommand("set_default", SetDefaultCommand);
  r.AddCommand("rename_column", RenameColumnCommand);
  r.AddCommand("change_column_type", ChangeColumnTypeCommand);
  r.AddCommand("rename_table", RenameTableCommand);
  r.AddCommand("show_defaults", ShowDefaultsCommand);
  r.AddCommand("set_primary_key", SetPrimaryKeyCommand);
  r.AddCommand("create_foreign_key", SetTableForeignKey);
  r.AddCommand("script_table", ScriptTable);
  r.AddCommand("scan_rows", ScanDbRows);
  r.AddCommand("import_file", ImportFile);
  // The shared exporter needs a table list, so this lambda binds ReadUserTables to it: the
  // sysobjects type 'U' names, in name order.
  r.AddCommand("export_database", [](GatewayPage& page, const StructureParams& p) {
    ExportEntireDatabase(page, p, ReadUserTables);
  });
}

}  // namespace dorvan::gateway
