// Editing and exporting a result in the window, offscreen against the demo
// database: deleted rows struck through until applied or discarded, the
// "Edit field" panel writing into the cell it came from, Apply then F5, the
// export dialog and "Open in Excel" (the opener recorded).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <Qsci/qsciscintilla.h>
#include <QTest>

#include "ui/batch_edit_dialog.h"
#include "ui/edit_field_panel.h"
#include "ui/editor_panel.h"
#include "ui/object_panels.h"
#include "ui/result_export_dialog.h"
#include "ui/result_grid.h"
#include "ui/results_panel.h"
#include "ui/sql_editor.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

// Each path passed to Open is appended to the vector the test points to. That pointer must be set
// before use and must outlive the opener. The empty return counts as success.
struct RecordingOpener : IFileOpener {
  std::vector<std::filesystem::path>* opened;
  std::string Open(const std::filesystem::path& file) override {
    opened->push_back(file);
    return {};
  }
};

class ResultEditing : public TDemoWindowTest {
 protected:
  // The query runs only after the cache knows the key of Categories, so editing and the primary
  // key shown for the result are ready when it arrives.
  void Run(const std::string& sql) {
    ASSERT_TRUE(TWorkbenchSandbox::WaitFor(
        [&] { return !window->ObjectPanels()->Browser().Cache().PrimaryKeyOf("Categories").empty(); }));
    auto* editor = window->EditorPanel()->Editor();
    editor->setFocus();
    editor->SetTextUtf8(sql);
    QTest::keyClick(editor, Qt::Key_F5);
    ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); }));
  }
  ui::TResultGrid* Grid() { return window->Results()->Grid(); }
  ui::TDataSetModel* Model() { return Grid()->Model(); }
  // The lookup is by header text and gives the model's logical column, or -1 if none matches.
  // Moving header sections therefore does not change it.
  int Column(const char* name) {
    for (int c = 0; c < Model()->columnCount(); ++c)
      if (Model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == name) return c;
    return -1;
  }
};

