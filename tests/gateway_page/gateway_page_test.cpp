// Handle: credentials, early modes, connection method, preamble, mode
// table, finishing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "fake_connection.h"
#include "gateway_page/request/failed_logins.h"
#include "page_test_support.h"
#include "util/compression.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// Every test gets a fresh folder holding valid credentials in dorvan.ini, plus its own
// FakeDatabase. Request builds the request with MakeRequest and points openConnection at the fake,
// so each connection the page opens is answered by db and logged there.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.Write("dorvan.ini", CredentialsText()); }
  PageRequest Request(std::initializer_list<std::pair<std::string, std::string>> plain) {
    auto r = MakeRequest(dir.path(), plain);
    r.openConnection = db.Opener();
    return r;
  }
  TempDir dir;
  FakeDatabase db;
};

// With openError set, any attempt to open would throw. The exact answer therefore shows that
// test_http is answered before any connection is needed, even without connection_method.
TEST_F(DispatchTest, TestHttpAnswersVersionLinesWithoutConnection) {
  auto r = Request({{"mode", "test_http"}});
  RemoveField(r, "connection_method");
  db.openError = "must not open";
  EXPECT_EQ(RunPage(r), "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n");
}

// Each case changes one thing in an otherwise valid open_sql request. The cases show that a
// lower-case copy of the right scrambled password is rejected, that connection_method must match
// exactly (" 1" and "01" fail), and which message each missing or malformed credentials file
// gives.
TEST_F(DispatchTest, AuthenticationFailures) {
  struct Case {
    const char* name;
    std::function<void(PageRequest&, TempDir&)> change;
    std::string answer;
  } cases[] = {
      {"missing user", [](PageRequest& r, TempDir&) { RemoveField(r, "username"); },
       "error: Please supply login information"},
      {"missing password", [](PageRequest& r, TempDir&) { RemoveField(r, "password"); },
       "error: Please supply login information"},
      {"wrong password", [](PageRequest& r, TempDir&) { SetRawField(r, "password", EncryptX("tulip8", kDefaultScrambleKey)); },
       "error: Dorvan authentication failed."},
      {"lower-case hex password",
       [](PageRequest& r, TempDir&) { SetRawField(r, "password", ToLower(ScrambledTestPassword())); },
       "error: Dorvan authentication failed."},
      {"wrong user", [](PageRequest& r, TempDir&) { SetRawField(r, "username", EncryptX("eve", kDefaultScrambleKey)); },
       "error: Dorvan authentication failed."},
      {"no credentials file", [](PageRequest&, TempDir& d) { std::filesystem::remove(d / "dorvan.ini"); },
       "error: This dorvan service has not been assigned a password yet"},
      {"blank dorvan.ini is not empty", [](PageRequest&, TempDir& d) { d.Write("dorvan.ini", "   \r\n"); },
       "error: Could not read dorvan username"},
      {"no password section", [](PageRequest&, TempDir& d) { d.Write("dorvan.ini", "[dorvan_username]\r\ndorvan_user1\r\n"); },
       "error: Could not read dorvan password"},
      {"user name not hexadecimal", [](PageRequest& r, TempDir&) { SetRawField(r, "username", "XYZ1"); },
       "error: the field \"username\" is not a scrambled value (hexadecimal digits expected)"},
      {"connection method ' 1'", [](PageRequest& r, TempDir&) { SetRawField(r, "connection_method", " 1"); },
       "error: unknown connection method"},
      {"connection method '01'", [](PageRequest& r, TempDir&) { SetRawField(r, "connection_method", "01"); },
       "error: unknown connection method"},
      {"open_sql without sql", [](PageRequest& r, TempDir&) { RemoveField(r, "sql"); }, "error: no sql"},
  };
  // dorvan.ini is rewritten before every case because some cases delete or replace it, and one
  // case must not leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("dorvan.ini", CredentialsText());
    auto r = Request({{"mode", "open_sql"}, {"sql", "select 1"}});
    c.change(r, dir);
    EXPECT_EQ(RunPage(r), c.answer);
  }
}

