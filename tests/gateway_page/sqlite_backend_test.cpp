// The SQLite backend: the dialect bridge, and the embedded page's queries over
// real SQLite files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "gateway_page/db/sqlite_connection.h"
#include "gateway_page/db/sqlite_dialect.h"
#include "page_test_support.h"
#include "sqlite_file.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

TEST(SqliteDialect, Rewrites) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"insert into T values (N'a''b', n'c')", "insert into T values ('a''b', 'c')"},
      {"select top 10 * from [T]", "select * from [T] limit 10"},
      {"SELECT DISTINCT TOP (5) a FROM T ORDER BY a;select 1", "SELECT DISTINCT a FROM T ORDER BY a limit 5;select 1"},
      {"select * from T where id in (select top 1 id from U order by id) and x = 1",
       "select * from T where id in (select id from U order by id limit 1) and x = 1"},
      {"select top 3 a from T -- note", "select a from T limit 3 -- note"},
      {"set identity_insert [T] on;\ninsert into T values (1)", ";\ninsert into T values (1)"},
      {"SET IDENTITY_INSERT dbo.[My T] OFF", ""},
      // never inside literals, comments or bracketed names
      {"select 'N''x top 5', [N'top 1] from T /* select top 2 */", "select 'N''x top 5', [N'top 1] from T /* select top 2 */"},
      {"select 'set identity_insert T on'", "select 'set identity_insert T on'"},
      // unknown forms pass unchanged
      {"select top 50 percent * from T", "select top 50 percent * from T"},
      {"select a from topics", "select a from topics"},
      {"update T set name = N'unterminated", "update T set name = 'unterminated"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteSqlServerDialect(c.in), c.out) << c.in;
}

TEST(SqliteDialect, Functions) {
  TempDir dir;
  MakeDb(dir / "f.db", "create table x(a)");
  auto conn = OpenSqliteConnection("Data Source=f.db", {dir.path(), 10, 1000});
  auto reader = conn->Execute(
      "select isnull(null, 'd'), len('ab  '), charindex('C', 'abcabc', 4), left('héllo', 2), right('hello', 3), "
      "substring('hello', 2, 3), year('2024-05-06'), month('2024-05-06'), day('2024-05-06'), replicate('ab', 2), "
      "datalength('ab'), length(newid()), length(getdate())",
      kNoTimeout);
  ASSERT_TRUE(reader->Read());
  std::vector<std::string> got;
  for (size_t i = 0; i < reader->Columns().size(); ++i) got.emplace_back(reader->Value(i));
  EXPECT_EQ(got, (std::vector<std::string>{"d", "2", "6", "hé", "llo", "ell", "2024", "5", "6", "abab", "2", "36", "23"}));
  reader->Close();
  // A huge count is refused, never wrapped around the size limit or looped.
  EXPECT_THROW(conn->Execute("select replicate('ab', 9223372036854775807)", kNoTimeout), DbError);
  reader = conn->Execute("select replicate('', 9223372036854775807)", kNoTimeout);
  ASSERT_TRUE(reader->Read());
  EXPECT_EQ(reader->Value(0), "");
  reader->Close();
  // Positions and counts at the ends of the 64-bit range slice without
  // overflowing.
  const std::pair<const char*, const char*> slices[] = {
      {"substring('abc', -9223372036854775808, 9223372036854775807)", ""},
      {"substring('abc', 2, 9223372036854775807)", "bc"},
      {"substring('abc', -1, 3)", "a"},
      {"left('abc', 9223372036854775807)", "abc"},
      {"left('abc', -9223372036854775808)", ""},
      {"right('abc', 9223372036854775807)", "abc"},
      {"right('abc', -9223372036854775808)", ""},
  };
  for (const auto& [expr, want] : slices) {
    reader = conn->Execute(std::string("select ") + expr, kNoTimeout);
    ASSERT_TRUE(reader->Read()) << expr;
    EXPECT_EQ(reader->Value(0), want) << expr;
    reader->Close();
  }
}

class EmbeddedPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("dorvan.ini", CredentialsText("someone_else"));
    MakeDb(dir / "shop.sqlite",
           "create table Orders(Id integer primary key, Name nvarchar(5), Price decimal(10,2), At datetime, Ok bit,"
           " Big bigint, Note text, Data blob);"
           "insert into Orders values (1, 'longer than five', 2.5, '2024-01-02 03:04:05', 1, 5000000000, 'n', x'00');"
           "insert into Orders values (2, null, null, null, 0, 1, null, null);");
  }
  std::string Run(std::initializer_list<std::pair<std::string, std::string>> fields,
                  const std::string& cs = "shop.sqlite") {
    return RunPage(MakeRequest(dir.path(), fields, cs), PageKind::kEmbedded);
  }
  TempDir dir;
};

TEST_F(EmbeddedPageTest, QueryWithTypesChosenSoNothingIsCut) {
  std::string out = AfterPreamble(Run({{"mode", "open_sql"}, {"sql", "select top 5 *, Id * 2, 'x' as lit from [Orders]"}}));
  EXPECT_NE(out.find("<td>Id:int:4<td>Name:nvarchar:16<td>Price:decimal:10<td>At:datetime:8<td>Ok:bit:1<td>Big:bigint:8"
                     "<td>Note:ntext:1073741823<td>Data:varbinary:2147483647<td>computed_1:int:4<td>lit:nvarchar:4000"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<tr><td>1<td>1<td>longer than five<td>2.5<td>2024-01-02 03:04:05.000<td>True<td>5000000000<td>n"
                     "<td>(binary)<td>2<td>x"),
            std::string::npos)
      << out;
}

