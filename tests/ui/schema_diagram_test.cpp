// The schema diagram window, offscreen, on the demo project: the whole
// schema drawn from the object cache with its foreign keys, zoom and saving,
// the table choice of a large schema, and a table with its neighbours from
// the object tree's popup.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGraphicsSvgItem>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QXmlStreamReader>
#include <set>

#include "object_browser/object_browser.h"
#include "support/temp_dir.h"
#include "ui/diagram_table_chooser.h"
#include "ui/object_panels.h"
#include "ui/object_tree_panel.h"
#include "ui/schema_diagram_window.h"
#include "util/files.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

class SchemaDiagram : public TDemoWindowWithCacheTest {
 protected:
  ui::TSchemaDiagramWindow* Diagram() { return Panels().DiagramWindow(); }
  TSchemaCache& Cache() { return Panels().Browser().Cache(); }
  bool WaitDrawn() {
    return TWorkbenchSandbox::WaitFor([&] { return !Diagram()->LayingOut() && !Diagram()->SvgText().empty(); });
  }
  // The <title> texts of the SVG given to the renderer: tables and edges.
  bool Shows(const std::string& title) {
    QXmlStreamReader xml(QByteArray::fromStdString(Diagram()->SvgText()));
    while (!xml.atEnd()) {
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("title") &&
          xml.readElementText().toStdString() == title)
        return true;
    }
    return false;
  }
  std::set<std::string> Drawn() {
    std::set<std::string> names;
    for (const auto& t : Diagram()->Diagram().Tables) names.insert(t.Name);
    return names;
  }
  // Tables "Big_1".."Big_<count>" in the cache: 1..linked each refers to the
  // one before (the largest related group), the rest in pairs.
  void AddGeneratedTables(int count, int linked) {
    TSchemaCache& cache = Cache();
    for (int i = 1; i <= count; ++i) {
      const std::string name = "Big_" + std::to_string(i);
      cache.Objects.push_back({"T", name});
      cache.Fields.push_back({name, "Id", "int"});
      cache.Fields.push_back({name, "ParentId", "int"});
      cache.PrimaryKeys.push_back({name, "Id"});
      const bool refers = i <= linked ? i > 1 : (i - linked) % 2 == 0;
      if (refers) cache.ForeignKeys.push_back({"FK_" + name, name, "Big_" + std::to_string(i - 1), {{"ParentId", "Id"}}});
    }
    cache.ForeignKeysKnown = true;
  }
};

