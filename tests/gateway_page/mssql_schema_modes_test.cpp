// The SQL Server page's schema and object modes against a scripted server:
// the exact statements it sends and the answers to the character.
#include <gtest/gtest.h>

#include "fake_connection.h"
#include "gateway_page/text/name_quoting.h"
#include "gateway_page/text/schema_text.h"
#include "page_test_support.h"
#include "mssql_catalog_fixture.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// Each test gets a temporary page folder holding dorvan.ini credentials and the full shop catalog.
class SchemaMssqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("dorvan.ini", CredentialsText());
    ScriptShopCatalog(db);
  }
  // Builds a request from plain parameters and routes every connection to the scripted database.
  std::string Run(std::initializer_list<std::pair<std::string, std::string>> plain) {
    auto r = MakeRequest(dir.path(), plain);
    r.openConnection = db.Opener();
    return RunPage(r);
  }
  TempDir dir;
  FakeDatabase db;
};

// Frames one object of the schema script: 60 '+', the OBJECT/TYPE/OWNER line, 60 '=', the body,
// then an empty line.
std::string Block(const std::string& name, const std::string& type, const std::string& owner,
                  const std::string& body) {
  return std::string(60, '+') + "\r\nOBJECT: " + name + " TYPE: " + type + " OWNER: " + owner +
         "\r\n" + std::string(60, '=') + "\r\n" + body + "\r\n\r\n";
}

// The sections come in a fixed order. [databases] is not followed by an empty line, and
// [foreign_keys] ends the answer.
TEST_F(SchemaMssqlTest, ObjectsListHasItsFiveSections) {
  std::string answer = AfterPreamble(Run({{"mode", "get_db_objects"}}));
  EXPECT_EQ(answer,
            "[objects]\r\n"
            "U,Customers\r\nU,Orders\r\nV,vOrders\r\nP,pLong\r\nP,pShort\r\nTR,trOrders\r\n"
            "FN,fTotal\r\nTT,OrderList\r\n\r\n"
            "[primary_keys]\r\nCustomers:\r\nOrders:Id\r\n\r\n"
            "[table_fields]\r\n"
            "TT_OrderList_0123ABCD#Id#int\r\nCustomers#Code#nchar(10)\r\n"
            "Customers#Added#datetime\r\nOrders#Id#int\r\nOrders#Name#nvarchar(100)\r\n"
            "Orders#Price#decimal(18,2)\r\nOrders#Note#nvarchar(MAX)\r\nvOrders#Id#int\r\n\r\n"
            "[databases]\r\nmaster\r\nshop\r\n"
            // one line per column pair; "#" and "%" of names escaped
            "[foreign_keys]\r\n"
            "FK_Odd%231#Odd%23Table#Order%25Id#Orders#Id#1\r\n"
            "FK_Orders_Customers#Orders#Name#Customers#Code#1\r\n"
            "FK_Orders_Customers#Orders#Note#Customers#Added#2\r\n");
}

// Groups follow the order tables, views, procedures, functions, table types, XML schema
// collections, other objects. Here decimal is written "decimal (18,2)". A table block gets its
// "PRIMARY KEY:" line only when sp_pkeys returned columns.
TEST_F(SchemaMssqlTest, SchemaScriptWritesEveryGroupInOrder) {
  std::string answer = AfterPreamble(Run({{"mode", "get_db_schema"}}));
  std::string expected =
      "[Database Collation]\r\nSQL_Latin1_General_CP1_CI_AS\r\n"
      "[User]\r\ndbo (id=1)\r\n\r\n" +
      Block("Customers", "Table", "dbo",
            "Code nchar(10) NOT NULL COLLATE SQL_Latin1_General_CP1_CI_AS\r\n"
            "Added datetime NULL DEFAULT (getdate())\r\n") +
      Block("Orders", "Table", "dbo",
            "Id int IDENTITY NOT NULL\r\n"
            "Name nvarchar(100) NULL COLLATE Latin1_General_CI_AS\r\n"
            "Price decimal (18,2) NOT NULL DEFAULT ((0))\r\n"
            "Note nvarchar(MAX) NULL COLLATE SQL_Latin1_General_CP1_CI_AS\r\n"
            "\r\nPRIMARY KEY: Id\r\n") +
      // a view's "error:" stays as the server sent it in the schema script
      Block("vOrders", "View", "dbo",
            "CREATE VIEW [dbo].[vOrders]\nAS\r\nSELECT Id FROM Orders -- error: none\r\n") +
      // long: fetched through sp_helptext and named without the owner
      Block("pLong", "Stored Procedure", "dbo",
            "CREATE PROCEDURE [pLong] AS\r\nSELECT 1 -- " + std::string(3570, 'x') + "\r\n") +
      Block("pShort", "Stored Procedure", "dbo", "CREATE PROCEDURE [dbo].[pShort] AS SELECT 1") +
      Block("pClr", "Stored Procedure", "dbo",
            "--could not retrieve text; probably CLR stored procedure") +
      Block("fTotal", "Function", "dbo",
            "CREATE FUNCTION [dbo].[fTotal](@a int) RETURNS int AS BEGIN RETURN @a END") +
      Block("OrderList", "TableType", "dbo", "Id int NOT NULL\r\n") +
      Block("OrderSchema", "XmlSchemaCollection", "dbo", "\r\nxml schema collection\r\n") +
      Block("trOrders", "TR", "dbo",
            "CREATE TRIGGER [trOrders] ON Orders AFTER INSERT AS\r\nPRINT '<warning :> x'\r\n") +
      Block("CK_Orders_Price", "C ", "dbo", "([Price]>=(0))");
  EXPECT_EQ(answer, expected);
}

