// The session's failures are typed: each way a request can end besides
// success throws its own kind with the text the user is shown, and the
// session itself shows only the notices of a request that goes on.
#include "gateway_client/gateway_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "gateway_client/client_diagnostics.h"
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

// Same page builder as in the dataset tests, but with the body first and the version second, so
// Page("", "63") gives an outdated gateway.
std::string Page(const std::string& rest = "", const std::string& version = "64") {
  return test::ResultPage(rest, "main", version);
}

// Column header row of a result table. AutoRowId comes first, so column 1 of each row holds the
// name.
const std::string kTable =
    "<table><tr style='background-color: #aaaaff'><td>AutoRowId:int<td>name:nvarchar:128";

class GatewaySessionTest : public ::testing::Test {
 protected:
  // The default answer is a valid page, so a test queues only the answers it checks.
  void SetUp() override {
    server.SetDefault({200, Page()});
    Configure(session);
  }
  // Also used for the extra sessions some tests build, so those send the same credentials that the
  // checks decode.
  void Configure(TGatewaySession& s) {
    s.MssqlApplicationUrl = server.Url();
    s.DorvanUserName = "admin";
    // The literal is split so the hex escape stops before the c, which would otherwise be read as
    // another hex digit.
    s.DorvanPassword = "s\xC3\xA9" "cret";
    s.MssqlConnectionString = "Data Source=srv;Initial Catalog=db";
    s.SettingsFolder = folder.path().string();
    s.DorvanInstanceId = "Dorvan1";
    s.SetNotifier(&notifier);
  }
  // Undoes the default scrambling so a check can compare a field's plain value.
  std::string Plain(const test::RecordedRequest& r, const std::string& name) const {
    return DecryptX(r.Field(name), kDefaultScrambleKey);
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
  // Only TGatewayError is caught here. Anything else, such as std::runtime_error, escapes and
  // fails the test.
  try {
    call();
  } catch (const TGatewayError& e) {
    return {KindOf(e), e.what()};
  }
  return {"", ""};
}

// Each case must throw its own kind with exactly the text a user would see. The notifier stays
// empty because showing the error is left to the caller.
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
  // A session that was never configured has no URL, so it fails setup before sending.
  auto [kind, text] = Thrown([&] { unset.TestConnection(); });
  EXPECT_EQ(kind, "setup");
  EXPECT_EQ(text, "Application URL not defined");
  // A transport failure keeps what the transport said.
  session.MssqlApplicationUrl = "http://127.0.0.1:1/Dorvan.aspx";
  auto [transportKind, transportText] = Thrown([&] { session.TestConnection(); });
  EXPECT_EQ(transportKind, "transport");
  EXPECT_TRUE(Contains(transportText, "URL:http://127.0.0.1:1/Dorvan.aspx")) << transportText;
}

// The first flush answer gives two notices: the host's text, starting after the leading <html>,
// then Retrying. The default page answers the retry. Two flushes in a row end in a host flush
// error, with four requests in all.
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

// A cancel from the other thread ends the call as canceled. ShowGatewayError then shows nothing
// for a cancel, an information notice for an outdated gateway and an error notice for a refusal.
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

