// Query execution: result tables, value escapes, row cap, scripts, errors.
#include <gtest/gtest.h>

#include "fake_connection.h"
#include "gateway_page/results/result_rendering.h"
#include "page_test_support.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// Each test gets a temporary folder holding a credentials file and a FakeDatabase; Run builds a
// request on that folder, sends the page's connections to the fake, and strips the preamble from
// the answer.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.Write("dorvan.ini", CredentialsText()); }
  std::string Run(const std::string& mode, const std::string& sql) {
    auto r = MakeRequest(dir.path(), {{"mode", mode}, {"sql", sql}});
    // With the fake's opener, db.log records every statement text the page sent, in order, and
    // Answer or Fail decide what each text returns.
    r.openConnection = db.Opener();
    return AfterPreamble(RunPage(r));
  }
  TempDir dir;
  FakeDatabase db;
};

// Every result table starts with this coloured header row and an AutoRowId column, so each data
// row begins with a running number from 1 before the query's own cells.
const std::string kHead = "<table><tr style='background-color: #aaaaff'><td>AutoRowId:int";

// Result tables are numbered [table1], [table2] in order, and columns without a name get
// computed_1, computed_2, counted within their own table.
TEST_F(QueryTest, TwoResultSetsAndUnnamedColumns) {
  db.Answer("select 1, 2; select 'x' as a", {Rs({Col("", "int", 4), Col("", "int", 4)}, {{"1", "2"}}),
                                             Rs({Col("a", "varchar", 1)}, {{"x"}})});
  EXPECT_EQ(Run("open_sql", "select 1, 2; select 'x' as a"),
            "\r\n[table1]\r\n" + kHead + "<td>computed_1:int:4<td>computed_2:int:4<tr><td>1<td>1<td>2</table>" +
                "\r\n[table2]\r\n" + kHead + "<td>a:varchar:1<tr><td>1<td>x</table>");
}

// The leading and trailing spaces and the trailing all_results word never reach the database, as
// the last log entry shows; a statement with no result set still answers with a one-cell "executed
// ok" table.
TEST_F(QueryTest, StatementWithoutResultAndAllResultsWord) {
  db.Answer("update T set a = 1", {});
  EXPECT_EQ(Run("open_sql", "  update T set a = 1 all_results "),
            "\r\n[table1]\r\n" + OneCellTable("executed ok"));
  EXPECT_EQ(db.log.back(), "update T set a = 1");
}

// The timestamp's eight bytes come out as one big-endian number: 1 × 2^32 + 2 = 4294967298.
TEST_F(QueryTest, ValueRendering) {
  std::string rowVersion("\x00\x00\x00\x01\x00\x00\x00\x02", 8);
  db.Answer("q", {Rs({Col("v", "nvarchar", 100), Col("n", "nvarchar", 100), Col("d", "datetime2", 8),
                      Col("dd", "date", 3), Col("b", "bit", 1), Col("ts", "timestamp", 8), Col("bin", "varbinary", 16)},
                     {{"a<b>c\r\nerror: x warning: y & z", std::nullopt, "2024-05-06 07:08:09.1234567", "2024-05-06",
                       "1", rowVersion, std::string("\x01\x02", 2)},
                      {"", "", std::nullopt, std::nullopt, "0", std::nullopt, std::nullopt}})});
  std::string out = Run("open_sql", "q");
  // In a cell, < and > become entities, a line break becomes <dorvan:ln>, "error:" and "warning:"
  // get a space before the colon, and & stays as it is; datetime2 is cut to milliseconds, a date
  // gets midnight, a bit is True, and varbinary shows as (binary).
  EXPECT_NE(out.find("<tr><td>1<td>a&lt;b&gt;c<dorvan:ln><error :> x <warning :> y & z<td><td>2024-05-06 "
                     "07:08:09.123<td>2024-05-06 00:00:00.000<td>True<td>4294967298<td>(binary)"),
            std::string::npos)
      << out;
  // An empty string and a null give the same empty cell, so the two cannot be told apart in the
  // table.
  EXPECT_NE(out.find("<tr><td>2<td><td><td><td><td>False<td><td></table>"), std::string::npos) << out;
}

// Tab-separated rows escape only tabs and line breaks, not < or >, and here a timestamp shows as
// (binary) instead of a number.
TEST_F(QueryTest, TabSeparatedRendering) {
  FakeReader reader({Rs({Col("t", "nvarchar", 10), Col("b", "bit", 1), Col("dd", "date", 3), Col("ts", "timestamp", 8)},
                        {{"a\tb\nc<d>", "1", "2024-05-06", std::string(8, '\x01')}})});
  // AppendTsvRow renders the reader's current row, so Read has to come first.
  ASSERT_TRUE(reader.Read());
  std::string line;
  ResultRendering::AppendTsvRow(reader, ResultRendering::ColumnKinds(reader), line);
  EXPECT_EQ(line, "a<dorvan:tab>b<dorvan:ln>c<d>\t1\t2024-05-06\t(binary)");
  EXPECT_EQ(ResultRendering::TsvHeader(reader.Columns()), "t:nvarchar:10\tb:bit:1\tdd:date:3\tts:timestamp:8");
}

