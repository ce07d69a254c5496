// What one request may cost the gateway: no SQL ends the process, runs past
// its limits or holds memory past the budget. Each test sends the attack
// through the real dorvan-gateway over HTTP and shows it refused or bounded.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway_page/instance/instance_lock.h"
#include "gateway_page/instance/port_file.h"
#include "sqlite_file.h"
#include "support/gateway_process.h"
#include "support/page_post.h"
#include "support/temp_dir.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] std::string WebConfig(const std::string& appSettings) {
  return "<?xml version=\"1.0\"?>\n<configuration><appSettings>" + appSettings +
         "</appSettings><connectionStrings/></configuration>\n";
}

[[maybe_unused]] std::string Setting(const std::string& key, const std::string& value) {
  return "<add key=\"" + key + "\" value=\"" + value + "\"/>";
}

// The embedded page's answer to sql on the file, after the connection's preamble.
std::string Embedded(GatewayProcess& gw, const std::string& file, const std::string& sql, const char* mode = "open_sql",
                long timeoutSeconds = 60) {
  PageReply reply = PostToPage(gw.EmbeddedUrl(), mode, "Data Source=" + file, {{"sql", sql}}, timeoutSeconds);
  const auto p = reply.body.find("<br>\r\n");
  return p == std::string::npos ? reply.body : reply.body.substr(p + 6);
}

class BoundedRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// A function of the page that runs SQL of its own (TRUNCATE TABLE's) is no
// tool for triggers, views, defaults or checks: a trigger that calls it again
// fails by name, the gateway lives on, and a file that already holds such a
// trigger opens with the trigger failing the same way.
TEST_F(BoundedRequests, PageFunctionsDoNotRecurseThroughTheFile) {
  GatewayProcess gw;
  MakeDb(gw.folder() / "r.db", "create table keep(a); insert into keep values (1);");
  const std::string attack =
      "create table r (x int); insert into r values (1); create trigger rt before delete on r begin select "
      "sqlserver_truncate('r', 'r'); end; truncate table r";
  std::string answer = Embedded(gw, "r.db", attack, "exec_sql");
  EXPECT_TRUE(StartsWith(answer, "error: ")) << answer;
  EXPECT_TRUE(Contains(answer, "rt") && Contains(answer, "sqlserver_truncate")) << answer;
  ASSERT_TRUE(gw.Running());

  // The same trigger written into the file by another program.
  MakeDb(gw.folder() / "t.db",
         "create table r (x int); insert into r values (1); create table c (y);"
         "create trigger rt before delete on r begin select sqlserver_truncate('r', 'r'); end;"
         "create view v as select sqlserver_truncate('c', 'c') as z;");
  gw.Restart();
  for (const char* sql : {"delete from r", "truncate table r", "select z from v"}) {
    SCOPED_TRACE(sql);
    answer = Embedded(gw, "t.db", sql, "exec_sql");
    EXPECT_TRUE(StartsWith(answer, "error: ")) << answer;
    EXPECT_TRUE(Contains(answer, "sqlserver_truncate")) << answer;
    ASSERT_TRUE(gw.Running());
  }
  // A check reaches it without naming a trigger: the nesting is bounded.
  answer = Embedded(gw, "t.db",
               "create table k (a check (sqlserver_truncate('k2', 'k2') is null)); create table k2 (b);"
               "create trigger k2t before delete on k2 begin insert into k values (1); end;"
               "insert into k2 values (1); insert into k values (1)",
               "exec_sql");
  EXPECT_TRUE(StartsWith(answer, "error: ")) << answer;
  EXPECT_TRUE(Contains(answer, "statements nested more than")) << answer;
  ASSERT_TRUE(gw.Running());
  // TRUNCATE TABLE itself still works; so do the other tables.
  EXPECT_NE(Embedded(gw, "t.db", "drop trigger rt; truncate table r; select count(*) from r").find("<td>0</table>"),
            std::string::npos);
  EXPECT_NE(Embedded(gw, "r.db", "select a from keep").find("<td>1</table>"), std::string::npos);
}

// The page's functions obey the time limit: LIKE and PATINDEX over long
// texts and patterns are stopped like any statement, and PATINDEX takes no
// more steps than text times pattern.
TEST_F(BoundedRequests, LongFunctionsStopAtTheTimeLimit) {
  GatewayProcess gw(WebConfig(Setting("query_time_limit_seconds", "1")));
  MakeDb(gw.folder() / "r.db", "create table t(a);");
  const std::string stopped =
      "error: the query was stopped: it ran longer than the time limit of 1 seconds (web.config "
      "query_time_limit_seconds)";
  for (const std::string sql :
       {"select case when replicate('a', 400000) like '%' + replicate('a', 20000) + 'b' then 1 else 0 end",
        "select patindex('%' + replicate('a', 20000) + 'b%', replicate('a', 400000))",
        "select patindex('%[a-' + replicate('b', 50000) + ']%', replicate('z', 800000))"}) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(StartsWith(Embedded(gw, "r.db", sql), stopped)) << Embedded(gw, "r.db", sql);
  }
  // Within the limit: a long PATINDEX, REPLACE and CHARINDEX answer (none takes text times key steps).
  EXPECT_NE(Embedded(gw, "r.db",
                     "select len(replace(replicate('a', 400000), replicate('a', 20000) + 'b', 'x')) + "
                     "charindex(replicate('a', 20000) + 'b', replicate('a', 400000))")
                .find("<td>400000</table>"),
            std::string::npos);
  EXPECT_NE(Embedded(gw, "r.db", "select patindex('%' + replicate('a', 50) + 'b%', replicate('a', 20000) + 'b')")
                .find("<td>19951</table>"),
            std::string::npos);
}

