/*
 * Writes SQL Server statements from dataset changes. StatementsFromDelta walks the delta by row
 * state and builds inserts, deletes and updates. Their WHERE clauses use the configured key
 * fields, and their values come from AppendSqlLiteral. DeltaScript checks the settings, posts any
 * open edit, and wraps the statements with the optional transaction and identity_insert lines.
 * InsertStatements and UpdateStatements write one statement per record of the whole dataset. Every
 * statement in the returned lists is preceded by its own kNewCommand line. The TDataSet members at
 * the end build TSqlGenSettings from the dataset's table name and key fields and call these
 * functions.
 */
#include "dataset/edits_to_sql.h"

#include <stdexcept>

#include "sql/quoting.h"
#include "util/text.h"

namespace dorvan {

namespace {

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '@' || c == '#';
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// With allowDots, a dot ends one part and each part must start with an identifier-start character.
// "dbo.Orders" passes; "dbo..x", ".x" and "x." fail, since a part may not be empty.
bool IsPlainIdentifier(std::string_view s, bool allowDots = false) {
  if (s.empty()) return false;
  bool start = true;
  for (char c : s) {
    if (allowDots && c == '.' && !start) {
      start = true;
      continue;
    }
    if (start ? !IsIdentStart(c) : !IsIdentChar(c)) return false;
    start = false;
  }
  return !start;
}

bool IsHexOrDigits(std::string_view s) {
  // "0x" or "0X" followed by hex digits, or else plain digits as IsDigits decides.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (char c : s.substr(2))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
  }
  return IsDigits(s);
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The text by which the old and new values of a modification are compared
// (and shown in the changed-key error).
std::string ComparisonText(const TFieldDef& f, const std::optional<std::string>& v) {
  // NULL, and an empty memo, both read as "[null]", so a memo changing from NULL to empty compares
  // as equal.
  if (!v || (IsMemoType(f.type) && v->empty())) return "[null]";
  if (IsDateType(f.type)) {
    TDateTimeValue d = ParseStoredDate(*v);
    char date[32];
    // (month + 11) % 12 maps months 1 to 12 onto Jan to Dec, and month 0 onto Dec; 2021-03-04
    // gives "04/Mar/2021".
    std::snprintf(date, sizeof date, "%02d/%s/%04d", d.day, kMonths[(d.month + 11) % 12], d.year);
    if (f.type == FieldType::Date) return date;
    if (f.type == FieldType::Time) return FormatIsoTime(d);
    return std::string(date) + " " + FormatIsoTime(d);
  }
  std::string t = DisplayText(*v, f.type);
  return f.type == FieldType::String ? "'" + t + "'" : t;
}

int FindKeyField(const std::vector<TFieldDef>& fields, const std::string& key,
                 const std::string& keyText) {
  // Names match case-insensitively and the first match wins; a key with no matching field raises
  // and quotes the complete key text.
  for (size_t i = 0; i < fields.size(); ++i)
    if (IEquals(fields[i].name, key)) return static_cast<int>(i);
  throw std::runtime_error("defined key " + key + " not in list of fields. complete primary key= " +
                           keyText);
}

bool IsKey(const std::vector<std::string>& keys, std::string_view name) {
  // Key names are trimmed here, so keys taken straight from a comma split still match.
  for (const auto& k : keys)
    if (IEquals(Trim(k), name)) return true;
  return false;
}

std::string TableName(const TSqlGenSettings& s) {
  if (s.flavour != TSqlFlavour::Php) return s.table;
  // In the PHP flavour, "[dbo].[Orders]" becomes "dbo.Orders"; a name that is not a plain dotted
  // identifier once its brackets are stripped, such as one with blanks, keeps its original form.
  std::string bare = ReplaceAll(ReplaceAll(s.table, "[", ""), "]", "");
  return IsPlainIdentifier(bare, true) ? bare : s.table;
}

std::string SetColumnName(const TSqlGenSettings& s, const std::string& name) {
  if (s.flavour == TSqlFlavour::Php && IsPlainIdentifier(name)) return name;
  return sql::BracketName(name);
}

std::vector<std::string> NonEmpty(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys)
    if (!Trim(k).empty()) out.push_back(Trim(k));
  return out;
}

// One comparison per non-empty key, in key order, with the given joiner. In the checked form a
// NULL key becomes "is null"; otherwise a NULL goes through SqlLiteral and is written as '' for
// text and null for other types.
std::string WherePart(const std::vector<TFieldDef>& fields,
                      const std::vector<std::optional<std::string>>& values,
                      const TSqlGenSettings& s, const char* joiner) {
  std::string where;
  bool first = true;
  for (const auto& key : NonEmpty(s.keys)) {
    int i = FindKeyField(fields, key, s.keyText);
    if (!first) where += joiner;
    first = false;
    if (s.checkedApply && !values[i]) {
      where += SqlNameOrQuoted(fields[i].name) + " is null";
      continue;
    }
    where += SqlNameOrQuoted(fields[i].name) + "=" + SqlLiteral(fields[i], values[i]);
  }
  return where;
}

// The value as the statement writes it: NULL stays NULL in the checked form
// (the older form writes an empty text for a NULL text).
std::string ValueLiteral(const TSqlGenSettings& s, const TFieldDef& f, const std::optional<std::string>& v) {
  // Here NULL is written as null for every type; without the checked form, a NULL text is written
  // as ''.
  if (s.checkedApply && !v) return "null";
  return SqlLiteral(f, v ? std::optional<std::string_view>(*v) : std::nullopt);
}

// The statement and, in the checked form, its row-count check in the same
// piece (one batch, so the count is the statement's).
std::string Checked(const TSqlGenSettings& s, std::string statement, const std::string& table,
                    const std::string& where) {
  if (!s.checkedApply) return statement;
  // The row-count check is appended after a CRLF in the same piece, and its message names the
  // table and the WHERE clause.
  return statement + "\r\n" + RowCountCheck(table + " where " + where);
}

}  // namespace

