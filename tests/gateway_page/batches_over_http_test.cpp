// Scripts as users paste them, through the real gateway on both pages: GO
// lines between batches (with a count), every result set in order, a failing
// batch named in the answer; on the embedded page also statements written
// one after another without semicolons. SQL Server's page runs here over
// the SQLite ODBC driver.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite_file.h"
#include "support/gateway_process.h"
#include "support/page_post.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

// Each result section of an answer as "name: first row's values", e.g.
// "table1: 2,x"; an error answer as itself.
std::vector<std::string> Sections(const std::string& body) {
  const size_t start = body.find("<br>\r\n");
  std::string rest = start == std::string::npos ? body : body.substr(start + 6);
  if (StartsWith(rest, "error:")) return {rest};
  std::vector<std::string> out;
  for (size_t at = rest.find("\r\n["); at != std::string::npos; at = rest.find("\r\n[", at + 3)) {
    const size_t close = rest.find("]\r\n", at);
    std::string section = rest.substr(at + 3, close - at - 3) + ":";
    const size_t end = rest.find("</table>", close);
    std::string table = rest.substr(close, end - close);
    if (size_t row = table.find("<tr><td>1"); row != std::string::npos) {
      // Cells after the row number, up to the next row.
      std::string cells = table.substr(row + 9);
      cells = cells.substr(0, cells.find("<tr>"));
      ReplaceAllInPlace(cells, "<td>", ",");
      section += " " + cells.substr(1);
    } else if (table.find("executed ok") != std::string::npos) {
      section += " executed ok";
    }
    out.push_back(section);
  }
  return out;
}

class BatchesOverHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  struct Page {
    const char* name;
    bool embedded;
  };
  static constexpr Page kPages[] = {{"embedded", true}, {"SQL Server", false}};

  // A fresh database on the page, then the script through open_sql.
  std::vector<std::string> Run(const Page& page, const std::string& script) {
    const std::string file = std::string(page.embedded ? "e" : "m") + std::to_string(++files_) + ".db";
    MakeDb(gw_.folder() / file, "create table T(a int); insert into T values (1), (2);");
    lastConnection_ = page.embedded ? "Data Source=" + file : "Data Source=.;Initial Catalog=" + (gw_.folder() / file).string();
    lastUrl_ = page.embedded ? gw_.EmbeddedUrl() : gw_.Url();
    return Again(script);
  }
  // The script on the database of the last Run.
  std::vector<std::string> Again(const std::string& script) {
    PageReply reply = PostToPage(lastUrl_, "open_sql", lastConnection_, {{"sql", script}}, 60);
    if (!reply.transportOk) return {"transport: " + reply.transportError};
    return Sections(reply.body);
  }

  GatewayProcess gw_{"<?xml version=\"1.0\"?>\n<configuration><appSettings><add key=\"odbc_driver\" "
                     "value=\"SQLite3\"/></appSettings><connectionStrings/></configuration>\n"};
  int files_ = 0;
  std::string lastConnection_, lastUrl_;
};

using V = std::vector<std::string>;

TEST_F(BatchesOverHttp, GoLinesSeparateBatchesOnBothPages) {
  struct Case {
    const char* script;
    V want;
  } cases[] = {
      {"select count(*) as n from T\r\nGO\r\nselect max(a) as m from T\r\n", {"table1: 2", "table2: 2"}},
      // The count runs the batch again; the second batch sees all three runs.
      {"insert into T values (5)\ngo 3 -- three times\nselect count(*) as n, sum(a) as s from T",
       {"table1: 5,18"}},
      // A statement without a result set takes no section; a script without
      // any result set gets the one.
      {"update T set a = a + 1\nGO\nselect min(a) as m from T", {"table1: 2"}},
      {"update T set a = a + 1\nGO\ndelete from T where a = 0", {"table1: executed ok"}},
      // GO inside a string or a comment is text; blank batches are skipped.
      {"select 'x\nGO\ny' as s\nGO\n\nGO\n/*\nGO\n*/ select 3 as t", {"table1: x<dorvan:ln>GO<dorvan:ln>y", "table2: 3"}},
  };
  for (const Page& page : kPages)
    for (const auto& c : cases) EXPECT_EQ(Run(page, c.script), c.want) << page.name << ": " << c.script;
}

// SQL Server's page stops at the failing batch; the embedded page runs the
// rest, as SQL Server's own tools run a script, and names every failed batch.
TEST_F(BatchesOverHttp, AFailingBatch) {
  for (const Page& page : kPages) {
    V answer = Run(page, "insert into T values (7)\nGO\nselect nope from T\nGO\ninsert into T values (8)");
    ASSERT_EQ(answer.size(), 1u) << page.name;
    if (page.embedded) {
      EXPECT_EQ(answer[0],
                "error: batch at line 3 (select nope from T): Invalid column name 'nope'.\r\n\r\n"
                "1 of 3 batches failed; the others ran.");
      EXPECT_EQ(Again("select count(*) as n, max(a) as m from T"), V{"table1: 4,8"});
    } else {
      EXPECT_TRUE(StartsWith(answer[0], "error: ")) << answer[0];
      EXPECT_TRUE(EndsWith(answer[0], "\r\n\r\nsql=select nope from T")) << answer[0];
      EXPECT_NE(answer[0].find("nope"), answer[0].rfind("nope")) << "the message names the column: " << answer[0];
      EXPECT_EQ(Again("select count(*) as n, max(a) as m from T"), V{"table1: 3,7"}) << "the third did not run";
    }
  }
}

