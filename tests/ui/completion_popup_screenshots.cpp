// Screenshots of the completion list and the fields list over the editor,
// offscreen: completion_popup_screenshots [folder] (default "screenshots").
#include <QApplication>
#include <QDir>
#include <QTest>
#include <cstdio>

#include "support/temp_dir.h"
#include "ui/completion_popup.h"
#include "ui/editor_panel.h"
#include "ui/object_panels.h"
#include "ui/sql_editor.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

// Grabs the widget's current painting into name inside dir, prints "wrote" or "FAILED" with the
// full path, and returns whether the save worked so main can fold it into the exit code.
bool Save(QWidget& w, const QDir& dir, const QString& name) {
  const QString file = dir.filePath(name);
  const bool ok = w.grab().save(file);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Only an unset or empty variable is replaced, so a platform chosen by the caller still wins; it
  // has to be set before QApplication is built.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
  // Creates the folder and any missing parents; if that fails, the saves below print FAILED.
  dir.mkpath(QStringLiteral("."));
  bool ok = true;
  try {
    TWorkbenchSandbox sandbox;
    sandbox.AddDemoProject();
    auto window = sandbox.OpenWindow();
    window->resize(1280, 800);
    window->activateWindow();
    // A window that never becomes active only earns a warning; the screenshots are still taken.
    if (!QTest::qWaitForWindowActive(window.get())) std::fprintf(stderr, "window not active\n");
    TempDir files;
    // The browser's own refresh has to finish first, so that the cache loaded next is the one in
    // place for the pictures.
    TWorkbenchSandbox::WaitFor([&] { return !window->ObjectPanels()->Browser().Refreshing(); });
    window->ObjectPanels()->Browser().Cache().LoadObjectsFile(files.Write(
        "Objects.ini",
        "[tables]\r\nT,Customers\r\nT,Orders\r\nT,OrderLines\r\n[fields]\r\n"
        "customers,CustomerId,int\r\ncustomers,Name,nvarchar(100)\r\ncustomers,City,nvarchar(60)\r\n"
        "customers,Country,nvarchar(60)\r\ncustomers,Email,nvarchar(120)\r\n"
        "orders,OrderId,int\r\norders,CustomerId,int\r\norders,OrderDate,date\r\norders,Status,nvarchar(20)\r\n"));
    ui::TSqlEditor* editor = window->EditorPanel()->Editor();
    editor->setFocus();
    editor->SetTextUtf8("");
    QTest::keyClicks(editor, "select * from Orders o join Customers c on o.CustomerId = c.CustomerId");
    // Escape closes any list the join typing left open, so Return starts a new line instead of
    // accepting an entry.
    QTest::keyClick(editor, Qt::Key_Escape);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "where c.");
    // Lets the event loop show and paint the list before the grab.
    QTest::qWait(200);
    ok &= Save(*window, dir, QStringLiteral("completion_list.png"));
    QTest::keyClick(editor, Qt::Key_Escape);
    // Ctrl+0 opens the fields list at the caret.
    QTest::keyClick(editor, Qt::Key_0, Qt::ControlModifier);
    QTest::qWait(200);
    ok &= Save(*window, dir, QStringLiteral("completion_fields.png"));
    editor->SetTextUtf8("");
    window->close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "completion_popup_screenshots: %s\n", e.what());
    return 1;
  }
  // Exits with 1 if any save failed; a thrown exception has already returned 1.
  return ok ? 0 : 1;
}
