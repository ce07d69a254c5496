// The real dorvan-gateway over HTTP: both body encodings, refusals, the
// error page, compression, bad input, one server per folder; the port file
// and the folder lock on their own.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "gateway_page/instance/instance_lock.h"
#include "gateway_page/instance/port_file.h"
#include "gateway_page/host/web_config.h"
#include "host_test_support.h"
#include "support/gateway_process.h"
#include "support/shared_gateway.h"
#include "util/compression.h"
#include "util/scramble.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

// Builds a multipart/form-data body with one part per field, in field order, each value raw after
// the blank line, and the closing "--boundary--" at the end. For the field ("mode", "AB") and
// boundary "x" it gives "--x\r\nContent-Disposition: form-data;
// name=\"mode\"\r\n\r\nAB\r\n--x--\r\n".
std::string Multipart(const Fields& f, const std::string& boundary) {
  std::string out;
  for (const auto& [k, v] : f)
    out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  return out + "--" + boundary + "--\r\n";
}

// Every HostTest test talks to the one gateway process the suite shares (gw), so a test that
// renames or rewrites a file in its folder puts it back and then calls ExpectServing.
class HostTest : public SharedGateway<HostTest> {
 protected:
  static void SetUpTestSuite() {
    // The base set-up runs first because gw and its folder must exist before the database file is
    // created there.
    SharedGateway::SetUpTestSuite();
    sqlite3* db = nullptr;
    // Table T with the single row (1, 'one') is what the default connection string of LoginFields,
    // "Data Source=shop.sqlite", reaches.
    sqlite3_open((gw->folder() / "shop.sqlite").c_str(), &db);
    sqlite3_exec(db, "create table T(id integer primary key, name nvarchar(50)); insert into T values (1, 'one');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  static std::string Base() { return "http://127.0.0.1:" + std::to_string(gw->port()); }
  static Reply PostForm(const std::string& page, const Fields& f) {
    std::string body = UrlEncoded(f);
    return Http(Base() + page, &body, "application/x-www-form-urlencoded");
  }
  // Runs a full login and query; finding "<td>one</table>" shows the row from shop.sqlite came
  // back, so the server still answers normally after whatever the test did before.
  static void ExpectServing() {
    auto f = LoginFields("open_sql");
    f.emplace_back("sql", Enc("select name from T"));
    auto r = PostForm("/DorvanCe.aspx", f);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<td>one</table>"), std::string::npos) << r.body;
  }
};

TEST_F(HostTest, BothBodyEncodingsAboveEightKilobytes) {
  auto f = LoginFields("open_sql");
  // The 20000-character SQL comment makes the field far longer than 8 KB while the query still
  // returns the same row.
  f.emplace_back("sql", Enc("select name from T /*" + std::string(20000, 'x') + "*/"));
  std::string url = UrlEncoded(f);
  auto a = Http(Base() + "/DorvanCe.aspx", &url, "application/x-www-form-urlencoded");
  std::string mp = Multipart(f, "----DorvanBoundary");
  // The path is spelled in another case than in the first request, and the page is still served.
  auto b = Http(Base() + "/dorvance.ASPX", &mp, "multipart/form-data; boundary=----DorvanBoundary");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  // The two answers are compared from their first "<br>" onward, so the rows must come out the
  // same whichever encoding carried the request.
  EXPECT_EQ(a.body.substr(a.body.find("<br>")), b.body.substr(b.body.find("<br>")));
  EXPECT_NE(a.body.find("<td>name:nvarchar:50<tr><td>1<td>one</table>"), std::string::npos) << a.body;
  // The header must give the exact byte length of the body received.
  EXPECT_TRUE(IContains(a.headers, "Custom-Content-Length: " + std::to_string(a.body.size())));
}

TEST_F(HostTest, NeverCompressesOnItsOwn) {
  auto f = LoginFields("open_sql");
  f.emplace_back("sql", Enc("select name from T"));
  std::string body = UrlEncoded(f);
  // The client offers gzip, but the answer stays plain, with no Content-Encoding, and starts with
  // the version line; compression comes only from the use_compression setting, as in
  // HostCompression.
  auto r = Http(Base() + "/DorvanCe.aspx", &body, "application/x-www-form-urlencoded", {"Accept-Encoding: gzip"});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(IContains(r.headers, "Content-Encoding")) << r.headers;
  EXPECT_TRUE(StartsWith(r.body, "[dorvan version]"));
}

TEST_F(HostTest, RefusalsAndTheErrorPage) {
  std::string empty;
  // A null body makes Http send a GET, which the page refuses.
  EXPECT_EQ(Http(Base() + "/Dorvan.aspx", nullptr).status, 405);  // GET
  EXPECT_EQ(Http(Base() + "/Other.aspx", &empty).status, 404);
  // web.config lies in the served folder but is never handed out as a page.
  EXPECT_EQ(Http(Base() + "/web.config", &empty).status, 404);
  // A page is served only while its page file exists.
  std::filesystem::rename(gw->folder() / "Dorvan.aspx", gw->folder() / "Dorvan.off");
  // With the page file renamed away, the same request that succeeded before gets 404; after the
  // rename back it gets 200 again.
  EXPECT_EQ(PostForm("/Dorvan.aspx", LoginFields("test_http")).status, 404);
  std::filesystem::rename(gw->folder() / "Dorvan.off", gw->folder() / "Dorvan.aspx");
  EXPECT_EQ(PostForm("/Dorvan.aspx", LoginFields("test_http")).status, 200);

  // A database that cannot be opened: HTTP 500, the reason in the title.
  auto f = LoginFields("open_sql", "Data Source=missing.sqlite");
  f.emplace_back("sql", Enc("select 1"));
  auto r = PostForm("/DorvanCe.aspx", f);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("<span><H1>Server Error"), std::string::npos);
  EXPECT_NE(r.body.find("<title>The database file cannot be found: missing.sqlite</title>"), std::string::npos) << r.body;
  // Opening the database must not create the missing file as a side effect of the failed request.
  EXPECT_FALSE(std::filesystem::exists(gw->folder() / "missing.sqlite"));
  ExpectServing();
}

TEST_F(HostTest, BadInputGetsAnAnswerAndTheServerKeepsServing) {
  struct Case {
    const char* name;
    Fields fields;
    // Only the start of each answer is checked.
    std::string expected;  // start of the answer
  };
  // The SQL value is added as given, unscrambled, so the cases can send text that is not a
  // scrambled value at all.
  auto withSql = [](Fields f, const std::string& sqlRaw) {
    f.emplace_back("sql", sqlRaw);
    return f;
  };
  // Only the mode is sent, so every login field is missing.
  Fields noLogin = {{"mode", Enc("open_sql")}};
  std::vector<Case> cases = {
      {"missing fields", noLogin, "error: Please supply login information"},
      {"non-hex field", withSql(LoginFields("open_sql"), "ZZ"), "error: the field \"sql\" is not a scrambled value"},
      {"odd hex", withSql(LoginFields("open_sql"), "ABC"), "error: the field \"sql\" is not a scrambled value"},
      {"lower-case hex sql is fine", withSql(LoginFields("open_sql"), ToLower(Enc("select 7 as n"))), "[dorvan version]"},
      {"huge field", withSql(LoginFields("open_sql"), std::string(4 << 20, 'Q')), "error: the field \"sql\""},
      {"unknown mode", LoginFields("no_such_mode"), "[dorvan version]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = PostForm("/DorvanCe.aspx", c.fields);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(StartsWith(r.body, c.expected)) << r.body.substr(0, 200);
  }
  // The multipart body never reaches a boundary line after the value; only this malformed framing
  // draws 400.
  std::string junk = "--x\r\nContent-Disposition: form-data; name=\"mode\"\r\n\r\nAB";
  EXPECT_EQ(Http(Base() + "/DorvanCe.aspx", &junk, "multipart/form-data; boundary=x").status, 400);

  // A body cut short: the client goes away in the middle.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(gw->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The header announces 100000 bytes of body, but only "username=AB" follows before the socket
  // closes, so the server is left with a body cut short.
  std::string head = "POST /DorvanCe.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: 100000\r\n\r\nusername=AB";
  // MSG_NOSIGNAL keeps a send on a connection the server has already closed from raising SIGPIPE
  // in the test process.
  ASSERT_EQ(send(s, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  close(s);
  // The server must drop the cut-off request and still answer the next one.
  ExpectServing();
}

TEST_F(HostTest, OneServerPerFolderAndStop) {
  // A second start reports the running server's port and exits 0.
  std::filesystem::remove(gw->folder() / "DorvanPortRequest.ini");
  std::string cmd = GatewayProcess::BinaryPath() + " '" + gw->folder().string() + "' 0 '{2}' 2>/dev/null";
  // The second start, on a folder whose server is running, must exit with status 0.
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
  EXPECT_EQ(Trim(gw->dir().Read("DorvanPortRequest.ini")), std::to_string(gw->port()));
  ExpectServing();
}

TEST(HostStop, StopCommandEndsTheServer) {
  // This test starts its own gateway rather than the shared one, because the stop ends the
  // process.
  GatewayProcess local;
  std::string cmd = GatewayProcess::BinaryPath() + " --stop '" + local.folder().string() + "' 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
  // Polls for up to 100 × 50 ms = 5 s until the process has ended.
  for (int i = 0; i < 100 && local.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(local.Running());
}

TEST(HostCompression, UseCompressionSetting) {
  GatewayProcess local(
      "<configuration><appSettings><add key=\"use_compression\" value=\"true\"/></appSettings>"
      "<connectionStrings><add name=\"csA\" connectionString=\"Data Source=.\"/></connectionStrings></configuration>");
  Fields f = {{"username", Enc(GatewayProcess::kUser)}, {"password", Enc(GatewayProcess::kPassword)},
              {"mode", Enc("get_connectionstrings")}};
  std::string body = UrlEncoded(f);
  auto r = Http(local.Url(), &body, "application/x-www-form-urlencoded");
  EXPECT_EQ(r.status, 200);
  // The gzip marker comes in Content-Type, not in Content-Encoding.
  EXPECT_TRUE(IContains(r.headers, "Content-Type: gzip")) << r.headers;
  // The length header counts the compressed bytes that were sent.
  EXPECT_TRUE(IContains(r.headers, "Custom-Content-Length: " + std::to_string(r.body.size())));
  // Once unzipped, the body lists the name csA from connectionStrings.
  EXPECT_EQ(GunzipBytes(r.body), "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n[text]\r\ncsA\r\n");
}

}  // namespace

// What the server keeps between requests must never hide a change of the
// folder: page files, web.config and the credentials are seen by the very
// next request.
TEST_F(HostTest, ChangesOfTheFolderCountAtTheNextRequest) {
  const auto folder = gw->folder();
  // The original web.config and credentials are kept so the test can restore both before
  // ExpectServing.
  const std::string webConfig = gw->dir().Read("web.config");
  const std::string credentials = gw->dir().Read("dorvan.ini");

  // Another spelling of the page file still serves the page; a folder in its place does not.
  std::filesystem::rename(folder / "Dorvan.aspx", folder / "dORVAN.ASPX");
  EXPECT_EQ(PostForm("/Dorvan.aspx", LoginFields("test_http")).status, 200);
  std::filesystem::remove(folder / "dORVAN.ASPX");
  // A directory under the page file's name does not count as the page.
  std::filesystem::create_directory(folder / "Dorvan.aspx");
  EXPECT_EQ(PostForm("/Dorvan.aspx", LoginFields("test_http")).status, 404);
  std::filesystem::remove(folder / "Dorvan.aspx");
  gw->dir().Write("Dorvan.aspx", "");

  // Compression switched on in web.config.
  std::string on = ReplaceAll(webConfig, "<appSettings>",
                              "<appSettings><add key=\"use_compression\" value=\"true\"/>");
  // Guards against web.config having no <appSettings> tag; otherwise the test would rewrite
  // nothing and prove nothing.
  ASSERT_NE(on, webConfig);
  gw->dir().Write("web.config", on);
  // The very next request after writing web.config is compressed, and the one after restoring it
  // is not, so the settings are read again for each request.
  EXPECT_TRUE(IContains(PostForm("/Dorvan.aspx", LoginFields("test_http")).headers, "Content-Type: gzip"));
  gw->dir().Write("web.config", webConfig);
  EXPECT_FALSE(IContains(PostForm("/Dorvan.aspx", LoginFields("test_http")).headers, "Content-Type: gzip"));

  // A new password of the same length is in force at once.
  gw->dir().Write("dorvan.ini", ReplaceAll(credentials, Enc("tulip9"), Enc("tulip8")));
  EXPECT_EQ(PostForm("/Dorvan.aspx", LoginFields("test_http")).body,
            "error: Dorvan authentication failed.");

  // Without dorvan.ini the set-up file "Dorvan.config" is read, whatever the case of its name.
  std::filesystem::remove(folder / "dorvan.ini");
  gw->dir().Write("Dorvan.config", credentials);
  EXPECT_TRUE(StartsWith(PostForm("/Dorvan.aspx", LoginFields("test_http")).body, "[dorvan version]"));
  std::filesystem::remove(folder / "Dorvan.config");
  gw->dir().Write("dorvan.ini", credentials);
  ExpectServing();
}

TEST(WebConfig, SettingsAndConnectionStringNamesFromText) {
  using dorvan::gateway::ParseWebConfig;
  auto settings = ParseWebConfig(
      "<?xml version=\"1.0\"?><configuration><appSettings>"
      "<add key=\"use_compression\" value=\"true\"/><add key=\"scramble_key\" value=\"12345\"/>"
      "</appSettings><connectionStrings>"
      "<add name=\"b\" connectionString=\"Data Source=.\"/><add name=\"a\" connectionString=\"x\"/>"
      "</connectionStrings></configuration>");
  EXPECT_EQ(settings.AppSetting("use_compression"), "true");
  // Key lookup is case-sensitive; on a miss the second argument is returned.
  EXPECT_EQ(settings.AppSetting("Use_Compression", "none"), "none");  // keys match exactly
  EXPECT_EQ(settings.ScrambleKey(), 12345);
  ASSERT_EQ(settings.connectionStrings.size(), 2u);
  // Entries keep the order they have in the file and are not sorted by name.
  EXPECT_EQ(settings.connectionStrings[0].first, "b");  // configuration order
  EXPECT_EQ(settings.connectionStrings[1].first, "a");

  // A scramble_key value that is not a number, is negative, is as large as 70000 or is empty falls
  // back to kDefaultScrambleKey.
  for (const char* key : {"abc", "70000", "-1", ""}) {
    auto s = ParseWebConfig(std::string("<configuration><appSettings><add key=\"scramble_key\" value=\"") + key +
                            "\"/></appSettings></configuration>");
    EXPECT_EQ(s.ScrambleKey(), kDefaultScrambleKey) << key;
  }
  // <clear/> and <remove/> take out the entries before them.
  auto removed = ParseWebConfig(
      "<configuration><connectionStrings><add name=\"inherited\" connectionString=\"x\"/>"
      "<add name=\"keep\" connectionString=\"y\"/><remove name=\"INHERITED\"/>"
      "<remove name=\"none\"/><add name=\"later\" connectionString=\"z\"/></connectionStrings></configuration>");
  // <remove> matches names regardless of case ("INHERITED" removes "inherited"). Removing a name
  // that is absent changes nothing, and entries added after a <remove> stay.
  ASSERT_EQ(removed.connectionStrings.size(), 2u);
  EXPECT_EQ(removed.connectionStrings[0].first, "keep");
  EXPECT_EQ(removed.connectionStrings[1].first, "later");
  auto cleared = ParseWebConfig(
      "<configuration><connectionStrings><add name=\"a\" connectionString=\"x\"/><clear/>"
      "<add name=\"b\" connectionString=\"y\"/></connectionStrings></configuration>");
  // <clear/> drops every entry added before it; later adds are kept.
  ASSERT_EQ(cleared.connectionStrings.size(), 1u);
  EXPECT_EQ(cleared.connectionStrings[0].first, "b");

  // Text that breaks off mid-tag yields empty settings rather than partial ones.
  auto broken = ParseWebConfig("<configuration><appSettings><add key=");
  EXPECT_TRUE(broken.appSettings.empty());
  EXPECT_TRUE(broken.connectionStrings.empty());
}

TEST(PortFile, WrittenWholeAndReadBack) {
  using namespace dorvan::gateway;
  TempDir dir;
  // With no port file present, reading yields no port.
  EXPECT_FALSE(ReadPortFile(dir.path()));
  ASSERT_TRUE(WritePortFile(dir.path(), 8123));
  EXPECT_EQ(ReadPortFile(dir.path()), 8123);
  EXPECT_EQ(Trim(dir.Read(kPortFileName)), "8123");
  // Empty or non-numeric text is refused, and so are 0 and 70000.
  for (const char* text : {"", "port", "0", "70000"}) {
    dir.Write(kPortFileName, text);
    EXPECT_FALSE(ReadPortFile(dir.path())) << text;
  }
}

TEST(InstanceLock, OneHolderPerFolderAndItsRecord) {
  using namespace dorvan::gateway;
  TempDir dir;
  // A folder with no lock file at all has no running gateway, and a stop request reports
  // kNotRunning.
  EXPECT_FALSE(FindRunningGateway(dir.path()));  // no lock file at all
  EXPECT_EQ(StopRunningGateway(dir.path()), StopResult::kNotRunning);
  {
    InstanceLock first(dir.path()), second(dir.path());
    ASSERT_TRUE(first.TryAcquire());
    // Both locks are on the same folder, so the second cannot acquire while the first holds.
    EXPECT_FALSE(second.TryAcquire());
    // Publish records the port and pid, which FindRunningGateway and the waiting second lock read
    // back.
    ASSERT_TRUE(first.Publish(8123, 4242));
    auto running = FindRunningGateway(dir.path());
    ASSERT_TRUE(running);
    EXPECT_EQ(running->port, 8123);
    EXPECT_EQ(running->pid, 4242);
    EXPECT_EQ(second.WaitForHolder().port, 8123);
    first.Clear();
  }
  // The lock goes with its holder; the file stays.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / kLockFileName));
  EXPECT_FALSE(FindRunningGateway(dir.path()));
  InstanceLock again(dir.path());
  EXPECT_TRUE(again.TryAcquire());
}
