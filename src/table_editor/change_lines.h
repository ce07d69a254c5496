// Table changes written as text, one action a line, for running the editor
// without a window (dorvan-cli table):
//   add NAME TYPE [null|not null] [default TEXT]
//   rename NAME NEW            type NAME TYPE [identity] [null|not null]
//   default NAME TEXT          drop-default NAME      drop NAME
//   nulls NAME TEXT            key [COL,COL...]       foreign-key NAME TABLE.COLUMN
//   rename-table NEW           drop-table
// A name is plain (up to the next blank; a "]" inside is part of it) or
// bracketed ("]]" for a "]" inside, blanks allowed). Blank lines and lines
// beginning "--" are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "table_editor/table_changes.h"
#include "table_editor/table_columns.h"

namespace dorvan {

enum class TChangeKind {
  Add, Rename, Type, Default, DropDefault, Drop, Nulls, Key, ForeignKey, RenameTable, DropTable
};

struct TChangeLine {
  TChangeKind kind = TChangeKind::Add;
  int lineNumber = 0;
  std::string source;      // the line as written
  std::string name;        // the column (the new table name for rename-table)
  std::string other;       // rename: the new name; foreign-key: the referenced table
  std::string text;        // default / nulls text; foreign-key: the referenced column
  TNewColumn column;       // add
  std::string type;        // type
  bool identity = false;   // type
  int nulls = -1;          // type: -1 kept, 0 not null, 1 null
  std::vector<std::string> keys;
};

// Raises std::invalid_argument naming the line for a line that is not an action.
std::vector<TChangeLine> ParseChangeLines(std::string_view text);

// The columns as a descriptor line, the inverse of ParseColumnDescriptors.
std::string FormatColumnDescriptors(const std::vector<TEditorColumn>& columns);

// What an action does to the columns, for showing later actions' texts
// without running any.
void ApplyChangeLine(const TChangeLine& change, std::vector<TEditorColumn>& columns);

// The definition as dorvan-cli table prints it: a line per column, name, type
// text, "null"/"not null", "identity"/"", default, "key"/"", TAB-separated.
std::string DefinitionText(const std::vector<TEditorColumn>& columns);

}  // namespace dorvan
