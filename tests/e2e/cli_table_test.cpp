// dorvan-cli table: the table editor without a window, through the real
// gateway on SQLite files. Each change is read back and the rows checked.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "table_editor/table_editor_controller.h"
#include "util/named_lock.h"
#include "util/text.h"

namespace dorvan::e2e {
namespace {

// Northwind's [Order Details] as SQLite takes it: a blank in the name, a
// two-column key, named defaults and CHECK constraints.
const char* const kOrderDetails =
    "CREATE TABLE Orders (OrderID int PRIMARY KEY, Customer nvarchar(40));"
    "INSERT INTO Orders VALUES (10248, 'VINET'), (10249, 'TOMSP');"
    "CREATE TABLE \"Order Details\" (\"OrderID\" int NOT NULL, \"ProductID\" int NOT NULL,"
    " \"UnitPrice\" money NOT NULL CONSTRAINT \"DF_Order_Details_UnitPrice\" DEFAULT (0),"
    " \"Quantity\" smallint NOT NULL CONSTRAINT \"DF_Order_Details_Quantity\" DEFAULT (1),"
    " \"Discount\" real NOT NULL CONSTRAINT \"DF_Order_Details_Discount\" DEFAULT (0),"
    " CONSTRAINT \"PK_Order_Details\" PRIMARY KEY (\"OrderID\", \"ProductID\"),"
    " CONSTRAINT \"CK_Discount\" CHECK (Discount >= 0 and (Discount <= 1)),"
    " CONSTRAINT \"CK_Quantity\" CHECK (Quantity > 0));"
    "INSERT INTO \"Order Details\" VALUES (10248, 11, 14, 12, 0);"
    "INSERT INTO \"Order Details\" VALUES (10248, 42, 9.8, 10, 0.05);"
    "INSERT INTO \"Order Details\" VALUES (10249, 14, 18.6, 9, 0);";

// Expected result of Rows for the three seeded rows: OrderID|ProductID|UnitPrice|Quantity|Discount
// joined by '|' and sorted by the key. A Discount of 0 reads back as 0.0 because the column is
// declared real. Tests compare against it after rebuilding or renaming the table, to show that no
// row changed.
const std::vector<std::string> kRows = {"10248|11|14|12|0.0", "10248|42|9.8|10|0.05", "10249|14|18.6|9|0.0"};

// Takes the table name as a parameter so the same check works after a rename. The name is wrapped
// in double quotes, so a blank such as in "Order Lines" reaches SQLite as part of one name.
std::vector<std::string> Rows(const std::string& db, const std::string& table) {
  return SqliteRows(db, "select OrderID, ProductID, UnitPrice, Quantity, Discount from \"" + table +
                            "\" order by 1, 2");
}

// Returns the CREATE TABLE text that SQLite keeps in sqlite_master, or an empty string when no
// table has exactly that name. Tests compare it before and after a run to prove that a refused or
// dry run left the definition alone, and they use the empty result to prove a drop.
std::string TableSql(const std::string& db, const std::string& table) {
  auto rows = SqliteRows(db, "select sql from sqlite_master where type = 'table' and name = '" + table + "'");
  return rows.empty() ? std::string() : rows[0];
}

// pubs' authors as SQLite takes it: CHECK constraints with bracket patterns
// (LIKE's character classes are SQLite's GLOB) and an unnamed default.
const char* const kAuthors =
    "CREATE TABLE authors (au_id varchar(11) CHECK (au_id glob '[0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]')"
    " CONSTRAINT UPKCL_auidind PRIMARY KEY, au_lname varchar(40) NOT NULL, au_fname varchar(20) NOT NULL,"
    " phone char(12) NOT NULL DEFAULT ('UNKNOWN'), zip char(5) NULL CHECK (zip glob '[0-9][0-9][0-9][0-9][0-9]'),"
    " contract bit NOT NULL);"
    "INSERT INTO authors VALUES ('172-32-1176', 'White', 'Johnson', '408 496-7223', '94025', 0);"
    "INSERT INTO authors VALUES ('213-46-8915', 'Green', 'Marjorie', '415 986-7020', '94618', 1);";

// Shares the one gateway that GatewaySuite starts for the whole suite; each test makes its own
// database file in the gateway's folder.
class CliTableTest : public GatewaySuite {};

// Three actions on authors: a new type for phone, a new default, and a rename of contract. The
// listing shows char columns as nvarchar. The CHECK texts with glob brackets must still be in the
// rebuilt definition word for word, and every row must read back unchanged.
TEST_F(CliTableTest, ChangesKeepTheConstraintsTheyDoNotTouch) {
  const std::string db = MakeDatabase("pubs.db", kAuthors);
  // A lambda, so the same query reads the rows both before and after the run.
  const auto rows = [&] { return SqliteRows(db, "select * from authors order by 1"); };
  const auto before = rows();
  // "-" in place of a changes file means the action lines come from standard input.
  CliResult r = Cli(db, {"table", "--execute", "authors", "-"},
                    "type phone char(14)\ndefault phone 'N/A'\nrename contract signed\n");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  // Only the tail of the output is checked: the last listed columns, one line each, tab-separated
  // as name, type, nullability, identity, default and key.
  EXPECT_TRUE(EndsWith(r.out, "phone\tnvarchar(14)\tnot null\t\t'N/A'\t\n"
                              "zip\tnvarchar(5)\tnull\t\t\t\n"
                              "signed\tbit\tnot null\t\t\t\n")) << r.out;
  const std::string sql = TableSql(db, "authors");
  EXPECT_TRUE(Contains(sql, "CHECK (au_id glob '[0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]')")) << sql;
  EXPECT_TRUE(Contains(sql, "CHECK (zip glob '[0-9][0-9][0-9][0-9][0-9]')")) << sql;
  EXPECT_EQ(rows(), before);
}

// With no changes argument, table mode only prints the columns. The bracketed name [Order Details]
// finds the table with the blank. Types appear in the editor's words, so money shows as
// decimal(19,4) and real shows as float, and both key columns are marked "key".
TEST_F(CliTableTest, ShowsTheTableAsTheEditorDoes) {
  const std::string db = MakeDatabase("show.db", kOrderDetails);
  CliResult r = Cli(db, {"table", "[Order Details]"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "OrderID\tint\tnot null\t\t\tkey\n"
            "ProductID\tint\tnot null\t\t\tkey\n"
            "UnitPrice\tdecimal(19,4)\tnot null\t\t0\t\n"
            "Quantity\tsmallint\tnot null\t\t1\t\n"
            "Discount\tfloat\tnot null\t\t0\t\n");
  // An unknown table gives exit code 1 and a fixed message on standard error.
  CliResult missing = Cli(db, {"table", "Nope"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "dorvan-cli: No such Table or View\n");
}

TEST_F(CliTableTest, EachActionRunsWholeAndKeepsTheRows) {
  const std::string db = MakeDatabase("actions.db", kOrderDetails);
  // A comment line is skipped, and a blank line closes a change. The two add lines before the
  // blank form one change, and the expected output shows them in one transaction. In [Flag ]]x]
  // the doubled "]" stands for one "]" in the column name. "nulls Remark 'none'" fills the
  // existing NULLs, which the count of 3 below checks.
  const std::string changes =
      "-- two columns in one change\n"
      "add Note nvarchar(MAX) null\n"
      "add [Flag ]]x] bit not null default 0\n"
      "\n"
      "rename Note Remark\n"
      "type Remark nvarchar 200\n"
      "default Remark '[n/a]|x'\n"
      "drop-default Quantity\n"
      "nulls Remark 'none'\n"
      "key\n"
      "key OrderID, ProductID\n"
      "foreign-key OrderID Orders.OrderID\n"
      "drop [Flag ]]x]\n"
      "rename-table [Order Lines]\n";
  CliResult r = Cli(db, {"table", "--execute", "Order Details", "-"}, changes);
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  // The first change: nvarchar(MAX) goes out as nvarchar(2147483647). The default gets a
  // constraint name built from the table name, with the blank turned into '_', and the column
  // name, with its "]" still doubled.
  EXPECT_TRUE(Contains(r.out,
                       "begin transaction\n--new command\n"
                       "alter table [Order Details] add [Note] nvarchar(2147483647) null\n--new command\n"
                       "alter table [Order Details] add [Flag ]]x] bit not null constraint "
                       "[DF_Order_Details_Flag_]]x] default 0\n--new command\ncommit transaction\n"))
      << r.out;
  // rename-table is sent as a "dorvan rename_table Old|New" command and not as SQL. The final
  // listing follows: the default of Quantity is gone, Remark has its new type and default, and the
  // Flag column has been dropped.
  EXPECT_TRUE(EndsWith(r.out,
                       "dorvan rename_table Order Details|Order Lines\n"
                       "\n"
                       "OrderID\tint\tnot null\t\t\tkey\n"
                       "ProductID\tint\tnot null\t\t\tkey\n"
                       "UnitPrice\tdecimal(19,4)\tnot null\t\t0\t\n"
                       "Quantity\tsmallint\tnot null\t\t\t\n"
                       "Discount\tfloat\tnot null\t\t0\t\n"
                       "Remark\tnvarchar(200)\tnull\t\t'[n/a]|x'\t\n"))
      << r.out;
  // The rows must be intact under the new table name.
  EXPECT_EQ(Rows(db, "Order Lines"), kRows);
  EXPECT_EQ(SqliteRows(db, "select count(*) from \"Order Lines\" where Remark = 'none'"),
            std::vector<std::string>{"3"});
  // The foreign key added by the change is in the rebuilt definition, and the CHECK it did not
  // touch is kept.
  EXPECT_TRUE(Contains(TableSql(db, "Order Lines"), "REFERENCES \"Orders\"(\"OrderID\")"));
  EXPECT_TRUE(Contains(TableSql(db, "Order Lines"), "CHECK (Quantity > 0)"));
}

// Without --execute, the text of each action is printed, with "--new command" between two texts,
// and nothing reaches the database. An add with no nullability becomes "null", and a column rename
// is the gateway command "dorvan rename_column Table|Old|New".
TEST_F(CliTableTest, WithoutExecuteItShowsTheTextsAndSendsNothing) {
  const std::string db = MakeDatabase("dry.db", kOrderDetails);
  const std::string before = TableSql(db, "Order Details");
  CliResult r = Cli(db, {"table", "Order Details", "-"}, "add Qty int\nrename Qty Amount\ndrop Amount\ndrop-table\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "alter table [Order Details] add [Qty] int null\n--new command\n"
            "dorvan rename_column Order Details|Qty|Amount\n--new command\n"
            "alter table [Order Details] drop column [Amount]\n--new command\n"
            "drop table [Order Details]\n");
  EXPECT_EQ(TableSql(db, "Order Details"), before);
}

TEST_F(CliTableTest, RefusedBeforeSendingOrStoppedAtTheFirstFailure) {
  const std::string db = MakeDatabase("fail.db", kOrderDetails);
  const std::string before = TableSql(db, "Order Details");
  struct Case {
    std::string changes;
    int exitCode;
    std::string err;
  } cases[] = {
      // Every refusal names the name and the line of the changes file.
      {"add 1x int\n", 1, "dorvan-cli: line 1: Invalid field name: 1x\n"},
      {"-- new columns\nadd Ok int\nadd 2nd int\nadd Fine int\n", 1, "dorvan-cli: line 3: Invalid field name: 2nd\n"},
      {"\nrename Quantity x;drop\n", 1, "dorvan-cli: line 2: Invalid field name: x;drop\n"},
      {"rename-table bad-name\n", 1, "dorvan-cli: line 1: Invalid table name: bad-name\n"},
      {"foreign-key Quantity bad-table.Id\n", 1, "dorvan-cli: line 1: Invalid table name: bad-table\n"},
      {"key OrderID,a-b\n", 1, "dorvan-cli: line 1: Invalid field name: a-b\n"},
      {"rename Nope Other\n", 1, "dorvan-cli: line 1: No such field: Nope\n"},
      {"frobnicate x\n", 1, "dorvan-cli: line 1: unknown action frobnicate: frobnicate x\n"},
      {"add [x int\n", 1, "dorvan-cli: line 1: a bracketed name is not closed: add [x int\n"},
      // Several new columns fail whole: the second is refused by SQLite.
      {"add A int\nadd B int not null\n", 2, ""},
      // A key over a column with repeated values fails; the old key stays.
      {"key OrderID\n", 2, ""},
  };
  // Every case runs against the same database file, so each one must leave the definition and the
  // rows as they were. The two checks at the end of the loop hold every case to that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes);
    CliResult r = Cli(db, {"table", "--execute", "Order Details", "-"}, c.changes);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // An empty expected message means the text comes from SQLite and is not fixed here; only the
    // exit code and, for code 2, the message prefix are checked.
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.exitCode == 2) {
      EXPECT_TRUE(Contains(r.err, "dorvan-cli: action failed at line 1: ")) << r.err;
    }
    EXPECT_EQ(TableSql(db, "Order Details"), before);
    EXPECT_EQ(Rows(db, "Order Details"), kRows);
  }
  // A failure after a change that ran names both.
  CliResult r = Cli(db, {"table", "--execute", "Order Details", "-"}, "add Ok int\ntype Ok int not null\n");
  // The add ran and stayed before the type change failed, so the message counts "1 action before
  // it". This comes after the loop: the column Ok it leaves behind would break the loop's
  // unchanged-definition checks.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(r.err, "dorvan-cli: action failed at line 2: type Ok int not null (1 action before it)"))
      << r.err;
  EXPECT_EQ(SqliteRows(db, "select count(*) from pragma_table_info('Order Details') where name = 'Ok'"),
            std::vector<std::string>{"1"});
}

// --new creates the table. In [Price]]List] the doubled "]" stands for the table name Price]List.
// An int identity column becomes "integer not null primary key autoincrement" and is listed as
// both identity and key. In the default's name, the blank of "Item Name" becomes '_'.
TEST_F(CliTableTest, ANewTableWithAnIdentityKeyThenDropped) {
  const std::string db = MakeDatabase("new.db", "create table Other (x int);");
  CliResult r = Cli(db, {"table", "--new", "--execute", "[Price]]List]", "-"},
                    "add Id int identity\nadd [Item Name] nvarchar(40) not null default 'n/a'\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "create table [Price]]List] (\n[Id] integer not null primary key autoincrement,\n"
            "[Item Name] nvarchar(40) not null constraint [DF_Price]]List_Item_Name] default 'n/a'\n)\n"
            "\n"
            "Id\tint\tnot null\tidentity\t\tkey\n"
            "Item Name\tnvarchar(40)\tnot null\t\t'n/a'\t\n");
  // Through the gateway: the table's declared types are checked by its functions.
  ASSERT_EQ(Cli(db, {"exec_sql", "insert into [Price]]List] ([Item Name]) values ('a'), ('b')"}).exitCode, 0);
  // The insert went through the gateway with exec_sql. Read directly from SQLite, the identity
  // column has numbered the two rows 1 and 2.
  EXPECT_EQ(SqliteRows(db, "select Id, \"Item Name\" from \"Price]List\" order by Id"),
            (std::vector<std::string>{"1|a", "2|b"}));

