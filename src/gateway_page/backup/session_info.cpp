/*
 * Reads one table's section of a session text into a TableInfo and a StateKind, and formats job
 * ids and previous keys. ParseSessionInfo trims the state, handles "skip_table" first, strips
 * "no_key", and treats an empty remainder as "detect". Otherwise it splits the state into trimmed
 * non-blank lines: the first names the key field, each later one an update field with its date.
 * Errors come back as answer text ending in the table name, and fields read before the error stay
 * in info.
 */
#include "gateway_page/backup/session_info.h"

#include <algorithm>
#include <cstdio>

#include "util/text.h"

namespace dorvan::gateway {

namespace {

// Used for an update field line without "=". ParseBackupDate still parses it like any session
// date.
constexpr std::string_view kNoDate = "1900-1-1 00:00:00";

std::vector<std::string> StateLines(std::string_view state) {
  std::vector<std::string> lines;
  // Blank lines are dropped, so "first line" means the first non-blank one.
  for (const std::string& raw : SplitTextLines(state)) {
    std::string line = Trim(raw);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string TableSuffix(std::string_view table) { return ", table=" + std::string(table); }

}  // namespace

std::string TableInfo::FromText() const {
  // Example: key "id" with RowIdFrom 42 gives "42"; without RowIdFrom it gives "none"; without a
  // key field it gives "0".
  if (RowIdField.empty()) return "0";
  return RowIdFrom ? RowIdFromText : std::string("none");
}

std::string JobIdText(long long id) {
  char buf[32];
  // Padded to five characters; longer ids are kept whole. −7 gives "-0007", because the sign
  // counts toward the width.
  std::snprintf(buf, sizeof buf, "%05lld", id);
  return buf;
}

std::string ParseSessionInfo(std::string_view table, std::string_view rawState, BackupType type, TableInfo& info,
                             StateKind& kind) {
  std::string state = Trim(rawState);
  // Matched anywhere in the state. The state is passed on under its own section header, marked as
  // not acted on.
  if (Contains(state, "skip_table")) {
    kind = StateKind::kSkipped;
    info.TableName.clear();
    if (type == BackupType::kIncremental)
      info.PrevState = "[" + std::string(table) + "]\r\nno_action_taken\r\n" + state;
    return {};
  }
  // Every occurrence is removed before the emptiness check, so a state of only "no_key" becomes
  // kDetect.
  ReplaceAllInPlace(state, "no_key", "");
  state = Trim(state);
  if (state.empty()) {
    kind = StateKind::kDetect;
    return {};
  }
  kind = StateKind::kParsed;
  // Example: "42" becomes "id=42".
  if (!Contains(state, "=")) state = "id=" + state;
  std::vector<std::string> lines = StateLines(state);

  // The state is non-empty and trimmed, so at least one line exists.
  const std::string& first = lines.front();
  // Two colons mean a time of day, as in "id=2020-1-1 10:00:00".
  if (std::count(first.begin(), first.end(), ':') > 1)
    return "error: table first update field should be integer, not a datetime" + TableSuffix(table);
  if (Contains(first, "=")) {
    std::vector<std::string> parts = Split(first, "=");
    // "a=b=c" splits into three parts and is refused.
    if (parts.size() != 2)
      return "error: table first field format incorrect. '=' not found in: " + first + TableSuffix(table);
    info.RowIdField = Trim(parts[0]);
    std::string value = Trim(parts[1]);
    long long from = 0;
    if (!TryParseInt64(value, from))
      return "error: table first field format incorrect. could not parse integer: " + value + TableSuffix(table);
    info.RowIdFrom = from;
    info.RowIdFromText = value;
  } else {
    info.RowIdField = first;
  }
  if (info.RowIdField.empty())
    return "error: table first field format incorrect. no field name in: " + first + TableSuffix(table);

  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    DateFieldState field;
    size_t eq = line.find('=');
    field.name = Trim(line.substr(0, eq));
    // With no "=", substr takes the whole line as the name.
    field.previousText = eq == std::string::npos ? std::string(kNoDate) : Trim(line.substr(eq + 1));
    if (field.name.empty())
      return "error: table update field format incorrect. no field name in: " + line + TableSuffix(table);
    auto date = ParseBackupDate(field.previousText);
    if (!date)
      return "error: table update field format incorrect. could not parse date: " + field.previousText +
             TableSuffix(table);
    field.previous = *date;
    info.DateFields.push_back(std::move(field));
  }
  return {};
}

}  // namespace dorvan::gateway
