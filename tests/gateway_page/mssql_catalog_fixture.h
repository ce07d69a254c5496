// What SQL Server answers for a small database "shop": the catalog queries of
// the schema modes with result sets shaped like the server's own (column
// names and types as the server reports them; char(2) type codes padded with
// a blank; sp_pkeys' upper-case column names).
//
//   tables   Customers (Code nchar(10) NOT NULL, Added datetime DEFAULT (getdate()))
//            Orders (Id int IDENTITY primary key, Name nvarchar(100),
//                    Price decimal(18,2) NOT NULL DEFAULT ((0)), Note nvarchar(max))
//   view     vOrders; procedures pLong (3600 characters), pShort, pClr (CLR)
//   function fTotal; table type OrderList; XML schema collection OrderSchema
//   trigger  trOrders; check constraint CK_Orders_Price
//   foreign keys FK_Orders_Customers (Orders.Name, Orders.Note) -> Customers (Code, Added),
//            and "FK_Odd#1" of a table "Odd#Table" whose column "Order%Id" refers to Orders.Id
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fake_connection.h"
#include "gateway_page/mssql/schema_sql.h"
#include "gateway_page/text/schema_text.h"

namespace dorvan::test {

// Builds the table-details query word for word, because answers are registered under their exact
// statement text and a test compares the last logged statement with it. The caller passes the name
// already escaped for the literal: table O'Brien is passed as "O''Brien". For example,
// TableDetailsSql("Orders") ends in "s.name = 'Orders' ORDER BY tablename, c.colid".
inline std::string TableDetailsSql(const std::string& escapedName) {
  return "SELECT s.name tablename, c.name columnname, c.xtype, t.name columntype, "
         "isnull(c.prec, 0) columnsize, c.prec, c.scale, c.collation, c.colstat, c.status, "
         "c.colstat & 1 is_identity, c.length c_length, t.length t_length, c.isnullable "
         "c_isnullable, c.colorder, c.colid, isnull(c_obj.name, '') default_name, c.cdefault, "
         "isnull(sys_c.text, 'no_def') def_text FROM sysobjects s INNER JOIN syscolumns c ON "
         "c.id = s.id LEFT JOIN systypes t ON c.xtype=t.xtype left join sysobjects c_obj on "
         "c_obj.id = c.cdefault left join syscomments sys_c on sys_c.id = c.cdefault WHERE "
         "(t.status=0 or t.xtype=189) and s.name = '" +
         escapedName + "' ORDER BY tablename, c.colid";
}

// Wraps rows in the nineteen columns of the table-details query, in select order, so each row must
// give its values in this order. The default_name column is at index 16, which a test overwrites
// directly.
inline FakeResultSet DetailsSet(std::vector<FakeRow> rows) {
  return Rs({Col("tablename", "nvarchar", 128), Col("columnname", "nvarchar", 128),
             Col("xtype", "tinyint", 1), Col("columntype", "nvarchar", 128),
             Col("columnsize", "smallint", 2), Col("prec", "smallint", 2),
             Col("scale", "int", 4), Col("collation", "nvarchar", 128),
             Col("colstat", "smallint", 2), Col("status", "tinyint", 1),
             Col("is_identity", "int", 4), Col("c_length", "smallint", 2),
             Col("t_length", "smallint", 2), Col("c_isnullable", "int", 4),
             Col("colorder", "smallint", 2), Col("colid", "smallint", 2),
             Col("default_name", "nvarchar", 128), Col("cdefault", "int", 4),
             Col("def_text", "nvarchar", 4000)},
            std::move(rows));
}

// One row of the table-details query; "" as default text means none.
inline FakeRow DetailRow(const std::string& name, const std::string& type,
                         const std::string& size, const std::string& prec,
                         std::optional<std::string> scale, std::optional<std::string> collation,
                         bool identity, bool nullable, const std::string& defaultText,
                         const std::string& defaultName = "") {
  // Every row uses table "T", colid "1" and lengths "4". identity sets both colstat and
  // is_identity to "1". An empty default text gives default_name "", cdefault "0" and def_text
  // "no_def", the value the query's isnull yields when no default exists. Any other text gives
  // cdefault "123" and the given name, which may stay "". For example, ("Price", …, "((0))",
  // "DF_Orders_Price") ends in "DF_Orders_Price", "123", "((0))".
  return {"T", name, "0", type, size, prec, scale, collation, identity ? "1" : "0", "0",
          identity ? "1" : "0", "4", "4", nullable ? "1" : "0", "0", "1",
          defaultText.empty() ? "" : defaultName, defaultText.empty() ? "0" : "123",
          defaultText.empty() ? "no_def" : defaultText};
}

// Shapes an sp_pkeys answer with the server's upper-case column names. KEY_SEQ counts from 1 in
// the order the columns are given, and the key is named "PK_" plus the table. An empty list gives
// the columns with no rows, which stands for a table without a primary key.
inline FakeResultSet PkeysSet(std::vector<std::string> columns, const std::string& table = "T") {
  std::vector<FakeRow> rows;
  int seq = 1;
  for (const auto& c : columns)
    rows.push_back({"shop", "dbo", table, c, std::to_string(seq++), "PK_" + table});
  return Rs({Col("TABLE_QUALIFIER", "nvarchar", 128), Col("TABLE_OWNER", "nvarchar", 128),
             Col("TABLE_NAME", "nvarchar", 128), Col("COLUMN_NAME", "nvarchar", 128),
             Col("KEY_SEQ", "smallint", 2), Col("PK_NAME", "nvarchar", 128)},
            std::move(rows));
}

// Shapes an sp_helptext answer: one row per line in a single Text column. Each line keeps its own
// "\r\n", and the expected bodies show the rows joined as they are.
inline FakeResultSet TextSet(std::vector<std::string> lines) {
  std::vector<FakeRow> rows;
  for (auto& l : lines) rows.push_back({l});
  return Rs({Col("Text", "nvarchar", 255)}, std::move(rows));
}

// Registers an answer for each catalog query of the schema modes against database "shop".
// SchemaMssqlTest calls it in SetUp, and the export test calls it before exporting.
inline void ScriptShopCatalog(FakeDatabase& db) {
  namespace sql = gateway::mssql;
  // The database name appears in "sp_helpdb [shop]" and starts each export file name ("shop_").
  db.database = "shop";
  // sysname columns are reported as nvarchar(128).
  const auto sysname = [](const char* n) { return Col(n, "nvarchar", 128); };

  // The two-character type codes come padded with a blank, and the objects list prints them
  // trimmed ("U,Customers"). The table type is listed by its internal name and shown as
  // "TT,OrderList".
  db.Answer(sql::kObjects,
            {Rs({Col("type", "char", 2), sysname("name"), Col("TypeNumeric", "int", 4)},
                {{"U ", "Customers", "1"}, {"U ", "Orders", "1"}, {"V ", "vOrders", "2"},
                 {"P ", "pLong", "3"}, {"P ", "pShort", "3"}, {"TR", "trOrders", "4"},
                 {"FN", "fTotal", "5"}, {"TT", "TT_OrderList_0123ABCD", "6"}})});
  db.Answer(sql::kUserTables, {Rs({Col("type", "char", 2), sysname("name")},
                                  {{"U ", "Customers"}, {"U ", "Orders"}})});
  // Customers has no key, so its [primary_keys] line ends at the colon. Orders has Id.
  db.Answer("sp_pkeys [Customers]", {PkeysSet({}, "Customers")});
  db.Answer("sp_pkeys [Orders]", {PkeysSet({"Id"}, "Orders")});
  // The table type's key answer is empty and keeps the default table name "T".
  db.Answer("sp_pkeys [TT_OrderList_0123ABCD]", {PkeysSet({})});
  // A size of -1 comes out as MAX (Note, nvarchar(MAX)). Scale is null for character types. The
  // type text takes its size from columnsize for nchar and nvarchar, and precision and scale for
  // decimal(18,2). int and datetime show no size.
  db.Answer(sql::kTableFields,
            {Rs({sysname("tablename"), sysname("columnname"), sysname("columntype"),
                 Col("columnsize", "smallint", 2), Col("prec", "smallint", 2),
                 Col("scale", "int", 4)},
                {{"TT_OrderList_0123ABCD", "Id", "int", "10", "10", "0"},
                 {"Customers", "Code", "nchar", "10", "10", std::nullopt},
                 {"Customers", "Added", "datetime", "23", "23", "3"},
                 {"Orders", "Id", "int", "10", "10", "0"},
                 {"Orders", "Name", "nvarchar", "100", "100", std::nullopt},
                 {"Orders", "Price", "decimal", "18", "18", "2"},
                 {"Orders", "Note", "nvarchar", "-1", "-1", std::nullopt},
                 {"vOrders", "Id", "int", "10", "10", "0"}})});
  db.Answer(sql::kDatabases, {Rs({sysname("name")}, {{"master"}, {"shop"}})});
  // One row per column pair, with ordinal counting within a constraint. The "#" and "%" in the odd
  // names come out as %23 and %25 in the objects list.
  db.Answer(sql::kForeignKeys,
            {Rs({sysname("constraintname"), sysname("childtable"), sysname("childcolumn"), sysname("parenttable"),
                 sysname("parentcolumn"), Col("ordinal", "int", 4)},
                {{"FK_Odd#1", "Odd#Table", "Order%Id", "Orders", "Id", "1"},
                 {"FK_Orders_Customers", "Orders", "Name", "Customers", "Code", "1"},
                 {"FK_Orders_Customers", "Orders", "Note", "Customers", "Added", "2"}})});

  // sp_helpdb answers two result sets. The schema script's [Database Collation] is the Collation=
  // entry of the status text. Code has no collation of its own and is scripted with that one.
  db.Answer("sp_helpdb [shop]",
            {Rs({sysname("name"), Col("db_size", "nvarchar", 13), sysname("owner"),
                 Col("dbid", "smallint", 2), Col("created", "nvarchar", 11),
                 Col("status", "nvarchar", 600), Col("compatibility_level", "tinyint", 1)},
                {{"shop", "     16.00 MB", "sa", "5", "Dec 12 2026",
                  "Status=ONLINE, Updateability=READ_WRITE, UserAccess=MULTI_USER, "
                  "Recovery=SIMPLE, Version=904, Collation=SQL_Latin1_General_CP1_CI_AS, "
                  "SQLSortOrder=52, IsAutoCreateStatistics, IsAutoUpdateStatistics",
                  "150"}}),
             Rs({Col("name", "nchar", 128), Col("fileid", "smallint", 2)},
                {{"shop", "1"}, {"shop_log", "2"}})});
  // A single unnamed column; its value is printed under [User].
  db.Answer(sql::kUser, {Rs({Col("", "nvarchar", 151)}, {{"dbo (id=1)"}})});
  // Each table here becomes a Table block owned by the given owner.
  db.Answer(sql::kSchemaTables,
            {Rs({Col("type", "char", 2), sysname("name"), sysname("owner_name")},
                {{"U ", "Customers", "dbo"}, {"U ", "Orders", "dbo"}})});
  // Added has a named default "(getdate())", and Code has none. Code is NOT NULL, so its
  // descriptor ends in REQ.
  db.Answer(TableDetailsSql("Customers"),
            {DetailsSet({DetailRow("Code", "nchar", "10", "10", std::nullopt, std::nullopt,
                                   false, false, ""),
                         DetailRow("Added", "datetime", "23", "23", "3", std::nullopt, false,
                                   true, "(getdate())", "DF__Customers__Added__1A2B")})});
  // Orders: Id is an identity (IDENT, IDENTITY), Price carries the default "((0))", and Note's
  // size -1 becomes MAX.
  db.Answer(TableDetailsSql("Orders"),
            {DetailsSet({DetailRow("Id", "int", "10", "10", "0", std::nullopt, true, false, ""),
                         DetailRow("Name", "nvarchar", "100", "100", std::nullopt,
                                   "Latin1_General_CI_AS", false, true, ""),
                         DetailRow("Price", "decimal", "18", "18", "2", std::nullopt, false,
                                   false, "((0))", "DF_Orders_Price"),
                         DetailRow("Note", "nvarchar", "-1", "-1", std::nullopt,
                                   "SQL_Latin1_General_CP1_CI_AS", false, true, "")})});
  // The table type's columns are fetched under its internal name and scripted in the OrderList
  // block as "Id int NOT NULL".
  db.Answer(TableDetailsSql("TT_OrderList_0123ABCD"),
            {DetailsSet({DetailRow("Id", "int", "10", "10", "0", std::nullopt, false, false, "")})});

  // The view text keeps its "\r\n" line breaks and an "error:" comment. The schema script keeps
  // that comment and rewrites the name as [dbo].[vOrders].
  db.Answer(sql::kSchemaViews,
            {Rs({sysname("TABLE_CATALOG"), sysname("TABLE_SCHEMA"), sysname("TABLE_NAME"),
                 Col("VIEW_DEFINITION", "nvarchar", 4000), Col("CHECK_OPTION", "varchar", 7),
                 Col("IS_UPDATABLE", "varchar", 3)},
                {{"shop", "dbo", "vOrders",
                  "CREATE VIEW vOrders\r\nAS\r\nSELECT Id FROM Orders -- error: none\r\n", "NONE",
                  "NO"}})});
  // Shared result-set shape for the procedure and function lists.
  const auto routines = [&](std::vector<FakeRow> rows) {
    return Rs({sysname("ROUTINE_SCHEMA"), sysname("ROUTINE_NAME"),
               Col("ROUTINE_TYPE", "nvarchar", 20), Col("ROUTINE_DEFINITION", "nvarchar", 4000)},
              std::move(rows));
  };
  // 31 + 12 + 3570 + 2 = 3615 characters, so substr(0, 4000) leaves the body whole. The schema
  // script takes pLong's text from sp_helptext instead.
  std::string longBody = "CREATE PROCEDURE dbo.pLong AS\r\nSELECT 1 -- " + std::string(3570, 'x') + "\r\n";
  // pClr has a null definition and is scripted with the "could not retrieve text" line.
  db.Answer(sql::kSchemaProcedures,
            {routines({{"dbo", "pLong", "PROCEDURE", longBody.substr(0, 4000)},
                       {"dbo", "pShort", "PROCEDURE", "CREATE PROCEDURE pShort AS SELECT 1"},
                       {"dbo", "pClr", "PROCEDURE", std::nullopt}})});
  // The same body in two rows. The schema script prints it with the name rewritten to [pLong],
  // without the owner.
  db.Answer("sp_helptext [pLong]", {TextSet({"CREATE PROCEDURE dbo.pLong AS\r\n",
                                             "SELECT 1 -- " + std::string(3570, 'x') + "\r\n"})});
  db.Answer(sql::kSchemaFunctions,
            {routines({{"dbo", "fTotal", "FUNCTION",
                        "CREATE FUNCTION dbo.fTotal(@a int) RETURNS int AS BEGIN RETURN @a END"}})});
  db.Answer(sql::kSchemaTableTypes,
            {Rs({sysname("name"), Col("id", "int", 4), Col("xtype", "char", 2),
                 Col("type", "char", 2), sysname("owner_name")},
                {{"TT_OrderList_0123ABCD", "1013578649", "TT", "TT", "dbo"}})});
  // Only owner and name are reported, and the script writes a fixed placeholder body for it.
  db.Answer(sql::kSchemaXmlCollections,
            {Rs({sysname("owner_name"), sysname("name")}, {{"dbo", "OrderSchema"}})});
  // A trigger and a check constraint, whose bodies come from sp_helptext by name.
  db.Answer(sql::kSchemaOtherObjects,
            {Rs({Col("type", "char", 2), sysname("name"), sysname("owner_name")},
                {{"TR", "trOrders", "dbo"}, {"C", "CK_Orders_Price", "dbo"}})});
  // The "warning:" in this text is printed as "<warning :>" by both get_object_text and the schema
  // script.
  db.Answer("sp_helptext [trOrders]",
            {TextSet({"CREATE TRIGGER trOrders ON Orders AFTER INSERT AS\r\n",
                      "PRINT 'warning: x'\r\n"})});
  // The failing-query test replaces this answer with an error.
  db.Answer("sp_helptext [CK_Orders_Price]", {TextSet({"([Price]>=(0))"})});
}

}  // namespace dorvan::test
