/*
 * Keeps the per-table backup definitions read from the last incremental state text and turns them
 * into two session texts. Load rebuilds Records from the given tables and the state's sections and
 * snapshots them in AsLoaded. ApplyScan, EditFields, EditValues, ResetValues, ResetFields,
 * SetChangesAfter and SetSkip change Records, and each call that applies its change ends with
 * Generate, so NewText and InstantText follow the latest edit. TakeOver writes NewText to the
 * state file and only then makes it the CurrentText, whose job_id Generate copies into the next
 * incremental text.
 */
#include "backup/backup_definitions.h"

#include <algorithm>

#include "backup/backup_state.h"
#include "backup/volume_export.h"
#include "projects/settings_format.h"
#include "sql/quoting.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Type words are compared exactly, so they must already be lower case, as TTableColumn keeps them;
// "INT" would not count as an integer type.
bool IsIntegerType(const std::string& type) {
  return type == "int" || type == "integer" || type == "bigint" || type == "smallint" || type == "tinyint";
}
bool IsDateTimeType(const std::string& type) {
  return type == "datetime" || type == "smalldatetime" || type == "datetime2";
}

// The lines of a table's section in a state or scan text (any case).
std::vector<std::string> TableSection(const std::vector<std::string>& lines, const std::string& table) {
  return GetSectionLines(lines, "[" + table + "]", true);
}

// Splits at the first '=', and callers pass only lines that contain one. Both sides are trimmed,
// so "ID = 42" gives name "ID" and value "42".
void SplitNameValue(const std::string& line, std::string& name, std::string& value) {
  const size_t eq = line.find('=');
  name = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
}

}  // namespace

// Only an optional leading '-' followed by digits is grouped, with a comma before each digit whose
// count of remaining digits is a multiple of three. For "-1234567" the digits are 7 long, so
// commas go before indexes 1 and 4, giving "-1,234,567". Anything else, such as "12.5" or "",
// comes back unchanged.
std::string WithThousands(std::string_view value) {
  std::string_view digits = value;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || !IsDigits(digits)) return std::string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string KeptAs(const TBackupRecord& r) {
  if (r.skip) return "skipped";
  if (r.idField.empty()) return "whole copy each run";
  return "by key " + r.idField;
}

// Keyless tables that are not skipped, with names unbracketed as Generate writes them.
std::vector<std::string> TBackupDefinitions::WholeCopyTables() const {
  std::vector<std::string> out;
  for (const auto& r : Records)
    if (CopiedWhole(r)) out.push_back(sql::UnbracketName(r.tableName));
  return out;
}

// Parses with the settings date reader and formats the result again, so every accepted date comes
// back in one form; surrounding blanks are ignored.
std::optional<std::string> NormalizeBackupDate(std::string_view text) {
  auto date = ParseSettingsDate(Trim(text));
  if (!date) return std::nullopt;
  return FormatSettingsDate(*date);
}

// Only the state lines before the first empty line count, with every "..." removed first. Records
// are rebuilt from scratch, so earlier edits are lost. A table named only in newTables gets a
// record without a primary key and a log line, and a name that already matches a record, in any
// case or bracketing, is not added twice.
void TBackupDefinitions::Load(std::string_view lastIncremental, const std::vector<TBackupTable>& tables,
                              const std::vector<std::string>& newTables) {
  std::vector<std::string> state;
  for (const auto& line : SplitTextLines(ReplaceAll(lastIncremental, "...", ""))) {
    if (line.empty()) break;
    state.push_back(line);
  }
  Records.clear();
  for (const auto& t : tables) {
    TBackupRecord r;
    r.tableName = t.Name;
    r.primaryKey = t.PrimaryKey;
    Records.push_back(r);
  }
  for (const auto& name : newTables) {
    if (Find(name)) continue;
    Log.push_back("new table in backup state: " + name + ". Please refresh schema");
    TBackupRecord r;
    r.tableName = name;
    Records.push_back(r);
  }
  CurrentText = Join(state, "\r\n");
  NewText.clear();
  for (auto& r : Records) {
    const auto section = TableSection(state, sql::UnbracketName(r.tableName));
    for (const auto& raw : section) {
      const std::string line = Trim(raw);
      if (Contains(line, "skip_table")) r.skip = true;
    }
    bool haveKey = false;
    int dates = 0;
    // Each name=value line whose value has no ':' is the key field, and only the first such line
    // counts. Values with ':' are dates that fill dateField1, then dateField2; any further date
    // line is logged and dropped.
    for (const auto& raw : section) {
      const std::string line = Trim(raw);
      if (!Contains(line, "=")) continue;
      std::string name, value;
      SplitNameValue(line, name, value);
      if (!Contains(value, ":")) {
        if (haveKey) {
          Log.push_back("more than 1 single-primary key fields found for table: " + r.tableName + ", field: " + name);
          continue;
        }
        haveKey = true;
        r.idField = name;
        r.lastBackupId = value;
      } else if (dates == 0) {
        r.dateField1 = name;
        r.lastBackupDate1 = value;
        ++dates;
      } else if (dates == 1) {
        r.dateField2 = name;
        r.lastBackupDate2 = value;
        ++dates;
      } else {
        Log.push_back("more than 2 datetime fields found for table: " + r.tableName + ", field: " + name);
      }
    }
  }
  // AsLoaded is the snapshot EditFields uses to bring back a field's last value when that field is
  // chosen again.
  AsLoaded = Records;
  Generate();
}

