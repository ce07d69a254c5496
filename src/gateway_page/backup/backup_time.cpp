/*
 * Reads the request's clock and formats and parses the times used by backup files and queries.
 * Times are printed in local time with milliseconds. ParseBackupDate accepts a date alone, or a
 * date with a time, and checks every field's range. The two text forms write a BackupDate back out
 * with a space or a 'T' between date and time.
 */
#include "gateway_page/backup/backup_time.h"

#include <cstdio>
#include <ctime>

#include "util/text.h"

namespace dorvan::gateway {

BackupTimePoint BackupNow(const PageRequest& request) {
  return request.clock ? request.clock() : std::chrono::system_clock::now();
}

namespace {

std::string LocalText(BackupTimePoint t, char dateTimeSep, char timeSep, char fractionSep) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // The remainder can be negative for times before the epoch; adding 1000 keeps it within 0..999,
  // so -250 becomes 750.
  if (ms < 0) ms += 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d%c%02d%c%02d%c%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, dateTimeSep, tm.tm_hour, timeSep, tm.tm_min, timeSep, tm.tm_sec, fractionSep,
                static_cast<int>(ms));
  return buf;
}

// Reads 1..maxDigits decimal digits at pos.
bool ReadNumber(std::string_view s, size_t& pos, int maxDigits, int& out) {
  // Takes at most maxDigits digits and stops at the first non-digit; pos is left just after the
  // digits it read.
  size_t start = pos;
  int v = 0;
  while (pos < s.size() && pos - start < static_cast<size_t>(maxDigits) && s[pos] >= '0' && s[pos] <= '9')
    v = v * 10 + (s[pos++] - '0');
  if (pos == start) return false;
  out = v;
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

std::string DateText(const BackupDate& d, char sep) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d", d.year, d.month, d.day, sep, d.hour,
                d.minute, d.second, d.millisecond);
  return buf;
}

}  // namespace

std::string ServerTimeText(BackupTimePoint t) { return LocalText(t, ' ', ':', '.'); }
// The time parts are joined by '_' because FileNamePart removes ':' and IsPlainBackupFileName
// would then refuse the volume name.
std::string FileStampText(BackupTimePoint t) { return LocalText(t, ' ', '_', '_'); }

std::optional<BackupDate> ParseBackupDate(std::string_view text) {
  std::string s = Trim(text);
  BackupDate d;
  size_t p = 0;
  auto expect = [&](char c) {
    if (p < s.size() && s[p] == c) {
      ++p;
      return true;
    }
    return false;
  };
  // The date part is required; each field may have fewer digits than its maximum.
  if (!ReadNumber(s, p, 4, d.year) || !expect('-') || !ReadNumber(s, p, 2, d.month) || !expect('-') ||
      !ReadNumber(s, p, 2, d.day))
    return std::nullopt;
  // A time, when present, follows a single ' ' or 'T'; seconds and their fraction are optional,
  // and missing parts keep BackupDate's own values.
  if (p < s.size()) {
    if (s[p] != ' ' && s[p] != 'T') return std::nullopt;
    ++p;
    if (!ReadNumber(s, p, 2, d.hour) || !expect(':') || !ReadNumber(s, p, 2, d.minute)) return std::nullopt;
    if (expect(':')) {
      if (!ReadNumber(s, p, 2, d.second)) return std::nullopt;
      if (expect('.')) {
        // Accepts up to 7 fraction digits and keeps the first three, padding shorter ones: ".5"
        // gives 500 and ".1234567" gives 123.
        int digits = 0, ms = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
          if (digits < 3) ms = ms * 10 + (s[p] - '0');
          ++digits;
          ++p;
        }
        if (digits == 0 || digits > 7) return std::nullopt;
        for (int k = digits; k < 3; ++k) ms *= 10;
        d.millisecond = ms;
      }
    }
    // Any text left after the time makes the date invalid.
    if (p != s.size()) return std::nullopt;
  }
  // The month is checked before DaysInMonth is called, so that function only ever receives months
  // 1 to 12.
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month) ||
      d.hour > 23 || d.minute > 59 || d.second > 59)
    return std::nullopt;
  return d;
}

std::string BackupDateText(const BackupDate& d) { return DateText(d, ' '); }
std::string BackupDateIsoText(const BackupDate& d) { return DateText(d, 'T'); }

}  // namespace dorvan::gateway
