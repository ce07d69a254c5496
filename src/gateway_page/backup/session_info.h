// The job description a client sends (the session text) and the record a
// job keeps per table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/backup/backup_paths.h"
#include "gateway_page/backup/backup_time.h"

namespace dorvan::gateway {

// An update field: a datetime column whose later values mark changed rows.
struct DateFieldState {
  std::string name;
  std::string previousText;  // the latest date already backed up, as the session wrote it
  BackupDate previous;
  std::string latestText;    // the latest date now, "yyyy-MM-dd HH:mm:ss.fff"
  BackupDate latest;
};

// One table of a job.
struct TableInfo {
  std::string TableName;   // empty when the table is skipped with its state passed on
  std::string RowIdField;  // the key field; empty when the table is not backed up
  // The highest key already backed up; none: the table has no previous
  // state, so no lower bound.
  std::optional<long long> RowIdFrom;
  std::string RowIdFromText;  // as the session wrote it
  // The highest key now, as the database wrote it ("-1": empty table).
  std::string RowIdTo = "0";
  long long RowIdToValue = 0;
  std::vector<DateFieldState> DateFields;
  std::string PrevState;      // a skipped table's state, passed on to the next job
  bool Problematic = false;   // its rows cannot be read; its state is passed on
  std::string Problem;        // why

  // The previous key as volumes and progress show it: the number, "none"
  // without a lower bound, "0" for a table without key field.
  std::string FromText() const;
};

// What a table's state asks for.
enum class StateKind {
  kParsed,   // key (and update) fields read into the record
  kDetect,   // empty state: detect the fields from the table
  kSkipped,  // "skip_table": left out
};

// Reads one table's state (the body of its "[" + table + "]" section):
// "skip_table" leaves it out (an incremental job passes the state on in
// PrevState); "no_key" is removed; a state without "=" is the last value of
// "id"; the first line is the key field with its last value (a line without
// "=" has none), every further line an update field with its latest date
// ("1900-1-1 00:00:00" when none). Names keep their case. Key values are
// 64-bit integers; every date must parse. Returns the error answer text of a
// malformed state, "" when it was read.
std::string ParseSessionInfo(std::string_view table, std::string_view state, BackupType type, TableInfo& info,
                             StateKind& kind);

// The job id in at least five digits: 7 -> "00007".
std::string JobIdText(long long id);

}  // namespace dorvan::gateway
