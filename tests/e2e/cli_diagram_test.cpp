// dorvan-cli diagram through the real dorvan-gateway on SQLite files with
// known foreign keys: every table and every column pair in the SVG, the
// choice of tables, and a gateway that sends no foreign keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "diagram/svg_titles.h"
#include "e2e_support.h"
#include "gateway_client/test_http_server.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::e2e {
namespace {

using test::ReadDiagramSvg;

// A two-column key that names no parent columns, a self-reference, a table
// without keys and a view.
const char* const kShop =
    "create table Customers (Id integer primary key, Name text);"
    "create table Orders (Id integer primary key, CustomerId int references Customers(Id));"
    "create table OrderLines (OrderId int references Orders, LineNo int, Qty int, primary key (OrderId, LineNo));"
    "create table Shipments (Id integer primary key, OrderId int, LineNo int,"
    " foreign key (OrderId, LineNo) references OrderLines);"
    "create table Employees (Id integer primary key, Boss int references Employees(Id));"
    "create table Notes (Body text);"
    "create view BigOrders as select * from Orders where Id > 10;";

class CliDiagramTest : public GatewaySuite {
 protected:
  std::string Svg(const std::string& name) { return (Gateway().folder() / name).string(); }
};

TEST_F(CliDiagramTest, EveryTableAndEveryColumnPair) {
  const std::string db = MakeDatabase("diagram.db", kShop);
  const std::string file = Svg("shop.svg");
  CliResult r = Cli(db, {"diagram", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "tables: 6, foreign keys: 4, arrows: 5\n");
  const auto content = ReadDiagramSvg(ReadFileBytes(file));
  EXPECT_EQ(content.Tables,
            (std::set<std::string>{"Customers", "Orders", "OrderLines", "Shipments", "Employees", "Notes"}));
  EXPECT_EQ(content.Edges,
            (std::set<std::string>{"Orders.CustomerId -> Customers.Id", "OrderLines.OrderId -> Orders.Id",
                                   "Shipments.OrderId -> OrderLines.OrderId", "Shipments.LineNo -> OrderLines.LineNo",
                                   "Employees.Boss -> Employees.Id"}));
  EXPECT_EQ(content.Clusters, std::set<std::string>{"Not related"});

  // Chosen tables (any case) and the views.
  CliResult some = Cli(db, {"diagram", "--views", "--tables", "orders,CUSTOMERS,BigOrders", file});
  ASSERT_EQ(some.exitCode, 0) << some.err;
  const auto chosen = ReadDiagramSvg(ReadFileBytes(file));
  EXPECT_EQ(chosen.Tables, (std::set<std::string>{"Orders", "Customers", "BigOrders"}));
  EXPECT_EQ(chosen.Edges, std::set<std::string>{"Orders.CustomerId -> Customers.Id"});

  // An unknown name writes nothing.
  std::filesystem::remove(file);
  CliResult unknown = Cli(db, {"diagram", "--tables=Orders,Nope", file});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(Contains(unknown.err, "Nope")) << unknown.err;
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(Cli(db, {"diagram"}).exitCode, 1);
}

// More than 60 tables: the largest group joined by foreign keys, the rest
// named on standard error.
TEST_F(CliDiagramTest, ManyTablesGiveTheLargestGroup) {
  std::string script = "create table T00 (Id integer primary key);";
  for (int i = 1; i < 40; ++i) {
    const std::string n = (i < 10 ? "T0" : "T") + std::to_string(i);
    script += "create table " + n + " (Id integer primary key, ParentId int references T00(Id));";
  }
  for (int i = 0; i < 30; ++i) script += "create table Loose" + std::to_string(i) + " (x int);";
  script += "create table PairA (Id integer primary key); create table PairB (A int references PairA);";
  const std::string db = MakeDatabase("many.db", script);
  const std::string file = Svg("many.svg");
  CliResult r = Cli(db, {"diagram", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "tables: 40, foreign keys: 39, arrows: 39\n");
  EXPECT_TRUE(Contains(r.err, "72 tables are more than 60")) << r.err;
  EXPECT_TRUE(Contains(r.err, "(40 tables)")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Loose0, ")) << r.err;
  EXPECT_TRUE(Contains(r.err, "PairA, PairB")) << r.err;
  EXPECT_TRUE(Contains(r.err, "--tables")) << r.err;
  EXPECT_EQ(ReadDiagramSvg(ReadFileBytes(file)).Tables.size(), 40u);

  // With the tables named, all of them.
  CliResult named = Cli(db, {"diagram", "--tables", "PairA,PairB,Loose1", file});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.out, "tables: 3, foreign keys: 1, arrows: 1\n");
}

// A gateway from before foreign keys were sent: said, and the tables drawn.
TEST(CliDiagramOldGateway, SaysSoAndDrawsTheTables) {
  test::TestHttpServer server;
  server.SetDefault({200, test::ResultPage("[objects]\r\nU,A\r\nU,B\r\n\r\n[primary_keys]\r\nA:Id\r\nB:\r\n\r\n"
                                           "[table_fields]\r\nA#Id#int\r\nB#AId#int\r\n\r\n")});
  test::TempDir dir;
  const std::filesystem::path file = dir / "old.svg";
  CliResult r = RunCli({"--url", server.Url(), "--user", "u", "diagram", file.string()}, {}, "secret");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "this gateway does not send foreign keys")) << r.err;
  const auto content = ReadDiagramSvg(ReadFileBytes(file));
  EXPECT_EQ(content.Tables, (std::set<std::string>{"A", "B"}));
  EXPECT_TRUE(content.Edges.empty());
}

}  // namespace
}  // namespace dorvan::e2e
