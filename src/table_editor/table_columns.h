// A table's columns as the editor shows them, read from the descriptor line
// of get_table_schema2, and the texts the editor writes for a column type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

struct TEditorColumn {
  std::string name;
  std::string type;  // full type text: "nvarchar(MAX)", "decimal(10,2)", "varbinary(16)", "datetime2(3)"
  bool nullable = true;
  bool identity = false;
  bool key = false;
  std::optional<std::string> defaultText;  // as the server keeps it
};

// Reads "name:type[:size|:prec:scale][:REQ][:IDENT][:PK][:DEF=text]" cells
// separated by TAB. "[colon]" in a default is ":" again. Lengths stay in the
// type text ("MAX" and "-1" as "(MAX)"); an empty line gives no columns.
std::vector<TEditorColumn> ParseColumnDescriptors(std::string_view line);

// The type as the editor's row shows it: the type text, plus " identity".
std::string RowTypeText(const TEditorColumn& column);

// What a typed type text becomes on leaving its box: "varchar" or "nvarchar"
// without a complete "(...)" gets its length from the text's digits ("MAX"
// when the text says max; 50 when it has none). Anything else stays.
std::string ApplyTypeTextRule(std::string_view text);

// The types offered in the type boxes, in order.
const std::vector<std::string>& EditorTypesList();

// A table or column name as typed, without its brackets: trimmed, one pair
// of enclosing brackets off with "]]" inside back to "]", trimmed again.
std::string PlainName(std::string_view name);
// A refused name as a message shows it: plain, or as typed when that is empty.
std::string RefusedName(std::string_view name);

// The name the editor compares tables and columns by: plain, lower case.
std::string EditorNameKey(std::string_view name);

}  // namespace dorvan
