/*
 * Checks how editor text is chosen and prepared for running. It covers the statement under the
 * caret and the order selection, then caret statement, then whole text. It also covers the length
 * and blank checks before sending, the task label, toggling "--" line comments, and building a TOP
 * 10 or COUNT(*) query from a table name or a SELECT.
 */
#include "workspace/statement_choice.h"

#include <gtest/gtest.h>

#include "workspace/top_count.h"

using namespace dorvan;

namespace {

// The text with "|" marking the caret, the statement expected there.
struct CaretCase {
  const char* text;
  const char* statement;
};

// Statements are split by blank lines, a ";" or a GO line. Blank lines inside a quoted string or
// block comment do not split. A caret right after ";" belongs to the statement it ends. A caret on
// a blank gap or in empty text gives an empty range.
TEST(StatementChoice, StatementAtCaret) {
  const CaretCase cases[] = {
      {"select 1|", "select 1"},
      {"sel|ect 1\n\nselect 2", "select 1"},
      {"select 1\n\nselect| 2\nfrom t\n", "select 2\nfrom t"},
      {"select 1;| select 2", "select 1;"},
      {"select 1; |select 2;", "select 2;"},
      {"select 1\nGO\nselect| 2", "select 2"},
      {"select 'a\n\nb'| from t\n\nselect 2", "select 'a\n\nb' from t"},
      {"/* c;\n\n */ select| 1", "/* c;\n\n */ select 1"},
      {"select 1\n\n|\n\nselect 2", ""},
      {"|", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // Erasing the marker makes its index the caret offset within the text as sent.
    const size_t caret = text.find('|');
    text.erase(caret, 1);
    const TTextRange r = StatementAtCaret(text, caret);
    EXPECT_EQ(text.substr(r.Begin, r.End - r.Begin), c.statement) << c.text;
  }
}

TEST(StatementChoice, SelectionThenStatementThenAll) {
  const std::string text = "select 1\n\nselect 2";
  // A non-empty selection wins; {7, 8} covers just the "1" of the first statement.
  EXPECT_EQ(ChooseExecutionText(text, {7, 8}, 0, true).Text, "1");
  // Caret 14 lies inside "select 2", which spans offsets 10 to 18. With the last flag false, the
  // whole text is run instead.
  EXPECT_EQ(ChooseExecutionText(text, {}, 14, true).Text, "select 2");
  EXPECT_EQ(ChooseExecutionText(text, {}, 14, false).Text, text);
  // Offset 9 is the blank line, so no statement is found and the whole text is used.
  EXPECT_EQ(ChooseExecutionText(text, {}, 9, true).Text, text);  // on the blank line
  const TExecutionChoice c = ChooseExecutionText(text, {}, 14, true);
  EXPECT_EQ(c.Range.Begin, 10u);
  EXPECT_EQ(c.Range.End, 18u);
}

TEST(StatementChoice, ChecksBeforeSending) {
  EXPECT_TRUE(CheckExecutionText(std::string(999, 'x')).AddToHistory);
  // 999 characters still go to history, 1,000 do not.
  EXPECT_FALSE(CheckExecutionText(std::string(1000, 'x')).AddToHistory);
  // Characters, not bytes.
  std::string wide;
  for (int i = 0; i < 999; ++i) wide += "\xC3\xA9";
  // 999 two-byte "é" characters are 1,998 bytes, yet still count as 999.
  EXPECT_TRUE(CheckExecutionText(wide).AddToHistory);

  // 10,000 characters are sent; 10,001 are refused and also kept out of history.
  EXPECT_EQ(CheckExecutionText(std::string(10000, 'x')).Refusal, "");
  const TExecutionCheck big = CheckExecutionText(std::string(10001, 'x'));
  EXPECT_EQ(big.Refusal, "Sql statement is too large");
  EXPECT_FALSE(big.AddToHistory);

  const TExecutionCheck blank = CheckExecutionText(" \n\t ");
  EXPECT_TRUE(blank.Blank);
  EXPECT_EQ(CheckExecutionText("  select 1\n").Text, "select 1");

  EXPECT_EQ(ExecutionTaskText("  select 1 "), "ExecSql: select 1");
  // The label is trimmed, and only the first 100 characters follow the prefix.
  EXPECT_EQ(ExecutionTaskText(std::string(150, 'x')), "ExecSql: " + std::string(100, 'x'));
}

TEST(StatementChoice, ToggleLineComments) {
  // Unless every non-blank line already starts with "--", each line gets "-- " after its indent.
  // When all do, it is removed and blank lines stay.
  EXPECT_EQ(ToggleLineComments("select 1\n  from t"), "-- select 1\n  -- from t");
  EXPECT_EQ(ToggleLineComments("-- select 1\n\n  -- from t"), "select 1\n\n  from t");
  // "b" lacks "--", so even the already-commented "--a" gets another "-- ".
  EXPECT_EQ(ToggleLineComments("--a\nb"), "-- --a\n-- b");
}

// A bare name containing a space is bracketed. A SELECT keeps its text from the outer FROM on, and
// only Top10 keeps the ORDER BY. Subqueries and a 'from' literal in the select list are skipped. A
// SELECT without FROM or blank input yields no SQL, only an alert.
TEST(TopCount, Statements) {
  const struct {
    const char* source;
    TTopCountKind kind;
    const char* sql;
    const char* alert;
  } cases[] = {
      {"my table", TTopCountKind::Top10, "select  top 10 *  from [my table]", ""},
      {" Orders ", TTopCountKind::Count, "select  count(*)  from Orders", ""},
      {"select a, b from t order by a", TTopCountKind::Count, "select  count(*)  from t", ""},
      {"SELECT a\nFROM t\nORDER BY a", TTopCountKind::Top10, "SELECT  top 10 *  FROM t\nORDER BY a", ""},
      {"select (select max(x) from u) m, b from t", TTopCountKind::Top10, "select  top 10 *  from t", ""},
      {"select 'from' from t", TTopCountKind::Count, "select  count(*)  from t", ""},
      {"select 1", TTopCountKind::Top10, "", "p1 or p2 = 0"},
      {"  ", TTopCountKind::Top10, "", "Select a table name or a SELECT statement first"},
  };
  for (const auto& c : cases) {
    const TTopCountResult r = BuildTopCountStatement(c.source, c.kind);
    EXPECT_EQ(r.Sql, c.sql) << c.source;
    EXPECT_EQ(r.Alert, c.alert) << c.source;
  }
}

}  // namespace
