// Loading a parsed result of 5000 rows x 20 columns into the dataset: cells per
// second and bytes of memory per cell, against the size of the cell text.
// Goals: at least 50 million cells per second; at most 3 times the text size.
// Given a real answer's file (road_bench leaves one: road_answer.html), its
// "[table1]" is loaded too.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "gateway_client/result_page.h"
#include "util/files.h"

int main(int argc, char** argv) {
  using namespace dorvan;
  const int rows = 5000;
  // A typical mix: the row number, whole numbers, texts of several lengths,
  // dates, decimals and a flag.
  std::string header = "AutoRowId:int";
  // Nineteen typed columns follow AutoRowId, so the header names 20 columns in all, each as
  // NAME:TYPE with extra type parts after further colons.
  const char* types[] = {"int",        "int",          "bigint",       "int",          "int",
                         "nvarchar:50", "nvarchar:100", "nvarchar:20",  "varchar:30",   "nvarchar:200",
                         "nvarchar:10", "nvarchar:40",  "nvarchar:MAX", "datetime",     "datetime",
                         "datetime",    "decimal:18:2", "money",        "bit"};
  // Each column is joined with a leading "<td>"; for example c = 12 appends
  // "<td>c12:nvarchar:MAX".
  for (int c = 0; c < 19; ++c) header += "<td>c" + std::to_string(c) + ":" + types[c];
  std::vector<std::string> lines{header};
  size_t textBytes = 0;
  for (int r = 1; r <= rows; ++r) {
    // Twenty cells a row, one per header column; some cells are empty on certain rows, e.g. column
    // 10 whenever r % 5 == 0 and the "note" column whenever r % 4 == 0, so empty cells are loaded
    // too.
    std::vector<std::string> cells = {
        std::to_string(r),
        std::to_string(r * 7),
        std::to_string(100000 + r),
        std::to_string(9000000000LL + r),
        std::to_string(r % 17),
        std::to_string(r % 3),
        "Customer " + std::to_string(r),
        "Some street name " + std::to_string(r % 300) + ", building B",
        "city" + std::to_string(r % 50),
        "CODE-" + std::to_string(r % 999),
        r % 5 ? "A longer description of the item with a few words in it, number " + std::to_string(r) : "",
        "x" + std::to_string(r % 10),
        "mail" + std::to_string(r) + "@example.org",
        r % 4 ? "note &lt;b&gt; with escapes<dorvan:ln>second line" : "",
        "2012-01-09 11:52:42.123",
        "2020-12-31 00:00:00.000",
        r % 7 ? "2001-02-03 04:05:06.007" : "",
        std::to_string(r) + ".25",
        "12.5000",
        r % 2 ? "True" : "False",
    };
    std::string line;
    for (size_t c = 0; c < cells.size(); ++c) {
      // Separators go between cells only, so the "<td>" bytes are not counted in textBytes.
      if (c) line += "<td>";
      line += cells[c];
      textBytes += cells[c].size();
    }
    lines.push_back(std::move(line));
  }
  // Includes the row-number column: 20 × 5000 = 100000 cells.
  const double cells = 20.0 * rows;

  double best = 1e9;
  // A new dataset each round so every load starts empty; the fastest of the 20 rounds is kept to
  // filter out machine noise.
  for (int i = 0; i < 20; ++i) {
    TDataSet ds;
    auto t0 = std::chrono::steady_clock::now();
    ds.LoadFromSl_HtmlTd(lines);
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }

  // Free heap is returned first so that the uordblks difference reflects only what the one loaded
  // dataset holds. It is allocated with new and deleted only after both readings and MemoryBytes,
  // so none of its memory is released before the measurement.
  malloc_trim(0);
  size_t before = mallinfo2().uordblks;
  auto* ds = new TDataSet;
  ds->LoadFromSl_HtmlTd(lines);
  size_t after = mallinfo2().uordblks;
  size_t used = after - before;

  std::printf("dataset load: %d rows x 20 columns = %.0f cells\n", rows, cells);
  std::printf("  best of 20: %.2f ms, %.2f M cells/s (goal >= 50)\n", best * 1e3, cells / best / 1e6);
  std::printf("  cell text: %zu bytes (%.1f per cell)\n", textBytes, textBytes / cells);
  std::printf("  dataset memory: %zu bytes (%.1f per cell), %.2f x the cell text (target <= 3)\n",
              used, used / cells, double(used) / textBytes);
  std::printf("  dataset's own estimate: %zu bytes\n", ds->MemoryBytes());
  delete ds;

  if (argc > 1) {
    std::vector<std::string> tables;
    std::vector<std::vector<std::string>> data;
    // Fills two parallel vectors: section names in tables and each section's lines at the same
    // index in data.
    ParseAllTables(ReadTextWithRetry(argv[1]), tables, data);
    const std::vector<std::string>* table = nullptr;
    for (size_t i = 0; i < tables.size(); ++i) {
      // If the name appears more than once, the last match wins.
      if (tables[i] == "[table1]") table = &data[i];
    }
    // Fewer than two lines means a header with no rows, which is treated the same as a missing
    // table.
    if (!table || table->size() < 2) {
      std::fprintf(stderr, "no [table1] in %s\n", argv[1]);
      return 1;
    }
    double realBest = 1e9;
    TDataSet real;
    // Unlike the timing above, the same dataset is reloaded each round.
    for (int i = 0; i < 20; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      real.LoadFromSl_HtmlTd(*table);
      realBest = std::min(realBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // Computed in double so that a large row count times the column count cannot overflow an int.
    const double realCells = double(real.RecordCount()) * real.FieldCount();
    std::printf("real answer %s: %d rows x %d columns, best of 20: %.2f ms, %.2f M cells/s (goal >= 50)\n", argv[1],
                real.RecordCount(), real.FieldCount(), realBest * 1e3, realCells / realBest / 1e6);
  }
  return 0;
}
