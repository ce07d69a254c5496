/*
 * Drives TClientDataSetK against a scripted local HTTP server and checks both what it sends and
 * how it handles each kind of answer. The fixture points a dataset at the server and gives it
 * credentials, a connection string, a settings folder and a recording notifier. Each test queues
 * scripted answers, calls one request method, then inspects the recorded requests, the notices,
 * the failure state and the diagnostic files written to the folder. Field values are unscrambled
 * with DecryptX so they compare as plain text, and the tests that flip process-wide switches reset
 * them before their checks.
 */
#include "gateway_client/client_dataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "gateway_client/client_diagnostics.h"
#include "util/notifier.h"
#include "support/temp_dir.h"
#include "test_http_server.h"
#include "util/files.h"
#include "util/text.h"
#include "support/recording_notifier.h"

namespace dorvan {
namespace {

using test::RecordingNotifier;

using test::ScriptedAnswer;
using test::TempDir;
using test::TestHttpServer;

// Builds a result page through test::ResultPage. The version defaults to the one the client
// expects, so Page() alone is an answer every request accepts, while an older version such as 63
// makes the client reject the gateway.
std::string Page(const std::string& version = "64", const std::string& rest = "") {
  return test::ResultPage(rest, "main", version);
}

// Header row of a result table: the highlighted first row names each column as name:type.
// AutoRowId comes first, so each data row lists a row number before its values and ValueText(row,
// 1) reads the name column.
const std::string kTable =
    "<table><tr style='background-color: #aaaaff'><td>AutoRowId:int<td>name:nvarchar:128";

class ClientDataSetTest : public ::testing::Test {
 protected:
  // The default answer serves every request that finds nothing queued, so a test only queues the
  // answers it cares about.
  void SetUp() override {
    server.SetDefault({200, Page()});
    Configure(ds);
  }
  // Shared by the fixture and by tests that build extra datasets on the same server, so every
  // dataset sends the credentials that the field checks decode.
  void Configure(TClientDataSetK& d) {
    d.MssqlApplicationUrl = server.Url();
    d.DorvanUserName = "admin";
    // The literal is split so the hex escape ends before the c, which would otherwise be read as
    // one more hex digit. The password holds bytes above 0x7F, so the scrambling is checked on
    // non-ASCII text too.
    d.DorvanPassword = "s\xC3\xA9" "cret";
    d.MssqlConnectionString = "Data Source=srv;Initial Catalog=db";
    d.SettingsFolder = folder.path().string();
    d.DorvanInstanceId = "Dorvan1";
    d.SetNotifier(&notifier);
  }
  // Fields are sent scrambled with the default key; this undoes that so a check can compare plain
  // values.
  std::string Plain(const test::RecordedRequest& r, const std::string& name) const {
    return DecryptX(r.Field(name), kDefaultScrambleKey);
  }
  // Settings folder where Exceptions.html, AppResult.html and the debug files land; tests read
  // them back with folder.Read.
  TempDir folder;
  TestHttpServer server;
  RecordingNotifier notifier;
  TClientDataSetK ds;
};

// Each mode must send mode first, then its own fields, then the four common ones. All of them are
// scrambled except connection_method, which stays the plain digit 1, and the multipart flag tells
// which requests post their SQL as a multipart body.
TEST_F(ClientDataSetTest, EveryModeSendsItsScrambledFieldsInOrder) {
  const std::vector<std::string> common = {"connection_method", "username", "password", "connection_string"};
  struct Case {
    std::string mode;
    std::function<void(TClientDataSetK&)> run;
    std::vector<std::string> own;  // the mode's own fields after "mode"
    bool multipart;
  } cases[] = {
      {"test_http", [](TClientDataSetK& d) { d.TestHttpConnection(); }, {}, false},
      {"get_db_schema", [](TClientDataSetK& d) { d.GetDatabaseDDL(); }, {}, false},
      {"get_db_objects", [](TClientDataSetK& d) { d.GetDatabaseObjects(); }, {}, false},
      {"get_object_text", [](TClientDataSetK& d) { d.GetObjectText("dbo.v"); }, {"object_name"}, false},
      {"open_sql", [](TClientDataSetK& d) { d.MssqlCommandText = "select 1"; d.WebApp_OpenResultSet(); }, {"sql", "null_cells"}, true},
      {"exec_sql", [](TClientDataSetK& d) { d.MssqlCommandText = "delete t"; d.WebApp_ExecSql(); }, {"sql"}, true},
      {"exec_sql", [](TClientDataSetK& d) { d.CreateForeignKey("Orders", "CustId", "Id", "Customers"); }, {"sql"}, false},
      {"batch_update", [](TClientDataSetK& d) { d.SendBatchUpdate("insert x"); }, {"sql"}, false},
      {"set_table_primarykey", [](TClientDataSetK& d) { d.SetTablePrimaryKey("T", "a,b"); }, {"tableName", "primarykey"}, false},
      {"get_db_backups", [](TClientDataSetK& d) { d.GetDatabaseBackupFiles("bk"); }, {"backup_dir"}, false},
      {"backup_database", [](TClientDataSetK& d) { d.BackupDatabase("bk", "sess", "ws-1", true); },
       {"backup_dir", "workstation_id", "session_str", "readonly"}, false},
      {"backup_database", [](TClientDataSetK& d) { d.BackupDatabase("bk", "sess", "ws-1", false); },
       {"backup_dir", "workstation_id", "session_str"}, false},
      {"backup_table", [](TClientDataSetK& d) { d.BackupTable("bk", "T", "id > 5"); },
       {"backup_dir", "table_name", "sql_condition"}, false},
      {"download_backup_file", [](TClientDataSetK& d) { d.DownloadBackupChunk("bk", "f.zip", 100); },
       {"backup_dir", "fn", "resume_from", "chunk_size"}, false},
      {"init_backup_progress", [](TClientDataSetK& d) { d.InitBackupProgress("bk", "ws", false); },
       {"backup_dir", "workstation_id", "backup_type"}, false},
      {"get_backup_progress", [](TClientDataSetK& d) { d.BackupStreamPosition = 77; d.GetBackupProgress("bk", "ws", false); },
       {"backup_dir", "workstation_id", "backup_type", "stream_position"}, false},
      {"cancel_backup", [](TClientDataSetK& d) { d.CancelBackupProgress("bk", "ws", true); },
       {"backup_dir", "workstation_id", "backup_type"}, false},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    // A fresh dataset per case, because fields accumulate across requests on one dataset and would
    // otherwise turn up in the next case's field list.
    TClientDataSetK d;
    Configure(d);
    c.run(d);
    auto requests = server.Requests();
    // The server keeps every request across cases, so seen counts the ones already checked and
    // each case must add exactly one.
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
      // Scrambled values of the mode's own fields must be upper-case hexadecimal, so converting
      // them to upper case leaves them unchanged.
      EXPECT_EQ(r.Field(field), ToUpper(r.Field(field))) << "upper-case hexadecimal";
    }
    // Only the result grid asks for NULL cells.
    if (c.mode == "open_sql") {
      EXPECT_EQ(Plain(r, "null_cells"), "1");
    }
    // The non-multipart exec_sql comes from CreateForeignKey, whose command swaps the last two
    // arguments: the call (Orders, CustId, Id, Customers) becomes Orders|CustId|Customers|Id.
    if (c.mode == "exec_sql" && !c.multipart) {
      EXPECT_EQ(Plain(r, "sql"), "dorvan create_foreign_key Orders|CustId|Customers|Id");
    }
    if (c.mode == "get_backup_progress") {
      EXPECT_EQ(Plain(r, "stream_position"), "77");
    }
    // Only the read-only backup case has four own fields, which picks it out from the plain backup
    // case.
    if (c.mode == "backup_database" && c.own.size() == 4) {
      EXPECT_EQ(Plain(r, "readonly"), "1");
    }
  }
  // check_backup_progress puts "database" before "mode".
  TClientDataSetK d;
  Configure(d);
  // The database name is what check_backup_progress sends ahead of mode.
  d.MssqlDatabaseName = "sales";
  d.CheckBackupProgress("bk", "ws", false);
  auto r = server.Requests().back();
  EXPECT_EQ(r.FieldNames(), (std::vector<std::string>{"database", "mode", "backup_dir", "workstation_id", "backup_type",
                                                       "connection_method", "username", "password", "connection_string"}));
  EXPECT_EQ(Plain(r, "database"), "sales");
}

// The default answer carries a one-row table1, so each GetDatabases call succeeds. After open_sql,
// the later get_databases still carries the sql field and still posts multipart. Fields and the
// multipart flag persist on the dataset, and mode keeps its first slot with the new value.
TEST_F(ClientDataSetTest, FieldsAccumulateAndMultipartStaysOn) {
  server.SetDefault({200, Page("64", "[table1]\r\n" + kTable + "<tr><td>1<td>master</table>")});
  ds.GetDatabases();
  ds.MssqlCommandText = "select 1";
  ds.WebApp_OpenResultSet();
  ds.GetDatabases();
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].multipart);
  EXPECT_TRUE(requests[2].multipart);
  EXPECT_EQ(Plain(requests[2], "mode"), "get_databases");
  EXPECT_EQ(Plain(requests[2], "sql"), "select 1");  // left from open_sql, in its place
  EXPECT_EQ(requests[2].FieldNames()[0], "mode");
}

