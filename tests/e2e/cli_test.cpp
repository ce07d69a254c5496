// dorvan-cli through the real dorvan-gateway into SQLite files and back.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "support/gateway_project.h"
#include "util/scramble.h"
#include "util/text.h"

namespace dorvan::e2e {
namespace {

using test::GatewayProcess;

// Row values that test open_sql's text forms: a tab and a newline inside names, markup-like text,
// NULLs in every nullable column, a decimal with a trailing zero and a blob.
const char* const kShop =
    "create table Items (id integer primary key, name nvarchar(50), born datetime, amount decimal(10,2), "
    "bin blob);"
    "insert into Items values (1, 'tab' || char(9) || 'here', '2024-01-02 03:04:05', 12.50, x'00ff');"
    "insert into Items values (2, 'two' || char(10) || 'lines <b>', NULL, -3.25, NULL);"
    "insert into Items values (3, NULL, '1999-12-31 23:59:58', NULL, NULL);";

// Shares the gateway that GatewaySuite starts for the suite.
class CliTest : public GatewaySuite {};

// The first header column, AutoRowId:Integer, numbers the rows from 1, and each other column is
// name:type, with the length for strings. A tab in the data prints as <tab> and a newline as <ln>,
// a NULL prints as an empty field, decimal is BCD, 12.50 prints as 12.5, and datetimes carry
// milliseconds. Lines end with CRLF.
TEST_F(CliTest, OpenSqlPrintsTheTypedTable) {
  const std::string db = MakeDatabase("shop.db", kShop);
  const std::string header = "AutoRowId:Integer\tid:Integer\tname:string:50\tborn:DateTime\tamount:BCD";
  const std::string rows =
      "1\t1\ttab<tab>here\t2024-01-02 03:04:05.000\t12.5\r\n"
      "2\t2\ttwo<ln>lines <b>\t\t-3.25\r\n"
      "3\t3\t\t1999-12-31 23:59:58.000\t\r\n";
  const std::string sql = "select top 3 id, name, born, amount from Items order by id";

  CliResult r = Cli(db, {"open_sql", sql});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, header + "\r\n" + rows);
  EXPECT_EQ(r.err, "");

  // The same SQL from standard input.
  CliResult piped = Cli(db, {"open_sql", "-"}, sql);
  // Reading the SQL from standard input must give output identical to passing it as an argument.
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, r.out);

  // Binary columns have no export type word: printed as Blob with the gateway's text.
  // (and a bracketed name with "]" doubled reaches SQLite as the name it means).
  CliResult bin = Cli(db, {"open_sql", "select id as [odd]]id], bin from [Items] where id = 1"});
  EXPECT_EQ(bin.exitCode, 0) << bin.err;
  // The blob column gets the type word Blob, and its value prints as the gateway's placeholder
  // "(binary)".
  EXPECT_EQ(bin.out, "AutoRowId:Integer\todd]id:Integer\tbin:Blob\r\n1\t1\t(binary)\r\n");

  // Every result set, one blank line between two, the first as before.
  CliResult sets = Cli(db, {"open_sql", "select id from Items where id < 3 order by id\nGO\n"
                                        "update Items set name = name select name from Items where id = 1"});
  // GO splits the text into two batches. The update returns no result set, so only two sets print,
  // separated by an empty CRLF line.
  EXPECT_EQ(sets.exitCode, 0) << sets.err;
  EXPECT_EQ(sets.out, "AutoRowId:Integer\tid:Integer\r\n1\t1\r\n2\t2\r\n\r\n"
                      "AutoRowId:Integer\tname:string:50\r\n1\ttab<tab>here\r\n");
}

