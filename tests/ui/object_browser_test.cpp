// The object panels of the workbench, offscreen, on the demo project: the F8
// panel, the object tree and the "Edit Object" page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "object_browser/object_edit.h"
#include "ui/ddl_script_panel.h"
#include "ui/edit_object_page.h"
#include "ui/editor_panel.h"
#include "ui/object_panels.h"
#include "ui/object_tree_panel.h"
#include "ui/objects_f8_panel.h"
#include "ui/result_grid.h"
#include "ui/results_panel.h"
#include "ui/sql_editor.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;
using dorvan::ui::TFormMain;

namespace {

class ObjectPanels : public TDemoWindowWithCacheTest {
 protected:
  // Each helper reads through the fixture's window, so it follows whichever panel or editor page
  // is current when it is called.
  ui::TObjectsF8Panel* F8() { return Panels().F8Panel(); }
  ui::TSqlEditor* Editor() { return window->EditorPanel()->Editor(); }
  ui::TEditObjectPage* Page() { return Panels().EditObjectPage(); }
  // Only top-level items are read, from column 0. For the object tree that gives the group names,
  // not the objects under them.
  QStringList Rows(QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
    return rows;
  }
  // An enabled Fetch button is taken as the end of a fetch. The result is false if WaitFor gives
  // up first.
  bool WaitFetched() {
    return TWorkbenchSandbox::WaitFor([&] { return Page()->FetchButton()->isEnabled(); });
  }

};

// The Customers table is found by typed filter terms. Its fields and key appear on the Fields
// page, and Return inserts its name into the editor. Open then jumps straight to a view, a trigger
// and a text search, and the panel must come out wider than 705 after the window is made 1600
// wide.
TEST_F(ObjectPanels, F8FindsATableShowsItsKeyAndPutsItIntoTheEditor) {
  window->resize(1600, 800);
  Editor()->setFocus();
  Editor()->SetTextUtf8("select");
  Editor()->setCursorPosition(0, 6);
  QTest::keyClick(window.get(), Qt::Key_F8);
  ASSERT_TRUE(F8()->isVisible());
  EXPECT_TRUE(F8()->Filter()->hasFocus());

  F8()->Filter()->clear();
  // "cust" alone would also match CustomerSales; the term after the minus keeps it out, leaving
  // only Customers.
  QTest::keyClicks(F8()->Filter(), "cust -sales");
  // The list follows the filter after its late timer.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Rows(F8()->Objects()) == QStringList{"Customers"}; }, 3000))
      << Rows(F8()->Objects()).join(",").toStdString();
  EXPECT_EQ(F8()->SelectedName(), "Customers");
  EXPECT_EQ(F8()->Pages()->currentIndex(), 0);  // the Fields page for a table
  // Customers shows six field rows, and the first is flagged as the key, so the preview must name
  // CustomerId as the primary key.
  ASSERT_EQ(F8()->FieldRowsShown().size(), 6u);
  EXPECT_TRUE(F8()->FieldRowsShown()[0].Key);
  EXPECT_EQ(F8()->FieldRowsShown()[0].Name, "CustomerId");
  EXPECT_TRUE(F8()->Preview()->text().contains("PRIMARY KEY: CustomerId"));

  // Return accepts the selection: the panel hides and the name lands at the editor's cursor.
  QTest::keyClick(F8()->Filter(), Qt::Key_Return);
  EXPECT_FALSE(F8()->isVisible());
  EXPECT_EQ(Editor()->text(), "select, Customers");

  // A view keeps the Fields page; its columns come from the cache.
  F8()->Open("OpenOrders", ui::TReceiveTargetF8::rtCode1);
  ASSERT_EQ(F8()->SelectedName(), "OpenOrders");
  EXPECT_EQ(F8()->FieldRowsShown().size(), 4u);
  // A trigger shows its text.
  F8()->Open("trg_orders_closed", ui::TReceiveTargetF8::rtCode1);
  EXPECT_EQ(F8()->Pages()->currentIndex(), 1);
  EXPECT_TRUE(F8()->Preview()->text().contains("AFTER UPDATE OF Status ON Orders"));
  // Search Text lists objects by their text.
  F8()->Open("ShippedOn", ui::TReceiveTargetF8::rtCode1);
  EXPECT_EQ(Rows(F8()->Objects()), QStringList{});
  F8()->SearchText()->setChecked(true);
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Rows(F8()->Objects()).size() >= 2; }, 3000));
  EXPECT_TRUE(Rows(F8()->Objects()).contains("trg_Orders_Closed"));
  EXPECT_GT(F8()->width(), 705);
  // An empty Boxes list means no message was raised during the whole test.
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

