// dorvan-cli import through the real dorvan-gateway into SQLite files: each
// kind of source loads exactly, bad input changes nothing, and a failed chunk
// leaves whole chunks in with an exact report.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "e2e_support.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::e2e {
namespace {

namespace fs = std::filesystem;
using test::GatewayProcess;

// The columns cover an integer key, nvarchar, datetime, date, decimal, bit and text, so one file
// exercises each kind of cell conversion. The duplicate-key tests reuse the table with only id and
// amount.
const char* const kTable =
    "create table T (id integer primary key, name nvarchar(50), born datetime, d date, amount decimal(10,2), "
    "flag bit, note text);";

class ImportCli : public GatewaySuite {
 protected:
  // The file goes under the gateway's "in" folder, and the full path is returned so it can be
  // passed straight to the CLI.
  static std::string File(const std::string& name, const std::string& text) {
    return Gateway().dir().Write("in/" + name, text).string();
  }
};

TEST_F(ImportCli, ATabSeparatedFileLoadsExactly) {
  const std::string db = MakeDatabase("tsv.db", kTable);
  // The file begins with a UTF-8 byte-order mark, and "id" must still match its column. Rows
  // appear as 1, 2, 4, 3, so the check reads them ordered by id. Entities such as "&lt;" and a
  // double quote stay literal text, and "<error :>" comes back as "error:".
  const std::string file = File("rows.tsv",
                                "\xEF\xBB\xBFid\tname\tborn\td\tamount\tflag\tnote\r\n"
                                "1\tit's \"ok\" &lt;é&gt;\t2024-02-29 13:14:15.250\t2024-03-01\t-3.25\t1\ta<dorvan:tab>b<dorvan:ln>c\r\n"
                                "2\t\t\t\t\t\t\r\n"
                                "4\t<dorvan:empty>\t\t\t\t\t<dorvan:empty>\r\n"
                                "3\t<error :> x\t1999-12-31\t2000-01-01\t12\tfalse\tKύκλωπα\r\n");
  CliResult r = Cli(db, {"import", file, "T"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Only data lines count: five lines minus the header give 4.
  EXPECT_EQ(r.out, "4 rows imported into [T]\n");
  // An empty cell is NULL, the cell "<dorvan:empty>" the empty text.
  EXPECT_EQ(SqliteRows(db, "select id, quote(name), born, d, amount, flag, quote(note) from T order by id"),
            (std::vector<std::string>{
                "1|'it''s \"ok\" &lt;é&gt;'|2024-02-29 13:14:15.250|2024-03-01|-3.25|1|'a\tb\r\nc'",
                "2|NULL|<null>|<null>|<null>|<null>|NULL",
                "3|'error: x'|1999-12-31 00:00:00.000|2000-01-01|12|0|'Kύκλωπα'",
                "4|''|<null>|<null>|<null>|<null>|''",
            }));
}

// Enough rows of every kind of cell to fill several multi-row inserts, sent
// in one chunk and in many: each row reads back as the file has it.
TEST_F(ImportCli, ManyRowsOfEveryTypeLoadAsTheFileHasThem) {
  struct Cell {
    std::string written, stored;
  };
  const std::vector<Cell> names = {{"", "NULL"}, {"it's", "'it''s"}, {"Kύκλωπα", "'Kύκλωπα"}, {"\"q\" &amp;", "'\"q\" &amp;"}};
  const std::vector<Cell> borns = {
      {"", "<null>"}, {"2024-02-29 13:14:15.250", "2024-02-29 13:14:15.250"}, {"1999-12-31", "1999-12-31 00:00:00.000"}};
  const std::vector<Cell> days = {{"", "<null>"}, {"2000-01-01", "2000-01-01"}};
  const std::vector<Cell> flags = {{"", "<null>"}, {"1", "1"}, {"false", "0"}};
  const std::vector<Cell> notes = {{"a<dorvan:tab>b<dorvan:ln>c", "'a\tb\r\nc'"}, {"", "NULL"}, {"<dorvan:empty>", "''"}};
  // Each column cycles through its list by row number modulo the list size. For i = 7: name "\"q\"
  // &amp; 7", born the 2024 datetime, d 2000-01-01, flag "1", note empty (read back as NULL) and
  // amount "7.5".
  const int rows = 2500;
  std::string text = "id\tname\tborn\td\tamount\tflag\tnote\r\n";
  std::vector<std::string> expected;
  for (int i = 1; i <= rows; ++i) {
    const Cell& name = names[i % names.size()];
    const Cell& born = borns[i % borns.size()];
    const Cell& day = days[i % days.size()];
    const Cell& flag = flags[i % flags.size()];
    const Cell& note = notes[i % notes.size()];
    // Every fifth row has an empty amount, read back as "<null>". Rows with i % 5 == 1 get -3.25,
    // and the rest get i followed by ".5", e.g. 12 gives "12.5".
    const std::string amount = i % 5 == 0 ? "" : i % 5 == 1 ? "-3.25" : std::to_string(i) + ".5";
    // A text cell other than empty carries its row's number.
    const std::string nameText = name.written.empty() ? "" : name.written + " " + std::to_string(i);
    // For i = 5, name index 1 gives "it's 5", which is expected back as 'it''s 5' from quote().
    const std::string nameStored = name.written.empty() ? name.stored : name.stored + " " + std::to_string(i) + "'";
    text += std::to_string(i) + "\t" + nameText + "\t" + born.written + "\t" + day.written + "\t" + amount + "\t" +
            flag.written + "\t" + note.written + "\r\n";
    expected.push_back(std::to_string(i) + "|" + nameStored + "|" + born.stored + "|" + day.stored + "|" +
                       (amount.empty() ? "<null>" : amount) + "|" + flag.stored + "|" + note.stored);
  }
  const std::string file = File("many.tsv", text);
  const struct {
    std::string db;
    std::vector<std::string> options;
  } cases[] = {{"many_one_chunk.db", {}}, {"many_chunks.db", {"--chunk-size", "20000"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    const std::string db = MakeDatabase(c.db, kTable);
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {file, "T"});
    CliResult r = Cli(db, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The count is printed with a thousands separator.
    EXPECT_EQ(r.out, "2,500 rows imported into [T]\n");
    EXPECT_EQ(SqliteRows(db, "select id, quote(name), born, d, amount, flag, quote(note) from T order by id"), expected);
  }
}

TEST_F(ImportCli, BadInputChangesNothing) {
  const std::string db = MakeDatabase("bad.db", kTable);
  std::string rows = "id\tflag\r\n";
  for (int i = 1; i <= 6; ++i) rows += std::to_string(i) + "\t1\r\n";
  const std::string lastBad = File("last_bad.tsv", rows + "7\tyes\r\n");
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      // The bad cell is on the last line; with tiny chunks nothing is sent either.
      {{"import", "--chunk-size", "10", lastBad, "T"}, "line 8, column flag: 'yes' is not a valid boolean value"},
      {{"import", File("short.tsv", "id\tflag\r\n1\t1\r\n2\r\n"), "T"}, "line 3: 1 cells, the header has 2"},
      {{"import", File("date.tsv", "id\tborn\r\n1\t2024-02-30\r\n"), "T"}, "line 2, column born: "},
      {{"import", "--date-format", "dmy", File("mdy.tsv", "id\tborn\r\n1\t12/31/2024\r\n"), "T"},
       "line 2, column born: "},
      {{"import", File("cols.tsv", "id\tcolour\r\n1\tred\r\n"), "T"}, "could not find destination field: colour"},
      {{"import", File("plain.tsv", "id\r\n1\r\n")}, "No destination table name"},
      {{"import", (Gateway().folder() / "in" / "none.tsv").string(), "T"},
       "File not found: " + (Gateway().folder() / "in" / "none.tsv").string()},
      {{"import", File("rows.csv", "id\r\n"), "T"}, "unknown kind of file"},
      {{"import", "--list", lastBad}, "--list is for Access files and backup volumes"},
      {{"import", "--map", "id", lastBad, "T"}, "--map needs SRC=DEST: id"},
      {{"import", lastBad, "Nowhere"}, "Invalid object name 'Nowhere'."},
  };
  // The trace joins the arguments so a failing case can be told apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    CliResult r = Cli(db, c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
  }
  EXPECT_EQ(SqliteRows(db, "select count(*) from T"), std::vector<std::string>{"0"});
}

// "vol.txt_Customers.tsv" names the destination Customers after ".txt_", so no table argument is
// given. The header "ID", "Key" and "User" still matches the columns id, [key] and [user] despite
// the different case.
TEST_F(ImportCli, TheTxtRuleMapsAndTheStatementsFile) {
  const std::string db = MakeDatabase("names.db",
                                      "create table Customers (id integer primary key, [key] text, [user] text);"
                                      "create table Other (n integer, label text);");
  const std::string file = File("vol.txt_Customers.tsv", "ID\tKey\tUser\r\n1\tk\tu\r\n");
  CliResult r = Cli(db, {"import", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1 rows imported into [Customers]\n");
  EXPECT_EQ(SqliteRows(db, "select id, [key], [user] from Customers"), std::vector<std::string>{"1|k|u"});

  // Date variables in the name are today's.
  std::time_t now = std::time(nullptr);
  // The expected name is built from local time as yyyymmdd, the form the [yyyy][mm][dd] variables
  // in the path are expected to expand to.
  std::tm local{};
  localtime_r(&now, &local);
  char today[32];
  std::strftime(today, sizeof today, "%Y%m%d", &local);
  File(std::string("day_") + today + ".txt_Customers.tsv", "id\tkey\r\n2\tk2\r\n");
  CliResult dated = Cli(db, {"import", (Gateway().folder() / "in" / "day_[yyyy][mm][dd].txt_Customers.tsv").string()});
  EXPECT_EQ(dated.exitCode, 0) << dated.err;
  EXPECT_EQ(SqliteRows(db, "select count(*) from Customers"), std::vector<std::string>{"2"});
  // A scheduled run gives the date; the file of the day before goes in.
  File("day_20240229.txt_Customers.tsv", "id\tkey\r\n3\tk3\r\n");
  // --date 2024-03-01 with --dateoffset -1 expands the variables to 20240229, the leap-day file
  // written just above, which adds the third row.
  CliResult scheduled = Cli(db, {"import", "--date", "2024-03-01", "--dateoffset", "-1",
                                 (Gateway().folder() / "in" / "day_[yyyy][mm][dd].txt_Customers.tsv").string()});
  EXPECT_EQ(scheduled.exitCode, 0) << scheduled.err;
  EXPECT_EQ(SqliteRows(db, "select count(*) from Customers"), std::vector<std::string>{"3"});
  // "1.3.2024" matches none of the three accepted forms, so the import fails with the message
  // listing them.
  CliResult badDate = Cli(db, {"import", "--date", "1.3.2024", file});
  EXPECT_EQ(badDate.exitCode, 1);
  EXPECT_TRUE(Contains(badDate.err, "invalid date 1.3.2024. Date format= yyyymmdd / yyyy-mm-dd / yyyy/mm/dd"))
      << badDate.err;
  // Fixed-width text is cut where its first line starts the columns.
  const std::string fixed = File("fixed.txt_Customers.tsv", "id  key   user\r\n4   k 4   someone\r\n");
  CliResult cut = Cli(db, {"import", "--fixed-width", fixed});
  EXPECT_EQ(cut.exitCode, 0) << cut.err;
  EXPECT_EQ(SqliteRows(db, "select [key] || '|' || [user] from Customers where id = 4"),
            std::vector<std::string>{"k 4|someone"});

  // A table the user names wins; --map takes only its pairs.
  CliResult mapped = Cli(db, {"import", "--map", "id=n", "--map", "user=label", file, "Other"});
  EXPECT_EQ(mapped.exitCode, 0) << mapped.err;
  EXPECT_EQ(SqliteRows(db, "select n, label from Other"), std::vector<std::string>{"1|u"});

  // The statements file, for the destination's columns: nothing is sent.
  CliResult out = Cli(db, {"import", "--output", "-", "--identity-insert", file, "Customers"});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out,
            "set identity_insert [Customers] on\r\n--new command\r\n"
            "insert into [Customers] ([id], [key], [user]) values (1, N'k', N'u')\r\n");
  // A --map that leaves out a column the file has under the same name says so.
  CliResult partial = Cli(db, {"import", "--output", "-", "--map", "ID=id", "--map", "User=user", file, "Customers"});
  EXPECT_EQ(partial.exitCode, 0) << partial.err;
  EXPECT_TRUE(Contains(partial.err, "warning: not in --map, so left out: key\n")) << partial.err;
  EXPECT_FALSE(Contains(out.err, "warning")) << out.err;
  EXPECT_EQ(SqliteRows(db, "select count(*) from Customers"), std::vector<std::string>{"4"});
}

// The statements file is written for the destination's columns, as a sent
// import: an empty cell is NULL, the cell "<dorvan:empty>" the empty text; a file
// starts with the byte-order mark, and applying it gives the rows a direct
// import gives.
TEST_F(ImportCli, TheStatementsFileHoldsWhatADirectImportSends) {
  // D is filled by applying the script and Sent by a direct import of the same file. Comparing
  // them, including typeof, shows both paths store NULL, '' and numbers the same way.
  const std::string db = MakeDatabase("typed.db", "create table D (id int, born datetime, n decimal(9,2), note text);"
                                                  "create table Sent (id int, born datetime, n decimal(9,2), note text);");
  const std::string file =
      File("typed.tsv", "id\tborn\tn\tnote\r\n1\t\t\t<dorvan:empty>\r\n2\t2024-05-06\t1.5\tx\r\n");
  const std::string script = (Gateway().folder() / "in" / "typed.sql").string();
  CliResult out = Cli(db, {"import", "--output", script, file, "D"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, "");
  const std::string text = ReadFileBytes(script);
  // The script begins with a UTF-8 byte-order mark. The bare date 2024-05-06 is written as a full
  // datetime with a zero time, and "<dorvan:empty>" as N''.
  EXPECT_EQ(text,
            "\xEF\xBB\xBF--new command\r\n"
            "insert into [D] ([id], [born], [n], [note]) values (1, null, null, N'')\r\n--new command\r\n"
            "insert into [D] ([id], [born], [n], [note]) values (2, '2024-05-06 00:00:00.000', 1.5, N'x')\r\n");
  // Writing the script changes nothing in the database until it is applied.
  EXPECT_EQ(SqliteRows(db, "select count(*) from D"), std::vector<std::string>{"0"});

  CliResult applied = Cli(db, {"apply", script});
  EXPECT_EQ(applied.exitCode, 0) << applied.err;
  CliResult sent = Cli(db, {"import", file, "Sent"});
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  const std::string rows = "select id, born, n, note, typeof(born), typeof(n) from ";
  EXPECT_EQ(SqliteRows(db, rows + "D order by id"), SqliteRows(db, rows + "Sent order by id"));
  // In row 1, born and n are NULL while note is the empty text, shown as nothing between the
  // pipes.
  EXPECT_EQ(SqliteRows(db, rows + "D order by id").front(), "1|<null>|<null>||null|null");
}

// K starts with row 1 only. --no-key leaves out id, so the table numbers the two new rows 2 and 3.
TEST_F(ImportCli, KeysUpdatesAndASelectAsTheDestination) {
  const std::string db = MakeDatabase("keys.db", "create table K (id integer primary key, [key] text, n int);"
                                                 "insert into K values (1, 'one', 1);");
  const std::string file = File("keys.tsv", "id\tkey\r\n5\ta\r\n6\tb\r\n");
  // Without the key columns the table numbers the rows.
  CliResult noKey = Cli(db, {"import", "--no-key", file, "K"});
  EXPECT_EQ(noKey.exitCode, 0) << noKey.err;
  // By key: only the named rows change.
  CliResult update = Cli(db, {"import", "--update", File("upd.tsv", "id\tkey\r\n1\tONE\r\n"), "K"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(update.out, "1 rows imported into [K]\n");
  EXPECT_EQ(SqliteRows(db, "select id, [key], n from K order by id"),
            (std::vector<std::string>{"1|ONE|1", "2|a|<null>", "3|b|<null>"}));
  // A select names the destination and its columns; a where is refused.
  CliResult narrow = Cli(db, {"import", file, "select id from K"});
  EXPECT_EQ(narrow.exitCode, 1);
  EXPECT_TRUE(Contains(narrow.err, "could not find destination field: key")) << narrow.err;
  CliResult where = Cli(db, {"import", file, "select id, [key] from K where id > 1"});
  EXPECT_TRUE(Contains(where.err, "no \"where\" is needed")) << where.err;
  // With only [key] in the select and mapped, two more rows are appended under new ids 4 and 5,
  // giving the count of 5.
  CliResult ok = Cli(db, {"import", "--map", "key=key", file, "select [key] from K"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(SqliteRows(db, "select count(*) from K"), std::vector<std::string>{"5"});
}

// The key columns come from the object list of the whole database: when it
// cannot be read (a view whose table is gone), an import that needs them
// says why, and one that does not goes on.
TEST_F(ImportCli, AnUnreadableObjectListIsToldWhenTheKeysAreNeeded) {
  // The view V still refers to Gone after that table is dropped, which makes the database's object
  // list unreadable while K itself stays usable.
  const std::string db = MakeDatabase("brokenview.db", "create table K (id integer primary key, name text);"
                                                       "insert into K values (1, 'one');"
                                                       "create table Gone (x int); create view V as select x from Gone;"
                                                       "drop table Gone;");
  CliResult update = Cli(db, {"import", "--update", File("upd.tsv", "id\tname\r\n1\tONE\r\n"), "K"});
  // An update needs K's key columns, so it fails with the reason, which names Gone. The plain
  // insert below needs no keys and succeeds.
  EXPECT_EQ(update.exitCode, 1);
  EXPECT_TRUE(StartsWith(update.err, "dorvan-cli: No primary key found in destination table: [K] (the key columns "
                                     "could not be read: "))
      << update.err;
  EXPECT_TRUE(Contains(update.err, "Gone")) << update.err;
  CliResult insert = Cli(db, {"import", File("ins.tsv", "id\tname\r\n2\ttwo\r\n"), "K"});
  EXPECT_EQ(insert.exitCode, 0) << insert.err;
  EXPECT_EQ(SqliteRows(db, "select id, name from K order by id"), (std::vector<std::string>{"1|one", "2|two"}));
}

// Rows 1 to 6 in chunks of two statements; the fifth repeats key 1, so the
// third chunk (lines 6-7) fails and the first two stay in.
// message: the page's words for the duplicate key (the embedded page says
// it as SQL Server does; SQL Server's page over SQLite's ODBC driver passes
// SQLite's on).
void DuplicateKeyInTheThirdChunk(const std::vector<std::string>& options, const std::string& db,
                                 const std::string& file, const std::string& message) {
  // Two rows in one insert fill a chunk; a third does not fit.
  const std::string statement = "--new command\r\ninsert into [T] ([id], [amount]) values (1, 5),\r\n(2, 5)\r\n";
  std::vector<std::string> args = options;
  for (std::string a : {std::string("import"), std::string("--chunk-size"), std::to_string(statement.size()),
                        file, std::string("T")})
    args.push_back(a);
  // The caller's options go first, so the same check runs against either gateway. The password is
  // passed separately.
  CliResult r = RunCli(args, {}, GatewayProcess::kPassword);
  // A failed chunk after some rows went in exits with 2, unlike the 1 of input refused before
  // anything is sent.
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.out, "");
  // The message has an en dash between the line numbers, written as UTF-8 bytes.
  EXPECT_TRUE(StartsWith(r.err, "dorvan-cli: 4 rows imported into [T], then the chunk of lines 6\xE2\x80\x93" "7 failed: "))
      << r.err;
  EXPECT_TRUE(Contains(r.err, message)) << r.err;
  // Row 6 is absent too, so the failed chunk is gone as a whole while the earlier chunks remain.
  EXPECT_EQ(SqliteRows(db, "select id from T order by id"), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// The file has a header and six rows, and the fifth row repeats id 1.
const char* const kDuplicate = "id\tamount\r\n1\t5\r\n2\t5\r\n3\t5\r\n4\t5\r\n1\t5\r\n6\t5\r\n";

TEST_F(ImportCli, AFailedChunkOnTheEmbeddedPageLeavesWholeChunks) {
  const std::string db = MakeDatabase("dup.db", kTable);
  std::vector<std::string> options = CliOptions(db);
  DuplicateKeyInTheThirdChunk(options, db, File("dup.tsv", kDuplicate), "Violation of PRIMARY KEY constraint");
}

TEST(ImportCliSqlServerPage, AFailedChunkLeavesWholeChunks) {
  // This gateway's settings turn compression off and set the ODBC driver to SQLite3. The SQL
  // Server page therefore reaches the SQLite file named as Initial Catalog, and the error text is
  // SQLite's.
  GatewayProcess gw("<?xml version=\"1.0\"?>\n<configuration><appSettings>"
                    "<add key=\"use_compression\" value=\"false\"/><add key=\"odbc_driver\" value=\"SQLite3\"/>"
                    "</appSettings><connectionStrings/></configuration>\n");
  const std::string db = (gw.folder() / "dup.db").string();
  SqliteExec(db, kTable);
  const std::string file = gw.dir().Write("dup.tsv", kDuplicate).string();
  DuplicateKeyInTheThirdChunk({"--url", gw.Url(), "--user", GatewayProcess::kUser, "--connection-string",
                               "Data Source=.;Initial Catalog=" + db, "--settings-folder",
                               (gw.folder() / "client").string()},
                              db, file, "UNIQUE constraint failed");
}

// Samples come from the DORVAN_ACCESS_SAMPLES folder. The test skips when the first sample is
// absent.
std::string Sample(const std::string& name) { return (fs::path(DORVAN_ACCESS_SAMPLES) / name).string(); }

TEST_F(ImportCli, AccessTablesAndDataPackets) {
  if (!fs::exists(Sample("testV2007.accdb"))) GTEST_SKIP() << "no Access samples";
  const std::string db = MakeDatabase("access.db",
                                      "create table Table1 (A text, B text, C smallint, D smallint, E int, F float, "
                                      "G datetime, H decimal(19,4), I bit);"
                                      "create table U (ID int, [Unicode] ntext);");
  // --list prints each source table with a tab and its row count.
  CliResult list = Cli(db, {"import", "--list", Sample("testV2007.accdb")});
  EXPECT_EQ(list.out, "Table1\t2\nTable2\t0\nTable3\t0\nTable4\t0\n");
  // Without --source-table, this file of four tables is not imported and the message asks for it.
  CliResult none = Cli(db, {"import", Sample("testV2007.accdb"), "Table1"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(Contains(none.err, "--source-table is needed")) << none.err;

  CliResult r = Cli(db, {"import", "--source-table", "Table1", Sample("testV2007.accdb"), "Table1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(SqliteRows(db, "select * from Table1 order by A"),
            (std::vector<std::string>{"a|b|0|0|0|0.0|1981-12-12 00:00:00.000|0|0",
                                      "abcdefg|hijklmnop|2|222|333333333|444.555|1974-09-21 00:00:00.000|3.5|1"}));
  CliResult u = Cli(db, {"import", Sample("testUnicodeCompV2003.mdb"), "U"});
  EXPECT_EQ(u.exitCode, 0) << u.err;
  EXPECT_EQ(SqliteRows(db, "select [Unicode] from U where ID = 4"), std::vector<std::string>{"\xCF\xB0\xCE\xB1\xE1\xBD\xB6 \xCF\x84\xE1\xBD\xB9\xCF\x84' "
                                     "\xE1\xBC\x90\xCE\xB3\xE1\xBD\xBC \xCE\x9A\xE1\xBD\xBB\xCF\xB0\xCE\xBB\xCF\x89\xCF\x80\xCE\xB1"});

  // An XML data packet: a missing attribute is NULL, an empty one ''.
  const std::string packet =
      "<?xml version=\"1.0\" standalone=\"yes\" ?>\r\n<DATAPACKET Version=\"2.0\">\r\n  <METADATA>\r\n    <FIELDS>\r\n"
      "<FIELD attrname=\"ID\" fieldtype=\"i4\"/>\r\n<FIELD attrname=\"Unicode\" fieldtype=\"string.uni\" WIDTH=\"40\"/>\r\n"
      "    </FIELDS>\r\n  </METADATA>\r\n<ROWDATA>\r\n<ROW ID=\"10\" Unicode=\"&#1052;&amp;&quot;\" />\r\n"
      "<ROW ID=\"11\" />\r\n<ROW ID=\"12\" Unicode=\"\" />\r\n  </ROWDATA>\r\n</DATAPACKET>";
  CliResult p = Cli(db, {"import", File("p.xml", packet), "U"});
  EXPECT_EQ(p.exitCode, 0) << p.err;
  EXPECT_EQ(SqliteRows(db, "select ID, quote([Unicode]) from U where ID >= 10 order by ID"),
            (std::vector<std::string>{"10|'М&\"'", "11|NULL", "12|''"}));
}

// A real job's volumes restored into empty tables give the original rows.
TEST_F(ImportCli, BackupVolumesRestoreTheOriginal) {
  const std::string schema =
      "create table Items (id integer primary key, name nvarchar(50), amount decimal(10,2), updated_dt datetime,"
      " pic blob);"
      "create table Notes (id integer primary key, body text);";
  const std::string db = MakeDatabase("orig.db", schema +
      "insert into Items values (1, 'tab' || char(9) || 'here <b>', 1.5, '2024-01-01 10:00:00', x'00ff');"
      "insert into Items values (2, 'two' || char(13) || char(10) || 'lines error: x', NULL, '2024-01-02 10:00:00', NULL);"
      // A NULL text and '' are both an empty cell in a volume: it comes back as ''.
      "insert into Items values (3, '', -2, NULL, NULL);"
      "insert into Notes values (1, '');");
  const std::string copy = MakeDatabase("copy.db", schema);
  Gateway().dir().Write("empty.session", "");
  // A backup run with an empty session file leaves one .db_bak volume in the bk folder, which then
  // serves as the import source.
  ASSERT_EQ(Cli(db, {"init_backup_progress", "bk", "ws", "incremental"}).exitCode, 0);
  CliResult first = Cli(db, {"backup_database", "bk", "ws", (Gateway().folder() / "empty.session").string()});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  std::vector<std::string> volumes;
  for (const auto& e : fs::directory_iterator(Gateway().folder() / "bk"))
    if (EndsWith(e.path().string(), ".db_bak")) volumes.push_back(e.path().string());
  ASSERT_EQ(volumes.size(), 1u);

  CliResult list = Cli(copy, {"import", "--list", volumes[0]});
  EXPECT_EQ(list.out, "Items\t3\nNotes\t1\n") << list.err;
  for (const std::string table : {"Items", "Notes"}) {
    // No table is named, so each section goes into the table of the same name. Items reports that
    // its blob column pic was left out.
    CliResult r = Cli(copy, {"import", "--source-table", table, volumes[0]});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, (table == "Items" ? "3" : "1") + std::string(" rows imported into [") + table + "]\n");
    EXPECT_TRUE(table != "Items" || Contains(r.err, "left out (binary or row version): pic")) << r.err;
  }
  const std::string items =
      "select id, quote(name), amount, strftime('%Y-%m-%d %H:%M:%f', updated_dt) from Items order by id";
  EXPECT_EQ(SqliteRows(copy, items), SqliteRows(db, items));
  EXPECT_EQ(SqliteRows(copy, "select id, quote(body) from Notes"), SqliteRows(db, "select id, quote(body) from Notes"));

  // The next job's updates section is applied as updates by key.
  SqliteExec(db, "update Items set name = 'changed', updated_dt = '2024-02-01 10:00:00' where id = 1;"
                 "insert into Items values (4, 'new', 4, '2024-02-02 10:00:00', NULL);");
  std::string next;
  // The lines of the first run's output that start with "..." become the next session. The second
  // backup then holds only what changed.
  for (const auto& line : SplitTextLines(first.out))
    if (StartsWith(line, "...")) next += line + "\r\n";
  Gateway().dir().Write("next.session", next);
  ASSERT_EQ(Cli(db, {"init_backup_progress", "bk", "ws", "incremental"}).exitCode, 0);
  CliResult second = Cli(db, {"backup_database", "bk", "ws", (Gateway().folder() / "next.session").string()});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  std::string latest;
  for (const auto& e : fs::directory_iterator(Gateway().folder() / "bk"))
    if (EndsWith(e.path().string(), ".db_bak") && e.path().string() != volumes[0]) latest = e.path().string();
  ASSERT_FALSE(latest.empty());
  // The changed row 1 comes from the "Items..updates" section and is applied as an update by key.
  // New row 4 comes from "Items" as an insert, and each reports one row.
  for (const std::string section : {"Items", "Items..updates"}) {
    CliResult r = Cli(copy, {"import", "--source-table", section, latest});
    EXPECT_EQ(r.exitCode, 0) << section << ": " << r.err;
    EXPECT_EQ(r.out, "1 rows imported into [Items]\n");
  }
  EXPECT_EQ(SqliteRows(copy, items), SqliteRows(db, items));
}

}  // namespace
}  // namespace dorvan::e2e