// A non-default key of 1234 must be the one used to scramble mode. GetSettingsFrom must copy it
// along with the URL and password, so a copied dataset talks to the same gateway in the same way.
TEST_F(ClientDataSetTest, ScrambleKeyIsASetting) {
  ds.ScrambleKey = 1234;
  ds.TestHttpConnection();
  EXPECT_EQ(DecryptX(server.Requests()[0].Field("mode"), 1234), "test_http");
  TClientDataSetK copy;
  copy.GetSettingsFrom(ds);
  EXPECT_EQ(copy.ScrambleKey, 1234);
  EXPECT_EQ(copy.MssqlApplicationUrl, ds.MssqlApplicationUrl);
  EXPECT_EQ(copy.DorvanPassword, ds.DorvanPassword);
}

// The embedded page is chosen when Data Source names a file path ending in .sdf, .sqlite,
// .sqlite3, .db3 or .db. The extension matches in any case, and spaces and quotes around the value
// are allowed. A bare file name counts as a server name, a .db in Initial Catalog does not count,
// and neither does a near miss such as .dbx.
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

// An embedded connection string sends the request to the embedded page on the same server, and the
// rewritten URL is stored back in MssqlApplicationUrl.
TEST_F(ClientDataSetTest, EmbeddedConnectionStringsGoToTheEmbeddedPage) {
  ds.MssqlConnectionString = "Data Source=/tmp/Shop.SDF";
  EXPECT_TRUE(ds.TestHttpConnection());
  EXPECT_EQ(server.Requests()[0].path, "/DorvanCe.aspx");
  EXPECT_EQ(ds.MssqlApplicationUrl, server.Url("/DorvanCe.aspx"));
}

