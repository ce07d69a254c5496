// A logged-in user may run SQL, but must not own the machine. Each test makes
// an attack through the real dorvan-gateway over HTTP and shows it fail, and
// that what a client legitimately sends still works.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway_page/db/sqlite_confinement.h"
#include "gateway_page/instance/instance_lock.h"
#include "support/gateway_process.h"
#include "support/page_post.h"
#include "support/temp_dir.h"
#include "util/scramble.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;
namespace fs = std::filesystem;

namespace {

// A port on loopback that takes connections and never says a word: a SQL
// Server that does not answer its login.
class SilentServer {
 public:
  explicit SilentServer(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, backlog) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { Close(); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }  // 0 when it could not listen
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Reply {
  long status = 0;
  std::string body;
  // The answer after the connection preamble, or the whole answer when it has none.
  std::string AfterPreamble() const {
    auto p = body.find("<br>\r\n");
    return p == std::string::npos ? body : body.substr(p + 6);
  }
};

std::string Enc(const std::string& s) { return EncryptX(s, kDefaultScrambleKey); }

using Fields = PageFields;

// A request as the workbench sends it: login, mode and connection string,
// then the fields given, all scrambled.
Reply Post(const std::string& url, const std::string& mode, const std::string& connectionString,
           const Fields& fields = {}, long timeoutSeconds = 60) {
  PageReply reply = PostToPage(url, mode, connectionString, fields, timeoutSeconds);
  return Reply{reply.status, std::move(reply.body)};
}

std::string WebConfig(const std::string& appSettings) {
  return "<?xml version=\"1.0\"?>\n<configuration><appSettings>" + appSettings +
         "</appSettings><connectionStrings/></configuration>\n";
}

std::string Setting(const std::string& key, const std::string& value) {
  return "<add key=\"" + key + "\" value=\"" + value + "\"/>";
}

void MakeDb(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_close(db);
}

class LoggedInAttacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// ODBC: a connection string may not choose the library the driver manager
// loads, nor hand the driver keys of its own.
TEST_F(LoggedInAttacks, OdbcConnectionStringLoadsNoLibrary) {
  GatewayProcess gw(WebConfig(Setting("odbc_driver", "SQLite3")));
  const fs::path library = DORVAN_ODBC_ATTACK_LIBRARY;
  const fs::path mark = library.string() + ".loaded";
  fs::remove(mark);
  MakeDb(gw.folder() / "o.db", "create table T(id integer, name text); insert into T values (1, 'x');");
  const std::string db = (gw.folder() / "o.db").string();

  struct Case {
    std::string connectionString;
    std::string reason;
  } cases[] = {
      {"Driver=" + library.string() + ";Server=x",
       "The connection string key &quot;Driver&quot; is not accepted: the gateway's ODBC driver is set in web.config "
       "(odbc_driver)"},
      {"Data Source=.;Initial Catalog=" + db + ";Driver=" + library.string(), "key &quot;Driver&quot;"},
      {"DSN=SQLite3;Database=" + db, "The data source name &quot;SQLite3&quot; is not one this gateway offers"},
      {"FileDSN=" + (gw.folder() / "x.dsn").string(), "key &quot;FileDSN&quot; is not accepted"},
      {"Data Source=.;Initial Catalog=" + db + ";LoadExt=" + library.string(), "key &quot;LoadExt&quot;"},
      // A value cannot end its pair and add a key of its own.
      {"Data Source=.;Initial Catalog=" + db + ";Password=\"x};Driver=" + library.string() + ";\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connectionString);
    Reply r = Post(gw.Url(), "open_sql", c.connectionString, {{"sql", "select name from T"}});
    if (!c.reason.empty()) {
      EXPECT_EQ(r.status, 500);
      EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body;
    }
    EXPECT_FALSE(fs::exists(mark)) << "the library was loaded";
  }
  // The SQL Server form with the configured driver still works.
  Reply ok = Post(gw.Url(), "open_sql", "Data Source=.;Initial Catalog=" + db, {{"sql", "select name from T"}});
  EXPECT_NE(ok.body.find("<tr><td>1<td>x</table>"), std::string::npos) << ok.body;
}

// A data source name listed in odbc_dsns is the one DSN a request may name.
TEST_F(LoggedInAttacks, OnlyListedDataSourceNames) {
  GatewayProcess gw(WebConfig(Setting("odbc_dsns", "Reports; Other")));
  Reply listed = Post(gw.Url(), "open_sql", "DSN=reports;Initial Catalog=shop", {{"sql", "select 1"}});
  // The name passes the gateway; this machine has no such data source, so the driver manager says so.
  EXPECT_EQ(listed.status, 500);
  EXPECT_EQ(listed.body.find("is not one this gateway offers"), std::string::npos) << listed.body;
  Reply unlisted = Post(gw.Url(), "open_sql", "DSN=SQLite3;Initial Catalog=shop", {{"sql", "select 1"}});
  EXPECT_NE(unlisted.body.find("is not one this gateway offers"), std::string::npos) << unlisted.body;
}

// SQL on an embedded database reaches no file but that database: ATTACH,
// VACUUM INTO and load_extension are refused, so the credentials file
// cannot be replaced and nothing is written outside the folder.
TEST_F(LoggedInAttacks, SqliteStatementsNameNoFile) {
  GatewayProcess gw;
  TempDir outside;
  MakeDb(gw.folder() / "shop.db", "create table T(a); insert into T values (1);");
  const std::string credentials = gw.dir().Read("dorvan.ini");
  const fs::path library = DORVAN_ODBC_ATTACK_LIBRARY;
  fs::remove(library.string() + ".loaded");
  const std::string out = (outside / "stolen.db").string();
  const std::string creds = (gw.folder() / "dorvan.ini").string();
  struct Case {
    const char* mode;
    std::string sql;
  } cases[] = {
      {"open_sql", "attach '" + out + "' as x"},
      {"exec_sql", "attach database '" + creds + "' as x; create table x.t(a)"},
      {"open_sql", "vacuum into '" + out + "'"},
      {"exec_sql", "vacuum into '" + creds + "'"},
      {"open_sql", "vacuum main into 'dorvan.ini'"},
      {"open_sql", "select load_extension('" + library.string() + "')"},
      {"exec_sql", "pragma temp_store_directory = '" + outside.path().string() + "'"},
      {"open_sql", "detach database main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Reply r = Post(gw.EmbeddedUrl(), c.mode, "Data Source=shop.db", {{"sql", c.sql}});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(StartsWith(r.body, "error: ")) << r.body;
    EXPECT_TRUE(Contains(r.body, "(the gateway runs no statement that names a file") ||
                Contains(r.body, "(the embedded page refuses "))
        << r.body;
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(library.string() + ".loaded"));
  EXPECT_EQ(gw.dir().Read("dorvan.ini"), credentials);
  // VACUUM alone (into a temporary database of its own) still works, and so does the login.
  EXPECT_EQ(Post(gw.EmbeddedUrl(), "exec_sql", "Data Source=shop.db", {{"sql", "vacuum"}}).AfterPreamble(), "");
  EXPECT_NE(Post(gw.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", "select a from T"}}).body.find("<td>1</table>"),
            std::string::npos);
}

// A name that is no literal is known only when the statement runs: such an
// ATTACH and a VACUUM INTO built from an expression reach no file outside
// the data folders.
TEST_F(LoggedInAttacks, ComputedFileNamesReachNoFile) {
  TempDir outside;
  MakeDb(outside / "outside.db", "create table S(secret); insert into S values ('stolen');");
  GatewayProcess gw;
  MakeDb(gw.folder() / "shop.db", "create table T(a); insert into T values (1);");
  const std::string folder = outside.path().string() + "/";
  const std::string before = outside.Read("outside.db");
  for (const char* mode : {"open_sql", "exec_sql"}) {
    for (const std::string& sql :
         {"attach '" + folder + "' || 'outside.db' as o",
          "attach '" + folder + "' || 'outside.db' as o; select secret from o.S",
          "attach database ('" + folder + "' || 'outside.db') as o; insert into o.S values ('written')",
          "vacuum into '" + folder + "' || 'copy.db'", "vacuum into printf('%s%s', '" + folder + "', 'copy2.db')"}) {
      SCOPED_TRACE(std::string(mode) + ": " + sql);
      Reply r = Post(gw.EmbeddedUrl(), mode, "Data Source=shop.db", {{"sql", sql}});
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(StartsWith(r.body, "error: ")) << r.body;
      EXPECT_EQ(r.body.find("stolen"), std::string::npos) << r.body;
    }
  }
  EXPECT_FALSE(fs::exists(outside / "copy.db"));
  EXPECT_FALSE(fs::exists(outside / "copy2.db"));
  EXPECT_EQ(outside.Read("outside.db"), before);
  EXPECT_NE(Post(gw.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", "select a from T"}}).body.find("<td>1</table>"),
            std::string::npos);
}

// Every SQL form the page holds risky, refused: one statement each, and the
// list has no entry without one. A form this SQLite lacks fails as unknown.
TEST_F(LoggedInAttacks, RiskySqlFormsAreRefused) {
  GatewayProcess gw;
  MakeDb(gw.folder() / "shop.db", "create table T(a); insert into T values (1);");
  struct Case {
    std::string name;
    std::string sql;
  } cases[] = {
      {"load_extension", "select load_extension('/no/such/library.so')"},
      {"fts3_tokenizer", "select hex(fts3_tokenizer('simple'))"},
      {"readfile", "select readfile('/etc/passwd')"},
      {"writefile", "select writefile('x.txt', 'x')"},
      {"edit", "select edit('x', 'true')"},
      {"sqlite_dbpage", "select data from sqlite_dbpage"},
      {"sqlite_dbdata", "select * from sqlite_dbdata"},
      {"sqlite_dbptr", "select * from sqlite_dbptr"},
      {"temp_store_directory", "pragma temp_store_directory = '/tmp'"},
      {"data_store_directory", "pragma data_store_directory = '/tmp'"},
      {"temp_store", "pragma temp_store = memory"},
      {"mmap_size", "pragma mmap_size = 268435456"},
      {"writable_schema", "pragma writable_schema = 1"},
      {"schema_version", "pragma schema_version = 99"},
      {"hard_heap_limit", "pragma hard_heap_limit = 1000"},
      {"soft_heap_limit", "pragma soft_heap_limit = 1000"},
  };
  std::set<std::string> tested;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    tested.insert(c.name);
    Reply r = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", c.sql}});
    EXPECT_TRUE(StartsWith(r.body, "error: ")) << r.body;
    const bool refused = r.body.find("the embedded page refuses " + c.name + ": ") != std::string::npos;
    const bool unknown = r.body.find("'" + c.name + "' is not a recognized built-in function name.") != std::string::npos ||
                         r.body.find("Invalid object name '" + c.name + "'.") != std::string::npos;
    EXPECT_TRUE(refused || unknown) << r.body;
  }
  for (const auto& form : gateway::RiskySqlForms()) EXPECT_TRUE(tested.count(std::string(form.name))) << form.name;
  // Reading a setting stays allowed; so do the page's ordinary statements.
  EXPECT_NE(Post(gw.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", "pragma mmap_size"}}).body.find("<td>0</table>"),
            std::string::npos);
  EXPECT_NE(Post(gw.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", "select a from T"}}).body.find("<td>1</table>"),
            std::string::npos);
}

// fts3_tokenizer installs any pointer as a tokenizer, and an FTS table built
// on it jumps there: refused, and the gateway lives on.
TEST_F(LoggedInAttacks, TokenizerPointerCannotBeInstalled) {
  GatewayProcess gw;
  MakeDb(gw.folder() / "shop.db", "create table T(a); insert into T values (1);");
  // Each step alone, so that no other refusal of the batch hides the one the
  // authorizer makes.
  Reply r = Post(gw.EmbeddedUrl(), "exec_sql", "Data Source=shop.db",
                 {{"sql", "select fts3_tokenizer('x', x'4141414141414141')"}});
  EXPECT_NE(r.body.find("the embedded page refuses fts3_tokenizer"), std::string::npos) << r.body;
  r = Post(gw.EmbeddedUrl(), "exec_sql", "Data Source=shop.db",
           {{"sql", "create virtual table temp.t using fts3(a, tokenize=x); insert into temp.t values ('a')"}});
  EXPECT_EQ(r.body.rfind("error: ", 0), 0u) << r.body;
  EXPECT_TRUE(gw.Running());
  EXPECT_NE(Post(gw.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", "select a from T"}}).body.find("<td>1</table>"),
            std::string::npos);
}

// Guessing passwords from one address gets slow: after a few failures each
// further one is answered later, yet without holding the one worker, so a
// right password sent meanwhile is answered first. No failure names an
// account.
TEST_F(LoggedInAttacks, FailedLoginsAreSlowedButNotTheRightPassword) {
  GatewayProcess gw(WebConfig(Setting("gateway_threads", "1")));
  auto wrong = [&](const std::string& user) {
    return PostToPageAs(gw.Url(), user, "guess", "test_http", "").body;
  };
  for (int i = 0; i < 8; ++i) ASSERT_EQ(wrong(i % 2 ? "eve" : GatewayProcess::kUser), "error: Dorvan authentication failed.");
  std::atomic<bool> wrongAnswered{false};
  std::string slowAnswer;
  std::thread slow([&] {
    slowAnswer = wrong("mallory");
    wrongAnswered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the failure is being held by now
  Reply right = Post(gw.Url(), "test_http", "");
  const bool wrongFirst = wrongAnswered;
  slow.join();
  EXPECT_EQ(right.body, "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n");
  EXPECT_FALSE(wrongFirst) << "the failure was answered before the right password";
  EXPECT_EQ(slowAnswer, "error: Dorvan authentication failed.");
}

// "Data Source" must lead, every link followed, into a data folder, and never
// to a file named like the gateway's own; an answer tells nothing about files
// outside.
TEST_F(LoggedInAttacks, DatabaseFilesOnlyInsideTheDataFolders) {
  TempDir outside;
  MakeDb(outside / "other.db", "create table T(a); insert into T values ('outside');");
  fs::create_directories(outside / "sub");
  GatewayProcess gw;
  MakeDb(gw.folder() / "shop.db", "create table T(a); insert into T values ('inside');");
  fs::create_symlink(outside / "other.db", gw.folder() / "link.db");
  fs::create_symlink(outside.path(), gw.folder() / "linked");
  fs::create_symlink(gw.folder() / "dorvan.ini", gw.folder() / "creds.db");
  auto answer = [&](const std::string& dataSource) {
    return Post(gw.EmbeddedUrl(), "open_sql", "Data Source=" + dataSource, {{"sql", "select a from T"}});
  };
  const std::string outsideText =
      "The database file is outside the folders this gateway serves (web.config embedded_data_folders): ";
  struct Case {
    std::string dataSource;
    std::string reason;
  } cases[] = {
      {"/etc/passwd", outsideText + "passwd"},
      {"/etc/no-such-file", outsideText + "no-such-file"},  // the same answer: no existence test
      {"../" + gw.folder().filename().string() + "/../x.db", outsideText + "x.db"},
      {(outside / "other.db").string(), outsideText + "other.db"},
      {"link.db", outsideText + "link.db"},
      {"linked/other.db", outsideText + "other.db"},
      {"dorvan.ini", "A database file may not be named dorvan.ini"},
      {"DORVAN.INI", "A database file may not be named DORVAN.INI"},
      {"sub/Dorvan.config", "A database file may not be named Dorvan.config"},
      {"Web.Config", "A database file may not be named Web.Config"},
      {"creds.db", "A database file may not be named creds.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataSource);
    Reply r = answer(c.dataSource);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("<title>" + c.reason), std::string::npos) << r.body;
  }
  EXPECT_NE(answer("shop.db").body.find("<td>inside</table>"), std::string::npos);
  EXPECT_NE(answer((gw.folder() / "shop.db").string()).body.find("<td>inside</table>"), std::string::npos);

  // embedded_data_folders names the folders, an entry relative to the page folder too.
  GatewayProcess wide(WebConfig(Setting("embedded_data_folders", outside.path().string() + "; data")));
  fs::create_directories(wide.folder() / "data");
  MakeDb(wide.folder() / "data" / "in.db", "create table T(a); insert into T values ('data');");
  MakeDb(wide.folder() / "shop.db", "create table T(a);");
  auto wideAnswer = [&](const std::string& dataSource) {
    return Post(wide.EmbeddedUrl(), "open_sql", "Data Source=" + dataSource, {{"sql", "select a from T"}}).body;
  };
  EXPECT_NE(wideAnswer((outside / "other.db").string()).find("<td>outside</table>"), std::string::npos);
  EXPECT_NE(wideAnswer("data/in.db").find("<td>data</table>"), std::string::npos);
  EXPECT_NE(wideAnswer("shop.db").find(outsideText + "shop.db"), std::string::npos);
}

// The credentials file is read under the names the page and the set-up files
// give it, not under another case of them.
TEST_F(LoggedInAttacks, CredentialsOnlyUnderTheirOwnSpellings) {
  GatewayProcess gw;
  const std::string credentials = gw.dir().Read("dorvan.ini");
  fs::remove(gw.folder() / "dorvan.ini");
  for (const char* name : {"DORVAN.INI", "Dorvan.Ini", "DORVAN.CONFIG"}) {
    gw.dir().Write(name, credentials);
    EXPECT_EQ(Post(gw.Url(), "test_http", "").body, "error: This dorvan service has not been assigned a password yet")
        << name;
    fs::remove(gw.folder() / name);
  }
  for (const char* name : {"dorvan.ini", "dorvan.config", "Dorvan.config"}) {
    gw.dir().Write(name, credentials);
    EXPECT_TRUE(StartsWith(Post(gw.Url(), "test_http", "").body, "[dorvan version]")) << name;
    fs::remove(gw.folder() / name);
  }
}

// A script that runs itself, directly or through another, ends with an error
// answer instead of taking the process down; so does a chain of scripts
// deeper than the limit.
TEST_F(LoggedInAttacks, ImportFileThatRunsItselfEndsWithAnError) {
  GatewayProcess gw;
  MakeDb(gw.folder() / "shop.db", "create table T(a);");
  auto run = [&](const std::string& file) {
    return Post(gw.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", "dorvan import_file " + file}}).body;
  };
  gw.dir().Write("self.sql", "insert into T values (1)\r\n--new command\r\ndorvan import_file self.sql\r\n");
  EXPECT_EQ(run("self.sql"), "error: import_file: the script runs itself: " + (gw.folder() / "self.sql").string());
  gw.dir().Write("a.sql", "dorvan import_file sub/b.sql");
  gw.dir().Write("sub/b.sql", "dorvan import_file a.sql");  // names are the page folder's
  EXPECT_EQ(run("a.sql"), "error: import_file: the script runs itself: " + (gw.folder() / "a.sql").string());

  // A chain of scripts: 16 run inside one another (chain2 to chain17), a 17th is refused.
  for (int i = 0; i < 17; ++i)
    gw.dir().Write("chain" + std::to_string(i) + ".sql", "dorvan import_file chain" + std::to_string(i + 1) + ".sql");
  gw.dir().Write("chain17.sql", "insert into T values (17)");
  EXPECT_EQ(run("chain0.sql"), "error: import_file: scripts run inside one another deeper than 16 files: " +
                                   (gw.folder() / "chain16.sql").string());
  EXPECT_TRUE(StartsWith(run("chain2.sql"), "[dorvan version]"));
  EXPECT_TRUE(gw.Running());
  Reply rows = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", "select group_concat(a) from T"}});
  EXPECT_NE(rows.body.find("<td>1,17</table>"), std::string::npos) << rows.body;
}

// Links inside the page folder do not lead import_file or export_database
// outside it.
TEST_F(LoggedInAttacks, FileModesFollowNoLinkOutOfThePageFolder) {
  TempDir outside;
  outside.Write("evil.sql", "create table Evil(a)");
  GatewayProcess gw(WebConfig(Setting("export_alias_out", "linked") + Setting("export_alias_ok", "exports")));
  MakeDb(gw.folder() / "shop.db", "create table T(a); insert into T values (1);");
  fs::create_symlink(outside / "evil.sql", gw.folder() / "evil.sql");
  fs::create_symlink(outside.path(), gw.folder() / "linked");
  fs::create_directories(gw.folder() / "exports");
  auto command = [&](const std::string& text) {
    return Post(gw.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", text}}).AfterPreamble();
  };
  EXPECT_EQ(command("dorvan import_file evil.sql"),
            "error: import_file reads only files inside the page folder: evil.sql");
  EXPECT_EQ(command("dorvan import_file linked/evil.sql"),
            "error: import_file reads only files inside the page folder: linked/evil.sql");
  EXPECT_TRUE(StartsWith(command("dorvan export_database out"),
                         "error: export_database writes only inside the page folder: linked/shop_"));
  int outsideFiles = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside.path())) ++outsideFiles;
  EXPECT_EQ(outsideFiles, 1);  // evil.sql alone
  EXPECT_NE(command("select name from sqlite_master where name = 'Evil'").find("<table>"), std::string::npos);
  EXPECT_EQ(command("select name from sqlite_master where name = 'Evil'").find("<td>Evil"), std::string::npos);
  // A real folder below the page folder still takes the export.
  EXPECT_NE(command("dorvan export_database ok").find("exported ok. fn=" + (gw.folder() / "exports").string()),
            std::string::npos);
}

// A database file may carry statements behind the definitions SQLite keeps
// (SQLite reads only the first); rebuilding a table when a user edits a
// default runs none of them.
TEST_F(LoggedInAttacks, CraftedDatabaseRunsNoStatementOfItsOwn) {
  GatewayProcess gw;
  struct Case {
    const char* object;
    const char* storedSql;
  } cases[] = {
      {"t", "CREATE TABLE t (a int, b text); DROP TABLE victim"},
      {"ix", "CREATE INDEX ix ON t(a); DROP TABLE victim"},
      {"tr", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; DROP TABLE victim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedSql);
    fs::remove(gw.folder() / "crafted.db");
    MakeDb(gw.folder() / "crafted.db",
           "create table t (a int, b text); create table victim (v); insert into victim values (1);"
           "create index ix on t(a); create trigger tr after insert on t begin select 1; end;"
           "pragma writable_schema = on; update sqlite_master set sql = '" +
               ReplaceAll(c.storedSql, "'", "''") + "' where name = '" + c.object + "';");
    Reply r = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=crafted.db", {{"sql", "dorvan set_default t|b|'x'"}});
    EXPECT_TRUE(StartsWith(r.AfterPreamble(), "error: ")) << r.body;
    Reply victim = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=crafted.db", {{"sql", "select v from victim"}});
    EXPECT_NE(victim.body.find("<tr><td>1<td>1</table>"), std::string::npos) << victim.body;
  }
  // An AUTOINCREMENT counter that is no number is not written into a statement.
  fs::remove(gw.folder() / "crafted.db");
  MakeDb(gw.folder() / "crafted.db",
         "create table t (id integer primary key autoincrement, b text); create table victim (v);"
         "insert into victim values (1); insert into t (b) values ('x');"
         "update sqlite_sequence set seq = '1; drop table victim' where name = 't';");
  Reply r = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=crafted.db", {{"sql", "dorvan set_default t|b|'y'"}});
  EXPECT_EQ(r.AfterPreamble(), "") << r.body;
  Reply victim = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=crafted.db", {{"sql", "select v from victim"}});
  EXPECT_NE(victim.body.find("<tr><td>1<td>1</table>"), std::string::npos) << victim.body;
}

// A recursive query without an end.
const std::string kRunaway = "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";

// The time limit (none by default) stops a query on either page.
TEST_F(LoggedInAttacks, TimeLimitStopsARunawayQuery) {
  GatewayProcess gw(WebConfig(Setting("query_time_limit_seconds", "1") + Setting("odbc_driver", "SQLite3")));
  MakeDb(gw.folder() / "r.db", "create table t(a);");
  const std::string expected =
      "error: the query was stopped: it ran longer than the time limit of 1 seconds (web.config "
      "query_time_limit_seconds)\r\n\r\nsql=" + kRunaway;
  EXPECT_EQ(Post(gw.EmbeddedUrl(), "open_sql", "Data Source=r.db", {{"sql", kRunaway}}).body, expected);
  EXPECT_EQ(Post(gw.Url(), "open_sql", "Data Source=.;Initial Catalog=" + (gw.folder() / "r.db").string(),
                 {{"sql", kRunaway}})
                .body,
            expected);
  // A query within the limit is answered as ever.
  EXPECT_NE(Post(gw.EmbeddedUrl(), "open_sql", "Data Source=r.db", {{"sql", "select 7"}}).body.find("<td>7</table>"),
            std::string::npos);
}

// A client that gives up stops its query: with one worker, the next request
// is served instead of waiting behind a query that runs for nobody.
TEST_F(LoggedInAttacks, AClientThatGoesAwayStopsItsQuery) {
  GatewayProcess gw(WebConfig(Setting("gateway_threads", "1")));
  MakeDb(gw.folder() / "r.db", "create table t(a);");
  Reply abandoned = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=r.db", {{"sql", kRunaway}}, 1);
  EXPECT_EQ(abandoned.status, 0);  // the client's own time-out, no answer
  Reply next = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=r.db", {{"sql", "select 7"}}, 20);
  EXPECT_NE(next.body.find("<td>7</table>"), std::string::npos) << next.status << " " << next.body;
}

// --stop ends the gateway whatever its requests run once its drain time (1 s
// here) is over, and a stopped server leaves no port behind.
TEST_F(LoggedInAttacks, StopEndsTheGatewayWhateverRuns) {
  GatewayProcess gw(WebConfig(Setting("odbc_driver", "SQLite3") + Setting("gateway_drain_seconds", "1")));
  MakeDb(gw.folder() / "r.db", "create table t(a);");
  std::vector<Reply> replies(2);
  std::thread embedded([&] { replies[0] = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=r.db", {{"sql", kRunaway}}); });
  std::thread odbc([&] {
    replies[1] = Post(gw.Url(), "open_sql", "Data Source=.;Initial Catalog=" + (gw.folder() / "r.db").string(),
                      {{"sql", kRunaway}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A login to a server that never answers cannot be cancelled: the gateway
  // ends without waiting for it.
  SilentServer silent(4);
  ASSERT_NE(silent.port(), 0);
  gw.dir().Write("web.config", WebConfig(Setting("odbc_driver", "FreeTDS") + Setting("odbc_login_timeout", "120")));
  std::thread login([&] {
    Post(gw.Url(), "test_sql", "Data Source=127.0.0.1," + std::to_string(silent.port()) + ";User ID=sa;Password=x");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string stop = GatewayProcess::BinaryPath() + " --stop '" + gw.folder().string() + "' 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(stop.c_str())), 0);
  embedded.join();
  odbc.join();
  login.join();
  silent.Close();
  // The lock goes before the process has quite ended.
  for (int i = 0; i < 100 && gw.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(gw.Running());
  for (const auto& r : replies) {
    if (r.body.empty()) continue;  // the connection closed with the server
    EXPECT_TRUE(StartsWith(r.body, "error: the query was stopped: the gateway is stopping")) << r.body;
  }
  EXPECT_FALSE(fs::exists(gw.folder() / "DorvanPortRequest.ini"));
}

// A stop lets the requests on their way end (here one waiting for the
// database lock) instead of stopping them, and takes no new connection; the
// gateway started again on the folder, asking for no port, takes the port
// it had, where a proxy in front expects it.
TEST_F(LoggedInAttacks, StopDrainsAndTheNextStartKeepsThePort) {
  GatewayProcess gw;
  MakeDb(gw.folder() / "r.db", "create table t(a);");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((gw.folder() / "r.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
  Reply waiting;
  std::thread request([&] {
    waiting = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=r.db", {{"sql", "insert into t values (1); select count(*) as n from t"}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int port = gw.port();
  bool stopped = false;
  std::thread stop([&] { stopped = gw.Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "a stopping gateway took a connection";
  close(probe);
  EXPECT_EQ(sqlite3_exec(holder, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  request.join();
  stop.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(waiting.status, 200);
  EXPECT_NE(waiting.body.find("<td>1</table>"), std::string::npos) << waiting.body;

  gw.RestartAskingNoPort();
  EXPECT_EQ(gw.port(), port);
  EXPECT_NE(Post(gw.EmbeddedUrl(), "open_sql", "Data Source=r.db", {{"sql", "select count(*) from t"}}).body.find("<td>1</table>"),
            std::string::npos);
}

// A SQL Server that accepts and never speaks keeps the driver's login going
// whatever its own timeout (120 s here): the login's time limit (2 s here)
// answers each such request naming the limit, and with two workers other
// requests are served meanwhile.
TEST_F(LoggedInAttacks, ASilentServerCannotHoldTheWorkers) {
  SilentServer silent(16);
  ASSERT_NE(silent.port(), 0);
  {
    GatewayProcess gw(WebConfig(Setting("odbc_driver", "FreeTDS") + Setting("odbc_login_timeout", "120") +
                                Setting("odbc_login_time_limit_seconds", "2") + Setting("gateway_threads", "2")));
    MakeDb(gw.folder() / "r.db", "create table t(a);");
    const std::string silentServer = "Data Source=127.0.0.1," + std::to_string(silent.port()) + ";User ID=sa;Password=x";
    std::vector<Reply> logins(4);
    std::vector<std::thread> threads;
    for (auto& r : logins) threads.emplace_back([&] { r = Post(gw.Url(), "test_sql", silentServer); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i) {
      Reply other = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=r.db", {{"sql", "select 7"}});
      EXPECT_NE(other.body.find("<td>7</table>"), std::string::npos) << other.body;
    }
    for (auto& t : threads) t.join();
    for (const auto& r : logins) {
      EXPECT_EQ(r.status, 500);
      EXPECT_NE(r.body.find("the SQL Server login did not end within its time limit of 2 seconds "
                            "(odbc_login_time_limit_seconds)"),
                std::string::npos)
          << r.body;
    }
    silent.Close();  // the logins given up on end before the gateway does
  }
}

// A login waiting for a silent server holds no worker: with two workers and
// eight such logins waiting, other requests are served while every login
// still waits.
TEST_F(LoggedInAttacks, SilentLoginsHoldNoWorker) {
  SilentServer silent(16);
  ASSERT_NE(silent.port(), 0);
  GatewayProcess gw(WebConfig(Setting("odbc_driver", "FreeTDS") + Setting("odbc_login_timeout", "120") +
                              Setting("odbc_login_time_limit_seconds", "30") + Setting("gateway_threads", "2") +
                              Setting("gateway_drain_seconds", "0")));
  MakeDb(gw.folder() / "r.db", "create table t(a);");
  const std::string silentServer = "Data Source=127.0.0.1," + std::to_string(silent.port()) + ";User ID=sa;Password=x";
  std::atomic<int> loginsAnswered{0};
  std::vector<std::thread> logins;
  for (int i = 0; i < 8; ++i)
    logins.emplace_back([&] {
      Post(gw.Url(), "test_sql", silentServer);
      ++loginsAnswered;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 3; ++i) {
    Reply other = Post(gw.EmbeddedUrl(), "open_sql", "Data Source=r.db", {{"sql", "select 7"}}, 20);
    EXPECT_NE(other.body.find("<td>7</table>"), std::string::npos) << other.body;
  }
  EXPECT_EQ(loginsAnswered.load(), 0) << "the other requests waited for the logins";
  EXPECT_TRUE(gw.Stop());  // stops the waits too
  for (auto& t : logins) t.join();
  silent.Close();
}

// A start never reports a port nobody serves: while the folder's lock is held
// by a server that does not answer (one that is stopping), the start waits,
// and takes the folder over once it is free.
TEST_F(LoggedInAttacks, StartWritesNoPortItDoesNotServe) {
  TempDir folder;
  folder.Write("DorvanCe.aspx", "");
  folder.Write("dorvan.ini", "[dorvan_username]\r\n" + std::string(GatewayProcess::kUser) + "\r\n[dorvan_password]\r\n" +
                                 Enc(GatewayProcess::kPassword) + "\r\n");
  int deadPort = 0;
  {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    deadPort = ntohs(a.sin_port);
    close(s);
  }
  auto holder = std::make_unique<gateway::InstanceLock>(folder.path());
  ASSERT_TRUE(holder->TryAcquire());
  ASSERT_TRUE(holder->Publish(deadPort, getpid()));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string binary = GatewayProcess::BinaryPath(), dir = folder.path().string();
    execl(binary.c_str(), binary.c_str(), dir.c_str(), "0", "{2}", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(fs::exists(folder / "DorvanPortRequest.ini")) << "the start reported the dead port";
  holder.reset();  // the old server is gone

  std::string portText;
  for (int i = 0; i < 200 && portText.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    portText = Trim(folder.Read("DorvanPortRequest.ini"));
  }
  int port = 0;
  ASSERT_TRUE(TryParseInt(portText, port)) << portText;
  // It may take the port the old server had (free now): whichever it
  // reports, it serves.
  Reply r = Post("http://127.0.0.1:" + std::to_string(port) + "/DorvanCe.aspx", "test_http", "Data Source=x.db");
  EXPECT_EQ(r.status, 500);  // served: the page answers (here: no such database)
  EXPECT_EQ(gateway::StopRunningGateway(folder.path()), gateway::StopResult::kStopped);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
