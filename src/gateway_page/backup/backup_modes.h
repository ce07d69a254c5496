// The backup modes that need no catalog of their own, the same on both
// pages: the progress modes, the list of volumes, the chunked download and
// the single-table backup; and what every backup mode reads of its request.
#pragma once

#include <filesystem>
#include <string>

#include "gateway_page/backup/backup_paths.h"

namespace dorvan::gateway {

class GatewayPage;
class ModeRegistry;
struct BackupCatalog;

// init_backup_progress: starts a workstation's job (backup_dir, workstation_id, backup_type).
void InitBackupProgressMode(GatewayPage& page);
// check_backup_progress: "[result]" and -1, -2 or the progress file's age in seconds.
void CheckBackupProgressMode(GatewayPage& page);
// get_backup_progress: the complete progress lines from "stream_position" on.
void GetBackupProgressMode(GatewayPage& page);
// cancel_backup: writes the cancel file.
void CancelBackupMode(GatewayPage& page);
// get_db_backups: "[backup_files]" and name|size of the database's volumes.
void GetDbBackupsMode(GatewayPage& page);
// download_backup_file: one chunk of up to 1000000 bytes of "fn" from "resume_from".
void DownloadBackupFileMode(GatewayPage& page);
// backup_table: one table (table_name, sql_condition) into a file of its own.
void BackupTableMode(GatewayPage& page);

// Registers every backup mode, the database backup on the page's own catalog.
void RegisterBackupModes(ModeRegistry& registry, const BackupCatalog& catalog);

// The folder of "backup_dir" (ServerPathFromRelative under the page's backup
// root); a refused one ends the request with its error answer.
std::filesystem::path BackupFolderOf(GatewayPage& page);
// The database name as part of file names.
std::string BackupDatabaseName(GatewayPage& page);
// The job type and file names of the four progress modes (backup_type, workstation_id).
BackupFileNames ProgressFilesOf(GatewayPage& page, const std::filesystem::path& folder, BackupType& type);

}  // namespace dorvan::gateway
