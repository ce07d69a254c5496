// The Chart view in the window, offscreen against the demo database: a
// result arrives and is charted by the choice made at once, the kind and the
// columns change the chart, the picture is saved as PNG and SVG, and the
// choice is the page's, kept with the project's settings.
#include <gtest/gtest.h>

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineSeries>
#include <QListWidget>
#include <QPieSeries>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTest>

#include "support/temp_dir.h"
#include "ui/editor_panel.h"
#include "ui/object_panels.h"
#include "ui/result_chart_view.h"
#include "ui/results_panel.h"
#include "ui/sql_editor.h"
#include "util/files.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

constexpr const char* kByCountry = "select Country, count(*) as n from Customers group by Country order by Country";

class ResultChart : public TDemoWindowTest {
 protected:
  void Run(const std::string& sql) {
    auto* editor = window->EditorPanel()->Editor();
    editor->setFocus();
    editor->SetTextUtf8(sql);
    QTest::keyClick(editor, Qt::Key_F5);
    ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); }));
    Chart()->DrawNow();
  }
  ui::TResultChartView* Chart() { return window->Results()->Chart(); }
  template <class T>
  QList<T*> Series() {
    QList<T*> found;
    for (QAbstractSeries* s : Chart()->Chart()->series())
      if (auto* t = qobject_cast<T*>(s)) found.append(t);
    return found;
  }
  QString Checked() {
    QStringList names;
    for (int r = 0; r < Chart()->ValueList()->count(); ++r)
      if (Chart()->ValueList()->item(r)->checkState() == Qt::Checked)
        names.append(Chart()->ValueList()->item(r)->text());
    return names.join('|');
  }
};

TEST_F(ResultChart, AResultIsChartedAtOnceAndTheKindAndColumnsChangeIt) {
  window->Results()->ShowTab(ui::TResultsPanel::ChartView);
  EXPECT_EQ(window->Results()->Tabs()->tabText(ui::TResultsPanel::ChartView), "Chart");
  EXPECT_EQ(Chart()->ProblemText(), "No result to chart");

  Run(kByCountry);
  EXPECT_EQ(window->Results()->Tabs()->currentIndex(), ui::TResultsPanel::ChartView) << "the chart stays in view";
  EXPECT_EQ(Chart()->LabelBox()->currentText(), "Country");
  EXPECT_EQ(Checked(), "n");
  EXPECT_EQ(Chart()->KindBox()->currentText(), "Bar");
  ASSERT_EQ(Series<QBarSeries>().size(), 1);
  QBarSet* set = Series<QBarSeries>().front()->barSets().front();
  ASSERT_EQ(set->count(), 12);
  EXPECT_EQ(set->at(0), 21);  // Austria
  auto* axis = qobject_cast<QBarCategoryAxis*>(Chart()->Chart()->axes(Qt::Horizontal).front());
  ASSERT_TRUE(axis);
  EXPECT_EQ(axis->categories().front(), "Austria");
  EXPECT_EQ(Chart()->NotesText(), "");

  Chart()->KindBox()->setCurrentIndex(Chart()->KindBox()->findText("Line"));
  Chart()->DrawNow();
  ASSERT_EQ(Series<QLineSeries>().size(), 1);
  EXPECT_EQ(Series<QLineSeries>().front()->count(), 12);

  // A second value column; the id is offered but not chosen, the name is a
  // text offered last.
  Run("select Name, ProductId, Price, Stock from Products order by ProductId");
  EXPECT_EQ(Chart()->LabelBox()->currentText(), "Name");
  EXPECT_EQ(Checked(), "Price|Stock");
  EXPECT_EQ(Chart()->ValueList()->item(0)->text(), "ProductId");
  EXPECT_EQ(Chart()->ValueList()->item(3)->text(), "Name");
  Chart()->KindBox()->setCurrentIndex(Chart()->KindBox()->findText("Scatter"));
  Chart()->DrawNow();
  ASSERT_EQ(Series<QScatterSeries>().size(), 2);
  EXPECT_EQ(Series<QScatterSeries>()[0]->name(), "Price");
  EXPECT_EQ(Series<QScatterSeries>()[0]->count(), 60);
  // A value column made the label is no longer drawn against itself.
  Chart()->LabelBox()->setCurrentIndex(Chart()->LabelBox()->findText("Price"));
  EXPECT_EQ(Checked(), "Stock");
  Chart()->DrawNow();
  ASSERT_EQ(Series<QScatterSeries>().size(), 1);
  EXPECT_EQ(Chart()->Choice(), (TChartChoice{TChartKind::Scatter, "Price", {"Stock"}}));

  // NULL cells are left out and said; no value column is said.
  Run("select Name, case when Stock > 100 then Stock end as Big from Products");
  Chart()->KindBox()->setCurrentIndex(Chart()->KindBox()->findText("Line"));
  Chart()->DrawNow();
  ASSERT_EQ(Series<QLineSeries>().size(), 1);
  const int drawn = Series<QLineSeries>().front()->count();
  EXPECT_LT(drawn, 60);
  EXPECT_EQ(Chart()->NotesText(), QString("%1 cells are NULL or not numbers and are not drawn.").arg(60 - drawn));
  Run("select Name, City from Customers");
  EXPECT_EQ(Chart()->ProblemText(), "No numeric column to chart");
  EXPECT_TRUE(Chart()->Chart()->series().isEmpty());
}

