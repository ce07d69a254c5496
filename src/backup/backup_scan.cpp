#include "backup/backup_scan.h"

#include <stdexcept>

#include "backup/backup_definitions.h"
#include "backup/backup_state.h"
#include "gateway_client/client_dataset.h"
#include "util/sections.h"

namespace dorvan {

std::string ScanCurrentValues(TClientDataSetK& ds, const std::string& backupDir, const std::string& workstationId,
                              const TBackupDefinitions& definitions) {
  const std::string session =
      CleanSessionText(definitions.NewText.empty() ? definitions.CurrentText : definitions.NewText);
  if (ds.BackupDatabase(backupDir, session, workstationId, true).empty()) {
    throw std::runtime_error("the scan failed: " + ds.FailureText());
  }
  return GetSectionText(ds.httpTransport.ResultLines(), "database_backup_READ_ONLY");
}

}  // namespace dorvan