// A table made, changed and dropped from an editor page: the object cache
// (the tree, F8, completion and Edit Table read it) follows without a refresh.
TEST_F(ObjectPanels, DdlRunFromAnEditorPageRefreshesTheObjectCache) {
  TObjectBrowser& browser = Panels().Browser();
  ui::TObjectTreePanel* tree = Panels().TreePanel();
  // A failed ASSERT inside this lambda only leaves the lambda, so the test goes on to its next
  // step.
  auto run = [&](const char* sql) {
    Editor()->SetTextUtf8(sql);
    window->bExecuteSqlClick();
    ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); }));
  };
  // While the browser is refreshing, an empty list is returned, so a half-built cache never
  // satisfies a wait.
  auto fieldsOfProbe = [&] {
    return browser.Refreshing() ? std::vector<std::string>{} : browser.Cache().FieldsOfTable("CacheProbe");
  };
  // Group 0 is Tables; its child count is taken before the create so the test can check plus one
  // after it and back again after the drop.
  const int tables = tree->Tree()->topLevelItem(0)->childCount();
  run("create table CacheProbe (ProbeId int primary key, Label nvarchar(20))");
  // Two fields, ProbeId and Label; the alter below makes it three with Extra.
  EXPECT_TRUE(TWorkbenchSandbox::WaitFor([&] { return fieldsOfProbe().size() == 2; }));
  EXPECT_EQ(tree->Tree()->topLevelItem(0)->childCount(), tables + 1);
  run("alter table CacheProbe add Extra int");
  EXPECT_TRUE(TWorkbenchSandbox::WaitFor([&] { return fieldsOfProbe().size() == 3; }));
  run("drop table CacheProbe");
  // IndexOfTableOrView gives a negative index once the name is gone, and that is only trusted
  // after the refresh has finished.
  EXPECT_TRUE(TWorkbenchSandbox::WaitFor(
      [&] { return !browser.Refreshing() && browser.Cache().IndexOfTableOrView("CacheProbe") < 0; }));
  EXPECT_EQ(tree->Tree()->topLevelItem(0)->childCount(), tables);
}

TEST_F(ObjectPanels, TreeGroupsFilterAndPopupMenu) {
  ui::TObjectTreePanel* tree = Panels().TreePanel();
  // The five groups come in this fixed order; the demo project has nine tables under the first.
  EXPECT_EQ(Rows(tree->Tree()), (QStringList{"Tables", "Views", "Procedures", "Functions", "Triggers"}));
  EXPECT_EQ(tree->Tree()->topLevelItem(0)->childCount(), 9);
  // A filter that matches nothing keeps all five groups and only empties them.
  tree->Filter()->setText("zzz");
  EXPECT_EQ(tree->Tree()->topLevelItemCount(), 5);
  EXPECT_EQ(tree->Tree()->topLevelItem(1)->childCount(), 0);
  tree->Filter()->setText("order");
  QTreeWidgetItem* views = tree->Tree()->topLevelItem(1);
  ASSERT_EQ(views->childCount(), 2);  // OpenOrders, OrderTotals
  // Group 4 is Triggers; with the "order" filter its first child is a trigger on Orders.
  QTreeWidgetItem* trigger = tree->Tree()->topLevelItem(4)->child(0);

  // PrepareMenu sets which actions are enabled for an item without showing the menu. A trigger can
  // be edited but not selected from, and a group can do neither.
  tree->PrepareMenu(trigger);
  EXPECT_TRUE(tree->MenuAction(ui::TObjectTreePanel::miEdit)->isEnabled());
  EXPECT_FALSE(tree->MenuAction(ui::TObjectTreePanel::miSelectTop100)->isEnabled());
  tree->PrepareMenu(tree->Tree()->topLevelItem(0));  // a group
  EXPECT_FALSE(tree->MenuAction(ui::TObjectTreePanel::miEdit)->isEnabled());
  // Child 1 of the filtered Views group is OrderTotals. Select Top 100 writes the statement into
  // the editor and runs it, so the grid fills once execution stops.
  tree->PrepareMenu(views->child(1));
  ASSERT_TRUE(tree->MenuAction(ui::TObjectTreePanel::miSelectTop100)->isEnabled());
  tree->MenuAction(ui::TObjectTreePanel::miSelectTop100)->trigger();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); }));
  EXPECT_TRUE(Editor()->text().contains("select top 100 * from [OrderTotals]"));
  EXPECT_GT(window->Results()->Grid()->Model()->rowCount(), 0);

  // "View Database Text" shows the schema script; Close empties and hides it.
  Panels().ShowDatabaseText();
  ui::TDdlScriptPanel* ddl = Panels().DdlScriptPanel();
  ASSERT_TRUE(ddl->isVisible());
  EXPECT_TRUE(ddl->Editor()->text().contains("OBJECT: Categories TYPE: Table"));
  QTest::mouseClick(ddl->findChild<QPushButton*>("bCloseDdlScript"), Qt::LeftButton);
  EXPECT_FALSE(ddl->isVisible());
  EXPECT_TRUE(ddl->Editor()->text().isEmpty());

  // The script of a table opens in a new page.
  tree->PrepareMenu(tree->Tree()->topLevelItem(0)->child(0));
  tree->MenuAction(ui::TObjectTreePanel::miEditInNewQuery)->trigger();
  EXPECT_TRUE(Editor()->text().startsWith("--<create table script> ["));
  EXPECT_TRUE(Editor()->isModified());
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