// An answer starting with error: is a refusal. The call returns false, the text goes to the
// notifier as an error notice and is kept as FailureText, and Exceptions.html gets an entry with
// its message and details.
TEST_F(ClientDataSetTest, ErrorAnswerIsShownKeptAndLogged) {
  server.Queue({200, "error: Login failed for user 'x'"});
  EXPECT_FALSE(ds.TestHttpConnection());
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"E:error: Login failed for user 'x'"});
  EXPECT_EQ(ds.FailureText(), "error: Login failed for user 'x'");
  EXPECT_TRUE(ds.FailedWith<TGatewayRefusal>());
  std::string log = folder.Read("Exceptions.html");
  // The log starts with three leading bytes and then an <hr> separator before the entry.
  EXPECT_TRUE(StartsWith(log, "\xEF\xBB\xBF<hr>"));
  EXPECT_TRUE(Contains(log, "<br>Message = error: Login failed for user 'x'<br><br>Details = <br>error: Login"));
  // The next request clears the error fields.
  EXPECT_TRUE(ds.TestHttpConnection());
  EXPECT_FALSE(ds.Failed());
}

// A 500 answer reporting an already flushed answer is sent once more. The first attempt gives two
// notices, the host's error and then Retrying, and the default page makes the second attempt
// succeed, for two requests in all.
TEST_F(ClientDataSetTest, AlreadyFlushedIsRetriedOnce) {
  const std::string flushed = "<html>HTTP Error: the answer was already flushed</html>";
  server.Queue({500, flushed});
  EXPECT_TRUE(ds.TestHttpConnection());
  EXPECT_EQ(notifier.messages.size(), 2u);
  EXPECT_EQ(notifier.messages[1], "E:Retrying");
  EXPECT_EQ(server.Requests().size(), 2u);

  notifier.messages.clear();
  // Two flushes in a row make the retry fail too, so the call gives up after requests three and
  // four. The third notice repeats the first, which shows there is no second retry.
  server.Queue({500, flushed});
  server.Queue({500, flushed});
  EXPECT_FALSE(ds.TestHttpConnection());
  EXPECT_EQ(server.Requests().size(), 4u);
  ASSERT_EQ(notifier.messages.size(), 3u);
  EXPECT_EQ(notifier.messages[1], "E:Retrying");
  EXPECT_EQ(notifier.messages[0], notifier.messages[2]);

  // Only the host's report is repeated: a database error that merely says the
  // words is not a reason to run the request a second time.
  notifier.messages.clear();
  // Status 200 with an error: text takes the refusal path; a total of five requests means it was
  // not retried.
  server.Queue({200, "error: Msg 50000, the batch was already flushed"});
  EXPECT_FALSE(ds.TestHttpConnection());
  EXPECT_EQ(server.Requests().size(), 5u);
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"E:error: Msg 50000, the batch was already flushed"});
}

