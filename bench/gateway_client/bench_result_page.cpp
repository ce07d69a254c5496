// Parsing speed of a result page: NormalizeHtmlTables + ParseAllTables over an
// open_sql answer of 5000 rows x 20 columns (about 2 MB), and over a real
// answer when its file is given (road_bench leaves one: road_answer.html).
// Prints MB/s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gateway_client/result_page.h"
#include "util/files.h"

namespace {

// tables and data are output parameters, refilled each round, so after the call main can check the
// last parse.
double BestSeconds(const std::string& page, int rounds, std::vector<std::string>& tables,
                   std::vector<std::vector<std::string>>& data) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    dorvan::ParseAllTables(page, tables, data);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

// The reader open_sql runs: sections and lines as views into the answer.
double BestSecondsInPlace(const std::string& page, int rounds) {
  // Declared outside the loop, so every round parses into the same containers.
  std::vector<std::string> tables;
  std::vector<std::vector<std::string_view>> data;
  std::string storage;
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    dorvan::ParsePage(page, storage, tables, data);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = 5000, cols = 20;
  // Four header sections before [table1]; the header row's AutoRowId plus the 19 columns added
  // below gives 20 columns.
  std::string page =
      "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n\r\n[sql server version]\r\nSQLite 3\r\n\r\n"
      "[timestamp]\r\n2024-01-02 03:04:05.678\r\n\r\n[database]\r\nmain\r\n<br>\r\n\r\n[table1]\r\n"
      "<table><tr style='background-color: #aaaaff'><td>AutoRowId:int";
  for (int c = 1; c < cols; ++c) page += "<td>column_" + std::to_string(c) + ":nvarchar:50";
  for (int r = 1; r <= rows; ++r) {
    page += "<tr><td>" + std::to_string(r);
    // Each value carries escaped angle brackets, so the parse also handles entities.
    for (int c = 1; c < cols; ++c) page += "<td>value " + std::to_string(r * 31 + c) + " &lt;x&gt;";
  }
  page += "</table>\r\n";

  std::vector<std::string> tables;
  std::vector<std::vector<std::string>> data;
  const int rounds = 50;
  double best = BestSeconds(page, rounds, tables, data);
  // Five sections are expected: the four header sections and [table1]. The table's lines are its
  // header row plus 5000 rows, so 5001.
  if (data.size() != 5 || data[4].size() != static_cast<size_t>(rows + 1)) {
    std::fprintf(stderr, "unexpected parse result\n");
    return 1;
  }
  // Sizes use MB of 10^6 bytes, so the printed MB/s is mb / best.
  double mb = page.size() / 1e6;
  std::printf("result page: %.2f MB, %d rows x %d columns\n", mb, rows, cols);
  std::printf("NormalizeHtmlTables + ParseAllTables: best of %d: %.3f ms, %.0f MB/s (goal >= 1000 MB/s)\n", rounds,
              best * 1e3, mb / best);
  best = BestSecondsInPlace(page, rounds);
  std::printf("ParsePage (in place, as open_sql reads): best of %d: %.3f ms, %.0f MB/s (goal >= 1000 MB/s)\n", rounds,
              best * 1e3, mb / best);
  if (argc > 1) {
    // The answer as the client holds it: without the file's byte-order mark.
    const std::string real = dorvan::ReadTextWithRetry(argv[1]);
    best = BestSeconds(real, rounds, tables, data);
    std::printf("real answer %s: %.2f MB, ParseAllTables best of %d: %.3f ms, %.0f MB/s\n", argv[1],
                real.size() / 1e6, rounds, best * 1e3, real.size() / 1e6 / best);
    best = BestSecondsInPlace(real, rounds);
    std::printf("real answer, ParsePage: best of %d: %.3f ms, %.0f MB/s\n", rounds, best * 1e3,
                real.size() / 1e6 / best);
    // The answer checks that run before the parse.
    double checks = 1e9;
    for (int i = 0; i < rounds; ++i) {
      // Each round works on a new copy made before the clock starts, so every round checks the
      // file's original text and the copy is not timed.
      std::string copy = real;
      auto t0 = std::chrono::steady_clock::now();
      dorvan::CheckReply(copy, false);
      checks = std::min(checks, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("answer checks on the real answer: best of %d: %.3f ms, %.0f MB/s\n", rounds, checks * 1e3,
                real.size() / 1e6 / checks);
  }
  return 0;
}
