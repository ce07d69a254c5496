/*
 * Checks the completion list built from a parsed statement: which rows appear, which row is
 * pre-selected, what text accepting it inserts, the flags that gate the popup, the alert for an
 * unknown qualifier, and how a previous selection is kept. Each case runs the same chain:
 * ParseSql_All analyses the text at the caret, PrepareAutocomplete_ListView builds rows from that
 * analysis and the schema, AcceptedRowText turns the chosen row into insertable text, and
 * ReplaceWordAtCaret with ApplyEdit writes it over the word at the caret. The last test pins the
 * sizes of the SQL word lists and the reserved-word check.
 */
#include "completion/completion_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "completion/sql_words.h"
#include "completion_fixture.h"
#include "util/text.h"

namespace dorvan::completion {
namespace {

using test::DemoSchema;
using test::WithCaret;

// Rows that begin with "--" are group headers; when a header is pre-selected, accepting inserts
// nothing, so such cases give an empty accepted text.
struct TListCase {
  std::string sql;                // "|" is the caret
  std::vector<std::string> rows;  // rows that must appear, in this order (others may lie between)
  std::string selected;           // the pre-selected row
  std::string accepted;           // the text after accepting it ("" when nothing is inserted)
};

// True when `want` is a subsequence of `rows`.
bool InOrder(const std::vector<std::string>& rows, const std::vector<std::string>& want) {
  // i counts how many of `want` have been matched so far, and each row can advance it by at most
  // one; rows {a, x, b} against want {a, b} match a (i=1), skip x, and match b (i=2), which is the
  // size of want, so the result is true.
  size_t i = 0;
  for (const std::string& r : rows)
    if (i < want.size() && r == want[i]) ++i;
  // An empty `want` is always in order. A repeated entry, such as "join" twice, needs two equal
  // rows in the list.
  return i == want.size();
}

// The same "join" listed twice for "inner jo" asserts that the list really holds that row twice,
// once per group.
TEST(CompletionList, RowsSelectionAndAccept) {
  const TMemorySchema schema = DemoSchema();
  const TListCase cases[] = {
      // Statement starts.
      {"s|", {"--", "select", "set"}, "select", "select"},
      {"select * from orders where 1 = 1 go|", {"go"}, "go", "select * from orders where 1 = 1 go"},
      {"del|", {"--", "delete", "delete from"}, "delete", "delete"},
      // Tables after FROM; a view too.
      {"select * from cu|", {"--matching tables", "Customers", "vCustomers"}, "Customers", "select * from Customers"},
      {"select * from orders o jo|", {"--", "join", "--matching tables"}, "join", "select * from orders o join"},
      {"select * from orders o join customers c |", {"--", "go", "on", "--matching tables"}, "--", ""},
      {"select * from a inner jo|", {"--", "join", "join"}, "join", "select * from a inner join"},
      // Fields of an alias; the accepted name keeps the alias.
      {"select * from Customers c where c.|", {"--table fields", "customers.CustomerId: int", "customers.Name: nvarchar(50)"},
       "--table fields", ""},
      {"select * from Customers c where c.na|", {"--table fields", "customers.Name: nvarchar(50)", "--funcs"},
       "customers.Name: nvarchar(50)", "select * from Customers c where c.Name"},
      {"select * from Orders o join Customers c on o.CustomerId = c.CustomerId where c.ci|",
       {"--table fields", "customers.City: nvarchar(30)"}, "customers.City: nvarchar(30)",
       "select * from Orders o join Customers c on o.CustomerId = c.CustomerId where c.City"},
      // Fields of the referenced tables: no qualifier with one table, the alias with several.
      {"select na| from Customers", {"--matching table aliases", "--matching fields from ref tables", "customers.Name: nvarchar(50)"},
       "customers.Name: nvarchar(50)", "select Name from Customers"},
      {"select na| from Customers c join Orders o on c.CustomerId = o.CustomerId", {"customers.Name: nvarchar(50)"},
       "customers.Name: nvarchar(50)", "select c.Name from Customers c join Orders o on c.CustomerId = o.CustomerId"},
      {"select qt| from [Order Details] join Orders on 1 = 1", {"order details.Qty: int"}, "order details.Qty: int",
       "select [order details].Qty from [Order Details] join Orders on 1 = 1"},
      // A typed alias picks its own line, before any keyword or statement it begins.
      {"select * from Customers c where c|", {"--matching table aliases", "customers -> c"}, "customers -> c",
       "select * from Customers c where c"},
      // Clause keywords on top.
      {"update orders set Status = 1 wh|", {"--", "where"}, "where", "update orders set Status = 1 where"},
      {"delete fr|", {"--", "from", "from"}, "from", "delete from"},
      {"select * from orders where Status is n|", {"not in"}, "not in", "select * from orders where Status is not in"},
      {"select * from orders where Status = 1 a|", {"and"}, "and", "select * from orders where Status = 1 and"},
      {"select * from orders ord|", {"order by"}, "order by", "select * from orders order by"},
      {"select * from orders order by Status de|", {"desc"}, "desc", "select * from orders order by Status desc"},
      {"select * from orders order b|", {"by"}, "by", "select * from orders order by"},
      {"select count(*) from orders gr|", {"group by"}, "group by", "select count(*) from orders group by"},
      // Functions.
      {"select getd| from orders", {"--funcs", "getdate"}, "getdate", "select getdate from orders"},
      // insert: "into", the tables, the target's fields by their name.
      {"insert |", {"--", "into"}, "--", ""},
      {"insert i|", {"--", "into"}, "into", "insert into"},
      {"insert into ord|", {"--matching tables", "Orders"}, "Orders", "insert into Orders"},
      {"insert into Orders (S|", {"--fields", "orders.CustomerId: int", "orders.Status: nvarchar(20)"},
       "orders.Status: nvarchar(20)", "insert into Orders (Status"},
      {"insert into Orders (OrderId, o|", {"--fields", "orders.OrderId: int"}, "orders.OrderId: int",
       "insert into Orders (OrderId, OrderId"},
      // declare, create, exec, truncate.
      {"declare @x |", {"--data types", "bigint", "xml"}, "--data types", ""},
      {"declare @x nva|", {"nvarchar"}, "nvarchar", "declare @x nvarchar"},
      {"create |", {"--", "trigger", "proc", "view", "table"}, "--", ""},
      {"create view v a|", {"--", "as"}, "as", "create view v as"},
      {"create table t (Id int, Name nv|", {"--data types", "nvarchar"}, "nvarchar", "create table t (Id int, Name nvarchar"},
      {"exec usp|", {"--procs", "usp_GetOrders"}, "usp_GetOrders", "exec usp_GetOrders"},
      {"truncate table ord|", {"--matching tables", "Orders"}, "Orders", "truncate table Orders"},
      // Schema prefixes: tables after "dbo.", fields through a prefixed alias.
      {"select * from dbo.Cu|", {"--matching tables", "Customers"}, "Customers", "select * from dbo.Customers"},
      {"select * from [DBO].cu|", {"Customers"}, "Customers", "select * from [DBO].Customers"},
      {"select * from dbo.Customers c where c.|", {"--table fields", "dbo.customers.CustomerId: int"}, "--table fields", ""},
      {"select * from [dbo].[Customers] c where c.Na|", {"dbo.customers.Name: nvarchar(50)"}, "dbo.customers.Name: nvarchar(50)",
       "select * from [dbo].[Customers] c where c.Name"},
      // Real statements of others: multi-line joins with schema and aliases.
      {"SELECT od.SalesOrderID, p.Name\nFROM SalesLT.Product AS p\nJOIN Orders AS o\n    ON p.ProductID = o.S|",
       {"--table fields", "orders.Status: nvarchar(20)"}, "orders.Status: nvarchar(20)",
       "SELECT od.SalesOrderID, p.Name\nFROM SalesLT.Product AS p\nJOIN Orders AS o\n    ON p.ProductID = o.Status"},
  };
  // One context serves every case, so any state an earlier parse leaves behind would show up as a
  // wrong row in a later case.
  TSqlContext c;
  for (const TListCase& k : cases) {
    SCOPED_TRACE(k.sql);
    // The caret offset is where the "|" stood; the text passed on no longer holds it.
    auto [text, caret] = WithCaret(k.sql);
    // The empty braces mean no selection, so only the caret decides the statement.
    c.ParseSql_All(text, caret, {}, schema);
    TCompletionList list = PrepareAutocomplete_ListView(c, schema);
    // On failure the whole list is printed, joined by " | ", to show where the order broke.
    EXPECT_TRUE(InOrder(list.Rows, k.rows)) << Join(list.Rows, " | ");
    // ASSERT leaves the whole test here, so Rows is never indexed with a negative Selected.
    ASSERT_GE(list.Selected, 0);
    EXPECT_EQ(list.Rows[static_cast<size_t>(list.Selected)], k.selected);
    // None of these cases may raise an alert; the unknown-qualifier test covers the one that does.
    EXPECT_EQ(list.Alert, "");
    // Headers map to an empty text; the check below makes sure such rows insert nothing and skips
    // the edit.
    std::string row = AcceptedRowText(list.Rows[static_cast<size_t>(list.Selected)]);
    if (k.accepted.empty()) {
      EXPECT_EQ(row, "");
      continue;
    }
    // A row meant to be inserted must never map to an empty text, or the edit below would only
    // delete the typed word.
    ASSERT_NE(row, "");
    // For "select * from cu|" the edit replaces "cu" (from offset 14) with "Customers", giving
    // "select * from Customers".
    TTextEdit edit = ReplaceWordAtCaret(c, schema, row);
    const std::string after = ApplyEdit(text, edit);
    EXPECT_EQ(after, k.accepted);
    // The caret lands right after the inserted text; in the "cu" example that is 14 + 9 = 23.
    EXPECT_EQ(edit.CaretAfter, edit.Begin + edit.Text.size());
  }
}

// at0 asks for the popup before any letter is typed, as after "declare @x " or "insert into Orders
// (". disabled suppresses it while a new name is being typed: a variable, a column being created,
// an alias or a column's new name. Both stay false where ordinary completion applies.
TEST(CompletionList, FlagsThatGateThePopup) {
  const TMemorySchema schema = DemoSchema();
  struct {
    std::string sql;
    bool at0, disabled;
  } cases[] = {
      {"declare @x |", true, false},
      {"declare @x|", false, true},        // a variable's name is being typed
      {"create table t|", false, true},
      {"create table t (Id int, Na|", false, true},  // a column name
      {"create view v|", false, true},
      {"insert into Orders (|", true, false},
      {"select * from orders where |", false, false},
      // A new alias, also after a schema prefix, "as", or in an update.
      {"select * from Orders o|", false, true},
      {"select * from dbo.Orders o|", false, true},
      {"select * from Orders as o|", false, true},
      {"select * from Orders o join Customers c|", false, true},
      {"update Orders o|", false, true},
      {"select count(*) as n|", false, true},  // a column's new name
      {"select cast(Price as dec|", false, false},
      {"select * from Orders o jo|", false, false},
  };
  // Reused across cases like the list test, so a flag left set by one case would fail the next.
  TSqlContext c;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    auto [text, caret] = WithCaret(k.sql);
    c.ParseSql_All(text, caret, {}, schema);
    TCompletionList list = PrepareAutocomplete_ListView(c, schema);
    EXPECT_EQ(list.autocomplete_at_0_chars_needed, k.at0);
    EXPECT_EQ(list.autocomplete_disabled_needed, k.disabled);
  }
}

// The qualifier "x" is neither an alias nor a table of the statement, so the list reports it in
// Alert.
TEST(CompletionList, UnknownQualifierOfFieldsIsReported) {
  const TMemorySchema schema = DemoSchema();
  TSqlContext c;
  auto [text, caret] = WithCaret("select * from customers where x.na|");
  c.ParseSql_All(text, caret, {}, schema);
  TCompletionList list = PrepareAutocomplete_ListView(c, schema);
  EXPECT_EQ(list.Alert, "table not found: x");
  // Completed as if no qualifier were typed: no "--table fields".
  EXPECT_EQ(std::count(list.Rows.begin(), list.Rows.end(), "--table fields"), 0);
}

// The third argument is the row selected before; it is kept only while it matches what is typed
// after "c.".
TEST(CompletionList, PreviousSelectionIsKeptWhileItFits) {
  const TMemorySchema schema = DemoSchema();
  TSqlContext c;
  auto [text, caret] = WithCaret("select * from Customers c where c.|");
  c.ParseSql_All(text, caret, {}, schema);
  EXPECT_EQ(PrepareAutocomplete_ListView(c, schema, "customers.City: nvarchar(30)").Selected, 0);  // nothing typed
  auto [t2, c2] = WithCaret("select * from Customers c where c.c|");
  c.ParseSql_All(t2, c2, {}, schema);
  TCompletionList list = PrepareAutocomplete_ListView(c, schema, "customers.City: nvarchar(30)");
  // With "c" typed, the earlier City row still fits and stays selected, although another field
  // comes first.
  EXPECT_EQ(list.Rows[static_cast<size_t>(list.Selected)], "customers.City: nvarchar(30)");
  list = PrepareAutocomplete_ListView(c, schema);
  EXPECT_EQ(list.Rows[static_cast<size_t>(list.Selected)], "customers.CustomerId: int");
}

// Headers and the empty row give ""; a field row drops its ": type" part; a table name with a
// blank gets brackets unless it has them already; an alias row "table -> alias" gives the alias;
// and "[space]" becomes a real blank.
TEST(AcceptRules, RowTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"--matching tables", ""},
      {"", ""},
      {"customers.Name: nvarchar(50)", "customers.Name"},
      {"order details.Qty: int", "[order details].Qty"},
      {"[order details].Qty: int", "[order details].Qty"},
      {"Order Details", "[Order Details]"},
      {"order by", "order by"},
      {"insert into", "insert into"},
      {"customers -> c", "c"},
      {"a[space]b", "a b"},
  };
  // The row is printed on failure, because the table gives no other label for the case.
  for (const auto& [row, text] : cases) EXPECT_EQ(AcceptedRowText(row), text) << row;
}

