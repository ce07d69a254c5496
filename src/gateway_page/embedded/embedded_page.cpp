#include "gateway_page/embedded/embedded_page.h"

#include "gateway_page/backup/backup_job.h"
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
  r.AddMode("batch_update", ExecSqlMode);
  r.AddMode("get_databases", CeGetDatabases);
  r.AddMode("get_db_objects", CeGetDbObjects);
  r.AddMode("get_db_schema", CeGenerateDbSchema);
  r.AddMode("get_table_schema", CeOutputTableSchemaHtml);
  r.AddMode("get_table_schema2", CeOutputTableSchemaTsv);
  r.AddMode("get_object_text", CeGetObjectText);
  r.AddMode("set_table_primarykey", CeMxSetTablePrimaryKey);

  r.AddMode("backup_database", [](GatewayPage& page) { BackupDatabaseMode(page, EmbeddedBackupCatalog()); });
  r.AddMode("backup_table", BackupTableMode);
  r.AddMode("get_db_backups", GetDbBackupsMode);
  r.AddMode("download_backup_file", DownloadBackupFileMode);
  r.AddMode("init_backup_progress", InitBackupProgressMode);
  r.AddMode("check_backup_progress", CheckBackupProgressMode);
  r.AddMode("get_backup_progress", GetBackupProgressMode);
  r.AddMode("cancel_backup", CancelBackupMode);

  // ALTER TABLE forms of scripts that SQLite makes only by a table rebuild.
  r.SetStatementHandler(CeAlterTable);

  r.AddCommand("set_default", CeSetDefault);
  r.AddCommand("rename_column", CeRenameColumn);
  r.AddCommand("change_column_type", CeChangeColumnType);
  r.AddCommand("rename_table", CeRenameTable);
  r.AddCommand("show_defaults", CeShowDefaults);
  r.AddCommand("set_primary_key", CeSetPrimaryKey);
  r.AddCommand("create_foreign_key", CeCreateForeignKey);
  r.AddCommand("script_table", CeScriptTable);
  r.AddCommand("scan_rows", CeScanRows);
  r.AddCommand("import_file", ImportFile);
  r.AddCommand("export_database", [](GatewayPage& page, const StructureParams& p) {
    ExportEntireDatabase(page, p, CeListTables);
  });
}

}  // namespace dorvan::gateway
