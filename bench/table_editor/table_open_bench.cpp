// Table editor figure, printed: opening a table of 1,024 columns (SQL
// Server's limit) in an embedded database: the definition read through the
// gateway (get_table_schema2 over loopback HTTP), its rows made, and the
// grid shown. The goal is under 100 ms. Median of DORVAN_BENCH_RUNS runs
// (default 5).
#include <sqlite3.h>

#include <QApplication>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway_client/gateway_session.h"
#include "support/gateway_process.h"
#include "table_editor/session_requests.h"
#include "ui/table_editor_panel.h"
#include "util/notifier.h"
#include "../common/bench_runs.h"

using namespace dorvan;
using Clock = std::chrono::steady_clock;

namespace {

// Prints only errors; the other messages are dropped and questions are declined, so the runs never
// wait on a user.
struct QuietNotifier : INotifier {
  void ShowError(const std::string& t) override { std::fprintf(stderr, "error: %s\n", t.c_str()); }
  void ShowInformation(const std::string&) override {}
  void ShowWarning(const std::string&) override {}
  bool AskQuestion(const std::string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int runs = bench::RunsFromEnv(5);
  test::GatewayProcess gw;
  const std::string file = (gw.folder() / "wide.sqlite").string();
  std::string sql = "create table Wide (";
  // Makes columns c1 to c1024: every third is nvarchar(40) and the rest are int, and every seventh
  // also gets not null default 0. For example, c21 is nvarchar(40) not null default 0 and c7 is
  // int not null default 0.
  for (int i = 1; i <= 1024; ++i)
    sql += (i > 1 ? ", " : "") + std::string("c") + std::to_string(i) + (i % 3 == 0 ? " nvarchar(40)" : " int") +
           (i % 7 == 0 ? " not null default 0" : "");
  sql += ")";
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  sqlite3_close(db);

  QuietNotifier notifier;
  // The session reaches the test gateway over its URL as its built-in user, and the connection
  // string names the SQLite file just created.
  TGatewaySession ds;
  ds.SetNotifier(&notifier);
  ds.MssqlApplicationUrl = gw.Url();
  ds.DorvanUserName = test::GatewayProcess::kUser;
  ds.DorvanPassword = test::GatewayProcess::kPassword;
  ds.MssqlConnectionString = "Data Source=" + file;
  TSessionTableEditorRequests requests(ds);

  ui::TTableColumnsModel model;
  QTableView view;
  view.resize(900, 700);
  view.setModel(&model);
  view.show();
  std::vector<double> read, shown;
  size_t columns = 0;
  // Runs runs + 1 times; the first pass is timed but dropped, so the warm-up does not skew the
  // medians.
  for (int run = 0; run < runs + 1; ++run) {  // the first run warms the connection up
    auto t0 = Clock::now();
    TLoadAnswer answer;
    // The next line reads answer straight away, so the timing depends on the callback having run
    // before LoadDefinition returns.
    requests.LoadDefinition("Wide", [&](TLoadAnswer a) { answer = std::move(a); });
    auto rows = ParseColumnDescriptors(answer.descriptorLine);
    auto t1 = Clock::now();
    // The span from t1 to t2 covers resetting the model, handling the pending events and an
    // immediate repaint of the view.
    model.Reset(rows, ui::TTableColumnsModel::kTrailingNewRows);
    QApplication::processEvents();
    view.repaint();
    auto t2 = Clock::now();
    columns = rows.size();
    if (run == 0) continue;
    read.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    shown.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::sort(read.begin(), read.end());
  std::sort(shown.begin(), shown.end());
  // For an odd count this is the middle value; with 5 runs it is index 2, the third of the sorted
  // times. For an even count it is the upper of the two middle values.
  const double r = read[read.size() / 2], s = shown[shown.size() / 2];
  std::printf("opening a table of %zu columns, median of %d runs\n", columns, runs);
  std::printf("  definition read: %.1f ms, grid shown: %.1f ms, total %.1f ms (goal: under 100 ms)\n", r, s, r + s);
  return 0;
}