// The answer is compared whole, without AfterPreamble. Once the query fails, only the error and
// the failing statement come back.
TEST_F(SchemaMssqlTest, SchemaScriptStopsAtAFailingQuery) {
  db.Fail("sp_helptext [CK_Orders_Price]", "There is no text for object 'CK_Orders_Price'.");
  EXPECT_EQ(Run({{"mode", "get_db_schema"}}),
            "error: There is no text for object 'CK_Orders_Price'.\r\n\r\n"
            "sql=sp_helptext [CK_Orders_Price]");
}

// Descriptors are tab-separated name:type, then size and scale when present, then REQ, IDENT, PK
// and DEF=text. The table name is accepted with or without brackets.
TEST_F(SchemaMssqlTest, ColumnDescriptorLine) {
  EXPECT_EQ(AfterPreamble(Run({{"mode", "get_table_schema2"}, {"table_name", "[Orders]"}})),
            "\r\n[table1]\r\n"
            "Id:int:REQ:IDENT:PK\tName:nvarchar:100\tPrice:decimal:18:2:REQ:DEF=((0))\t"
            "Note:nvarchar:MAX");
  EXPECT_EQ(AfterPreamble(Run({{"mode", "get_table_schema2"}, {"table_name", "Customers"}})),
            "\r\n[table1]\r\nCode:nchar:10:REQ\tAdded:datetime:DEF=(getdate())");
}

// A varbinary length of -1 prints as MAX. datetime2 and time print their scale, which stays at 0
// for time.
TEST_F(SchemaMssqlTest, ColumnDescriptorKeepsBinaryLengthsAndFractionalSeconds) {
  // Without them a column's type text loses its length, and restating the
  // type (a change of nullability alone) would change it.
  db.Answer("sp_pkeys [Files]", {PkeysSet({})});
  db.Answer(TableDetailsSql("Files"),
            {DetailsSet({DetailRow("Hash", "varbinary", "16", "16", "0", std::nullopt, false, false, ""),
                         DetailRow("Body", "varbinary", "-1", "-1", "0", std::nullopt, false, true, ""),
                         DetailRow("At", "datetime2", "27", "27", "3", std::nullopt, false, true, ""),
                         DetailRow("Span", "time", "16", "16", "0", std::nullopt, false, true, "")})});
  EXPECT_EQ(AfterPreamble(Run({{"mode", "get_table_schema2"}, {"table_name", "Files"}})),
            "\r\n[table1]\r\nHash:varbinary:16:REQ\tBody:varbinary:MAX\tAt:datetime2:3\tSpan:time:0");
}

// An empty details answer leaves only the section header.
TEST_F(SchemaMssqlTest, ColumnDescriptorOfUnknownTableIsTheEmptyLine) {
  db.Answer("sp_pkeys [Nope]", {PkeysSet({})});
  db.Answer(TableDetailsSql("Nope"), {DetailsSet({})});
  EXPECT_EQ(AfterPreamble(Run({{"mode", "get_table_schema2"}, {"table_name", "Nope"}})), "\r\n[table1]\r\n");
}

TEST_F(SchemaMssqlTest, ObjectTextEscapesMarkersAndRewritesTheName) {
  EXPECT_EQ(AfterPreamble(Run({{"mode", "get_object_text"}, {"object_name", "trOrders"}})),
            "\r\n[[ObjectText]]\r\n"
            "CREATE TRIGGER [trOrders] ON Orders AFTER INSERT AS\r\nPRINT '<warning :> x'\r\n");
}

// With unknownSucceeds false, a statement without a scripted answer fails. The expected output
// therefore proves the page sent exactly the escaped text: "]" doubled inside brackets, "'"
// doubled inside the literal. sp_pkeys takes the name in brackets and leaves "'" as it is.
TEST_F(SchemaMssqlTest, NamesFromRequestsCannotChangeTheStatement) {
  db.unknownSucceeds = false;
  // "]" doubled inside the brackets: the name selects one object only.
  db.Answer("sp_helptext [dbo.x]]; drop table Orders; --]",
            {Rs({Col("Text", "nvarchar", 255)}, {{"CREATE VIEW v AS SELECT 1"}})});
  EXPECT_EQ(AfterPreamble(Run({{"mode", "get_object_text"},
                                 {"object_name", "dbo.x]; drop table Orders; --"}})),
            "\r\n[[ObjectText]]\r\nCREATE VIEW [dbo.x]; drop table Orders; --] AS SELECT 1");
  // "'" doubled inside the literal.
  db.Answer("sp_pkeys [O'Brien]", {PkeysSet({})});
  db.Answer(TableDetailsSql("O''Brien"),
            {DetailsSet({DetailRow("A", "int", "10", "10", "0", std::nullopt, false, true, "")})});
  EXPECT_EQ(AfterPreamble(Run({{"mode", "get_table_schema2"}, {"table_name", "O'Brien"}})),
            "\r\n[table1]\r\nA:int");
  EXPECT_EQ(db.log.back(), TableDetailsSql("O''Brien"));
}

