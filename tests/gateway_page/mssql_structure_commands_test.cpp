// Structure commands of the SQL Server page against a scripted server: the
// statements in the order they run, quoting, refusals and their answers.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_connection.h"
#include "gateway_page/mssql/schema_sql.h"
#include "gateway_page/text/name_quoting.h"
#include "gateway_page/text/schema_text.h"
#include "page_test_support.h"
#include "mssql_catalog_fixture.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// No catalog is scripted here. Each test answers only the lookups its command sends.
class StructureMssqlTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.Write("dorvan.ini", CredentialsText()); }
  // The settings become the page's app settings, such as backup_root and export_alias_*.
  std::string Run(std::initializer_list<std::pair<std::string, std::string>> plain,
                  std::vector<std::pair<std::string, std::string>> settings = {}) {
    auto r = MakeRequest(dir.path(), plain);
    auto s = std::make_shared<PageSettings>();
    s->appSettings = std::move(settings);
    r.settings = s;
    r.openConnection = db.Opener();
    return RunPage(r);
  }
  // The log is cleared first, so it holds only the statements of this one command.
  std::string Command(const std::string& text) {
    db.log.clear();
    return AfterPreamble(Run({{"mode", "open_sql"}, {"sql", text}}));
  }
  // A missing name adds no row, which is how a column that is not found is signalled. The lookup
  // text is filled with escaped names, as the page sends it.
  void DefaultLookup(const std::string& t, const std::string& c, std::optional<std::string> name) {
    std::vector<FakeRow> rows;
    if (name) rows.push_back({t, c, *name});
    db.Answer(FillSql(mssql::kDefaultLookup, {EscapeLiteral(t), EscapeLiteral(c)}),
              {Rs({Col("tablename", "nvarchar", 128), Col("columnname", "nvarchar", 128),
                   Col("default_name", "nvarchar", 128)},
                  rows)});
  }
  // When exists is false the details set is empty. Otherwise its single row is always
  // decimal(18,2) with the given default name and text.
  void DefaultLookupWithText(const std::string& t, const std::string& c, bool exists,
                             const std::string& defName, const std::string& defText) {
    std::vector<FakeRow> rows;
    if (exists) rows.push_back(DetailRow(c, "decimal", "18", "18", "2", std::nullopt, false, false,
                                         defText, defName));
    db.Answer(FillSql(mssql::kDefaultLookupWithText, {EscapeLiteral(t), EscapeLiteral(c)}),
              {DetailsSet(rows)});
  }
  // The column's type and nullability answer the lookup set_primary_key sends before it makes a
  // column not null.
  void TypeLookup(const std::string& t, const std::string& c, const std::string& type,
                  const std::string& size, const std::string& prec, const std::string& scale,
                  bool nullable) {
    db.Answer(FillSql(mssql::kTypeLookup, {EscapeLiteral(t), EscapeLiteral(c)}),
              {Rs({Col("tablename", "nvarchar", 128), Col("columnname", "nvarchar", 128),
                   Col("xtype", "tinyint", 1), Col("columntype", "nvarchar", 128),
                   Col("columnsize", "smallint", 2), Col("prec", "smallint", 2),
                   Col("scale", "int", 4), Col("length", "smallint", 2),
                   Col("length", "smallint", 2), Col("isnullable", "int", 4)},
                  {{t, c, "106", type, size, prec, scale, "9", "17", nullable ? "1" : "0"}})});
  }
  // With no name there is no row, which stands for a table with no primary key to drop.
  void PrimaryKeyName(const std::string& t, std::optional<std::string> name) {
    std::vector<FakeRow> rows;
    if (name) rows.push_back({*name, "1237579447", "PK"});
    db.Answer(FillSql(mssql::kPrimaryKeyName, {EscapeLiteral(t)}),
              {Rs({Col("name", "nvarchar", 128), Col("id", "int", 4), Col("xtype", "char", 2)},
                  rows)});
  }
  // Keeps the statements that change something, matched by prefix in any case. Lookups and
  // transaction statements are left out.
  std::vector<std::string> Changes() const {
    std::vector<std::string> r;
    for (const auto& s : db.log)
      if (IStartsWith(s, "alter ") || IStartsWith(s, "sp_rename") || IStartsWith(s, "drop ") ||
          IStartsWith(s, "create ") || IStartsWith(s, "insert "))
        r.push_back(s);
    return r;
  }
  TempDir dir;
  FakeDatabase db;
};

