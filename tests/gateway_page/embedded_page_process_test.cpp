// The schema and structure modes through the real dorvan-gateway over HTTP:
// answers, refusals that leave the database alone, and a server that keeps
// serving.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/gateway_process.h"
#include "support/page_post.h"
#include "support/shared_gateway.h"
#include "util/scramble.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

// Each test posts a form to the embedded page of one gateway that the whole suite shares through
// gw, so databases written here outlive a single test.
class EmbeddedPageProcessTest : public SharedGateway<EmbeddedPageProcessTest> {
 protected:
  static void SetUpTestSuite() {
    SharedGateway::SetUpTestSuite();
    // Written once per suite as an empty file, which SQLite opens as an empty database; the tables
    // the schema test makes stay in it.
    gw->dir().Write("shop.db", "");
  }
  static std::string Post(const std::string& mode,
                          std::vector<std::pair<std::string, std::string>> fields = {}) {
    std::string out = PostToPage(gw->EmbeddedUrl(), mode, "Data Source=shop.db", fields, 30).body;
    // Drops everything up to and including the first "<br>\r\n" (6 characters), so
    // "head<br>\r\nbody" gives "body"; an answer without that mark, like the error strings below,
    // comes back whole.
    auto p = out.find("<br>\r\n");
    return p == std::string::npos ? out : out.substr(p + 6);
  }
};

TEST_F(EmbeddedPageProcessTest, SchemaModesAndRefusals) {
  // Two statements on separate lines with a comment line between them; "" means both ran.
  EXPECT_EQ(Post("exec_sql", {{"sql", "create table [Or'ders] (Id integer primary key, Name nvarchar(20))"
                                      "\r\n--new command\r\ninsert into [Or'ders] (Name) values (N'a')"}}),
            "");
  // The integer primary key is listed as int and the nvarchar length is kept.
  EXPECT_EQ(Post("get_db_objects"),
            "[objects]\r\nU,Or'ders\r\n\r\n[primary_keys]\r\nOr'ders:Id\r\n\r\n"
            "[table_fields]\r\nOr'ders#Id#int\r\nOr'ders#Name#nvarchar(20)\r\n\r\n[foreign_keys]\r\n\r\n");
  EXPECT_EQ(Post("get_table_schema2", {{"table_name", "[Or'ders]"}}),
            "\r\n[table1]\r\nId:int:REQ:IDENT:PK\tName:nvarchar:20");
  EXPECT_EQ(Post("get_object_text", {{"object_name", "nope"}}), "error: object not found: nope");
  // The whole text after the second "|" is taken as the type, so the trailing "; drop table x" is
  // refused with it and the next schema still shows Name as nvarchar.
  EXPECT_EQ(Post("open_sql", {{"sql", "dorvan change_column_type Or'ders|Name|int; drop table x"}}),
            "error: invalid column type: int; drop table x");
  // The N prefix is dropped in the stored default, shown as DEF='none' below.
  EXPECT_EQ(Post("open_sql", {{"sql", "dorvan set_default Or'ders|Name|N'none'"}}), "");
  EXPECT_EQ(Post("get_table_schema2", {{"table_name", "Or'ders"}}),
            "\r\n[table1]\r\nId:int:REQ:IDENT:PK\tName:nvarchar:20:DEF='none'");
  std::string rows = Post("open_sql", {{"sql", "select Name from [Or'ders]"}});
  EXPECT_NE(rows.find("<tr><td>1<td>a</table>"), std::string::npos) << rows;
}

// SQLite's foreign-key list through the real gateway: a two-column key that
// names no parent columns gets the parent's primary key in key order (not
// column order), a parent written in another case its own spelling, a
// self-reference, and names holding "#" and "%".
TEST_F(EmbeddedPageProcessTest, ObjectsListHasTheForeignKeys) {
  // A database of its own, so shop.db's tables do not show in this list.
  gw->dir().Write("keys.db", "");
  auto post = [](const std::string& mode, std::vector<std::pair<std::string, std::string>> fields = {}) {
    std::string out = PostToPage(gw->EmbeddedUrl(), mode, "Data Source=keys.db", fields, 30).body;
    auto p = out.find("<br>\r\n");
    return p == std::string::npos ? out : out.substr(p + 6);
  };
  ASSERT_EQ(post("exec_sql",
                 {{"sql",
                   "create table Orders (Id int not null, Region nchar(2) not null, primary key (Region, Id))\r\n"
                   "create table [Order Lines] (OrderId int, Region nchar(2), LineNo int, "
                   "constraint FK_Lines foreign key (Region, OrderId) references orders)\r\n"
                   "create table Employees (Id integer primary key, Boss int references Employees(Id))\r\n"
                   "create table [Odd#T%] ([c#1] int references Orders(Id))"}}),
            "");
  const std::string answer = post("get_db_objects");
  const size_t at = answer.find("[foreign_keys]");
  ASSERT_NE(at, std::string::npos) << answer;
  // "#" separates fields, so names holding it or "%" come back percent-encoded; the last field is
  // the column's place in the key, and the FK_Lines constraint is listed as FK_Order Lines_1.
  EXPECT_EQ(answer.substr(at),
            "[foreign_keys]\r\n"
            "FK_Employees_1#Employees#Boss#Employees#Id#1\r\n"
            "FK_Odd%23T%25_1#Odd%23T%25#c%231#Orders#Id#1\r\n"
            "FK_Order Lines_1#Order Lines#Region#Orders#Region#1\r\n"
            "FK_Order Lines_1#Order Lines#OrderId#Orders#Id#2\r\n\r\n");
}

}  // namespace
