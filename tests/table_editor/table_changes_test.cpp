// The texts of the editor's changes on both pages.
#include <gtest/gtest.h>

#include "table_editor/table_changes.h"

namespace dorvan {
namespace {

// The two targets; the same input produces different statement texts on each.
constexpr auto kMs = TTablePage::SqlServer;
constexpr auto kCe = TTablePage::Embedded;

// A column as the editor holds it, of type int, with a default only when def is given: Col("c")
// has none, Col("c", "((0))") has one.
TEditorColumn Col(std::string name, std::optional<std::string> def = {}) {
  TEditorColumn c;
  c.name = std::move(name);
  c.type = "int";
  c.defaultText = std::move(def);
  return c;
}

// Each case pairs a builder call with the exact text it must produce: lines are joined with CRLF,
// and changes of several statements are split by "--new command" lines inside begin and commit
// transaction.
TEST(TableChangesTest, TextsOfEachAction) {
  struct Case {
    const char* what;
    TTableChange change;
    const char* text;
  };
  // Going by the expected texts, a row's third value false gives not null and true gives null, and
  // its fourth is the default text, as "0" gives default 0.
  const Case cases[] = {
      {"add with default",
       BuildAddColumns("Orders", {{"Price", "money", false, "0"}}, kMs),
       "alter table [Orders] add \r\n[Price] money not null constraint [DF_Orders_Price] default 0"},
      {"identity is not null",
       BuildAddColumns("Orders", {{"Id", "int identity", true, ""}}, kMs),
       "alter table [Orders] add \r\n[Id] int identity not null"},
      {"two adds on SQL Server: one statement",
       BuildAddColumns("Order Details", {{"a", "int", true, ""}, {"b", "nvarchar(MAX)", true, ""}}, kMs),
       "alter table [Order Details] add \r\n[a] int null,\r\n[b] nvarchar(MAX) null"},
      {"two adds embedded: one per column in a transaction",
       BuildAddColumns("T", {{"a", "int", true, ""}, {"b", "int", true, ""}}, kCe),
       "begin transaction\r\n--new command\r\nalter table [T] add [a] int null\r\n--new command\r\n"
       "alter table [T] add [b] int null\r\n--new command\r\ncommit transaction"},
      {"embedded (MAX) lengths",
       BuildAddColumns("T", {{"a", "nvarchar(MAX)", true, ""}, {"b", "varbinary(max)", true, ""}}, kCe),
       "begin transaction\r\n--new command\r\nalter table [T] add [a] nvarchar(2147483647) null\r\n--new command\r\n"
       "alter table [T] add [b] varbinary null\r\n--new command\r\ncommit transaction"},
      {"create names the table alone",
       BuildCreateTable("[New Table]", {{"Id", "int", false, ""}}, kMs),
       "create table [New Table] (\r\n[Id] int not null\r\n)"},
      {"create embedded: a lone int identity is the row key",
       BuildCreateTable("T", {{"Id", "int identity", true, ""}, {"Name", "nvarchar(50)", true, ""}}, kCe),
       "create table [T] (\r\n[Id] integer not null primary key autoincrement,\r\n[Name] nvarchar(50) null\r\n)"},
      {"a bracket in a name is doubled",
       BuildCreateField("a]b", "c]d", "int", false, true, kMs), "alter table [a]]b] add [c]]d] int null"},
      {"create field identity", BuildCreateField("T", "Id", "int", true, true, kMs),
       "alter table [T] add [Id] int identity not null"},
      {"rename column", BuildRenameField("Order Details", Col("Unit Price"), "[Price]"),
       "dorvan rename_column Order Details|Unit Price|Price"},
      {"rename column with a bracket", BuildRenameField("T", Col("x]y"), "z"),
       "dorvan rename_column T|[x]]y]|z"},
      {"change type keeps nvarchar(MAX)", BuildChangeType("T", Col("c"), "nvarchar(MAX)", false, false, kMs),
       "dorvan change_column_type T|c|nvarchar(MAX) not null"},
      {"change type identity", BuildChangeType("T", Col("c"), "int", true, true, kMs),
       "dorvan change_column_type T|c|int identity not null"},
      {"default as written", BuildSetDefault("T", Col("c"), "'[n/a]|x'"), "dorvan set_default T|c|'[n/a]|x'"},
      {"drop default", BuildDropDefault("T", Col("c", "((0))")), "dorvan set_default T|c|"},
      {"delete field with default: one transaction",
       BuildDeleteField("Order Details", Col("Discount", "((0))"), kMs),
       "begin transaction\r\n--new command\r\ndorvan set_default Order Details|Discount|\r\n--new command\r\n"
       "alter table [Order Details] drop column [Discount]\r\n--new command\r\ncommit transaction"},
      {"delete field embedded", BuildDeleteField("T", Col("c", "0"), kCe), "alter table [T] drop column [c]"},
      {"convert nulls, empty is ''", BuildConvertNulls("T", Col("c"), ""),
       "update [T] set [c]='' where [c] is null"},
      {"key", BuildSetPrimaryKey("Order Details", {"OrderID", "[ProductID]"}),
       "dorvan set_primary_key Order Details|OrderID,ProductID"},
      {"drop key", BuildSetPrimaryKey("T", {}), "dorvan set_primary_key T|"},
      {"foreign key", BuildForeignKey("Orders", Col("CustomerID"), "Customers", "Id"),
       "dorvan create_foreign_key Orders|CustomerID|Customers|Id"},
      {"rename table", BuildRenameTable("Orders", "Orders 2"), "dorvan rename_table Orders|Orders 2"},
      {"drop table with a blank", BuildDropTable("Order Details"), "drop table [Order Details]"},
  };
  // SCOPED_TRACE adds the case's label to any failure, so a mismatch names its case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.change.error, "");
    EXPECT_EQ(c.change.text, c.text);
  }
}

TEST(TableChangesTest, RefusalsAndNotices) {
  struct Case {
    const char* what;
    TTableChange change;
    const char* error;
  };
  // An empty expected error stands for a refusal whose text only has to mention identity.
  const Case cases[] = {
      {"invalid new row", BuildAddColumns("T", {{"ok", "int", true, ""}, {"1bad", "int", true, ""}}, kMs),
       "Invalid field name: 1bad"},
      {"no rows", BuildAddColumns("T", {{"", "int", true, ""}}, kMs), "No changes detected"},
      {"no table name", BuildCreateTable(" [ ] ", {{"a", "int", true, ""}}, kMs),
       "Please enter a name for the new table"},
      {"no type", BuildCreateField("T", "a", " ", false, true, kMs), "Please enter the field type"},
      {"bad field", BuildCreateField("T", "a;b", "int", false, true, kMs), "Invalid field name: a;b"},
      {"same name other case", BuildRenameTable("Orders", "[ORDERS]"), "Please type a new table name"},
      {"bad table name", BuildRenameTable("Orders", "x-y"), "Invalid table name: x-y"},
      {"identity added on embedded", BuildAddColumns("T", {{"Id", "int identity", true, ""}}, kCe), ""},
      {"identity field on embedded", BuildCreateField("T", "Id", "int", true, true, kCe), ""},
      {"two identities on embedded",
       BuildCreateTable("T", {{"a", "int identity", true, ""}, {"b", "int identity", true, ""}}, kCe), ""},
      {"text identity on embedded", BuildCreateTable("T", {{"a", "nvarchar(5) identity", true, ""}}, kCe), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused change carries no statement text.
    EXPECT_EQ(c.change.text, "");
    if (*c.error) {
      EXPECT_EQ(c.change.error, c.error);
    } else {
      EXPECT_NE(c.change.error.find("identity"), std::string::npos) << c.change.error;
    }
  }
  // Two names differing only in case: the first row is built and the second becomes a notice, not
  // an error.
  TTableChange twice = BuildAddColumns("T", {{"a", "int", true, ""}, {"A", "bit", true, ""}}, kMs);
  EXPECT_EQ(twice.text, "alter table [T] add \r\n[a] int null");
  EXPECT_EQ(twice.notices, std::vector<std::string>{"Field A is referenced more than once"});
}

// check compares a change with the columns read back after running it, answering an empty string
// when the change is found there and the reason otherwise.
TEST(TableChangesTest, ChecksFindTheChangeInTheReloadedColumns) {
  std::vector<TEditorColumn> loaded = {Col("Id"), Col("Price", "((0))")};
  loaded[0].key = true;
  // Names match without regard to case: price finds Price.
  EXPECT_EQ(BuildAddColumns("T", {{"price", "int", true, ""}}, kMs).check(loaded), "");
  EXPECT_EQ(BuildAddColumns("T", {{"Qty", "int", true, ""}}, kMs).check(loaded), "column Qty is not in the table");
  // The loaded column is still named Price, so the rename to Cost is not found.
  EXPECT_EQ(BuildRenameField("T", Col("Price"), "Cost").check(loaded), "column Cost is not in the table");
  EXPECT_EQ(BuildSetDefault("T", Col("Price"), "1").check(loaded), "");
  // The loaded Price has the default ((0)), so dropping it is not seen.
  EXPECT_EQ(BuildDropDefault("T", Col("Price")).check(loaded), "column Price still has a default");
  // id matches the key column Id without regard to case, while an empty key list still finds a
  // key.
  EXPECT_EQ(BuildSetPrimaryKey("T", {"id"}).check(loaded), "");
  EXPECT_EQ(BuildSetPrimaryKey("T", {}).check(loaded), "the table still has a primary key");
  // The deleted column is still among the loaded ones.
  EXPECT_EQ(BuildDeleteField("T", Col("Price"), kMs).check(loaded), "column Price is still in the table");
  // The change asks for not null, and the loaded Price still allows NULL.
  EXPECT_EQ(BuildChangeType("T", Col("Price"), "int", false, false, kMs).check(loaded),
            "column Price still allows NULL");
}

}  // namespace
}  // namespace dorvan
