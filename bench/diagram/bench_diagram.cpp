// The schema diagram of a generated schema (300 tables of 8 columns, one or
// two foreign keys each, every tenth of two columns, a few tables without
// any): the diagram of the cache, its layout into SVG and the file written,
// each the median of DORVAN_BENCH_RUNS runs (default 3), and the peak memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../common/bench_runs.h"
#include "diagram/schema_diagram.h"
#include "util/files.h"

namespace {

using namespace dorvan;
using Clock = std::chrono::steady_clock;

// On Linux ru_maxrss is a high-water mark in kilobytes, so the later reading can never be smaller
// than peakBefore.
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string TableName(int i) {
  char name[32];
  // Three-digit zero padding, e.g. i = 7 gives "Table007"; wider numbers just grow.
  std::snprintf(name, sizeof name, "Table%03d", i);
  return name;
}

// Seeded, so every run and every invocation builds the same schema and the same foreign keys.
TSchemaCache GeneratedSchema(int tables) {
  std::mt19937 random(39);
  TSchemaCache cache;
  cache.ForeignKeysKnown = true;
  const char* const types[] = {"int", "nvarchar(50)", "datetime", "decimal(18,2)", "bit", "nvarchar(200)"};
  for (int i = 0; i < tables; ++i) {
    const std::string name = TableName(i);
    cache.Objects.push_back({"T", name});
    // Tables 0, 10, 20 and so on get the primary key (Id, Part); each foreign key below matches
    // the key of the table it points to.
    const bool twoColumnKey = i % 10 == 0;
    cache.Fields.push_back({name, "Id", "int"});
    cache.Fields.push_back({name, "Part", "int"});
    cache.Fields.push_back({name, "ParentId", "int"});
    cache.Fields.push_back({name, "ParentPart", "int"});
    cache.Fields.push_back({name, "OtherId", "int"});
    for (int c = 0; c < 3; ++c) cache.Fields.push_back({name, "Value" + std::to_string(c), types[(i + c) % 6]});
    cache.PrimaryKeys.push_back({name, twoColumnKey ? "Id,Part" : "Id"});
    // Every fifteenth table stands alone.
    if (i == 0 || i % 15 == 7) continue;
    // Parents are always earlier tables, so the references form no cycles.
    const int parent = static_cast<int>(random() % static_cast<unsigned>(i));
    std::vector<std::pair<std::string, std::string>> columns{{"ParentId", "Id"}};
    // A parent with a two-column key, e.g. parent 20, needs both columns: (ParentId, ParentPart)
    // -> (Id, Part).
    if (parent % 10 == 0) columns.push_back({"ParentPart", "Part"});
    cache.ForeignKeys.push_back({"FK_" + name + "_1", name, TableName(parent), columns});
    if (i % 2 == 0) {
      const int other = static_cast<int>(random() % static_cast<unsigned>(i));
      // The second key uses a single column, so it is dropped when the chosen table has a
      // two-column key.
      if (other % 10 != 0)
        cache.ForeignKeys.push_back({"FK_" + name + "_2", name, TableName(other), {{"OtherId", "Id"}}});
    }
  }
  return cache;
}

// Takes the upper middle value for an even count: with 4 runs it returns the sorted value at index
// 2.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  // Non-numeric or non-positive arguments give 0 from atoi or fall below 1, and max turns them
  // into one table.
  const int tables = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int runs = bench::RunsFromEnv(3);
  const TSchemaCache cache = GeneratedSchema(tables);
  // A second argument keeps the last SVG there to look at.
  const bool keep = argc > 2;
  const std::filesystem::path file =
      keep ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "bench_diagram.svg";
  const long peakBefore = PeakKb();

  std::vector<double> ofCache, layout, write, total;
  size_t svgBytes = 0, edges = 0;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = Clock::now();
    const TSchemaDiagram diagram = DiagramOfCache(cache, false);
    const auto t1 = Clock::now();
    const std::string svg = DiagramSvg(diagram);
    const auto t2 = Clock::now();
    WriteFileBytes(file, svg);
    const auto t3 = Clock::now();
    ofCache.push_back(Ms(t0, t1));
    layout.push_back(Ms(t1, t2));
    write.push_back(Ms(t2, t3));
    total.push_back(Ms(t0, t3));
    // Overwritten each run, so the SVG size and edge count printed are those of the last run.
    svgBytes = svg.size();
    edges = diagram.Edges.size();
  }
  // The temporary SVG is removed; a named second argument keeps it.
  if (!keep) std::filesystem::remove(file);
  std::printf("schema: %d tables, %zu foreign keys, %zu columns; SVG %.1f kB; %d runs (median)\n", tables, edges,
              cache.Fields.size(), svgBytes / 1024.0, runs);
  std::printf("diagram of the cache %.1f ms, layout and SVG %.1f ms, file written %.1f ms, total %.1f ms\n",
              Median(ofCache), Median(layout), Median(write), Median(total));
  std::printf("peak memory %.1f MB (%.1f MB before the first diagram)\n", PeakKb() / 1024.0, peakBefore / 1024.0);
  return 0;
}
