/*
 * Checks the helpers that summarise a query result. They pick the table a result could be written
 * back to from the executed SQL, list the referenced tables, format counts, row totals and elapsed
 * times, and decide the row-cap notice. They also pull a line number out of a gateway error
 * message and reuse column widths for the same statement. The last test checks that instance
 * numbers go to the smallest free number, each test using its own runtime folder for the named
 * locks.
 */
#include "workspace/result_summary.h"

#include <gtest/gtest.h>

#include "workspace/instance_number.h"
#include "workspace_test_support.h"

using namespace dorvan;

namespace {

// Per these cases, the last table joined wins. A derived table, a statement without FROM, or a
// non-SELECT gives an empty name. A "from" inside quotes or a comment is not read as a FROM.
TEST(ResultSummary, WriteBackTableFromTheExecutedText) {
  const struct {
    const char* sql;
    const char* table;
  } cases[] = {
      {"select * from Orders", "Orders"},
      {"SELECT * FROM [Order Lines] l JOIN dbo.Products p ON p.ProductId = l.ProductId", "dbo.Products"},
      {"select * from Zeta z inner join alpha a on a.x = z.x", "alpha"},
      {"select * from (select * from Inner1) d", ""},
      {"select 1", ""},
      {"update t set a = 1", ""},
      {"select 'from x' as f", ""},
      {"-- from comment\nselect * from \"Quoted\"", "Quoted"},
      {"select * from t where a in (select b from u)", "t"},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteBackTableOf(c.sql), c.table) << c.sql;
  // Duplicates differing only in case are dropped; the first spelling and its order are kept.
  EXPECT_EQ(ReferencedTables("select * from a join B on 1=1 join b on 1=1"), (std::vector<std::string>{"a", "B"}));
}

TEST(ResultSummary, Texts) {
  EXPECT_EQ(FormatCount(0), "0");
  EXPECT_EQ(FormatCount(999), "999");
  EXPECT_EQ(FormatCount(1000), "1,000");
  EXPECT_EQ(FormatCount(1234567), "1,234,567");
  EXPECT_EQ(FormatCount(-1234), "-1,234");
  EXPECT_EQ(RowsText(1), "1 row");
  EXPECT_EQ(RowsText(5000), "5,000 rows");
  // 0.254 shows two decimals, 12.34 one, and 125 s splits into 2 min and 05 s with two-digit
  // seconds.
  EXPECT_EQ(ElapsedText(0.254), "0.25 s");
  EXPECT_EQ(ElapsedText(12.34), "12.3 s");
  EXPECT_EQ(ElapsedText(125), "2 min 05 s");
  // With the cap on, 3,000 rows triggers the notice and 2,999 does not; with it off, 4,999 rows
  // still give none.
  EXPECT_EQ(RowCapNotice(2999, RowCapOf(true)), "");
  EXPECT_EQ(RowCapNotice(3000, RowCapOf(true)), "Only the first 3,000 rows were fetched");
  EXPECT_EQ(RowCapNotice(4999, RowCapOf(false)), "");
}

TEST(ResultSummary, ErrorLine) {
  const struct {
    const char* message;
    int line;
  } cases[] = {
      {"Incorrect syntax near 'form'. Line 3", 3},
      {"error: [42000] line 12: something", 12},
      {"near \"selec\": syntax error at line 2", 2},
      {"no such table: Ordrs", 0},
      {"pipeline 4 broken", 0},
  };
  // A missing line number becomes 0 here; "pipeline 4" shows a bare number without "line" is not
  // taken.
  for (const auto& c : cases) EXPECT_EQ(ErrorLineOf(c.message).value_or(0), c.line) << c.message;
}

TEST(ResultSummary, ColumnWidthsKeptForTheSameStatement) {
  TColumnMemory memory;
  EXPECT_FALSE(memory.WidthsFor("select a, b from t", 2));
  memory.Remember({120, 80});
  // Surrounding whitespace is ignored when matching the remembered statement.
  EXPECT_EQ(memory.WidthsFor(" select a, b from t\n", 2), (std::vector<int>{120, 80}));
  EXPECT_FALSE(memory.WidthsFor("select a, b from t", 3));  // other columns: afresh
  memory.Remember({1, 2, 3});
  EXPECT_FALSE(memory.WidthsFor("select a from t", 3));
}

class InstanceNumbers : public dorvan::test::PrivateRuntimeDir {};

TEST_F(InstanceNumbers, SmallestFreeNumber) {
  TInstanceNumber first = TakeInstanceNumber();
  TInstanceNumber second = TakeInstanceNumber();
  EXPECT_EQ(first.InstanceId, "Dorvan1");
  EXPECT_EQ(second.InstanceId, "Dorvan2");
  // Releasing the first lock frees number 1, so the next take gets Dorvan1 again rather than
  // Dorvan3.
  first.Lock.Release();
  EXPECT_EQ(TakeInstanceNumber().InstanceId, "Dorvan1");
}

}  // namespace
