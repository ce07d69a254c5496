/*
 * Implements the SQL Server page's schema modes, along with the catalog reads they share with the
 * structure commands and backups. Each read runs SQL from schema_sql.h through QueryRowSet, with
 * values quoted for their place before FillSql inserts them. Each mode builds sectioned text under
 * bracketed headings and writes it with a single page.Write at the end. Two values are kept on the
 * page for later calls: GetDbSchemaMode stores the database collation, and GetDbObjectsMode stores
 * the primary-key list.
 */
#include "gateway_page/mssql/schema_modes.h"

#include "gateway_page/request/gateway_page.h"
#include "gateway_page/text/structure_params.h"
#include "gateway_page/mssql/schema_sql.h"
#include "gateway_page/text/name_quoting.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

// kTableDetails compares s.name = '{0}', so the name is escaped for a quoted literal.
std::string TablesDetailsSql(std::string_view table) {
  return FillSql(mssql::kTableDetails, {EscapeLiteral(table)});
}

}  // namespace

std::vector<TableColumnInfo> ReadTableColumns(GatewayPage& page, std::string_view table) {
  RowSet set = QueryRowSet(page, TablesDetailsSql(table));
  std::vector<TableColumnInfo> columns;
  for (size_t r = 0; r < set.rows.size(); ++r) {
    TableColumnInfo c;
    c.name = set.Str(r, "columnname");
    // Type, size, precision and scale are trimmed; the column name is kept exactly as returned.
    c.type = Trim(set.Str(r, "columntype"));
    c.size = Trim(set.Str(r, "columnsize"));
    c.prec = Trim(set.Str(r, "prec"));
    c.scale = Trim(set.Str(r, "scale"));
    // Get, not Str, so a null collation stays apart from an empty one.
    c.collation = set.Get(r, "collation");
    // The query yields colstat & 1, so only "1" marks an identity column. Nullability works the
    // other way: only "0" makes a column NOT NULL.
    c.identity = Trim(set.Str(r, "is_identity")) == "1";
    c.nullable = Trim(set.Str(r, "c_isnullable")) != "0";
    auto def = set.Get(r, "def_text");
    // The query turns a missing default into the text 'no_def'. That marker leaves defaultText
    // unset, just as a null does.
    if (def && *def != "no_def") c.defaultText = def;
    columns.push_back(std::move(c));
  }
  return columns;
}

std::vector<std::string> GetTablePrimaryKeyList(GatewayPage& page, std::string_view table) {
  // sp_pkeys takes the name inside brackets, so it is escaped for [...].
  RowSet set = QueryRowSet(page, FillSql(mssql::kPkeys, {EscapeBracket(table)}));
  std::vector<std::string> keys;
  for (size_t r = 0; r < set.rows.size(); ++r) keys.push_back(set.Str(r, "column_name"));
  return keys;
}

// For example, keys id and line give "id,line", and a table with no key gives "".
std::string GetTablePrimaryKeys2(GatewayPage& page, std::string_view table) {
  return Join(GetTablePrimaryKeyList(page, table), ",");
}

std::string WriteTableSchemaText3(GatewayPage& page, std::string_view table) {
  // Both lookups get the name after StripObject. The collation passed in is the one
  // GetDbSchemaMode stores, and it reads that before it writes any table block.
  std::string name = StripObject(table);
  auto columns = ReadTableColumns(page, name);
  auto keys = GetTablePrimaryKeyList(page, name);
  return TableSchemaText(columns, keys, page.databaseCollation);
}

std::string SpHelpText(GatewayPage& page, std::string_view objectName) {
  // sp_helptext returns the text split over rows. They are joined in order, with markers escaped
  // in each row, and FixObjectName is given the bracketed object name.
  RowSet set = QueryRowSet(page, FillSql(mssql::kHelpText, {QuoteBracket(StripObject(objectName))}));
  std::string text;
  for (size_t r = 0; r < set.rows.size(); ++r) text += EscapeMessageMarkers(set.Str(r, "Text"));
  return FixObjectName(AddBrackets(objectName), text);
}

std::vector<std::string> ReadUserTables(GatewayPage& page) {
  RowSet set = QueryRowSet(page, mssql::kUserTables);
  std::vector<std::string> names;
  for (size_t r = 0; r < set.rows.size(); ++r) names.push_back(set.Str(r, "name"));
  return names;
}

void GetDatabasesMode(GatewayPage& page) {
  // The databases query is written as a result set named table1.
  page.WriteNamedResultSet("table1", mssql::kDatabases);
}