std::string SqlNameOrQuoted(std::string_view name) {
  return IsPlainIdentifier(name) ? std::string(name) : sql::BracketName(name);
}

std::string RowCountCheck(const std::string& rowText) {
  // raiserror formats its message: "%" is doubled, "'" doubled for the literal.
  const std::string message = ReplaceAll(ReplaceAll("Row not applied (changed or deleted meanwhile, or its key "
                                                    "is not unique): " + rowText, "%", "%%"), "'", "''");
  return "if @@rowcount <> 1 raiserror(N'" + message + "', 16, 1)";
}

std::string SqlLiteral(const TFieldDef& f, const std::optional<std::string_view>& stored) {
  std::string out;
  AppendSqlLiteral(out, f, stored);
  return out;
}

void AppendSqlLiteral(std::string& out, const TFieldDef& f, const std::optional<std::string_view>& stored) {
  const FieldType t = f.type;
  // NULL is written as '' for text types and as null for all others.
  if (!stored) {
    out += IsTextType(t) ? "''" : "null";
    return;
  }
  std::string formatted;  // a date's text
  std::string_view text = *stored;
  switch (t) {
    // Stored dates are parsed and rewritten as ISO text in the field's own precision; booleans
    // become 1 or 0.
    case FieldType::DateTime: text = formatted = FormatIsoDateTime(ParseStoredDate(*stored)); break;
    case FieldType::Time: text = formatted = FormatIsoTime(ParseStoredDate(*stored)); break;
    case FieldType::Date: text = formatted = FormatIsoDate(ParseStoredDate(*stored)); break;
    case FieldType::Boolean: text = *stored == "TRUE" ? "1" : "0"; break;
    default: break;
  }
  // A value that is a single NUL character is written as an empty value.
  if (text.size() == 1 && text[0] == '\0') text = {};
  auto quoted = [&](std::string_view prefix) {
    out += prefix;
    AppendReplaced(out, text, "'", "''");
    out += '\'';
  };
  if (IsDateType(t)) {
    // Date text is quoted without doubling, since the formatted text contains only digits, '-',
    // ':', '.' and a blank.
    out.append("'").append(text).append("'");
    return;
  }
  if (IsTextType(t)) return quoted("N'");
  if (t == FieldType::Boolean) {
    out += text;
    return;
  }
  // Numbers are written unquoted, so any value that IsNumberText refuses raises instead of being
  // written.
  if (IsIntegerType(t) || IsDecimalType(t)) {
    // Stored numbers are checked when set; anything else never goes unquoted.
    if (!IsNumberText(text))
      throw std::runtime_error("'" + std::string(text) + "' is not a valid number for field " + f.name);
    out += text;
    return;
  }
  // Other types: hex or digit text is written bare, and anything else is written as an N'...'
  // literal with its quotes doubled.
  if (IsHexOrDigits(text)) {
    out += text;
    return;
  }
  quoted("N'");
}

