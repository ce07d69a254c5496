// The F8 list, the object tree and the texts their actions produce.
#include "object_browser/object_browser.h"
#include "object_browser/object_list.h"

#include <gtest/gtest.h>

#include "util/text.h"

namespace dorvan {
namespace {

// Shared cache with eight objects over six type codes, including a table with an empty name that
// FilterTable expects to be reported through the notice callback; one field row spells its table
// "customers" so lookups that ignore case are exercised, and CustomerId is the primary key.
TSchemaCache ShopCache() {
  TSchemaCache c;
  c.Objects = {{"T", "Customers"}, {"T", "CustomersTmp"}, {"V", "CustomerSales"}, {"SP", "GetCustomer"},
               {"TR", "trg_Orders"},  {"FN", "Total"},        {"TT", "CustomerList"}, {"T", ""}};
  c.Fields = {{"Customers", "CustomerId", "int"}, {"Customers", "Name", "nvarchar(100)"},
              {"customers", "City", "nvarchar(60)"}};
  c.PrimaryKeys = {{"Customers", "CustomerId"}};
  return c;
}

// Keeps row names in order, so cases check the order of the filter's result as well as its
// content.
std::vector<std::string> Names(const std::vector<TObjectRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Name);
  return out;
}

TEST(ObjectList, FilterTable) {
  const TSchemaCache cache = ShopCache();
  // Object text lookup in which only Total has text, so Total can match "customer" only when text
  // search is on.
  const auto textOf = [](const std::string& name) {
    return name == "Total" ? std::string("create function Total() -- sums customer orders") : std::string();
  };
  struct Case {
    TObjectFilter filter;
    std::vector<std::string> names;
  };
  // Every type but tables is switched off; "cust" then matches Customers and CustomersTmp only.
  TObjectFilter onlyTables;
  onlyTables.Views = onlyTables.Procedures = onlyTables.Triggers = onlyTables.Functions = false;
  onlyTables.Text = "cust";
  TObjectFilter searchText;
  searchText.Text = "customer";
  searchText.SearchText = true;
  // "-tmp" drops names containing "tmp"; an empty filter lists every named object except the table
  // type CustomerList; a quoted "sales" followed by a bare "-" leaves only CustomerSales; text
  // search adds Total through its text; "nothing" matches none.
  const Case cases[] = {
      {{"cust -tmp"}, {"Customers", "CustomerSales", "GetCustomer"}},
      {{""}, {"Customers", "CustomersTmp", "CustomerSales", "GetCustomer", "trg_Orders", "Total"}},
      {onlyTables, {"Customers", "CustomersTmp"}},
      {{"\"sales\" -"}, {"CustomerSales"}},
      {searchText, {"Customers", "CustomersTmp", "CustomerSales", "GetCustomer", "Total"}},
      {{"nothing"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.Text);
    std::vector<std::string> notices;
    auto rows = FilterObjects(cache, c.filter, textOf, [&](const std::string& s) { notices.push_back(s); });
    EXPECT_EQ(Names(rows), c.names);
    // Every case, including the one that finds nothing, expects exactly one notice for the empty
    // table name, whatever the filter.
    EXPECT_EQ(notices, std::vector<std::string>{"empty table name"});
  }
  // Called without the text lookup or the notice callback; "get" matches GetCustomer alone, whose
  // row carries image index 3.
  auto rows = FilterObjects(cache, {"get"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Image, 3);
}

TEST(ObjectList, FieldsWithKeyAndFilter) {
  const TSchemaCache cache = ShopCache();
  // A bracketed, lower-case table name still finds all three fields of Customers, the "customers"
  // row included; only the first, CustomerId, is flagged as key.
  auto rows = FieldRows(cache, "[customers]", "");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].Key);
  EXPECT_EQ(rows[1].Name, "Name");
  EXPECT_EQ(rows[1].Type, "nvarchar(100)");
  EXPECT_FALSE(rows[1].Key);
  // The filter matches on the type "nvarchar" and then drops City, leaving Name.
  EXPECT_EQ(FieldRows(cache, "Customers", "nvarchar -city").size(), 1u);
  EXPECT_EQ(CopyFieldsText(rows, TCopyFieldsForm::Names), "CustomerId, Name, City");
  EXPECT_EQ(CopyFieldsText({rows[1]}, TCopyFieldsForm::NamesAndTypes), "Name nvarchar(100)");
  // A name written as "Id: int" with an empty type comes out as "Id int".
  EXPECT_EQ(CopyFieldsText({{"Id: int", "", false}}, TCopyFieldsForm::NamesAndTypes), "Id int");
  EXPECT_EQ(CopyFieldsText({}, TCopyFieldsForm::Names), "");
  // Views have fields; table types do not.
  EXPECT_TRUE(HasFields("V"));
  EXPECT_FALSE(HasFields("TT"));
}

TEST(ObjectList, TreeGroups) {
  TSchemaCache cache = ShopCache();
  // "zzz" matches nothing, giving five empty groups and no sixth group.
  auto groups = BuildObjectTree(cache, "zzz", false);
  ASSERT_EQ(groups.size(), 5u);  // no "Other" when it is empty
  for (const auto& g : groups) EXPECT_TRUE(g.Items.empty());
  // With no filter, the sixth group "Other" appears and holds CustomerList; group 0 holds the two
  // named tables and leaves out the empty-named one.
  groups = BuildObjectTree(cache, "", false);
  ASSERT_EQ(groups.size(), 6u);
  EXPECT_EQ(groups[0].Items.size(), 2u);
  EXPECT_EQ(groups[3].Caption, "Functions");
  EXPECT_EQ(groups[5].Caption, "Other");
  EXPECT_EQ(groups[5].Items[0].Name, "CustomerList");
  // With text search on, "sums" matches Total only through the lookup, so Functions, group 3,
  // holds one item.
  groups = BuildObjectTree(cache, "sums", true, [](const std::string& n) { return n == "Total" ? "sums" : ""; });
  EXPECT_EQ(groups[3].Items.size(), 1u);
}

TEST(ObjectList, EditTargetAndSelects) {
  const TSchemaCache cache = ShopCache();
  // EditTargetOf ignores case and brackets; a table type or a group caption such as "Tables" gives
  // None.
  EXPECT_EQ(EditTargetOf(cache, "[customers]"), TEditTarget::Table);
  EXPECT_EQ(EditTargetOf(cache, "customersales"), TEditTarget::Object);
  EXPECT_EQ(EditTargetOf(cache, "trg_orders"), TEditTarget::Object);
  EXPECT_EQ(EditTargetOf(cache, "CustomerList"), TEditTarget::None);
  EXPECT_EQ(EditTargetOf(cache, "Tables"), TEditTarget::None);
  EXPECT_TRUE(OffersSelect("T"));
  EXPECT_TRUE(OffersSelect("V"));
  EXPECT_FALSE(OffersSelect("TR"));
  EXPECT_FALSE(OffersSelect("TT"));
  // T-SQL names are bracketed unless already bracketed; with the third argument true, backticks
  // are used, an inner backtick is doubled and "limit" replaces "top".
  EXPECT_EQ(SelectTopSql("Order Lines", 100, false), "select top 100 * from [Order Lines]");
  EXPECT_EQ(SelectTopSql("[a]]b]", 1000, false), "select top 1000 * from [a]]b]");  // already bracketed
  EXPECT_EQ(SelectTopSql("x`y", 100, true), "select * from `x``y` limit 100");
  // The closing bracket inside the name is doubled, so the whole text stays one identifier.
  EXPECT_EQ(SelectCountSql("x]; drop table y --"), "select count(*) from [x]]; drop table y --]");
}

TEST(ObjectList, InsertWithCommas) {
  struct Case {
    const char* line;
    size_t caret;
    bool commas;
    const char* out;
    size_t length;
  };
  // A caret right after a word adds ", " before the name; after a blank, "." or "[" the name goes
  // in alone; before the word "x" it adds ", " after the name; with commas off the name goes in
  // bare; a caret at 5 past "ab" pads three blanks. Length counts the inserted text: 8 with the
  // comma and blank, 6 without.
  const Case cases[] = {
      {"select", 6, true, "select, Orders", 8},
      {"select ", 7, true, "select Orders", 6},
      {"select a.", 9, true, "select a.Orders", 6},
      {"select [", 8, true, "select [Orders", 6},
      {"select x", 7, true, "select Orders, x", 8},
      {"select", 6, false, "selectOrders", 6},
      {"ab", 5, true, "ab   Orders", 6},
      {"", 0, true, "Orders", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = InsertWithCommas(c.line, c.caret, "Orders", c.commas);
    EXPECT_EQ(r.Line, c.out);
    // The returned position is always the caret that was given.
    EXPECT_EQ(r.Position, c.caret);
    EXPECT_EQ(r.Length, c.length);
  }
}

}  // namespace
}  // namespace dorvan

namespace dorvan {
namespace {

// Which batches the workbench refreshes its object cache after.
TEST(ObjectCacheRefresh, BatchesThatMayChangeTheSchema) {
  // Schema statements count in any case and anywhere in the batch, including sp_rename and select
  // into; insert and merge do not; the same words inside quotes, brackets or comments do not
  // count.
  const std::pair<const char*, bool> cases[] = {
      {"create table T (id int)", true},
      {"ALTER TABLE T ADD c int", true},
      {"select 1;\r\ndrop view V", true},
      {"exec sp_rename 'T.c', 'd', 'COLUMN'", true},
      {"select id into Copy from T", true},
      {"insert into T values (1)", false},
      {"merge into T using S on 1=0 when not matched then insert values (1);", false},
      {"select created, [drop] from T where note = 'create table'", false},
      {"-- drop table T\nselect 1 /* alter */", false},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(MayChangeSchema(sql), expected) << sql;
}

}  // namespace
}  // namespace dorvan
