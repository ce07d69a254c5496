/*
 * Checks what ParseSql_All finds at the caret: the statement kind, the clause and parenthesis
 * depth of the caret, the table aliases, the referenced tables, the word at the caret and its
 * parts, and whether the caret is in a string or comment. Later tests cover the alias lookups in
 * both directions, the first-word and past-object-names predicates, a selection that replaces the
 * caret's statement, and carets past the end of the text or inside a UTF-8 character. All tests
 * reuse one context across their cases, so each parse must fully replace the one before.
 */
#include "completion/sql_context.h"

#include <gtest/gtest.h>

#include "completion_fixture.h"
#include "util/text.h"

namespace dorvan::completion {
namespace {

using test::DemoSchema;
using test::WithCaret;

// The predicates are asked in this order and the first true one wins; "" means none holds, as in
// "set @x =" or an insert's column list.
std::string ClauseOfCaret(const TSqlContext& c) {
  if (c.IsCaretIn_Select()) return "select";
  if (c.IsCaretIn_From()) return "from";
  if (c.IsCaretIn_Where()) return "where";
  if (c.IsCaretIn_Set()) return "set";
  if (c.IsCaretIn_OrderBy()) return "order by";
  if (c.IsCaretIn_Having()) return "having";
  if (c.IsCaretIn_Update()) return "update";
  if (c.IsCaretIn_Delete()) return "delete";
  return "";
}

// Aliases appear as "table -> alias", or as the bare table when it has none; names are lower case,
// and a blank in a bracketed name shows as "~".
struct TAnalysisCase {
  std::string sql;  // "|" is the caret
  std::string kind;
  std::string clause;   // the clause that holds the caret
  int level;            // its parenthesis depth
  std::string aliases;  // alias lines joined by "; "
  std::string tables;   // referenced tables joined by " "
  std::string word;     // the word at the caret
};

TEST(SqlContext, StatementClauseAliasesAndTables) {
  const TMemorySchema schema = DemoSchema();
  const TAnalysisCase cases[] = {
      {"select * from orders o inner join customers c on o.cid = c.id where |", "select", "where", 0,
       "orders -> o; customers -> c", "customers orders", ""},
      {"select * from Customers as c where c.Na|", "select", "where", 0, "customers -> c", "customers", "c.na"},
      // The query in parentheses is the one analysed.
      {"select * from orders where CustomerId in (select CustomerId from customers where |)", "select", "where", 1,
       "customers", "customers orders", ""},
      {"select * from orders o where exists (select 1 from customers c where c.CustomerId = o.|CustomerId)",
       "select", "where", 1, "customers -> c", "customers orders", "o.customerid"},
      // Only the statement at the caret counts, whichever line it is on.
      {"select a from orders\nupdate customers set |", "update", "set", 0, "", "customers", ""},
      {"select a from orders\nGO\nselect * from customers c where c.|", "select", "where", 0, "customers -> c",
       "customers", "c."},
      {"set @x = |", "set", "", 0, "", "", ""},
      {"delete from orders where |", "delete", "where", 0, "orders", "orders", ""},
      {"update o set Status = 1 from orders o where o.|", "update", "where", 0, "orders -> o", "orders", "o."},
      {"select Na| from customers order by 1", "select", "select", 0, "customers", "customers", "na"},
      {"select * from orders order by Sta|", "select", "order by", 0, "orders", "orders", "sta"},
      {"insert into orders (Sta|", "insert", "", 1, "", "orders", "sta"},
      {"declare @x |", "declare", "", 0, "", "", ""},
      {"create table t (a int, b |", "create table", "", 1, "", "", ""},
      {"exec usp_G|", "exec", "", 0, "", "", "usp_g"},
      {"begin tran|", "---", "", 0, "", "", "tran"},
      // Bracketed names keep their blanks ("~"), on any line of the statement.
      {"select * from [Order Details] od where od.|", "select", "where", 0, "order~details -> od",
       "order details", "od."},
      {"select *\nfrom [Order\nDetails] od where od.|", "select", "where", 0, "order~details -> od", "", "od."},
      // Schema prefixes stay with the table name.
      {"select * from [dbo].[Customers] c where c.|", "select", "where", 0, "dbo.customers -> c", "customers", "c."},
      {"select * from dbo.Customers c join dbo.Orders o on o.CustomerId = c.CustomerId where |", "select", "where",
       0, "dbo.customers -> c; dbo.orders -> o", "customers orders", ""},
      // Every join gives its alias, also past the second one.
      {"select * from a x join b y on x.i = y.i left outer join c z on x.i = z.i cross join orders o where |",
       "select", "where", 0, "a -> x; b -> y; c -> z; orders -> o", "orders", ""},
      // A subquery in FROM is kept as "#embedded#".
      {"select * from (select CustomerId from orders) s join customers c on c.CustomerId = s.CustomerId where |",
       "select", "where", 0, "#embedded# -> s; customers -> c", "customers orders", ""},
      // Comments and strings hold no keywords.
      {"select 'from x where' as t, /* from y */ Na| -- where\nfrom customers", "select", "select", 0, "customers",
       "customers", "na"},
  };
  TSqlContext c;
  for (const TAnalysisCase& k : cases) {
    SCOPED_TRACE(k.sql);
    auto [text, caret] = WithCaret(k.sql);
    c.ParseSql_All(text, caret, {}, schema);
    EXPECT_EQ(c.StatementKind, k.kind);
    EXPECT_EQ(ClauseOfCaret(c), k.clause);
    // Depth counts the open parentheses around the caret, so the subqueries and the insert column
    // list give 1.
    EXPECT_EQ(c.CaretDepth, k.level);
    EXPECT_EQ(Join(c.TableAliases, "; "), k.aliases);
    EXPECT_EQ(Join(c.ReferencedTables, " "), k.tables);
    EXPECT_EQ(c.WordAtCaret, k.word);
    // No case puts the caret in a string or comment; those are checked apart below.
    EXPECT_FALSE(c.InString);
    EXPECT_FALSE(c.InComment);
  }
}

// WordAtCaret is lower case, while WordBegin..WordEnd point at the original spelling in the text.
TEST(SqlContext, WordAtCaretAndItsParts) {
  const TMemorySchema schema = DemoSchema();
  TSqlContext c;
  auto [text, caret] = WithCaret("select c.na|me from customers c");
  c.ParseSql_All(text, caret, {}, schema);
  EXPECT_EQ(c.WordAtCaret, "c.name");
  EXPECT_EQ(c.WordLeftOfCaret, "c.na");
  EXPECT_EQ(c.WordRightOfCaret, "me");
  EXPECT_EQ(c.PreviousChar, "a");
  EXPECT_EQ(c.NextChar, "m");
  EXPECT_EQ(text.substr(c.WordBegin, c.WordEnd - c.WordBegin), "c.name");

  auto [t2, c2] = WithCaret("select * from t where [order date]|");
  c.ParseSql_All(t2, c2, {}, schema);
  // The blank inside brackets is written as "~", which keeps the bracketed name one word.
  EXPECT_EQ(c.WordAtCaret, "[order~date]");

  // "order by" is one word for completion.
  auto [t3, c3] = WithCaret("select * from t ORDER BY|");
  c.ParseSql_All(t3, c3, {}, schema);
  // The two words are joined by "#", and the previous token is the one before the pair, "t".
  EXPECT_EQ(c.WordAtCaret, "order#by");
  EXPECT_EQ(c.PreviousToken, "t");

  // With "fr" typed the caret counts as inside the delete clause, and the token before it is
  // "delete".
  auto [t4, c4] = WithCaret("delete fr|");
  c.ParseSql_All(t4, c4, {}, schema);
  EXPECT_EQ(c.PreviousToken, "delete");
  EXPECT_TRUE(c.IsCaretIn_Delete());
}

// Each case also checks the static IsEditorInSqlComment against InComment, so the two ways of
// finding comments must agree. "--" inside quotes opens no comment, and one "-" is not a comment.
TEST(SqlContext, StringsAndComments) {
  const TMemorySchema schema = DemoSchema();
  struct {
    std::string sql;
    bool inString, inComment;
  } cases[] = {
      {"select 'it''s |", true, false},  // a doubled quote does not close the literal
      {"select 'it''s' |", false, false},
      {"select N'abc|'", true, false},
      {"select 1 -- note|", false, true},
      {"select 1 --|", false, true},
      {"select 1 -|", false, false},
      {"select 1 /* one\n two |\n*/", false, true},
      {"select 1 /* one */ |", false, false},
      {"select 1 /* a /* b */ still|", false, true},  // block comments nest
      {"select '--' + |", false, false},
      {"select 1 -- x\nfrom |", false, false},
  };
  TSqlContext c;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    auto [text, caret] = WithCaret(k.sql);
    c.ParseSql_All(text, caret, {}, schema);
    EXPECT_EQ(c.InString, k.inString);
    EXPECT_EQ(c.InComment, k.inComment);
    EXPECT_EQ(TSqlContext::IsEditorInSqlComment(text, caret), k.inComment);
  }
}

// Lookups ignore case; an unknown alias comes back unchanged, and so does a table that has no
// alias, in its given spelling.
TEST(SqlContext, AliasLookupsBothWays) {
  const TMemorySchema schema = DemoSchema();
  TSqlContext c;
  auto [text, caret] = WithCaret("select * from Orders o join [dbo].[Customers] AS c on 1 = 1 where |");
  c.ParseSql_All(text, caret, {}, schema);
  EXPECT_EQ(c.GetTableFromAlias("O"), "orders");
  EXPECT_EQ(c.GetTableFromAlias("c"), "dbo.customers");
  EXPECT_EQ(c.GetTableFromAlias("zz"), "zz");
  EXPECT_EQ(c.GetAliasFromTable("ORDERS"), "o");
  // The bracketed, schema-prefixed spelling still finds the alias of "[dbo].[Customers]".
  EXPECT_EQ(c.GetAliasFromTable("[dbo].[Customers]"), "c");
  EXPECT_EQ(c.GetAliasFromTable("vCustomers"), "vCustomers");
}

// A name is complete once a blank follows it ("orders "), and a list still waiting for a name
// ("orders o, ", "insert into orders ") is not.
TEST(SqlContext, FirstWordAndObjectNamesComplete) {
  const TMemorySchema schema = DemoSchema();
  struct {
    std::string sql;
    bool firstWord, pastNames;
  } cases[] = {
      {"select|", true, false},
      {"select * from |", false, false},
      {"select * from orders |", false, true},
      {"select * from orders o, |", false, false},
      {"update orders set |", false, false},
      {"update orders set a = 1 |", false, true},
      {"declare @x int |", false, true},
      {"insert into orders (a) |", false, true},
      {"insert into orders |", false, false},
      {"truncate table orders |", false, true},
      {"use master |", false, true},
  };
  TSqlContext c;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    auto [text, caret] = WithCaret(k.sql);
    c.ParseSql_All(text, caret, {}, schema);
    EXPECT_EQ(c.IsFirstWordOfStatement(), k.firstWord);
    EXPECT_EQ(c.IsPastObjectNames(), k.pastNames);
  }
}

