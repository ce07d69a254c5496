// The ODBC backend, driven through the SQLite ODBC driver: connection string
// translation, queries, errors, values read in pieces, and the SQL Server page
// over it.
#include <gtest/gtest.h>

#include "gateway_page/db/odbc_connection.h"
#include "page_test_support.h"
#include "sqlite_file.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// The SQLite ODBC driver in the place of SQL Server's: a SQL Server
// connection string names the database file as its catalog.
OdbcOptions SqliteDriver() {
  OdbcOptions o;
  o.driver = "SQLite3";
  return o;
}

TEST(OdbcTranslation, SqlServerStringsBecomeDriverStrings) {
  OdbcOptions o;
  o.dsns = {"Prod"};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Data Source=db1,1444;Initial Catalog=shop;User ID=sa;Password=p",
       "Driver={FreeTDS};Server=db1;Port=1444;Database=shop;UID=sa;PWD=p;ClientCharset=UTF-8;"},
      {"Server=.\\SQLEXPRESS;Database=x;Integrated Security=SSPI;Encrypt=True",
       "Driver={FreeTDS};Server=localhost\\SQLEXPRESS;Database=x;Trusted_Connection=Yes;Encryption=require;ClientCharset=UTF-8;"},
      // SQL Server keys that mean nothing to ODBC are dropped, as the installed samples hold them.
      {"Provider=SQLOLEDB.1;Data Source=.\\SQLEXPRESS;AttachDbFilename=|DataDirectory|\\Database.mdf;"
       "Integrated Security=True;User Instance=True;MultipleActiveResultSets=True;Persist Security Info=False",
       "Driver={FreeTDS};Server=localhost\\SQLEXPRESS;Trusted_Connection=Yes;ClientCharset=UTF-8;"},
      // A listed data source name (any case) gives driver and server.
      {"DSN=prod;Initial Catalog=shop;UID=u", "DSN=Prod;Database=shop;UID=u;"},
      // Values that could end the pair are braced, a "}" doubled: a password cannot add a key.
      {"Server=x;User ID=u;Password='a;b'", "Driver={FreeTDS};Server=x;UID=u;PWD={a;b};ClientCharset=UTF-8;"},
      {"Server=x;Password=\"a}b;Driver=/tmp/evil.so\"",
       "Driver={FreeTDS};Server=x;PWD={a}}b;Driver=/tmp/evil.so};ClientCharset=UTF-8;"},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateConnectionString(c.in, o), c.out) << c.in;
  int timeout = 0;
  TranslateConnectionString("Server=x;Connect Timeout=7", o, &timeout);
  EXPECT_EQ(timeout, 7);
}

// Keys that would choose the library the driver manager loads, or that the
// driver itself reads (files it writes, extensions it loads), never pass.
TEST(OdbcTranslation, RefusesKeysThatChooseCodeOrFiles) {
  OdbcOptions o;
  o.dsns = {"Prod"};
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"Driver=/tmp/evil.so;Server=x",
       "The connection string key \"Driver\" is not accepted: the gateway's ODBC driver is set in web.config (odbc_driver)"},
      {"Server=x;DRIVER={SQLite3}",
       "The connection string key \"DRIVER\" is not accepted: the gateway's ODBC driver is set in web.config (odbc_driver)"},
      {"DSN=other;UID=u", "The data source name \"other\" is not one this gateway offers (web.config odbc_dsns)"},
      {"FileDSN=/tmp/x.dsn", "The connection string key \"FileDSN\" is not accepted"},
      {"Server=x;SaveFile=/tmp/x.dsn", "The connection string key \"SaveFile\" is not accepted"},
      {"Server=x;DumpFile=/tmp/tds.log", "The connection string key \"DumpFile\" is not accepted"},
      {"Server=x;Initial Catalog=x.db;LoadExt=/tmp/evil.so", "The connection string key \"LoadExt\" is not accepted"},
      {"DSN=Prod;Server=x", "The connection string names both a data source name (DSN) and a server"},
  };
  for (const auto& c : cases) {
    try {
      TranslateConnectionString(c.in, o);
      ADD_FAILURE() << "accepted: " << c.in;
    } catch (const DbError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.in;
    }
  }
  EXPECT_THROW(OpenOdbcConnection("Driver=/tmp/evil.so;Server=x", o), DbError);
}

