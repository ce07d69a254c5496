// The session's failures are typed: each way a request can end besides
// success throws its own kind with the text the user is shown, and the
// session itself shows only the notices of a request that goes on.
#include "gateway_client/gateway_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "test_http_server.h"
#include "util/text.h"

namespace dorvan {
namespace {

using test::RecordingNotifier;
using test::ScriptedAnswer;
using test::TempDir;
using test::TestHttpServer;

std::string Page(const std::string& rest = "", const std::string& version = "64") {
  return test::ResultPage(rest, "main", version);
}

const std::string kTable =
    "<table><tr style='background-color: #aaaaff'><td>AutoRowId:int<td>name:nvarchar:128";

class GatewaySessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetDefault({200, Page()});
    session.MssqlApplicationUrl = server.Url();
    session.DorvanUserName = "admin";
    session.DorvanPassword = "pw";
    session.MssqlConnectionString = "Data Source=srv;Initial Catalog=db";
    session.SettingsFolder = folder.path().string();
    session.DorvanInstanceId = "Dorvan1";
    session.SetNotifier(&notifier);
  }
  TempDir folder;
  TestHttpServer server;
  RecordingNotifier notifier;
  TGatewaySession session;
};

// The most special kind of the error.
std::string KindOf(const TGatewayError& e) {
  if (dynamic_cast<const TGatewaySetupError*>(&e)) return "setup";
  if (dynamic_cast<const TGatewayTransportError*>(&e)) return "transport";
  if (dynamic_cast<const TGatewayOutdated*>(&e)) return "outdated";
  if (dynamic_cast<const TGatewayAnswerError*>(&e)) return "answer";
  if (dynamic_cast<const TGatewayHostFlushFailure*>(&e)) return "host flush";
  if (dynamic_cast<const TGatewayRefusal*>(&e)) return "refusal";
  if (dynamic_cast<const TGatewayCanceled*>(&e)) return "canceled";
  return "other";
}

// The kind a call threw and its text; "" when none.
std::pair<std::string, std::string> Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const TGatewayError& e) {
    return {KindOf(e), e.what()};
  }
  return {"", ""};
}

TEST_F(GatewaySessionTest, EachFailureThrowsItsKindAndShowsNothing) {
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    std::string kind;
    std::string text;
  } cases[] = {
      {"refusal", {200, "error: Login failed for user 'x'"}, "refusal", "error: Login failed for user 'x'"},
      {"old gateway", {200, Page("", "63")}, "outdated",
       "The server aspx file is out of date and not compatible with this version of Dorvan (63<64)"},
      {"no result page", {200, "no version here"}, "answer",
       "The server returned an unrecognized response (1)"},
      {"proxy page", {502, "<html><title>502 Bad Gateway</title></html>"}, "answer",
       "The server returned HTTP 502 Bad Gateway instead of a result page"},
  };
  for (const auto& c : cases) {
    notifier.messages.clear();
    server.Queue(c.answer);
    auto [kind, text] = Thrown([&] { session.TestConnection(); });
    EXPECT_EQ(kind, c.kind) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_TRUE(notifier.messages.empty()) << c.what;
  }
  // Nothing sent at all.
  TGatewaySession unset;
  auto [kind, text] = Thrown([&] { unset.TestConnection(); });
  EXPECT_EQ(kind, "setup");
  EXPECT_EQ(text, "Application URL not defined");
  // A transport failure keeps what the transport said.
  session.MssqlApplicationUrl = "http://127.0.0.1:1/Dorvan.aspx";
  auto [transportKind, transportText] = Thrown([&] { session.TestConnection(); });
  EXPECT_EQ(transportKind, "transport");
  EXPECT_TRUE(Contains(transportText, "URL:http://127.0.0.1:1/Dorvan.aspx")) << transportText;
}

TEST_F(GatewaySessionTest, AHostFlushIsSentOnceMoreWithItsNotices) {
  const std::string flushed = "<html>HTTP Error: the answer was already flushed</html>";
  server.Queue({500, flushed});
  EXPECT_TRUE(session.TestConnection());
  EXPECT_EQ(notifier.messages,
            (std::vector<std::string>{"E:HTTP Error: the answer was already flushed</html>", "E:Retrying"}));
  server.Queue({500, flushed});
  server.Queue({500, flushed});
  auto [kind, text] = Thrown([&] { session.TestConnection(); });
  EXPECT_EQ(kind, "host flush");
  EXPECT_EQ(server.Requests().size(), 4u);
}

TEST_F(GatewaySessionTest, OpenSqlFillsTheCallersDatasetOrThrowsAfterTheTablesBeforeALateError) {
  TDataSet table;
  server.Queue({200, Page("\r\n[table1]\r\n" + kTable + "<tr><td>1<td>a</table>\r\n")});
  TOpenSqlResult result = session.OpenSql("select name from t", table);
  EXPECT_TRUE(result.HasResultSet);
  ASSERT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(table.ValueText(0, 1), "a");

  server.Queue({200, Page("\r\n[message]\r\nColumn renamed\r\n")});
  result = session.OpenSql("dorvan rename_column t|a|b", table);
  EXPECT_FALSE(result.HasResultSet);
  EXPECT_EQ(result.Message, "Column renamed");
  EXPECT_TRUE(notifier.messages.empty());  // the caller shows it

  server.Queue({200, Page("\r\n[table1]\r\n" + kTable + "<tr><td>1<td>kept</table>\r\nerror: Invalid object name 'x'")});
  auto [kind, text] = Thrown([&] { session.OpenSql("select 'kept'\r\ngo\r\nselect * from x", table); });
  EXPECT_EQ(kind, "refusal");
  EXPECT_EQ(text, "error: Invalid object name 'x'");
  ASSERT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(table.ValueText(0, 1), "kept");
}

TEST_F(GatewaySessionTest, ACancelFromAnotherThreadEndsTheRequestAsCanceledAndShowsNothing) {
  ScriptedAnswer slow{200, Page()};
  slow.delayMs = 1500;
  server.Queue(slow);
  std::thread canceller([&] {
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    session.Cancel();
  });
  auto [kind, text] = Thrown([&] { session.TestConnection(); });
  canceller.join();
  EXPECT_EQ(kind, "canceled");
  ShowGatewayError(&notifier, TGatewayCanceled());
  EXPECT_TRUE(notifier.messages.empty());
  ShowGatewayError(&notifier, TGatewayOutdated("old"));
  ShowGatewayError(&notifier, TGatewayRefusal("error: x"));
  EXPECT_EQ(notifier.messages, (std::vector<std::string>{"I:old", "E:error: x"}));
}

}  // namespace
}  // namespace dorvan
