// Transient notices (ShowAlert) that nobody would see — because another
// program fills the screen in front of ours — go to "pending_alerts.log" in
// the settings folder instead of a popup.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace dorvan {

inline constexpr const char* kPendingAlertsFileName = "pending_alerts.log";
// How long the fading notice stays.
inline constexpr int kAlertMilliseconds = 3000;

// "yyyy-mm-dd hh:nn:ss: " + text + CR LF.
std::string PendingAlertLine(std::chrono::system_clock::time_point time, std::string_view text);
// Appends the notice to the settings folder's pending_alerts.log (created
// with a byte-order mark; a failed append is dropped).
void AppendPendingAlert(const std::filesystem::path& settingsFolder, std::string_view text,
                        std::chrono::system_clock::time_point time);

}  // namespace dorvan
