// Stopping a running query from another thread: the host's cancel when the
// client goes away stops a query that would never end, on both backends, and
// no command of the request runs after it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gateway_page/db/query_control.h"
#include "gateway_page/db/connection.h"
#include "page_test_support.h"
#include "sqlite_file.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// A recursive query without an end.
const std::string kRunaway = "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";

TEST(QueryControl, ClientGoneStopsARunawayQueryOnBothPages) {
  TempDir dir;
  dir.Write("dorvan.ini", CredentialsText());
  MakeDb(dir / "r.db", "create table t(a);");
  struct Case {
    PageKind kind;
    std::string connectionString;
  } cases[] = {
      {PageKind::kEmbedded, "Data Source=r.db"},
      // SQL Server's page, here over the SQLite ODBC driver: SQLCancel stops it.
      {PageKind::kSqlServer, "Data Source=.;Initial Catalog=" + (dir / "r.db").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connectionString);
    PageRequest r = MakeRequest(dir.path(), {{"mode", "exec_sql"}, {"sql", kRunaway + "\r\n--new command\r\ncreate table later(a)"}},
                                c.connectionString);
    auto settings = std::make_shared<PageSettings>();
    settings->appSettings = {{"odbc_driver", "SQLite3"}};
    r.settings = settings;
    r.queryControl = std::make_shared<QueryControl>();
    // The host sees the client go away while the query runs.
    std::thread host([control = r.queryControl] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      control->Cancel(kClientGoneReason);
    });
    std::string answer = RunPage(r, c.kind);
    host.join();
    EXPECT_EQ(answer, "error: the query was stopped: the client closed the connection\r\n\r\nsql=" + kRunaway);
  }
  // The script's next statement never ran.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "r.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from sqlite_master where name = 'later'", -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(QueryControl, NoCommandStartsAfterACancel) {
  QueryControl control;
  control.Cancel("first");
  control.Cancel("second");
  EXPECT_EQ(control.StopMessage(), "the query was stopped: first");
  try {
    QueryControl::Command command(&control, nullptr);
    ADD_FAILURE() << "a command started";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "the query was stopped: first");
  }
  QueryControl::Command none(nullptr, nullptr);  // no control: nothing to stop
}

}  // namespace
