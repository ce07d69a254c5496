// The whole road of a large result, printed: open_sql of 5000 rows x 10
// columns from an SQLite file through TGatewaySession -> dorvan-gateway ->
// SQLite -> result page -> client parse -> typed dataset, against
// `sqlite3 -separator` printing the same rows, measured alternately in one run.
//
// The embedded page stops at its row cap of 3000, so the 5000 rows go through
// the SQL Server page over the SQLite ODBC driver; the embedded page is
// measured too, with 3000 rows.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway_client/gateway_session.h"
#include "util/notifier.h"
#include "support/gateway_process.h"
#include "../common/bench_runs.h"
#include "../common/bench_table.h"

using namespace dorvan;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct StderrNotifier : INotifier {
  void ShowError(const std::string& t) override { std::fprintf(stderr, "error: %s\n", t.c_str()); }
  void ShowInformation(const std::string& t) override { std::fprintf(stderr, "%s\n", t.c_str()); }
  void ShowWarning(const std::string& t) override { std::fprintf(stderr, "warning: %s\n", t.c_str()); }
  bool AskQuestion(const std::string&) override { return false; }
};

}  // namespace

int main() {
  // The SQL Server page reaches the SQLite file through the SQLite ODBC driver.
  test::GatewayProcess gw(
      "<configuration><appSettings><add key=\"odbc_driver\" value=\"SQLite3\"/></appSettings></configuration>");
  const std::string dbPath = (gw.folder() / "bench.sqlite").string();
  bench::CreateBenchTable(dbPath, 5000);

  StderrNotifier notifier;
  bool allLoaded = true;
  auto measure = [&](const char* road, const std::string& connectionString, int rows) {
    const std::string sql = "select * from R where id <= " + std::to_string(rows);
    TGatewaySession ds;
    TDataSet table;
    ds.MssqlApplicationUrl = gw.Url();
    ds.DorvanUserName = test::GatewayProcess::kUser;
    ds.DorvanPassword = test::GatewayProcess::kPassword;
    ds.MssqlConnectionString = connectionString;
    ds.SettingsFolder = (gw.folder() / "client").string();
    ds.SetNotifier(&notifier);
    auto open = [&] {
      try {
        ds.OpenSql(sql, table);
      } catch (const TGatewayError& e) {
        std::fprintf(stderr, "%s: %s\n", road, e.what());
        return false;
      }
      return table.RecordCount() == rows;
    };
    if (!open()) {  // warm-up, and the check that every row arrives
      std::fprintf(stderr, "%s: the dataset did not load %d rows (got %d)\n", road, rows, table.RecordCount());
      allLoaded = false;
      return;
    }
    const std::string cmd = "sqlite3 -separator '\t' '" + dbPath + "' '" + sql + "' > /dev/null";
    // DORVAN_BENCH_RUNS lowers the count, for runs under a profiler.
    const int runs = bench::RunsFromEnv(15);
    std::vector<double> road_ms, parse_ms, sqlite_ms;
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      if (!open()) allLoaded = false;
      road_ms.push_back(Ms(Clock::now() - t0));

      // The client's share: parsing the same answer and loading the dataset again.
      std::string answer = ds.AnswerText();
      t0 = Clock::now();
      ds.ClearParsedTables();
      ds.ParseAllTables(answer);
      ds.LoadParsedTable("table1", table);
      parse_ms.push_back(Ms(Clock::now() - t0));

      t0 = Clock::now();
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 failed\n");
      sqlite_ms.push_back(Ms(Clock::now() - t0));
    }
    const double r = Median(road_ms), p = Median(parse_ms), s = Median(sqlite_ms);
    std::printf("open_sql %dx10 into a TDataSet, %s: %.2f ms (median of %d; %zu bytes of answer)\n", rows, road,
                r, runs, ds.AnswerText().size());
    std::printf("  of which client parse + dataset load: %.2f ms (%.1f M cells/s)\n", p,
                rows * 11 / p / 1000.0);  // ten columns and the row number
    std::printf("  sqlite3 -separator printing the same rows: %.2f ms\n", s);
    std::printf("  ratio whole road / sqlite3: %.2f (target <= 3)\n", r / s);
  };
  measure("SQL Server page over the SQLite ODBC driver", "Data Source=.;Initial Catalog=" + dbPath, 5000);
  measure("embedded page (row cap 3000)", "Data Source=" + dbPath, 3000);
  return allLoaded ? 0 : 1;
}
