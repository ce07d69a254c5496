// The table editor's window, offscreen, on the demo project: a new table
// created, two columns added in one Save, a view read-only, a tab per table,
// and a table another instance holds refused.
#include <arpa/inet.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include "gateway_client/gateway_session.h"
#include "projects/project_details.h"
#include "projects/workspace_controller.h"
#include "support/recording_notifier.h"
#include "ui/backup_panel.h"
#include "ui/data_tool_tabs.h"
#include "ui/object_panels.h"
#include "ui/qt_dispatcher.h"
#include "ui/sql_editor.h"
#include "ui/table_editor_panel.h"
#include "ui/table_editors.h"
#include "util/files.h"
#include "util/workers.h"
#include "workbench_fixture.h"
#include "workspace/task_list.h"

using namespace dorvan;
using namespace dorvan::test;
using dorvan::ui::TTableColumnsModel;
using dorvan::ui::TTableEditorPanel;

namespace {

// Builds on the demo window with its object cache loaded; the helpers reach the window's table
// editors and read or fill a columns grid model directly.
class TableEditorWindow : public TDemoWindowWithCacheTest {
 protected:
  ui::TTableEditors& Editors() { return *Panels().TableEditors(); }
  // Counts an editor panel as open when it is visible or is still a page of the main tab widget
  // pcMain, so a panel on a hidden tab counts and a closed, removed one does not.
  QList<TTableEditorPanel*> Open() {
    QList<TTableEditorPanel*> open;
    for (auto* p : window->findChildren<TTableEditorPanel*>())
      if (p->isVisible() || window->findChild<QTabWidget*>("pcMain")->indexOf(p) >= 0) open << p;
    return open;
  }
  // Writes name and type through setData with EditRole, as a typed edit would; Allow Nulls keeps
  // its default unless nulls is false, and then it is unchecked through CheckStateRole.
  static void Fill(TTableColumnsModel& m, int row, const char* name, const char* type, bool nulls = true) {
    m.setData(m.index(row, TTableColumnsModel::kName), QString::fromUtf8(name), Qt::EditRole);
    m.setData(m.index(row, TTableColumnsModel::kType), QString::fromUtf8(type), Qt::EditRole);
    if (!nulls) m.setData(m.index(row, TTableColumnsModel::kAllowNulls), Qt::Unchecked, Qt::CheckStateRole);
  }
  // Reads only rows below ExistingCount, so the blank new rows that trail the grid are left out of
  // the list.
  static QStringList Names(const TTableColumnsModel& m) {
    QStringList names;
    for (int r = 0; r < m.ExistingCount(); ++r) names << m.index(r, TTableColumnsModel::kName).data().toString();
    return names;
  }
};

// A new table starts with kNewTableRows blank rows; Save first shows the name field, and only
// bCreateTable2Click sends the create, after which the grid reloads from the database.
TEST_F(TableEditorWindow, NewTableThenTwoColumnsInOneSaveThenDropped) {
  TTableEditorPanel* panel = Editors().OpenNewTable();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Caption(), "<new table>");
  EXPECT_EQ(panel->Model().rowCount(), TTableColumnsModel::kNewTableRows);
  Fill(panel->Model(), 0, "Id", "int identity");
  Fill(panel->Model(), 1, "Name", "nvarchar", false);
  panel->bSaveTableClick();  // asks for the name first
  auto* nameEdit = panel->findChild<QLineEdit*>("edNewTableName");
  ASSERT_TRUE(nameEdit->isVisible());
  nameEdit->setText("[Editor Scratch]");
  panel->bCreateTable2Click();
  // The create runs on a worker, so events are pumped until the reloaded grid lists both columns.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return panel->Model().ExistingCount() == 2; }));
  EXPECT_EQ(panel->Caption(), "Editor Scratch");
  // The generated statement shows the type translation: int identity becomes an autoincrement
  // integer primary key, a bare nvarchar gets length 50, and the unchecked Allow Nulls gives not
  // null.
  EXPECT_EQ(panel->Memo()->TextUtf8(),
            "create table [Editor Scratch] (\r\n[Id] integer not null primary key autoincrement,\r\n"
            "[Name] nvarchar(50) not null\r\n)");
  // The identity column is marked KEY, yet its type still reads back as typed, int identity.
  EXPECT_EQ(panel->Model().index(0, TTableColumnsModel::kKey).data().toString(), "KEY");
  EXPECT_EQ(panel->Model().index(0, TTableColumnsModel::kType).data().toString(), "int identity");
  // After the reload, kTrailingNewRows blank rows follow the two existing ones, ready for further
  // columns.
  EXPECT_EQ(panel->Model().rowCount(), 2 + TTableColumnsModel::kTrailingNewRows);