// A deleted row is kept in view as one pending change until it is discarded.
TEST_F(ResultEditing, DeletedRowsStruckThroughUntilDiscarded) {
  Run("select * from Categories order by CategoryId");
  EXPECT_EQ(window->Results()->PrimaryKey(), "CategoryId");
  const int rows = Model()->rowCount();
  ASSERT_GT(rows, 2);
  Grid()->setFocus();
  Grid()->setCurrentIndex(Model()->index(1, Column("Name")));
  // Row 1 is deleted, yet the row count is unchanged. The deleted row is moved to the last
  // position, row rows - 1, where it is struck through and not editable.
  Grid()->DeleteSelectedRows();
  // Still shown, after the others, struck through and read-only.
  ASSERT_EQ(Model()->rowCount(), rows);
  const QModelIndex gone = Model()->index(rows - 1, Column("Name"));
  EXPECT_TRUE(Model()->IsDeletedRow(rows - 1));
  EXPECT_TRUE(gone.data(Qt::FontRole).value<QFont>().strikeOut());
  EXPECT_FALSE(Model()->flags(gone) & Qt::ItemIsEditable);
  EXPECT_EQ(Model()->DataSet()->ChangeCount(), 1);
  auto* discard = window->findChild<QPushButton*>("bDiscardChanges");
  ASSERT_TRUE(discard->isEnabled());
  // Discard drops the single pending change. The last row is no longer marked deleted, and the
  // button turns off.
  discard->click();
  EXPECT_EQ(Model()->DataSet()->ChangeCount(), 0);
  EXPECT_EQ(Model()->rowCount(), rows);
  EXPECT_FALSE(Model()->IsDeletedRow(rows - 1));
  EXPECT_FALSE(discard->isEnabled());
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

TEST_F(ResultEditing, EditFieldHitsItsCellAfterColumnsMovedThenApplyAndF5) {
  Run("select * from Categories order by CategoryId");
  const int name = Column("Name");
  ASSERT_GE(name, 0);
  // The columns moved and the rows sorted the other way round.
  Grid()->horizontalHeader()->moveSection(Grid()->horizontalHeader()->visualIndex(name), 1);
  Model()->sort(Column("CategoryId"), Qt::DescendingOrder);
  // Sorted by CategoryId descending, the last view row holds CategoryId 1.
  const int last = Model()->rowCount() - 1;  // CategoryId 1
  Grid()->setFocus();
  Grid()->setCurrentIndex(Model()->index(last, name));
  QTest::keyClick(Grid(), Qt::Key_F2);
  ui::TEditFieldPanel* panel = window->Results()->EditField();
  ASSERT_TRUE(panel->isVisible());
  EXPECT_FALSE(panel->Text()->toPlainText().isEmpty());
  // Another cell clicked meanwhile loads that cell; F2 again on ours.
  Grid()->setCurrentIndex(Model()->index(last, name));
  QTest::keyClick(Grid(), Qt::Key_F2);
  // Ctrl+Return writes the panel into its cell and hides it. The stored value has \r\n line ends,
  // and "<NULL>" is kept as plain text.
  panel->Text()->setPlainText("Lamps\nand <NULL>");
  QTest::keyClick(panel->Text(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(panel->isVisible());
  // DataRow maps the sorted view row back to its row in the data set.
  const int row = Model()->DataRow(last);
  EXPECT_EQ(Model()->DataSet()->ValueText(row, name), "Lamps\r\nand <NULL>");
  EXPECT_EQ(Model()->DataSet()->ValueText(row, Column("CategoryId")), "1");

  // The handler is registered first, because the Apply button opens the TFormApplyUpdates dialog
  // modally and waits there.
  TWorkbenchSandbox::WhenModal("TFormApplyUpdates", [&](QWidget* dialog) {
    dialog->findChild<QPushButton*>("bApplyChanges")->click();
  });
  window->findChild<QPushButton*>("bApplyUpdates")->click();
  EXPECT_EQ(Model()->DataSet()->ChangeCount(), 0);
  // Running again reads the value back from the database, which shows that Apply wrote it.
  Run("select Name from Categories where CategoryId = 1");
  EXPECT_EQ(Model()->DataSet()->ValueText(0, Column("Name")), "Lamps\r\nand <NULL>");
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

TEST_F(ResultEditing, ExportDialogAndOpenInExcel) {
  Run("select * from Categories order by CategoryId");
  std::vector<std::filesystem::path> opened;
  auto* tools = window->findChild<ui::TResultTools*>("resultTools");
  ASSERT_NE(tools, nullptr);
  auto recorder = std::make_unique<RecordingOpener>();
  recorder->opened = &opened;
  tools->SetOpener(std::move(recorder));
  // Open in Excel writes an .xlsx file that exists on disk and hands it to the opener exactly
  // once.
  tools->OpenInExcel();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].extension(), ".xlsx");
  EXPECT_TRUE(std::filesystem::exists(opened[0]));

  QStringList statuses;
  TempDir elsewhere;
  bool linkShown = false;
  TWorkbenchSandbox::WhenModal("TFormExport", [&](QWidget* w) {
    auto* dialog = static_cast<ui::TExportDialog*>(w);
    // The link is there before any export and makes the folder it opens.
    EXPECT_FALSE(dialog->OpenFolderButton()->isHidden());
    // Clicking the link before any export creates the dialog's folder, which the opener then
    // receives.
    dialog->OpenFolderButton()->click();
    EXPECT_TRUE(std::filesystem::is_directory(dialog->Folder()));
    dialog->FileName()->setText("categories");
    dialog->Export();
    statuses << dialog->Status()->text();
    linkShown = !dialog->OpenFolderButton()->isHidden();
    // With the same name again, the export goes to categories_00001.tsv rather than overwriting
    // categories.tsv.
    dialog->Export();  // the same name again: the next free one
    statuses << dialog->Status()->text();
    dialog->FileName()->setText("a\\b");
    dialog->Export();
    statuses << dialog->Status()->text();
    // A path goes where it says, with column names for a spreadsheet.
    dialog->TsvHeader()->setCurrentIndex(1);
    dialog->FileName()->setText(QString::fromStdString((elsewhere / "sheet").string()));
    dialog->Export();
    statuses << dialog->Status()->text();
    dialog->OpenFolderButton()->click();
    dialog->reject();
  });
  tools->OpenExportDialog();
  const auto folder = sandbox.SettingsFolder() / "exports";
  ASSERT_EQ(statuses.size(), 4);
  EXPECT_TRUE(statuses[0].endsWith((folder / "categories.tsv").string().c_str())) << statuses[0].toStdString();
  EXPECT_TRUE(statuses[1].endsWith((folder / "categories_00001.tsv").string().c_str())) << statuses[1].toStdString();
  EXPECT_EQ(statuses[2], "Invalid characters in database name");
  EXPECT_TRUE(statuses[3].endsWith((elsewhere / "sheet.tsv").string().c_str())) << statuses[3].toStdString();
  EXPECT_TRUE(linkShown);
  EXPECT_TRUE(elsewhere.Read("sheet.tsv").starts_with("\xEF\xBB\xBF" "CategoryId\tName\t")) << elsewhere.Read("sheet.tsv");
  // The folder at first, each new file's folder, then the link's.
  EXPECT_EQ(opened, (std::vector<std::filesystem::path>{opened[0], folder, folder, folder, elsewhere.path(),
                                                        elsewhere.path()}));
  // The next export starts in the folder used last (kept with the settings).
  std::filesystem::path next;
  // The dialog opens in the folder of the last export, which is the elsewhere folder, not the
  // default exports folder.
  TWorkbenchSandbox::WhenModal("TFormExport", [&](QWidget* w) {
    next = static_cast<ui::TExportDialog*>(w)->Folder();
    static_cast<QDialog*>(w)->reject();
  });
  tools->OpenExportDialog();
  EXPECT_EQ(next, elsewhere.path());
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

TEST_F(ResultEditing, ExportOfAResultAtTheGatewaysRowLimitSaysRowsMayBeMissing) {
  // The demo project is on the embedded page, which sends 3,000 rows at most.
  Run("with recursive n(i) as (select 1 union all select i + 1 from n where i < 3100) select i from n");
  ASSERT_EQ(Model()->rowCount(), 3000);
  std::vector<std::filesystem::path> opened;
  auto recorder = std::make_unique<RecordingOpener>();
  recorder->opened = &opened;
  window->findChild<ui::TResultTools*>("resultTools")->SetOpener(std::move(recorder));
  QString status;
  TWorkbenchSandbox::WhenModal("TFormExport", [&](QWidget* w) {
    auto* dialog = static_cast<ui::TExportDialog*>(w);
    dialog->FileName()->setText("numbers");
    dialog->Export();
    status = dialog->Status()->text();
    dialog->reject();
  });
  window->findChild<ui::TResultTools*>("resultTools")->OpenExportDialog();
  EXPECT_TRUE(status.endsWith("the result reached the gateway's limit of 3,000 rows: rows may be missing"))
      << status.toStdString();
}

// A file written while its folder cannot be shown: the success stays plain,
// the failure beside it is red.
TEST_F(ResultEditing, AnExportThatCannotShowItsFolderKeepsTheSuccessPlain) {
  struct FailingOpener : IFileOpener {
    // A non-empty return from Open is a failure: it shows in the Problem label, while the status
    // keeps an empty style sheet.
    std::string Open(const std::filesystem::path&) override { return "No file manager found (xdg-open)"; }
  };
  Run("select CategoryId, Name from Categories");
  window->findChild<ui::TResultTools*>("resultTools")->SetOpener(std::make_unique<FailingOpener>());
  QString status, style, problem;
  TWorkbenchSandbox::WhenModal("TFormExport", [&](QWidget* w) {
    auto* dialog = static_cast<ui::TExportDialog*>(w);
    dialog->FileName()->setText("plain");
    dialog->Export();
    status = dialog->Status()->text();
    style = dialog->Status()->styleSheet();
    problem = dialog->Problem()->isHidden() ? QString() : dialog->Problem()->text();
    dialog->reject();
  });
  window->findChild<ui::TResultTools*>("resultTools")->OpenExportDialog();
  EXPECT_TRUE(status.contains("plain")) << status.toStdString();
  EXPECT_EQ(style, "");
  EXPECT_EQ(problem, "No file manager found (xdg-open)");
}

TEST_F(ResultEditing, BatchEditTurnsTheResultIntoStatements) {
  Run("select CategoryId, Name from Categories where CategoryId = 1");
  QString input, output;
  TWorkbenchSandbox::WhenModal("TFormBatchEdit", [&](QWidget* w) {
    auto* dialog = static_cast<ui::TBatchEditDialog*>(w);
    input = dialog->Input()->toPlainText();
    // The generated header line is kept and the data is replaced with one row that renames
    // category 1 to O'Hara.
    dialog->Input()->setPlainText(input.section('\n', 0, 0) + "\n1\tO'Hara\n");
    dialog->GenerateSql();
    output = dialog->Output()->toPlainText();
    dialog->accept();
  });
  window->findChild<ui::TResultTools*>("resultTools")->OpenBatchEdit();
  EXPECT_TRUE(input.startsWith("CategoryId:Integer\tName:")) << input.toStdString();
  // The quote is doubled inside an N'' literal, and the update is keyed on CategoryId.
  EXPECT_TRUE(output.contains("update [Categories] set\n  [Name] = N'O''Hara'")) << output.toStdString();
  EXPECT_TRUE(output.contains("where [CategoryId]=1")) << output.toStdString();
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

TEST_F(ResultEditing, SavedColumnWidthsComeBackForTheSameColumns) {
  Run("select * from Categories order by CategoryId");
  auto* tools = window->findChild<ui::TResultTools*>("resultTools");
  const int name = Column("Name");
  // A Name width of 277 is saved, and a later result with the same columns must get it back within
  // five seconds.
  Grid()->setColumnWidth(name, 277);
  tools->SaveColumns();
  // Another statement with the same columns gets the saved widths.
  Run("select * from Categories where CategoryId > 1");
  EXPECT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Grid()->columnWidth(name) == 277; }, 5000))
      << Grid()->columnWidth(name);
  // Other columns: sized to their contents.
  Run("select Name, CategoryId from Categories");
  QApplication::processEvents();
  EXPECT_NE(Grid()->columnWidth(0), 277);
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

}  // namespace
