// The embedded page's catalog: tables, views and triggers of an SQLite
// database file, their columns with SQL Server type names chosen from the
// declared types, keys and defaults, read through the page's connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/db/connection.h"
#include "gateway_page/results/schema_rows.h"
#include "gateway_page/text/schema_text.h"

namespace dorvan::gateway {

class GatewayPage;

// A declared SQLite type as a SQL Server type: lower-case name, length of
// character and binary types ("-1" for the (max) forms), precision, scale.
struct EmbeddedType {
  std::string name;
  std::string size;
  std::string prec;
  std::string scale;
};
EmbeddedType EmbeddedTypeFromDeclared(std::string_view declared);
// The provider type name of the Compact scripts: "NVarChar", "Int", ...
std::string EmbeddedProviderTypeName(std::string_view sqlType);

struct EmbeddedColumn {
  std::string name;
  std::string declared;
  EmbeddedType type;
  bool notNull = false;
  std::optional<std::string> defaultText;
  int keyPosition = 0;  // 1-based position in the primary key; 0 outside it
  bool identity = false;  // the table's row id (INTEGER PRIMARY KEY)
};

struct EmbeddedObject {
  std::string type;  // table, view, trigger, index
  std::string name;
  std::string tableName;
  std::optional<std::string> sql;
};

// The object of that name (names compare without regard to case, as the
// database does); nullopt when there is none.
std::optional<EmbeddedObject> EmbeddedFindObject(GatewayPage& page, std::string_view name,
                                     std::string_view type = {});
// The table of that name, which has its CREATE statement; an unknown one
// ends the request with "error: table not found: " + name.
EmbeddedObject EmbeddedRequireTable(GatewayPage& page, const std::string& name);
// Ends the request with the column-not-found answer when the table has no
// such column (names compare without regard to case).
void EmbeddedRequireColumn(GatewayPage& page, const std::string& table, const std::string& column);
// The object's CREATE statement as the user wrote it: what the dialect
// bridge rewrote (written_text.h) is shown as written.
std::string EmbeddedShownSql(const EmbeddedObject& object);
// An index's CREATE statement as the user wrote it: the page keeps an index
// as "table.name" (SQL Server's index names are per table, SQLite's per
// database), and shows it by its own name. Other texts are returned as they are.
std::string EmbeddedIndexSqlAsWritten(std::string_view table, std::string_view sql);
// User tables in name order (the database's own sqlite_ tables left out).
std::vector<std::string> EmbeddedListTables(GatewayPage& page);
// Every table, view and trigger: tables first, then views, then triggers,
// each by name.
std::vector<EmbeddedObject> EmbeddedListObjects(GatewayPage& page);
// Columns of a table or view in column order.
std::vector<EmbeddedColumn> EmbeddedReadColumns(GatewayPage& page, std::string_view table);
// One column pair of a foreign key as SQLite lists it: the key's number in
// the table (SQLite counts from the last one declared), the pair's place in
// the key, the parent table as the key names it, and the parent column,
// none when the key names no parent columns (it refers to the parent's
// primary key). In the order the keys were declared.
struct EmbeddedForeignKeyColumn {
  int id = 0;
  int seq = 0;
  std::string parentTable;
  std::string column;
  std::optional<std::string> parentColumn;
};
std::vector<EmbeddedForeignKeyColumn> EmbeddedReadForeignKeys(GatewayPage& page, std::string_view table);
// Key columns in key order.
std::vector<std::string> EmbeddedKeyColumns(const std::vector<EmbeddedColumn>& columns);
// The columns as the records the SQL Server formats take.
std::vector<TableColumnInfo> EmbeddedColumnInfos(const std::vector<EmbeddedColumn>& columns);
// The Compact table script.
std::string EmbeddedTableScript(const std::vector<EmbeddedColumn>& columns);

}  // namespace dorvan::gateway
