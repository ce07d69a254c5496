/*
 * Answers the embedded page's schema modes by writing the catalog readers' results in the page's
 * text formats: the database name, the sectioned object list with keys, fields and foreign keys,
 * per-object schema blocks, a table's column list and an object's CREATE text. Each mode reads the
 * catalog afresh through the page. EmbeddedGetDbObjectsMode also leaves the key list in
 * page.tablesPrimaryKeys.
 */
#include "gateway_page/embedded/schema_modes.h"

#include <algorithm>
#include <map>

#include "gateway_page/request/gateway_page.h"
#include "gateway_page/text/structure_params.h"
#include "gateway_page/embedded/catalog.h"
#include "gateway_page/results/memory_reader.h"
#include "gateway_page/text/name_quoting.h"
#include "util/text.h"

namespace dorvan::gateway {

void EmbeddedGetDatabasesMode(GatewayPage& page) {
  // The name comes from the connection string, is quoted as a literal and comes back from SQLite
  // as the one-row result set table1.
  std::string name = EmbeddedDatabaseName(page.connectionString);
  page.WriteNamedResultSet("table1",
                                     "select " + QuoteLiteral(name) + " as name");
}

namespace {

std::string TypeCode(const std::string& type) {
  if (type == "table") return "U";
  if (type == "view") return "V";
  // Every type other than table and view, which in the object list means each trigger, is coded
  // TR.
  return "TR";
}

// The "[foreign_keys]" lines of one table. SQLite's keys have no names: each
// is called FK_<table>_<n>, n counting them in the order they were declared.
// A key naming no parent columns refers to the parent's primary key, read
// from `primaryKeys` (table name in lower case -> key columns in key order);
// a parent without one leaves the parent column empty, as SQLite itself
// could not tell it.
std::string ForeignKeyLines(GatewayPage& page, const EmbeddedObject& table,
                            const std::map<std::string, std::pair<std::string, std::vector<std::string>>>& primaryKeys) {
  const std::vector<EmbeddedForeignKeyColumn> keys = EmbeddedReadForeignKeys(page, table.name);
  int count = 0;
  // Key ids run from 0 up, so the highest id plus one is the number of the table's keys.
  for (const auto& k : keys) count = std::max(count, k.id + 1);
  std::string lines;
  for (const auto& k : keys) {
    std::string parentTable = k.parentTable, parentColumn = k.parentColumn.value_or("");
    auto parent = primaryKeys.find(ToLower(k.parentTable));
    if (parent != primaryKeys.end()) {
      // The parent is shown by the name the table itself has, not as the key spelled it.
      parentTable = parent->second.first;
      const std::vector<std::string>& key = parent->second.second;
      // The parent column is taken from the parent's primary key, at this pair's place, only when
      // the key names none and that place lies inside the key.
      if (!k.parentColumn && k.seq >= 0 && static_cast<size_t>(k.seq) < key.size()) parentColumn = key[k.seq];
    }
    // count - id numbers the keys in declaration order: with three keys, the first declared has id
    // 2 and becomes FK_t_1, and the last has id 0 and becomes FK_t_3. The line's last field is the
    // pair's 1-based place.
    lines += ForeignKeyLine("FK_" + table.name + "_" + std::to_string(count - k.id), table.name, k.column,
                            parentTable, parentColumn, k.seq + 1) +
             "\r\n";
  }
  return lines;
}

}  // namespace

void EmbeddedGetDbObjectsMode(GatewayPage& page) {
  std::vector<EmbeddedObject> objects = EmbeddedListObjects(page);
  std::string out = "[objects]\r\n";
  for (const auto& o : objects) out += TypeCode(o.type) + "," + o.name + "\r\n";
  out += "\r\n";

  // Rebuilt from scratch on each call; it lists key columns in column order, while the map below
  // holds them in key order.
  page.tablesPrimaryKeys.clear();
  std::string fields;
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> primaryKeys;
  for (const auto& o : objects) {
    // Triggers have no columns; views get field lines but no key entry.
    if (o.type == "trigger") continue;
    std::vector<EmbeddedColumn> columns = EmbeddedReadColumns(page, o.name);
    if (o.type == "table") {
      std::vector<std::string> keys;
      for (const auto& c : columns)
        if (c.keyPosition > 0) keys.push_back(c.name);
      page.tablesPrimaryKeys += o.name + ":" + Join(keys, ",") + "\r\n";
      primaryKeys[ToLower(o.name)] = {o.name, EmbeddedKeyColumns(columns)};
    }
    for (const auto& c : columns)
      fields += TableFieldsLine(o.name, c.name, c.type.name, c.type.size, c.type.prec,
                                c.type.scale) + "\r\n";
  }
  out += "[primary_keys]\r\n" + page.tablesPrimaryKeys + "\r\n";
  out += "[table_fields]\r\n" + fields + "\r\n";
  out += "[foreign_keys]\r\n";
  // Foreign keys are written only after every table has been read, so a key can find a parent that
  // comes later in name order.
  for (const auto& o : objects)
    if (o.type == "table") out += ForeignKeyLines(page, o, primaryKeys);
  out += "\r\n";
  page.Write(out);
}

namespace {

std::string ObjectText(const EmbeddedObject& o) {
  return FixObjectName(AddBrackets(o.name), EmbeddedShownSql(o), NameQuotes::kSqlite);
}

}  // namespace

void EmbeddedGetDbSchemaMode(GatewayPage& page) {
  std::vector<EmbeddedObject> objects = EmbeddedListObjects(page);
  std::string out;
  for (const auto& o : objects) {
    std::string body, type;
    if (o.type == "table") {
      type = "Table";
      // A table's block is generated from its columns, not from its stored CREATE text; views and
      // triggers show their text as written, with a trigger's message markers escaped.
      body = EmbeddedTableScript(EmbeddedReadColumns(page, o.name));
    } else if (o.type == "view") {
      type = "View";
      body = ObjectText(o);
    } else {
      type = "TR";
      body = EscapeMessageMarkers(ObjectText(o));
    }
    out += SchemaBlockHead(o.name, type, "") + body + "\r\n\r\n";
  }
  page.Write(out);
}

// The columns of a table like the column list of the SQL Server page.
void EmbeddedGetTableSchemaMode(GatewayPage& page) {
  std::string name = StripObject(page.Field("object_name"));
  auto object = EmbeddedFindObject(page, name);
  // Views pass as well as tables; a trigger's name is answered as not found.
  if (!object || (object->type != "table" && object->type != "view"))
    page.EndWithOnly("error: table not found: " + name);
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (const auto& c : EmbeddedReadColumns(page, object->name)) {
    std::string length = c.type.size.empty() ? "" : c.type.size;
    // Computed is always no and Collation is null; Nullable is yes unless the column is NOT NULL.
    rows.push_back({c.name, c.type.name, "no", length, c.type.prec, c.type.scale,
                    c.notNull ? "no" : "yes", std::nullopt});
  }
  MemoryReader reader(
      {MemoryColumn("Column_name", "nvarchar", 128), MemoryColumn("Type", "nvarchar", 128),
       MemoryColumn("Computed", "varchar", 35), MemoryColumn("Length", "nvarchar", 20),
       MemoryColumn("Prec", "nvarchar", 5), MemoryColumn("Scale", "nvarchar", 5),
       MemoryColumn("Nullable", "varchar", 35), MemoryColumn("Collation", "nvarchar", 128)},
      std::move(rows));
  page.Write("\r\n[table1]\r\n");
  page.WriteResultSet(reader);
}

void EmbeddedGetTableSchemaTsvMode(GatewayPage& page) {
  std::string name = CommandNameParam(page.Field("table_name"));
  auto object = EmbeddedFindObject(page, name);
  // No such table has no columns: the empty line, as on the SQL Server page.
  std::vector<EmbeddedColumn> columns;
  if (object && (object->type == "table" || object->type == "view"))
    columns = EmbeddedReadColumns(page, object->name);
  page.Write("\r\n[table1]\r\n" +
              ColumnDescriptorLine(EmbeddedColumnInfos(columns), EmbeddedKeyColumns(columns)));
}

void EmbeddedGetObjectTextMode(GatewayPage& page) {
  std::string name = StripObject(page.Field("object_name"));
  auto object = EmbeddedFindObject(page, name);
  // Only an object with stored SQL text has any text to show.
  if (!object || !object->sql)
    page.EndWithOnly("error: object not found: " + name);
  page.Write("\r\n[[ObjectText]]\r\n" + EscapeMessageMarkers(ObjectText(*object)));
}

}  // namespace dorvan::gateway
