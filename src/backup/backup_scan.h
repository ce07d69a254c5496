// Scanning the database's current highest values: a read-only job with the
// definitions' session text, whose result fills the definitions' current
// values (and names the tables the definitions lack).
#pragma once

#include <string>

namespace dorvan {

class TBackupDefinitions;
class TGatewaySession;

// Sends the New text (the Current text when New is empty) as a read-only
// backup_database and answers the "database_backup_READ_ONLY" section.
// A failed request is shown through the session's notifier, then thrown
// on as std::runtime_error "the scan failed: ..." (the error nested).
std::string ScanCurrentValues(TGatewaySession& session, const std::string& backupDir, const std::string& workstationId,
                              const TBackupDefinitions& definitions);

}  // namespace dorvan