// Failures from one address: a few answered at once, then each waits twice
// as long as the one before, up to the cap; a success or a quiet spell
// starts afresh, and other addresses are not touched.
TEST(FailedLoginsTest, WaitsGrowPerAddressAndEnd) {
  using std::chrono::milliseconds;
  FailedLogins table;
  auto t = FailedLogins::Clock::time_point{} + std::chrono::hours(1);
  // Five failures are answered with no wait. The sixth waits 250 ms, and each further failure
  // doubles the wait until it stops at 4000 ms.
  const std::vector<long> expected = {0, 0, 0, 0, 0, 250, 500, 1000, 2000, 4000, 4000, 4000};
  std::vector<long> waits;
  for (size_t i = 0; i < expected.size(); ++i) waits.push_back(table.Failed("10.0.0.1", t).count());
  EXPECT_EQ(waits, expected);
  // Another address has its own count, untouched by the twelve failures above.
  EXPECT_EQ(table.Failed("10.0.0.2", t), milliseconds(0));
  table.Succeeded("10.0.0.1");
  // Succeeded clears the address's count, so the next failure starts again at no wait.
  EXPECT_EQ(table.Failed("10.0.0.1", t), milliseconds(0));
  // After six failures the last wait was 250 ms. A seventh one minute later gets 500 ms, so one
  // minute is not yet a quiet spell, while twenty minutes later the count has been dropped.
  for (int i = 0; i < 6; ++i) table.Failed("10.0.0.3", t);
  EXPECT_EQ(table.Failed("10.0.0.3", t + std::chrono::minutes(1)), milliseconds(500));
  EXPECT_EQ(table.Failed("10.0.0.3", t + std::chrono::minutes(20)), milliseconds(0));
  // An IPv6 network of one machine counts as one address.
  for (int i = 0; i < 5; ++i) table.Failed("2001:db8:1:2::" + std::to_string(i + 1), t);
  EXPECT_EQ(table.Failed("2001:db8:1:2:ffff::9", t), milliseconds(250));
  EXPECT_EQ(table.Failed("2001:db8:1:3::1", t), milliseconds(0));
  EXPECT_EQ(FailedLogins::AddressKey("2001:db8:1:2:a:b:c:d"), "2001:db8:1:2::/64");
  EXPECT_EQ(FailedLogins::AddressKey("10.0.0.1"), "10.0.0.1");
  // So does the whole loopback range: any local program may send from 127.0.0.2 too.
  for (int i = 0; i < 5; ++i) table.Failed("127.0.0." + std::to_string(i + 2), t);
  EXPECT_EQ(table.Failed("127.1.2.3", t), milliseconds(250));
  EXPECT_EQ(table.Failed("::1", t), milliseconds(500));
}

// The credentials file's text is kept between requests once the file has
// settled; any change of the file is seen at once, also one of the same size.
TEST_F(DispatchTest, CredentialsChangesAreSeenByTheNextRequest) {
  auto answer = [&] { return RunPage(Request({{"mode", "test_http"}})); };
  const std::string ok = "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n";
  EXPECT_EQ(answer(), ok);
  // Sleeps past the time after which the file counts as settled, so the next two answers come from
  // the kept text.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // settled: kept from now on
  EXPECT_EQ(answer(), ok);
  EXPECT_EQ(answer(), ok);
  const std::string other = "[dorvan_username]\r\ndorvan_user1\r\n[dorvan_password]\r\n" +
                            EncryptX("tulip8", kDefaultScrambleKey) + "\r\n";
  // The replacement has the same length as the valid text, so only reading the content can reveal
  // the change; a different length would make the case prove less.
  ASSERT_EQ(other.size(), CredentialsText().size());
  dir.Write("dorvan.ini", other);
  EXPECT_EQ(answer(), "error: Dorvan authentication failed.");
  dir.Write("dorvan.ini", CredentialsText());
  EXPECT_EQ(answer(), ok);
  // Deleting the file is noticed too, even after its text was kept.
  std::filesystem::remove(dir / "dorvan.ini");
  EXPECT_EQ(answer(), "error: This dorvan service has not been assigned a password yet");
}

// With no dorvan.ini, the credentials come from dorvan.config. The mode field is appended as
// "MODE", scrambled by hand, and is still found, so field names match regardless of case.
TEST_F(DispatchTest, FallsBackToDorvanConfigAndKeepsFieldNamesCaseInsensitive) {
  std::filesystem::remove(dir / "dorvan.ini");
  dir.Write("dorvan.config", CredentialsText());
  auto r = Request({});
  r.fields.emplace_back("MODE", EncryptX("test_http", kDefaultScrambleKey));
  EXPECT_EQ(RunPage(r), "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n");
}

// The names come back in the order they are stored (csB before csA), not sorted, and openError
// shows no connection was opened.
TEST_F(DispatchTest, GetConnectionStringsListsNamesInOrderWithoutConnecting) {
  auto settings = std::make_shared<PageSettings>();
  settings->connectionStrings = {{"csB", "Data Source=b"}, {"csA", "Data Source=a"}};
  auto r = Request({{"mode", "get_connectionstrings"}});
  r.settings = settings;
  RemoveField(r, "connection_method");
  db.openError = "must not open";
  EXPECT_EQ(RunPage(r), "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n[text]\r\ncsB\r\ncsA\r\n");
}

