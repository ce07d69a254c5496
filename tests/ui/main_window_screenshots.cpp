// Screenshots of the main window, offscreen, for reviewing its look:
// main_window_screenshots [folder] writes PNG files into the folder
// (default "screenshots").
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QTest>
#include <filesystem>

#include "dataset/dataset.h"
#include "ui/debug_tab.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui/editor_panel.h"
#include "ui/find_query_panel.h"
#include "ui/result_grid.h"
#include "ui/result_model.h"
#include "ui/results_panel.h"
#include "ui/search_panel.h"
#include "ui/settings_tab.h"
#include "ui/sql_editor.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

// Each step puts the window into one state, lets events settle and saves a PNG through shots, and
// later steps start from what earlier ones left: the undo and panel close after the replace shot,
// for example, come before the failing query replaces the text.
int main(int argc, char** argv) {
  return RunScreenshots(argc, argv, "main_window_screenshots", [](TScreenshots& shots) {
    TWorkbenchSandbox sandbox;
    sandbox.AddDemoProject();
    // The project folders exist, as after any earlier start: no upgrade notice.
    std::filesystem::create_directories(sandbox.SettingsFolder() / "Dorvan Projects");
    auto window = sandbox.OpenWindow();
    window->resize(1280, 800);
    ui::TSqlEditor* editor = window->EditorPanel()->Editor();
    editor->SetTextUtf8(
        "-- Revenue per customer, best first\n"
        "select c.CustomerId, c.Name, c.City, c.Country,\n"
        "       count(distinct o.OrderId) as Orders,\n"
        "       sum(l.Quantity * l.UnitPrice) as Revenue\n"
        "from Customers c\n"
        "join Orders o on o.CustomerId = c.CustomerId\n"
        "join OrderLines l on l.OrderId = o.OrderId\n"
        "group by c.CustomerId, c.Name, c.City, c.Country\n"
        "order by Revenue desc\n");
    editor->setModified(true);
    editor->setCursorPosition(1, 0);
    window->bExecuteSqlClick(false);
    // The query runs apart from this call, so the shot waits until Working() turns false, then 200
    // ms more for the result to paint.
    TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); });
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("main_window_result.png"));

    // Search and replace on the page, after a replace-all.
    editor->setFocus();
    // Ctrl+H on the focused editor opens the search panel with its replace box, which the replace
    // shot needs to show.
    QTest::keyClick(editor, Qt::Key_H, Qt::ControlModifier);
    ui::TSearchPanel* search = window->SearchPanel();
    search->findChild<QCheckBox*>(QStringLiteral("cbSearchRegex"))->setChecked(true);
    // With regex on, "c.CustomerId" becomes "cust.CustomerId" through the captured group \1, and
    // likewise for each other "c." column.
    search->SearchBox()->setEditText(QStringLiteral("\\bc\\.(\\w+)"));
    search->ReplaceBox()->setEditText(QStringLiteral("cust.\\1"));
    search->ReplaceAll();
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("editor_replace.png"));
    // One undo brings back the query text from before the replace-all; closing the panel keeps it
    // out of the later shots.
    editor->undo();
    search->CloseButton()->click();

    // A query that fails: the messages panel.
    editor->SetTextUtf8("select Name, Pricee from Products");
    window->bExecuteSqlClick(false);
    TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); });
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("main_window_error.png"));

    // A long query running: the please-wait and Active Tasks panels.
    editor->SetTextUtf8(
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 300000000)\nselect count(*) from c");
    window->bExecuteSqlClick(false);
    QTest::qWait(1200);
    shots.Save(*window, QStringLiteral("main_window_running.png"));
    window->Execution().Cancel();

    // Find Query over the pages and the SQL history.
    window->FindQueryPanel()->Open();
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("main_window_find_query.png"));
    window->FindQueryPanel()->hide();
    window->Results()->ShowTab(ui::TResultsPanel::SqlHistory);
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("main_window_history.png"));

    // An edited grid applied: the update dialog with the generated script.
    window->Results()->ShowTab(ui::TResultsPanel::DbView);
    editor->SetTextUtf8("select * from Categories order by CategoryId");
    window->bExecuteSqlClick(false);
    TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); });
    // The key column has to be set before editing; emitting editingFinished has the same effect as
    // a user leaving the field.
    auto* key = window->findChild<QLineEdit*>(QStringLiteral("edPrimaryKey"));
    key->setText(QStringLiteral("CategoryId"));
    emit key->editingFinished();
    auto* model = window->Results()->Grid()->Model();
    // The "Name" column is found by its header text, and row index 1, the second row, gets the new
    // value, so the grid holds one pending change.
    for (int c = 0; c < model->columnCount(); ++c)
      if (model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == QLatin1String("Name"))
        model->setData(model->index(1, c), QStringLiteral("Garden & Outdoor"), Qt::EditRole);
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("main_window_edited_grid.png"));
    // The handler is registered before the emit below because that emit is what opens the dialog;
    // it saves the dialog and closes it.
    TWorkbenchSandbox::WhenModal(QStringLiteral("TFormApplyUpdates"), [&](QWidget* dialog) {
      QTest::qWait(200);
      shots.Save(*dialog, QStringLiteral("main_window_apply_updates.png"));
      dialog->close();
    });
    emit window->Results()->ApplyRequested();
    // Dropping the pending update leaves the data set unchanged for the steps that follow.
    window->Results()->Grid()->Model()->DataSet()->CancelUpdates();

    // The "_Debug" and "_Settings" tabs.
    window->ShowWorkspaceTab(window->DebugTab());
    window->DebugTab()->ShowLastReply();
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("main_window_debug_tab.png"));
    window->ShowWorkspaceTab(window->SettingsTab());
    QTest::qWait(200);
    shots.Save(*window, QStringLiteral("main_window_settings_tab.png"));

    // Help > Program shortcuts: the real box, its keys in a column.
    TQtNotifier::SetInterceptor({});
    QTimer::singleShot(300, [&shots] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      shots.Save(*box, QStringLiteral("main_window_program_shortcuts.png"));
      box->accept();
    });
    for (QAction* a : window->findChildren<QAction*>())
      if (a->text() == QStringLiteral("Program shortcuts")) a->trigger();
    // From here every message is answered with 1 without showing a box, so closing the window
    // cannot stop on a question.
    TQtNotifier::SetInterceptor([](TMessageKind, const std::string&) { return 1; });
    window->close();
  });
}
