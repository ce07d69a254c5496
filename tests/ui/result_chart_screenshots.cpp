// Screenshots of the Chart view, offscreen, on the demo database: bars of a
// group-by result (and where it was saved), a line over dates, a pie, points
// with the cells left out said.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include "ui/editor_panel.h"
#include "ui/result_chart_view.h"
#include "ui/results_panel.h"
#include "ui/sql_editor.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

int main(int argc, char** argv) {
  // Each Save call writes one picture of the given window under the name given. The sandbox adds
  // the demo project before the window opens at 1280 by 800.
  return RunScreenshots(argc, argv, "result_chart_screenshots", [](TScreenshots& shots) {
    TWorkbenchSandbox sandbox;
    sandbox.AddDemoProject();
    auto window = sandbox.OpenWindowForPicture(1280, 800);
    // The Chart tab is shown before any query, so each result below is drawn there as soon as it
    // arrives.
    window->Results()->ShowTab(ui::TResultsPanel::ChartView);
    ui::TResultChartView* chart = window->Results()->Chart();
    const auto run = [&](const char* sql) {
      window->EditorPanel()->Editor()->SetTextUtf8(sql);
      window->bExecuteSqlClick(false);
      TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); });
      // The extra 300 ms lets the chart finish drawing before the next picture is taken.
      QTest::qWait(300);
    };

    run("-- Customers per country\n"
        "select Country, count(*) as Customers\n"
        "from Customers\n"
        "group by Country\n"
        "order by Customers desc\n");
    shots.Save(*window, QStringLiteral("result_chart_bar.png"));
    // Saved: the view says where.
    const QString saved = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                              .filePath(QStringLiteral("customers_per_country.svg"));
    chart->SaveImage(saved, ui::TResultChartView::TImageFormat::Svg);
    shots.Save(*window, QStringLiteral("result_chart_saved.png"));
    QFile::remove(saved);

    run("-- Payments per day\n"
        "select PaidOn, sum(Amount) as Amount\n"
        "from Payments\n"
        "group by PaidOn\n"
        "order by PaidOn\n");
    shots.Save(*window, QStringLiteral("result_chart_line.png"));

    run("-- Revenue per category\n"
        "select c.Name as Category, sum(l.Quantity * l.UnitPrice) as Revenue\n"
        "from Categories c\n"
        "join Products p on p.CategoryId = c.CategoryId\n"
        "join OrderLines l on l.ProductId = p.ProductId\n"
        "group by c.Name\n");
    // The kind is picked by its visible text after the result has arrived. The pause lets the pie
    // replace the default chart before the picture.
    chart->KindBox()->setCurrentIndex(chart->KindBox()->findText(QStringLiteral("Pie")));
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("result_chart_pie.png"));

    // The case expression leaves HighStock NULL wherever stock is 100 or less. Those cells are not
    // drawn, and the view says so.
    run("-- Price against stock, where the stock is high\n"
        "select Price, case when Stock > 100 then Stock end as HighStock\n"
        "from Products\n");
    // Price becomes the label column, so the scatter plots HighStock against it.
    chart->LabelBox()->setCurrentIndex(chart->LabelBox()->findText(QStringLiteral("Price")));
    chart->KindBox()->setCurrentIndex(chart->KindBox()->findText(QStringLiteral("Scatter")));
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("result_chart_scatter.png"));
    window->close();
  });
}
