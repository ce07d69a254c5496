// The SQLite backend: the embedded page's queries over real SQLite files
// (the dialect bridge: sqlite_dialect_test.cpp).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "gateway_page/db/sqlite_confinement.h"
#include "gateway_page/db/sqlite_connection.h"
#include "page_test_support.h"
#include "sqlite_file.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// Each test gets shop.sqlite with two Orders rows, the second null everywhere but Id, Ok and Big,
// next to a credentials file naming someone_else.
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
  // By default the connection string is the bare file name, without "Data Source=", which the page
  // also accepts.
  std::string Run(std::initializer_list<std::pair<std::string, std::string>> fields,
                  const std::string& cs = "shop.sqlite") {
    return RunPage(MakeRequest(dir.path(), fields, cs), PageKind::kEmbedded);
  }
  TempDir dir;
};

// A column's reported size is widened to what it holds: nvarchar(5) holds a 16-character value and
// is reported as nvarchar:16; text becomes ntext and blob becomes varbinary at their largest
// sizes, and a literal is nvarchar:4000.
TEST_F(EmbeddedPageTest, QueryWithTypesChosenSoNothingIsCut) {
  std::string out = AfterPreamble(Run({{"mode", "open_sql"}, {"sql", "select top 5 *, Id * 2, 'x' as lit from [Orders]"}}));
  EXPECT_NE(out.find("<td>Id:int:4<td>Name:nvarchar:16<td>Price:decimal:10<td>At:datetime:8<td>Ok:bit:1<td>Big:bigint:8"
                     "<td>Note:ntext:1073741823<td>Data:varbinary:2147483647<td>computed_1:int:4<td>lit:nvarchar:4000"),
            std::string::npos)
      << out;
  // Decimal 2.5 is shown as stored, the datetime gets .000, bit 1 is True, the bigint keeps all
  // its digits, and the blob is (binary).
  EXPECT_NE(out.find("<tr><td>1<td>1<td>longer than five<td>2.5<td>2024-01-02 03:04:05.000<td>True<td>5000000000<td>n"
                     "<td>(binary)<td>2<td>x"),
            std::string::npos)
      << out;
}

// Names in brackets or double quotes become column names with their spaces; the three bare
// expressions are computed_1 to computed_3 in order.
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
  // The size check comes first so that reading lines[7] cannot go past the end.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[1], "dorvan_ASPX_1.0.0.64");
  EXPECT_TRUE(StartsWith(lines[3], "SQLite 3."));
  EXPECT_EQ(lines[7], "shop");
  auto r = MakeRequest(dir.path(), {{"mode", "test_http"}}, "shop.sqlite");
  // A username field carrying the scrambled "someone_else" is refused, even though the credentials
  // file names it.
  SetRawField(r, "username", EncryptX("someone_else", kDefaultScrambleKey));
  EXPECT_EQ(RunPage(r, PageKind::kEmbedded), "error: Dorvan authentication failed.");
}

// Here the cap is 3000 rows: 3002 rows go in with one commit, and the last rendered row is number
// 3000 holding 2999.
TEST_F(EmbeddedPageTest, RowCapAndScriptsAndErrors) {
  // One transaction around the pieces: 3001 separate commits would make the
  // test's time depend on the disk.
  std::string script = "begin transaction\r\n--new command\r\ncreate table N(i int)";
  for (int i = 0; i < 3001; ++i) script += "\r\n--new command\r\ninsert into N values (" + std::to_string(i) + ")";
  script += "\r\n--new command\r\ncommit";
  // A script that runs through answers nothing after the preamble.
  EXPECT_EQ(AfterPreamble(Run({{"mode", "exec_sql"}, {"sql", script}})), "");
  std::string out = AfterPreamble(Run({{"mode", "open_sql"}, {"sql", "select i from N"}}));
  EXPECT_NE(out.find("<tr><td>3000<td>2999</table>"), std::string::npos);
  EXPECT_EQ(out.find("<td>3001<"), std::string::npos);

  // An error in the middle of a script: earlier pieces stay, later ones do not run.
  EXPECT_EQ(Run({{"mode", "exec_sql"},
                 {"sql", "insert into N values (-1)\n--new command\ninsert into Nope values (1)\n--new command\n"
                         "insert into N values (-2)"}}),
            "error: Invalid object name 'Nope'.\r\n\r\nsql=insert into Nope values (1)");
  // Only -1 is found: the piece before the failure stayed committed and -2 never ran.
  out = AfterPreamble(Run({{"mode", "open_sql"}, {"sql", "select count(*) as c from N where i < 0"}}));
  EXPECT_NE(out.find("<tr><td>1<td>1</table>"), std::string::npos) << out;
  // identity_insert and N'' as the workbench writes them.
  EXPECT_EQ(AfterPreamble(Run({{"mode", "batch_update"},
                               {"sql", "set identity_insert [Orders] on\r\n--new command\r\ninsert into [Orders] (Id, Name) "
                                       "values (7, N'seven')\r\n--new command\r\nset identity_insert [Orders] off"}})),
            "");
  // The identity_insert lines cause no error, and N'seven' is stored as plain seven.
  out = AfterPreamble(Run({{"mode", "open_sql"}, {"sql", "select Name from Orders where Id = 7"}}));
  EXPECT_NE(out.find("<td>seven</table>"), std::string::npos);
}

