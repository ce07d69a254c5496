#include "gateway_page/mssql/mssql_page.h"

#include "gateway_page/backup/backup_job.h"
#include "gateway_page/backup/backup_modes.h"
#include "gateway_page/file_modes.h"
#include "gateway_page/mssql/backup_catalog.h"
#include "gateway_page/mssql/schema_modes.h"
#include "gateway_page/mssql/structure_commands.h"
#include "gateway_page/query_modes.h"

namespace dorvan::gateway {

void RegisterSqlServerPage(ModeRegistry& r) {
  // test_http and get_connectionstrings are answered before the connection
  // opens (DorvanAspx::Run); every other mode is here.
  r.AddMode("open_sql", MxOpenSql);
  r.AddMode("exec_sql", MxExecSql);
  r.AddMode("batch_update", MxExecSql);
  r.AddMode("get_databases", MxGetDatabases);
  r.AddMode("get_db_objects", MxGetDbObjectsF8);
  r.AddMode("get_db_schema", MxGenerateDbSchema);
  r.AddMode("get_table_schema", MxOutputTableSchemaHtml);
  r.AddMode("get_table_schema2", MxOutputTableSchemaTsv);
  r.AddMode("get_object_text", MxGetObjectText);
  r.AddMode("set_table_primarykey", MxSetTablePrimaryKey);

  r.AddMode("backup_database", [](DorvanAspx& page) { MxBackupDatabaseEx(page, SqlServerBackupCatalog()); });
  r.AddMode("backup_table", MxBackupTable);
  r.AddMode("get_db_backups", MxGetDbBackups);
  r.AddMode("download_backup_file", MxDownloadBackupFile);
  r.AddMode("init_backup_progress", MxInitBackupProgress);
  r.AddMode("check_backup_progress", MxCheckBackupProgress);
  r.AddMode("get_backup_progress", MxGetBackupProgress);
  r.AddMode("cancel_backup", MxCancelBackupProgress);

  r.AddCommand("set_default", WxSetTableDefault);
  r.AddCommand("rename_column", WxSetRenameColumn);
  r.AddCommand("change_column_type", WxChangeColumnType);
  r.AddCommand("rename_table", WxRenameTable);
  r.AddCommand("show_defaults", WxShowDefaults);
  r.AddCommand("set_primary_key", WxSetPrimaryKey);
  r.AddCommand("create_foreign_key", SetTableForeignKey);
  r.AddCommand("script_table", ScriptTable);
  r.AddCommand("scan_rows", ScanDbRows);
  r.AddCommand("import_file", ImportFile);
  r.AddCommand("export_database", [](DorvanAspx& page, const StructureParams& p) {
    ExportEntireDatabase(page, p, ReadUserTables);
  });
}

}  // namespace dorvan::gateway