// The word at the caret is the only span replaced; quotes, brackets, comments and "~" around it
// must come back byte for byte.
TEST(AcceptRules, OnlyTheWordAtTheCaretChanges) {
  const TMemorySchema schema = DemoSchema();
  TSqlContext c;
  // Blanks in brackets and "~" elsewhere on the line stay as they are.
  auto [text, caret] = WithCaret("select '~a b~', [x y], N|a /* ~ */ from Customers -- ~z");
  c.ParseSql_All(text, caret, {}, schema);
  // With one table in the statement the qualifier is dropped, so only "Na" becomes "Name".
  TTextEdit edit = ReplaceWordAtCaret(c, schema, "customers.Name");
  EXPECT_EQ(ApplyEdit(text, edit), "select '~a b~', [x y], Name /* ~ */ from Customers -- ~z");
  // The caret ends after the four bytes of "Name", which starts where "Na" stood.
  EXPECT_EQ(edit.CaretAfter, text.find("Na") + 4);

  // A bracketed word with a blank is replaced whole.
  auto [t2, c2] = WithCaret("select * from [Order De| where 1 = 1");
  c.ParseSql_All(t2, c2, {}, schema);
  // The bracketed word reaches up to the caret, and the whole "[Order De" is replaced, not just
  // its last part.
  EXPECT_EQ(ApplyEdit(t2, ReplaceWordAtCaret(c, schema, "[Order Details]")),
            "select * from [Order Details] where 1 = 1");

  // Multi-byte characters around the word are never split.
  auto [t3, c3] = WithCaret("select 'é', na|é from Customers");
  c.ParseSql_All(t3, c3, {}, schema);
  // The "é" after "na" belongs to the replaced word, while the one in the quotes stays; the edit
  // must cover the whole multi-byte character.
  EXPECT_EQ(ApplyEdit(t3, ReplaceWordAtCaret(c, schema, "Name")), "select 'é', Name from Customers");
}

// The exact counts make any word added to or removed from these lists fail here. A prefix of a
// reserved word ("s", "asin") and a table name are not reserved.
TEST(SqlWords, Lists) {
  EXPECT_EQ(BeginStatements().size(), 21u);
  EXPECT_EQ(DataTypes().size(), 26u);
  EXPECT_EQ(SpacedStatements().size(), 11u);
  EXPECT_EQ(SqlFunctions().size(), 62u);
  for (std::string_view w : {"as", "on", "order", "writetext", "add"}) EXPECT_TRUE(IsReservedWord(w)) << w;
  for (std::string_view w : {"s", "asin", "customers", "zzz"}) EXPECT_FALSE(IsReservedWord(w)) << w;
}

}  // namespace
}  // namespace dorvan::completion