TEST_F(ResultChart, SavedAsPngAndSvg) {
  window->Results()->ShowTab(ui::TResultsPanel::ChartView);
  Run(kByCountry);
  TempDir dir;
  const QString png = QString::fromStdString((dir.path() / "chart.png").string());
  const QString svg = QString::fromStdString((dir.path() / "chart.svg").string());
  EXPECT_EQ(Chart()->SaveImage(png, ui::TResultChartView::TImageFormat::Png), "");
  EXPECT_EQ(Chart()->SaveImage(svg, ui::TResultChartView::TImageFormat::Svg), "");
  QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), Chart()->ChartView()->size());
  const std::string text = ReadFileBytes(dir.path() / "chart.svg");
  EXPECT_NE(text.find("<svg"), std::string::npos);
  EXPECT_NE(text.find("Austria"), std::string::npos) << "the labels are text in the picture";

  // From another tab too: the chart as it was last shown.
  window->Results()->ShowTab(ui::TResultsPanel::DbView);
  ASSERT_TRUE(std::filesystem::remove(dir.path() / "chart.png"));
  EXPECT_EQ(Chart()->SaveImage(png, ui::TResultChartView::TImageFormat::Png), "");
  EXPECT_EQ(QImage(png).size(), image.size());

  const QString nowhere = QString::fromStdString((dir.path() / "missing" / "chart.png").string());
  EXPECT_EQ(Chart()->SaveImage(nowhere, ui::TResultChartView::TImageFormat::Png), "Could not write " + nowhere);
  Run("select Name from Customers");
  EXPECT_EQ(Chart()->SaveImage(png, ui::TResultChartView::TImageFormat::Png),
            "There is no chart to save: No numeric column to chart");
}

// A label is cut on screen only when even slanted it has no room; the saved
// picture never cuts one, however narrow the view. The
// save says where it wrote, and the next dialog starts there (before any save:
// an absolute folder, the documents folder, never the working folder).
TEST_F(ResultChart, SavedLabelsAreWholeAndTheSaveSaysWhere) {
  window->Results()->ShowTab(ui::TResultsPanel::ChartView);
  Run(kByCountry);
  EXPECT_TRUE(QFileInfo(Chart()->SaveStartPath(ui::TResultChartView::TImageFormat::Png)).isAbsolute());
  window->resize(520, 420);
  QApplication::processEvents();
  TempDir dir;
  const QString svg = QString::fromStdString((dir.path() / "narrow.svg").string());
  EXPECT_EQ(Chart()->SavedText(), "");
  ASSERT_EQ(Chart()->SaveImage(svg, ui::TResultChartView::TImageFormat::Svg), "");
  const std::string text = ReadFileBytes(dir.path() / "narrow.svg");
  auto* axis = qobject_cast<QBarCategoryAxis*>(Chart()->Chart()->axes(Qt::Horizontal).value(0));
  ASSERT_NE(axis, nullptr);
  ASSERT_GT(axis->count(), 3);
  for (const QString& category : axis->categories())
    EXPECT_NE(text.find(">" + category.toStdString() + "<"), std::string::npos) << category.toStdString();
  EXPECT_EQ(text.find("..."), std::string::npos);
  EXPECT_EQ(Chart()->SavedText(), "Saved as " + QDir::toNativeSeparators(svg));
  EXPECT_EQ(Chart()->SaveStartPath(ui::TResultChartView::TImageFormat::Png),
            QString::fromStdString(dir.path().string()) + "/chart.png");
}

TEST_F(ResultChart, TheChoiceIsThePagesAndOutlivesTheWindow) {
  auto& pages = window->EditorPanel()->Pages();
  window->Results()->ShowTab(ui::TResultsPanel::ChartView);
  Run(kByCountry);
  const std::string first = pages.CurrentName();
  Chart()->KindBox()->setCurrentIndex(Chart()->KindBox()->findText("Pie"));
  Chart()->DrawNow();
  ASSERT_EQ(Series<QPieSeries>().size(), 1);
  EXPECT_EQ(Series<QPieSeries>().front()->count(), 12);

  // Another page has a choice of its own.
  ASSERT_TRUE(pages.AddPage());
  Run(kByCountry);
  EXPECT_EQ(Chart()->KindBox()->currentText(), "Bar");
  Chart()->KindBox()->setCurrentIndex(Chart()->KindBox()->findText("Line"));
  // A switch from outside the page bar (the Query menu) shows the page's
  // choice at once, before any new result.
  ASSERT_TRUE(pages.PreviousPage());
  QCoreApplication::processEvents();
  EXPECT_EQ(Chart()->KindBox()->currentText(), "Pie");
  Run(kByCountry);
  EXPECT_EQ(Chart()->KindBox()->currentText(), "Pie");
  // A result whose columns differ gets the default choice, the kept one stays.
  Run("select Name, Price from Products");
  EXPECT_EQ(Chart()->KindBox()->currentText(), "Bar");
  EXPECT_EQ(Chart()->LabelBox()->currentText(), "Name");
  Run(kByCountry);
  EXPECT_EQ(Chart()->KindBox()->currentText(), "Pie");

  window->close();
  window.reset();
  window = sandbox.OpenWindow();
  EXPECT_EQ(window->EditorPanel()->Pages().CurrentName(), first);
  window->Results()->ShowTab(ui::TResultsPanel::ChartView);
  Run(kByCountry);
  EXPECT_EQ(Chart()->KindBox()->currentText(), "Pie");
  ASSERT_TRUE(window->EditorPanel()->Pages().NextPage());
  Run(kByCountry);
  EXPECT_EQ(Chart()->KindBox()->currentText(), "Line");
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

}  // namespace
