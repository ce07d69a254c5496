// Time for the backup modes: the injectable clock, the two time texts the
// backup files carry, and the dates of session texts, checked before they go
// into SQL.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "gateway_page/request/page_request.h"

namespace dorvan::gateway {

using BackupTimePoint = std::chrono::system_clock::time_point;

// The request's clock (PageRequest::clock), or the system clock.
BackupTimePoint BackupNow(const PageRequest& request);

// Local time as "yyyy-MM-dd HH:mm:ss.fff".
std::string ServerTimeText(BackupTimePoint t);
// Local time as "yyyy-MM-dd HH_mm_ss_fff", for file names.
std::string FileStampText(BackupTimePoint t);

// A date and time of a session text or of a table's latest update.
struct BackupDate {
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// "y-M-d", optionally followed by a blank or "T" and "H:m", ":s" and "."
// with fraction digits (cut to milliseconds). Every part must be in range
// (the day within its month); nullopt otherwise.
std::optional<BackupDate> ParseBackupDate(std::string_view text);
// "yyyy-MM-dd HH:mm:ss.fff".
std::string BackupDateText(const BackupDate& d);
// "yyyy-MM-ddTHH:mm:ss.fff": the form SQL Server reads the same under every
// login language and date format.
std::string BackupDateIsoText(const BackupDate& d);

}  // namespace dorvan::gateway