TEST(OdbcConnection, RealDriverQueriesAndErrors) {
  TempDir dir;
  MakeDb(dir / "o.db", "create table T(id int identity, name varchar(20), at datetime); "
                        "insert into T values (1, 'a<b', '2024-01-02 03:04:05'), (2, null, null);");
  auto conn = OpenOdbcConnection("Data Source=.;Initial Catalog=" + (dir / "o.db").string(), SqliteDriver());
  EXPECT_FALSE(conn->ServerVersion().empty());
  auto reader = conn->Execute("select id, name, at from T order by id", kNoTimeout);
  ASSERT_EQ(reader->Columns().size(), 3u);
  EXPECT_EQ(reader->Columns()[0].name, "id");
  EXPECT_EQ(reader->Columns()[0].typeName, "int");  // never "int identity"
  ASSERT_TRUE(reader->Read());
  EXPECT_EQ(reader->Value(1), "a<b");
  ASSERT_TRUE(reader->Read());
  EXPECT_TRUE(reader->IsNull(1));
  EXPECT_FALSE(reader->Read());
  EXPECT_FALSE(reader->NextResult());
  reader->Close();
  conn->ExecuteNonQuery("insert into T values (3, 'c', null)", kDefaultTimeout);
  EXPECT_THROW(conn->ExecuteNonQuery("insert into Nope values (1)", kDefaultTimeout), DbError);
  auto upd = conn->Execute("update T set name = 'z' where id = 3", kNoTimeout);
  EXPECT_TRUE(upd->Columns().empty());
  OdbcOptions missing;
  missing.driver = "No Such Driver";
  EXPECT_THROW(OpenOdbcConnection("Server=x", missing), DbError);
}

// Values are read in pieces; every length around the piece sizes, long
// texts, multi-byte UTF-8 and binary values with zero bytes come through whole.
TEST(OdbcConnection, ValuesOfEveryLengthComeThroughWhole) {
  TempDir dir;
  MakeDb(dir / "o.db", "create table T(id integer, v text, b blob); "
                        "insert into T values (1, '', x'00ff00'), (2, printf('%.*c', 255, 'a'), zeroblob(70000)), "
                        "(3, printf('%.*c', 256, 'b'), null), (4, printf('%.*c', 70000, 'c'), null), "
                        "(5, replace(printf('%.*c', 3000, 'x'), 'x', 'é'), null);");
  auto conn = OpenOdbcConnection("Data Source=.;Initial Catalog=" + (dir / "o.db").string(), SqliteDriver());
  auto reader = conn->Execute("select v, b from T order by id", kNoTimeout);
  const std::vector<std::string> texts = {"", std::string(255, 'a'), std::string(256, 'b'),
                                          std::string(70000, 'c'), ReplaceAll(std::string(3000, 'x'), "x", "é")};
  for (const auto& expected : texts) {
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->Value(0), expected) << expected.size();
  }
  EXPECT_FALSE(reader->Read());
  reader->Close();
  auto blobs = conn->Execute("select b from T where id <= 2 order by id", kNoTimeout);
  ASSERT_TRUE(blobs->Read());
  EXPECT_FALSE(blobs->IsNull(0));
  ASSERT_TRUE(blobs->Read());
  EXPECT_FALSE(blobs->IsNull(0));
}

// Short values come through bound buffers; a value longer than its buffer
// (SQLite holds no value to its declared type or width) is read again whole.
TEST(OdbcConnection, ValuesLongerThanTheirDeclaredTypeComeThroughWhole) {
  TempDir dir;
  const std::string longText(300, 'L');
  const std::string wide = ReplaceAll(std::string(2000, 'x'), "x", "é");  // 4000 bytes
  MakeDb(dir / "o.db", "create table W(id int, n int, s nvarchar(4), d datetime, f float, g nvarchar(4000)); "
                       "insert into W values (1, '" + longText + "', '" + wide + "', '2024-01-02 03:04:05.123', 1.5, 'é'),"
                       " (2, 7, 'abcd', null, null, '" + wide + "'), (3, null, null, '" + longText + "', 2.25, null);");
  auto conn = OpenOdbcConnection("Data Source=.;Initial Catalog=" + (dir / "o.db").string(), SqliteDriver());
  auto reader = conn->Execute("select id, n, s, d, f, g from W order by id", kNoTimeout);
  const char* null = nullptr;
  const std::vector<std::vector<const char*>> rows = {
      {"1", longText.c_str(), wide.c_str(), "2024-01-02 03:04:05.123", "1.5", "é"},
      {"2", "7", "abcd", null, null, wide.c_str()},
      {"3", null, null, longText.c_str(), "2.25", null},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(reader->Read());
    for (size_t c = 0; c < row.size(); ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(reader->IsNull(c), row[c] == nullptr);
      if (row[c]) {
        EXPECT_EQ(reader->Value(c), row[c]);
      }
    }
  }
  EXPECT_FALSE(reader->Read());
}

TEST(OdbcConnection, PageOverOdbc) {
  TempDir dir;
  dir.Write("dorvan.ini", CredentialsText());
  MakeDb(dir / "o.db", "create table T(id integer, name varchar(20)); insert into T values (1, 'x');");
  // A SQL Server connection string, the driver from web.config.
  auto r = MakeRequest(dir.path(), {{"mode", "open_sql"}, {"sql", "select id, name from T"}},
                       "Data Source=.;Initial Catalog=" + (dir / "o.db").string());
  auto settings = std::make_shared<PageSettings>();
  settings->appSettings = {{"odbc_driver", "SQLite3"}};
  r.settings = settings;
  std::string out = AfterPreamble(RunPage(r));
  EXPECT_TRUE(StartsWith(out, "\r\n[table1]\r\n<table>")) << out;
  EXPECT_NE(out.find("<tr><td>1<td>1<td>x</table>"), std::string::npos) << out;
}

}  // namespace