  // Rows 2 and 3 are the first trailing new rows; one click below saves both.
  Fill(panel->Model(), 2, "Qty", "int");
  Fill(panel->Model(), 3, "Note", "nvarchar 30");
  panel->findChild<QPushButton*>("bSaveTable")->click();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return panel->Model().ExistingCount() == 4; }));
  EXPECT_EQ(Names(panel->Model()), (QStringList{"Id", "Name", "Qty", "Note"}));
  // nvarchar 30, written with a space, reads back as nvarchar(30).
  EXPECT_EQ(panel->Model().index(3, TTableColumnsModel::kType).data().toString(), "nvarchar(30)");
  ASSERT_FALSE(sandbox.Boxes.empty());
  // rfind at position 0 tests a prefix: the last recorded box is the question to run a statement
  // that starts with begin transaction, so both columns go in as one transaction.
  EXPECT_EQ(sandbox.Boxes.back().rfind("Q:Execute Sql \r\nbegin transaction", 0), 0u) << sandbox.Boxes.back();

  // The same table again, in any case: its tab, not a second one.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Panels().Browser().Cache().IsTable("Editor Scratch"); }));
  // A bracketed, lowercase name still finds the existing tab; Open staying at one shows that no
  // second panel was made.
  EXPECT_TRUE(Panels().EditTable("[editor scratch]"));
  EXPECT_EQ(Open().size(), 1);

  // The controller's DropTable closes the panel and unregisters it, which the next two checks wait
  // for.
  panel->Controller().DropTable();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Open().isEmpty(); }));
  EXPECT_EQ(Editors().Registry().Editors().size(), 0u);
}

// "Drop Table": shown for a table, never for a new one or a view; the
// statement is asked about first, and "no" leaves the table.
TEST_F(TableEditorWindow, DropTableButtonAsksThenDrops) {
  TTableEditorPanel* panel = Editors().OpenNewTable();
  ASSERT_NE(panel, nullptr);
  auto* drop = panel->findChild<QPushButton*>("bDropTable");
  ASSERT_NE(drop, nullptr);
  // Hidden while the table does not exist yet.
  EXPECT_FALSE(drop->isVisible());
  Fill(panel->Model(), 0, "Id", "int");
  panel->bSaveTableClick();
  panel->findChild<QLineEdit*>("edNewTableName")->setText("DropScratch");
  panel->bCreateTable2Click();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return panel->Model().ExistingCount() == 1; }));
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Panels().Browser().Cache().IsTable("DropScratch"); }));
  // Once the table is created and in the browser's cache, the button shows.
  EXPECT_TRUE(drop->isVisible());

  // Answer 0 makes the recorded question return no: the statement appears in the box but does not
  // run, so the panel and the cached table remain.
  sandbox.Answer = 0;
  drop->click();
  EXPECT_EQ(sandbox.Boxes.back(), "Q:Execute Sql \r\ndrop table [DropScratch]\r\n?");
  EXPECT_EQ(Open().size(), 1);
  EXPECT_TRUE(Panels().Browser().Cache().IsTable("DropScratch"));

  // With yes the drop runs, the panel closes and the table leaves the cache.
  sandbox.Answer = 1;
  drop->click();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Open().isEmpty(); }));
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !Panels().Browser().Cache().IsTable("DropScratch"); }));
  // Opening it again: the database has no such table any more.
  EXPECT_FALSE(Panels().EditTable("DropScratch"));

  // OpenOrders opens as a view; its Drop button stays hidden even after its columns have loaded.
  ASSERT_TRUE(Panels().EditTable("OpenOrders"));
  TTableEditorPanel* view = Editors().Find("OpenOrders");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return view->Model().ExistingCount() > 0; }));
  EXPECT_FALSE(view->findChild<QPushButton*>("bDropTable")->isVisible());
}