void TBackupDefinitions::Generate() {
  const std::vector<std::string> current = SplitTextLines(CurrentText);
  // The job id is carried over from the current state's job_id section; a blank one becomes "0".
  std::string jobId = Trim(GetSectionText(current, "job_id"));
  if (jobId.empty()) jobId = "0";
  std::vector<std::string> incremental = {"[job_type]", "incremental_backup", "[job_id]", jobId};
  std::vector<std::string> custom = {"[job_type]", "custom_backup"};
  std::vector<std::string> containers;
  for (const auto& r : Records) {
    const std::string name = sql::UnbracketName(r.tableName);
    std::vector<std::string> fields;
    // Field lines are built only for tables with a key field, and an empty last value is sent as
    // kLowestKeyText or kNoDateText. Example: idField ID with no last value gives
    // "ID=-9223372036854775808".
    if (!r.idField.empty()) {
      fields.push_back(r.idField + "=" + (r.lastBackupId.empty() ? kLowestKeyText : r.lastBackupId));
      if (!r.dateField1.empty()) {
        fields.push_back(r.dateField1 + "=" +
                         (r.lastBackupDate1.empty() ? kNoDateText : r.lastBackupDate1));
      }
      if (!r.dateField2.empty()) {
        fields.push_back(r.dateField2 + "=" +
                         (r.lastBackupDate2.empty() ? kNoDateText : r.lastBackupDate2));
      }
    }
    // Every table gets a section in the incremental text; a keyless one ends with no_key and gets
    // none of its date fields, even when they are set.
    incremental.push_back("[" + name + "]");
    if (r.skip) incremental.push_back("skip_table");
    if (r.idField.empty()) {
      incremental.push_back("no_key");
      continue;
    }
    incremental.insert(incremental.end(), fields.begin(), fields.end());
    // The custom text and its container_tables list hold only tables that have a key field and are
    // not skipped.
    if (r.skip) continue;
    custom.push_back("[" + name + "]");
    custom.insert(custom.end(), fields.begin(), fields.end());
    containers.push_back(name);
  }
  custom.push_back("[container_tables]");
  custom.insert(custom.end(), containers.begin(), containers.end());
  NewText = Join(incremental, "\r\n");
  InstantText = Join(custom, "\r\n");
}

