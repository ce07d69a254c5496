// The settings file format: one section per persisted property, "[" control
// "." property "]", then the value on one or more lines. Texts are escaped so
// that no value line can pass for a header; numbers are written and read in
// the C locale whatever the user's locale is.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

// Trims the text, puts ">" in front of each of its lines (split at CR LF, CR
// or LF; an empty inner line becomes ">"), joins them with CR LF and trims.
std::string Escape(std::string_view text);
// Trims, drops the first character of every non-empty line that begins with
// ">", joins with CR LF and trims.
std::string Unescape(std::string_view text);

// The persisted property names (the part after the ".").
enum class TPropertyKind { Unknown, Text, ItemIndex, Checked, Items, Lines, Date, Value, Width, Height, Left, Top, Columns };
TPropertyKind PropertyKindOf(std::string_view property);

// Splits a properties-list entry at "." into exactly two non-empty parts.
bool SplitPropertyEntry(std::string_view entry, std::string& control, std::string& property);

struct TLocalDateTime {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  bool operator==(const TLocalDateTime&) const = default;
};
// "yyyy-mm-dd hh:nn:ss.zzz"
std::string FormatSettingsDate(const TLocalDateTime& t);
// A date, optionally followed by a blank or "T" and hh:nn[:ss[.zzz]]; nothing
// when the text is no valid date and time.
std::optional<TLocalDateTime> ParseSettingsDate(std::string_view text);
// Today at midnight, local time.
TLocalDateTime LocalToday();

// Fixed point with five decimals ("12.50000").
std::string FormatSettingsNumber(double value);
// 0 when the text is no number.
double ParseSettingsNumber(std::string_view text);
// `fallback` when the text is no whole number.
int ParseSettingsInt(std::string_view text, int fallback);

struct TListViewItem {
  bool Checked = false;
  std::string Caption;
  std::vector<std::string> SubItems;
  bool Selected = false;  // only the older form records it
  bool operator==(const TListViewItem&) const = default;
};
// One line per item: "<checked>" "1"/"0" "<caption>" caption, then "<FF>" and
// each sub-item.
std::vector<std::string> FormatListViewItems(const std::vector<TListViewItem>& items);
// Reads that form and the older one (caption, check mark and selection
// separated by "#").
std::vector<TListViewItem> ParseListViewItems(const std::vector<std::string>& lines);

// The sections of a settings text for comparison: every header with its
// non-blank lines in their order (lines of a repeated header appended).
// Two texts hold the same settings when their maps are equal: the order of
// sections does not matter, the order of lines in a value does.
std::map<std::string, std::vector<std::string>> SettingsSections(const std::vector<std::string>& lines);

}  // namespace dorvan