// "New Field" on a new table fills the grid; the table is made at Save.
TEST_F(TableEditorWindow, NewFieldOnANewTableGoesIntoTheGrid) {
  TTableEditorPanel* panel = Editors().OpenNewTable();
  ASSERT_NE(panel, nullptr);
  auto* name = panel->findChild<QLineEdit*>("edNewField_Fieldname");
  auto* type = panel->findChild<QComboBox*>("cbNewField_Type");
  auto* identity = panel->findChild<QCheckBox*>("cbNewField_Identity");
  auto* create = panel->findChild<QPushButton*>("bCreateField");
  // All four New Field controls must exist; a null from findChild stops the test here, before any
  // click.
  ASSERT_TRUE(name && type && identity && create);
  // Each entry is typed into the New Field controls and added with bCreateField; the identity flag
  // goes to the checkbox.
  const struct {
    const char* name;
    const char* type;
    bool identity;
  } fields[] = {{"Id", "int", true}, {"Label", "nvarchar(40)", false}};
  for (const auto& f : fields) {
    name->setText(f.name);
    type->setCurrentText(f.type);
    identity->setChecked(f.identity);
    create->click();
  }
  // No box at all: on a new table New Field only fills grid rows and nothing is sent before Save.
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{});
  TTableColumnsModel& m = panel->Model();
  EXPECT_EQ(m.index(0, TTableColumnsModel::kName).data().toString(), "Id");
  // The identity checkbox becomes part of the type text.
  EXPECT_EQ(m.index(0, TTableColumnsModel::kType).data().toString(), "int identity");
  EXPECT_EQ(m.index(1, TTableColumnsModel::kName).data().toString(), "Label");
  // Row 2 stays blank, so the two fields took the first two rows in order.
  EXPECT_EQ(m.index(2, TTableColumnsModel::kName).data().toString(), "");

  panel->bSaveTableClick();
  auto* tableName = panel->findChild<QLineEdit*>("edNewTableName");
  ASSERT_TRUE(tableName->isVisible());
  tableName->setText("FieldScratch");
  panel->bCreateTable2Click();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return panel->Model().ExistingCount() == 2; }));
  // Label kept Allow Nulls checked, so it is created null, and nvarchar(40) keeps its given
  // length.
  EXPECT_EQ(panel->Memo()->TextUtf8(),
            "create table [FieldScratch] (\r\n[Id] integer not null primary key autoincrement,\r\n"
            "[Label] nvarchar(40) null\r\n)");
  // Drops the scratch table, since the demo database is shared by every test in the process.
  panel->Controller().DropTable();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Open().isEmpty(); }));
}