// Row state "4" is an insert, "2" a delete, and "1" an original row that must be followed by its
// modified row "8"; any other state raises. Progress is reported every 100 processed entries, and
// an update pair counts as one.
std::vector<std::string> StatementsFromDelta(const TDelta& delta, const TSqlGenSettings& s,
                                             const std::function<void(int, int)>& progress) {
  std::vector<std::string> out;
  const auto& fields = delta.fields;
  const std::string table = TableName(s);
  const std::vector<std::string> keys = NonEmpty(s.keys);
  int processed = 0;
  for (size_t i = 0; i < delta.rows.size(); ++i) {
    const TDeltaRow& row = delta.rows[i];
    if (row.rowState == "4") {
      std::vector<std::string> cols, vals;
      for (size_t f = 0; f < fields.size(); ++f) {
        if (IEquals(fields[f].name, "AutoRowId")) continue;
        // Unless insertPrimaryKey is set, key columns are left out of inserts.
        if (!s.insertPrimaryKey && IsKey(keys, fields[f].name)) continue;
        // Unfilled columns are left to the table's defaults and identities.
        if (s.checkedApply && !row.values[f]) continue;
        cols.push_back(SetColumnName(s, fields[f].name));
        vals.push_back(ValueLiteral(s, fields[f], row.values[f]));
      }
      out.push_back(kNewCommand);
      // With no columns left, the row is inserted with the table's default values.
      if (cols.empty()) out.push_back("insert into " + table + " default values");
      else out.push_back("insert into " + table + " ( " + Join(cols, ", ") + " ) select " + Join(vals, ", "));
    } else if (row.rowState == "2") {
      std::string where = WherePart(fields, row.values, s, " AND ");
      out.push_back(kNewCommand);
      // The ".php" form drops brackets in updates and inserts only; a delete
      // always names the table as set.
      out.push_back(Checked(s, "delete from " + s.table + "  where " + where, s.table, where));
    } else if (row.rowState == "1") {
      if (i + 1 >= delta.rows.size() || delta.rows[i + 1].rowState != "8")
        throw std::runtime_error("Updated row expected. Found rowstate=" +
                                 (i + 1 < delta.rows.size() ? delta.rows[i + 1].rowState : std::string()));
      const TDeltaRow& next = delta.rows[i + 1];
      std::string where = WherePart(fields, row.values, s, " AND ");
      std::string set;
      for (size_t f = 0; f < fields.size(); ++f) {
        if (IEquals(fields[f].name, "AutoRowId")) continue;
        // A field the edit touched counts as changed, also when it became NULL.
        bool changed = f < next.changed.size()
                           ? next.changed[f]
                           : (next.values[f] && next.values[f] != row.values[f]);
        if (!changed) continue;
        // Key columns may not change, because the WHERE clause is built from the original key
        // values.
        if (IsKey(keys, fields[f].name))
          throw std::runtime_error("error: Primary key " + fields[f].name + " has been modified from " +
                                   ComparisonText(fields[f], row.values[f]) + " to " +
                                   ComparisonText(fields[f], next.values[f]));
        if (!set.empty()) set += " , ";
        set += SetColumnName(s, fields[f].name) + "=" + ValueLiteral(s, fields[f], next.values[f]);
      }
      // An update pair with no changed fields writes nothing, but both rows are still consumed.
      if (!set.empty()) {
        out.push_back(kNewCommand);
        out.push_back(Checked(s, "update " + table + " set " + set + " where " + where, table, where));
      }
      // Skips the "8" row that has just been used.
      ++i;
    } else {
      throw std::runtime_error("Unknown rowstate in delta " + row.rowState + " line = " + std::to_string(i));
    }
    if (++processed % 100 == 0 && progress) progress(processed, 0);
  }
  return out;
}

