// Backup jobs (mode backup_database): every table of the database, or the
// tables a custom job names, copied from the key and update values the
// previous job reached into one backup volume, with progress a client polls
// and a cancel it can ask for. Both pages run the same job; each hands over
// how its database lists tables and detects key and update fields.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/backup/backup_time.h"
#include "gateway_page/backup/volume_file.h"
#include "gateway_page/db/connection.h"

namespace dorvan::gateway {

class GatewayPage;

// Key and update fields found for a table without state.
struct DetectedBackupFields {
  bool backedUp = false;                // false: no usable key, the table is not backed up
  std::string keyField;                 // an int column
  std::vector<std::string> dateFields;  // datetime columns
};

// What a job needs of the page's own database.
struct BackupCatalog {
  // Every user table, in name order.
  std::function<std::vector<std::string>(GatewayPage&)> getAllTableNames;
  std::function<DetectedBackupFields(GatewayPage&, std::string_view table)> autoDetectTableUpdateFields;
  // A date as the page's SQL compares it with a datetime column, written
  // inside '...'.
  std::function<std::string(const BackupDate&)> dateLiteral;
};

// backup_database: fields backup_dir, session_str, readonly, workstation_id.
// A job that writes runs on a thread of its own under the workstation's job
// lock, while this request's thread keeps the progress file's time fresh; the
// answer goes out when the job has ended. A read-only job ("readonly" = "1")
// only reports the highest values and touches no file.
void BackupDatabaseMode(GatewayPage& page, const BackupCatalog& catalog);

// The progress and cancel files a section's copy watches; empty paths: none.
struct JobWatch {
  std::filesystem::path progress;
  std::filesystem::path cancel;
  bool InUse() const { return !progress.empty(); }
  bool CancelRequested() const;
  void Progress(std::string_view line) const;
};

// One tab-separated section: the header line, each comment behind "//", and
// one line per row of the reader's current result set. With a progress file
// in use, a cancel is looked for before the rows and before every 500th row,
// which is announced as "processing row: n". rows gets the rows written;
// false when a cancel stopped the section.
bool OutputResultSetTsvEx(ResultReader& reader, const std::vector<std::string>& comments, VolumeFile& out,
                          const JobWatch& watch, long long& rows);

}  // namespace dorvan::gateway
