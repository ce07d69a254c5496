// Screenshots of the object panels, offscreen: the F8 panel on a table, the
// object tree, and the "Edit Object" page with a fetched view.
// object_browser_screenshots [folder] writes PNG files into the folder.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>

#include "ui/edit_object_page.h"
#include "ui/object_panels.h"
#include "ui/objects_f8_panel.h"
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
    window->resize(1400, 820);
    ui::TObjectPanels& panels = *window->ObjectPanels();
    TWorkbenchSandbox::WaitFor([&] { return panels.Browser().Cache().Objects.size() > 10; });
    TWorkbenchSandbox::WaitFor([&] { return !window->Tasks().TasksInProgress(); });
    QTest::qWait(4500);  // the first-cache notice fades

    panels.F8Panel()->Open("order", ui::TReceiveTargetF8::rtCode1);
    panels.F8Panel()->SelectName("OrderLines");
    QTest::qWait(300);
    ok &= Save(*window, dir, QStringLiteral("object_browser_f8.png"));
    panels.F8Panel()->Open("openorders", ui::TReceiveTargetF8::rtCode1);
    QTest::qWait(300);
    ok &= Save(*window, dir, QStringLiteral("object_browser_f8_text.png"));
    panels.F8Panel()->hide();

    panels.EditObjectByName("OrderTotals");
    TWorkbenchSandbox::WaitFor([&] { return panels.EditObjectPage()->FetchButton()->isEnabled(); });
    QTest::qWait(300);
    ok &= Save(*window, dir, QStringLiteral("object_browser_edit_object.png"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "object_browser_screenshots: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}