// ---- Statements of a dataset ----------------------------------------------------

namespace {
bool TableMissing(const std::string& t) { return Trim(t).empty() || t == "[]"; }
}  // namespace

TDeltaScript DeltaScript(TDataSet& ds, const TSqlGenSettings& s,
                         const std::function<void(int, int)>& progress) {
  // Checks come first: a key, the key text and a table are required. An open edit is then posted
  // so that it is part of the delta, and an empty delta raises.
  if (NonEmpty(s.keys).empty() || Trim(s.keyText).empty())
    throw std::runtime_error("Cannot update changes because table primary key has not been defined");
  if (TableMissing(s.table)) throw std::runtime_error("Cannot proceed to apply updates. mssql table not defined");
  if (ds.IsEditing()) ds.Post();
  TDelta delta = ds.GetDelta();
  if (delta.rows.empty()) throw std::runtime_error("No updates performed");
  TDeltaScript script;
  // The checked form opens its transaction first, so the script is never cut
  // into requests at the identity-insert line.
  if (s.checkedApply) script.lines.push_back("begin transaction");
  // The order is: begin transaction, identity_insert on, the statements, identity_insert off,
  // commit. The off line and the commit are written only in the checked form.
  if (s.identityInsert) {
    if (s.checkedApply) script.lines.push_back(kNewCommand);
    script.lines.push_back("set identity_insert " + s.table + " on");
  }
  for (auto& l : StatementsFromDelta(delta, s, progress)) script.lines.push_back(std::move(l));
  if (s.checkedApply) {
    if (s.identityInsert) {
      script.lines.push_back(kNewCommand);
      script.lines.push_back("set identity_insert " + s.table + " off");
    }
    script.lines.push_back(kNewCommand);
    script.lines.push_back("commit transaction");
  }
  // deltaRows counts every delta row, so an update pair counts as two.
  script.deltaRows = static_cast<int>(delta.rows.size());
  return script;
}

std::vector<std::string> InsertStatements(const TDataSet& ds, const TSqlGenSettings& s) {
  if (TableMissing(s.table)) throw std::runtime_error("mssql table not defined");
  const auto& fields = ds.Fields();
  std::vector<int> cols;
  std::vector<std::string> names;
  for (int f = 0; f < ds.FieldCount(); ++f) {
    // The column list is fixed once for all records; key columns are left out unless
    // insertPrimaryKey is set.
    if (!s.insertPrimaryKey && IsKey(s.keys, fields[f].name)) continue;
    cols.push_back(f);
    names.push_back(SqlNameOrQuoted(fields[f].name));
  }
  // The table is written as set, without the PHP bracket stripping of TableName.
  const std::string head = "insert into " + s.table + " (" + Join(names, ", ") + ")";
  std::vector<std::string> out;
  for (int r = 0; r < ds.RecordCount(); ++r) {
    std::vector<std::string> vals;
    for (int f : cols) vals.push_back(SqlLiteral(fields[f], ds.StoredValue(r, f)));
    out.push_back(kNewCommand);
    out.push_back(head + " select " + Join(vals, ", "));
  }
  return out;
}