// The old default is dropped by its catalog name, and the new one is added as DF_<table>_<column>.
TEST_F(StructureMssqlTest, SetDefaultReplacesTheDefault) {
  DefaultLookup("Orders", "Price", "DF__Orders__Price__2B3F6F97");
  db.unknownSucceeds = true;
  EXPECT_EQ(Command("dorvan set_default [Orders]|[Price]|0"), "");
  EXPECT_EQ(Changes(), (std::vector<std::string>{
                           "alter table [Orders] drop DF__Orders__Price__2B3F6F97",
                           "alter table [Orders] add constraint DF_Orders_Price default 0 for Price"}));
  // An empty default only drops, and a script goes on with its next piece.
  db.log.clear();
  // In exec_sql a "--new command" line splits the script into pieces. An empty default text only
  // drops, and the next piece still runs.
  Run({{"mode", "exec_sql"},
       {"sql", "dorvan set_default [Orders]|[Price]|\r\n--new command\r\nalter table [Orders] drop column [Price]"}});
  EXPECT_EQ(Changes(), (std::vector<std::string>{"alter table [Orders] drop DF__Orders__Price__2B3F6F97",
                                                 "alter table [Orders] drop column [Price]"}));
}

// Each refusal is compared whole and must send no change statement. The lookups are scripted so
// that Nope is not found.
TEST_F(StructureMssqlTest, RefusedCommandsSayWhyAndChangeNothing) {
  DefaultLookup("Orders", "Nope", std::nullopt);
  DefaultLookupWithText("Orders", "Nope", false, "", "");
  struct Case {
    std::string command, answer;
  } cases[] = {
      {"dorvan set_default Orders", "error: usage: dorvan set_default table|column|default_text"},
      {"dorvan set_default Orders|Nope|1", "error: column not found, table=[Orders], field=Nope"},
      {"dorvan rename_column Orders|Nope|Other", "error: column not found, table=[Orders], field=Nope"},
      {"dorvan rename_column Orders|Price", "error: usage: dorvan rename_column table|old_name|new_name"},
      {"dorvan change_column_type Orders|Price|int; drop table Orders",
       "error: invalid column type: int; drop table Orders"},
      {"dorvan rename_table Orders", "error: usage: dorvan rename_table old_name|new_name"},
      {"dorvan set_primary_key", "error: usage: dorvan set_primary_key table|key_columns"},
      {"dorvan create_foreign_key Orders|CustomerId|Customers",
       "error: usage: dorvan create_foreign_key table|column|referenced_table|referenced_column"},
      {"dorvan script_table", "error: usage: dorvan script_table table_name"},
      {"dorvan import_file", "error: usage: dorvan import_file file_name"},
      {"dorvan export_database", "error: usage: dorvan export_database <export_alias>, e.g. m6"},
      {"dorvan export_database m6", "error: unknown export alias m6"},
  };
  for (const auto& c : cases) {
    db.log.clear();
    EXPECT_EQ(Run({{"mode", "open_sql"}, {"sql", c.command}}), c.answer) << c.command;
    EXPECT_TRUE(Changes().empty()) << c.command;
  }
  // A word in capitals is no command: nothing runs, and the answer says so
  // rather than reporting a success.
  EXPECT_EQ(Command("dorvan SET_DEFAULT Orders|Price|0"), "error: unknown structure command: SET_DEFAULT");
  EXPECT_TRUE(db.log.empty());
}

// The brackets come off the table and column only. The last parameter keeps its own brackets and
// "|". The blank in the constraint name becomes "_", and the name is bracketed with "]" doubled.
// An empty default name drops nothing.
TEST_F(StructureMssqlTest, OnlyNamesLoseTheirBracketsAndTheLastParameterTakesTheRest) {
  DefaultLookup("Order Details", "Unit]Price", "");
  db.unknownSucceeds = true;
  EXPECT_EQ(Command("dorvan set_default [Order Details]|[Unit]]Price]|'[n/a]|x'"), "");
  EXPECT_EQ(Changes(), (std::vector<std::string>{
                           "alter table [Order Details] add constraint [DF_Order_Details_Unit]]Price] default "
                           "'[n/a]|x' for [Unit]]Price]"}));
  // def_text "no_def" means the column has no default, so change_column_type sends the alter
  // alone.
  DefaultLookupWithText("T", "c", true, "", "no_def");
  EXPECT_EQ(Command("dorvan change_column_type T|c|varbinary(16) null"), "");
  EXPECT_EQ(Changes(), (std::vector<std::string>{"alter table [T] alter column [c] varbinary(16) null"}));
}

