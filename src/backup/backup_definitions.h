// Backup definitions: per table, the integer field that marks new rows, up to
// two datetime fields that mark changed rows, a skip flag, and the values the
// last backup reached; and the session texts made from them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

class TBackupStateFile;

// The definition of one table. Values are kept as written (keys as 64-bit
// integers, dates as text); thousands separators are for display only.
struct TBackupRecord {
  std::string tableName;
  std::string primaryKey;  // for display
  bool skip = false;
  std::string idField;
  std::string lastBackupId;
  std::string currentId;
  std::string dateField1;
  std::string lastBackupDate1;
  std::string currentDate1;
  std::string dateField2;
  std::string lastBackupDate2;
  std::string currentDate2;
  bool operator==(const TBackupRecord&) const = default;
};

// How a run keeps the table: "skipped", "by key " + key field, or "whole
// copy each run" (no key field: backup_table copies all its rows each run).
std::string KeptAs(const TBackupRecord& r);
inline bool CopiedWhole(const TBackupRecord& r) { return !r.skip && r.idField.empty(); }

// A table the definitions are made for.
struct TBackupTable {
  std::string Name;
  std::string PrimaryKey;
};

// A column as the editing panel checks it: its name and type word.
struct TTableColumn {
  std::string Name;
  std::string Type;  // lower case
};

// Where the editing panel gets a table's columns: the schema cache, or the
// gateway (get_table_schema2) while there is none. Nothing: the table is unknown.
class ITableColumns {
 public:
  virtual ~ITableColumns() = default;
  virtual std::optional<std::vector<TTableColumn>> ColumnsOf(const std::string& table) = 0;
};

// "1234567" -> "1,234,567"; other texts unchanged.
std::string WithThousands(std::string_view value);
// The key sent when a table has no last value: the lowest 64-bit value, so a
// full backup misses no key.
inline constexpr const char* kLowestKeyText = "-9223372036854775808";
inline constexpr const char* kNoDateText = "1900-1-1 0:0:0";

class TBackupDefinitions {
 public:
  std::vector<TBackupRecord> Records;   // the working list
  std::vector<TBackupRecord> AsLoaded;  // as last loaded from the state
  std::string CurrentText;              // the state without "..."
  std::string NewText;                  // incremental session text from the definitions
  std::string InstantText;              // custom session text from the definitions
  // Messages of loading and scanning ("more than 1 ...", "Found new table: ...").
  std::vector<std::string> Log;

  // Loads the definitions from the LastIncremental text: one per known table,
  // then one per new table the known ones lack; then the texts.
  void Load(std::string_view lastIncremental, const std::vector<TBackupTable>& tables,
            const std::vector<std::string>& newTables = {});
  // Regenerates NewText and InstantText.
  void Generate();
  // Puts a scan's highest values (a "...[max_values]" text) into the
  // current values; answers the tables it names that are not defined.
  std::vector<std::string> ApplyScan(std::string_view scanText);

  TBackupRecord* Find(std::string_view table);
  // The tables a run copies whole, in list order.
  std::vector<std::string> WholeCopyTables() const;

  // The "Edit backup fields" panel: checks, asks about overwritten values,
  // applies. Answers the refusal message, or empty when applied (or when the
  // user said no to the question).
  std::string EditFields(std::string_view table, std::string_view keyField, std::string_view date1,
                         std::string_view date2, bool skip, ITableColumns& columns,
                         const std::function<bool(const std::string& question)>& confirm);
  // The "Edit table values" panel: answers the refusal message or empty.
  std::string EditValues(std::string_view table, std::string_view keyValue, std::string_view date1,
                         std::string_view date2);
  void ResetValues();
  void ResetFields();
  // Every defined date field's last value becomes the date ("yyyy-mm-dd hh:nn:ss").
  void SetChangesAfter(std::string_view date);
  // Skip flag of one table, or of all when the name is empty.
  void SetSkip(bool skip, std::string_view table = {});

  // "Take over displayed values into next incremental": the New text becomes
  // the Current text and, every line behind "...", the state file. False
  // when there is no New text or the file changed since it was loaded (it is
  // then reloaded; nothing is written).
  bool TakeOver(TBackupStateFile& state);
};

// A date as the panels rewrite it, "yyyy-mm-dd hh:nn:ss.zzz"; nothing when it is no date.
std::optional<std::string> NormalizeBackupDate(std::string_view text);

}  // namespace dorvan