// Only sp_help's second result set becomes the table. Header cells read name:type:size, and
// AutoRowId numbers the rows from 1.
TEST_F(SchemaMssqlTest, TableColumnsAndDatabases) {
  db.Answer("sp_help [Orders]",
            {Rs({Col("Name", "nvarchar", 128), Col("Owner", "nvarchar", 128)}, {{"Orders", "dbo"}}),
             Rs({Col("Column_name", "nvarchar", 128), Col("Type", "nvarchar", 128),
                 Col("Length", "int", 4)},
                {{"Id", "int", "4"}, {"Name", "nvarchar", "200"}})});
  EXPECT_EQ(AfterPreamble(Run({{"mode", "get_table_schema"}, {"object_name", "Orders"}})),
            "\r\n[table1]\r\n<table><tr style='background-color: #aaaaff'><td>AutoRowId:int"
            "<td>Column_name:nvarchar:128<td>Type:nvarchar:128<td>Length:int:4"
            "<tr><td>1<td>Id<td>int<td>4<tr><td>2<td>Name<td>nvarchar<td>200</table>");
  EXPECT_EQ(AfterPreamble(Run({{"mode", "get_databases"}})),
            "\r\n[table1]\r\n<table><tr style='background-color: #aaaaff'><td>AutoRowId:int"
            "<td>name:nvarchar:128<tr><td>1<td>master<tr><td>2<td>shop</table>");
}

// ---- pure text functions ---------------------------------------------------

TEST(SchemaText, FixObjectName) {
  // The name after CREATE PROCEDURE/VIEW/FUNCTION is replaced by the full name, matching any case
  // and runs of blanks, bracketed names included. In the first case the "\r" right after the name
  // is dropped. ALTER, and text where nothing follows the name, stay unchanged.
  struct Case {
    std::string full, text, expected;
  } cases[] = {
      {"[dbo].[Foo]", "CREATE PROCEDURE dbo.Foo\r\nAS", "CREATE PROCEDURE [dbo].[Foo]\nAS"},
      {"Foo", "-- head\r\ncreate   view  Foo AS x", "-- head\r\ncreate   view  [Foo] AS x"},
      {"[f]", "CREATE FUNCTION f(@a int) RETURNS int", "CREATE FUNCTION [f](@a int) RETURNS int"},
      {"[v]", "CREATE VIEW [my view] AS SELECT 1", "CREATE VIEW [v] AS SELECT 1"},
      {"[v]", "ALTER VIEW v AS SELECT 1", "ALTER VIEW v AS SELECT 1"},
      {"[v]", "CREATE VIEW v", "CREATE VIEW v"},
  };
  for (const auto& c : cases) EXPECT_EQ(FixObjectName(c.full, c.text), c.expected) << c.text;
  // The owner-and-name overload writes both parts bracketed and also matches PROC.
  EXPECT_EQ(FixObjectName("dbo", "Foo", "CREATE PROC Foo AS"), "CREATE PROC [dbo].[Foo] AS");
}

// NormalizeTableTypeName drops "TT_" and the trailing "_suffix", and "TT_x" without a suffix
// yields "". SafeName brackets only names that need it and doubles "]". SafeNameList handles each
// item and keeps the separators. FillSql does not rescan inserted text, so an inserted "{1}"
// stays.
TEST(SchemaText, NormalizeTableTypeNameAndQuoting) {
  EXPECT_EQ(NormalizeTableTypeName("TT_OrderList_0123ABCD"), "OrderList");
  EXPECT_EQ(NormalizeTableTypeName("Orders"), "Orders");
  EXPECT_EQ(NormalizeTableTypeName("TT_x"), "");
  EXPECT_EQ(SafeName("Orders"), "Orders");
  EXPECT_EQ(SafeName("dbo.Orders"), "dbo.Orders");
  EXPECT_EQ(SafeName("[dbo].[Order Lines]"), "[dbo].[Order Lines]");
  EXPECT_EQ(SafeName("Order Lines"), "[Order Lines]");
  EXPECT_EQ(SafeName("a]; drop table x --"), "[a]]; drop table x --]");
  EXPECT_EQ(SafeNameList("Id, Code"), "Id, Code");
  EXPECT_EQ(SafeNameList("Id,Order No"), "Id,[Order No]");
  EXPECT_EQ(FillSql("a {0} b {1}", {"{1}", "x"}), "a {1} b x");
}

}  // namespace