// Each case queues one bad answer to test_http and checks the exact notice. An outdated gateway
// gives an information notice naming both versions (63<64). An empty answer and a version string
// with the wrong number of pieces are told apart by the number in parentheses. An error status
// page is named by its status and reason, and a server error page reports its title with &quot;
// decoded.
TEST_F(ClientDataSetTest, CycleFailures) {
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    std::vector<std::string> messages;
  } cases[] = {
      {"old gateway", {200, Page("63")},
       {"I:The server aspx file is out of date and not compatible with this version of Dorvan (63<64)"}},
      {"0-byte answer", {200, ""}, {"E:The server returned an unrecognized response (1)"}},
      {"version of three pieces", {200, "[dorvan version]\r\ndorvan_ASPX_1.0.64\r\n"},
       {"E:The server returned an unrecognized response (2)"}},
      // A proxy's or web server's own error page names its status and reason.
      {"404 page", {404, "<html><body>Not found</body></html>"},
       {"E:The server returned HTTP 404 Not Found instead of a result page"}},
      {"nginx 502", {502, "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
                          "Gateway</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n"},
       {"E:The server returned HTTP 502 Bad Gateway instead of a result page"}},
      {"server error page", {500, "<title>Invalid object name &quot;x&quot;</title><span><H1>Server Error in '/'"},
       {"E:ASPX error: Invalid object name \"x\""}},
  };
  for (const auto& c : cases) {
    notifier.messages.clear();
    server.Queue(c.answer);
    EXPECT_FALSE(ds.TestHttpConnection()) << c.what;
    EXPECT_EQ(notifier.messages, c.messages) << c.what;
  }
  // The server stops after 100 bytes of a body longer than 3000, so the read fails as a transport
  // error whose notice ends with the URL.
  ScriptedAnswer cut{200, Page() + std::string(3000, 'x')};
  cut.cutAfter = 100;
  server.Queue(cut);
  notifier.messages.clear();
  EXPECT_FALSE(ds.TestHttpConnection());
  ASSERT_EQ(notifier.messages.size(), 1u);
  EXPECT_TRUE(EndsWith(notifier.messages[0], " - URL:" + server.Url())) << notifier.messages[0];
}