// Same field order as in the dataset tests: mode, then the mode's own fields, then the common
// four, with only connection_method left unscrambled.
TEST_F(GatewaySessionTest, EveryModeSendsItsScrambledFieldsInOrder) {
  const std::vector<std::string> common = {"connection_method", "username", "password", "connection_string"};
  struct Case {
    std::string mode;
    std::function<void(TGatewaySession&)> run;
    std::vector<std::string> own;  // the mode's own fields after "mode"
    bool multipart;
  } cases[] = {
      {"test_http", [](TGatewaySession& s) { s.TestConnection(); }, {}, false},
      {"get_db_schema", [](TGatewaySession& s) { s.DatabaseScript(); }, {}, false},
      {"get_db_objects", [](TGatewaySession& s) { s.DatabaseObjects(); }, {}, false},
      {"get_object_text", [](TGatewaySession& s) { s.ObjectText("dbo.v"); }, {"object_name"}, false},
      {"open_sql", [](TGatewaySession& s) { TDataSet t; s.OpenSql("select 1", t); }, {"sql", "null_cells"}, true},
      {"exec_sql", [](TGatewaySession& s) { s.ExecSql("delete t"); }, {"sql"}, true},
      {"exec_sql", [](TGatewaySession& s) { s.AddForeignKey("Orders", "CustId", "Id", "Customers"); }, {"sql"}, false},
      {"batch_update", [](TGatewaySession& s) { s.RunBatchUpdate("insert x"); }, {"sql"}, false},
      {"set_table_primarykey", [](TGatewaySession& s) { s.SetPrimaryKey("T", "a,b"); }, {"tableName", "primarykey"}, false},
      {"get_db_backups", [](TGatewaySession& s) { s.ListBackupFiles("bk"); }, {"backup_dir"}, false},
      {"backup_database", [](TGatewaySession& s) { s.RunReadOnlyBackupScan("bk", "sess", "ws-1"); },
       {"backup_dir", "workstation_id", "session_str", "readonly"}, false},
      {"backup_database", [](TGatewaySession& s) { s.RunDatabaseBackup("bk", "sess", "ws-1"); },
       {"backup_dir", "workstation_id", "session_str"}, false},
      {"backup_table", [](TGatewaySession& s) { s.RunTableBackup("bk", "T", "id > 5"); },
       {"backup_dir", "table_name", "sql_condition"}, false},
      {"download_backup_file", [](TGatewaySession& s) { s.RequestBackupChunk("bk", "f.zip", 100); },
       {"backup_dir", "fn", "resume_from", "chunk_size"}, false},
      {"init_backup_progress", [](TGatewaySession& s) { s.OpenBackupProgress("bk", "ws", false); },
       {"backup_dir", "workstation_id", "backup_type"}, false},
      {"get_backup_progress", [](TGatewaySession& s) { s.BackupStreamPosition = 77; s.ReadBackupProgress("bk", "ws", false); },
       {"backup_dir", "workstation_id", "backup_type", "stream_position"}, false},
      {"cancel_backup", [](TGatewaySession& s) { s.CancelBackupJob("bk", "ws", true); },
       {"backup_dir", "workstation_id", "backup_type"}, false},
  };
  // seen counts the requests already checked, since the server keeps them all across cases.
  size_t seen = 0;
  for (const auto& c : cases) {
    // A fresh session for each case, because fields persist from one request to the next on a
    // session.
    TGatewaySession s;
    Configure(s);
    try {
      // Answer errors are swallowed because the default page lacks what some modes read; any other
      // kind still fails the test.
      c.run(s);
    } catch (const TGatewayAnswerError&) {
      // Some modes expect more than a bare result page; only the request counts here.
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), seen + 1) << c.mode;
    const auto& r = requests[seen++];
    std::vector<std::string> expected = {"mode"};
    expected.insert(expected.end(), c.own.begin(), c.own.end());
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(r.FieldNames(), expected) << c.mode;
    EXPECT_EQ(r.multipart, c.multipart) << c.mode;
    EXPECT_EQ(Plain(r, "mode"), c.mode);
    EXPECT_EQ(r.Field("connection_method"), "1");
    EXPECT_EQ(Plain(r, "username"), "admin");
    EXPECT_EQ(Plain(r, "password"), "s\xC3\xA9" "cret");
    EXPECT_EQ(Plain(r, "connection_string"), "Data Source=srv;Initial Catalog=db");
    for (const auto& field : c.own) {
      EXPECT_EQ(r.Field(field), ToUpper(r.Field(field))) << "upper-case hexadecimal";
    }
    // Only the result grid asks for NULL cells.
    if (c.mode == "open_sql") {
      EXPECT_EQ(Plain(r, "null_cells"), "1");
    }
    // The non-multipart exec_sql comes from AddForeignKey, which swaps the last two arguments:
    // (Orders, CustId, Id, Customers) becomes Orders|CustId|Customers|Id.
    if (c.mode == "exec_sql" && !c.multipart) {
      EXPECT_EQ(Plain(r, "sql"), "dorvan create_foreign_key Orders|CustId|Customers|Id");
    }
    if (c.mode == "get_backup_progress") {
      EXPECT_EQ(Plain(r, "stream_position"), "77");
    }
    // Only the read-only scan has four own fields, which separates it from the plain database
    // backup.
    if (c.mode == "backup_database" && c.own.size() == 4) {
      EXPECT_EQ(Plain(r, "readonly"), "1");
    }
  }
  // check_backup_progress puts "database" before "mode".
  TGatewaySession s;
  Configure(s);
  s.MssqlDatabaseName = "sales";
  // BackupJobIdleSeconds sends check_backup_progress, the one mode that puts the database name
  // ahead of mode.
  s.BackupJobIdleSeconds("bk", "ws", false);
  auto r = server.Requests().back();
  EXPECT_EQ(r.FieldNames(), (std::vector<std::string>{"database", "mode", "backup_dir", "workstation_id", "backup_type",
                                                       "connection_method", "username", "password", "connection_string"}));
  EXPECT_EQ(Plain(r, "database"), "sales");
}

