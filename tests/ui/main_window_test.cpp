/*
 * GUI tests that drive the main window the way a user would: they type into the SQL editor, press
 * F5 or Ctrl+Enter, wait for the execution to go idle, then check grid cells, status bar texts,
 * history rows and the message boxes that the sandbox records in sandbox.Boxes, each prefixed
 * "Q:", "E:" or "I:". Modal dialogs are scripted with TWorkbenchSandbox::WhenModal, and the
 * handler must be registered before the action that opens the dialog. sandbox.Answer is set
 * beforehand to choose the reply to the next question. The demo database is shared by every test
 * in the process, so a test that inserts rows deletes them again. One test builds its own sandbox
 * and project instead of using the fixture.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <Qsci/qsciscintilla.h>
#include <QSplitter>
#include <QStatusBar>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "install/local_web_server.h"
#include "projects/project_store.h"
#include "ui/dialogs/new_project_dialog.h"
#include "ui/dialogs/project_manager_dialog.h"
#include "ui/editor_panel.h"
#include "ui/history_view.h"
#include "ui/local_gateway_control.h"
#include "ui/messages_panel.h"
#include "ui/object_panels.h"
#include "ui/please_wait_panel.h"
#include "ui/result_grid.h"
#include "ui/results_panel.h"
#include "ui/settings_tab.h"
#include "util/workers.h"
#include "ui/sql_editor.h"
#include "ui/tasks_panel.h"
#include "util/files.h"
#include "util/named_lock.h"
#include "util/text.h"
#include "workbench_fixture.h"
#include "workspace/editor_pages.h"
#include "workspace/external_programs.h"

using namespace dorvan;
using namespace dorvan::test;
using dorvan::ui::TFormMain;

namespace {

// A query that keeps the embedded database busy for a long while.
constexpr const char* kLongQuery =
    "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000000) select count(*) from c";

// Helpers shared by the window tests; window and sandbox are inherited from TDemoWindowTest, and
// window is an owning pointer that tests reset and reopen.
class Workbench : public TDemoWindowTest {
 protected:
  // Looked up on every call rather than cached, so the helper still works after the window is
  // closed and reopened or a new result replaces the grid.
  ui::TSqlEditor* Editor() { return window->EditorPanel()->Editor(); }
  ui::TResultGrid* Grid() { return window->Results()->Grid(); }
  // Types the text into an emptied page, as a user would.
  void Type(const std::string& text) {
    // Clearing the page before typing makes the page hold only the typed text, whatever an earlier
    // step left there.
    Editor()->setFocus();
    Editor()->SetTextUtf8("");
    QTest::keyClicks(Editor(), QString::fromStdString(text));
  }
  // The key goes straight to the editor widget, so the editor's own F5 handling runs the page.
  void PressF5() { QTest::keyClick(Editor(), Qt::Key_F5); }
  // Matches the action's visible text exactly; an unknown text throws, which ends the test with an
  // error rather than a silent pass.
  QAction* Action(const QString& text) {
    for (QAction* a : window->findChildren<QAction*>())
      if (a->text() == text) return a;
    throw std::runtime_error("no action " + text.toStdString());
  }
  // Polls until the execution is no longer working or the time runs out (30 s by default); a
  // timeout returns false, so an ASSERT on it stops the test.
  bool WaitIdle(int ms = 30000) {
    return TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); }, ms);
  }
  // The caption of the first result's tab.
  QString ResultCaption() {
    // The results panel can hold several tab widgets; the caption comes from whichever one
    // contains the current grid, and an empty string means none does.
    for (QTabWidget* tabs : window->Results()->findChildren<QTabWidget*>()) {
      const int i = tabs->indexOf(Grid());
      if (i >= 0) return tabs->tabText(i);
    }
    return {};
  }
  // A cell of the first result by its column's name.
  QString Cell(int row, const char* column) {
    // Finds the first column whose header text equals the name; a missing column returns a marker
    // text instead of throwing, so the failed expectation prints which column was asked for.
    auto* model = Grid()->Model();
    for (int c = 0; c < model->columnCount(); ++c)
      if (model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == column)
        return model->index(row, c).data().toString();
    return "<no column " + QString(column) + ">";
  }
};

TEST_F(Workbench, TypedQueryRunsWithF5AndShowsRowsAndStatus) {
  // A fresh demo project opens on its first page, named editor_001.sql.
  EXPECT_EQ(window->EditorPanel()->Pages().CurrentName(), "editor_001.sql");
  Type("select * from Customers order by CustomerId");
  PressF5();
  // Checked right after the key press: the query runs on a worker, so F5 returns while it is still
  // working.
  EXPECT_TRUE(window->Execution().Working());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Grid()->Model()->rowCount(), 250);
  EXPECT_EQ(Cell(0, "CustomerId"), "1");
  EXPECT_EQ(Cell(0, "Name"), "Ada Lindqvist");
  EXPECT_TRUE(Grid()->isColumnHidden(0));  // AutoRowId
  // Status field 0 holds the row count and field 3 the fetch-limit notice, which stays empty below
  // the cap.
  EXPECT_EQ(window->StatusText(0), "250 rows");
  EXPECT_FALSE(window->StatusText(1).isEmpty());
  EXPECT_EQ(window->StatusText(3), "");
  EXPECT_EQ(window->Results()->UpdateTable(), "Customers");
  EXPECT_FALSE(window->PleaseWaitPanel()->isVisible());
  EXPECT_FALSE(window->Tasks().TasksInProgress());
  ASSERT_EQ(window->History().Rows().size(), 1u);
  EXPECT_EQ(window->History().Rows()[0].Text, "select * from Customers order by CustomerId");
  // An empty list means no message box was shown during the run.
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});

  // Ctrl+Enter runs the statement at the caret; F5 with a selection runs it.
  Editor()->SetTextUtf8("select count(*) as n from Orders\n\nselect Name from Products where ProductId = 1\n");
  Editor()->setCursorPosition(2, 5);
  QTest::keyClick(Editor(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Grid()->Model()->rowCount(), 1);
  EXPECT_EQ(Cell(0, "Name"), "Oak desk");
  // Bytes 0 to 32 are exactly "select count(*) as n from Orders" (6 + 1 + 8 + 1 + 2 + 1 + 1 + 1 +
  // 4 + 1 + 6 = 32), so F5 runs the selection alone.
  Editor()->SelectBytes(0, 32);
  PressF5();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Cell(0, "n"), "1500");
  EXPECT_EQ(window->Results()->UpdateTable(), "Orders");

  // The row cap of the embedded page shows.
  Type("select * from OrderLines");
  PressF5();
  ASSERT_TRUE(WaitIdle());
  // The row count is shown with a thousands separator, and 3,000 is the embedded page's cap.
  EXPECT_EQ(window->StatusText(0), "3,000 rows");
  EXPECT_EQ(window->StatusText(3), "Only the first 3,000 rows were fetched");

  // A failing statement: its message in the messages panel, no box; the
  // previous result stays.
  Type("select * from NoSuchTable");
  PressF5();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(window->MessagesPanel()->isVisible());
  EXPECT_TRUE(window->MessagesPanel()->Text().contains("NoSuchTable")) << window->MessagesPanel()->Text().toStdString();
  EXPECT_TRUE(window->StatusText(0).startsWith("Failed"));
  // The failed statement leaves the grid on the previous OrderLines result of 3,000 rows.
  EXPECT_EQ(Grid()->Model()->rowCount(), 3000);
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});

  // An empty page sends nothing and leaves the workspace ready.
  Type("   ");
  PressF5();
  EXPECT_FALSE(window->Execution().Working());
  // Five statements reached the history: Customers, Products, the Orders count, OrderLines and the
  // failing one; the blank page adds none.
  EXPECT_EQ(window->History().Rows().size(), 5u);

  // The typed page was saved with its text when the window closed.
  window->close();
  // Closing saves the page; reset destroys the window before the boxes are checked.
  window.reset();
  // The failure message is only streamed when the check fails, so front() is read only when Boxes
  // is not empty.
  EXPECT_TRUE(sandbox.Boxes.empty()) << sandbox.Boxes.front();
}

// F5 on a page of statements written one after another, as on SQL Server:
// one result tab per statement with rows, the demo's own first page whole.
TEST_F(Workbench, F5ShowsEveryResultSetOfThePage) {
  // Each case pairs a page's text with the number of result sets that F5 must show for it.
  struct Case {
    std::string page;
    int sets;
  } cases[] = {
      {"select Name from Categories order by Name\nselect count(*) as n from Orders\n\nselect top 2 Name from "
       "Products",
       3},
      {ReadFileBytes(std::filesystem::path(DORVAN_SOURCE_DIR) / "data" / "demo" / "first_page.sql"), 4},
      {"select 1 as a\nGO 2\nupdate Orders set Status = Status where 0 = 1", 2},
  };
  // The third case has one select, a "GO 2" line and an update that matches no row, yet two sets
  // with rows are expected.
  for (const auto& c : cases) {
    Editor()->SetTextUtf8(c.page);
    Editor()->setFocus();
    PressF5();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(window->StatusText(0).startsWith("Failed")) << window->MessagesPanel()->Text().toStdString();
    // Both the panel's grid count and the tab count of pcResultSets must match, and every set must
    // hold at least one row.
    EXPECT_EQ(window->Results()->GridCount(), c.sets) << c.page;
    auto* tabs = window->Results()->findChild<QTabWidget*>("pcResultSets");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), c.sets) << c.page;
    for (int i = 0; i < window->Results()->GridCount(); ++i)
      EXPECT_GT(window->Results()->GridAt(i)->Model()->rowCount(), 0) << c.page << " set " << i;
  }
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

TEST_F(Workbench, GridEditsAreAppliedDiscardedOrKeptBeforeANewResult) {
  Type("select * from Categories order by CategoryId");
  PressF5();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(window->Results()->UpdateTable(), "Categories");
  // The key, as a user types it into "Primary key".
  auto typeKey = [&] {
    auto* key = window->findChild<QLineEdit*>("edPrimaryKey");
    key->setFocus();
    key->clear();
    QTest::keyClicks(key, "CategoryId");
    QTest::keyClick(key, Qt::Key_Return);
  };
  typeKey();
  auto* model = Grid()->Model();
  int nameColumn = 0;
  while (model->headerData(nameColumn, Qt::Horizontal, Qt::DisplayRole).toString() != "Name") ++nameColumn;
  ASSERT_TRUE(model->setData(model->index(0, nameColumn), "Gadgets", Qt::EditRole));
  // One edited cell leaves one pending change in the result's data set.
  EXPECT_EQ(model->DataSet()->ChangeCount(), 1);

  // Cancel: the edits stay and nothing runs.
  Type("select 1 as one");
  // Answer -1 cancels the question box, so F5 neither runs the page nor drops the edit.
  sandbox.Answer = -1;
  PressF5();
  EXPECT_FALSE(window->Execution().Working());
  ASSERT_EQ(sandbox.Boxes.size(), 1u);
  EXPECT_TRUE(sandbox.Boxes[0].starts_with("Q:The result grid has 1 unapplied change.")) << sandbox.Boxes[0];
  EXPECT_EQ(model->DataSet()->ChangeCount(), 1);

  // Apply: the update dialog shows the script and sends it; the edit lands.
  sandbox.Answer = 1;
  QString script;
  // The handler copies the generated script, then clicks apply, which sends it.
  TWorkbenchSandbox::WhenModal("TFormApplyUpdates", [&](QWidget* dialog) {
    script = dialog->findChild<QsciScintilla*>("edSqlEditor")->text();
    dialog->findChild<QPushButton*>("bApplyChanges")->click();
  });
  PressF5();
  EXPECT_FALSE(window->Execution().Working());
  EXPECT_TRUE(script.contains("Gadgets")) << script.toStdString();
  EXPECT_EQ(model->DataSet()->ChangeCount(), 0);
  // Asked again, the database has it.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // Keeps the applied data set so the next check proves the new result is a different data set
  // read back from the database.
  const TDataSet* applied = model->DataSet().get();
  Type("select * from Categories order by CategoryId");
  PressF5();
  ASSERT_TRUE(WaitIdle());
  // The new result comes with a new model, so the pointer is read again.
  model = Grid()->Model();
  ASSERT_NE(model->DataSet().get(), applied);
  EXPECT_EQ(Cell(0, "Name"), "Gadgets");

  // Discard: the edits go and the new result shows.
  typeKey();
  ASSERT_TRUE(model->setData(model->index(1, nameColumn), "Lamps", Qt::EditRole));
  // Answer 0 discards the pending "Lamps" edit, and the new query runs.
  sandbox.Answer = 0;
  Type("select 1 as one");
  PressF5();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Cell(0, "one"), "1");
  // Three question boxes in all: the cancelled one, the applied one and the discarded one.
  EXPECT_EQ(sandbox.Boxes.size(), 3u);
}

TEST_F(Workbench, ResultAndLeavingUpdateTableFillThePrimaryKeyFromTheCache) {
  // The object browser's cache fills in the background; the test waits until it knows the key of
  // Customers.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor(
      [&] { return !window->ObjectPanels()->Browser().Cache().PrimaryKeyOf("Customers").empty(); }));
  Type("select * from Customers");
  PressF5();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(window->Results()->UpdateTable(), "Customers");
  EXPECT_EQ(window->Results()->PrimaryKey(), "CustomerId");
  // The key also reaches the result's data set, not only the text box.
  EXPECT_EQ(Grid()->Model()->DataSet()->fMssqlPrimaryKey, "CustomerId");

  // A typed table: leaving the box fills its key; a table without a cached
  // key leaves the key text as it is.
  auto leaveTable = [&](const char* table) {
    auto* box = window->findChild<QLineEdit*>("edUpdateTable");
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, table);
    window->findChild<QLineEdit*>("edPrimaryKey")->setFocus();
  };
  leaveTable("Orders");
  EXPECT_EQ(window->Results()->PrimaryKey(), "OrderId");
  EXPECT_EQ(Grid()->Model()->DataSet()->fMssqlPrimaryKey, "OrderId");
  // A table the cache has no key for leaves the key from the previous table, OrderId.
  leaveTable("NoSuchTable");
  EXPECT_EQ(window->Results()->PrimaryKey(), "OrderId");
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

TEST_F(Workbench, NewProjectDialogTestsCreatesAndOpensTheProject) {
  // The handler fills the name, turns tunnelling on, points at the sandbox gateway and the demo
  // database, then confirms.
  TWorkbenchSandbox::WhenModal("TFormNewProject", [&](QWidget* dialog) {
    auto* name = dialog->findChild<QLineEdit*>("edProjectName");
    name->clear();
    QTest::keyClicks(name, "Shop copy");
    dialog->findChild<QCheckBox*>("cbEnableTunnelling")->setChecked(true);
    // The account comes from the project on the same gateway.
    dialog->findChild<QComboBox*>("cbDorvanApplicationUrl")
        ->setEditText(QString::fromStdString(TWorkbenchSandbox::Gateway().Url()));
    dialog->findChild<QLineEdit*>("edConnectionString")
        ->setText(QString::fromStdString("Data Source=" + TWorkbenchSandbox::DemoDatabase().string()));
    dialog->findChild<QPushButton*>("bOK")->click();
  });
  // The reply to the test-before-creating question is to test the connection first.
  sandbox.Answer = 1;  // test the connection first
  Action("New Project...")->trigger();
  // Creation and opening finish asynchronously, so the test polls until the current project has
  // the new name.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] {
    const TProject* p = window->Workspace().CurrentProject();
    return p && p->ProjectName == "Shop copy";
  }));
  ASSERT_EQ(sandbox.Boxes.size(), 1u);
  EXPECT_EQ(sandbox.Boxes[0], std::string("Q:") + kAskTestBeforeCreating);
  // Status field 2 names the open project.
  EXPECT_TRUE(window->StatusText(2).contains("Shop copy")) << window->StatusText(2).toStdString();

  // Saved with its connection, and it runs queries.
  TProjectStore saved(sandbox.SettingsFolder());
  saved.LoadProjects();
  ASSERT_GE(saved.IndexOfProject("Shop copy"), 0);
  // The connection test runs as a task; the test waits for it to end before running a query.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Tasks().TasksInProgress(); }));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  Type("select count(*) as n from Categories");
  PressF5();
  ASSERT_TRUE(WaitIdle());
  EXPECT_GT(Cell(0, "n").toInt(), 0);
}

// Without a program to show folders, each "Open" says in the window what is
// missing; Refresh databases says what it found.
TEST_F(Workbench, ControlsThatOpenFoldersSayWhatIsMissing) {
  // A file manager path that does not exist, so every "Open" control must report it.
  window->SettingsTab()->FileManagerPathEdit()->setText("/nonexistent/file-manager");
  const std::string missing = "E:File manager \"/nonexistent/file-manager\" was not found";
  window->ShowWorkspaceTab(window->SettingsTab());
  window->SettingsTab()->findChild<QPushButton*>("lblSettingsFolderOpen")->click();
  ASSERT_FALSE(sandbox.Boxes.empty());
  EXPECT_TRUE(StartsWith(sandbox.Boxes.back(), missing)) << sandbox.Boxes.back();

  // Cleared so the next check only sees the box raised from the project manager.
  sandbox.Boxes.clear();
  TWorkbenchSandbox::WhenModal("TFormProjectManager", [&](QWidget* dialog) {
    dialog->findChild<QPushButton*>("bOpenSettingsFolder")->click();
    dialog->findChild<QPushButton*>("bClose")->click();
  });
  // Ctrl+L opens the project manager; its handler clicks the folder button and then closes the
  // dialog.
  QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
  // The box comes from inside the modal dialog, so it is polled for.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !sandbox.Boxes.empty(); }));
  EXPECT_TRUE(StartsWith(sandbox.Boxes.back(), missing)) << sandbox.Boxes.back();

  auto* alert = window->findChild<QLabel*>("alertPopup");
  ASSERT_NE(alert, nullptr);
  // The alert popup reports how many databases were found and their names.
  Action("Refresh databases")->trigger();
  EXPECT_TRUE(TWorkbenchSandbox::WaitFor([&] { return alert->text() == "1 database: demo"; }))
      << alert->text().toStdString();
}

TEST_F(Workbench, CtrlLOpensTheProjectManagerOnTheOpenProject) {
  std::string selected, rows;
  bool lockHeld = false;
  // The handler records the selected project, the list rows each ended by ";", and whether the
  // project manager's named lock exists while the dialog is open.
  TWorkbenchSandbox::WhenModal("TFormProjectManager", [&](QWidget* dialog) {
    auto* manager = static_cast<TFormProjectManager*>(dialog);
    const TProject* p = manager->Manager().Find(manager->SelectedId());
    selected = p ? p->ProjectName : "";
    auto* list = dialog->findChild<QTreeWidget*>("lvProjects");
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows += list->topLevelItem(i)->text(0).toStdString() + ";";
    lockHeld = MutexExists(kProjectManagerLockName);
    dialog->findChild<QPushButton*>("bClose")->click();
  });
  QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
  // A non-empty row list shows the handler has run.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !rows.empty(); }));
  EXPECT_EQ(selected, window->Workspace().CurrentProject()->ProjectName);
  // Searching for the name followed by ";" matches a whole row's ending rather than just a part of
  // a name.
  EXPECT_NE(rows.find(selected + ";"), std::string::npos) << rows;
  // The lock is held while the dialog is open and released once it has closed.
  EXPECT_TRUE(lockHeld);
  EXPECT_FALSE(MutexExists(kProjectManagerLockName));
}

TEST_F(Workbench, ExecuteHugeSqlRunsTheTypedScriptThroughTheUpdateDialog) {
  // The demo database serves every test of the process: the rows go again.
  struct TRemoveRows {
    TFormMain& window;
    ~TRemoveRows() {
      EXPECT_NO_THROW(window.Workspace().NewProjectSession()->RunBatchUpdate(
          "delete from Categories where Name in ('Toys', 'Tools')"));
    }
  } removeRows{*window};
  QString shown, emptyRun;
  TWorkbenchSandbox::WhenModal("TFormApplyUpdates", [&](QWidget* dialog) {
    auto* script = dialog->findChild<QsciScintilla*>("edSqlEditor");
    shown = script->text();
    // Nothing typed: nothing runs, and the window says so.
    dialog->findChild<QPushButton*>("bApplyChanges")->click();
    emptyRun = dialog->findChild<QStatusBar*>()->currentMessage();
    // Two inserts separated by a "--new command" line; both must run, which the count of 2 checks
    // later.
    script->setText("insert into Categories (Name, Description) values ('Toys', 'Games')\n--new command\n"
                    "insert into Categories (Name, Description) values ('Tools', 'Hammers')");
    dialog->findChild<QPushButton*>("bApplyChanges")->click();
  });
  Action("Execute Huge Sql...")->trigger();
  // The dialog opens with an empty script.
  EXPECT_EQ(shown, "");
  EXPECT_EQ(emptyRun, "Nothing to execute: type or paste the SQL first");
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  Type("select count(*) as n from Categories where Name in ('Toys', 'Tools')");
  PressF5();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Cell(0, "n"), "2");
  EXPECT_TRUE(sandbox.Boxes.empty()) << testing::PrintToString(sandbox.Boxes);
}

// The demo's set-up: a project on the local gateway, opened at start-up,
// reaches its database through the gateway the window starts by itself; the
// Tools menu tests, stops and starts that gateway.
TEST(WorkbenchStart, LocalGatewayServesTheProjectAndIsTestedStoppedAndStartedFromTheToolsMenu) {
  // A sandbox of its own, with a project written before the window opens rather than the fixture's
  // demo project.
  TWorkbenchSandbox sandbox;
  const std::filesystem::path shop = sandbox.SettingsFolder() / "shop.sqlite";
  // The project works on a copy of the demo database in the settings folder, not on the shared
  // file.
  std::filesystem::copy_file(TWorkbenchSandbox::DemoDatabase(), shop);
  {
    // The store is closed at the end of this block after SaveProjects, before the window reads the
    // projects.
    TProjectStore store(sandbox.SettingsFolder());
    store.LoadProjects();
    TProject& project = store.NewProject();
    project.ProjectName = "Local shop";
    project.LocalWebServer = true;
    project.Type1ConnectionString = "Data Source=" + shop.string();
    project.DefaultDatabase = "main";
    store.SaveProjects();
  }
  auto window = sandbox.OpenWindow("Local shop");
  // Triggers every action with that text, then waits for the local gateway to finish what the
  // action started.
  auto run = [&](const char* item) {
    for (QAction* a : window->findChildren<QAction*>())
      if (a->text() == item) a->trigger();
    window->LocalGateway().Wait();
  };
  // The gateway writes its port into this folder; the port is read from there after each start.
  const std::filesystem::path service = window->LocalGateway().Config().ServiceFolder;
  window->EditorPanel()->Editor()->SetTextUtf8("select count(*) as n from Orders");
  // Runs the editor's text directly, without a key press.
  window->bExecuteSqlClick(false);
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); }));
  EXPECT_EQ(window->StatusText(0).toStdString(), "1 row") << testing::PrintToString(sandbox.Boxes);
  const std::optional<int> port = ReadPortFile(service);
  ASSERT_TRUE(port);
  // Its account is the machine's own, not the public default.
  EXPECT_NE(window->LocalGateway().Gateway()->Account().Password, "tulip9");

  run("Test DorvanService");
  ASSERT_EQ(sandbox.Boxes.size(), 1u) << testing::PrintToString(sandbox.Boxes);
  // The info box names the URL built from the port read from the file.
  EXPECT_EQ(sandbox.Boxes[0], "I:DorvanService answers at http://localhost:" + std::to_string(*port) + "/DorvanCe.aspx");

  run("Stop DorvanService");
  EXPECT_FALSE(GatewayAnswers(*port));
  run("Start DorvanService");
  // The port is read again after the restart, as the new instance writes its own port file.
  const std::optional<int> again = ReadPortFile(service);
  ASSERT_TRUE(again);
  EXPECT_TRUE(GatewayAnswers(*again));

  // A password of the user's own (the "_Settings" tab): the requests go on with it.
  window->SettingsTab()->findChild<QLineEdit*>("edLocalGatewayPassword")->setText("my own secret");
  window->SettingsTab()->findChild<QPushButton*>("bSetLocalGatewayPassword")->click();
  window->LocalGateway().Wait();
  EXPECT_EQ(window->LocalGateway().Gateway()->Account().Password, "my own secret");
  window->EditorPanel()->Editor()->SetTextUtf8("select count(*) as n from Customers");
  window->bExecuteSqlClick(false);
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Execution().Working(); }));
  EXPECT_EQ(window->StatusText(0).toStdString(), "1 row");
  // Still only the box from "Test DorvanService": the query with the new password raised none.
  EXPECT_EQ(sandbox.Boxes.size(), 1u) << testing::PrintToString(sandbox.Boxes);
  window->close();
}

TEST_F(Workbench, CancelledQuerySaysSoAndF5WorksAgain) {
  Type("select 6 * 7 as answer");
  PressF5();
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Cell(0, "answer"), "42");
  Editor()->SetTextUtf8(kLongQuery);
  PressF5();
  // The long query must still be running right after F5.
  ASSERT_TRUE(window->Execution().Working());
  // The Active Tasks panel shows up while a query runs; its first task's group is "t0".
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return window->TasksPanel()->isVisible(); }, 5000));
  ASSERT_EQ(window->Tasks().Tasks().size(), 1u);
  EXPECT_EQ(window->Tasks().Tasks()[0].GroupId, "t0");
  // A short wait so the query is running in the database before it is cancelled.
  QTest::qWait(300);

  // Cancel from the Active Tasks panel.
  window->TasksPanel()->CancelSelected();
  // The window stops working at once on cancel, before the worker has ended; the worker's row is
  // waited for below.
  EXPECT_FALSE(window->Execution().Working());
  EXPECT_FALSE(window->PleaseWaitPanel()->isVisible());
  // Said in the status bar and the Messages view; the grid's result is the previous one.
  EXPECT_TRUE(window->StatusText(0).startsWith("Cancelled after ")) << window->StatusText(0).toStdString();
  EXPECT_TRUE(window->MessagesPanel()->Text().contains("Cancelled after "));
  EXPECT_EQ(Cell(0, "answer"), "42");
  // The grid keeps the previous result, and its tab caption is marked with the " - previous
  // result" suffix.
  EXPECT_TRUE(ResultCaption().endsWith(" - previous result")) << ResultCaption().toStdString();
  // The row goes when its worker has ended.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Tasks().TasksInProgress(); }, 20000));
  EXPECT_FALSE(window->TasksPanel()->isVisible());

  Type("select 41 + 1 as answer");
  PressF5();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Cell(0, "answer"), "42");
  // A new result clears the "previous" mark.
  EXPECT_FALSE(ResultCaption().contains("previous"));
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});

  // Closing while a query runs asks, cancels and waits for the worker.
  Editor()->SetTextUtf8(kLongQuery);
  PressF5();
  ASSERT_TRUE(window->Execution().Working());
  QTest::qWait(200);
  // Closing while a query runs asks one question; with the default reply the window closes and no
  // worker is left running.
  EXPECT_TRUE(window->close());
  ASSERT_EQ(sandbox.Boxes.size(), 1u);
  EXPECT_EQ(sandbox.Boxes[0], "Q:Requests are still running. Cancel them and close?");
  EXPECT_EQ(window->Workers().RunningCount(), 0u);
  window.reset();
}

TEST_F(Workbench, PageHeldByAnotherProcessOpensReadOnly) {
  auto& pages = window->EditorPanel()->Pages();
  Type("select Name from Categories");
  // Writes the typed text to the page's file so it can be loaded again later.
  pages.AutoSaveCurrentEditor();
  const std::string held = pages.CurrentName();
  // A new page becomes current, so the held page is no longer open in the editor.
  ASSERT_TRUE(pages.AddPage());
  EXPECT_NE(pages.CurrentName(), held);

  // Another instance takes the first page.
  const std::string projectId = window->Workspace().CurrentProject()->Id;
  // Starts this same test program with --hold-lock and the page's lock name; it prints "held" once
  // it holds the lock and keeps it until its input closes.
  QProcess other;
  other.start(QCoreApplication::applicationFilePath(),
              {"--hold-lock", QString::fromStdString(PageLockName(projectId, held))});
  ASSERT_TRUE(other.waitForStarted());
  ASSERT_TRUE(other.waitForReadyRead(10000));
  ASSERT_EQ(other.readAllStandardOutput().trimmed(), "held");

  // Loading the page while the other process holds its lock opens it read-only.
  ASSERT_TRUE(pages.LoadEditor(pages.CurrentFile().parent_path() / held));
  EXPECT_EQ(pages.Access(), TPageAccess::HeldElsewhere);
  EXPECT_TRUE(Editor()->isReadOnly());
  // The page as saved: its lines, each ended.
  EXPECT_EQ(Editor()->text(), "select Name from Categories\n");
  // Key presses on a read-only page change nothing.
  QTest::keyClicks(Editor(), "typed");
  EXPECT_EQ(Editor()->text(), "select Name from Categories\n");
  // Its text still runs.
  PressF5();
  ASSERT_TRUE(WaitIdle());
  // The read-only text still runs: six rows from Categories.
  EXPECT_EQ(Grid()->Model()->rowCount(), 6);
  // Appending goes to a new page, never into the held one.
  window->AppendLinesToEditor("select 1");
  EXPECT_NE(pages.CurrentName(), held);
  EXPECT_FALSE(Editor()->isReadOnly());

  // Once the other instance is gone the page is editable again.
  other.closeWriteChannel();
  ASSERT_TRUE(other.waitForFinished(10000));
  ASSERT_TRUE(pages.LoadEditor(pages.CurrentFile().parent_path() / held));
  EXPECT_EQ(pages.Access(), TPageAccess::Editable);
  EXPECT_FALSE(Editor()->isReadOnly());
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

TEST_F(Workbench, RestartRestoresPageZoomAndSplitter) {
  auto& pages = window->EditorPanel()->Pages();
  Type("select 'kept'");
  ASSERT_TRUE(pages.AddPage());
  Type("select 'second page'");
  ASSERT_TRUE(pages.PreviousPage());
  const std::string page = pages.CurrentName();
  // Zoom 3 plus Ctrl++ gives 4, which must come back after the restart.
  Editor()->SetZoom(3);
  QTest::keyClick(Editor(), Qt::Key_Plus, Qt::ControlModifier);
  auto* splitter = window->findChild<QSplitter*>("splitterEditor");
  const QList<int> sizes = splitter->sizes();
  // The first pane gets 220 pixels and the second the rest, so the total height is unchanged.
  splitter->setSizes({220, sizes[0] + sizes[1] - 220});
  // setSizes does not emit splitterMoved, so it is emitted by hand for the window to record the
  // sizes.
  emit splitter->splitterMoved(220, 1);
  window->close();
  window.reset();

  window = sandbox.OpenWindow();
  // The splitter sizes are applied after opening, so they are polled for up to 3 s.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return window->findChild<QSplitter*>("splitterEditor")->sizes()[0] == 220; }, 3000));
  EXPECT_EQ(window->EditorPanel()->Pages().CurrentName(), page);
  // The saved page ends each line with a newline.
  EXPECT_EQ(Editor()->text(), "select 'kept'\n");
  EXPECT_EQ(Editor()->Zoom(), 4);
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

TEST_F(Workbench, ChangedSettingsReachTheirFilesAndShowAgainAfterARestart) {
  // The application's settings file in the sandbox's settings folder.
  const std::filesystem::path appFile = sandbox.SettingsFolder() / "dorvan.ini";
  window->ShowWorkspaceTab(window->SettingsTab());
  QLineEdit* compare = window->SettingsTab()->ComparePathEdit();
  compare->setFocus();
  QTest::keyClicks(compare, "/opt/diff/bin/compare-two");
  // The box is saved at once.
  window->SettingsTab()->AcceptCompletionBox()->click();
  // Each entry is a bracketed section line followed by its value line, both ending in CRLF.
  EXPECT_NE(ReadFileBytes(appFile).find("[cbAcceptCompletionWithPunctuation.Checked]\r\n1\r\n"), std::string::npos);
  Type("select 'last words'");
  const std::filesystem::path projectFile = window->Workspace().Details().ProjectFolder() / "settings.ini";
  window->close();
  window.reset();

  const std::string app = ReadFileBytes(appFile);
  // Text values are stored with a leading '>'; the compare path is written when the window closes.
  EXPECT_NE(app.find("[edWinmergePath.Text]\r\n>/opt/diff/bin/compare-two\r\n"), std::string::npos) << app;
  const std::string project = ReadFileBytes(projectFile);
  // The project's settings file keeps the last SQL and the list of open pages.
  EXPECT_NE(project.find("[edLastSQL.Lines]\r\n>select 'last words'\r\n"), std::string::npos) << project;
  EXPECT_NE(project.find("[cbEditors.Items]\r\n>editor_001.sql\r\n"), std::string::npos) << project;

  window = sandbox.OpenWindow();
  EXPECT_EQ(window->SettingsTab()->ComparePathEdit()->text(), "/opt/diff/bin/compare-two");
  EXPECT_TRUE(window->SettingsTab()->AcceptCompletionBox()->isChecked());
  EXPECT_EQ(window->ExternalPrograms().CompareProgram.Value, "/opt/diff/bin/compare-two");
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
}

}  // namespace

namespace {

TEST_F(Workbench, EveryMenuAnswersAltAndNoAltLetterIsTyped) {
  QMenuBar* bar = window->menuBar();
  QString letters;
  QMenu* database = nullptr;
  // Each top-level menu must have an '&' followed by a letter, and no two menus may share a
  // letter; the Database menu is kept for the key test.
  for (QAction* a : bar->actions()) {
    if (!a->menu()) continue;
    const QString text = a->text();
    const qsizetype amp = text.indexOf('&');
    ASSERT_TRUE(amp >= 0 && amp + 1 < text.size()) << text.toStdString();
    const QChar letter = text.at(amp + 1).toLower();
    EXPECT_FALSE(letters.contains(letter)) << text.toStdString();
    letters += letter;
    if (QString(text).remove('&') == "Database") database = a->menu();
  }
  ASSERT_NE(database, nullptr);

  Type("select 1");
  // Alt+D, sent to the editor, must open the Database menu.
  QTest::keyClick(Editor(), Qt::Key_D, Qt::AltModifier);
  EXPECT_TRUE(TWorkbenchSandbox::WaitFor([&] { return database->isVisible(); }, 5000));
  // The first Escape closes the menu and the second leaves the menu bar.
  QTest::keyClick(database, Qt::Key_Escape);
  QTest::keyClick(bar, Qt::Key_Escape);
  Editor()->setFocus();
  // A letter no menu takes is not typed either.
  for (const QChar c : QStringLiteral("dzx"))
    if (!letters.contains(c)) QTest::keyClick(Editor(), c.toLatin1(), Qt::AltModifier);
  EXPECT_EQ(Editor()->TextUtf8(), "select 1");
}

}  // namespace