std::vector<std::string> UpdateStatements(const TDataSet& ds, const TSqlGenSettings& settings) {
  if (TableMissing(settings.table)) throw std::runtime_error("mssql table not defined");
  TSqlGenSettings s = settings;
  // The settings are copied so the keys can be trimmed and emptied of blank names before both the
  // check and WherePart use them.
  s.keys = NonEmpty(s.keys);
  // Without a key every statement would update the whole table.
  if (s.keys.empty())
    throw std::runtime_error("Cannot update changes because table primary key has not been defined");
  const auto& fields = ds.Fields();
  std::vector<std::string> out;
  for (int r = 0; r < ds.RecordCount(); ++r) {
    std::vector<std::optional<std::string>> values(ds.FieldCount());
    std::vector<std::string> set;
    for (int f = 0; f < ds.FieldCount(); ++f) {
      auto v = ds.StoredValue(r, f);
      if (v) values[f] = std::string(*v);
      // Every non-key field is set whether or not it changed, and the record's values are copied
      // into `values` for the WHERE clause.
      if (!IsKey(s.keys, fields[f].name))
        set.push_back(SqlNameOrQuoted(fields[f].name) + "=" + SqlLiteral(fields[f], v));
    }
    out.push_back(kNewCommand);
    out.push_back("update " + s.table + " set " + Join(set, ", ") + " where " +
                  WherePart(fields, values, s, " and "));
  }
  return out;
}

// ---- TDataSet members of statement generation ---------------------------------

void TDataSet::SetMssqlTableNameForUpdate(const std::string& name) {
  // All brackets are stripped and the whole name is wrapped in one pair: "[dbo].[Orders]" becomes
  // "[dbo.Orders]".
  std::string t = ReplaceAll(ReplaceAll(Trim(name), "[", ""), "]", "");
  fMssqlTableNameForUpdate = "[" + t + "]";
  OnUpdateTableSet(fMssqlTableNameForUpdate);
}

void TDataSet::SetMssqlPrimaryKey(const std::string& keys) {
  fMssqlPrimaryKey = keys;
  MssqlPrimaryKeyAr.clear();
  // Each piece is trimmed; empty pieces stay in the list and are dropped later by NonEmpty.
  for (const auto& k : Split(keys, ",")) MssqlPrimaryKeyAr.push_back(Trim(k));
}

std::string TDataSet::GetPrimaryKeyValue(const std::vector<std::string>& keyNames) const {
  std::string out;
  for (const auto& raw : keyNames) {
    std::string key = Trim(raw);
    if (key.empty()) continue;
    int i = FindKeyField(fields_, key, fMssqlPrimaryKey);
    auto v = CurrentStored(i);
    // Each key's display text, or "null", is followed by "[/]": keys 12 and A give "12[/]A[/]".
    out += v ? DisplayText(*v, fields_[i].type) : std::string("null");
    out += "[/]";
  }
  return out;
}

std::string TDataSet::GetMssqlFieldValue(int field) const {
  return SqlLiteral(fields_.at(field), CurrentStored(field));
}

TSqlGenSettings TDataSet::UpdateSettings(TSqlFlavour flavour) const {
  // This initialisation is positional, so the order must follow the member order of
  // TSqlGenSettings; members not listed keep their default initialisers.
  return TSqlGenSettings{fMssqlTableNameForUpdate, MssqlPrimaryKeyAr, fMssqlPrimaryKey,
                         MssqlInsertPrimaryKey,    EnableIdentityInsert, flavour};
}

int TDataSet::GenerateDeltaStatements(TSqlFlavour flavour) {
  // UpdateSql and the apply flag are reset before DeltaScript runs, so if it raises, UpdateSql is
  // left empty.
  UpdateSql.clear();
  mssqlApplyResult = false;
  TDeltaScript script = DeltaScript(*this, UpdateSettings(flavour), Callback_PrepareUpdates);
  UpdateSql = std::move(script.lines);
  return script.deltaRows;
}

std::vector<std::string> TDataSet::GenerateInsertIntoSl_FromDataSet() {
  TSqlGenSettings s = UpdateSettings(TSqlFlavour::Standard);
  s.keys.clear();
  // Keys are re-split from the key text and trimmed, rather than taken from MssqlPrimaryKeyAr.
  for (const auto& k : Split(fMssqlPrimaryKey, ",")) s.keys.push_back(Trim(k));
  return InsertStatements(*this, s);
}

std::vector<std::string> TDataSet::GenerateUpdateSl_FromDataSet() {
  TSqlGenSettings s = UpdateSettings(TSqlFlavour::Standard);
  // The pieces are not trimmed here; UpdateStatements trims them and drops empty ones.
  s.keys = Split(fMssqlPrimaryKey, ",");
  return UpdateStatements(*this, s);
}

}  // namespace dorvan