// Setup problems end the request before anything is sent: no URL, a local webserver wanted but no
// gateway object, or a gateway that returns port 0. The last two give the same notice, and the
// server records nothing.
TEST_F(ClientDataSetTest, SettingsThatStopTheCycleEarly) {
  struct FakeGateway : ILocalGateway {
    int port = 0;
    int StartLocalGateway() override { return port; }
    TLocalGatewayAccount Account() const override { return {}; }
  } gateway;
  TClientDataSetK empty;
  empty.SetNotifier(&notifier);
  EXPECT_FALSE(empty.TestHttpConnection());
  empty.MssqlLocalWebserver = true;
  EXPECT_FALSE(empty.TestHttpConnection());  // no local gateway at all
  empty.LocalGateway = &gateway;
  EXPECT_FALSE(empty.TestHttpConnection());  // it answers port 0
  EXPECT_EQ(notifier.messages, (std::vector<std::string>{"E:Application URL not defined", "E:Could not start local server (1)",
                                                          "E:Could not start local server (1)"}));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ClientDataSetTest, LocalGatewayGivesUrlAndAccount) {
  struct FakeGateway : ILocalGateway {
    int port;
    explicit FakeGateway(int p) : port(p) {}
    int StartLocalGateway() override { return port; }
    TLocalGatewayAccount Account() const override { return {}; }
  } gateway(server.port());
  ds.MssqlLocalWebserver = true;
  ds.LocalGateway = &gateway;
  ds.MssqlConnectionString = "Data Source=/srv/demo.sqlite";
  EXPECT_TRUE(ds.TestHttpConnection());
  EXPECT_EQ(ds.MssqlApplicationUrl, "http://localhost:" + std::to_string(server.port()) + "/DorvanCe.aspx");
  auto r = server.Requests().at(0);
  EXPECT_EQ(r.path, "/DorvanCe.aspx");
  EXPECT_EQ(Plain(r, "username"), "dorvan_user1");
  EXPECT_EQ(Plain(r, "password"), "tulip9");
}

// The answer holds two tables. The first is loaded into the dataset, and the whole answer is
// written to the LastResultSet file. The parsed sections stay in tablesAr, where the sixth entry
// is the second table's header, and the <warning :> markup in a cell comes out as warning: in the
// value.
TEST_F(ClientDataSetTest, OpenSqlLoadsTheFirstTableAndWritesTheLastResultSet) {
  std::string answer = Page("64", "\r\n[table1]\r\n" + kTable + "<tr><td>1<td>a <warning :> b<tr><td>2<td>c</table>\r\n" +
                                      "\r\n[table2]\r\n<table><tr bgcolor=aaaaff><td>AutoRowId:int<td>n:int<tr><td>1<td>5</table>\r\n");
  server.Queue({200, answer});
  ds.MssqlCommandText = "select name from t; select 5 n";
  ASSERT_TRUE(ds.WebApp_OpenResultSet());
  EXPECT_TRUE(ds.HasResultSet);
  EXPECT_TRUE(ds.tablesParsed);
  EXPECT_EQ(ds.tablesAr.size(), 6u);
  EXPECT_EQ(ds.tablesAr[5], "[table2]");
  ASSERT_EQ(ds.RecordCount(), 2);
  ASSERT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.FieldName(1), "name");
  EXPECT_EQ(ds.ValueText(0, 1), "a warning: b");
  ds.FinishDiagnosticWrite();  // written beside the load
  EXPECT_TRUE(Contains(folder.Read("Dorvan1_LastResultSet.html"), "[table2]"));
  EXPECT_TRUE(notifier.messages.empty());

  // A missing table loads nothing and raises nothing; no tables at all raises.
  ds.ResetDataSet();
  // table7 is not among the parsed sections, so nothing loads and nothing is thrown. After
  // ClearParsedTables there is nothing to search, and the same call throws.
  ds.LoadParsedTable("table7");
  EXPECT_EQ(ds.FieldCount(), 0);
  ds.ClearParsedTables();
  EXPECT_THROW(ds.LoadParsedTable("table1"), std::runtime_error);
}

// A [message] section instead of a table counts as success without a result set, and its text
// becomes an information notice.
TEST_F(ClientDataSetTest, OpenSqlShowsAMessageSectionInstead) {
  server.Queue({200, Page("64", "\r\n[message]\r\nColumn renamed\r\n")});
  ds.MssqlCommandText = "dorvan rename_column t|a|b";
  ASSERT_TRUE(ds.WebApp_OpenResultSet());
  EXPECT_FALSE(ds.HasResultSet);
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"I:Column renamed"});
}