// The embedded page: the result sets of the batches that ran come back, the
// failures follow them at the end of the answer; exec_sql answers the
// failures after running every batch; a failure that ends the script keeps
// the single statement's answer.
TEST_F(BatchesOverHttp, TheEmbeddedPageRunsPastFailedBatches) {
  const Page& embedded = kPages[0];
  Run(embedded, "select 1");
  PageReply reply = PostToPage(lastUrl_, "open_sql", lastConnection_,
                               {{"sql", "select 1 as a\r\nGO\r\nselect * from Nope\r\nGO\r\nselect 2 as b\r\n"
                                        "GO\r\n\r\nselect nope2 from T\r\nselect 3\r\n"}},
                               60);
  EXPECT_EQ(Sections(reply.body), (V{"table1: 1", "table2: 2"}));
  EXPECT_TRUE(EndsWith(reply.body,
                       "</table>\r\nerror: batch at line 3 (select * from Nope): Invalid object name 'Nope'.\r\n"
                       "batch at line 8 (select nope2 from T): Invalid column name 'nope2'.\r\n\r\n"
                       "2 of 4 batches failed; the others ran."))
      << reply.body;

  // exec_sql: the batches of a piece all run; a piece that failed stops the
  // pieces after it ("--new command" cuts the statements the workbench
  // generates).
  reply = PostToPage(lastUrl_, "exec_sql", lastConnection_,
                     {{"sql", "insert into Nope values (1)\r\ngo\r\ninsert into T values (10)\r\ngo\r\n"
                              "insert into T values ('x', 'y')\r\n--new command\r\ninsert into T values (11)"}},
                     60);
  EXPECT_EQ(reply.body,
            "error: batch at line 1 (insert into Nope values (1)): Invalid object name 'Nope'.\r\n"
            "batch at line 5 (insert into T values ('x', 'y')): Column name or number of supplied values does not match "
            "table definition.\r\n\r\n2 of 3 batches failed; the others ran.");
  EXPECT_EQ(Again("select count(*) as n, sum(a) as s from T"), V{"table1: 3,13"});

  reply = PostToPage(lastUrl_, "exec_sql", lastConnection_, {{"sql", "insert into Nope values (1)"}}, 60);
  EXPECT_TRUE(EndsWith(reply.body, "error: Invalid object name 'Nope'.\r\n\r\nsql=insert into Nope values (1)"))
      << reply.body;
}

// Scripts of exec_sql (pieces between "--new command" lines) take GO lines too.
TEST_F(BatchesOverHttp, ScriptPiecesWithGoLines) {
  for (const Page& page : kPages) {
    Run(page, "select 1");
    PageReply reply = PostToPage(lastUrl_, "exec_sql", lastConnection_,
                                 {{"sql", "insert into T values (5)\r\nGO 2\r\ninsert into T values (6)\r\n"
                                          "--new command\r\ninsert into T values (7)\r\ngo\r\n"}},
                                 60);
    ASSERT_TRUE(reply.transportOk) << page.name;
    EXPECT_TRUE(EndsWith(reply.body, "<br>\r\n")) << page.name << ": " << reply.body;
    EXPECT_EQ(Again("select count(*) as n, sum(a) as s from T"), V{"table1: 6,26"}) << page.name;
  }
}

TEST_F(BatchesOverHttp, StatementsWithoutSemicolonsOnTheEmbeddedPage) {
  struct Case {
    const char* script;
    V want;
  } cases[] = {
      {"select count(*) as n from T select max(a) as m from T", {"table1: 2", "table2: 2"}},
      {"-- two queries\r\nselect top 1 a from T order by a desc\r\n\r\nselect a from T where a = 1 union select 9 "
       "order by a",
       {"table1: 2", "table2: 1"}},
      {"insert into T values (3)\ninsert into T select a + 10 from T where a = 3\nselect count(*) as n from T",
       {"table1: 4"}},
      {"with c as (select a from T) select sum(a) as s from c select 'b' as x", {"table1: 3", "table2: b"}},
      {"update T set a = a\nupdate T set a = a", {"table1: executed ok"}},
      // An error in the second statement: the batch's text comes back.
      {"select 1 as a select nope from T",
       {"error: Invalid column name 'nope'.\r\n\r\nsql=select 1 as a select nope from T"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(kPages[0], c.script), c.want) << c.script;
}

}  // namespace