TEST_F(TableEditorWindow, RenamesFromTheEditFieldTabAndTheNamePanelReachTheBackupState) {
  TTableEditorPanel* panel = Editors().OpenNewTable();
  Fill(panel->Model(), 0, "Id", "int");
  Fill(panel->Model(), 1, "Qty", "int");
  // CreateNewTable takes the name and the grid's new rows directly, without the name field.
  ASSERT_TRUE(panel->Controller().CreateNewTable("Editor Renames", panel->Model().NewRows()));
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return panel->Model().ExistingCount() == 2; }));
  // The backup state file lives in the project's folder under the settings folder; writing one
  // that names both the table and the Qty column lets the renames below be seen in it.
  const auto state = ProjectFolderOf(sandbox.SettingsFolder(), *window->Workspace().CurrentProject()) /
                     "LastBackupState.ini";
  WriteFileBytes(state, "...[Editor Renames]\r\n...Qty=10");

  // Selecting a cell of row 1 fills the Edit Field tab with that column's name.
  panel->Grid()->setCurrentIndex(panel->Model().index(1, TTableColumnsModel::kName));
  auto* name = panel->findChild<QLineEdit*>("edEditField_Fieldname");
  EXPECT_EQ(name->text(), "Qty");
  name->setText("Amount");
  panel->findChild<QPushButton*>("bEditField_Rename")->click();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Names(panel->Model()).contains("Amount"); }));
  // The memo shows the rename_column command that was sent: table, old name and new name joined by
  // bars.
  EXPECT_EQ(panel->Memo()->TextUtf8(), "dorvan rename_column Editor Renames|Qty|Amount");

  panel->findChild<QPushButton*>("bRenameTable")->click();
  // This name differs from the current one only in case and brackets, so it is refused with an
  // error box and nothing is renamed.
  panel->findChild<QLineEdit*>("edNewTableName")->setText("[EDITOR renames]");
  panel->bRenameTable2Click();
  EXPECT_EQ(sandbox.Boxes.back(), "E:Please type a new table name");
  panel->findChild<QLineEdit*>("edNewTableName")->setText("Editor Renamed");
  panel->bRenameTable2Click();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return panel->Caption() == "Editor Renamed"; }));
  // The caption changes first; waiting until the controller stops loading comes before the state
  // file is read.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !panel->Controller().Loading(); }));
  const std::string text = ReadFileBytes(state);
  EXPECT_NE(text.find("[Editor Renamed]"), std::string::npos) << text;
  EXPECT_NE(text.find("...Amount=10"), std::string::npos) << text;
  // Through the Backup tab: its definitions read again, the user told once per rename.
  EXPECT_EQ(std::count(sandbox.Boxes.begin(), sandbox.Boxes.end(),
                       std::string("I:Updating reference in incremental backup state")),
            2);
  // The Backup tab's definitions text now names the renamed table as well.
  EXPECT_NE(window->DataTools()->BackupPanel()->Controller().Definitions().CurrentText.find("[Editor Renamed]"),
            std::string::npos);

  panel->Controller().DropTable();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Open().isEmpty(); }));
}

TEST_F(TableEditorWindow, AViewIsReadOnlyAndATableHeldElsewhereIsRefused) {
  ASSERT_TRUE(Panels().EditTable("OpenOrders"));
  TTableEditorPanel* view = Editors().Find("OpenOrders");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return view->Model().ExistingCount() > 0; }));
  EXPECT_EQ(view->Model().rowCount(), view->Model().ExistingCount());  // no new rows
  // Save is hidden for a view.
  EXPECT_FALSE(view->findChild<QPushButton*>("bSaveTable")->isVisible());

  // The lock is named from the project id and the lowercase table name; a child run of this test
  // program with --hold-lock takes it, and the editor is then asked for [Customers], which must
  // map to the same lock.
  const std::string lock = TableEditorLockName(window->Workspace().CurrentProject()->Id, "customers");
  QProcess other;
  other.start(QCoreApplication::applicationFilePath(), {"--hold-lock", QString::fromStdString(lock)});
  ASSERT_TRUE(other.waitForStarted());
  // Waits up to ten seconds for the child's first output, so the lock is held before the editor
  // asks for it.
  ASSERT_TRUE(other.waitForReadyRead(10000));
  ASSERT_EQ(other.readAllStandardOutput().trimmed(), "held");
  sandbox.Boxes.clear();
  EXPECT_FALSE(Panels().EditTable("[Customers]"));
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{"I:Object is already open in another Dorvan instance"});
  EXPECT_EQ(Editors().Find("Customers"), nullptr);
  // Closing the child's standard input ends its read loop, so it releases the lock and exits.
  other.closeWriteChannel();
  ASSERT_TRUE(other.waitForFinished(10000));

  sandbox.Boxes.clear();
  // A name the database does not have gives its own info box.
  EXPECT_FALSE(Panels().EditTable("No Such"));
  EXPECT_EQ(sandbox.Boxes, std::vector<std::string>{"I:No such Table or View"});
}

}  // namespace

