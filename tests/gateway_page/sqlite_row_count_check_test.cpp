// The row-count check written after an update or delete that must change
// one row ("if @@rowcount <> 1 raiserror(...)"), on SQLite: rewritten as text,
// and run on the real backend, where it fails the statement with its message.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "gateway_page/db/sqlite_connection.h"
#include "gateway_page/db/sqlite_dialect.h"
#include "support/temp_dir.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// The first two cases show the rewrite: the IF becomes a separate select guarded by changes(),
// keeping the comparison as written, dropping the N prefix, leaving the doubled percent doubled
// and keeping any trailing semicolon; in the third the same words sit inside a string literal and
// pass through unchanged.
TEST(SqliteRowCountCheck, Rewrites) {
  const std::pair<const char*, const char*> cases[] = {
      {"update T set a=1 where id=2\r\nif @@rowcount <> 1 raiserror(N'gone: 50%%', 16, 1)",
       "update T set a=1 where id=2\r\n; select sqlserver_raiserror('gone: 50%%') where changes() <> 1"},
      {"delete from T where id=2; IF @@ROWCOUNT = 0 RAISERROR('none', 16, 1);",
       "delete from T where id=2; select sqlserver_raiserror('none') where changes() = 0;"},
      {"select 'if @@rowcount <> 1 raiserror(''x'', 16, 1)'", "select 'if @@rowcount <> 1 raiserror(''x'', 16, 1)'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RewriteSqlServerDialect(in), out) << in;
  // Other IFs are the connection's: the bridge alone refuses them by name.
  for (const char* in : {"if @@error <> 0 raiserror('x', 16, 1)", "if @@rowcount > 0 print 'x'"}) {
    // Any other IF makes the rewrite itself throw DbError, so reaching the next line means the
    // text was accepted.
    try {
      RewriteSqlServerDialect(in);
      ADD_FAILURE() << in;
    } catch (const DbError& e) {
      EXPECT_TRUE(StartsWith(e.what(), "not supported on the embedded page: ")) << e.what();
    }
  }
}

TEST(SqliteRowCountCheck, FailsTheStatementUnlessOneRowChanged) {
  TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "c.db").c_str(), &db), SQLITE_OK);
  // Both rows share g=7, so an update on g touches two rows and trips the check.
  sqlite3_exec(db, "create table T(id integer primary key, a int, g int); insert into T values (1, 0, 7), (2, 0, 7);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  SqliteOptions options;
  options.folder = dir.path();
  auto conn = OpenSqliteConnection("Data Source=c.db", options);
  const std::string check = "\r\nif @@rowcount <> 1 raiserror(N'Row not applied: [T] where id=%%d', 16, 1)";
  // The cases run in order on one connection and share the table: the first delete removes id=2,
  // so the second finds no row and fails. The expected message has one percent where the check
  // wrote two.
  const std::pair<std::string, std::string> cases[] = {
      {"update T set a=1 where id=1", ""},
      {"update T set a=1 where id=3", "Row not applied: [T] where id=%d"},
      {"update T set a=1 where g=7", "Row not applied: [T] where id=%d"},
      {"delete from T where id=2", ""},
      {"delete from T where id=2", "Row not applied: [T] where id=%d"},
  };
  for (const auto& [statement, error] : cases) {
    std::string failure;
    try {
      conn->ExecuteNonQuery(statement + check, kNoTimeout);
    } catch (const DbError& e) {
      failure = e.what();
    }
    // An empty error means the statement must not throw; otherwise the message only has to contain
    // the expected text, since the failure may carry more.
    if (error.empty()) EXPECT_EQ(failure, "") << statement;
    else EXPECT_NE(failure.find(error), std::string::npos) << statement << ": " << failure;
  }
}

}  // namespace
