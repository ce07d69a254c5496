// The public install scripts sent whole through exec_sql on the embedded
// page: the tables they create hold SQL Server's row counts, and the batches
// that fail are the ones the page refuses by name.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sqlite_file.h"
#include "support/gateway_process.h"
#include "support/page_post.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

const std::filesystem::path kSamples = std::filesystem::path(DORVAN_SAMPLES_DIR) / "tsql";

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The failure lines of an answer ("batch at line ...: message").
std::vector<std::string> FailedBatches(const std::string& answer) {
  std::vector<std::string> out;
  std::string rest = StartsWith(answer, "error: ") ? answer.substr(7) : std::string();
  for (const auto& line : Split(rest, "\r\n"))
    if (StartsWith(line, "batch at line ")) out.push_back(line);
  return out;
}

// The first cell of the first data row of an open_sql answer.
std::string FirstCell(const std::string& body) {
  const size_t row = body.find("<tr><td>1<td>");
  if (row == std::string::npos) return body;
  std::string cell = body.substr(row + 13);
  return cell.substr(0, cell.find_first_of("<"));
}

class InstallScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  // Runs the script on a new database; gives the failed batches.
  std::vector<std::string> Install(const std::string& file, const std::filesystem::path& script) {
    file_ = file;
    MakeDb(gw_.folder() / file_, "");
    PageReply reply =
        PostToPage(gw_.EmbeddedUrl(), "exec_sql", "Data Source=" + file_, {{"sql", ReadFile(kSamples / script)}}, 600);
    EXPECT_TRUE(reply.transportOk) << reply.transportError;
    const size_t p = reply.body.find("<br>\r\n");
    const std::string answer = p == std::string::npos ? reply.body : reply.body.substr(p + 6);
    if (!answer.empty() && FailedBatches(answer).empty()) ADD_FAILURE() << answer.substr(0, 2000);
    return FailedBatches(answer);
  }
  std::string Count(const std::string& table) {
    return FirstCell(
        PostToPage(gw_.EmbeddedUrl(), "open_sql", "Data Source=" + file_, {{"sql", "select count(*) from [" + table + "]"}}, 60)
            .body);
  }
  void ExpectCounts(const std::vector<std::pair<std::string, int>>& counts) {
    for (const auto& [table, rows] : counts) EXPECT_EQ(Count(table), std::to_string(rows)) << table;
  }

  GatewayProcess gw_;
  std::string file_;
};

// Every failed batch is refused by name, or stops at a USE of another
// database (which does not exist here, as on SQL Server without it); the
// failures are listed.
void ExpectOnlyRefusals(const std::vector<std::string>& failed) {
  for (const auto& line : failed) {
    const bool otherDatabase =
        line.find("): Database '") != std::string::npos && line.find("' does not exist.") != std::string::npos;
    EXPECT_TRUE(otherDatabase || line.find("not supported on the embedded page: ") != std::string::npos) << line;
    std::cerr << "  " << line.substr(0, 160) << "\n";
  }
}

