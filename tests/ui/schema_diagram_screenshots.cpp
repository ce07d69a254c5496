// Screenshots of the schema diagram, offscreen: the demo database's tables
// and foreign keys as the window opens them (fitted), a table with its
// neighbours, and the table choice of a schema too large for one picture.
// schema_diagram_screenshots [folder] writes PNG files into the folder.
#include <QTest>
#include <stdexcept>

#include "object_browser/object_browser.h"
#include "ui/diagram_table_chooser.h"
#include "ui/object_panels.h"
#include "ui/schema_diagram_window.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

// A schema of 96 tables in eight areas: each area's tables refer to its first
// one, the sales area's first refers to the customers' first, so sales and
// customers make the largest group.
TSchemaDiagram LargeSchema() {
  const char* const areas[] = {"Sales", "Customer", "Stock", "Billing", "Staff", "Web", "Audit", "Shipping"};
  const char* const things[] = {"Header", "Line",   "Note",    "Status", "History", "Attachment",
                                "Type",   "Region", "Contact", "Price",  "Tax",     "Discount"};
  TSchemaDiagram d;
  for (const char* area : areas) {
    for (const char* thing : things) {
      const std::string name = std::string(area) + thing;
      d.Tables.push_back({name, false, {{"Id", "int", true, false}, {"HeaderId", "int", false, true}}});
      const std::string first = std::string(area) + things[0];
      const bool linked = std::string_view(area) == "Sales" || std::string_view(area) == "Customer";
      if (linked && name != first) d.Edges.push_back({"FK_" + name, name, first, {{"HeaderId", "Id"}}});
    }
  }
  d.Edges.push_back({"FK_SalesHeader_Customer", "SalesHeader", "CustomerHeader", {{"HeaderId", "Id"}}});
  return d;
}

bool WaitDrawn(ui::TSchemaDiagramWindow& d) {
  return TWorkbenchSandbox::WaitFor([&] { return !d.LayingOut() && !d.SvgText().empty(); });
}

}  // namespace

int main(int argc, char** argv) {
  return RunScreenshots(argc, argv, "schema_diagram_screenshots", [](TScreenshots& shots) {
    TWorkbenchSandbox sandbox;
    sandbox.AddDemoProject();
    auto window = sandbox.OpenWindowForPicture(1400, 820);
    ui::TObjectPanels& panels = *window->ObjectPanels();

    panels.ShowSchemaDiagram();
    ui::TSchemaDiagramWindow& diagram = *panels.DiagramWindow();
    diagram.resize(1200, 820);
    if (!WaitDrawn(diagram)) throw std::runtime_error("the demo diagram was not drawn");
    diagram.Fit();
    QTest::qWait(300);
    shots.Save(diagram, QStringLiteral("schema_diagram_demo.png"));

    panels.ShowTableDiagram(QStringLiteral("Orders"));
    if (!WaitDrawn(diagram)) throw std::runtime_error("the diagram of Orders was not drawn");
    QTest::qWait(300);
    shots.Save(diagram, QStringLiteral("schema_diagram_neighbours.png"));

    const TSchemaDiagram large = LargeSchema();
    ui::TDiagramTableChooser chooser(large, LargestConnectedGroup(large), true, window.get());
    chooser.show();
    QTest::qWait(300);
    shots.Save(chooser, QStringLiteral("schema_diagram_choose.png"));
  });
}
