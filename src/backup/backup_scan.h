// Scanning the database's current highest values: a read-only job with the
// definitions' session text, whose result fills the definitions' current
// values (and names the tables the definitions lack).
#pragma once

#include <string>

namespace dorvan {

class TBackupDefinitions;
class TClientDataSetK;

// Sends the New text (the Current text when New is empty) as a read-only
// backup_database and answers the "database_backup_READ_ONLY" section.
// Throws std::runtime_error when the request fails.
std::string ScanCurrentValues(TClientDataSetK& ds, const std::string& backupDir, const std::string& workstationId,
                              const TBackupDefinitions& definitions);

}  // namespace dorvan