// Empty command text, or LoadingFromForm set, makes both open and exec return false at once
// without sending a request.
TEST_F(ClientDataSetTest, OpenSqlWithoutTextSendsNothing) {
  ds.MssqlCommandText = "";
  EXPECT_FALSE(ds.WebApp_OpenResultSet());
  ds.LoadingFromForm = true;
  ds.MssqlCommandText = "select 1";
  EXPECT_FALSE(ds.WebApp_OpenResultSet());
  EXPECT_FALSE(ds.WebApp_ExecSql());
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ClientDataSetTest, AnswersOfTheSimpleModes) {
  server.Queue({200, Page("64", "\r\n[table1]\r\n" + kTable + "<tr><td>1<td>tempdb<tr><td>2<td>master<tr><td>3<td>model</table>\r\n")});
  // Names come back sorted: tempdb, master, model in the answer become master, model, tempdb.
  EXPECT_EQ(ds.GetDatabasesSl(), (std::vector<std::string>{"master", "model", "tempdb"}));

  server.Queue({200, Page("64", "[[ObjectText]]\r\ncreate view v as\r\nselect 1\r\n")});
  // The text after the [[ObjectText]] marker is returned with its trailing line break dropped.
  EXPECT_EQ(ds.GetObjectText("v"), "create view v as\r\nselect 1");

  server.Queue({200, "no version here"});
  // An answer without a version line fails the test_http request.
  EXPECT_FALSE(ds.TestHttpConnection());

  // A schema answer is one tab-separated name:type header line with no rows, giving two fields and
  // zero records.
  server.Queue({200, Page("64", "\r\n[table1]\r\nid:int\tname:nvarchar:50\r\n")});
  ASSERT_TRUE(ds.WebApp_ResultSet_SchemaOnly("T"));
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.RecordCount(), 0);

  ds.MssqlCommandText = "update t set a = 1";
  server.Queue({200, Page("64", "executed ok")});
  EXPECT_TRUE(ds.WebApp_ExecSql());
  // The exec answer is kept in AppResult.html.
  EXPECT_TRUE(Contains(folder.Read("AppResult.html"), "executed ok"));
}

// Both answers hold error: inside an object line. The schema mode still returns its script, while
// the objects mode treats this as a failure, returns empty text and sends a notice.
TEST_F(ClientDataSetTest, RelaxedModesAcceptErrorTextsInside) {
  server.Queue({200, Page("64", "[objects]\r\nproc p: raises error: sometimes\r\n")});
  EXPECT_NE(ds.GetDatabaseDDL(), "");
  server.Queue({200, Page("64", "[objects]\r\nproc p: raises error: sometimes\r\n")});
  EXPECT_EQ(ds.GetDatabaseObjects(), "");
  EXPECT_FALSE(notifier.messages.empty());
}

TEST_F(ClientDataSetTest, DebugSwitchWritesLastReplyAndTheDataPacket) {
  // The debug switch is process-wide. While it is on, LastReply.html gets each answer and a loaded
  // table is written out as a data packet file.
  SetDebugSwitch(true);
  ds.TestHttpConnection();
  // The answer text: its lines joined by CR LF.
  EXPECT_EQ(folder.Read("LastReply.html"), "\xEF\xBB\xBF" + TrimRight(Page()));
  server.Queue({200, Page("64", "\r\n[table1]\r\n" + kTable + "<tr><td>1<td>a</table>\r\n")});
  ds.MssqlCommandText = "select name from t";
  EXPECT_TRUE(ds.WebApp_OpenResultSet());
  // Switched off before the checks, so later tests run without debug output.
  SetDebugSwitch(false);
  EXPECT_TRUE(Contains(folder.Read("Dorvan1_output.xml"), "<DATAPACKET")) << folder.Read("Dorvan1_output.xml");
}

TEST_F(ClientDataSetTest, PhpGatewayAndTheDefaultStatementOfAnUpdateTable) {
  // A URL counts as a PHP gateway when its path ends in .php in any case, with any query string
  // ignored; the SQL flavour follows that choice.
  for (auto [url, php] : std::vector<std::pair<std::string, bool>>{
           {"http://h/Dorvan.aspx", false}, {"http://h/gw.php", true}, {"http://h/GW.PHP?x=1", true}}) {
    ds.MssqlApplicationUrl = url;
    EXPECT_EQ(ds.IsPhpGateway(), php) << url;
    EXPECT_EQ(ds.SqlFlavour(), php ? TSqlFlavour::Php : TSqlFlavour::Standard) << url;
  }
  ds.MssqlCommandText.clear();
  // A default select that returns no rows is set only while the command text is empty, so the
  // second name is ignored because text is already there.
  ds.SetMssqlTableNameForUpdate("[Order Lines]");
  EXPECT_EQ(ds.MssqlCommandText, "select * from [Order Lines] where 1=2");
  ds.SetMssqlTableNameForUpdate("Other");
  EXPECT_EQ(ds.MssqlCommandText, "select * from [Order Lines] where 1=2");
}