// For set_default the transaction begins after the default lookup, the first logged statement.
// When the add fails, the answer is the error and the log ends in the rollback.
TEST_F(StructureMssqlTest, SetDefaultAndSetPrimaryKeyKeepTheOldWhenTheNewFails) {
  DefaultLookup("Orders", "Price", "DF_Old");
  db.unknownSucceeds = true;
  db.Fail("alter table [Orders] add constraint DF_Orders_Price default nosuch() for Price",
          "'nosuch' is not a recognized built-in function name.");
  EXPECT_TRUE(StartsWith(Command("dorvan set_default Orders|Price|nosuch()"), "error: 'nosuch'"));
  EXPECT_EQ(db.log.at(1), "begin transaction");
  EXPECT_EQ(db.log.back(), "if @@trancount > 0 rollback transaction");

  // For set_primary_key the transaction begins before any lookup, so the old key comes back when
  // the new one fails.
  PrimaryKeyName("Orders", "PK_Old");
  TypeLookup("Orders", "Code", "nvarchar", "10", "10", "0", true);
  db.Fail("alter table [Orders] add constraint PK_Orders primary key (Code)", "duplicate key");
  EXPECT_TRUE(StartsWith(Command("dorvan set_primary_key Orders|Code"), "error: duplicate key"));
  EXPECT_EQ(Changes(), (std::vector<std::string>{"alter table [Orders] drop constraint PK_Old",
                                                 "alter table [Orders] alter column [Code] nvarchar(10) not null",
                                                 "alter table [Orders] add constraint PK_Orders primary key (Code)"}));
  EXPECT_EQ(db.log.front(), "begin transaction");  // before the old key goes
  EXPECT_EQ(db.log.back(), "if @@trancount > 0 rollback transaction");
}

// The default is dropped before the rename and added again under the new column's name.
TEST_F(StructureMssqlTest, RenameColumnKeepsTheDefaultAndRestoresItWhenTheRenameFails) {
  DefaultLookupWithText("Orders", "Price", true, "DF_Custom", "((0))");
  db.unknownSucceeds = true;
  EXPECT_EQ(Command("dorvan rename_column Orders|Price|Cost"), "");
  EXPECT_EQ(Changes(), (std::vector<std::string>{
                           "alter table [Orders] drop DF_Custom",
                           "sp_rename @objname = 'Orders.Price', @newname = 'Cost', @objtype = 'COLUMN'",
                           "alter table [Orders] add constraint DF_Orders_Cost default ((0)) for Cost"}));

  // When the rename fails, the original default is added back under the old column name, and the
  // answer carries the failing statement.
  db.Fail("sp_rename @objname = 'Orders.Price', @newname = 'Id', @objtype = 'COLUMN'",
          "Either the parameter @objname is ambiguous or the claimed @objtype (COLUMN) is wrong.");
  db.log.clear();
  EXPECT_EQ(Run({{"mode", "open_sql"}, {"sql", "dorvan rename_column Orders|Price|Id"}}),
            "error: Either the parameter @objname is ambiguous or the claimed @objtype (COLUMN) is "
            "wrong.\r\n\r\nsql=sp_rename @objname = 'Orders.Price', @newname = 'Id', @objtype = "
            "'COLUMN'");
  EXPECT_EQ(Changes().back(),
            "alter table [Orders] add constraint DF_Orders_Price default ((0)) for Price");

  // def_text "no_def" means no default, whatever the name column holds.
  FakeRow row = DetailRow("Qty", "int", "10", "10", "0", std::nullopt, false, true, "");
  // A default name without a default text sends no default statements.
  row[16] = "DF_Withheld";
  db.Answer(FillSql(mssql::kDefaultLookupWithText, {"Orders", "Qty"}), {DetailsSet({row})});
  EXPECT_EQ(Command("dorvan rename_column Orders|Qty|Amount"), "");
  EXPECT_EQ(Changes(), std::vector<std::string>{
                           "sp_rename @objname = 'Orders.Qty', @newname = 'Amount', @objtype = 'COLUMN'"});
}

