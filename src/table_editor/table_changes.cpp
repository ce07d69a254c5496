/*
 * Builds, for each table editor edit, the text to run on either the SQL Server page or the
 * embedded SQLite page, along with a check. Every Build function returns a TTableChange: an error
 * when the edit is refused, otherwise text made of plain SQL or "dorvan" commands with
 * "|"-separated names. It may also carry notices and a check closure. Given the columns reloaded
 * after the text has run, the check returns "" or says what did not take effect. ColumnLines
 * validates the rows shared by create table and add columns. Script and Transaction join
 * statements into one text.
 */
#include "table_editor/table_changes.h"

#include <set>

#include "schema_cache/schema_names.h"
#include "sql/quoting.h"
#include "util/text.h"

namespace dorvan {

namespace {

constexpr std::string_view kCrLf = "\r\n";
const std::string kEmbeddedIdentityRefused =
    "On an embedded database only one int column of a new table can be an identity column; it becomes the "
    "table's key";

std::string Q(std::string_view name) { return sql::QuoteName(name); }

// Statements as one memo text, cut by "--new command" lines.
std::string Script(const std::vector<std::string>& statements) {
  // Example: two statements become the first, CRLF, the separator, CRLF, the second; a single
  // statement comes back alone.
  return Join(statements, std::string(kCrLf) + std::string(kNewCommand) + std::string(kCrLf));
}

// Statements that must happen whole: in one transaction when more than one.
std::string Transaction(std::vector<std::string> statements) {
  // With two or more statements, begin and commit become the first and last pieces, so everything
  // between them runs as one transaction.
  if (statements.size() < 2) return Script(statements);
  statements.insert(statements.begin(), "begin transaction");
  statements.push_back("commit transaction");
  return Script(statements);
}

const TEditorColumn* FindColumn(const std::vector<TEditorColumn>& columns, std::string_view name) {
  const std::string key = EditorNameKey(name);
  for (const auto& c : columns)
    if (EditorNameKey(c.name) == key) return &c;
  return nullptr;
}

TTableChange Refused(std::string message) {
  TTableChange c;
  c.error = std::move(message);
  return c;
}

bool HasIdentityWord(std::string_view type) { return IContains(type, "identity"); }

// "int identity" without the identity word.
std::string WithoutIdentity(std::string_view type) {
  std::string t = Trim(type);
  // Only the first identity word is removed, in any case, so "int IDENTITY" gives "int".
  size_t at = IFind(t, "identity");
  if (at != std::string::npos) t.erase(at, 8);
  return Trim(t);
}

bool IsIntegerTypeName(std::string_view type) {
  const std::string t = ToLower(Trim(type));
  // Only bare names count: "int" passes and "int(4)" does not.
  return t == "int" || t == "integer" || t == "bigint" || t == "smallint" || t == "tinyint";
}

// SQLite takes only numbers as a type's length: "(MAX)" becomes the largest
// length for text (the page reports it as ntext, as any text beyond 4000
// characters) and no length for binary (reported as (MAX)).
std::string PageTypeText(std::string_view type, TTablePage page) {
  std::string t = Trim(type);
  if (page != TTablePage::Embedded) return t;
  // Example on the embedded page: "nvarchar(MAX)" gives "nvarchar(2147483647)" and
  // "varbinary(max)" gives "varbinary". Only the first (max) is replaced.
  const size_t at = IFind(t, "(max)");
  if (at == std::string::npos) return t;
  const bool binary = IContains(std::string_view(t).substr(0, at), "binary");
  t.replace(at, 5, binary ? "" : "(2147483647)");
  return Trim(t);
}

std::string NullabilityText(bool allowNulls, bool identity) {
  return allowNulls && !identity ? " null" : " not null";
}

// The column lines of the valid new rows, in order; stops at an invalid name.
struct TColumnLines {
  std::vector<std::string> lines;
  std::vector<std::string> names;
  std::vector<std::string> notices;
  std::string error;
};

TColumnLines ColumnLines(std::string_view table, const std::vector<TNewColumn>& rows, TTablePage page,
                         bool newTable) {
  TColumnLines out;
  std::set<std::string> seen;
  // Identity rows are counted over all named rows first, so the embedded check below sees the
  // whole table and not just the rows read so far.
  int identities = 0;
  for (const auto& row : rows)
    if (!PlainName(row.name).empty() && HasIdentityWord(row.type)) ++identities;
  for (const auto& row : rows) {
    const std::string name = PlainName(row.name);
    if (name.empty()) continue;
    // An invalid name stops the whole list. A repeated name, compared by name key, only adds a
    // notice and keeps the first row.
    if (!IsValidIdentifier(row.name)) {
      out.error = "Invalid field name: " + RefusedName(row.name);
      return out;
    }
    if (!seen.insert(EditorNameKey(name)).second) {
      out.notices.push_back("Field " + name + " is referenced more than once");
      continue;
    }
    std::string type = Trim(row.type);
    if (type.empty()) {
      out.error = "Please enter the field type";
      return out;
    }
    const bool identity = HasIdentityWord(type);
    std::string line = Q(name) + " ";
    if (identity && page == TTablePage::Embedded) {
      // SQLite numbers rows only through the INTEGER PRIMARY KEY.
      if (!newTable || identities != 1 || !IsIntegerTypeName(WithoutIdentity(type))) {
        out.error = kEmbeddedIdentityRefused;
        return out;
      }
      line += "integer not null primary key autoincrement";
    } else {
      line += PageTypeText(type, page) + NullabilityText(row.allowNulls, identity);
    }
    // Example: row Note in table Orders with default '' gets "constraint", then the quoted
    // EditorDefaultName of Orders and Note, then "default ''".
    if (!Trim(row.defaultText).empty())
      line += " constraint " + Q(EditorDefaultName(table, name)) + " default " + Trim(row.defaultText);
    out.lines.push_back(std::move(line));
    out.names.push_back(name);
  }
  // Reached when every row has an empty name.
  if (out.lines.empty()) out.error = "No changes detected";
  return out;
}

std::function<std::string(const std::vector<TEditorColumn>&)> ColumnsPresent(std::vector<std::string> names) {
  // The names are moved into the closure, which later reports the first one missing from the
  // reloaded columns.
  return [names = std::move(names)](const std::vector<TEditorColumn>& columns) {
    for (const auto& n : names)
      if (!FindColumn(columns, n)) return "column " + n + " is not in the table";
    return std::string();
  };
}

TTableChange FromLines(TColumnLines&& lines, std::string text) {
  TTableChange c;
  c.notices = std::move(lines.notices);
  c.text = std::move(text);
  c.check = ColumnsPresent(std::move(lines.names));
  return c;
}

}  // namespace

std::string CommandName(std::string_view name) {
  const std::string plain = PlainName(name);
  // The dorvan commands separate their fields with "|", so a name holding "|" or a bracket is
  // bracketed; any other name goes out plain.
  if (plain.find_first_of("[]|") != std::string::npos) return sql::BracketName(plain);
  return plain;
}

std::string EditorDefaultName(std::string_view table, std::string_view column) {
  // Blanks in the joined name become underscores, so the constraint name contains none.
  return ReplaceAll(PlainName("DF_" + PlainName(table) + "_" + PlainName(column)), " ", "_");
}

std::vector<std::string> SplitKeyColumns(std::string_view text) {
  std::vector<std::string> out;
  // Blank parts are dropped, so "a, ,b" gives a and b.
  for (const auto& part : Split(text, ","))
    if (!Trim(part).empty()) out.push_back(Trim(part));
  return out;
}

TTableChange BuildCreateTable(std::string_view table, const std::vector<TNewColumn>& rows, TTablePage page) {
  if (PlainName(table).empty()) return Refused("Please enter a name for the new table");
  TColumnLines lines = ColumnLines(table, rows, page, true);
  // A refused list keeps its notices alongside the error.
  if (!lines.error.empty()) {
    TTableChange c = Refused(lines.error);
    c.notices = std::move(lines.notices);
    return c;
  }
  std::string text = "create table " + Q(table) + " (" + std::string(kCrLf) +
                     Join(lines.lines, "," + std::string(kCrLf)) + std::string(kCrLf) + ")";
  return FromLines(std::move(lines), std::move(text));
}

TTableChange BuildAddColumns(std::string_view table, const std::vector<TNewColumn>& rows, TTablePage page) {
  TColumnLines lines = ColumnLines(table, rows, page, false);
  if (!lines.error.empty()) {
    TTableChange c = Refused(lines.error);
    c.notices = std::move(lines.notices);
    return c;
  }
  std::string text;
  // SQL Server adds every column in one statement. On the embedded page each column is its own
  // statement inside one transaction, and ColumnLines was told the table is not new, so any
  // embedded identity is refused.
  if (page == TTablePage::SqlServer) {
    text = "alter table " + Q(table) + " add " + std::string(kCrLf) + Join(lines.lines, "," + std::string(kCrLf));
  } else {
    // SQLite adds one column per statement.
    std::vector<std::string> statements;
    for (const auto& line : lines.lines) statements.push_back("alter table " + Q(table) + " add " + line);
    text = Transaction(std::move(statements));
  }
  return FromLines(std::move(lines), std::move(text));
}

TTableChange BuildCreateField(std::string_view table, std::string_view name, std::string_view type, bool identity,
                              bool allowNulls, TTablePage page) {
  if (!IsValidIdentifier(name)) return Refused("Invalid field name: " + RefusedName(name));
  if (Trim(type).empty()) return Refused("Please enter the field type");
  // Either the identity flag or the word in the type counts. The word is stripped and " identity"
  // is put back after the page's type text. The embedded page refuses any identity on an existing
  // table.
  identity = identity || HasIdentityWord(type);
  if (identity && page == TTablePage::Embedded) return Refused(kEmbeddedIdentityRefused);
  std::string baseType = PageTypeText(identity ? WithoutIdentity(type) : Trim(type), page);
  TTableChange c;
  c.text = "alter table " + Q(table) + " add " + Q(name) + " " + baseType + (identity ? " identity" : "") +
           NullabilityText(allowNulls, identity);
  c.check = ColumnsPresent({PlainName(name)});
  return c;
}

TNewTableField BuildNewTableField(const std::vector<TNewColumn>& rows, std::string_view name, std::string_view type,
                                  bool identity, bool allowNulls, TTablePage page) {
  TNewTableField out;
  if (!IsValidIdentifier(name)) {
    out.error = "Invalid field name";
    return out;
  }
  if (Trim(type).empty()) {
    out.error = "Please enter the field type";
    return out;
  }
  const std::string plain = PlainName(name);
  // Unlike ColumnLines, a repeated name is an error here, so a duplicate row never enters the
  // list.
  for (const auto& r : rows) {
    if (PlainName(r.name).empty()) continue;
    if (EditorNameKey(r.name) == EditorNameKey(plain)) {
      out.error = "Field " + plain + " is referenced more than once";
      return out;
    }
  }
  identity = identity || HasIdentityWord(type);
  if (identity && page == TTablePage::Embedded) {
    bool another = false;
    for (const auto& r : rows) another = another || (!PlainName(r.name).empty() && HasIdentityWord(r.type));
    if (another || !IsIntegerTypeName(WithoutIdentity(type))) {
      out.error = kEmbeddedIdentityRefused;
      return out;
    }
  }
  out.row.name = plain;
  // Identity rows are stored as "TYPE identity", the form ColumnLines reads, and are never
  // nullable.
  out.row.type = identity ? WithoutIdentity(type) + " identity" : Trim(type);
  out.row.allowNulls = allowNulls && !identity;
  return out;
}

TTableChange BuildRenameField(std::string_view table, const TEditorColumn& column, std::string_view newName) {
  if (!IsValidIdentifier(newName)) return Refused("Invalid field name: " + RefusedName(newName));
  TTableChange c;
  c.text = "dorvan rename_column " + CommandName(table) + "|" + CommandName(column.name) + "|" +
           CommandName(newName);
  const std::string oldName = column.name, renamed = PlainName(newName);
  // The new name must be present and the old one gone, unless both have the same name key.
  c.check = [oldName, renamed](const std::vector<TEditorColumn>& columns) {
    if (!FindColumn(columns, renamed)) return "column " + renamed + " is not in the table";
    if (EditorNameKey(oldName) != EditorNameKey(renamed) && FindColumn(columns, oldName))
      return "column " + oldName + " is still in the table";
    return std::string();
  };
  return c;
}

TTableChange BuildChangeType(std::string_view table, const TEditorColumn& column, std::string_view type,
                             bool identity, bool allowNulls, TTablePage page) {
  if (Trim(type).empty()) return Refused("Please enter the field type");
  identity = identity || HasIdentityWord(type);
  // The embedded page accepts identity only for a column that already has it.
  if (identity && page == TTablePage::Embedded && !column.identity) return Refused(kEmbeddedIdentityRefused);
  // The embedded page keeps its row-numbering key as it is; it takes no identity word.
  const bool writeIdentity = identity && page == TTablePage::SqlServer;
  TTableChange c;
  c.text = "dorvan change_column_type " + CommandName(table) + "|" + CommandName(column.name) + "|" +
           PageTypeText(WithoutIdentity(type), page) + (writeIdentity ? " identity" : "") +
           NullabilityText(allowNulls, identity);
  const std::string name = column.name;
  const bool nullable = allowNulls && !identity;
  // Only nullability is compared with the reloaded column; the type text is not checked.
  c.check = [name, nullable](const std::vector<TEditorColumn>& columns) {
    const TEditorColumn* found = FindColumn(columns, name);
    if (!found) return "column " + name + " is not in the table";
    if (found->nullable != nullable) return "column " + name + (nullable ? " still refuses" : " still allows") + " NULL";
    return std::string();
  };
  return c;
}

TTableChange BuildSetDefault(std::string_view table, const TEditorColumn& column, std::string_view text) {
  TTableChange c;
  c.text = "dorvan set_default " + CommandName(table) + "|" + CommandName(column.name) + "|" + Trim(text);
  const std::string name = column.name;
  // Blank text asks for no default, so BuildDropDefault is this call with empty text, and its
  // check then wants the default gone.
  const bool expectDefault = !Trim(text).empty();
  c.check = [name, expectDefault](const std::vector<TEditorColumn>& columns) {
    const TEditorColumn* found = FindColumn(columns, name);
    if (!found) return "column " + name + " is not in the table";
    if (found->defaultText.has_value() != expectDefault)
      return "column " + name + (expectDefault ? " has no default" : " still has a default");
    return std::string();
  };
  return c;
}

TTableChange BuildDropDefault(std::string_view table, const TEditorColumn& column) {
  return BuildSetDefault(table, column, "");
}

TTableChange BuildDeleteField(std::string_view table, const TEditorColumn& column, TTablePage page) {
  std::vector<std::string> statements;
  // SQL Server refuses to drop a column its default constraint still holds.
  if (page == TTablePage::SqlServer && column.defaultText)
    statements.push_back("dorvan set_default " + CommandName(table) + "|" + CommandName(column.name) + "|");
  statements.push_back("alter table " + Q(table) + " drop column " + Q(column.name));
  TTableChange c;
  // On SQL Server with a default this is two statements in one transaction; otherwise a single
  // alter runs unwrapped.
  c.text = Transaction(std::move(statements));
  const std::string name = column.name;
  c.check = [name](const std::vector<TEditorColumn>& columns) {
    return FindColumn(columns, name) ? "column " + name + " is still in the table" : std::string();
  };
  return c;
}

TTableChange BuildConvertNulls(std::string_view table, const TEditorColumn& column, std::string_view replacement) {
  // A blank replacement becomes the empty string literal, and any other text enters the SQL as
  // written, untrimmed. Example for column Note: set Note='' where Note is null, with the names
  // quoted.
  std::string value = Trim(replacement).empty() ? std::string("''") : std::string(replacement);
  TTableChange c;
  c.text = "update " + Q(table) + " set " + Q(column.name) + "=" + value + " where " + Q(column.name) + " is null";
  const std::string name = column.name;
  c.check = [name](const std::vector<TEditorColumn>& columns) {
    return FindColumn(columns, name) ? std::string() : "column " + name + " is not in the table";
  };
  return c;
}

TTableChange BuildSetPrimaryKey(std::string_view table, const std::vector<std::string>& columns) {
  std::vector<std::string> names;
  for (const auto& k : columns) {
    if (!IsValidIdentifier(k)) return Refused("Invalid field name: " + RefusedName(k));
    names.push_back(CommandName(k));
  }
  TTableChange c;
  c.text = "dorvan set_primary_key " + CommandName(table) + "|" + Join(names, ",");
  std::vector<std::string> expected;
  for (const auto& k : columns) expected.push_back(EditorNameKey(k));
  c.check = [expected](const std::vector<TEditorColumn>& loaded) {
    std::vector<std::string> keys;
    for (const auto& col : loaded)
      if (col.key) keys.push_back(EditorNameKey(col.name));
    // Sets of name keys are compared, so key order does not matter. An empty list expects no
    // primary key.
    std::set<std::string> a(keys.begin(), keys.end()), b(expected.begin(), expected.end());
    if (a == b) return std::string();
    return expected.empty() ? std::string("the table still has a primary key")
                            : "the primary key is not on " + Join(expected, ",");
  };
  return c;
}

TTableChange BuildForeignKey(std::string_view table, const TEditorColumn& column, std::string_view refTable,
                             std::string_view refColumn) {
  if (!IsValidIdentifier(refTable)) return Refused("Invalid table name: " + RefusedName(refTable));
  if (!IsValidIdentifier(refColumn)) return Refused("Invalid field name: " + RefusedName(refColumn));
  TTableChange c;
  // No check is set, so this change is not verified against the reloaded columns.
  c.text = "dorvan create_foreign_key " + CommandName(table) + "|" + CommandName(column.name) + "|" +
           CommandName(refTable) + "|" + CommandName(refColumn);
  return c;
}

TTableChange BuildRenameTable(std::string_view table, std::string_view newName) {
  if (!IsValidIdentifier(newName)) return Refused("Invalid table name: " + RefusedName(newName));
  // A name with the same name key as the current one is refused as not new.
  if (EditorNameKey(table) == EditorNameKey(newName)) return Refused("Please type a new table name");
  TTableChange c;
  c.text = "dorvan rename_table " + CommandName(table) + "|" + CommandName(newName);
  return c;
}

TTableChange BuildDropTable(std::string_view table) {
  TTableChange c;
  c.text = "drop table " + Q(table);
  return c;
}

}  // namespace dorvan