TEST_F(DispatchTest, UnknownModeGetsThePreambleAlone) {
  db.version = "Microsoft SQL Server 2019";
  db.database = "shop";
  auto answer = RunPage(Request({{"mode", "get_local_instance"}}));
  auto lines = SplitTextLines(answer);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2], "[sql server version]");
  EXPECT_EQ(lines[3], "Microsoft SQL Server 2019");
  EXPECT_EQ(lines[4], "[timestamp]");
  EXPECT_EQ(lines[5].size(), 23u);  // yyyy-MM-dd HH:mm:ss.fff
  EXPECT_EQ(lines[6], "[database]");
  EXPECT_EQ(lines[7], "shop");
  EXPECT_EQ(lines[8], "<br>");
  EXPECT_TRUE(EndsWith(answer, "<br>\r\n"));
  EXPECT_EQ(db.lastConnectionString, "Data Source=test");
  // Modes are matched exactly: "OPEN_SQL" is no mode.
  EXPECT_EQ(AfterPreamble(RunPage(Request({{"mode", "OPEN_SQL"}, {"sql", "select 1"}}))), "");
  EXPECT_TRUE(db.log.empty());
}

// Calls ServePage rather than RunPage so the exception reaches the test. A connection that cannot
// be opened comes out as a PageFailure that carries the database's message unchanged.
TEST_F(DispatchTest, ConnectionThatCannotBeOpenedIsAPageFailure) {
  db.openError = "Login failed for user 'sa'.";
  auto r = Request({{"mode", "open_sql"}, {"sql", "select 1"}});
  try {
    ServePage(r, PageKind::kSqlServer);
    FAIL() << "no failure";
  } catch (const PageFailure& e) {
    EXPECT_STREQ(e.what(), "Login failed for user 'sa'.");
  }
}

// Both length headers equal the body size. Only the exact value "true" turns on gzip; "True"
// leaves the answer plain. When compressed, the lengths count the compressed bytes. Bodies are
// compared after the preamble because the timestamp differs between runs.
TEST_F(DispatchTest, LengthHeadersAndCompression) {
  db.Answer("select 1", {Rs({Col("", "int", 4)}, {{"1"}})});
  auto r = Request({{"mode", "open_sql"}, {"sql", "select 1"}});
  PageAnswer plain = ServePage(r, PageKind::kSqlServer);
  auto header = [](const PageAnswer& a, const std::string& name) {
    for (const auto& [k, v] : a.headers)
      if (k == name) return v;
    return std::string("missing");
  };
  EXPECT_EQ(header(plain, "Content-Length"), std::to_string(plain.body.size()));
  EXPECT_EQ(header(plain, "Custom-Content-Length"), std::to_string(plain.body.size()));

  for (const char* value : {"True", "true"}) {
    auto settings = std::make_shared<PageSettings>();
    settings->appSettings = {{"use_compression", value}};
    r.settings = settings;
    PageAnswer a = ServePage(r, PageKind::kSqlServer);
    if (std::string(value) == "True") {
      EXPECT_NE(a.contentType, "gzip");
      EXPECT_TRUE(StartsWith(a.body, "[dorvan version]"));
    } else {
      EXPECT_EQ(a.contentType, "gzip");
      EXPECT_EQ(header(a, "Content-Length"), std::to_string(a.body.size()));
      EXPECT_EQ(header(a, "Custom-Content-Length"), std::to_string(a.body.size()));
      EXPECT_EQ(AfterPreamble(GunzipBytes(a.body)), AfterPreamble(plain.body));
    }
  }
}

// The fields are built by hand instead of through MakeRequest: the user name and the mode are
// scrambled with 1234, and the password is passed as ScrambledTestPassword gives it. The login
// still succeeds.
TEST_F(DispatchTest, ScrambleKeySetting) {
  auto settings = std::make_shared<PageSettings>();
  settings->appSettings = {{"scramble_key", "1234"}};
  PageRequest r;
  r.folder = dir.path();
  r.settings = settings;
  r.fields = {{"username", EncryptX(kTestUser, 1234)},
              {"password", ScrambledTestPassword()},
              {"mode", EncryptX("test_http", 1234)}};
  EXPECT_EQ(RunPage(r), "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n");
}