TEST_F(SchemaDiagram, DrawsEveryTableAndForeignKeyZoomsAndSaves) {
  ASSERT_TRUE(Cache().ForeignKeysKnown);
  QAction* menuItem = window->findChild<QAction*>("ActionSchemaDiagram");
  ASSERT_NE(menuItem, nullptr);
  menuItem->trigger();
  ASSERT_TRUE(WaitDrawn());
  ui::TSchemaDiagramWindow* d = Diagram();
  EXPECT_TRUE(d->isVisible());
  for (const auto& o : Cache().Objects) {
    if (o.ObjectType != "T") continue;
    EXPECT_TRUE(Shows(o.ObjectName)) << o.ObjectName;
  }
  EXPECT_TRUE(Shows("Orders.CustomerId -> Customers.CustomerId"));
  EXPECT_TRUE(Shows("OrderLines.OrderId -> Orders.OrderId"));
  EXPECT_FALSE(Shows("OrderTotals"));  // a view, and "Views" is not checked
  EXPECT_FALSE(d->Note()->isVisible());
  ASSERT_NE(d->Item(), nullptr);
  EXPECT_EQ(d->View()->scene()->items().size(), 1);

  // Opened fitted, never above its own size; the buttons, Ctrl+wheel and Fit.
  const double fitted = d->Scale();
  EXPECT_GT(fitted, 0.05);
  EXPECT_LE(fitted, 1.0);
  EXPECT_DOUBLE_EQ(d->View()->transform().m11(), fitted);
  QTest::mouseClick(d->findChild<QToolButton*>("bDiagramZoomIn"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(d->Scale(), fitted * 1.25);
  EXPECT_DOUBLE_EQ(d->View()->transform().m11(), d->Scale());
  EXPECT_EQ(d->ZoomText()->text(), QStringLiteral("%1%").arg(std::lround(fitted * 125)));
  QTest::mouseClick(d->findChild<QToolButton*>("bDiagramZoomOut"), Qt::LeftButton);
  QTest::mouseClick(d->findChild<QToolButton*>("bDiagramZoomOut"), Qt::LeftButton);
  EXPECT_NEAR(d->Scale(), fitted / 1.25, 1e-9);
  QWidget* viewport = d->View()->viewport();
  const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
  QWheelEvent wheel(at, viewport->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  EXPECT_NEAR(d->Scale(), fitted, 1e-9);
  d->SetScale(0.2);
  QTest::mouseClick(d->findChild<QToolButton*>("bDiagramFit"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(d->Scale(), fitted);

  // "Views" draws them too.
  d->ViewsBox()->setChecked(true);
  ASSERT_TRUE(WaitDrawn());
  EXPECT_TRUE(Shows("OrderTotals"));
  EXPECT_TRUE(Shows("Orders"));

  // The SVG text as it is; the PNG at twice the current size, readable.
  TempDir folder;
  ASSERT_TRUE(d->SaveSvg(folder.path() / "schema.svg"));
  EXPECT_EQ(ReadFileBytes(folder.path() / "schema.svg"), d->SvgText());
  ASSERT_TRUE(d->SavePng(folder.path() / "schema.png", 2 * d->Scale()));
  QImage png(QString::fromStdString((folder.path() / "schema.png").string()));
  ASSERT_FALSE(png.isNull());
  const QRectF bounds = d->Item()->boundingRect();
  EXPECT_NEAR(png.width(), bounds.width() * 2 * d->Scale(), 1.0);
  EXPECT_NEAR(png.height(), bounds.height() * 2 * d->Scale(), 1.0);
  // Not all white: the boxes are drawn.
  bool inked = false;
  for (int y = 0; y < png.height() && !inked; y += 3)
    for (int x = 0; x < png.width() && !inked; x += 3) inked = (png.pixel(x, y) & 0xffffff) != 0xffffff;
  EXPECT_TRUE(inked);
  // A picture too large is refused with its reason, the old file kept.
  EXPECT_FALSE(d->SavePng(folder.path() / "schema.png", 1000));
  ASSERT_FALSE(sandbox.Boxes.empty());
  EXPECT_NE(sandbox.Boxes.back().find("too large to save"), std::string::npos) << sandbox.Boxes.back();
  EXPECT_FALSE(QImage(QString::fromStdString((folder.path() / "schema.png").string())).isNull());
}

TEST_F(SchemaDiagram, ALargeSchemaAsksWhichTablesWithTheLargestGroupChecked) {
  AddGeneratedTables(70, 40);  // with the demo's tables: 79, above the limit

  // Cancelling draws nothing.
  std::set<std::string> checked;
  TWorkbenchSandbox::WhenModal("dlgDiagramTables", [&](QWidget* modal) {
    auto* chooser = static_cast<ui::TDiagramTableChooser*>(modal);
    for (const auto& n : chooser->Chosen()) checked.insert(n);
    chooser->Buttons()->button(QDialogButtonBox::Cancel)->click();
  });
  Panels().ShowSchemaDiagram();
  std::set<std::string> group;
  for (int i = 1; i <= 40; ++i) group.insert("Big_" + std::to_string(i));
  EXPECT_EQ(checked, group);
  EXPECT_TRUE(Diagram()->SvgText().empty());
  EXPECT_FALSE(Diagram()->LayingOut());
  EXPECT_EQ(Diagram()->Item(), nullptr);
  EXPECT_EQ(Diagram()->Status()->text(), "No tables chosen: nothing drawn.");

  // The filter narrows what "None" and "All" touch; "Draw" lays the chosen
  // tables out on a worker.
  TWorkbenchSandbox::WhenModal("dlgDiagramTables", [&](QWidget* modal) {
    auto* chooser = static_cast<ui::TDiagramTableChooser*>(modal);
    QTest::keyClicks(chooser->Filter(), "big_6");  // Big_6 and Big_60..Big_69
    chooser->NoneButton()->click();
    chooser->Filter()->setText("customers");
    chooser->AllButton()->click();
    chooser->Filter()->clear();
    chooser->Buttons()->button(QDialogButtonBox::Ok)->click();
  });
  Panels().ShowSchemaDiagram();
  EXPECT_TRUE(Diagram()->LayingOut());
  EXPECT_EQ(Diagram()->Status()->text(), "Laying out 40 tables...");
  ASSERT_TRUE(WaitDrawn());
  std::set<std::string> expected = group;
  expected.erase("Big_6");
  expected.insert("Customers");
  EXPECT_EQ(Drawn(), expected);
  for (const auto& name : expected) EXPECT_TRUE(Shows(name)) << name;
  EXPECT_FALSE(Shows("Big_41"));
  EXPECT_FALSE(Shows("Orders"));
  // A diagram too large for the window opens legible; "Fit" shows it whole.
  EXPECT_DOUBLE_EQ(Diagram()->Scale(), 0.7);
  Diagram()->Fit();
  EXPECT_LT(Diagram()->Scale(), 0.7);

  // Tables chosen by hand say nothing of views: "Views" asks which to add.
  QStringList offered;
  TWorkbenchSandbox::WhenModal("dlgDiagramTables", [&](QWidget* modal) {
    auto* chooser = static_cast<ui::TDiagramTableChooser*>(modal);
    for (int i = 0; i < chooser->List()->count(); ++i) offered << chooser->List()->item(i)->text();
    chooser->Buttons()->button(QDialogButtonBox::Cancel)->click();
  });
  Diagram()->ViewsBox()->setChecked(true);
  EXPECT_TRUE(offered.contains("OrderTotals (view)")) << offered.join(",").toStdString();
  EXPECT_EQ(Drawn(), expected);
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

TEST_F(SchemaDiagram, TheTreePopupDrawsATableWithItsNeighbours) {
  ui::TObjectTreePanel* tree = Panels().TreePanel();
  tree->Filter()->setText("orders");
  QTreeWidgetItem* tables = tree->Tree()->topLevelItem(0);
  QTreeWidgetItem* orders = nullptr;
  for (int i = 0; i < tables->childCount(); ++i)
    if (tables->child(i)->text(0) == "Orders") orders = tables->child(i);
  ASSERT_NE(orders, nullptr);
  tree->PrepareMenu(orders);
  QAction* item = tree->MenuAction(ui::TObjectTreePanel::miDiagram);
  ASSERT_TRUE(item->isEnabled());
  EXPECT_EQ(item->text(), "Diagram of this table and its neighbours");
  item->trigger();
  ASSERT_TRUE(WaitDrawn());
  EXPECT_EQ(Drawn(), (std::set<std::string>{"Orders", "Customers", "Employees", "OrderLines", "Payments"}));
  EXPECT_TRUE(Shows("Payments.OrderId -> Orders.OrderId"));
  EXPECT_FALSE(Shows("Products"));

  // Only tables offer it.
  QTreeWidgetItem* views = tree->Tree()->topLevelItem(1);
  ASSERT_GT(views->childCount(), 0);
  tree->PrepareMenu(views->child(0));
  EXPECT_FALSE(tree->MenuAction(ui::TObjectTreePanel::miDiagram)->isEnabled());
}

TEST_F(SchemaDiagram, ACacheWithoutForeignKeysIsReadAgainBeforeDrawingAndSaysWhenNoneCame) {
  Cache().ForeignKeys.clear();
  Cache().ForeignKeysKnown = false;
  Panels().ShowSchemaDiagram();
  EXPECT_TRUE(Panels().Browser().Refreshing());
  EXPECT_TRUE(Diagram()->SvgText().empty());
  ASSERT_TRUE(WaitDrawn());
  EXPECT_TRUE(Cache().ForeignKeysKnown);
  EXPECT_TRUE(Shows("Orders.CustomerId -> Customers.CustomerId"));
  EXPECT_FALSE(Diagram()->Note()->isVisible());

  // When the objects list, read again, still holds none (an older gateway),
  // the tables are drawn without links and the window says why.
  Cache().ForeignKeys.clear();
  Cache().ForeignKeysKnown = false;
  Panels().ShowSchemaDiagram();
  EXPECT_FALSE(Panels().Browser().Refreshing());  // read once per project
  ASSERT_TRUE(WaitDrawn());
  EXPECT_TRUE(Shows("Orders"));
  EXPECT_FALSE(Shows("Orders.CustomerId -> Customers.CustomerId"));
  EXPECT_TRUE(Diagram()->Note()->isVisible());
  EXPECT_EQ(Diagram()->Note()->text(),
            "This gateway does not send foreign keys: the tables are drawn without the links between them.");
  EXPECT_EQ(Diagram()->Status()->text(), "9 tables");
}

}  // namespace
