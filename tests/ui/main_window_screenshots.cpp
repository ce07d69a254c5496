// Screenshots of the main window, offscreen, for reviewing its look:
// main_window_screenshots [folder] writes PNG files into the folder
// (default "screenshots").
#include <QApplication>
#include <QDir>
#include <QTest>
#include <cstdio>

#include "ui/editor_panel.h"
#include "ui/find_query_panel.h"
#include "ui/results_panel.h"
#include "ui/sql_editor.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

bool Save(QWidget& w, const QDir& dir, const QString& name) {
  const QString file = dir.filePath(name);
  const bool ok = w.grab().save(file);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
  dir.mkpath(QStringLiteral("."));
  bool ok = true;
  try {
    TWorkbenchSandbox sandbox;
    sandbox.AddDemoProject();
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
    TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); });
    QTest::qWait(200);
    ok &= Save(*window, dir, QStringLiteral("main_window_result.png"));

    // A query that fails: the messages panel.
    editor->SetTextUtf8("select Name, Pricee from Products");
    window->bExecuteSqlClick(false);
    TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); });
    QTest::qWait(200);
    ok &= Save(*window, dir, QStringLiteral("main_window_error.png"));

    // A long query running: the please-wait and Active Tasks panels.
    editor->SetTextUtf8(
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 300000000)\nselect count(*) from c");
    window->bExecuteSqlClick(false);
    QTest::qWait(1200);
    ok &= Save(*window, dir, QStringLiteral("main_window_running.png"));
    window->Execution().Cancel();

    // Find Query over the pages and the SQL history.
    window->FindQueryPanel()->Open();
    QTest::qWait(200);
    ok &= Save(*window, dir, QStringLiteral("main_window_find_query.png"));
    window->FindQueryPanel()->hide();
    window->Results()->ShowTab(ui::TResultsPanel::SqlHistory);
    QTest::qWait(200);
    ok &= Save(*window, dir, QStringLiteral("main_window_history.png"));
    window->close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main_window_screenshots: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}