// "'" is doubled in the literal of the lookup but kept inside brackets. The constraint name joins
// table and column, turns the blank into "_", and is bracketed.
TEST_F(StructureMssqlTest, ChangeColumnTypeQuotesNamesAndKeepsTheDefault) {
  DefaultLookupWithText("O'Rders", "Unit Price", true, "DF_x", "((1))");
  db.unknownSucceeds = true;
  EXPECT_EQ(Command("dorvan change_column_type O'Rders|[Unit Price]|decimal(12,4) not null"), "");
  EXPECT_EQ(db.log.front(), FillSql(mssql::kDefaultLookupWithText, {"O''Rders", "Unit Price"}));
  EXPECT_EQ(Changes(),
            (std::vector<std::string>{
                "alter table [O'Rders] drop DF_x",
                "alter table [O'Rders] alter column [Unit Price] decimal(12,4) not null",
                "alter table [O'Rders] add constraint [DF_O'Rders_Unit_Price] default ((1)) for [Unit Price]"}));
}

// A size of -1 becomes MAX. Id is already not null and gets no alter. The key column list goes
// through unchanged, blanks included.
TEST_F(StructureMssqlTest, SetPrimaryKeyDropsMakesNotNullAndAdds) {
  PrimaryKeyName("Orders", "PK_Old");
  TypeLookup("Orders", "Code", "decimal", "18", "18", "2", true);
  TypeLookup("Orders", "Name", "nvarchar", "-1", "-1", "", true);
  TypeLookup("Orders", "Id", "int", "10", "10", "0", false);
  db.unknownSucceeds = true;
  EXPECT_EQ(Command("dorvan set_primary_key [Orders]|Code, Name,Id"), "");
  EXPECT_EQ(Changes(), (std::vector<std::string>{
                           "alter table [Orders] drop constraint PK_Old",
                           "alter table [Orders] alter column [Code] decimal(18,2) not null",
                           "alter table [Orders] alter column [Name] nvarchar(MAX) not null",
                           "alter table [Orders] add constraint PK_Orders primary key (Code, Name,Id)"}));
}

// Names, types and default texts read from the catalog go back into SQL as
// what they are: a name stays one name, a number a number, a default one
// parenthesised expression. A crafted catalog value runs nothing.
TEST_F(StructureMssqlTest, CatalogValuesGoBackAsWhatTheyAre) {
  db.unknownSucceeds = true;
  // A catalog default name containing a dot is bracketed as one name.
  DefaultLookup("Orders", "Price", "Victim.x");
  EXPECT_EQ(Command("dorvan set_default Orders|Price|"), "");
  EXPECT_EQ(Changes(), std::vector<std::string>{"alter table [Orders] drop [Victim.x]"});

  // A default text that is not one expression in parentheses is left in place.
  for (const char* text : {"((0)) drop table Victim", "((0));drop table Victim", "(0) + (1)", "((0)) --",
                           "CREATE DEFAULT d AS 0", "('a"}) {
    // Texts that are not a single parenthesised expression are not added again after the rename.
    DefaultLookupWithText("Orders", "Qty", true, "DF_Qty", text);
    EXPECT_EQ(Command("dorvan rename_column Orders|Qty|Amount"), "") << text;
    EXPECT_EQ(Changes(), std::vector<std::string>{
                             "sp_rename @objname = 'Orders.Qty', @newname = 'Amount', @objtype = 'COLUMN'"})
        << text;
  }
  // The quote-aware check sees one expression even with "))" inside the literal, so the whole text
  // is added back.
  DefaultLookupWithText("Orders", "Qty", true, "DF_Qty", "(N'a'')); drop table Victim --')");
  Command("dorvan rename_column Orders|Qty|Amount");
  EXPECT_EQ(Changes().back(),
            "alter table [Orders] add constraint DF_Orders_Amount default (N'a'')); drop table Victim --') for Amount");

  // The catalog key name and type name are each bracketed as one name.
  PrimaryKeyName("Orders", "PK]; drop table Victim --");
  TypeLookup("Orders", "Id", "my type) not null; drop table Victim --", "4", "10", "0", true);
  EXPECT_EQ(Command("dorvan set_primary_key Orders|Id"), "");
  EXPECT_EQ(Changes(), (std::vector<std::string>{
                           "alter table [Orders] drop constraint [PK]]; drop table Victim --]",
                           "alter table [Orders] alter column [Id] [my type) not null; drop table Victim --] not null",
                           "alter table [Orders] add constraint PK_Orders primary key (Id)"}));
  // A size that is not a number stops the command with an error before any change.
  TypeLookup("Orders", "Code", "nvarchar", "10) not null; drop table Victim --", "10", "0", true);
  EXPECT_EQ(Run({{"mode", "set_table_primarykey"}, {"tablename", "Orders"}, {"primarykey", "Code"}}),
            "error: the catalog gave no number: 10) not null; drop table Victim --");
}

