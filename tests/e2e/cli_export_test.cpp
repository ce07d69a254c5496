// dorvan-cli export against the real gateway: what it prints, its exit codes,
// files never written over unless asked, SQLite tables added beside others,
// and Northwind's [Order Details] (a blank in the name, a two-column key)
// read back from the exported SQLite file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e_support.h"
#include "util/text.h"

namespace dorvan::e2e {
namespace {

class CliExport : public GatewaySuite {
 protected:
  void SetUp() override {
    db = MakeDatabase("export.db",
                      "create table \"Order Details\" (OrderID int not null, ProductID int not null, UnitPrice money, "
                      "Quantity smallint, Discount real, primary key (OrderID, ProductID));"
                      "create table Files (Id int primary key, Name nvarchar(20), Data varbinary(10));"
                      "insert into Files values (1, 'O''Brien', x'00ff');");
    // The first rows of the sample's [Order Details].
    std::ifstream sample(std::string(DORVAN_SAMPLES_DIR) + "/tsql/northwind/instnwnd.sql");
    if (!sample) GTEST_SKIP() << "no sample material";
    std::string line, inserts;
    int n = 0;
    while (n < 20 && std::getline(sample, line))
      if (StartsWith(line, "INSERT \"Order Details\" VALUES(")) {
        inserts += "insert into \"Order Details\" " + Trim(line.substr(23)) + ";";
        ++n;
      }
    SqliteExec(db, inserts);
    out = (Gateway().folder() / "out").string();
    std::filesystem::create_directories(out);
  }
  std::string db, out;
};

TEST_F(CliExport, FormatsOutputsExitCodesAndRefusals) {
  const std::string sql = "select * from \"Order Details\" order by OrderID, ProductID";
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string stdoutText;
  } cases[] = {
      {{"export", sql, out + "/od.tsv"}, 0, "20 rows exported to " + out + "/od.tsv\n"},
      // Taken: refused, kept; --replace writes over it.
      {{"export", sql, out + "/od.tsv"}, 1, ""},
      {{"export", "--replace", sql, out + "/od.tsv"}, 0, "20 rows exported to " + out + "/od.tsv\n"},
      {{"export", "--format", "xml", sql, out + "/od.data"}, 0, "20 rows exported to " + out + "/od.data\n"},
      {{"export", sql, out + "/od.unknown"}, 1, ""},
      {{"export", "--table", "Order Details", sql, out + "/od.sqlite"}, 0,
       "20 rows exported to " + out + "/od.sqlite, table Order Details\n"},
      // A SQLite file gets more tables, never a second of the same name.
      {{"export", "--table", "Order Details", sql, out + "/od.sqlite"}, 1, ""},
      {{"export", "--table", "files", "select * from Files", out + "/od.sqlite"}, 2,
       "1 row exported to " + out + "/od.sqlite, table files\n"},
      {{"export", "select * from NoSuchTable", out + "/none.tsv"}, 1, ""},
  };
  for (const auto& c : cases) {
    const CliResult r = Cli(db, c.args);
    EXPECT_EQ(r.exitCode, c.exit) << Join(c.args, " ") << "\n" << r.err;
    EXPECT_EQ(r.out, c.stdoutText) << Join(c.args, " ");
  }
  EXPECT_FALSE(std::filesystem::exists(out + "/none.tsv"));
  // The loss of the binary column was named.
  const CliResult files = Cli(db, {"export", "-", out + "/files.xlsx"}, "select * from Files");
  EXPECT_EQ(files.exitCode, 2);
  EXPECT_NE(files.err.find("column Data left out (binary values)"), std::string::npos) << files.err;

  // The SQLite tables read back: the key's two columns, the blank in the name.
  EXPECT_EQ(SqliteRows(out + "/od.sqlite", "select name from sqlite_master where type = 'table' order by name"),
            (std::vector<std::string>{"Order Details", "files"}));
  EXPECT_EQ(SqliteRows(out + "/od.sqlite", "select count(*), count(distinct OrderID || '/' || ProductID), "
                                           "sum(Quantity) from \"Order Details\""),
            SqliteRows(db, "select count(*), count(distinct OrderID || '/' || ProductID), sum(Quantity) "
                           "from \"Order Details\""));
  EXPECT_EQ(SqliteRows(out + "/od.sqlite", "select * from files"), std::vector<std::string>{"1|O'Brien"});
}

// NULL and the empty text stay apart in the SQLite table and the XML packet,
// and open_sql prints NULL as asked (empty by default, as the empty text).
TEST_F(CliExport, NullStaysNullAndTheEmptyTextStaysEmpty) {
  SqliteExec(db, "create table Notes (Id int primary key, Name nvarchar(20), Note nvarchar(20), N int);"
                 "insert into Notes values (1, null, '', null), (2, '', null, 3);");
  const std::string sql = "select * from Notes order by Id";
  ASSERT_EQ(Cli(db, {"export", "--table", "Notes", sql, out + "/notes.sqlite"}).exitCode, 0);
  EXPECT_EQ(SqliteRows(out + "/notes.sqlite", "select Id, Name is null, Name, Note is null, Note, N is null from Notes"),
            (std::vector<std::string>{"1|1|<null>|0||1", "2|0||1|<null>|0"}));

  ASSERT_EQ(Cli(db, {"export", "--format", "xml", sql, out + "/notes.data"}).exitCode, 0);
  std::ifstream in(out + "/notes.data");
  std::stringstream packet;
  packet << in.rdbuf();
  std::vector<std::string> rows;
  for (const std::string& line : SplitTextLines(ReplaceAll(packet.str(), "<ROW ", "\n<ROW ")))
    if (StartsWith(line, "<ROW ")) rows.push_back(line.substr(0, line.find("/>")));
  ASSERT_EQ(rows.size(), 2u) << packet.str();
  EXPECT_EQ(rows[0].find("Name="), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("Note=\"\""), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("Name=\"\""), std::string::npos) << rows[1];
  EXPECT_EQ(rows[1].find("Note="), std::string::npos) << rows[1];

  struct Case {
    std::vector<std::string> args;
    std::string lastLine;
  } cases[] = {
      {{"open_sql", sql}, "2\t2\t\t\t3"},
      {{"open_sql", "--null", "NULL", sql}, "2\t2\t\tNULL\t3"},
      {{"open_sql", sql, "--null", "(null)"}, "2\t2\t\t(null)\t3"},
  };
  for (const auto& c : cases) {
    const CliResult r = Cli(db, c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = SplitTextLines(Trim(r.out));
    EXPECT_EQ(lines.back(), c.lastLine) << Join(c.args, " ");
  }
  EXPECT_EQ(Cli(db, {"open_sql", "--null", sql}).exitCode, 1);
}

}  // namespace
}  // namespace dorvan::e2e