// Brackets are stripped only around a single name, and AddBrackets wraps a dotted name as one
// whole. FormatArgs replaces every occurrence of {n}, including a repeated {1}. ConstantTimeEquals
// is false for different lengths, including an empty string against "A".
TEST(PageHelpers, NameAndTextHelpers) {
  EXPECT_EQ(StripObject("[dbo].[T]"), "[dbo].[T]");
  EXPECT_EQ(StripObject("[T x]"), "T x");
  EXPECT_EQ(AddBrackets("[T]"), "[T]");
  EXPECT_EQ(AddBrackets("dbo.T"), "[dbo.T]");
  EXPECT_EQ(RemoveTrailing("  a, b,  ", ","), "a, b");
  EXPECT_EQ(RemoveTrailing("abc ", " x "), "abc");
  EXPECT_EQ(FormatArgs("select * from [{0}] where [{1}] > {2} and {1}", {"T", "id", "5"}),
            "select * from [T] where [id] > 5 and id");
  EXPECT_TRUE(ConstantTimeEquals("ABC", "ABC"));
  EXPECT_FALSE(ConstantTimeEquals("ABC", "ABD"));
  EXPECT_FALSE(ConstantTimeEquals("ABC", "ABCD"));
  EXPECT_FALSE(ConstantTimeEquals("", "A"));
}

// A backslash acts as a separator, so "sub\..\a.txt" resolves to a.txt. Appending adds CRLF after
// the line, a missing file reads as empty, and a UTF-8 BOM is dropped. UTF-16 in either byte order
// becomes UTF-8, with é turning into C3 A9. Parent-escaping, absolute and drive paths throw.
TEST(PageHelpers, PageFilesStayInsideTheFolder) {
  TempDir dir;
  PageRequest r;
  r.folder = dir.path();
  PageAnswer answer;
  PageSettings settings;
  AnswerBuffer buffer(answer, settings);
  RequestContext common(r, buffer);
  common.WritePageFile("sub\\..\\a.txt", "one");
  common.AppendPageFileLine("a.txt", "two");
  EXPECT_EQ(common.ReadPageFile("a.txt"), "onetwo\r\n");
  EXPECT_EQ(common.ReadPageFile("missing.txt"), "");
  dir.Write("bom.txt", "\xEF\xBB\xBFtext");
  EXPECT_EQ(common.ReadPageFile("bom.txt"), "text");
  dir.Write("utf16le.txt", std::string("\xFF\xFE" "a\0\xE9\0", 6));
  EXPECT_EQ(common.ReadPageFile("utf16le.txt"), "a\xC3\xA9");
  dir.Write("utf16be.txt", std::string("\xFE\xFF" "\0a\0\xE9", 6));
  EXPECT_EQ(common.ReadPageFile("utf16be.txt"), "a\xC3\xA9");
  for (const char* bad : {"../x", "/etc/passwd", "C:\\x", "a/../../x"})
    EXPECT_THROW(common.ReadPageFile(bad), std::runtime_error) << bad;

  // Links are followed, and refused where they lead outside the folder.
  TempDir outside;
  outside.Write("secret.txt", "secret");
  // The links cover a file outside the folder, a name that differs only in case from its link
  // (checked through "secret2.txt"), a directory leading outside, a link to a file that does not
  // exist yet, and a link to a.txt inside the folder.
  std::filesystem::create_symlink(outside / "secret.txt", dir / "secret.txt");
  std::filesystem::create_symlink(outside / "SECRET2.TXT", dir / "Secret2.txt");
  outside.Write("SECRET2.TXT", "secret");
  std::filesystem::create_symlink(outside.path(), dir / "out");
  std::filesystem::create_symlink(outside / "new.txt", dir / "dangling.txt");
  std::filesystem::create_symlink(dir / "a.txt", dir / "inside.txt");
  for (const char* bad : {"secret.txt", "out/secret.txt", "secret2.txt"})
    EXPECT_THROW(common.ReadPageFile(bad), std::runtime_error) << bad;
  // A link to a nonexistent file reads as empty, like a missing file. Writing or appending through
  // it, or through the outside directory, throws and creates nothing there.
  EXPECT_EQ(common.ReadPageFile("dangling.txt"), "");
  for (const char* bad : {"out/new.txt", "dangling.txt"}) {
    EXPECT_THROW(common.WritePageFile(bad, "x"), std::runtime_error) << bad;
    EXPECT_THROW(common.AppendPageFileLine(bad, "x"), std::runtime_error) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(outside / "new.txt"));
  // The outside file keeps its text after all the refused writes.
  EXPECT_EQ(outside.Read("secret.txt"), "secret");
  // A link whose target stays inside the folder is followed and read normally.
  EXPECT_EQ(common.ReadPageFile("inside.txt"), "onetwo\r\n");
}

}  // namespace