// With no existing key and an empty key list, nothing is sent and the answer is empty.
TEST_F(StructureMssqlTest, SetTablePrimaryKeyMode) {
  PrimaryKeyName("Orders", std::nullopt);
  db.log.clear();
  EXPECT_EQ(AfterPreamble(Run({{"mode", "set_table_primarykey"}, {"tablename", "Orders"}, {"primarykey", ""}})), "");
  EXPECT_TRUE(Changes().empty());

  TypeLookup("Orders", "Id", "int", "10", "10", "0", true);
  db.unknownSucceeds = true;
  db.log.clear();
  // The brackets around the table name are accepted.
  Run({{"mode", "set_table_primarykey"}, {"tablename", "[Orders]"}, {"primarykey", "Id"}});
  EXPECT_EQ(Changes(), (std::vector<std::string>{
                           "alter table [Orders] alter column [Id] int not null",
                           "alter table [Orders] add constraint PK_Orders primary key (Id)"}));
}

TEST_F(StructureMssqlTest, SmallCommandsSendTheirStatements) {
  db.unknownSucceeds = true;
  Command("dorvan rename_table [Orders]|Order]s");
  EXPECT_EQ(Changes(), std::vector<std::string>{"sp_rename [Orders], [Orders]"});
  Command("dorvan rename_table Orders|Order Lines");
  EXPECT_EQ(Changes(), std::vector<std::string>{"sp_rename [Orders], [Order Lines]"});
  // The column goes through SafeName, and the referenced table is kept as given. The statement
  // ends in a blank.
  Command("dorvan create_foreign_key Orders|CustomerId|Customers|Id");
  EXPECT_EQ(Changes(), std::vector<std::string>{
                           "alter table [Orders] add foreign key (CustomerId) references Customers(Id) "});
  // The referenced column is bracketed as one name, so the trailing clause stays part of that
  // name.
  Command("dorvan create_foreign_key Orders|Customer Id|dbo.Customers|Id) on delete cascade --");
  EXPECT_EQ(Changes(), std::vector<std::string>{
                           "alter table [Orders] add foreign key ([Customer Id]) references "
                           "dbo.Customers([Id) on delete cascade --]) "});
}