TEST_F(ClientDataSetTest, DiagnosticFilesFallBackToTheDataFolder) {
  TempDir data;
  // With no settings folder, diagnostic files go to the folder this function returns. It is
  // cleared afterward so other tests use the default again.
  SetDataFolderFunction([&] { return data.path() / "sub"; });
  ds.SettingsFolder.clear();
  server.Queue({200, "error: x"});
  ds.TestHttpConnection();
  SetDataFolderFunction({});
  EXPECT_TRUE(Contains(data.Read("sub/Exceptions.html"), "Message = error: x"));
}

// A reply held back for 1.5 s leaves time to cancel while the POST is under way. A canceled
// request returns false, shows no notice and keeps an empty FailureText, yet is recorded as a
// TGatewayCanceled failure.
TEST_F(ClientDataSetTest, CancelDuringThePostFailsSilently) {
  ScriptedAnswer slow{200, Page()};
  slow.delayMs = 1500;
  server.Queue(slow);
  // Cancels once the server holds the request, so the POST is surely under way.
  std::thread canceller([&] {
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ds.Cancel();
  });
  EXPECT_FALSE(ds.TestHttpConnection());
  // Joined before the checks, so the thread never outlives the fixture members it uses.
  canceller.join();
  EXPECT_TRUE(notifier.messages.empty());
  EXPECT_TRUE(ds.FailedWith<TGatewayCanceled>());
  EXPECT_EQ(ds.FailureText(), "");
}

TEST_F(ClientDataSetTest, UnknownConnectionMethodSendsNoConnectionString) {
  // A connection method other than the usual one sends the digit 2 and leaves out
  // connection_string. It adds an error notice, but the request still goes out.
  ds.fMssqlConnectionMethod = 1;
  EXPECT_TRUE(ds.TestHttpConnection());  // this gateway answers anyway
  auto r = server.Requests().at(0);
  EXPECT_EQ(r.Field("connection_method"), "2");
  EXPECT_EQ(r.FieldNames(), (std::vector<std::string>{"mode", "connection_method", "username", "password"}));
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"E:Unknown connection method"});
}

TEST_F(ClientDataSetTest, TableValuesKeepAmpersandsAndLoseTheirEscapes) {
  // A bare ampersand stays as it is, &lt; and &gt; are decoded, and the line marker inside the
  // second value becomes CR LF.
  server.Queue({200, Page("64", "\r\n[table1]\r\n" + kTable +
                                    "<tr><td>1<td>a & b<tr><td>2<td>x&lt;y&gt;<dorvan:ln>z</table>\r\n")});
  ASSERT_TRUE(ds.GetDatabases());
  EXPECT_EQ(ds.ValueText(0, 1), "a & b");
  EXPECT_EQ(ds.ValueText(1, 1), "x<y>\r\nz");
}

}  // namespace
}  // namespace dorvan


namespace dorvan {
namespace {

// The calls answer false for a failed request only: an answer that came but
// cannot be read is thrown to the caller, unshown, as it always was.
TEST_F(ClientDataSetTest, AnAnswerThatCannotBeReadIsThrownNotShown) {
  // The answer has only a table2 section, so GetDatabases cannot find its table. It throws
  // TGatewayAnswerError, sends no notice and leaves Failed() false, because the request itself
  // succeeded.
  server.Queue({200, Page("64", "\r\n[table2]\r\n" + kTable + "<tr><td>1<td>a</table>\r\n")});
  EXPECT_THROW(ds.GetDatabases(), TGatewayAnswerError);
  EXPECT_TRUE(notifier.messages.empty());
  EXPECT_FALSE(ds.Failed());
  // The next failed request is a request's failure again.
  server.Queue({200, "error: x"});
  // A refusal afterwards goes back to returning false and notifying.
  EXPECT_FALSE(ds.GetDatabases());
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"E:error: x"});
}

}  // namespace
}  // namespace dorvan
