// Screenshots of result editing and export, offscreen: pending edits with a
// deleted row, the "Edit field" panel, the export dialog.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>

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

int main(int argc, char** argv) {
  return RunScreenshots(argc, argv, "result_editing_screenshots", [](TScreenshots& shots) {
    TWorkbenchSandbox sandbox;
    sandbox.AddDemoProject();
    std::filesystem::create_directories(sandbox.SettingsFolder() / "Dorvan Projects");
    auto window = sandbox.OpenWindow();
    window->resize(1280, 800);
    // The query waits until the object cache knows the primary key of Customers.
    TWorkbenchSandbox::WaitFor(
        [&] { return !window->ObjectPanels()->Browser().Cache().PrimaryKeyOf("Customers").empty(); });
    window->EditorPanel()->Editor()->SetTextUtf8("select * from Customers order by CustomerId");
    window->bExecuteSqlClick(false);
    TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); });
    ui::TResultGrid* grid = window->Results()->Grid();
    ui::TDataSetModel* model = grid->Model();
    // Row 0, column 2 gets a pending change, and row 2 is then deleted. Both stay pending in the
    // grid for the picture.
    model->setData(model->index(0, 2), "Ada Lindqvist-Berg", Qt::EditRole);
    grid->setCurrentIndex(model->index(2, 2));
    grid->DeleteSelectedRows();
    grid->scrollToBottom();  // the deleted row, struck through after the others
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("result_editing_pending.png"));
    grid->scrollToTop();

    grid->setCurrentIndex(model->index(1, 3));
    grid->setFocus();
    // F2 on row 1, column 3 opens the Edit field panel for that cell. The XML text is set only to
    // fill the panel for the picture.
    QTest::keyClick(grid, Qt::Key_F2);
    window->Results()->EditField()->Text()->setPlainText("<note><line>first</line><line>second</line></note>");
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("result_editing_edit_field.png"));
    window->Results()->EditField()->hide();

    TDataSet& result = *model->DataSet();
    // The export shows its folder: nothing is started for a picture.
    struct TQuietOpener : IFileOpener {
      std::string Open(const std::filesystem::path&) override { return {}; }
    } opener;
    ui::TExportDialog dialog(result, 3000, sandbox.SettingsFolder() / "exports", window.get(), &opener);
    dialog.FileName()->setText("customers");
    dialog.show();
    dialog.Export();
    QTest::qWait(200);
    shots.Save(dialog, QStringLiteral("result_export_dialog.png"));
    dialog.close();
    window->Results()->DiscardEdits();  // closing asks nothing then
    window->close();
  });
}
