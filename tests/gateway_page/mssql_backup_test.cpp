// The SQL Server page's backup jobs against a scripted server: the catalog
// lookups of key detection, the probes and highest-value queries, the row
// copies with their date conditions, to the character.
#include <gtest/gtest.h>

#include "fake_connection.h"
#include "mssql_catalog_fixture.h"
#include "page_test_support.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// Catalog lookup for an integer column of a user table; it differs from kDateLookup only in the
// c.xtype value, and the page uses it for key and id columns.
const std::string kIntLookup =
    "SELECT c.* FROM sysobjects s INNER JOIN syscolumns c ON c.id = s.id WHERE s.xtype = 'U' and s.status >= 0 "
    "and s.name='{0}' and c.xtype=56 and c.name='{1}'";
// Catalog lookup for a date column, used for the update-field candidates.
const std::string kDateLookup =
    "SELECT c.* FROM sysobjects s INNER JOIN syscolumns c ON c.id = s.id WHERE s.xtype = 'U' and s.status >= 0 "
    "and s.name='{0}' and c.xtype=61 and c.name='{1}'";

// Fills {0} with the table and {1} with the column; callers pass table names with single quotes
// already doubled, as the page writes them inside the string literal.
std::string Lookup(const std::string& tmpl, const std::string& table, const std::string& column) {
  return ReplaceAll(ReplaceAll(tmpl, "{0}", table), "{1}", column);
}

// A lookup answer with one row counts as a match; None answers with zero rows, which counts as no
// such column.
FakeResultSet Found() { return Rs({Col("name", "nvarchar", 128)}, {{"x"}}); }
FakeResultSet None() { return Rs({Col("name", "nvarchar", 128)}); }

class BackupMssqlTest : public ::testing::Test {
 protected:
  // Every table in the catalog list is answered by name order, so the page visits Gone, Or]d'ers,
  // Orders, Pairs, Words in that sequence.
  void SetUp() override {
    dir.Write("dorvan.ini", CredentialsText());
    db.database = "shop";
    db.Answer("SELECT s.name table_name FROM sysobjects s WHERE s.xtype = 'U' and s.status >= 0 order by s.name",
              {Rs({Col("table_name", "nvarchar", 128)}, {{"Gone"}, {"Or]d'ers"}, {"Orders"}, {"Pairs"}, {"Words"}})});
    // Orders: an int key and one update field.
    db.Answer("sp_pkeys [Orders]", {PkeysSet({"Id"}, "Orders")});
    // The single-column key Id is confirmed as integer; the date candidates are then tried in this
    // order and only the fourth, updatedate, matches.
    db.Answer(Lookup(kIntLookup, "Orders", "Id"), {Found()});
    for (const char* f : {"input_date", "inputdate", "updated_dt"})
      db.Answer(Lookup(kDateLookup, "Orders", f), {None()});
    db.Answer(Lookup(kDateLookup, "Orders", "updatedate"), {Found()});
    // Or]d'ers: no key, an int id column.
    db.Answer("sp_pkeys [Or]]d'ers]", {PkeysSet({}, "Or]d'ers")});
    // With no key, rowid is tried before id, and id is the one found.
    db.Answer(Lookup(kIntLookup, "Or]d''ers", "rowid"), {None()});
    db.Answer(Lookup(kIntLookup, "Or]d''ers", "id"), {Found()});
    for (const char* f : {"input_date", "inputdate", "updated_dt", "updatedate"})
      db.Answer(Lookup(kDateLookup, "Or]d''ers", f), {None()});
    // Pairs: a key of two columns counts as none, and there is no id column.
    db.Answer("sp_pkeys [Pairs]", {PkeysSet({"A", "B"}, "Pairs")});
    // A two-column key is not used, and rowid, id and row are all missing, so Pairs ends up with
    // no key field.
    for (const char* f : {"rowid", "id", "row"}) db.Answer(Lookup(kIntLookup, "Pairs", f), {None()});

    const auto ordersColumns = std::vector<ColumnInfo>{Col("Id", "int", 4), Col("Name", "nvarchar", 40),
                                                       Col("updatedate", "datetime", 8)};
    db.Answer("select top 1 * from [Orders]", {Rs(ordersColumns, {{"1", "a", "2024-05-01 00:00:00.000"}})});
    // A highest value beyond 32 bits must come back unchanged as 5000000000.
    db.Answer("select max([Id]) from [Orders]", {Rs({Col("", "int", 4)}, {{"5000000000"}})});
    // Seven fraction digits come back; the expected reports show them cut to three, .123.
    db.Answer("select max([updatedate]) from [Orders]",
              {Rs({Col("", "datetime", 8)}, {{"2024-05-06 07:08:09.1230000"}})});
    db.Answer("select top 1 * from [Or]]d'ers]", {Rs({Col("id", "int", 4)})});
    // A NULL maximum, from an empty table, is reported as id=-1.
    db.Answer("select max([id]) from [Or]]d'ers]", {Rs({Col("", "int", 4)}, {{std::nullopt}})});
    // The probe of Gone fails, which exercises the path where a table's state is passed on
    // unchanged.
    db.Fail("select top 1 * from [Gone]", "Invalid object name 'Gone'.");
  }
  // Builds the request from plain fields, routes every connection to the scripted database and
  // drops the page preamble before returning.
  std::string Run(std::initializer_list<std::pair<std::string, std::string>> plain) {
    auto r = MakeRequest(dir.path(), plain);
    r.openConnection = db.Opener();
    return AfterPreamble(RunPage(r));
  }
  // What ran after the catalog lookups: the probes, the highest values and the copies.
  std::vector<std::string> DataStatements() const {
    // The catalog lookups are written with upper-case SELECT and sp_pkeys has no select prefix, so
    // this lower-case filter keeps only probes, maxima and copies.
    std::vector<std::string> out;
    for (const auto& s : db.log)
      if (StartsWith(s, "select ")) out.push_back(s);
    return out;
  }
  TempDir dir;
  FakeDatabase db;
};

