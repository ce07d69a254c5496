// The window's result path on a stored open_sql answer, offscreen: the answer
// read into its table (as the worker does), the result views filled (grid,
// HTML View, captions) and the grid painted. The gateway's own time is not in
// it. Prints each step's median and spread over the rounds, and the process's
// peak memory.
//   result_grid_bench [ROWS [COLUMNS [ROUNDS]]]   (default 3000 x 20, 15 rounds)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTextBrowser>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway_client/gateway_session.h"
#include "ui/result_grid.h"
#include "ui/results_panel.h"
#include "workspace/execution_result.h"
#include "workspace/sql_history.h"

namespace {

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// An embedded page's open_sql answer: the row number column, then texts,
// numbers, dates and some NULLs, as a select over a wide table brings them.
std::string StoredAnswer(int rows, int columns) {
  std::string page =
      "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n\r\n[sql server version]\r\nSQLite 3\r\n\r\n"
      "[timestamp]\r\n2024-01-02 03:04:05.678\r\n\r\n[database]\r\nmain\r\n<br>\r\n\r\n[table1]\r\n"
      "<table><tr style='background-color: #aaaaff'><td>AutoRowId:int";
  static const char* const kTypes[] = {"int", "nvarchar:50", "decimal:18:2", "datetime", "nvarchar:200"};
  for (int c = 1; c < columns; ++c) page += "<td>column_" + std::to_string(c) + ":" + kTypes[c % 5];
  for (int r = 1; r <= rows; ++r) {
    page += "<tr><td>" + std::to_string(r);
    for (int c = 1; c < columns; ++c) {
      page += "<td>";
      const int v = r * 31 + c;
      if (v % 17 == 0) continue;  // NULL
      switch (c % 5) {
        case 0: page += std::to_string(v); break;
        case 1: page += "name " + std::to_string(v) + " &lt;x&gt;"; break;
        case 2: page += std::to_string(v) + "." + std::to_string(v % 100); break;
        case 3: page += "2024-0" + std::to_string(1 + v % 9) + "-1" + std::to_string(v % 10) + " 10:11:12.345"; break;
        default: page += "a longer note for row " + std::to_string(r) + " of the result"; break;
      }
    }
  }
  page += "</table>\r\n";
  return page;
}

struct TSteps {
  std::vector<double> Read, Show, Paint, Total;
};

void PrintStep(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s median %7.2f ms  (min %.2f, max %.2f)\n", name, ms[ms.size() / 2], ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int columns = argc > 2 ? std::atoi(argv[2]) : 20;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
  const std::string answer = StoredAnswer(rows, columns);

  dorvan::TSqlHistory history;
  dorvan::ui::TResultsPanel panel(history, nullptr);
  panel.resize(1400, 520);
  panel.show();
  QApplication::processEvents();
  const long before = PeakKb();

  TSteps steps;
  int shownRows = 0;
  for (int round = 0; round < rounds; ++round) {
    QElapsedTimer clock;
    clock.start();
    // The worker's part: the answer into its table.
    dorvan::TGatewaySession session;
    auto table = std::make_shared<dorvan::TResultTable>();
    session.ParseAllTables(answer);
    session.LoadParsedTable("table1", *table);
    session.ClearParsedTables();
    const qint64 read = clock.nsecsElapsed();

    dorvan::TExecutionResult result;
    result.Sql = "select * from wide_table";
    result.AnswerText = answer;
    result.Status = std::to_string(table->RecordCount()) + " rows";
    dorvan::TResultSet set;
    set.Data = table;
    result.Sets.push_back(std::move(set));
    panel.ShowResult(result, {});
    const qint64 shown = clock.nsecsElapsed();
    // The paint the user sees: the whole panel, grid and captions.
    panel.grab();
    const qint64 painted = clock.nsecsElapsed();

    shownRows = panel.Grid()->model()->rowCount();
    steps.Read.push_back(read / 1e6);
    steps.Show.push_back((shown - read) / 1e6);
    steps.Paint.push_back((painted - shown) / 1e6);
    steps.Total.push_back(painted / 1e6);
    panel.Clear();
    QApplication::processEvents();
  }
  std::printf("answer %.2f MB, %d rows x %d columns in the grid, %d rounds\n", answer.size() / 1e6, shownRows,
              columns, rounds);
  PrintStep("answer read into its table", steps.Read);
  PrintStep("result views filled", steps.Show);
  PrintStep("grid painted", steps.Paint);
  PrintStep("answer in to grid painted", steps.Total);
  std::printf("peak memory %ld MB (%ld MB before the first answer)\n", PeakKb() / 1024, before / 1024);
  return shownRows == rows ? 0 : 1;
}