// The caret at offset 3 lies in the first statement, yet the tables and aliases come from the
// selected second one, so a selection overrides the caret.
TEST(SqlContext, SelectionGivesTablesAndClauses) {
  const TMemorySchema schema = DemoSchema();
  TSqlContext c;
  const std::string text = "select * from orders\nselect * from customers c where c.City = ''";
  const size_t begin = text.find("select * from customers");
  c.ParseSql_All(text, 3, {begin, text.size()}, schema);
  EXPECT_EQ(Join(c.ReferencedTables, " "), "customers");
  EXPECT_EQ(Join(c.TableAliases, "; "), "customers -> c");
}

TEST(SqlContext, CaretOutsideTheTextOrInsideACharacter) {
  const TMemorySchema schema = DemoSchema();
  TSqlContext c;
  const std::string text = "select * from customers where Stra\xC3\x9F" "e";  // "Straße"
  // A caret 40 bytes past the end is clamped to the text's size.
  c.ParseSql_All(text, text.size() + 40, {}, schema);
  EXPECT_EQ(c.Caret, text.size());
  EXPECT_EQ(c.WordAtCaret, "stra\xC3\x9F" "e");
  // Between the two bytes of "ß": the caret moves to the character's start.
  const size_t inside = text.find('\x9F');
  // The caret falls between the two bytes of "ß" and moves back one byte to the character's start,
  // so the word splits before "ß".
  c.ParseSql_All(text, inside, {}, schema);
  EXPECT_EQ(c.Caret, inside - 1);
  EXPECT_EQ(c.WordLeftOfCaret, "stra");
  EXPECT_EQ(c.WordRightOfCaret, "\xC3\x9F" "e");
  EXPECT_EQ(c.NextChar, "\xC3\x9F");
  // Empty text, with a caret and a selection beyond it, gives an empty word and an unknown
  // statement.
  c.ParseSql_All("", 5, {7, 9}, schema);
  EXPECT_EQ(c.WordAtCaret, "");
  EXPECT_TRUE(c.IsUnknownStatement());
}

}  // namespace
}  // namespace dorvan::completion
