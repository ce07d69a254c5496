/*
 * Implements the settings text format: escaping of value text, mapping property names to kinds,
 * and locale-independent dates and numbers. It also handles the two line forms of list-view items
 * and splits a settings text into sections for comparison. Parsers return a fallback (nullopt, 0,
 * or the caller's value) instead of throwing. Dates are checked for real calendar days and valid
 * times.
 */
#include "projects/settings_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "util/text.h"

namespace dorvan {

std::string Escape(std::string_view text) {
  // For example, "a\n\nb" becomes ">a\r\n>\r\n>b". The leading ">" keeps a line such as "[x]" from
  // being read as a section header.
  std::vector<std::string> lines = SplitTextLines(Trim(text));
  for (auto& line : lines) line.insert(0, ">");
  return Trim(Join(lines, "\r\n"));
}

std::string Unescape(std::string_view text) {
  std::vector<std::string> lines = SplitTextLines(Trim(text));
  for (auto& line : lines) {
    // Only one ">" per line is removed: ">a\r\n>>b" unescapes to "a\r\n>b".
    if (!line.empty() && line[0] == '>') line.erase(0, 1);
  }
  return Trim(Join(lines, "\r\n"));
}

TPropertyKind PropertyKindOf(std::string_view property) {
  // Matching is exact and case-sensitive, so "text" maps to Unknown.
  static const std::map<std::string_view, TPropertyKind> kinds = {
      {"Text", TPropertyKind::Text},     {"ItemIndex", TPropertyKind::ItemIndex},
      {"Checked", TPropertyKind::Checked}, {"Items", TPropertyKind::Items},
      {"Lines", TPropertyKind::Lines},   {"Date", TPropertyKind::Date},
      {"Value", TPropertyKind::Value},   {"Width", TPropertyKind::Width},
      {"Height", TPropertyKind::Height}, {"Left", TPropertyKind::Left},
      {"Top", TPropertyKind::Top},       {"Columns", TPropertyKind::Columns},
  };
  auto it = kinds.find(property);
  return it == kinds.end() ? TPropertyKind::Unknown : it->second;
}

bool SplitPropertyEntry(std::string_view entry, std::string& control, std::string& property) {
  const std::vector<std::string> parts = Split(Trim(entry), ".");
  // "Edit1 . Text" yields "Edit1" and "Text". "A.B.C" has three parts and fails, as does ".Text",
  // whose first part is empty.
  if (parts.size() != 2 || Trim(parts[0]).empty() || Trim(parts[1]).empty()) return false;
  control = Trim(parts[0]);
  property = Trim(parts[1]);
  return true;
}

std::string FormatSettingsDate(const TLocalDateTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second, t.Millisecond);
  return buffer;
}

