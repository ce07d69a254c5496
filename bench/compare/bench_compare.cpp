// Compares two schema scripts of 2,000 objects each (1,000 tables of 20
// columns, 1,000 procedures of 100 lines; one object in ten differs) and
// prints how long each step takes, then the median CPU time of the runs and
// their spread (DORVAN_BENCH_RUNS, default 5). Goal: 0.25 s of CPU time.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "../common/bench_runs.h"
#include "../common/schema_block.h"
#include "compare/compare_engine.h"
#include "compare/update_script.h"
#include "util/text.h"

namespace {

using dorvan::bench::SchemaBlock;

std::string Script(bool right) {
  std::string s = "[Database Collation]\r\nSQL_Latin1_General_CP1_CI_AS\r\n[User]\r\ndbo (id=1)\r\n\r\n";
  for (int t = 0; t < 1000; ++t) {
    std::string body;
    for (int c = 0; c < 20; ++c) {
      body += "Column" + std::to_string(c) + " nvarchar(" + std::to_string(right && t % 10 == 0 && c == 5 ? 80 : 40) +
              ") NULL COLLATE SQL_Latin1_General_CP1_CI_AS\r\n";
    }
    body += "\r\nPRIMARY KEY: Column0\r\n";
    s += SchemaBlock("Table" + std::to_string(t), "Table", body);
  }
  for (int p = 0; p < 1000; ++p) {
    // Each procedure is this header plus 98 steps of two lines each: a comment and a select.
    std::string body = "CREATE PROCEDURE [dbo].[Proc" + std::to_string(p) + "] @a int = NULL, @b varchar(20) = 'x'\r\nAS\r\n";
    for (int l = 0; l < 98; ++l) {
      body += "  -- step " + std::to_string(l) + "\r\n";
      body += "  select a, b, c from Table" + std::to_string(l) + " where a = @a and b = " +
              std::to_string(right && p % 10 == 0 && l == 50 ? 2 : 1) + "\r\n";
    }
    s += SchemaBlock("Proc" + std::to_string(p), "Stored Procedure", body);
  }
  return s;
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main() {
  using clock = std::chrono::steady_clock;
  std::string left = Script(false), right = Script(true);
  std::printf("scripts: %zu + %zu bytes\n", left.size(), right.size());
  std::vector<double> cpu;
  const int runs = dorvan::bench::RunsFromEnv(5);
  for (int run = 0; run < runs; ++run) {
    // std::clock measures this process's CPU time for the whole run, and steady_clock measures the
    // wall time of each step.
    std::clock_t cpu0 = std::clock();
    auto t0 = clock::now();
    auto leftLines = dorvan::SplitTextLines(left), rightLines = dorvan::SplitTextLines(right);
    auto t1 = clock::now();
    dorvan::compare::TDdlComparison c;
    c.Compare(leftLines, rightLines);
    auto t2 = clock::now();
    // An empty filter lists every object, and the tree is built from that full list.
    auto listed = c.Filter({});
    auto tree = dorvan::compare::BuildTree(listed);
    auto t3 = clock::now();
    auto script = dorvan::compare::BuildSyncScript(c, dorvan::compare::TScriptDirection::ToRight);
    auto t4 = clock::now();
    double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    int modified = 0;
    // Adds one for each merged object whose state is Modified, since the bool converts to 0 or 1.
    for (const auto* o : c.Merged()) modified += dorvan::compare::StateOf(*o) == dorvan::compare::TObjectState::Modified;
    std::printf("run %d: lines %.1f ms, cut+merge+forms %.1f ms, filter+tree %.1f ms, script %.1f ms; "
                "total %.1f ms, CPU time %.1f ms (%zu objects, %d modified, %d scripted, %zu not scripted)\n",
                run + 1, Ms(t0, t1), Ms(t1, t2), Ms(t2, t3), Ms(t3, t4), Ms(t0, t4), cpuMs, c.Merged().size(), modified,
                script.Scripted, script.NotScripted.size());
    cpu.push_back(cpuMs);
  }
  // After sorting, cpu[size/2] is the middle run for an odd count and the upper of the two middle
  // ones for an even count: runs of 10, 11, 12 and 13 ms report 12.
  std::sort(cpu.begin(), cpu.end());
  std::printf("CPU time: median %.1f ms (%.1f..%.1f) over %d runs\n", cpu[cpu.size() / 2], cpu.front(), cpu.back(), runs);
  return 0;
}
