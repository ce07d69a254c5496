// Transactions on the embedded page through the real gateway: clients that
// read and then write in one transaction wait for each other in turn, and a
// database held locked for longer than web.config allows answers with the
// setting's name.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sqlite_file.h"
#include "support/gateway_process.h"
#include "support/page_post.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

std::string WebConfig(const std::string& settings) {
  return "<?xml version=\"1.0\"?>\n<configuration><appSettings>" + settings +
         "</appSettings><connectionStrings/></configuration>\n";
}

// The body after the preamble.
std::string AfterPreamble(const std::string& body) {
  const size_t p = body.find("<br>\r\n");
  return p == std::string::npos ? body : body.substr(p + 6);
}

class EmbeddedTransactions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

TEST_F(EmbeddedTransactions, ReadThenWriteTransactionsOfEightClientsAllPass) {
  GatewayProcess gw;
  MakeDb(gw.folder() / "shop.db", "create table Orders (Id integer primary key, Client int, Seen int)");
  constexpr int kClients = 8, kRounds = 12;
  std::atomic<int> failures{0};
  std::vector<std::string> errors(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRounds; ++r) {
        // Each client reads the count and writes it back within its
        // transaction: with the write lock taken at BEGIN, no other client
        // writes in between, so every Seen is its row's place.
        const std::string sql = "begin transaction t" + std::to_string(c) +
                                "\r\nselect count(*) from Orders\r\n"
                                "insert into Orders (Client, Seen) select " + std::to_string(c) +
                                ", count(*) from Orders\r\ncommit tran t" + std::to_string(c);
        PageReply reply = PostToPage(gw.EmbeddedUrl(), "exec_sql", "Data Source=shop.db", {{"sql", sql}}, 60);
        const std::string answer = AfterPreamble(reply.body);
        if (!reply.transportOk || !answer.empty()) {
          ++failures;
          errors[c] = reply.transportOk ? answer : reply.transportError;
        }
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0) << errors[0] << errors[1] << errors[2] << errors[3];
  PageReply check = PostToPage(gw.EmbeddedUrl(), "open_sql", "Data Source=shop.db",
                               {{"sql", "select count(*), count(distinct Seen), max(Seen) from Orders"}}, 60);
  EXPECT_NE(check.body.find("<tr><td>1<td>96<td>96<td>95</table>"), std::string::npos) << check.body;
}

TEST_F(EmbeddedTransactions, ALockHeldPastTheWaitNamesTheSetting) {
  GatewayProcess gw(WebConfig("<add key=\"embedded_lock_wait_ms\" value=\"300\"/>"));
  MakeDb(gw.folder() / "shop.db", "create table T (a int)");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((gw.folder() / "shop.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
  PageReply reply = PostToPage(gw.EmbeddedUrl(), "exec_sql", "Data Source=shop.db",
                               {{"sql", "begin tran\r\ninsert into T values (1)\r\ncommit"}}, 60);
  EXPECT_TRUE(StartsWith(reply.body, "error: database is locked")) << reply.body;
  EXPECT_NE(reply.body.find("embedded_lock_wait_ms"), std::string::npos) << reply.body;
  sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // Once the lock is gone the same script runs; COMMIT and ROLLBACK without
  // a transaction answer as SQL Server does.
  reply = PostToPage(gw.EmbeddedUrl(), "exec_sql", "Data Source=shop.db",
                     {{"sql", "begin transaction\r\ninsert into T values (1)\r\ncommit transaction"}}, 60);
  EXPECT_EQ(AfterPreamble(reply.body), "");
  reply = PostToPage(gw.EmbeddedUrl(), "exec_sql", "Data Source=shop.db", {{"sql", "rollback tran"}}, 60);
  EXPECT_TRUE(StartsWith(reply.body,
                         "error: The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."))
      << reply.body;
}

}  // namespace
