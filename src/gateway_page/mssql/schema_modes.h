// The schema and object modes of the SQL Server page (get_databases,
// get_db_objects, get_db_schema, get_table_schema, get_table_schema2,
// get_object_text) and the catalog operations the structure commands and the
// backup steps share with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/results/schema_rows.h"
#include "gateway_page/text/schema_text.h"

namespace dorvan::gateway {

class GatewayPage;

// ---- modes

// get_databases: the names of master..sysdatabases as a result table.
void GetDatabasesMode(GatewayPage& page);
// get_db_objects: the objects list ([objects], [primary_keys],
// [table_fields], [databases]).
void GetDbObjectsMode(GatewayPage& page);
// get_db_schema: the schema script.
void GetDbSchemaMode(GatewayPage& page);
// get_table_schema: the column list of sp_help for "object_name".
void GetTableSchemaMode(GatewayPage& page);
// get_table_schema2: the column-descriptor line of "table_name".
void GetTableSchemaTsvMode(GatewayPage& page);
// get_object_text: the text of "object_name" through sp_helptext.
void GetObjectTextMode(GatewayPage& page);

// ---- catalog operations

// Rows of the table-details query for one table, as column records.
std::vector<TableColumnInfo> ReadTableColumns(GatewayPage& page, std::string_view table);
// The table's primary key columns in key order, from sp_pkeys.
std::vector<std::string> GetTablePrimaryKeyList(GatewayPage& page, std::string_view table);
// The same joined by ","; "" without a key.
std::string GetTablePrimaryKeys2(GatewayPage& page, std::string_view table);
// The table script: one line per column and the PRIMARY KEY line.
std::string WriteTableSchemaText3(GatewayPage& page, std::string_view table);
// The object's text through sp_helptext, markers escaped, name rewritten.
std::string SpHelpText(GatewayPage& page, std::string_view objectName);
// The table names of sysobjects type 'U', in name order.
std::vector<std::string> ReadUserTables(GatewayPage& page);

}  // namespace dorvan::gateway