TEST_F(StructureMssqlTest, ShowDefaultsAndScanRows) {
  db.Answer(mssql::kShowDefaults,
            {Rs({Col("tablename", "nvarchar", 128), Col("columnname", "nvarchar", 128),
                 Col("default_name", "nvarchar", 128), Col("xtype", "char", 2)},
                {{"Orders", "Price", "DF_Orders_Price", "D "}})});
  EXPECT_EQ(Command("dorvan show_defaults"),
            "\r\n[table1]\r\n<table><tr style='background-color: #aaaaff'><td>AutoRowId:int"
            "<td>tablename:nvarchar:128<td>columnname:nvarchar:128<td>default_name:nvarchar:128"
            "<td>xtype:char:2<tr><td>1<td>Orders<td>Price<td>DF_Orders_Price<td>D </table>");

  // scan_rows counts each listed table except temp_scan_db_rows itself. It drops and recreates
  // that table, inserts one row per table with "'" doubled, reads kScanResult back and drops the
  // table again.
  db.Answer(mssql::kScanExists, {Rs({Col("", "int", 4)}, {{"245575913"}})});
  db.Answer(mssql::kScanTables, {Rs({Col("table_name", "nvarchar", 128)},
                                    {{"O'Brien"}, {"Orders"}, {"temp_scan_db_rows"}})});
  db.Answer("select count(*) from [O'Brien]", {Rs({Col("", "int", 4)}, {{"3"}})});
  db.Answer("select count(*) from [Orders]", {Rs({Col("", "int", 4)}, {{"12"}})});
  db.Answer(mssql::kScanResult,
            {Rs({Col("table_name", "varchar", 100), Col("rows", "int", 4)},
                {{"O'Brien", "3"}, {"Orders", "12"}})});
  db.unknownSucceeds = true;
  EXPECT_EQ(Command("dorvan scan_rows"),
            "\r\n[table1]\r\n<table><tr style='background-color: #aaaaff'><td>AutoRowId:int"
            "<td>table_name:varchar:100<td>rows:int:4<tr><td>1<td>O'Brien<td>3<tr><td>2<td>Orders"
            "<td>12</table>");
  EXPECT_EQ(Changes(), (std::vector<std::string>{
                           "drop table temp_scan_db_rows",
                           "create table temp_scan_db_rows (table_name varchar(100), rows int)",
                           "insert into temp_scan_db_rows select 'O''Brien', 3",
                           "insert into temp_scan_db_rows select 'Orders', 12",
                           "drop table temp_scan_db_rows"}));
}

// sp_help of a table, as the server answers it.
std::vector<FakeResultSet> HelpSets(std::vector<FakeRow> columns, FakeRow identity,
                                    std::vector<FakeRow> constraints, bool withIndexes = true) {
  // Result sets in sp_help order. The index set is left out when withIndexes is false, and the
  // constraint set only when there are no constraints.
  std::vector<FakeResultSet> sets;
  sets.push_back(Rs({Col("Name", "nvarchar", 128), Col("Owner", "nvarchar", 128),
                     Col("Type", "nvarchar", 31), Col("Created_datetime", "datetime", 8)},
                    {{"Orders", "dbo", "user table", "2026-12-01 10:00:00.000"}}));
  sets.push_back(Rs({Col("Column_name", "nvarchar", 128), Col("Type", "nvarchar", 128),
                     Col("Computed", "varchar", 35), Col("Length", "int", 4),
                     Col("Prec", "char", 5), Col("Scale", "char", 5), Col("Nullable", "varchar", 35),
                     Col("TrimTrailingBlanks", "varchar", 35),
                     Col("FixedLenNullInSource", "varchar", 35), Col("Collation", "nvarchar", 128)},
                    std::move(columns)));
  sets.push_back(Rs({Col("Identity", "nvarchar", 128), Col("Seed", "numeric", 38),
                     Col("Increment", "numeric", 38), Col("Not For Replication", "int", 4)},
                    {std::move(identity)}));
  sets.push_back(Rs({Col("RowGuidCol", "nvarchar", 128)}, {{"No rowguidcol column defined."}}));
  sets.push_back(Rs({Col("Data_located_on_filegroup", "nvarchar", 128)}, {{"PRIMARY"}}));
  if (withIndexes)
    sets.push_back(Rs({Col("index_name", "nvarchar", 128), Col("index_description", "varchar", 210),
                       Col("index_keys", "nvarchar", 2126)},
                      {{"PK_Orders", "clustered, unique, primary key located on PRIMARY", "Id"}}));
  if (!constraints.empty())
    sets.push_back(Rs({Col("constraint_type", "nvarchar", 146), Col("constraint_name", "nvarchar", 128),
                       Col("delete_action", "nvarchar", 9), Col("update_action", "nvarchar", 9),
                       Col("status_enabled", "varchar", 8), Col("status_for_replication", "varchar", 19),
                       Col("constraint_keys", "nvarchar", 2126)},
                      std::move(constraints)));
  return sets;
}

FakeRow HelpColumn(const char* name, const char* type, const char* length, const char* prec,
                   const char* scale, const char* nullable, std::optional<std::string> collation) {
  // Computed is always "no", and both trim columns read "(n/a)".
  return {name, type, "no", length, prec, scale, nullable, "(n/a)", "(n/a)", collation};
}