TEST_F(ObjectPanels, EditObjectFetchEditSaveAndFetchAgain) {
  // A double click in the tree opens a view in "Edit Object".
  ui::TObjectTreePanel* tree = Panels().TreePanel();
  tree->Filter()->setText("customersales");
  QTreeWidgetItem* view = tree->Tree()->topLevelItem(1)->child(0);
  ASSERT_EQ(view->text(0), "CustomerSales");
  // The signal is emitted directly, so no mouse event or item position is involved.
  emit tree->Tree()->itemDoubleClicked(view, 0);
  auto* tabs = window->findChild<QTabWidget*>("pcMain");
  EXPECT_EQ(tabs->currentWidget(), Page());
  ASSERT_TRUE(WaitFetched());
  ui::TSqlEditor* ed = Page()->Editor();
  ASSERT_TRUE(ed->text().startsWith("alter VIEW [CustomerSales] AS")) << ed->text().toStdString();
  EXPECT_FALSE(ed->isModified());

  // Another instance cannot fetch it meanwhile; this one holds the lock.
  const std::string lock = ObjectLockName(window->Workspace().CurrentProject()->Id, "CustomerSales");
  EXPECT_TRUE(MutexExists(lock));

  // An edit enables Save; saving writes it and disables Save again.
  QString changed = ed->text();
  changed.replace("SELECT c.CustomerId, c.Name,", "SELECT c.CustomerId, c.Name AS CustomerName,");
  ed->selectAll();
  ed->replaceSelectedText(changed);
  EXPECT_TRUE(ed->isModified());
  EXPECT_TRUE(Page()->SaveButton()->isEnabled());
  ed->setFocus();
  // Ctrl+S saves the view to the database, which clears the modified flag and disables Save.
  QTest::keyClick(ed, Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(ed->isModified());
  EXPECT_FALSE(Page()->SaveButton()->isEnabled());
  ASSERT_EQ(sandbox.Boxes, std::vector<std::string>{});

  // Fetching again over unsaved changes asks first (answered yes here).
  ed->selectAll();
  // "scratch" leaves unsaved text, so the fetch below must ask before it throws it away.
  ed->replaceSelectedText("scratch");
  // The name is typed in lower case. The refetched text must then carry the saved alias, which
  // shows that the save reached the database and that the scratch text was discarded.
  Page()->ObjectName()->setCurrentText("customersales");
  QTest::mouseClick(Page()->FetchButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFetched());
  EXPECT_TRUE(ed->text().contains("c.Name AS CustomerName")) << ed->text().toStdString();
  EXPECT_TRUE(ed->text().startsWith("alter VIEW"));
  EXPECT_EQ(Page()->ObjectName()->count(), 1);  // the history knows the name once
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{"Q:" + std::string(kDiscardQuestion)});
}

// A second copy of this test binary, started with --hold-lock, takes the lock on OrderTotals. It
// prints "held" once it has the lock, and only then does this instance try to open the view.
TEST_F(ObjectPanels, ObjectHeldByAnotherInstanceIsRefused) {
  const std::string lock = ObjectLockName(window->Workspace().CurrentProject()->Id, "OrderTotals");
  QProcess other;
  other.start(QCoreApplication::applicationFilePath(), {"--hold-lock", QString::fromStdString(lock)});
  ASSERT_TRUE(other.waitForStarted());
  ASSERT_TRUE(other.waitForReadyRead(10000));
  ASSERT_EQ(other.readAllStandardOutput().trimmed(), "held");
  // The refusal is an information box; the page stays ready to fetch, with an empty editor.
  Panels().EditObjectByName("[OrderTotals]");
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{"I:" + std::string(kObjectLockedMessage)});
  EXPECT_TRUE(Page()->FetchButton()->isEnabled());
  EXPECT_TRUE(Page()->Editor()->text().isEmpty());
  // After its input is closed, the helper is expected to exit within ten seconds, which ends its
  // hold on the lock.
  other.closeWriteChannel();
  ASSERT_TRUE(other.waitForFinished(10000));
}

}  // namespace
