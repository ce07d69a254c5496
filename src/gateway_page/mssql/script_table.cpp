/*
 * Turns the result sets of sp_help for one table into a plain-text script: one line per column,
 * then the primary key line, then the sorted constraint lines. Column lines are built first from
 * the columns set, each with a " _DEFAULT_ " placeholder. The identity set then rewrites the
 * identity column's " int ", and the constraints set fills each placeholder with that column's
 * default. JoinScript removes placeholders that were never filled, collapses doubled spaces and
 * joins everything with CRLF. Looking up a column that has no line, or meeting an unknown
 * constraint type, raises ScriptTableError.
 */
#include "gateway_page/mssql/script_table.h"

#include <algorithm>

#include "gateway_page/request/request_context.h"
#include "gateway_page/text/schema_text.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

// sp_help's result sets: summary, columns, identity, row guid, file group,
// then the index list when the table has one, then the constraints.
constexpr size_t kColumnsSet = 1;
constexpr size_t kIdentitySet = 2;
// The index list set is optional, so the constraints set sits at 5 or 6; ConstraintSetIndex picks
// which.
constexpr size_t kFirstSetAfterFileGroup = 5;

// A column line until the defaults are known: " _DEFAULT_ " marks where a
// default goes.
struct ColumnLines {
  // One line per column, in the columns set's order; each starts with the column name and a space,
  // which Find relies on.
  std::vector<std::string> lines;
  // Used only to name the table in error messages.
  std::string bracketedTable;

  // Returns the first line that starts with the name followed by a space, by reference so that
  // callers edit it in place; the trailing space keeps "Id" from matching a line for "IdOwner".
  std::string& Find(const std::string& column) {
    for (auto& l : lines)
      if (StartsWith(l, column + " ")) return l;
    throw ScriptTableError("error: could not find field name, table=" + bracketedTable +
                           ", field=" + column);
  }
};

// nvarchar, nchar and ntext lengths come in bytes.
std::string CharacterLength(const std::string& type, std::string length) {
  // A "-1" length is kept as it is, and so is a length that does not parse. For example, nvarchar
  // with length "100" becomes "50".
  if ((type == "nvarchar" || type == "nchar" || type == "ntext") && length != "-1") {
    int n = 0;
    if (TryParseInt(length, n)) length = std::to_string(n / 2);
  }
  return length;
}

// Builds "name type[length] NULL|NOT NULL _DEFAULT_ ", then appends a COLLATE clause for text
// types or " (prec,scale)" for decimal types.
std::string ColumnLine(const RowSet& cols, size_t r, std::string_view databaseCollation) {
  std::string type = Trim(cols.Str(r, "type"));
  std::string line = cols.Str(r, "column_name") + " " + type;
  if (IsCharType(type)) line += LengthText(CharacterLength(type, Trim(cols.Str(r, "length"))));
  line += Trim(cols.Str(r, "nullable")) == "yes" ? " NULL" : " NOT NULL";
  line += " _DEFAULT_ ";
  if (IsTextType(type)) {
    auto collation = cols.Get(r, "collation");
    // A text column with no collation of its own takes the database collation.
    line += " COLLATE " + (collation ? *collation : std::string(databaseCollation));
  } else if (IsDecimalType(type)) {
    line += " (" + cols.Str(r, "prec") + "," + cols.Str(r, "scale") + ")";
  }
  return line;
}

// An int identity column reads "int IDENTITY(seed,increment)".
void MarkIdentity(const RowSet& identity, ColumnLines& columns) {
  // With no identity rows, no line changes.
  if (identity.empty()) return;
  std::string column = identity.Str(0, "identity");
  // A table without an identity column gives a row whose identity cell contains "No identity";
  // nothing is rewritten then.
  if (Contains(column, "No identity")) return;
  std::string text = "IDENTITY(" + Trim(identity.Str(0, "seed")) + "," +
                     Trim(identity.Str(0, "increment")) + ")";
  // Only the text " int " is replaced, so " bigint " and other types are left as they were; Find
  // throws when the named column has no line.
  ReplaceAllInPlace(columns.Find(column), " int ", " int " + text + " ");
}