// nvarchar length 200 is scripted as 100 characters and -1 as MAX. The int identity gets
// IDENTITY(seed,increment). The REFERENCES continuation row adds no line.
TEST_F(StructureMssqlTest, ScriptTableFromSpHelp) {
  db.Answer("sp_help [Orders]",
            HelpSets({HelpColumn("Id", "int", "4", "10   ", "0    ", "no", std::nullopt),
                      HelpColumn("Name", "nvarchar", "200", "     ", "     ", "yes", "Latin1_General_CI_AS"),
                      HelpColumn("Note", "nvarchar", "-1", "     ", "     ", "yes", std::nullopt),
                      HelpColumn("Price", "decimal", "9", "18   ", "2    ", "no", std::nullopt),
                      HelpColumn("CustomerId", "int", "4", "10   ", "0    ", "yes", std::nullopt)},
                     {"Id", "1", "1", "0"},
                     {{"DEFAULT on column Price", "DF_Orders_Price", "(n/a)", "(n/a)", "(n/a)", "(n/a)", "((0))"},
                      {"FOREIGN KEY", "FK_Orders_Customers", "No Action", "No Action", "Enabled",
                       "Is_For_Replication", "CustomerId"},
                      {" ", " ", " ", " ", " ", " ", "REFERENCES shop.dbo.Customers (Id)"},
                      {"PRIMARY KEY (clustered)", "PK_Orders", "(n/a)", "(n/a)", "(n/a)", "(n/a)", "Id"}}));
  EXPECT_EQ(Command("dorvan script_table [Orders]"),
            "[message]\r\n"
            "Id int IDENTITY(1,1) NOT NULL\r\n"
            "Name nvarchar(100) NULL COLLATE Latin1_General_CI_AS\r\n"
            "Note nvarchar(MAX) NULL COLLATE\r\n"
            "Price decimal NOT NULL DEFAULT ((0)) (18 ,2 )\r\n"
            "CustomerId int NULL\r\n"
            "PRIMARY KEY (clustered) fields: Id\r\n"
            "\r\n"
            "DEFAULT on column Price DF_Orders_Price ((0))\r\n"
            "FOREIGN KEY FK_Orders_Customers\r\n"
            "PRIMARY KEY (clustered) PK_Orders\r\n");
}

// A bigint identity column gets no IDENTITY. Without index and constraint sets the answer holds
// only the columns.
TEST_F(StructureMssqlTest, ScriptTableRefusals) {
  // A bigint identity is not marked; a table without indexes and constraints.
  db.Answer("sp_help [Logs]",
            HelpSets({HelpColumn("Big", "bigint", "8", "19   ", "0    ", "no", std::nullopt)},
                     {"Big", "1", "1", "0"}, {}, false));
  EXPECT_EQ(Command("dorvan script_table Logs"), "[message]\r\nBig bigint NOT NULL\r\n");
  // CHECK constraints are refused by name together with the table.
  db.Answer("sp_help [Checked]",
            HelpSets({HelpColumn("Price", "int", "4", "10   ", "0    ", "no", std::nullopt)},
                     {"No identity column defined.", std::nullopt, std::nullopt, std::nullopt},
                     {{"CHECK on column Price", "CK_Price", "(n/a)", "(n/a)", "Enabled", "Is_For_Replication",
                       "([Price]>=(0))"}}));
  EXPECT_EQ(Run({{"mode", "open_sql"}, {"sql", "dorvan script_table Checked"}}),
            "error: unknown constraint_type: CHECK on column Price, table: [Checked]");
  // A default on a column sp_help does not list is refused.
  db.Answer("sp_help [Odd]",
            HelpSets({HelpColumn("Price", "int", "4", "10   ", "0    ", "no", std::nullopt)},
                     {"No identity column defined.", std::nullopt, std::nullopt, std::nullopt},
                     {{"DEFAULT on column Cost", "DF_Cost", "(n/a)", "(n/a)", "(n/a)", "(n/a)", "((0))"}}));
  EXPECT_EQ(Run({{"mode", "open_sql"}, {"sql", "dorvan script_table Odd"}}),
            "error: could not find field name, table=[Odd], field=Cost");
}

