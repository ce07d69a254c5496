// Screenshots of the schema diagram, offscreen: the demo database's tables
// and foreign keys as the window opens them (fitted), a table with its
// neighbours, the table choice of a schema too large for one picture and the
// tables it draws.
// schema_diagram_screenshots [folder] writes PNG files into the folder.
#include <QDialogButtonBox>
#include <QPushButton>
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

// 96 more tables in eight areas: each area's tables refer to its first one,
// and the sales area's first to the customers' first, so that sales and
// customers make the largest group of related tables.
void AddLargeSchema(TSchemaCache& cache) {
  const char* const areas[] = {"Sales", "Customer", "Stock", "Billing", "Staff", "Web", "Audit", "Shipping"};
  const char* const things[] = {"Header", "Line",   "Note",    "Status", "History", "Attachment",
                                "Type",   "Region", "Contact", "Price",  "Tax",     "Discount"};
  for (const std::string area : areas) {
    const std::string first = area + things[0];
    for (const char* thing : things) {
      const std::string name = area + thing;
      cache.Objects.push_back({"T", name});
      cache.Fields.push_back({name, "Id", "int"});
      cache.Fields.push_back({name, "HeaderId", "int"});
      cache.Fields.push_back({name, "Comment", "nvarchar(200)"});
      cache.PrimaryKeys.push_back({name, "Id"});
      if ((area == "Sales" || area == "Customer") && name != first)
        cache.ForeignKeys.push_back({"FK_" + name, name, first, {{"HeaderId", "Id"}}});
    }
  }
  cache.ForeignKeys.push_back({"FK_SalesHeader_Customer", "SalesHeader", "CustomerHeader", {{"HeaderId", "Id"}}});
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
    QTest::qWait(300);
    shots.Save(diagram, QStringLiteral("schema_diagram_demo.png"));

    panels.ShowTableDiagram(QStringLiteral("Orders"));
    if (!WaitDrawn(diagram)) throw std::runtime_error("the diagram of Orders was not drawn");
    QTest::qWait(300);
    shots.Save(diagram, QStringLiteral("schema_diagram_neighbours.png"));

    // A schema too large for one picture asks first; "Draw" lays out the
    // tables checked.
    AddLargeSchema(panels.Browser().Cache());
    TWorkbenchSandbox::WhenModal("dlgDiagramTables", [&](QWidget* chooser) {
      QTest::qWait(300);
      shots.Save(*chooser, QStringLiteral("schema_diagram_choose.png"));
      static_cast<ui::TDiagramTableChooser*>(chooser)->Buttons()->button(QDialogButtonBox::Ok)->click();
    });
    panels.ShowSchemaDiagram();
    if (!WaitDrawn(diagram)) throw std::runtime_error("the chosen tables were not drawn");
    QTest::qWait(300);
    shots.Save(diagram, QStringLiteral("schema_diagram_chosen.png"));
  });
}