// Only the current values are reset; the last values stay. A value without ':' may rename idField,
// but a name that differs only in case keeps the existing spelling. Dates holding 1900-01-01 are
// cleared, and the date counter counts every date line, so a third one is logged. skip_table can
// set skip here, but this method never clears it.
std::vector<std::string> TBackupDefinitions::ApplyScan(std::string_view scanText) {
  const std::vector<std::string> lines = SplitTextLines(ReplaceAll(scanText, "...", ""));
  std::vector<std::string> unknown;
  // Unknown names are gathered before any record is touched and logged afterwards; Records is not
  // extended for them.
  for (const auto& name : TablesNamedIn(scanText)) {
    if (!Find(name)) unknown.push_back(name);
  }
  for (auto& r : Records) {
    r.currentId.clear();
    r.currentDate1.clear();
    r.currentDate2.clear();
    const auto section = TableSection(lines, sql::UnbracketName(r.tableName));
    int dates = 0;
    for (const auto& raw : section) {
      const std::string line = Trim(raw);
      if (Contains(line, "skip_table")) r.skip = true;
      if (!Contains(line, "=")) continue;
      std::string name, value;
      SplitNameValue(line, name, value);
      if (!Contains(value, ":")) {
        if (!IEquals(r.idField, name)) r.idField = name;
        r.currentId = value;
        continue;
      }
      if (Contains(value, "1900-01-01")) value.clear();
      if (dates == 0) {
        if (!IEquals(r.dateField1, name)) r.dateField1 = name;
        r.currentDate1 = value;
      } else if (dates == 1) {
        if (!IEquals(r.dateField2, name)) r.dateField2 = name;
        r.currentDate2 = value;
      } else {
        Log.push_back("more than 2 datetime fields found for table: " + r.tableName + ", field: " + name);
      }
      ++dates;
    }
  }
  for (const auto& name : unknown) {
    Log.push_back("Found new table: " + name + ". Please do \"refresh schema\" to retrieve latest database schema");
  }
  Generate();
  return unknown;
}

// Matches after trimming the query and unbracketing both names, in any case; the first match wins,
// and null means no record.
TBackupRecord* TBackupDefinitions::Find(std::string_view table) {
  const std::string wanted = sql::UnbracketName(Trim(table));
  for (auto& r : Records)
    if (IEquals(sql::UnbracketName(r.tableName), wanted)) return &r;
  return nullptr;
}

// Nothing changes until every check passes and every question is answered yes. The key must be an
// integer column and each date a datetime column of the table, checked in the order key, date 1,
// date 2; the first failure's message is returned.
std::string TBackupDefinitions::EditFields(std::string_view table, std::string_view keyField,
                                           std::string_view date1, std::string_view date2, bool skip,
                                           ITableColumns& columns,
                                           const std::function<bool(const std::string&)>& confirm) {
  TBackupRecord* r = Find(table);
  if (!r) return "Unknown table: " + std::string(table);
  // Only the name counts: "name:type" as the boxes show it.
  auto nameOf = [](std::string_view text) { return Trim(text.substr(0, text.find(':'))); };
  const std::string key = nameOf(keyField), d1 = nameOf(date1), d2 = nameOf(date2);
  std::optional<std::vector<TTableColumn>> cols;
  // Columns are fetched only when some field is named; when the source knows no such table, every
  // named field reads as unknown.
  if (!key.empty() || !d1.empty() || !d2.empty()) cols = columns.ColumnsOf(sql::UnbracketName(r->tableName));
  auto typeOf = [&](const std::string& name) -> const std::string* {
    if (!cols) return nullptr;
    for (const auto& c : *cols)
      if (IEquals(c.Name, name)) return &c.Type;
    return nullptr;
  };
  auto unknown = [](const std::string& name) {
    return "Unknown field: " + name + ". Consider refreshing the database schema.";
  };
  if (!key.empty()) {
    const std::string* type = typeOf(key);
    if (!type) return unknown(key);
    if (!IsIntegerType(*type)) return "\"Backup ID\" should be an \"integer\" field";
  }
  const std::pair<const std::string*, const char*> dates[] = {{&d1, "\"Backup date 1\" should be a \"datetime\" field"},
                                                               {&d2, "\"Backup date 2\" should be a \"datetime\" field"}};
  for (const auto& [name, message] : dates) {
    if (name->empty()) continue;
    const std::string* type = typeOf(*name);
    if (!type) return unknown(*name);
    if (!IsDateTimeType(*type)) return message;
  }
  struct TField {
    std::string* name;
    std::string* value;
    const std::string wanted;
    std::string TBackupRecord::*asLoadedName;
    std::string TBackupRecord::*asLoadedValue;
  };
  TField fields[] = {
      {&r->idField, &r->lastBackupId, key, &TBackupRecord::idField, &TBackupRecord::lastBackupId},
      {&r->dateField1, &r->lastBackupDate1, d1, &TBackupRecord::dateField1,
       &TBackupRecord::lastBackupDate1},
      {&r->dateField2, &r->lastBackupDate2, d2, &TBackupRecord::dateField2,
       &TBackupRecord::lastBackupDate2}};
  // A question is asked only for a field being renamed that holds a value, since renaming clears
  // it, and with no confirm function nothing is asked. A no returns empty with nothing applied,
  // the same answer as success.
  for (const auto& f : fields) {
    if (!IEquals(*f.name, f.wanted) && !f.value->empty() && confirm &&
        !confirm("This will overwrite field " + f.wanted + ". Continue?")) {
      return {};
    }
  }
  // The last AsLoaded entry whose name matches in any case is used.
  const TBackupRecord* loaded = nullptr;
  for (const auto& a : AsLoaded)
    if (IEquals(a.tableName, r->tableName)) loaded = &a;
  // Renaming clears the value; choosing again the field that was loaded restores its loaded value.
  // Example: loaded ID=500, renamed to Other (value cleared), then back to ID, and lastBackupId is
  // 500 again. An empty wanted name clears the field.
  for (auto& f : fields) {
    if (!IEquals(*f.name, f.wanted)) {
      *f.name = f.wanted;
      f.value->clear();
    }
    if (loaded && !f.wanted.empty() && IEquals(loaded->*f.asLoadedName, f.wanted) &&
        *f.value != loaded->*f.asLoadedValue) {
      *f.value = loaded->*f.asLoadedValue;
    }
  }
  r->skip = skip;
  Generate();
  return {};
}