// With a budget of 64 MB, what a request makes is refused by name before
// it is made: values past SQL Server's own sizes or past a share of the
// budget, GO counts past SQL Server's, answers past their share, SQLite's
// temporary storage in memory.
TEST_F(BoundedRequests, WhatARequestMakesStaysWithinTheBudget) {
  GatewayProcess gw(WebConfig(Setting("gateway_memory_budget_mb", "64")));
  MakeDb(gw.folder() / "r.db", "create table t(a); insert into t values (1);");
  struct Case {
    std::string sql;
    std::string refusal;
  } cases[] = {
      {"select len(convert(char(500000000), 'x'))",
       "The size (500000000) given to the type 'char' exceeds the maximum allowed for any data type (8000)."},
      {"select len(cast('x' as nvarchar(99999999999)))",
       "The size (99999999999) given to the type 'nvarchar' exceeds the maximum allowed for any data type (4000)."},
      {"select len(replicate(cast('ab' as varchar(max)), 50000000))", "web.config gateway_memory_budget_mb"},
      {"select len(space(100000000))", "web.config gateway_memory_budget_mb"},
      {"select length(zeroblob(100000000))", "web.config gateway_memory_budget_mb"},
      {"select a from t\r\nGO 4294967296", "the count of a GO line must be between 1 and 2147483647"},
      {"select replicate('x', 1000000) from t\r\nGO 400", "half of web.config gateway_memory_budget_mb (32 MB)"},
      {"select a from t\r\nGO 2147483648", "the count of a GO line must be between 1 and 2147483647: GO 2147483648"},
      {"pragma temp_store = memory", "the embedded page refuses temp_store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string answer = Embedded(gw, "r.db", c.sql);
    EXPECT_TRUE(StartsWith(answer, "error: ")) << answer.substr(0, 300);
    EXPECT_TRUE(Contains(answer, c.refusal)) << answer.substr(0, 300);
  }
  // Within the limits all of it works.
  EXPECT_NE(Embedded(gw, "r.db", "select len(convert(char(8000), 'x'))").find("<td>1</table>"), std::string::npos);
  EXPECT_NE(Embedded(gw, "r.db", "select len(replicate(cast('ab' as varchar(max)), 1000000))").find("<td>2000000</table>"),
            std::string::npos);
  EXPECT_EQ(Embedded(gw, "r.db", "select a from t\r\nGO 3").find("error"), std::string::npos);
}

// Sorts spill to temporary files in the page folder's own temporary folder,
// capped by query_temp_space_mb: past it the query stops naming the setting;
// within it the sort answers, and no file stays behind.
TEST_F(BoundedRequests, TemporaryFilesStayInTheFolderWithinTheirCap) {
  GatewayProcess gw(WebConfig(Setting("query_temp_space_mb", "2")));
  MakeDb(gw.folder() / "r.db", "create table t(a);");
  const fs::path temp = gw.folder() / "dorvan_temp";
  ASSERT_TRUE(fs::is_directory(temp));
  const std::string sort = "with recursive c(x) as (select 1 union all select x + 1 from c where x < %d) "
                           "select count(*) from (select x, hex(randomblob(200)) as h from c order by h)";
  const std::string big = Embedded(gw, "r.db", ReplaceAll(sort, "%d", "100000"));
  EXPECT_TRUE(StartsWith(big, "error: ")) << big.substr(0, 300);
  EXPECT_TRUE(Contains(big, "(web.config query_temp_space_mb)")) << big.substr(0, 300);
  EXPECT_NE(Embedded(gw, "r.db", ReplaceAll(sort, "%d", "5000")).find("<td>5000</table>"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(temp));
}

// No link leads out of the backup folder: a volume, progress or cancel file
// that is a link is neither read nor written, and a backup_dir that is a
// link out of backup_root is refused by name.
TEST_F(BoundedRequests, BackupModesFollowNoLinkOutOfTheirFolder) {
  TempDir outside;
  outside.Write("victim.txt", "untouched");
  GatewayProcess gw(WebConfig(Setting("backup_root", ".")));
  MakeDb(gw.folder() / "r.db", "create table t (id int); insert into t values (1);");
  fs::create_directories(gw.folder() / "backups");
  fs::create_symlink(gw.folder() / "dorvan.ini", gw.folder() / "backups" / "r_CUSTOM_ini.db_bak");
  fs::create_symlink("/etc/passwd", gw.folder() / "backups" / "r_CUSTOM_passwd.db_bak");
  fs::create_symlink(outside / "victim.txt", gw.folder() / "backups" / "backupsession_w.cancel");
  fs::create_symlink(outside / "victim.txt", gw.folder() / "backups" / "custom_w.log");
  fs::create_symlink(outside.path(), gw.folder() / "linked");
  fs::create_symlink(outside.path(), gw.folder() / "exports");  // backup_root is the page folder
  auto post = [&](const std::string& mode, const PageFields& fields) {
    std::string body = PostToPage(gw.EmbeddedUrl(), mode, "Data Source=r.db", fields).body;
    const auto p = body.find("<br>\r\n");
    return p == std::string::npos ? body : body.substr(p + 6);
  };
  for (const char* fn : {"r_CUSTOM_ini.db_bak", "r_CUSTOM_passwd.db_bak"}) {
    SCOPED_TRACE(fn);
    const std::string answer = post("download_backup_file", {{"backup_dir", "backups"}, {"fn", fn}});
    EXPECT_EQ(answer, "error: the backup file is a link, which the gateway does not follow: " + std::string(fn));
  }
  EXPECT_EQ(post("get_db_backups", {{"backup_dir", "backups"}}), "\r\n[backup_files]\r\n");
  // The cancel file is written in place of the link; the progress read through one reads nothing.
  post("cancel_backup", {{"backup_dir", "backups"}, {"workstation_id", "w"}});
  EXPECT_EQ(post("get_backup_progress",
                 {{"backup_dir", "backups"}, {"workstation_id", "w"}, {"backup_type", "custom_backup"}}),
            "");
  for (const char* dir : {"linked", "linked/deeper"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(post("backup_table", {{"backup_dir", dir}, {"table_name", "t"}}),
              "error: backup_dir names no backup folder this page may use: " + std::string(dir) +
                  " (a link, which the gateway does not follow)");
  }
  EXPECT_TRUE(StartsWith(Embedded(gw, "r.db", "dorvan export_database local"),
                         "error: export_database writes into no link: "));
  EXPECT_EQ(outside.Read("victim.txt"), "untouched");
  int outsideFiles = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(outside.path())) ++outsideFiles;
  EXPECT_EQ(outsideFiles, 1);
  // A real folder still takes a backup.
  EXPECT_EQ(post("backup_table", {{"backup_dir", "backups"}, {"table_name", "t"}}), "");
}

// At the drain's end a request still running, inside a function of the page
// or not, is answered with the stop, never with a bare close.
TEST_F(BoundedRequests, TheDrainsEndAnswersWhatStillRuns) {
  GatewayProcess gw(WebConfig(Setting("gateway_drain_seconds", "1")));
  MakeDb(gw.folder() / "r.db", "create table t(a);");
  const std::string sqls[] = {
      "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c",
      "select case when replicate('a', 400000) like '%' + replicate('a', 20000) + 'b' then 1 else 0 end"};
  std::vector<std::string> answers(2);
  std::vector<std::thread> requests;
  for (size_t i = 0; i < 2; ++i) requests.emplace_back([&, i] { answers[i] = Embedded(gw, "r.db", sqls[i]); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(gw.Stop());
  for (auto& r : requests) r.join();
  for (const auto& answer : answers)
    EXPECT_TRUE(StartsWith(answer, "error: the query was stopped: the gateway is stopping")) << answer.substr(0, 300);
}

// A start while the folder's server drains (longer than a start waits for a
// silent holder) waits for the old server to leave, then serves the folder.
TEST_F(BoundedRequests, AStartDuringADrainWaitsForTheOldServer) {
  GatewayProcess gw(WebConfig(Setting("gateway_drain_seconds", "12")));
  MakeDb(gw.folder() / "r.db", "create table t(a);");
  std::string answer;
  std::thread running([&] {
    answer = Embedded(gw, "r.db", "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(gw.pid(), SIGTERM);  // a stop that drains for longer than GatewayProcess::Stop waits
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string binary = GatewayProcess::BinaryPath(), dir = gw.folder().string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(binary.c_str(), binary.c_str(), dir.c_str(), "0", "{2}", static_cast<char*>(nullptr));
    _exit(127);
  }
  running.join();
  for (int i = 0; i < 400 && gw.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(gw.Running());
  EXPECT_TRUE(StartsWith(answer, "error: the query was stopped: the gateway is stopping")) << answer.substr(0, 300);
  int port = 0;
  for (int i = 0; i < 200 && port <= 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port = gateway::ReadPortFile(gw.folder()).value_or(0);
  }
  ASSERT_GT(port, 0);
  PageReply served = PostToPage("http://127.0.0.1:" + std::to_string(port) + "/DorvanCe.aspx", "open_sql",
                                "Data Source=r.db", {{"sql", "select 7"}});
  EXPECT_NE(served.body.find("<td>7</table>"), std::string::npos) << served.body;
  EXPECT_EQ(gateway::StopRunningGateway(gw.folder()), gateway::StopResult::kStopped);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
