// The Chart view on a result of ROWS rows (a label and three numbers),
// offscreen: from handing the result to the view to its first paint
// (grab()), for each kind. Prints the median and spread over the rounds.
//   result_chart_bench [ROWS [ROUNDS]]   (default 3000 rows, 15 rounds)
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "ui/result_chart_view.h"

namespace {

std::shared_ptr<dorvan::TDataSet> Result(int rows) {
  std::vector<std::string> lines = {"Product:nvarchar:50<td>Sold:int<td>Price:decimal:10:2<td>Rating:float"};
  for (int r = 1; r <= rows; ++r) {
    const int v = r * 37 % 1000;
    lines.push_back("product " + std::to_string(r) + "<td>" + std::to_string(v) + "<td>" + std::to_string(v % 300) +
                    "." + std::to_string(r % 100) + "<td>" +
                    (r % 50 == 0 ? "<dorvan:null>" : std::to_string(v % 5) + ".5"));
  }
  auto ds = std::make_shared<dorvan::TDataSet>();
  ds->LoadFromSl_HtmlTd(lines);
  return ds;
}

void PrintStep(const std::string& name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-40s median %7.2f ms  (min %.2f, max %.2f)\n", name.c_str(), ms[ms.size() / 2], ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

  dorvan::ui::TResultChartView view(nullptr);
  view.resize(1200, 520);
  view.show();
  QApplication::processEvents();
  using dorvan::TChartKind;
  for (TChartKind kind : {TChartKind::Line, TChartKind::Scatter, TChartKind::Bar, TChartKind::Pie}) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
      std::shared_ptr<dorvan::TDataSet> result = Result(rows);  // made before the clock starts
      view.SetResult(nullptr);
      view.DrawNow();
      view.SetKeptChoice(dorvan::TChartChoice{kind, "Product", {"Sold", "Price", "Rating"}});
      QElapsedTimer clock;
      clock.start();
      view.SetResult(result);
      view.DrawNow();
      view.grab();
      times.push_back(clock.nsecsElapsed() / 1e6);
    }
    PrintStep(std::string(dorvan::ChartKindWord(kind)) + ": result in to chart painted", times);
    if (!view.NotesText().isEmpty()) std::printf("  %s\n", view.NotesText().toUtf8().constData());
  }
  std::printf("%d rows, label + 3 numeric columns, %d rounds\n", rows, rounds);
  return 0;
}
