// The text of each table-editor change, built from the table's definition
// and the page that runs it. Pure functions: the controller puts the text
// into the "Table Changes" memo, where the user sees it before it runs.
//
// Every name written into SQL is bracketed with "]" doubled; names handed to
// a structure command ("dorvan ...") go unbracketed, or bracketed with "]"
// doubled when they hold "[", "]" or "|", and the page takes them apart the
// same way. A change that takes more than one statement runs in one
// transaction, so a failing step leaves the table as it was.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "table_editor/table_columns.h"
#include "util/statement_separator.h"

namespace dorvan {

// Which gateway page runs the text: SQL Server's, or the embedded page over
// an SQLite file (its own rules for identity columns and added columns).
enum class TTablePage { SqlServer, Embedded };

// One new row of the grid (or one `add` line of dorvan-cli table).
struct TNewColumn {
  std::string name;
  std::string type;
  bool allowNulls = true;
  std::string defaultText;
};

// A built change. `error` set: nothing to run, the message says why.
// `check` answers, for the definition reloaded after the change ran, what is
// missing from it ("" when the change is there).
using TChangeCheck = std::function<std::string(const std::vector<TEditorColumn>&)>;

struct TTableChange {
  std::string text;
  std::string error;
  std::vector<std::string> notices;  // rows skipped, shown but not stopping the change
  TChangeCheck check;
};

// A table or column name as a structure command's parameter.
std::string CommandName(std::string_view name);
// "DF_" + table + "_" + column, both unbracketed, blanks as "_".
std::string EditorDefaultName(std::string_view table, std::string_view column);

// The new rows as "create table" (newTable) or as added columns.
TTableChange BuildCreateTable(std::string_view table, const std::vector<TNewColumn>& rows, TTablePage page);
TTableChange BuildAddColumns(std::string_view table, const std::vector<TNewColumn>& rows, TTablePage page);
// The New Field tab.
TTableChange BuildCreateField(std::string_view table, std::string_view name, std::string_view type, bool identity,
                              bool allowNulls, TTablePage page);
// The New Field tab on a table still to be created: the grid row the field
// becomes (the create statement is made from the rows), or the refusal in
// `error`. `rows` are the grid's rows so far; an embedded table takes one
// identity column, of an int type.
struct TNewTableField {
  TNewColumn row;
  std::string error;
};
TNewTableField BuildNewTableField(const std::vector<TNewColumn>& rows, std::string_view name, std::string_view type,
                                  bool identity, bool allowNulls, TTablePage page);
// The Edit Field tab; `column` is the selected column as loaded.
TTableChange BuildRenameField(std::string_view table, const TEditorColumn& column, std::string_view newName);
TTableChange BuildChangeType(std::string_view table, const TEditorColumn& column, std::string_view type,
                             bool identity, bool allowNulls, TTablePage page);
TTableChange BuildSetDefault(std::string_view table, const TEditorColumn& column, std::string_view text);
TTableChange BuildDropDefault(std::string_view table, const TEditorColumn& column);
TTableChange BuildDeleteField(std::string_view table, const TEditorColumn& column, TTablePage page);
TTableChange BuildConvertNulls(std::string_view table, const TEditorColumn& column, std::string_view replacement);
// Replaces the key (an empty list drops it), old and new in one transaction.
TTableChange BuildSetPrimaryKey(std::string_view table, const std::vector<std::string>& columns);
TTableChange BuildForeignKey(std::string_view table, const TEditorColumn& column, std::string_view refTable,
                             std::string_view refColumn);
TTableChange BuildRenameTable(std::string_view table, std::string_view newName);
TTableChange BuildDropTable(std::string_view table);

// Key columns as typed in the key box: comma-separated, trimmed, empties left out.
std::vector<std::string> SplitKeyColumns(std::string_view text);

}  // namespace dorvan