// Returns 6 when set 5's first column header is "index_name" (case-insensitive), otherwise 5; the
// result may lie past the end, and the caller checks for that.
size_t ConstraintSetIndex(const std::vector<RowSet>& sets) {
  size_t next = kFirstSetAfterFileGroup;
  if (sets.size() > next && !sets[next].columns.empty() &&
      IEquals(sets[next].columns[0], "index_name"))
    ++next;
  return next;
}

struct Constraints {
  std::string primaryKey;
  std::vector<std::string> lines;
};

// Defaults go into their column's line; keys and defaults are listed.
Constraints ReadConstraints(const RowSet& cons, ColumnLines& columns) {
  Constraints out;
  for (size_t r = 0; r < cons.rows.size(); ++r) {
    std::string type = cons.Str(r, "constraint_type");
    std::string name = cons.Str(r, "constraint_name");
    std::string keys = cons.Str(r, "constraint_keys");
    // For example, type "DEFAULT on column Price" with keys "((0))" turns Price's " _DEFAULT_ "
    // into " DEFAULT ((0)) " and lists "DEFAULT on column Price <name> ((0))".
    if (Contains(type, "DEFAULT on column")) {
      std::string column = ReplaceAll(type, "DEFAULT on column ", "");
      ReplaceAllInPlace(columns.Find(column), "_DEFAULT_", "DEFAULT " + keys);
      out.lines.push_back(type + " " + name + " " + keys);
    } else if (Contains(type, "PRIMARY KEY")) {
      // The primary key line reads "<type> fields: <keys>"; it is also listed with its name among
      // the constraint lines.
      out.primaryKey += type + " fields: " + keys;
      out.lines.push_back(type + " " + name);
    } else if (Contains(type, "FOREIGN KEY")) {
      out.lines.push_back(type + " " + name);
    } else if (Trim(type).empty()) {
      // continuation rows under a foreign key
    } else {
      // Any other non-blank type stops the whole script.
      throw ScriptTableError("error: unknown constraint_type: " + type + ", table: " +
                             columns.bracketedTable);
    }
  }
  return out;
}

std::string JoinScript(const ColumnLines& columns, Constraints constraints) {
  std::string script;
  for (auto line : columns.lines) {
    // A placeholder no default filled becomes a space, which the next step collapses.
    ReplaceAllInPlace(line, " _DEFAULT_", " ");
    while (Contains(line, "  ")) ReplaceAllInPlace(line, "  ", " ");
    script += Trim(line) + "\r\n";
  }
  if (!constraints.primaryKey.empty()) script += constraints.primaryKey + "\r\n";
  if (!constraints.lines.empty()) {
    // Sorting uses the whole text, so lines starting with "DEFAULT" come before "FOREIGN KEY"
    // lines, which come before "PRIMARY KEY" lines.
    std::sort(constraints.lines.begin(), constraints.lines.end());
    // A blank line separates the constraint list from the columns and the primary key line.
    script += "\r\n";
    for (const auto& l : constraints.lines) script += l + "\r\n";
  }
  return script;
}

}  // namespace

std::string GetTableSchemaText_ForScriptTable(const std::vector<RowSet>& sets,
                                              std::string_view tableName,
                                              std::string_view databaseCollation) {
  ColumnLines columns;
  columns.bracketedTable = AddBrackets(tableName);
  // Without a columns set the script has no column lines, and any identity or default lookup then
  // throws.
  if (sets.size() > kColumnsSet)
    for (size_t r = 0; r < sets[kColumnsSet].rows.size(); ++r)
      columns.lines.push_back(ColumnLine(sets[kColumnsSet], r, databaseCollation));
  if (sets.size() > kIdentitySet) MarkIdentity(sets[kIdentitySet], columns);
  Constraints constraints;
  // Constraints run last so that defaults land in lines that already carry any IDENTITY text.
  if (size_t at = ConstraintSetIndex(sets); sets.size() > at)
    constraints = ReadConstraints(sets[at], columns);
  return JoinScript(columns, std::move(constraints));
}

}  // namespace dorvan::gateway
