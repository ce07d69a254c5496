/*
 * Runs the definitions' session text as a read-only backup scan through the gateway session and
 * answers that scan's section of the transport's result lines. A gateway error is shown through
 * the session's notifier and rethrown, nested in a std::runtime_error.
 */
#include "backup/backup_scan.h"

#include <stdexcept>

#include "backup/backup_definitions.h"
#include "backup/backup_state.h"
#include "backup/request_failure.h"
#include "util/sections.h"

namespace dorvan {

std::string ScanCurrentValues(TGatewaySession& session, const std::string& backupDir, const std::string& workstationId,
                              const TBackupDefinitions& definitions) {
  // The New text wins whenever it is non-empty, and cleaning strips the dotted state markers
  // before it is sent.
  const std::string sessionText =
      CleanSessionText(definitions.NewText.empty() ? definitions.CurrentText : definitions.NewText);
  std::string answer;
  try {
    answer = session.RunReadOnlyBackupScan(backupDir, sessionText, workstationId);
  } catch (const TGatewayError& e) {
    std::throw_with_nested(std::runtime_error("the scan failed: " + ShowRequestFailure(session.Notifier(), e)));
  }
  // An empty answer counts as a failed scan even when no error was thrown.
  if (answer.empty()) throw std::runtime_error("the scan failed: ");
  return GetSectionText(session.Transport().ResultLines(), "database_backup_READ_ONLY");
}

}  // namespace dorvan