void GetDbObjectsMode(GatewayPage& page) {
  std::string out = "[objects]\r\n";
  {
    RowSet set = QueryRowSet(page, mssql::kObjects);
    for (size_t r = 0; r < set.rows.size(); ++r) {
      std::string type = Trim(set.Str(r, "type"));
      std::string name = set.Str(r, "name");
      // Table types get their name passed through NormalizeTableTypeName, the same way the schema
      // script names them.
      if (type == "TT") name = NormalizeTableTypeName(name);
      out += type + "," + name + "\r\n";
    }
    out += "\r\n";
  }
  // Cleared first, so a second call replaces the list rather than adding to it. There is one line
  // per user table, for example "orders:id", or "notes:" for a table without a key. Each line
  // costs one sp_pkeys call.
  page.tablesPrimaryKeys.clear();
  for (const auto& table : ReadUserTables(page))
    page.tablesPrimaryKeys += table + ":" + GetTablePrimaryKeys2(page, table) + "\r\n";
  out += "[primary_keys]\r\n" + page.tablesPrimaryKeys + "\r\n";
  {
    RowSet set = QueryRowSet(page, mssql::kTableFields);
    out += "[table_fields]\r\n";
    for (size_t r = 0; r < set.rows.size(); ++r)
      out += TableFieldsLine(set.Str(r, "tablename"), set.Str(r, "columnname"),
                             Trim(set.Str(r, "columntype")), Trim(set.Str(r, "columnsize")),
                             Trim(set.Str(r, "prec")), Trim(set.Str(r, "scale"))) +
             "\r\n";
    out += "\r\n";
  }
  {
    RowSet set = QueryRowSet(page, mssql::kDatabases);
    out += "[databases]\r\n";
    // Unlike the sections before it, [databases] is not closed by an empty line.
    for (size_t r = 0; r < set.rows.size(); ++r) out += set.Str(r, "name") + "\r\n";
  }
  {
    RowSet set = QueryRowSet(page, mssql::kForeignKeys);
    out += "[foreign_keys]\r\n";
    for (size_t r = 0; r < set.rows.size(); ++r) {
      int ordinal = 0;
      // The parse result is ignored; ordinal starts at 0.
      TryParseInt(Trim(set.Str(r, "ordinal")), ordinal);
      out += ForeignKeyLine(set.Str(r, "constraintname"), set.Str(r, "childtable"), set.Str(r, "childcolumn"),
                            set.Str(r, "parenttable"), set.Str(r, "parentcolumn"), ordinal) +
             "\r\n";
    }
  }
  page.Write(out);
}

namespace {

// hasText separates a null text column from an empty one, so DefinitionBody can write its
// placeholder for the null case.
struct SchemaObject {
  std::string name, owner, type, text;
  bool hasText = false;
};

// An empty textColumn means the query has no definition column, and hasText then stays false for
// every object.
std::vector<SchemaObject> ReadObjects(GatewayPage& page, std::string_view sql,
                                      std::string_view nameColumn,
                                      std::string_view ownerColumn,
                                      std::string_view textColumn = {}) {
  RowSet set = QueryRowSet(page, sql);
  std::vector<SchemaObject> objects;
  for (size_t r = 0; r < set.rows.size(); ++r) {
    SchemaObject o;
    o.name = set.Str(r, nameColumn);
    o.owner = set.Str(r, ownerColumn);
    o.type = set.Str(r, "type");
    if (!textColumn.empty()) {
      auto t = set.Get(r, textColumn);
      o.hasText = t.has_value();
      o.text = t.value_or("");
    }
    objects.push_back(std::move(o));
  }
  return objects;
}

// Body of a view, procedure or function: short definitions come with the
// list; long ones are cut by the server, so their whole text is fetched.
std::string DefinitionBody(GatewayPage& page, const SchemaObject& o, std::string_view missing) {
  if (!o.hasText) return std::string(missing);
  // For example, a 5000-character procedure is fetched again in full through sp_helptext, while a
  // 3000-character one uses the listed text with its name rewritten.
  if (Utf8Length(o.text) > 3500) return SpHelpText(page, o.name);
  return FixObjectName(o.owner, o.name, o.text);
}

// Each block is its head, then the body, then an empty line.
void WriteBlock(std::string& out, std::string_view name, std::string_view type,
                std::string_view owner, std::string_view body) {
  out += SchemaBlockHead(name, type, owner);
  out += body;
  out += "\r\n\r\n";
}

}  // namespace