TEST_F(EmbeddedPageTest, AliasesAreNamesAndBareExpressionsAreUnnamed) {
  std::string out = AfterPreamble(Run({{"mode", "open_sql"},
                                       {"sql", "select count(*) as [Total Orders], max(Id) + 1 as \"next id\", "
                                               "min(Id), Id * 2, 'x' from Orders"}}));
  EXPECT_NE(out.find("<td>AutoRowId:int<td>Total Orders:int:4<td>next id:int:4<td>computed_1:int:4<td>computed_2:int:4"
                     "<td>computed_3:nvarchar:4000<tr>"),
            std::string::npos)
      << out;
}

TEST_F(EmbeddedPageTest, PreambleAndAuthentication) {
  // Only "dorvan_user1" is accepted, whatever the file's user name section says.
  std::string ok = Run({{"mode", "test_http"}}, "Data Source=shop.sqlite");
  auto lines = SplitTextLines(ok);
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[1], "dorvan_ASPX_1.0.0.64");
  EXPECT_TRUE(StartsWith(lines[3], "SQLite 3."));
  EXPECT_EQ(lines[7], "shop");
  auto r = MakeRequest(dir.path(), {{"mode", "test_http"}}, "shop.sqlite");
  SetRawField(r, "username", EncryptX("someone_else", kDefaultScrambleKey));
  EXPECT_EQ(RunPage(r, PageKind::kEmbedded), "error: Dorvan authentication failed.dorvan_user1");
}

TEST_F(EmbeddedPageTest, RowCapAndScriptsAndErrors) {
  // One transaction around the pieces: 3001 separate commits would make the
  // test's time depend on the disk.
  std::string script = "begin transaction\r\n--new command\r\ncreate table N(i int)";
  for (int i = 0; i < 3001; ++i) script += "\r\n--new command\r\ninsert into N values (" + std::to_string(i) + ")";
  script += "\r\n--new command\r\ncommit";
  EXPECT_EQ(AfterPreamble(Run({{"mode", "exec_sql"}, {"sql", script}})), "");
  std::string out = AfterPreamble(Run({{"mode", "open_sql"}, {"sql", "select i from N"}}));
  EXPECT_NE(out.find("<tr><td>3000<td>2999</table>"), std::string::npos);
  EXPECT_EQ(out.find("<td>3001<"), std::string::npos);

  // An error in the middle of a script: earlier pieces stay, later ones do not run.
  EXPECT_EQ(Run({{"mode", "exec_sql"},
                 {"sql", "insert into N values (-1)\n--new command\ninsert into Nope values (1)\n--new command\n"
                         "insert into N values (-2)"}}),
            "error: no such table: Nope\r\n\r\nsql=insert into Nope values (1)");
  out = AfterPreamble(Run({{"mode", "open_sql"}, {"sql", "select count(*) as c from N where i < 0"}}));
  EXPECT_NE(out.find("<tr><td>1<td>1</table>"), std::string::npos) << out;
  // identity_insert and N'' as the workbench writes them.
  EXPECT_EQ(AfterPreamble(Run({{"mode", "batch_update"},
                               {"sql", "set identity_insert [Orders] on\r\n--new command\r\ninsert into [Orders] (Id, Name) "
                                       "values (7, N'seven')\r\n--new command\r\nset identity_insert [Orders] off"}})),
            "");
  out = AfterPreamble(Run({{"mode", "open_sql"}, {"sql", "select Name from Orders where Id = 7"}}));
  EXPECT_NE(out.find("<td>seven</table>"), std::string::npos);
}

TEST_F(EmbeddedPageTest, MissingFileOrNotADatabaseIsAFailureAndCreatesNothing) {
  dir.Write("junk.db", std::string(4096, 'x'));
  struct Case {
    const char* cs;
    const char* reason;
  } cases[] = {{"Data Source=nothere.sqlite", "cannot be found"}, {"junk.db", "not a database"}, {"", "names no database"}};
  for (const auto& c : cases) {
    auto r = MakeRequest(dir.path(), {{"mode", "open_sql"}, {"sql", "select 1"}}, c.cs);
    try {
      ServePage(r, PageKind::kEmbedded);
      ADD_FAILURE() << c.cs;
    } catch (const PageFailure& e) {
      EXPECT_TRUE(Contains(e.what(), c.reason)) << e.what();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "nothere.sqlite"));
}

TEST(EmbeddedNames, DatabaseNameAndDataSourceRule) {
  EXPECT_EQ(EmbeddedConnectionString("C:\\data\\shop.sdf"), "Data Source=C:\\data\\shop.sdf");
  EXPECT_EQ(EmbeddedConnectionString("Data Source=x.db"), "Data Source=x.db");
  EXPECT_EQ(EmbeddedDatabaseName("Data Source=C:\\data\\shop.sdf"), "shop");
  EXPECT_EQ(EmbeddedDatabaseName("Data Source=/srv/db/my.shop.sqlite3;Mode=rw"), "my.shop");
}

}  // namespace