// Job 00041 carries a stored id for Gone and marks Words with skip_table.
const std::string kSession =
    "[job_id]\r\n00041\r\n[Gone]\r\nid=5\r\nupdatedate=2024-01-01\r\n[Words]\r\nskip_table\r\nw=3\r\n";

TEST_F(BackupMssqlTest, ReadOnlyScanDetectsFieldsAndReportsHighestValues) {
  std::string answer = Run({{"mode", "backup_database"}, {"backup_dir", "b"}, {"workstation_id", "pc"},
                            {"readonly", "1"}, {"session_str", kSession}});
  // In read-only mode only the highest values are reported; Words is echoed with no_action_taken
  // and its own lines.
  EXPECT_EQ(answer.substr(0, answer.find("\r\n[debug messages]")),
            "\r\n\r\n[database_backup_READ_ONLY]\r\n...[max_values]\r\n"
            // a table that cannot be read keeps its state
            "...[Gone]\r\n...id=5\r\n...updatedate=2024-01-01\r\n"
            "...[Or]d'ers]\r\n...id=-1\r\n"
            "...[Orders]\r\n...Id=5000000000\r\n...updatedate=2024-05-06 07:08:09.123\r\n"
            // a table without a key field is named, for the client to copy whole
            "...[Pairs]\r\n...no_key\r\n"
            "...[Words]\r\n...no_action_taken\r\n...skip_table\r\n...w=3\r\n");
  EXPECT_NE(answer.find(": table could not be read, its state is passed on unchanged: Gone: Invalid object name "
                        "'Gone'.\r\n"),
            std::string::npos)
      << answer;
  // Pairs and Words issue no data statements: one has no key field, the other is skipped.
  EXPECT_EQ(DataStatements(),
            (std::vector<std::string>{"select top 1 * from [Gone]", "select top 1 * from [Or]]d'ers]",
                                      "select max([id]) from [Or]]d'ers]", "select top 1 * from [Orders]",
                                      "select max([Id]) from [Orders]", "select max([updatedate]) from [Orders]"}));
  // Read-only mode must not create the backup directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

TEST_F(BackupMssqlTest, CopiesTakeTheKeyRangeAndUnambiguousDates) {
  // New rows run from the stored key 40 exclusive up to the current maximum inclusive.
  const std::string inserted = "select * from [Orders] where [Id] > 40 and [Id] <= 5000000000";
  // Changed rows are those at or below the old key whose date lies after the stored date and up to
  // the current maximum; the stored 2024-5-1 0:0:0 is rewritten as '2024-05-01T00:00:00.000'.
  const std::string updated =
      "select * from [Orders] where ([Id] <= 40) and (([updatedate] > '2024-05-01T00:00:00.000' and [updatedate] <= "
      "'2024-05-06T07:08:09.123'))";
  db.Answer(inserted, {Rs({Col("Id", "int", 4), Col("Name", "nvarchar", 40), Col("updatedate", "datetime", 8)},
                          {{"41", "new", "2024-05-06 07:08:09.123"}})});
  db.Answer(updated, {Rs({Col("Id", "int", 4), Col("Name", "nvarchar", 40), Col("updatedate", "datetime", 8)},
                         {{"7", "moved", "2024-05-02 00:00:00.000"}})});
  // With no stored id, the copy takes everything up to the maximum of -1.
  db.Answer("select * from [Or]]d'ers] where [id] <= -1", {Rs({Col("id", "int", 4)})});
  std::string answer =
      Run({{"mode", "backup_database"}, {"backup_dir", "b"}, {"workstation_id", "pc"},
           {"session_str", kSession + "[Orders]\r\nId=40\r\nupdatedate=2024-5-1 0:0:0\r\n"}});
  // The job number rises from 00041 to 00042.
  EXPECT_NE(answer.find("</table>...[job_id]\r\n...00042\r\n"), std::string::npos) << answer;
  const std::vector<std::string> statements = DataStatements();
  // Guards the subtraction of 3 from the end below.
  ASSERT_GE(statements.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(statements.end() - 3, statements.end()),
            (std::vector<std::string>{"select * from [Or]]d'ers] where [id] <= -1", inserted, updated}));
  std::string volume;
  for (const auto& e : std::filesystem::directory_iterator(dir / "b"))
    if (StartsWith(e.path().filename().string(), "shop_JOB=00042_")) volume = e.path().filename().string();
  std::string text = dir.Read("b/" + volume);
  // Gone keeps its stored 5 as both bounds, a table with no stored id shows none, and Pairs shows
  // 0 .. 0.
  EXPECT_NE(text.find("[table details]\r\nGone: 5 .. 5\r\nOr]d'ers: none .. -1\r\nOrders: 40 .. 5000000000\r\n"
                      "Pairs: 0 .. 0\r\n\r\n"),
            std::string::npos)
      << text;
  // The update section's range line keeps the stored date as the client sent it, not the rewritten
  // form.
  EXPECT_NE(text.find("[Orders]\r\nId:int:4\tName:nvarchar:40\tupdatedate:datetime:8\r\n//Id: 40..5000000000\r\n"
                      "41\tnew\t2024-05-06 07:08:09.123\r\n\r\n[Orders..updates]\r\n"
                      "Id:int:4\tName:nvarchar:40\tupdatedate:datetime:8\r\n"
                      "//updatedate: 2024-5-1 0:0:0..2024-05-06 07:08:09.123\r\n7\tmoved\t2024-05-02 00:00:00.000\r\n\r\n"),
            std::string::npos)
      << text;
  // The next job's state matches the read-only report, so the following run starts from these
  // highest values.
  EXPECT_EQ(dir.Read("b/backupsession_pc.nextjob.ini"),
            "...[job_id]\r\n...00042\r\n...[Gone]\r\n...id=5\r\n...updatedate=2024-01-01\r\n"
            "...[Or]d'ers]\r\n...id=-1\r\n...[Orders]\r\n...Id=5000000000\r\n...updatedate=2024-05-06 07:08:09.123\r\n"
            "...[Pairs]\r\n...no_key\r\n...[Words]\r\n...no_action_taken\r\n...skip_table\r\n...w=3\r\n");
}

}  // namespace