TEST_F(StructureMssqlTest, ImportFileReadsOnlyInsideThePageFolder) {
  // Each line of the file runs as its own statement, and a backslash path inside the page folder
  // is accepted.
  dir.Write("data/load.sql", "INSERT INTO [T] VALUES (1)\r\nINSERT INTO [T] VALUES (2)\r\n");
  db.unknownSucceeds = true;
  EXPECT_EQ(Command("dorvan import_file data\\load.sql"), "");
  EXPECT_EQ(Changes(), (std::vector<std::string>{"INSERT INTO [T] VALUES (1)", "INSERT INTO [T] VALUES (2)"}));
  EXPECT_EQ(Run({{"mode", "open_sql"}, {"sql", "dorvan import_file ../../etc/passwd"}}),
            "error: import_file reads only files inside the page folder: ../../etc/passwd");
  EXPECT_EQ(Run({{"mode", "open_sql"}, {"sql", "dorvan import_file /etc/passwd"}}),
            "error: import_file reads only files inside the page folder: /etc/passwd");
  // A missing file is reported with its full path under the page folder.
  EXPECT_EQ(Run({{"mode", "open_sql"}, {"sql", "dorvan import_file missing.sql"}}),
            "error: file not found: " + (dir.path() / "missing.sql").string());
}

// "local" is the folder "exports" under the backup root (here the page
// folder), where any gateway sharing the root finds the file.
TEST_F(StructureMssqlTest, ExportDatabaseWritesEveryTableUnderTheBackupRoot) {
  ScriptShopCatalog(db);
  // A tab inside a value is written as <dorvan:tab>, and a null as an empty field.
  db.Answer("select * from Customers",
            {Rs({Col("Code", "nchar", 10), Col("Added", "datetime", 8)},
                {{"A1", "2026-12-01 10:11:12.123"}, {"B\t2", std::nullopt}})});
  db.Answer("select * from Orders", {Rs({Col("Id", "int", 4)}, {})});
  std::string answer = AfterPreamble(
      Run({{"mode", "open_sql"}, {"sql", "dorvan export_database local"}}, {{"backup_root", "."}}));
  ASSERT_TRUE(StartsWith(answer, "\r\n[table1]\r\n")) << answer;
  auto p = answer.find("exported ok. fn=");
  ASSERT_NE(p, std::string::npos) << answer;
  // 16 is the length of "exported ok. fn=", and the path runs up to "</table>".
  std::string path = answer.substr(p + 16, answer.find("</table>") - p - 16);
  EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path() / "exports");
  std::string name = std::filesystem::path(path).filename().string();
  EXPECT_TRUE(StartsWith(name, "shop_") && EndsWith(name, ".db_bak")) << name;
  std::string text = dir.Read("exports/" + name);
  // The body starts after the first empty line, past the start date/time section.
  auto body = text.substr(text.find("\r\n\r\n") + 4);
  EXPECT_TRUE(StartsWith(text, "[export start date/time]\r\n")) << text;
  EXPECT_EQ(body,
            "[list of tables]\r\nCustomers\r\nOrders\r\n\r\n\r\n"
            "[Customers]\r\nCode:nchar:10\tAdded:datetime:8\r\nA1\t2026-12-01 10:11:12.123\r\n"
            "B<dorvan:tab>2\t\r\n\r\n"
            "[Orders]\r\nId:int:4\r\n\r\n");

  // Other aliases name a folder below the page folder in web.config.
  std::filesystem::create_directories(dir.path() / "exports");
  db.log.clear();
  // An alias maps to its folder through the export_alias_<alias> setting. A folder that leaves the
  // page folder is refused, and the 59-character prefix is the message without the path.
  auto r = Run({{"mode", "open_sql"}, {"sql", "dorvan export_database m6"}},
               {{"export_alias_m6", "exports"}});
  EXPECT_NE(r.find("exported ok. fn=" + (dir.path() / "exports").string() + "/shop_"),
            std::string::npos) << r;
  EXPECT_EQ(Run({{"mode", "open_sql"}, {"sql", "dorvan export_database m6"}},
                {{"export_alias_m6", "../elsewhere"}})
                .substr(0, 59),
            "error: export_database writes only inside the page folder: ");
}

}  // namespace