  CliResult twoIdentities = Cli(db, {"table", "--new", "--execute", "T2", "-"}, "add a int identity\nadd b int identity\n");
  // Two identity columns in one new table are refused before anything is sent, with exit code 1
  // and a message that mentions identity.
  EXPECT_EQ(twoIdentities.exitCode, 1);
  EXPECT_TRUE(Contains(twoIdentities.err, "identity")) << twoIdentities.err;

  // The plain name Price]List works without brackets. The printed statement brackets it and
  // doubles its "]", and the empty TableSql result proves that the table is gone.
  CliResult dropped = Cli(db, {"table", "--execute", "Price]List", "-"}, "drop-table\n");
  ASSERT_EQ(dropped.exitCode, 0) << dropped.err;
  EXPECT_EQ(dropped.out, "drop table [Price]]List]\n");
  EXPECT_EQ(TableSql(db, "Price]List"), "");
}

// The lock is taken in this process, under the name the editor builds from the gateway URL, "|",
// the connection string and the table name in upper case. The CLI, given "Order Details", forms
// the same name, so --execute is refused with exit code 1.
TEST_F(CliTableTest, ATableOpenElsewhereIsRefused) {
  const std::string db = MakeDatabase("locked.db", kOrderDetails);
  TNamedLock held = TNamedLock::TryAcquire(
      TableEditorLockName(Gateway().Url() + "|" + ConnectionString(db), "ORDER DETAILS"));
  ASSERT_TRUE(held.Held());
  CliResult r = Cli(db, {"table", "--execute", "Order Details", "-"}, "drop-default Quantity\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dorvan-cli: Object is already open in another Dorvan instance\n");
  // Showing the texts changes nothing and takes no lock.
  EXPECT_EQ(Cli(db, {"table", "Order Details", "-"}, "drop-default Quantity\n").exitCode, 0);
}

}  // namespace
}  // namespace dorvan::e2e
