// Text building blocks of the schema and structure modes of both pages: the
// name rewriting of CREATE statements, table type names, and the table script
// and column-descriptor formats built from plain column records. Nothing here
// talks to a database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan::gateway {

// ---- names ---------------------------------------------------------------

// How the names of a page's CREATE statements are quoted: SQL Server's
// [brackets], or also SQLite's "double quotes", `backticks` and 'quotes'.
enum class NameQuotes { kBrackets, kSqlite };

// Rewrites the name in an object's CREATE statement (the third word of the
// first line that begins with "create ") to fullName; quoted parts of the
// name are read whole. A fullName without "." is bracketed first; an already
// bracketed one stays.
std::string FixObjectName(std::string_view fullName, std::string_view text,
                          NameQuotes quotes = NameQuotes::kBrackets);
// The same with "[owner].[name]".
std::string FixObjectName(std::string_view owner, std::string_view name,
                          std::string_view text);

// "TT_Name_0123ABCD" -> "Name"; a name without "TT_" stays.
std::string NormalizeTableTypeName(std::string_view name);

// ---- column records and their formats --------------------------------------

bool IsCharType(std::string_view type);     // nvarchar varchar nchar char
bool IsTextType(std::string_view type);     // the four above, ntext, text
bool IsDecimalType(std::string_view type);  // decimal numeric

// One column as the table-details query reports it. Sizes are kept as the
// text the server sent ("-1" for the (max) forms).
struct TableColumnInfo {
  std::string name;
  std::string type;   // lower case SQL type name
  std::string size;   // length of character types, "-1" for (max)
  std::string prec;
  std::string scale;
  std::optional<std::string> collation;
  bool identity = false;
  bool nullable = true;
  std::optional<std::string> defaultText;  // none for "no_def"
};

// "(" + length + ")" with -1 as "MAX".
std::string LengthText(std::string_view size);

// The table script: one line per column and the PRIMARY KEY line.
std::string TableSchemaText(const std::vector<TableColumnInfo>& columns,
                            const std::vector<std::string>& keyColumns,
                            std::string_view databaseCollation);

// The get_table_schema2 line: one descriptor per column, TAB-separated, the
// last TAB and a final "," cut.
std::string ColumnDescriptorLine(const std::vector<TableColumnInfo>& columns,
                                 const std::vector<std::string>& keyColumns);

// One "[table_fields]" line without its line end: table#column#type(...).
std::string TableFieldsLine(std::string_view table, std::string_view column,
                            std::string_view type, std::string_view size,
                            std::string_view prec, std::string_view scale);

// One "[foreign_keys]" line without its line end, one per column pair:
// constraint#child table#child column#parent table#parent column#ordinal,
// names unbracketed, "#" and "%" inside them escaped (util/sections.h).
std::string ForeignKeyLine(std::string_view constraint, std::string_view childTable,
                           std::string_view childColumn, std::string_view parentTable,
                           std::string_view parentColumn, int ordinal);

// A line of 60 "+" and 60 "=" around the head line of one schema-script block.
std::string SchemaBlockHead(std::string_view name, std::string_view typeWord,
                            std::string_view owner);

// Escapes of object texts fetched for the client: "error:" -> "<error :>",
// "warning:" -> "<warning :>".
std::string EscapeMessageMarkers(std::string_view text);

}  // namespace dorvan::gateway
