// Parsing speed of a result page: NormalizeHtmlTables + ParseAllTables over an
// open_sql answer of 5000 rows x 20 columns (about 2 MB). Prints MB/s.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gateway_client/result_page.h"

int main() {
  const int rows = 5000, cols = 20;
  std::string page =
      "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n\r\n[sql server version]\r\nSQLite 3\r\n\r\n"
      "[timestamp]\r\n2024-01-02 03:04:05.678\r\n\r\n[database]\r\nmain\r\n<br>\r\n\r\n[table1]\r\n"
      "<table><tr style='background-color: #aaaaff'><td>AutoRowId:int";
  for (int c = 1; c < cols; ++c) page += "<td>column_" + std::to_string(c) + ":nvarchar:50";
  for (int r = 1; r <= rows; ++r) {
    page += "<tr><td>" + std::to_string(r);
    for (int c = 1; c < cols; ++c) page += "<td>value " + std::to_string(r * 31 + c) + " &lt;x&gt;";
  }
  page += "</table>\r\n";

  std::vector<std::string> tables;
  std::vector<std::vector<std::string>> data;
  const int rounds = 50;
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    dorvan::ParseAllTables(page, tables, data);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  if (data.size() != 5 || data[4].size() != static_cast<size_t>(rows + 1)) {
    std::fprintf(stderr, "unexpected parse result\n");
    return 1;
  }
  double mb = page.size() / 1e6;
  std::printf("result page: %.2f MB, %d rows x %d columns\n", mb, rows, cols);
  std::printf("NormalizeHtmlTables + ParseAllTables: best of %d: %.3f ms, %.0f MB/s (target >= 200 MB/s)\n", rounds,
              best * 1e3, mb / best);
  return 0;
}
