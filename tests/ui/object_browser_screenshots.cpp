// Screenshots of the object panels, offscreen: the F8 panel on a table, the
// object tree, and the "Edit Object" page with a fetched view.
// object_browser_screenshots [folder] writes PNG files into the folder.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/edit_object_page.h"
#include "ui/object_panels.h"
#include "ui/objects_f8_panel.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

int main(int argc, char** argv) {
  return RunScreenshots(argc, argv, "object_browser_screenshots", [](TScreenshots& shots) {
    TWorkbenchSandbox sandbox;
    sandbox.AddDemoProject();
    auto window = sandbox.OpenWindowForPicture(1400, 820);
    ui::TObjectPanels& panels = *window->ObjectPanels();

    panels.F8Panel()->Open("order", ui::TReceiveTargetF8::rtCode1);
    panels.F8Panel()->SelectName("OrderLines");
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("object_browser_f8.png"));
    panels.F8Panel()->Open("openorders", ui::TReceiveTargetF8::rtCode1);
    panels.F8Panel()->Pages()->setCurrentIndex(1);  // the Text page
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("object_browser_f8_text.png"));
    panels.F8Panel()->hide();

    panels.EditObjectByName("OrderTotals");
    TWorkbenchSandbox::WaitFor([&] { return panels.EditObjectPage()->FetchButton()->isEnabled(); });
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("object_browser_edit_object.png"));
  });
}
