// The work of one keystroke: the analysis of the statement at the caret and
// the completion list, for a caret at the end of a 2,000-line script against
// a schema cache of 5,000 columns. Prints the best and the median time; a
// keystroke must stay within 4 ms. The typing figures run one analysis per
// keystroke on a kept context, as the editor does, with the text as typed;
// beside it a fresh context per keystroke, and a kept one whose text was
// another just before (a paste).
//
//   bench_completion [SAMPLES_FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "completion/completion_list.h"
#include "completion/sql_context.h"

namespace fs = std::filesystem;
using namespace dorvan::completion;

namespace {

std::string ReadAll(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// 250 tables of 20 columns; the script's tables among them.
TMemorySchema Schema() {
  TMemorySchema schema;
  for (int t = 0; t < 250; ++t) {
    const std::string name = t == 0 ? "Customers" : t == 1 ? "Orders" : "Table" + std::to_string(t);
    schema.AddObject("T", name);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (int c = 0; c < 20; ++c)
      schema.AddField(lower, "Column" + std::to_string(c), c % 2 ? "int" : "nvarchar(50)");
  }
  return schema;
}

void Measure(const char* what, const std::string& text, const TMemorySchema& schema) {
  std::vector<double> ms;
  TSqlContext context;
  size_t rows = 0;
  for (int i = 0; i < 60; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    context.ParseSql_All(text, text.size(), {}, schema);
    TCompletionList list = PrepareAutocomplete_ListView(context, schema);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    rows = list.Rows.size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s %6zu lines %8zu bytes %5zu rows  best %7.3f ms  median %7.3f ms\n", what, Lines(text),
              text.size(), rows, ms.front(), ms[ms.size() / 2]);
}

// Types `typed` at the end of `text`, one character a keystroke, and then
// deletes it again: the analysis and the list after every key, on one kept
// context. Alternates with a fresh analysis of the same text (a new context
// per key) and with a kept context that analysed another text before, key
// by key.
void MeasureTyping(const char* what, const std::string& text, const std::string& typed, const TMemorySchema& schema) {
  std::vector<std::string> keys;
  for (size_t n = 1; n <= typed.size(); ++n) keys.push_back(text + typed.substr(0, n));
  for (size_t n = typed.size(); n-- > 0;) keys.push_back(text + typed.substr(0, n));
  std::vector<double> kept, fresh, replaced;
  TSqlContext context, other;
  const std::string elsewhere = "select 1";
  for (int round = 0; round < 6; ++round) {
    for (const std::string& key : keys) {
      auto t0 = std::chrono::steady_clock::now();
      context.ParseSql_All(key, key.size(), {}, schema);
      PrepareAutocomplete_ListView(context, schema);
      kept.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      TSqlContext once;
      t0 = std::chrono::steady_clock::now();
      once.ParseSql_All(key, key.size(), {}, schema);
      PrepareAutocomplete_ListView(once, schema);
      fresh.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      // A kept context that analysed another text before (a paste).
      other.ParseSql_All(elsewhere, elsewhere.size(), {}, schema);
      t0 = std::chrono::steady_clock::now();
      other.ParseSql_All(key, key.size(), {}, schema);
      PrepareAutocomplete_ListView(other, schema);
      replaced.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  auto line = [&](const char* how, std::vector<double> ms) {  // sorted copy
    std::sort(ms.begin(), ms.end());
    std::printf("  %-20s %4zu keys  best %7.3f ms  median %7.3f ms  p90 %7.3f ms  max %7.3f ms\n", how, ms.size(), ms.front(), ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], ms.back());
  };
  // Each keystroke's best of its rounds: the slowest of them is the worst
  // keystroke with the machine's noise taken out.
  auto worst = [&](const std::vector<double>& ms) {
    double slowest = 0;
    size_t at = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
      double best = ms[k];
      for (size_t r = 1; r < ms.size() / keys.size(); ++r) best = std::min(best, ms[r * keys.size() + k]);
      if (best > slowest) slowest = best, at = k;
    }
    std::printf("    slowest keystroke, best of its rounds: %7.3f ms (key %zu of %zu)\n", slowest, at + 1, keys.size());
  };
  std::printf("%s, typing \"%s\" and deleting it:\n", what, typed.c_str());
  line("kept context", kept);
  worst(kept);
  line("fresh context", fresh);
  worst(fresh);
  line("kept, text replaced", replaced);
  worst(replaced);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path samples = argc > 1 ? fs::path(argv[1]) : fs::path(DORVAN_SAMPLES_DIR);
  std::string queries;
  for (const char* f : {"tsql/queries/dp-080/module03-demos.sql", "tsql/queries/dp-080/module04-demos.sql"})
    queries += ReadAll(samples / f) + "\n";
  if (Lines(queries) == 0) {
    std::fprintf(stderr, "bench_completion: no sample queries under %s\n", samples.string().c_str());
    return 1;
  }
  const TMemorySchema schema = Schema();
  const std::string tail = "select * from Orders o join Customers c on o.Column1 = c.Column1 where c.";

  // Many statements, the caret in the last one.
  std::string script;
  while (Lines(script) < 2000) script += queries;
  Measure("2,000-line script, caret in its last query", script + tail, schema);

  // One statement of 2,000 lines: the worst case, all of it is analysed.
  std::string one = "select * from Orders o join Customers c on o.Column1 = c.Column1 where 1 = 1\n";
  while (Lines(one) < 2000) one += "  and (c.Column3 like N'%x%' or o.Column5 in (select Column5 from Table7 t where t.Column2 = 4))\n";
  Measure("one 2,000-line statement, caret at its end", one + "and c.", schema);
  MeasureTyping("one 2,000-line statement", one, "and c.Column3 = x.", schema);
  MeasureTyping("2,000-line script", script, "select * from Orders o where o.", schema);
  return 0;
}