namespace {

// Reads exactly `digits` decimal digits.
bool ReadFixed(std::string_view s, size_t& pos, size_t digits, int& out) {
  // pos advances only when every digit was read. On failure, out may hold a partial value, but the
  // caller gives up.
  if (pos + digits > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += digits;
  return true;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not. month must be 1 to 12, which
  // ParseSettingsDate checks first.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<TLocalDateTime> ParseSettingsDate(std::string_view text) {
  const std::string s = Trim(text);
  TLocalDateTime t;
  size_t pos = 0;
  // expect consumes a character even when it does not match, but every mismatch ends parsing.
  auto expect = [&](char c) { return pos < s.size() && s[pos++] == c; };
  if (!ReadFixed(s, pos, 4, t.Year) || !expect('-') || !ReadFixed(s, pos, 2, t.Month) || !expect('-') ||
      !ReadFixed(s, pos, 2, t.Day)) {
    return std::nullopt;
  }
  if (t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > DaysInMonth(t.Year, t.Month)) return std::nullopt;
  // A date alone, such as "2024-05-01", means midnight.
  if (pos == s.size()) {
    t.Hour = t.Minute = t.Second = t.Millisecond = 0;
    return t;
  }
  if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
  ++pos;
  if (!ReadFixed(s, pos, 2, t.Hour) || !expect(':') || !ReadFixed(s, pos, 2, t.Minute)) return std::nullopt;
  t.Second = t.Millisecond = 0;
  // Seconds and milliseconds are optional. A trailing ":" or "." without its digits fails, as in
  // "2024-05-01 13:45:".
  if (pos < s.size() && (!expect(':') || !ReadFixed(s, pos, 2, t.Second))) return std::nullopt;
  if (pos < s.size() && (!expect('.') || !ReadFixed(s, pos, 3, t.Millisecond))) return std::nullopt;
  // Trailing text or out-of-range fields reject the text, so "24:00" fails.
  if (pos != s.size() || t.Hour > 23 || t.Minute > 59 || t.Second > 59) return std::nullopt;
  return t;
}

TLocalDateTime LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  TLocalDateTime t;
  t.Year = tm.tm_year + 1900;
  t.Month = tm.tm_mon + 1;
  t.Day = tm.tm_mday;
  t.Hour = t.Minute = t.Second = t.Millisecond = 0;
  return t;
}

std::string FormatSettingsNumber(double value) {
  char buffer[128];
  // to_chars ignores the locale, so the separator is always ".". A value whose fixed form
  // overflows the 128-byte buffer, such as 1e200, is written as "0.00000".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 5);
  if (result.ec != std::errc()) return "0.00000";
  return std::string(buffer, result.ptr);
}

double ParseSettingsNumber(std::string_view text) {
  const std::string s = Trim(text);
  const char* begin = s.data();
  // from_chars does not accept a leading "+", so it is skipped: "+2.5" reads as 2.5.
  if (!s.empty() && s[0] == '+') ++begin;
  double value = 0;
  auto result = std::from_chars(begin, s.data() + s.size(), value);
  // The whole trimmed text must be consumed. "2,5" stops at "," and gives 0, and "inf" or "nan"
  // give 0 as well.
  if (s.empty() || result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(value)) return 0;
  return value;
}

int ParseSettingsInt(std::string_view text, int fallback) {
  int value = 0;
  return TryParseInt(Trim(text), value) ? value : fallback;
}

std::vector<std::string> FormatListViewItems(const std::vector<TListViewItem>& items) {
  std::vector<std::string> lines;
  for (const auto& item : items) {
    // A checked item "A" with sub-items "x" and "y" becomes "<checked>1<caption>A<FF>x<FF>y".
    std::string line = std::string("<checked>") + (item.Checked ? "1" : "0") + "<caption>" + item.Caption;
    for (const auto& sub : item.SubItems) line += "<FF>" + sub;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<TListViewItem> ParseListViewItems(const std::vector<std::string>& lines) {
  std::vector<TListViewItem> items;
  for (const auto& line : lines) {
    // Empty lines are skipped, so they never produce an empty item.
    if (line.empty()) continue;
    std::vector<std::string> pieces = Split(line, "<FF>");
    TListViewItem item;
    const std::string& first = pieces[0];
    const size_t caption = first.find("<caption>");
    if (caption != std::string::npos) {
      item.Checked = Contains(first, "<checked>1");
      // 9 is the length of "<caption>". The check mark is any "<checked>1" in the first piece.
      item.Caption = first.substr(caption + 9);
    } else {
      // Older form: "A#1#0" gives caption "A", checked, not selected. Missing fields count as
      // false.
      const std::vector<std::string> old = Split(first, "#");
      item.Caption = old[0];
      item.Checked = old.size() > 1 && old[1] == "1";
      item.Selected = old.size() > 2 && old[2] == "1";
    }
    item.SubItems.assign(pieces.begin() + 1, pieces.end());
    items.push_back(std::move(item));
  }
  return items;
}

std::map<std::string, std::vector<std::string>> SettingsSections(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> sections;
  std::string header;
  for (const auto& line : lines) {
    // Blank lines are skipped first, which also guarantees line[0] exists below. Lines before any
    // header are collected under the empty header.
    if (IsBlankText(line)) continue;
    if (line[0] == '[') {
      header = line;
      // Creates the header's entry even when no lines follow, so an empty section still counts in
      // the comparison.
      sections[header];
      continue;
    }
    sections[header].push_back(line);
  }
  return sections;
}

}  // namespace dorvan