TEST_F(InstallScripts, Northwind) {
  if (!std::filesystem::exists(kSamples / "northwind/instnwnd.sql")) GTEST_SKIP() << "no samples";
  const auto failed = Install("northwind.db", "northwind/instnwnd.sql");
  ExpectOnlyRefusals(failed);
  ExpectCounts({{"Customers", 91}, {"Orders", 830}, {"Order Details", 2155}, {"Products", 77}, {"Employees", 9},
                {"Categories", 8}, {"Suppliers", 29}, {"Shippers", 3}, {"Territories", 53}, {"Region", 4},
                {"EmployeeTerritories", 49}});
  // Dates written month first ('7/16/1996') are kept as dates: a view that
  // picks a year by them finds its rows.
  // Its views answer with SQL Server's row counts and column names.
  ExpectCounts({{"Invoices", 2155}, {"Current Product List", 69}, {"Products Above Average Price", 25},
                {"Quarterly Orders", 86}, {"Sales Totals by Amount", 66}, {"Order Subtotals", 830},
                {"Product Sales for 1997", 77}, {"Category Sales for 1997", 8}, {"Sales by Category", 77}});
  // More views, each count also read from the rows it is made of: the view
  // and the plain query on its tables agree with SQL Server's count (the
  // customers' and suppliers' rows are distinct, every order's customer and
  // every product's category exists, 21 orders are not shipped).
  const std::pair<const char*, const char*> views[] = {
      {"Customer and Suppliers by City",
       "select (select count(distinct City || '|' || CompanyName || '|' || ifnull(ContactName, '')) from Customers) + "
       "(select count(distinct City || '|' || CompanyName || '|' || ifnull(ContactName, '')) from Suppliers)"},
      {"Alphabetical list of products",
       "select count(*) from Products where Discontinued = 0 and CategoryID in (select CategoryID from Categories)"},
      {"Products by Category",
       "select count(*) from Products where Discontinued = 0 and CategoryID in (select CategoryID from Categories)"},
      {"Orders Qry", "select count(*) from Orders where CustomerID in (select CustomerID from Customers)"},
      {"Order Details Extended",
       "select count(*) from [Order Details] where ProductID in (select ProductID from Products)"},
      {"Summary of Sales by Quarter", "select count(*) from Orders where ShippedDate is not null"},
      {"Summary of Sales by Year", "select count(*) from Orders where ShippedDate is not null"},
  };
  for (const auto& [view, plain] : views)
    EXPECT_EQ(Count(view), FirstCell(PostToPage(gw_.EmbeddedUrl(), "open_sql", "Data Source=" + file_, {{"sql", plain}}, 60)
                                         .body))
        << view;
  ExpectCounts({{"Customer and Suppliers by City", 120}, {"Alphabetical list of products", 69},
                {"Products by Category", 69}, {"Orders Qry", 830}, {"Order Details Extended", 2155},
                {"Summary of Sales by Quarter", 809}, {"Summary of Sales by Year", 809}});
  const std::string invoice = PostToPage(gw_.EmbeddedUrl(), "open_sql", "Data Source=" + file_,
                                         {{"sql", "select top 1 * from Invoices order by OrderID, ProductID"}}, 60)
                                  .body;
  EXPECT_NE(invoice.find("CustomerID"), std::string::npos);
  EXPECT_EQ(invoice.find("CustomerID:1"), std::string::npos);  // named after the join it came through
  EXPECT_NE(invoice.find("Steven Buchanan"), std::string::npos) << invoice.substr(0, 600);
  EXPECT_EQ(FirstCell(PostToPage(gw_.EmbeddedUrl(), "open_sql", "Data Source=" + file_,
                                 {{"sql", "select ShippedDate from Orders where OrderID = 10248"}}, 60)
                          .body),
            "1996-07-16 00:00:00.000");
  std::cerr << "northwind: " << failed.size() << " batches refused\n";
}

TEST_F(InstallScripts, Pubs) {
  if (!std::filesystem::exists(kSamples / "pubs/instpubs.sql")) GTEST_SKIP() << "no samples";
  const auto failed = Install("pubs.db", "pubs/instpubs.sql");
  ExpectOnlyRefusals(failed);
  // authors, publishers and employee check their keys with LIKE's character
  // classes ('[0-9]'); one author's contract is written 3 into a bit.
  ExpectCounts({{"titles", 18}, {"sales", 21}, {"stores", 6}, {"titleauthor", 25}, {"roysched", 86},
                {"discounts", 3}, {"jobs", 14}, {"pub_info", 8}, {"authors", 23}, {"publishers", 8}, {"employee", 43}});
  EXPECT_EQ(FirstCell(PostToPage(gw_.EmbeddedUrl(), "open_sql", "Data Source=" + file_,
                                 {{"sql", "select contract from authors where city = 'Covelo'"}}, 60)
                          .body),
            "True");
  std::cerr << "pubs: " << failed.size() << " batches refused\n";
}

// Schema scripts without rows: every table they make (Sakila's "USE sakila"
// names the database open, a file named sakila.db; AdventureWorksLT's
// SalesOrderDetail has its IDENTITY in a two-column key). The failed
// batches are recorded on standard error.
TEST_F(InstallScripts, SakilaAndAdventureWorksLtSchemas) {
  const std::tuple<const char*, const char*, int> scripts[] = {
      {"sakila/sql-server-sakila-schema.2022-03.sql", "sakila.db", 16},
      {"adventureworkslt/adventureworksLT.sql", "adventureworks.db", 12}};
  for (const auto& [script, file, least] : scripts) {
    if (!std::filesystem::exists(kSamples / script)) continue;
    const auto failed = Install(file, script);
    const std::string tables = FirstCell(PostToPage(gw_.EmbeddedUrl(), "open_sql", "Data Source=" + file_,
                                                    {{"sql", "select count(*) from sqlite_master where type = "
                                                             "'table' and name not like 'sqlite%'"}},
                                                    60)
                                             .body);
    EXPECT_GE(std::atoi(tables.c_str()), least) << script;
    std::cerr << script << ": " << tables << " tables, " << failed.size() << " batches failed\n";
    for (const auto& line : failed) std::cerr << "  " << line.substr(0, 200) << "\n";
  }
}

}  // namespace