// Commas are dropped before parsing, so "1,234" is stored as "1234", written from the parsed
// number. All three inputs are checked before any is stored, so a refusal changes nothing; an
// empty input stores an empty value, which Generate sends as its default.
std::string TBackupDefinitions::EditValues(std::string_view table, std::string_view keyValue,
                                           std::string_view date1, std::string_view date2) {
  TBackupRecord* r = Find(table);
  if (!r) return "Unknown table: " + std::string(table);
  const std::string key = ReplaceAll(Trim(keyValue), ",", "");
  long long number = 0;
  if (!key.empty() && !TryParseInt64(key, number)) return "Please type a valid integer value in ID field";
  std::optional<std::string> first, second;
  if (!Trim(date1).empty() && !(first = NormalizeBackupDate(date1))) {
    return "Please type a valid datetime value in the 1st DateTime field";
  }
  if (!Trim(date2).empty() && !(second = NormalizeBackupDate(date2))) {
    return "Please type a valid datetime value in the 2nd DateTime field";
  }
  r->lastBackupId = key.empty() ? std::string() : std::to_string(number);
  r->lastBackupDate1 = first.value_or("");
  r->lastBackupDate2 = second.value_or("");
  Generate();
  return {};
}

void TBackupDefinitions::ResetValues() {
  for (auto& r : Records) {
    r.lastBackupId.clear();
    r.lastBackupDate1.clear();
    r.lastBackupDate2.clear();
  }
  Generate();
}

// Keeps only the table name and primary key; every field, value and skip flag goes back to its
// default.
void TBackupDefinitions::ResetFields() {
  for (auto& r : Records) {
    const std::string name = r.tableName, key = r.primaryKey;
    r = TBackupRecord();
    r.tableName = name;
    r.primaryKey = key;
  }
  Generate();
}

// Tables without the date field keep their value empty; the date is stored as given, not
// normalized.
void TBackupDefinitions::SetChangesAfter(std::string_view date) {
  for (auto& r : Records) {
    if (!r.dateField1.empty()) r.lastBackupDate1 = std::string(date);
    if (!r.dateField2.empty()) r.lastBackupDate2 = std::string(date);
  }
  Generate();
}

// Names match unbracketed and in any case; an empty name sets every table.
void TBackupDefinitions::SetSkip(bool skip, std::string_view table) {
  for (auto& r : Records) {
    if (table.empty() || IEquals(sql::UnbracketName(r.tableName), sql::UnbracketName(Trim(table)))) r.skip = skip;
  }
  Generate();
}

// CurrentText is replaced only after the file reports Saved, so a refused save leaves it on the
// old state; a blank NewText is never written.
bool TBackupDefinitions::TakeOver(TBackupStateFile& state) {
  if (Trim(NewText).empty()) return false;
  if (state.Save(DottedStateText(NewText)) != TBackupStateFile::TSaveOutcome::Saved) return false;
  CurrentText = NewText;
  return true;
}

}  // namespace dorvan
