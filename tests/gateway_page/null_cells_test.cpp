// NULL cells through the real gateway on both pages (SQL Server's page over
// the SQLite ODBC driver): a request that asks for them gets the NULL cell
// for every type and keeps an empty text empty; a request that does not gets
// the very answer older gateways gave (stored in data/), byte for byte.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sqlite_file.h"
#include "support/gateway_process.h"
#include "support/page_post.h"
#include "util/null_cells.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

using Cells = std::vector<std::string>;

// The answer from its first result section on: the preamble holds the time.
std::string Tables(const std::string& body) {
  const size_t at = body.find("\r\n[table1]\r\n");
  return at == std::string::npos ? body : body.substr(at);
}

// The data rows of the first table, each as its cells after the row number.
std::vector<Cells> Rows(const std::string& body) {
  std::string table = Tables(body);
  table = table.substr(0, table.find("</table>"));
  std::vector<Cells> rows;
  for (size_t at = table.find("<tr><td>"); at != std::string::npos;) {
    const size_t next = table.find("<tr><td>", at + 1);
    std::string row = table.substr(at + 8, next == std::string::npos ? std::string::npos : next - at - 8);
    Cells cells = Split(row, "<td>");
    cells.erase(cells.begin());
    rows.push_back(cells);
    at = next;
  }
  return rows;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class NullCells : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  struct Page {
    const char* name;
    bool embedded;
  };
  static constexpr Page kPages[] = {{"embedded", true}, {"SQL Server", false}};

  // NULL and empty in a text, a number, a date and a binary column; a text
  // that reads like the NULL cell; plain values.
  static constexpr const char* kTable =
      "create table N(t nvarchar(20), n int, d datetime, b varbinary(8));"
      "insert into N values (null, null, null, null);"
      "insert into N values ('', '', '', X'');"
      "insert into N values ('<dorvan:null>', 5, '2024-01-02 03:04:05', X'01');";

  std::string Ask(const Page& page, bool withField) {
    const std::string file = std::string(page.embedded ? "e" : "m") + std::to_string(++files_) + ".db";
    MakeDb(gw_.folder() / file, kTable);
    const std::string connection =
        page.embedded ? "Data Source=" + file : "Data Source=.;Initial Catalog=" + (gw_.folder() / file).string();
    PageFields fields{{"sql", "select t, n, d, b from N"}};
    if (withField) fields.emplace_back(std::string(kNullCellsField), std::string(kNullCellsOn));
    PageReply reply = PostToPage(page.embedded ? gw_.EmbeddedUrl() : gw_.Url(), "open_sql", connection, fields, 60);
    EXPECT_TRUE(reply.transportOk) << reply.transportError;
    return reply.body;
  }

  GatewayProcess gw_{"<?xml version=\"1.0\"?>\n<configuration><appSettings><add key=\"odbc_driver\" "
                     "value=\"SQLite3\"/></appSettings><connectionStrings/></configuration>\n"};
  int files_ = 0;
};

TEST_F(NullCells, AskedForTheyAreMarkedForEveryTypeAndEmptyStaysEmpty) {
  const std::string null(kNullCell);
  for (const Page& page : kPages) {
    struct Case {
      bool withField;
      Cells nulls;
    } cases[] = {{true, {null, null, null, null}}, {false, {"", "", "", ""}}};
    for (const auto& c : cases) {
      std::vector<Cells> rows = Rows(Ask(page, c.withField));
      ASSERT_EQ(rows.size(), 3u) << page.name;
      EXPECT_EQ(rows[0], c.nulls) << page.name << (c.withField ? " with" : " without") << " the field";
      // Empty values stay empty cells either way (the binary one shows as binary).
      EXPECT_EQ(rows[1], (Cells{"", "", "", "(binary)"})) << page.name;
      EXPECT_EQ(rows[2][0], "&lt;dorvan:null&gt;") << page.name << ": a text is never the NULL cell";
    }
  }
}

// Without the field the answer is what it was before NULL cells existed.
TEST_F(NullCells, WithoutTheFieldTheAnswerIsTheStoredOne) {
  for (const Page& page : kPages) {
    const std::string path =
        std::string(DORVAN_GATEWAY_TEST_DATA) + "/null_cells_" + (page.embedded ? "embedded" : "mssql") + ".txt";
    const std::string got = Tables(Ask(page, false));
    if (std::getenv("DORVAN_RECORD_ANSWERS")) std::ofstream(path, std::ios::binary) << got;
    EXPECT_EQ(got, ReadFile(path)) << page.name;
  }
}

}  // namespace
