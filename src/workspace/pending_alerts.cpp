/*
 * Formats a notice as a time-stamped line ending in CR LF, using HistoryTime, and appends it to
 * the pending alerts log of the settings folder; with no settings folder nothing is written.
 */
#include "workspace/pending_alerts.h"

#include "util/files.h"
#include "workspace/sql_history.h"

namespace dorvan {

std::string PendingAlertLine(std::chrono::system_clock::time_point time, std::string_view text) {
  return HistoryTime(time) + ": " + std::string(text) + "\r\n";
}

void AppendPendingAlert(const std::filesystem::path& settingsFolder, std::string_view text,
                        std::chrono::system_clock::time_point time) {
  if (settingsFolder.empty()) return;
  AppendToLogFile(settingsFolder / kPendingAlertsFileName, PendingAlertLine(time, text));
}

}  // namespace dorvan
