// The schema and object modes of the embedded page (SQLite database files).
#pragma once

namespace dorvan::gateway {

class GatewayPage;

// get_databases: one row, the database file's name.
void EmbeddedGetDatabasesMode(GatewayPage& page);
// get_db_objects: [objects] (tables, views, triggers), [primary_keys],
// [table_fields].
void EmbeddedGetDbObjectsMode(GatewayPage& page);
// get_db_schema: the table blocks, then views and triggers with their text.
void EmbeddedGetDbSchemaMode(GatewayPage& page);
// get_table_schema: the columns of "object_name" as a result table.
void EmbeddedGetTableSchemaMode(GatewayPage& page);
// get_table_schema2: the column-descriptor line of "table_name".
void EmbeddedGetTableSchemaTsvMode(GatewayPage& page);
// get_object_text: the stored CREATE statement of "object_name".
void EmbeddedGetObjectTextMode(GatewayPage& page);

}  // namespace dorvan::gateway