// For a missing file, a file that is not a database, and an empty connection string, ServePage
// throws a PageFailure whose message gives the reason.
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
  // A failed open of a missing file must not leave an empty database behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "nothere.sqlite"));
}

// A worker keeps its connection to a file between requests only while that
// is invisible: the same file, nothing but reads, no transaction left open.
TEST_F(EmbeddedPageTest, KeptConnectionIsUsedOnlyWhileNothingCanTellTheDifference) {
  // Each call is a fresh request on the fixture's shop.sqlite, so it can reuse or reopen the kept
  // connection.
  auto runSql = [&](const char* mode, const std::string& sql) { return Run({{"mode", mode}, {"sql", sql}}); };
  // Opens shop.sqlite directly with SQLite, outside the gateway's connections, to change it
  // between two requests.
  auto external = [&](const std::string& sql) {  // another program on the same file
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((dir / "shop.sqlite").c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
  };
  // Every case first runs this read so that a kept connection is left behind before its change.
  const std::string name1 = "select Name from Orders where Id = 1";
  struct Case {
    const char* what;
    std::function<void()> between;  // after a first read that leaves a kept connection
    std::string next;               // the second request (open_sql)
    const char* expected;           // in its answer
    bool fails;
    bool opensAgain;
  } cases[] = {
      {"a plain read", [] {}, name1, "<td>longer than five</table>", false, false},
      // @@ROWCOUNT is a new connection's, not the first request's 1.
      {"counts of the request before", [] {}, "select @@rowcount, @@trancount", "<td>0<td>0</table>", false, false},
      {"schema changed by another program",
       [&] { EXPECT_EQ(external("alter table Orders add column Extra int default 9"), SQLITE_OK); },
       "select Extra from Orders where Id = 1", "<td>9</table>", false, false},
      // "*" is expanded when the statement is prepared: the columns must be today's.
      {"schema changed by another program, all columns read",
       [&] { EXPECT_EQ(external("alter table Orders add column Extra int default 9"), SQLITE_OK); },
       "select * from Orders where Id = 1", "<td>9</table>", false, false},
      {"file replaced",
       [&] {
         // The new file is built under another name and renamed over shop.sqlite, so the path
         // stays the same while the file behind it changes.
         MakeDb(dir / "new.sqlite", "create table Orders(Id int, Name text); insert into Orders values (1, 'replaced');");
         std::filesystem::rename(dir / "new.sqlite", dir / "shop.sqlite");
       },
       name1, "<td>replaced</table>", false, true},
      {"file deleted", [&] { std::filesystem::remove(dir / "shop.sqlite"); }, name1, "cannot be found", true, true},
      {"temporary table", [&] { runSql("exec_sql", "create temp table T(x int)"); }, "select * from T",
       "Invalid object name 'T'.", true, true},
      {"attached database", [&] { runSql("exec_sql", "attach '' as x"); }, "select * from x.sqlite_master",
       "Invalid object name 'x.sqlite_master'.", true, true},
      {"connection setting",
       [&] { runSql("exec_sql", "pragma query_only = 1"); },
       "insert into Orders(Id) values (3)", "", false, true},
      {"open transaction",
       [&] {
         // The exec_sql request leaves its transaction open; the next request must not see it
         // still open.
         runSql("exec_sql", "begin transaction\r\n--new command\r\nselect count(*) from Orders");
         // The read lock went with the request: another program writes at once.
         EXPECT_EQ(external("insert into Orders(Id) values (4)"), SQLITE_OK);
       },
       "select count(*) from Orders where Id = 4", "<td>1</table>", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The old file is removed first because SetUp's create table would fail on a file that already
    // holds Orders.
    std::filesystem::remove(dir / "shop.sqlite");
    SetUp();  // the file as it was
    EXPECT_NE(runSql("open_sql", name1).find("<td>longer than five</table>"), std::string::npos);
    c.between();
    // A snapshot of the open count: the second request may open the file again only when the case
    // expects it and the file still exists, so a deleted file adds nothing.
    const auto opened = SqliteFilesOpened();
    std::string answer;
    try {
      answer = runSql("open_sql", c.next);
    } catch (const PageFailure& e) {
      answer = e.what();
    }
    EXPECT_TRUE(Contains(answer, c.expected)) << answer;
    // fails must match whether the answer holds an error or the missing-file reason.
    EXPECT_EQ(Contains(answer, "error: ") || Contains(answer, "cannot be found"), c.fails) << answer;
    const bool fileThere = std::filesystem::exists(dir / "shop.sqlite");
    EXPECT_EQ(SqliteFilesOpened(), opened + (c.opensAgain && fileThere ? 1 : 0));
  }
}

// Below the authorizer, the connection's file layer opens no database file
// but the one the gateway opened: raw SQL without any authorizer still
// reaches no other file.
TEST(SqliteConfinement, FileLayerOpensOnlyTheConnectionsOwnFile) {
  TempDir dir;
  MakeDb(dir / "a.db", "create table T(x); insert into T values (1);");
  MakeDb(dir / "b.db", "create table S(y);");
  sqlite3* db = nullptr;
  // Naming the confined file layer yourself does not open the database: only OpenConfinedDatabase
  // does.
  EXPECT_NE(sqlite3_open_v2((dir / "a.db").c_str(), &db, SQLITE_OPEN_READWRITE, ConfinedVfsName()), SQLITE_OK);
  sqlite3_close(db);
  db = nullptr;
  ASSERT_EQ(OpenConfinedDatabase((dir / "a.db").c_str(), &db, SQLITE_OPEN_READWRITE), SQLITE_OK);
  auto run = [&](const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
  // Attaching another file is refused, and so is attaching the same file again or writing a VACUUM
  // INTO copy, which leaves no c.db.
  EXPECT_NE(run("attach '" + (dir / "b.db").string() + "' as b"), SQLITE_OK);
  EXPECT_NE(run("attach '" + (dir / "a.db").string() + "' as again"), SQLITE_OK);  // only while the gateway opens it
  EXPECT_NE(run("vacuum into '" + (dir / "c.db").string() + "'"), SQLITE_OK);
  EXPECT_FALSE(std::filesystem::exists(dir / "c.db"));
  // What has no name of its own, or is named after the open file, still
  // works: VACUUM's temporary copy, temporary tables, the journal, the log.
  EXPECT_EQ(run("vacuum"), SQLITE_OK) << sqlite3_errmsg(db);
  std::string mode;
  sqlite3_exec(
      db, "pragma journal_mode = wal",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) = values[0] ? values[0] : "";
        return 0;
      },
      &mode, nullptr);
  EXPECT_EQ(mode, "wal") << sqlite3_errmsg(db);
  EXPECT_EQ(run("insert into T values (2)"), SQLITE_OK) << sqlite3_errmsg(db);
  // The write-ahead log is named after the open file, so the file layer lets it be created.
  EXPECT_TRUE(std::filesystem::exists(dir / "a.db-wal"));
  // Temporary tables and an explicit transaction still work on the confined connection.
  EXPECT_EQ(run("create temp table t(a); insert into t values (1); begin; insert into T values (3); commit"), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(EmbeddedNames, DatabaseNameAndDataSourceRule) {
  // A bare path gets the "Data Source=" prefix, and a string that already has it is kept as it is.
  EXPECT_EQ(EmbeddedConnectionString("C:\\data\\shop.sdf"), "Data Source=C:\\data\\shop.sdf");
  EXPECT_EQ(EmbeddedConnectionString("Data Source=x.db"), "Data Source=x.db");
  EXPECT_EQ(EmbeddedDatabaseName("Data Source=C:\\data\\shop.sdf"), "shop");
  // The name is the file name without its last extension, with any ";" options ignored:
  // my.shop.sqlite3 gives my.shop.
  EXPECT_EQ(EmbeddedDatabaseName("Data Source=/srv/db/my.shop.sqlite3;Mode=rw"), "my.shop");
}

// A stored definition the gateway runs again must be the one statement
// SQLite itself reads of it.
TEST(SqliteStatements, OneStatementAsSqliteReadsIt) {
  // Trailing semicolons, comments, semicolons inside quotes, brackets or comments, and a trigger
  // body's own semicolons still make one statement; anything after the end, even with no semicolon
  // after END, makes it more than one.
  struct Case {
    const char* sql;
    bool single;
  } cases[] = {
      {"CREATE INDEX ix ON t(a)", true},
      {"CREATE INDEX ix ON t(a);", true},
      {"CREATE INDEX ix ON t(a); -- note\n /* more */ ;", true},
      {"CREATE INDEX [i;x] ON t(\"a;b\") WHERE a <> ';' /* ; */", true},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; SELECT CASE WHEN 1 THEN 2 END; END", true},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;", true},
      {"CREATE INDEX ix ON t(a); DROP TABLE victim", false},
      {"CREATE INDEX ix ON t(a);DROP TABLE victim;", false},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; DROP TABLE victim", false},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END DROP TABLE victim;", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSingleSqliteStatement(c.sql), c.single) << c.sql;
}

}  // namespace