void GetDbSchemaMode(GatewayPage& page) {
  std::string out;
  {
    // The status column of sp_helpdb's first row lists settings separated by ", ", and the
    // Collation= entry is cut out of it. For example, "Status=ONLINE,
    // Collation=Latin1_General_CI_AS, SQLSortOrder=0" gives "Latin1_General_CI_AS".
    RowSet set = QueryRowSet(page, FillSql(mssql::kHelpDb, {EscapeBracket(page.SqlConn().Database())}));
    std::string status = set.Str(0, "status");
    size_t at = status.find("Collation=");
    // Without a Collation= entry, no collation section is written and databaseCollation keeps its
    // earlier value.
    if (at != std::string::npos) {
      std::string rest = status.substr(at);
      size_t end = rest.find(", ");
      if (end != std::string::npos) rest = rest.substr(0, end);
      std::string collation = Trim(ReplaceAll(rest, "Collation=", ""));
      out += "[Database Collation]\r\n" + collation + "\r\n";
      page.databaseCollation = collation;
    }
  }
  out += "[User]\r\n" + page.QueryTextOrEnd(mssql::kUser) + "\r\n\r\n";

  // Tables come after the collation is read, so WriteTableSchemaText3 sees this database's
  // collation.
  for (const auto& o : ReadObjects(page, mssql::kSchemaTables, "name", "owner_name"))
    WriteBlock(out, o.name, "Table", o.owner, WriteTableSchemaText3(page, o.name));
  for (const auto& o :
       ReadObjects(page, mssql::kSchemaViews, "TABLE_NAME", "TABLE_SCHEMA", "VIEW_DEFINITION"))
    WriteBlock(out, o.name, "View", o.owner,
               DefinitionBody(page, o, "--could not retrieve text; probably encrypted view"));
  for (const auto& o : ReadObjects(page, mssql::kSchemaProcedures, "ROUTINE_NAME",
                                   "ROUTINE_SCHEMA", "ROUTINE_DEFINITION"))
    WriteBlock(out, o.name, "Stored Procedure", o.owner,
               DefinitionBody(page, o, "--could not retrieve text; probably CLR stored procedure"));
  for (const auto& o : ReadObjects(page, mssql::kSchemaFunctions, "ROUTINE_NAME",
                                   "ROUTINE_SCHEMA", "ROUTINE_DEFINITION"))
    WriteBlock(out, o.name, "Function", o.owner,
               DefinitionBody(page, o, "--could not retrieve text; probably CLR function"));
  // The block head uses the normalized name, while the column lookup uses the name as stored.
  for (const auto& o : ReadObjects(page, mssql::kSchemaTableTypes, "name", "owner_name"))
    WriteBlock(out, NormalizeTableTypeName(o.name), "TableType", o.owner,
               WriteTableSchemaText3(page, o.name));
  for (const auto& o : ReadObjects(page, mssql::kSchemaXmlCollections, "name", "owner_name"))
    WriteBlock(out, o.name, "XmlSchemaCollection", o.owner, "\r\nxml schema collection\r\n");
  for (const auto& o : ReadObjects(page, mssql::kSchemaOtherObjects, "name", "owner_name")) {
    std::string type = o.type;
    // One-letter type codes get a trailing space, padding them to two characters.
    if (type.size() == 1) type += ' ';
    WriteBlock(out, o.name, type, o.owner, SpHelpText(page, o.name));
  }
  page.Write(out);
}

void GetTableSchemaMode(GatewayPage& page) {
  std::string name = page.Field("object_name");
  std::string sql = FillSql(mssql::kHelp, {QuoteBracket(StripObject(name))});
  auto reader = page.QueryOrEnd(sql);
  // The first result set of sp_help is skipped, because the column list is the second. An object
  // with no second set ends the page with an error.
  if (!reader->NextResult()) {
    reader->Close();
    page.EndWithOnly("error: no column list for object: " + name);
  }
  page.Write("\r\n[table1]\r\n");
  page.WriteResultSet(*reader);
  reader->Close();
}

void GetTableSchemaTsvMode(GatewayPage& page) {
  std::string name = CommandNameParam(page.Field("table_name"));
  auto keys = GetTablePrimaryKeyList(page, name);
  auto columns = ReadTableColumns(page, name);
  // A table that does not exist has no columns: the empty line, which loads
  // as an empty dataset (a new table's starting point).
  page.Write("\r\n[table1]\r\n" + ColumnDescriptorLine(columns, keys));
}

void GetObjectTextMode(GatewayPage& page) {
  std::string name = page.Field("object_name");
  std::string text = SpHelpText(page, name);
  page.Write("\r\n[[ObjectText]]\r\n" + text);
}

}  // namespace dorvan::gateway