// Fields and the multipart flag persist on a session. The get_databases sent after open_sql still
// posts multipart, keeps mode first and still carries sql in its old place.
TEST_F(GatewaySessionTest, FieldsAccumulateAndMultipartStaysOnAndTheScrambleKeyIsASetting) {
  server.SetDefault({200, Page("[table1]\r\n" + kTable + "<tr><td>1<td>master</table>")});
  TDataSet table;
  session.LoadDatabases(table);
  session.OpenSql("select 1", table);
  session.LoadDatabases(table);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].multipart);
  EXPECT_TRUE(requests[2].multipart);
  EXPECT_EQ(Plain(requests[2], "mode"), "get_databases");
  EXPECT_EQ(Plain(requests[2], "sql"), "select 1");  // left from open_sql, in its place
  EXPECT_EQ(requests[2].FieldNames()[0], "mode");

  // A separate session, so the key 1234 scrambles a request with no leftover fields.
  TGatewaySession keyed;
  Configure(keyed);
  keyed.ScrambleKey = 1234;
  keyed.TestConnection();
  EXPECT_EQ(DecryptX(server.Requests().back().Field("mode"), 1234), "test_http");
}

// The embedded page is used when Data Source is a file path with one of the listed extensions, in
// any case. A bare file name, a catalog name or any other extension is not.
TEST(UsesEmbeddedPage, ConnectionStrings) {
  struct Case {
    const char* cs;
    bool embedded;
  } cases[] = {
      {"Data Source=C:\\data\\shop.SDF", true},
      {"Data Source=/srv/data/shop.sqlite", true},
      {"data source = '/srv/data/Shop.DB3' ; Mode=ro", true},
      {"Data Source=/srv/a.sqlite3", true},
      {"Data Source=/srv/a.db", true},
      {"Data Source=shop.db", false},  // no path: a server name
      {"Data Source=srv;Initial Catalog=a.db", false},
      {"Data Source=/srv/a.dbx", false},
      {"Server=srv;Database=x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UsesEmbeddedPage(c.cs), c.embedded) << c.cs;
}

// The request goes to the embedded page on the same host, and the session keeps the rewritten URL
// for later calls.
TEST_F(GatewaySessionTest, EmbeddedConnectionStringsGoToTheEmbeddedPage) {
  session.MssqlConnectionString = "Data Source=/tmp/Shop.SDF";
  EXPECT_TRUE(session.TestConnection());
  EXPECT_EQ(server.Requests()[0].path, "/DorvanCe.aspx");
  EXPECT_EQ(session.MssqlApplicationUrl, server.Url("/DorvanCe.aspx"));
}

// A refusal is thrown and logged to Exceptions.html, with the log opening on three leading bytes
// and an <hr>. It also sets LastSendFailed, which the next successful request clears.
TEST_F(GatewaySessionTest, ARefusalIsLoggedAndOnlyTheHostsFlushReportIsRepeated) {
  server.Queue({200, "error: Login failed for user 'x'"});
  EXPECT_THROW(session.TestConnection(), TGatewayRefusal);
  std::string log = folder.Read("Exceptions.html");
  EXPECT_TRUE(StartsWith(log, "\xEF\xBB\xBF<hr>"));
  EXPECT_TRUE(Contains(log, "<br>Message = error: Login failed for user 'x'<br><br>Details = <br>error: Login"));
  EXPECT_TRUE(session.LastSendFailed());
  EXPECT_TRUE(session.TestConnection());
  EXPECT_FALSE(session.LastSendFailed());

  // A database error that merely says the words is not a reason to run the
  // request a second time.
  server.Queue({200, "error: Msg 50000, the batch was already flushed"});
  auto [kind, text] = Thrown([&] { session.TestConnection(); });
  // Only three requests in all: the refusal is not retried and no notice is shown.
  EXPECT_EQ(kind, "refusal");
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_TRUE(notifier.messages.empty());

  // Diagnostic files go to the data folder when the session has no settings folder.
  TempDir data;
  // With no settings folder, the diagnostic files go to the folder this function returns. It is
  // cleared afterward so later tests use the default again.
  SetDataFolderFunction([&] { return data.path() / "sub"; });
  session.SettingsFolder.clear();
  server.Queue({200, "error: x"});
  EXPECT_THROW(session.TestConnection(), TGatewayRefusal);
  SetDataFolderFunction({});
  EXPECT_TRUE(Contains(data.Read("sub/Exceptions.html"), "Message = error: x"));
}

// An unrecognized version string and an error status page are answer errors, while a server error
// page is a refusal carrying its decoded title.
TEST_F(GatewaySessionTest, MoreWaysTheCycleFails) {
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    std::string kind, text;
  } cases[] = {
      {"version of three pieces", {200, "[dorvan version]\r\ndorvan_ASPX_1.0.64\r\n"}, "answer",
       "The server returned an unrecognized response (2)"},
      {"404 page", {404, "<html><body>Not found</body></html>"}, "answer",
       "The server returned HTTP 404 Not Found instead of a result page"},
      {"server error page", {500, "<title>Invalid object name &quot;x&quot;</title><span><H1>Server Error in '/'"},
       "refusal", "ASPX error: Invalid object name \"x\""},
  };
  for (const auto& c : cases) {
    server.Queue(c.answer);
    auto [kind, text] = Thrown([&] { session.TestConnection(); });
    EXPECT_EQ(kind, c.kind) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
  // The server stops after 100 bytes of a body longer than 3000, so the read fails as a transport
  // error whose text ends with the URL.
  ScriptedAnswer cut{200, Page() + std::string(3000, 'x')};
  cut.cutAfter = 100;
  server.Queue(cut);
  auto [kind, text] = Thrown([&] { session.TestConnection(); });
  EXPECT_EQ(kind, "transport");
  EXPECT_TRUE(EndsWith(text, " - URL:" + server.Url())) << text;
}

// A local webserver without a gateway, or with one that returns port 0, fails setup before any
// request is sent.
TEST_F(GatewaySessionTest, TheLocalGatewayGivesUrlAndAccountOrStopsTheCycleEarly) {
  struct FakeGateway : ILocalGateway {
    int port = 0;
    int StartLocalGateway() override { return port; }
    TLocalGatewayAccount Account() const override { return {}; }
  } gateway;
  TGatewaySession local;
  local.MssqlLocalWebserver = true;
  EXPECT_EQ(Thrown([&] { local.TestConnection(); }),
            (std::pair<std::string, std::string>{"setup", "Could not start local server (1)"}));  // none at all
  local.LocalGateway = &gateway;
  EXPECT_EQ(Thrown([&] { local.TestConnection(); }),
            (std::pair<std::string, std::string>{"setup", "Could not start local server (1)"}));  // it answers port 0
  EXPECT_TRUE(server.Requests().empty());

  // Only the port on the same gateway object changes, and the next call succeeds, so the session
  // asks the gateway again rather than keeping the earlier failure. The .sqlite connection string
  // picks the embedded page, and the request carries the local account's credentials in place of
  // the configured ones.
  gateway.port = server.port();
  local.MssqlConnectionString = "Data Source=/srv/demo.sqlite";
  EXPECT_TRUE(local.TestConnection());
  EXPECT_EQ(local.MssqlApplicationUrl, "http://localhost:" + std::to_string(server.port()) + "/DorvanCe.aspx");
  auto r = server.Requests().at(0);
  EXPECT_EQ(r.path, "/DorvanCe.aspx");
  EXPECT_EQ(Plain(r, "username"), "dorvan_user1");
  EXPECT_EQ(Plain(r, "password"), "tulip9");
}

// With two tables, the first loads into the caller's dataset. tablesAr keeps the parsed sections,
// with the second table's header sixth, and the whole answer goes to the LastResultSet file.
TEST_F(GatewaySessionTest, OpenSqlLoadsTheFirstTableAndWritesTheLastResultSet) {
  std::string answer = Page("\r\n[table1]\r\n" + kTable + "<tr><td>1<td>a <warning :> b<tr><td>2<td>c</table>\r\n" +
                            "\r\n[table2]\r\n<table><tr bgcolor=aaaaff><td>AutoRowId:int<td>n:int<tr><td>1<td>5</table>\r\n");
  server.Queue({200, answer});
  TDataSet table;
  ASSERT_TRUE(session.OpenSql("select name from t; select 5 n", table).HasResultSet);
  EXPECT_TRUE(session.tablesParsed);
  EXPECT_EQ(session.tablesAr.size(), 6u);
  EXPECT_EQ(session.tablesAr[5], "[table2]");
  ASSERT_EQ(table.RecordCount(), 2);
  ASSERT_EQ(table.FieldCount(), 2);
  EXPECT_EQ(table.FieldName(1), "name");
  EXPECT_EQ(table.ValueText(0, 1), "a warning: b");
  session.FinishDiagnosticWrite();  // written beside the load
  EXPECT_TRUE(Contains(folder.Read("Dorvan1_LastResultSet.html"), "[table2]"));
  EXPECT_TRUE(notifier.messages.empty());

  // A missing table loads nothing and raises nothing; no tables at all raises.
  TDataSet other;
  // LoadParsedTable reads the parsed sections of the last answer into any dataset passed in; an
  // absent name loads nothing and does not throw.
  session.LoadParsedTable("table7", other);
  EXPECT_EQ(other.FieldCount(), 0);
  session.ClearParsedTables();
  EXPECT_THROW(session.LoadParsedTable("table1", other), std::runtime_error);

  // A table section the answer lacks cannot be read.
  server.Queue({200, Page("\r\n[table2]\r\n" + kTable + "<tr><td>1<td>a</table>\r\n")});
  // The answer has only a table2 section, but database loading needs table1, so the answer cannot
  // be read.
  EXPECT_THROW(session.LoadDatabases(other), TGatewayAnswerError);
}

TEST_F(GatewaySessionTest, AnswersOfTheSimpleModes) {
  server.Queue({200, Page("\r\n[table1]\r\n" + kTable + "<tr><td>1<td>tempdb<tr><td>2<td>master<tr><td>3<td>model</table>\r\n")});
  // Database names come back sorted: tempdb, master, model become master, model, tempdb.
  EXPECT_EQ(session.DatabaseNames(), (std::vector<std::string>{"master", "model", "tempdb"}));

  server.Queue({200, Page("[[ObjectText]]\r\ncreate view v as\r\nselect 1\r\n")});
  // The object text loses its trailing line break.
  EXPECT_EQ(session.ObjectText("v"), "create view v as\r\nselect 1");

  // A schema answer is a single tab-separated header line, giving two fields and no records.
  server.Queue({200, Page("\r\n[table1]\r\nid:int\tname:nvarchar:50\r\n")});
  TDataSet schema;
  session.LoadTableSchema("T", schema);
  EXPECT_EQ(schema.FieldCount(), 2);
  EXPECT_EQ(schema.RecordCount(), 0);

  server.Queue({200, Page("executed ok")});
  session.ExecSql("update t set a = 1");
  // The exec answer is kept in AppResult.html.
  EXPECT_TRUE(Contains(folder.Read("AppResult.html"), "executed ok"));

  // Values keep their ampersands and lose their escapes.
  server.Queue({200, Page("\r\n[table1]\r\n" + kTable + "<tr><td>1<td>a & b<tr><td>2<td>x&lt;y&gt;<dorvan:ln>z</table>\r\n")});
  TDataSet databases;
  session.LoadDatabases(databases);
  EXPECT_EQ(databases.ValueText(0, 1), "a & b");
  EXPECT_EQ(databases.ValueText(1, 1), "x<y>\r\nz");

  // The schema script may hold error texts inside; the objects list may not.
  server.Queue({200, Page("[objects]\r\nproc p: raises error: sometimes\r\n")});
  EXPECT_NE(session.DatabaseScript(), "");
  server.Queue({200, Page("[objects]\r\nproc p: raises error: sometimes\r\n")});
  // The objects list with error: inside is thrown as a refusal, while the script mode above
  // accepts the same answer.
  EXPECT_THROW(session.DatabaseObjects(), TGatewayRefusal);
}

TEST_F(GatewaySessionTest, DebugSwitchWritesLastReplyAndTheDataPacket) {
  // The debug switch is process-wide. LastReply.html gets each answer, and a loaded table is also
  // written as a data packet file.
  SetDebugSwitch(true);
  session.TestConnection();
  // The answer text: its lines joined by CR LF.
  EXPECT_EQ(folder.Read("LastReply.html"), "\xEF\xBB\xBF" + TrimRight(Page()));
  server.Queue({200, Page("\r\n[table1]\r\n" + kTable + "<tr><td>1<td>a</table>\r\n")});
  TDataSet table;
  session.OpenSql("select name from t", table);
  // Switched off before the checks, so later tests run without debug output.
  SetDebugSwitch(false);
  EXPECT_TRUE(Contains(folder.Read("Dorvan1_output.xml"), "<DATAPACKET")) << folder.Read("Dorvan1_output.xml");
}

// A PHP gateway is told by a path ending in .php in any case, with any query string ignored; the
// SQL flavour follows that choice.
TEST_F(GatewaySessionTest, PhpGatewaysAreToldByTheirUrl) {
  for (auto [url, php] : std::vector<std::pair<std::string, bool>>{
           {"http://h/Dorvan.aspx", false}, {"http://h/gw.php", true}, {"http://h/GW.PHP?x=1", true}}) {
    session.MssqlApplicationUrl = url;
    EXPECT_EQ(session.IsPhpGateway(), php) << url;
    EXPECT_EQ(session.SqlFlavour(), php ? TSqlFlavour::Php : TSqlFlavour::Standard) << url;
  }
}

TEST_F(GatewaySessionTest, UnknownConnectionMethodSendsNoConnectionString) {
  // Method 1 makes the session send the digit 2 and leave out connection_string. The notice still
  // reaches the notifier because the request goes on.
  session.fMssqlConnectionMethod = 1;
  EXPECT_TRUE(session.TestConnection());  // this gateway answers anyway
  auto r = server.Requests().at(0);
  EXPECT_EQ(r.Field("connection_method"), "2");
  EXPECT_EQ(r.FieldNames(), (std::vector<std::string>{"mode", "connection_method", "username", "password"}));
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"E:Unknown connection method"});
}

}  // namespace
}  // namespace dorvan