TEST_F(CliTest, GetDatabasesAndExecSql) {
  const std::string db = MakeDatabase("ledger.sqlite", "create table L (id integer primary key, v nvarchar(9));");

  CliResult dbs = Cli(db, {"get_databases"});
  EXPECT_EQ(dbs.exitCode, 0) << dbs.err;
  // get_databases lists one database, named after the file without its .sqlite extension.
  EXPECT_EQ(dbs.out, "AutoRowId:Integer\tname:string:4000\r\n1\tledger\r\n");

  // Statements are separated by "--new command" lines. The N'' prefix and the doubled quote arrive
  // in SQLite as the value it's, which the read-back below checks.
  CliResult exec = Cli(db, {"exec_sql", "insert into L (v) values (N'it''s')\r\n--new command\r\n"
                                        "insert into L (v) values (N'b')"});
  EXPECT_EQ(exec.exitCode, 0) << exec.err;
  // The reply of exec_sql contains a [database] section.
  EXPECT_TRUE(Contains(exec.out, "[database]")) << exec.out;
  EXPECT_EQ(SqliteRows(db, "select id, v from L order by id"), (std::vector<std::string>{"1|it's", "2|b"}));

  // A SQL error: exit 1, SQLite's message on standard error, nothing on standard output.
  CliResult bad = Cli(db, {"exec_sql", "insert into Nowhere values (1)"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(Contains(bad.err, "Invalid object name 'Nowhere'.")) << bad.err;
}

TEST_F(CliTest, RefusedRequestsExitOneWithTheMessageOnStandardError) {
  const std::string db = MakeDatabase("auth.db", "create table A (x int);");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string password;
    const char* message;
  };
  // The standard options for this database; each case appends its mode to a copy of them.
  std::vector<std::string> opts = CliOptions(db);
  // Takes the base options by copy on each call, so no case sees another case's additions.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = opts;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // "password option wins": a wrong --password is used even though DORVAN_PASSWORD is right. The
  // missing-file case builds its options by hand around a data source that does not exist and
  // expects the gateway's "ASPX error: " prefix.
  const Case cases[] = {
      {"wrong password", with({"open_sql", "select 1"}), "not-the-password", "authentication failed"},
      {"password option wins", with({"--password", "nope", "open_sql", "select 1"}), GatewayProcess::kPassword,
       "authentication failed"},
      {"missing database file",
       {"--url", Gateway().Url(), "--user", GatewayProcess::kUser, "--connection-string",
        "Data Source=" + (Gateway().folder() / "absent.db").string(), "open_sql", "select 1"},
       GatewayProcess::kPassword, "ASPX error: "},
      {"unknown mode", with({"fly"}), GatewayProcess::kPassword, "unknown mode fly"},
  };
  for (const Case& c : cases) {
    // Calls RunCli directly, not Cli, so each case chooses the password in DORVAN_PASSWORD;
    // standard input is empty.
    CliResult r = RunCli(c.args, {}, c.password);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_TRUE(Contains(r.err, c.message)) << c.what << ": " << r.err;
  }
}

// The script has one header line plus 600 pairs of separator and insert lines, 1201 lines in all,
// and is written with a UTF-8 byte-order mark in front. apply prints one "chunk N: ...: ok" line
// per chunk and then a summary.
TEST_F(CliTest, ApplyRunsAScriptInChunks) {
  const std::string db = MakeDatabase("apply.db", "create table T (id integer primary key, v nvarchar(40));");
  std::string script = "set identity_insert [T] on\r\n";
  for (int i = 1; i <= 600; ++i) {
    script += "--new command\r\ninsert into [T] ( id, v ) select " + std::to_string(i) + ", N'row " +
              std::to_string(i) + "'\r\n";
  }
  const std::string file = (Gateway().folder() / "script.sql").string();
  Gateway().dir().Write("script.sql", "\xEF\xBB\xBF" + script);

  CliResult r = Cli(db, {"apply", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = SplitTextLines(Trim(r.out));
  // At least two chunk lines plus the summary, so 600 statements must take more than one chunk.
  ASSERT_GE(lines.size(), 3u) << r.out;  // several chunks and the summary
  // Every line except the summary is a chunk line, numbered from 1 in order.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(StartsWith(lines[i], "chunk " + std::to_string(i + 1) + ": ")) << lines[i];
    EXPECT_TRUE(EndsWith(lines[i], ": ok")) << lines[i];
  }
  // The chunk count in the summary equals the number of chunk lines printed above it.
  EXPECT_EQ(lines.back(), "chunks: " + std::to_string(lines.size() - 1) + ", lines: 1201: ok");
  EXPECT_EQ(SqliteRows(db, "select count(*), min(id), max(id) from T"), std::vector<std::string>{"600|1|600"});

  // From standard input; a failing statement stops the run with exit 1.
  CliResult bad = Cli(db, {"apply", "-"}, "insert into T (id, v) values (601, 'x')\r\n--new command\r\n"
                                          "insert into T (id, v) values (1, 'duplicate')");
  // Three lines make one chunk. The insert of 601 stays in the table, as the count of 601 shows,
  // although the second insert fails on the existing key 1.
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(StartsWith(bad.out, "chunk 1: 3 lines, ")) << bad.out;
  EXPECT_TRUE(Contains(bad.out, ": failed\nchunks: 1, lines: 3: failed\n")) << bad.out;
  EXPECT_TRUE(Contains(bad.err, "Violation of PRIMARY KEY constraint")) << bad.err;
  EXPECT_EQ(SqliteRows(db, "select count(*) from T"), std::vector<std::string>{"601"});

  // A file that cannot be read gives exit code 1 with "cannot read" on standard error.
  CliResult missing = Cli(db, {"apply", (Gateway().folder() / "none.sql").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(Contains(missing.err, "cannot read")) << missing.err;
}

TEST_F(CliTest, SchemaModesAndStructureCommands) {
  const std::string db = MakeDatabase(
      "schema.db",
      "create table Orders (Id integer primary key, Title nvarchar(20) default 'none', Qty int not null);"
      "create view BigOrders as select * from Orders where Qty > 10;");

  CliResult objects = Cli(db, {"get_db_objects"});
  EXPECT_EQ(objects.exitCode, 0) << objects.err;
  // get_db_objects answers in sections: [objects] holds type letter and name (U table, V view),
  // [primary_keys] holds Table:Column, and [table_fields] holds Table#Column#type.
  EXPECT_TRUE(Contains(objects.out, "[objects]\r\nU,Orders\r\nV,BigOrders\r\n")) << objects.out;
  EXPECT_TRUE(Contains(objects.out, "[primary_keys]\r\nOrders:Id\r\n")) << objects.out;
  EXPECT_TRUE(Contains(objects.out, "[table_fields]\r\nOrders#Id#int\r\nOrders#Title#nvarchar(20)\r\n"))
      << objects.out;

  CliResult schema = Cli(db, {"get_db_schema"});
  EXPECT_EQ(schema.exitCode, 0) << schema.err;
  EXPECT_TRUE(Contains(schema.out, "Orders")) << schema.out;
  EXPECT_TRUE(Contains(schema.out, "BigOrders")) << schema.out;

  CliResult text = Cli(db, {"get_object_text", "BigOrders"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_TRUE(Contains(text.out, "[BigOrders]")) << text.out;
  EXPECT_TRUE(Contains(text.out, "where Qty > 10")) << text.out;

  CliResult columns = Cli(db, {"get_table_schema2", "Orders"});
  EXPECT_EQ(columns.exitCode, 0) << columns.err;
  // get_table_schema2 gives one tab-separated descriptor per column; "integer primary key" reports
  // as int, required, identity and key, and nvarchar columns carry their length.
  EXPECT_TRUE(Contains(columns.out, "[table1]\r\nId:int:REQ:IDENT:PK\tTitle:nvarchar:20")) << columns.out;

  CliResult unknown = Cli(db, {"get_object_text", "Nothing"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(Contains(unknown.err, "object not found: Nothing")) << unknown.err;

  // A "dorvan rename_column Table|Old|New" command sent through open_sql prints nothing. The
  // select that follows on the empty table prints only a header with the new name Caption, still
  // of length 20.
  CliResult rename = Cli(db, {"open_sql", "dorvan rename_column Orders|Title|Caption"});
  EXPECT_EQ(rename.exitCode, 0) << rename.err;
  EXPECT_EQ(rename.out, "");
  CliResult after = Cli(db, {"open_sql", "select Id, Caption from Orders"});
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(after.out, "AutoRowId:Integer\tId:Integer\tCaption:string:20\r\n");
}

// --project takes the connection of a stored project from the settings folder.
TEST_F(CliTest, ProjectGivesTheConnectionAndLaterOptionsOverrideIt) {
  // The project is written to a private settings folder before the CLI runs; the inner block ends
  // the store's scope first.
  const std::string db = MakeDatabase("project.db", "create table P (id integer primary key, v nvarchar(5));"
                                                    "insert into P values (1, 'kept');");
  test::TempDir settings;
  {
    TProjectStore store(settings.path());
    TProject& p = store.NewProject();
    p.ProjectName = "Ledger Books";
    test::PointAtGateway(p, Gateway(), db);
    p.DefaultDatabase = "project";
    store.SaveProjects();
  }
  // The environment variable tells the child CLI where the settings folder is. The Unset guard
  // removes it when the test ends, also when an ASSERT returns early.
  ASSERT_EQ(setenv(kSettingsDirVariable, settings.path().c_str(), 1), 0);
  struct Unset {
    ~Unset() { unsetenv(kSettingsDirVariable); }
  } unset;

  // The project's password wins over DORVAN_PASSWORD.
  CliResult r = RunCli({"--project", " ledger books ", "open_sql", "select v from P"}, {}, "not-the-password");
  // The project name is found in spite of the different case and the surrounding blanks, and the
  // stored password is used while DORVAN_PASSWORD holds a wrong one.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "AutoRowId:Integer\tv:string:5\r\n1\tkept\r\n");

  // A --user given after --project replaces the project's user, so authentication fails.
  CliResult other = RunCli({"--project", "Ledger Books", "--user", "nobody", "open_sql", "select 1"});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_TRUE(Contains(other.err, "authentication failed")) << other.err;

  // An unknown project gives exit code 1 and a fixed message.
  CliResult missing = RunCli({"--project", "Missing", "open_sql", "select 1"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "dorvan-cli: Project not found: Missing\n");
}

TEST(CliCredentials, MakeCredentialsWritesAFileTheGatewayAccepts) {
  // The expected file has [dorvan_username] and [dorvan_password] sections with CRLF line ends,
  // and the password is scrambled with EncryptX under the default key.
  const std::string expected = "[dorvan_username]\r\ndorvan_user1\r\n[dorvan_password]\r\n" +
                               EncryptX("s3cret pass", kDefaultScrambleKey) + "\r\n";
  // The password can come from DORVAN_PASSWORD or as the second argument, and --scramble-key
  // changes the key given to EncryptX. With neither source, the mode exits 1 and prints nothing.
  CliResult fromEnv = RunCli({"make-credentials", "dorvan_user1"}, {}, "s3cret pass");
  EXPECT_EQ(fromEnv.exitCode, 0) << fromEnv.err;
  EXPECT_EQ(fromEnv.out, expected);
  CliResult fromArg = RunCli({"make-credentials", "dorvan_user1", "s3cret pass"});
  EXPECT_EQ(fromArg.out, expected);
  CliResult keyed = RunCli({"--scramble-key", "7", "make-credentials", "dorvan_user1"}, {}, "s3cret pass");
  EXPECT_EQ(keyed.out, "[dorvan_username]\r\ndorvan_user1\r\n[dorvan_password]\r\n" +
                           EncryptX("s3cret pass", 7) + "\r\n");
  CliResult none = RunCli({"make-credentials", "dorvan_user1"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");

  // The file lets the gateway take the new password (and refuse the old one).
  test::GatewayProcess gw;
  // A separate gateway with its own folder, not the suite's, so writing dorvan.ini there changes
  // no other test. The database file is created directly in that folder.
  gw.dir().Write("dorvan.ini", fromEnv.out);
  const std::string db = (gw.folder() / "c.db").string();
  SqliteExec(db, "create table C (x int); insert into C values (7);");
  std::vector<std::string> args{"--url", gw.Url(), "--user", "dorvan_user1", "--connection-string",
                                "Data Source=" + db, "open_sql", "select x from C"};
  CliResult ok = RunCli(args, {}, "s3cret pass");
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "AutoRowId:Integer\tx:Integer\r\n1\t7\r\n");
  // Once the file is in place, the test's usual password is refused.
  EXPECT_EQ(RunCli(args, {}, test::GatewayProcess::kPassword).exitCode, 1);
}

// The usage lists the modes (from the mode table), each with its arguments.
TEST(CliUsage, HelpListsEveryModeWithItsArguments) {
  // --help exits 0 and prints the usage on standard output.
  CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // Each fragment begins with a newline and two spaces, so it must open a usage line. Fragments
  // ending in "\n" must match the whole line.
  for (const char* line : {"\n  test_http    ", "\n  open_sql [--null TEXT] SQL", "\n  apply FILE   ",
                           "\n  backup_database DIR WORKSTATION SESSIONFILE [readonly]\n",
                           "\n  download_backup_file DIR FN LOCALFILE\n", "\n  --project NAME ",
                           "\n  cancel_backup DIR WORKSTATION TYPE ", "\n  make-credentials USER [PASSWORD] ",
                           "\n  diagram [--tables T1,T2,...] [--views] FILE.svg\n"}) {
    EXPECT_TRUE(Contains(help.out, line)) << line;
  }
  // backup_table given only one argument fails the argument check with exit code 1 and a message
  // naming the arguments it needs.
  CliResult wrong = RunCli({"--url", "http://127.0.0.1:9/Dorvan.aspx", "--user", "u", "backup_table", "a"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_EQ(wrong.err, "dorvan-cli: backup_table needs DIR TABLE [CONDITION]\n");
}

}  // namespace
}  // namespace dorvan::e2e
