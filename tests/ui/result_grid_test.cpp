/*
 * Tests for the result grid and its helpers, run on real Qt widgets. Each test builds a TDataSet
 * from "<td>"-separated lines, whose first line holds the columns, and then checks what the model
 * and views show for it: rows painted, sorting, copying, the column widths, and NULL handling.
 * Edits go through TDataSetModel::setData or the edit-field panel back into the dataset, and
 * ChangeCount counts them. The last test feeds execution results to the results panel and reads
 * its HTML view.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QTest>
#include <QTextBrowser>
#include <algorithm>
#include <set>

#include <QPlainTextEdit>

#include "ui/edit_field_panel.h"
#include "ui/result_grid.h"
#include "ui/result_model.h"
#include "ui/results_panel.h"
#include "workspace/execution_result.h"
#include "workspace/sql_history.h"

using namespace dorvan;
using namespace dorvan::ui;

namespace {

// A result of 5000 rows, as the gateway's row cap allows.
std::shared_ptr<TDataSet> BigResult() {
  // The header line gives each column as name and type parts joined by colons, and "<td>"
  // separates the columns; the copy check at the end expects only the names "Id", "Name", "Amount"
  // and "Note".
  std::vector<std::string> lines = {"Id:int<td>Name:nvarchar:40<td>Amount:decimal:10:2<td>Note:nvarchar:200"};
  for (int i = 1; i <= 5000; ++i) {
    // 7919 shares no factor with 5000, so i = 1..5000 maps onto 0..4999 with each value used once.
    // For example, i = 1 gives 2919 and i = 5000 gives 0. Sorted by Amount, row r therefore holds
    // r + 0.5.
    const int scrambled = (i * 7919) % 5000;
    // Every tenth row has an empty Note. The other notes carry the "<dorvan:tab>" marker, which
    // the copy check later requires to stay inside one field.
    lines.push_back(std::to_string(i) + "<td>name " + std::to_string(scrambled) + "<td>" +
                    std::to_string(scrambled) + ".5<td>" + (i % 10 == 0 ? "" : "note<dorvan:tab>of " + std::to_string(i)));
  }
  auto ds = std::make_shared<TDataSet>();
  ds->LoadFromSl_HtmlTd(lines);
  return ds;
}

// Counts the rows the view asks for.
class CountingModel : public TDataSetModel {
 public:
  // The set is mutable because data() is const. It records each distinct row asked for display.
  mutable std::set<int> rowsAsked;
  QVariant data(const QModelIndex& index, int role) const override {
    // Only DisplayRole counts, so lookups for other roles do not count as painted rows.
    if (role == Qt::DisplayRole) rowsAsked.insert(index.row());
    return TDataSetModel::data(index, role);
  }
};

TEST(ResultGrid, FiveThousandRowsPaintOnlyWhatShowsSortAndCopy) {
  auto data = BigResult();
  ASSERT_EQ(data->RecordCount(), 5000);
  TResultGrid grid;
  grid.resize(700, 400);
  grid.Show(data, false, {});
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

  // Painting asks for the rows in view only.
  CountingModel counting;
  counting.SetDataSet(data, false);
  QTableView view;
  view.setModel(&counting);
  view.resize(700, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // Showing the view has already asked for rows, so the set is cleared to count a single repaint
  // only.
  counting.rowsAsked.clear();
  view.viewport()->repaint();
  EXPECT_GT(counting.rowsAsked.size(), 5u);
  // A 400-pixel-high view holds a few dozen rows at most. Asking for fewer than 40 of the 5000
  // shows that rows outside the viewport are not read.
  EXPECT_LT(counting.rowsAsked.size(), 40u);
  view.scrollToBottom();
  counting.rowsAsked.clear();
  view.viewport()->repaint();
  // After scrolling to the bottom, the last row (index 4999) must be among those painted, and the
  // count must still stay small.
  EXPECT_TRUE(counting.rowsAsked.count(4999));
  EXPECT_LT(counting.rowsAsked.size(), 40u);

  // No column starts wider than 300 pixels.
  for (int c = 0; c < 4; ++c) EXPECT_LE(grid.columnWidth(c), 300);

  // A header click sorts by the column's values (numbers as numbers).
  QHeaderView* header = grid.horizontalHeader();
  // The click lands 5 pixels into the Amount section of the header, which sorts that column
  // ascending.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(2) + 5, 5));
  TDataSetModel* model = grid.Model();
  auto amount = [&](int row) { return model->index(row, 2).data().toString().toDouble(); };
  EXPECT_DOUBLE_EQ(amount(0), 0.5);
  // If the values were compared as text, "10.5" would come before "2.5". Finding 1.5 at row 1
  // shows the sort compares numbers.
  EXPECT_DOUBLE_EQ(amount(1), 1.5);
  EXPECT_DOUBLE_EQ(amount(1234), 1234.5);
  EXPECT_DOUBLE_EQ(amount(4999), 4999.5);
  // A second click on the same section reverses the order, so the largest value, 4999.5, comes
  // first.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(2) + 5, 5));
  EXPECT_DOUBLE_EQ(amount(0), 4999.5);
  // The dataset's own rows did not move.
  EXPECT_EQ(data->ValueText(0, 0), "1");

  // Copying the selection gives tab-separated text with its header line.
  grid.clearSelection();
  // The selection is rows 0 and 1 across all four columns, taken from the view's sorted order.
  grid.selectionModel()->select(QItemSelection(model->index(0, 0), model->index(1, 3)), QItemSelectionModel::Select);
  grid.CopySelection();
  // SkipEmptyParts drops the empty piece after the final newline, which leaves the header plus two
  // rows.
  const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "Id\tName\tAmount\tNote");
  const QStringList first = lines[1].split('\t');
  ASSERT_EQ(first.size(), 4);
  EXPECT_DOUBLE_EQ(first[2].toDouble(), 4999.5);
  // Splitting on tabs gave exactly four fields, so the note's marker must not have become a tab in
  // the copied text.
  EXPECT_FALSE(first[3].contains('\t'));
}

TEST(ResultGrid, EditsGoToTheChangeLog) {
  auto data = std::make_shared<TDataSet>();
  data->LoadFromSl_HtmlTd({"Id:int<td>Name:nvarchar:40", "1<td>one", "2<td>two"});
  TDataSetModel model;
  model.SetDataSet(data, true);
  EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
  QString failure;
  QObject::connect(&model, &TDataSetModel::EditFailed, [&](const QString& m) { failure = m; });
  // Without a key the dataset refuses: the edit could not be written back.
  EXPECT_FALSE(model.setData(model.index(1, 1), "TWO", Qt::EditRole));
  EXPECT_EQ(failure, "Error: Cannot update table, because there is no primary key specified");
  // With both an update table name and a key set, the same edit succeeds and is counted as one
  // change.
  data->SetMssqlTableNameForUpdate("T");
  data->SetMssqlPrimaryKey("Id");
  EXPECT_TRUE(model.setData(model.index(1, 1), "TWO", Qt::EditRole));
  EXPECT_EQ(data->ValueText(1, 1), "TWO");
  EXPECT_EQ(data->ChangeCount(), 1);
  failure.clear();
  // Text that is not a number cannot go into the int column. The edit fails with a message and
  // ChangeCount stays at 1.
  EXPECT_FALSE(model.setData(model.index(0, 0), "not a number", Qt::EditRole));
  EXPECT_FALSE(failure.isEmpty());
  EXPECT_EQ(data->ChangeCount(), 1);

  TDataSetModel readOnly;
  readOnly.SetDataSet(data, false);
  EXPECT_FALSE(readOnly.flags(readOnly.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(readOnly.setData(readOnly.index(0, 1), "x", Qt::EditRole));
}

// NULL shows as a greyed "NULL", the empty text as an empty cell; an editor
// left empty on a NULL cell changes nothing.
TEST(ResultGrid, NullIsGreyedAndTheEmptyTextIsEmpty) {
  auto data = std::make_shared<TDataSet>();
  // Row 0 holds NULL in both Name and N. Row 1 holds the empty text in Name and 5 in N.
  data->LoadFromSl_HtmlTd({"Id:int<td>Name:nvarchar:40<td>N:int", "1<td><dorvan:null><td><dorvan:null>", "2<td><td>5"});
  data->SetMssqlTableNameForUpdate("T");
  data->SetMssqlPrimaryKey("Id");
  TResultGrid grid;
  grid.resize(400, 200);
  grid.Show(data, true, {});
  QAbstractItemModel* model = grid.model();
  const QColor grey = model->data(model->index(0, 1), Qt::ForegroundRole).value<QColor>();
  for (int column : {1, 2}) {
    EXPECT_EQ(model->data(model->index(0, column), Qt::DisplayRole).toString(), "NULL") << column;
    EXPECT_TRUE(model->data(model->index(0, column), Qt::ForegroundRole).isValid()) << column;
  }
  // The value lies between 100 and 200, a mid grey that is neither black nor white.
  EXPECT_LT(grey.value(), 200);
  EXPECT_GT(grey.value(), 100);
  EXPECT_EQ(model->data(model->index(1, 1), Qt::DisplayRole).toString(), "");
  // The empty text gets no foreground role, so it is painted like any ordinary cell.
  EXPECT_FALSE(model->data(model->index(1, 1), Qt::ForegroundRole).isValid());
  // An empty editor on a NULL cell is refused with no change logged. Any non-empty text, such as
  // "x", is written.
  EXPECT_FALSE(model->setData(model->index(0, 1), QString(), Qt::EditRole));
  EXPECT_EQ(data->ChangeCount(), 0);
  EXPECT_TRUE(model->setData(model->index(0, 1), "x", Qt::EditRole));
  EXPECT_EQ(data->ValueText(0, 1), "x");
}

// "Edit field" shows a NULL cell as "<NULL>": written back unchanged it stays
// NULL, emptied it becomes the empty text.
TEST(ResultGrid, EditFieldShowsNullAsItsTextAndWritesTheEmptyText) {
  auto data = std::make_shared<TDataSet>();
  data->LoadFromSl_HtmlTd({"Id:int<td>Name:nvarchar:40", "1<td><dorvan:null>"});
  data->SetMssqlTableNameForUpdate("T");
  data->SetMssqlPrimaryKey("Id");
  QWidget window;
  TEditFieldPanel panel(&window);
  panel.Load(data, 0, 1);
  EXPECT_EQ(panel.Text()->toPlainText(), "<NULL>");
  // Writing "<NULL>" back unchanged keeps the cell NULL instead of storing that text.
  panel.UpdateTextInGrid();
  EXPECT_TRUE(data->IsNull(0, 1));
  panel.Text()->setPlainText(QString());
  panel.UpdateTextInGrid();
  EXPECT_FALSE(data->IsNull(0, 1));
  EXPECT_EQ(data->ValueText(0, 1), "");
  // SetNull makes the cell NULL and shows "<NULL>" in the panel again.
  panel.SetNull();
  EXPECT_TRUE(data->IsNull(0, 1));
  EXPECT_EQ(panel.Text()->toPlainText(), "<NULL>");
}

// Columns fit their widest text of the first rows as shaped, whatever its
// letters: narrow ones, wide ones, text outside ASCII, the widest late.
TEST(ResultGrid, ColumnsFitTheirWidestTextAsPainted) {
  struct TCase {
    const char* name;
    std::vector<std::string> values;
  };
  const std::vector<TCase> cases = {
      {"narrow", {"iiiiiiiiiiiiiiiiiiii", "WWWWWWWW", "llllllllllllllllllllll"}},
      {"wide", {"MMMMMMMMMMMM", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiii", "W W W W W"}},
      {"accents", {"abc", "\xC3\x84\xC3\x96\xC3\x9C\xC3\x84\xC3\x96\xC3\x9C\xC3\x84\xC3\x96\xC3\x9C", "abcdefgh"}},
      {"late", {"a", "b", "c", "AVAVAVAVAVAVAVAVAVAV"}},
      {"kerned", {"To Yo LT Wa", "AWAY VAT Ty", "f(x) [j] r,", "LTLTLTLTLT"}},
      {"same length", {"10.25", "11.11", "99.99", "40.04"}},
      {"capped", {std::string(120, 'W')}},
  };
  std::string header;
  for (const TCase& c : cases) header += (header.empty() ? "" : "<td>") + std::string(c.name) + ":nvarchar:200";
  std::vector<std::string> lines = {header};
  // Four rows are built, and a case with fewer values gets "x" in its remaining rows. The expected
  // width below therefore also measures "x".
  for (size_t r = 0; r < 4; ++r) {
    std::string line;
    for (size_t c = 0; c < cases.size(); ++c)
      line += (c ? "<td>" : "") + (r < cases[c].values.size() ? cases[c].values[r] : std::string("x"));
    lines.push_back(line);
  }
  auto data = std::make_shared<TDataSet>();
  data->LoadFromSl_HtmlTd(lines);
  TResultGrid grid;
  grid.Show(data, false, {});
  const QFontMetrics body = grid.fontMetrics();
  const QFontMetrics head(grid.horizontalHeader()->font());
  for (size_t c = 0; c < cases.size(); ++c) {
    // The expected width is the header text plus 32 pixels, or the widest body text plus 18,
    // whichever is larger.
    int widest = head.horizontalAdvance(QString::fromUtf8(cases[c].name)) + 32;
    for (const std::string& v : cases[c].values) widest = std::max(widest, body.horizontalAdvance(QString::fromStdString(v)) + 18);
    widest = std::max(widest, body.horizontalAdvance(QStringLiteral("x")) + 18);
    // Widths are clamped to 40..300. For example, the 120 "W"s of "capped" measure far wider and
    // end at 300.
    EXPECT_EQ(grid.columnWidth(static_cast<int>(c)), std::clamp(widest, 40, 300)) << cases[c].name;
  }
}

// The HTML View shows the answer of the last result when it is looked at, and
// at once while it is the open tab; a cleared panel shows nothing.
TEST(ResultGrid, HtmlViewShowsTheLastAnswer) {
  TSqlHistory history;
  TResultsPanel panel(history, nullptr);
  auto result = [](const std::string& value) {
    TExecutionResult r;
    // AnswerText holds the raw answer that the HTML view shows, while Sets holds the same value as
    // a dataset for the grid.
    r.AnswerText = "[table1]\r\n<table><tr><td>Name:nvarchar:20<tr><td>" + value + "</table>\r\n";
    auto data = std::make_shared<TDataSet>();
    data->LoadFromSl_HtmlTd({"Name:nvarchar:20", value});
    r.Sets.push_back({data, false, {}});
    return r;
  };
  auto* html = panel.findChild<QTextBrowser*>(QStringLiteral("htmlView"));
  ASSERT_NE(html, nullptr);
  panel.ShowResult(result("first value"), {});
  // Asking for Html() shows the answer of the last result, even though the tab was never opened.
  EXPECT_TRUE(panel.Html()->toPlainText().contains("first value"));
  panel.ShowResult(result("second value"), {});
  // Opening the tab replaces the earlier answer, so only the second value remains.
  panel.ShowTab(TResultsPanel::HtmlView);
  EXPECT_TRUE(html->toPlainText().contains("second value"));
  EXPECT_FALSE(html->toPlainText().contains("first value"));
  // While the HTML tab is open, a new result appears in it immediately.
  panel.ShowResult(result("third value"), {});
  EXPECT_TRUE(html->toPlainText().contains("third value"));
  panel.Clear();
  EXPECT_EQ(panel.Html()->toPlainText(), "");
}

}  // namespace