// Of 5001 rows only the first 5000 are rendered: the last one is row number 5000 holding 4999, and
// nothing marks that rows were dropped.
TEST_F(QueryTest, RowCapDropsTheRestWithoutMark) {
  std::vector<FakeRow> rows;
  for (int i = 0; i < 5001; ++i) rows.push_back({std::to_string(i)});
  db.Answer("big", {Rs({Col("i", "int", 4)}, rows)});
  std::string out = Run("open_sql", "big");
  EXPECT_NE(out.find("<tr><td>5000<td>4999</table>"), std::string::npos);
  EXPECT_EQ(out.find("<td>5001"), std::string::npos);
}

// The pieces are split on "--new command" lines with either CRLF or LF; the third piece is never
// sent, and the answer names the failing piece after "sql=".
TEST_F(QueryTest, ScriptStopsAtTheFirstFailingPiece) {
  db.Answer("insert into T values (1)", {});
  db.Fail("insert into T values ('x')", "Conversion failed");
  std::string answer = Run("exec_sql", "insert into T values (1)\r\n--new command\r\ninsert into T values ('x')\n"
                                       "--new command\ninsert into T values (3)");
  EXPECT_EQ(answer, "error: Conversion failed\r\n\r\nsql=insert into T values ('x')");
  EXPECT_EQ(db.log, (std::vector<std::string>{"insert into T values (1)", "insert into T values ('x')"}));
}

// An empty script sends nothing and answers nothing; markers split even inside a line and back to
// back, and empty or blank pieces send nothing.
TEST_F(QueryTest, ScriptSplitting) {
  db.unknownSucceeds = true;
  EXPECT_EQ(Run("batch_update", ""), "");
  EXPECT_TRUE(db.log.empty());
  Run("exec_sql", "a--new command--new commandb\a c \r\n--new command\r  \n--new commandsuffix");
  EXPECT_EQ(db.log, (std::vector<std::string>{"a", "b", "c", "suffix"}));
}

// Once a row has been read, a read error is no longer an error answer: ServePage throws
// PageFailure.
TEST_F(QueryTest, FailedQueryAndErrorWhileReading) {
  db.Fail("select nope", "Invalid column name 'nope'.");
  EXPECT_EQ(Run("open_sql", "select nope"), "error: Invalid column name 'nope'.\r\n\r\nsql=select nope");
  auto failing = Rs({Col("i", "int", 4)}, {{"1"}, {"2"}});
  failing.failAfterRows = 1;
  failing.failMessage = "Divide by zero error encountered.";
  db.Answer("select 1/x", {failing});
  auto r = MakeRequest(dir.path(), {{"mode", "open_sql"}, {"sql", "select 1/x"}});
  r.openConnection = db.Opener();
  EXPECT_THROW(ServePage(r, PageKind::kSqlServer), PageFailure);
}

// The log holds only "select 1", so a structure command is never sent to the database as SQL, and
// the script's last piece never runs.
TEST_F(QueryTest, StructureCommandsGoToTheCommandTable) {
  // An unknown command word is an error, in open_sql and in scripts, where
  // it stops the script as a failing statement does.
  db.unknownSucceeds = true;
  EXPECT_EQ(Run("open_sql", "dorvan no_such_command a|b"), "error: unknown structure command: no_such_command");
  EXPECT_EQ(Run("exec_sql", "select 1\r\n--new command\r\ndorvan no_such_command x\r\n--new command\r\nselect 2"),
            "error: unknown structure command: no_such_command");
  EXPECT_EQ(db.log, (std::vector<std::string>{"select 1"}));
}

// A date alone gets midnight, the T becomes a space, the fraction is padded to three digits, and
// text that is not a date comes back unchanged.
TEST(DateFormat, Forms) {
  EXPECT_EQ(FormatDateTimeValue("2024-01-02"), "2024-01-02 00:00:00.000");
  EXPECT_EQ(FormatDateTimeValue("2024-01-02T03:04"), "2024-01-02 03:04:00.000");
  EXPECT_EQ(FormatDateTimeValue("2024-01-02 03:04:05.9"), "2024-01-02 03:04:05.900");
  EXPECT_EQ(FormatDateTimeValue("yesterday"), "yesterday");
  EXPECT_EQ(FormatDateTimeValue("12345"), "12345");
}

}  // namespace