namespace {

// A gateway that takes the connection and never answers.
struct TSilentGateway {
  // Binds a TCP listener to loopback with port 0, so the system picks a free port, and getsockname
  // reads that port back into the URL.
  TSilentGateway() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listener, 4);
    url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/Dorvan.aspx";
  }
  ~TSilentGateway() {
    if (connection >= 0) ::close(connection);
    ::close(listener);
  }
  // True once a request arrived.
  bool Accept() {
    // Waits up to 60 seconds for a connection and returns false on a timeout or a poll error; the
    // accepted socket is kept but never read or answered, so the client's request stays pending.
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, 60000) != 1) return false;
    connection = ::accept(listener, nullptr, nullptr);
    return connection >= 0;
  }
  // -1 means no socket; the destructor closes connection only when it is set.
  int listener = -1;
  int connection = -1;
  std::string url;
};

}  // namespace

TEST(TableEditorRequests, CancelledFromTheTaskListTheLoadEndsAtOnceAndItsRowGoes) {
  TSilentGateway gateway;
  ui::TQtUiDispatcher dispatcher;
  TWorkers workers(dispatcher);
  TTaskList tasks;
  TTableEditorRegistry registry;
  RecordingNotifier notifier;
  TTableEditorContext context;
  context.projectId = "silent";
  // takeLock false: this panel opens a table without taking the named lock.
  context.takeLock = false;
  TConnectionSettings connection;
  // The session points at the silent listener, so a table load sent there never gets an answer.
  connection.MssqlApplicationUrl = gateway.url;
  connection.MssqlConnectionString = "Data Source=db1;Initial Catalog=shop";
  auto newSession = [&] {
    auto session = std::make_unique<TGatewaySession>(connection);
    session->SetNotifier(&notifier);
    return session;
  };
  // The panel stands alone, without a main window: it reports its load to the task list and gets
  // its gateway session from newSession.
  TTableEditorPanel panel(context, registry, workers, &tasks, newSession, notifier);

  // An empty result means the open started; Accept then sees the load's request.
  EXPECT_EQ(panel.Controller().OpenTable("Products"), "");
  ASSERT_TRUE(gateway.Accept());
  ASSERT_EQ(tasks.Tasks().size(), 1u);
  EXPECT_EQ(tasks.Tasks()[0].Text, "Loading table definition: Products");
  EXPECT_EQ(tasks.Tasks()[0].GroupId, task_group::kTableEditor);
  EXPECT_TRUE(panel.Controller().Loading());

  // Cancelling the task ends Loading and removes its row at once, while the request is still
  // unanswered.
  EXPECT_TRUE(tasks.CancelTask(tasks.Tasks()[0].Id));
  EXPECT_FALSE(panel.Controller().Loading());
  EXPECT_TRUE(tasks.Tasks().empty());
  // The request stops too: the worker ends, and nothing is shown for a cancel.
  EXPECT_TRUE(TWorkbenchSandbox::WaitFor([&] { return workers.RunningCount() == 0; }));
  // The recording notifier stays empty, so a cancelled load reports no error.
  EXPECT_TRUE(notifier.messages.empty()) << testing::PrintToString(notifier.messages);
}
