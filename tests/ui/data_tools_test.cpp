// The "Data Import" and "Backup" tabs on the demo project through the real
// gateway: a file imported with the tab's buttons, cancels and a closed
// window while work runs, a backup run, followed, downloaded and extracted.
#include <gtest/gtest.h>

#include <map>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include "gateway_client/gateway_session.h"
#include "projects/project_connection.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "support/temp_dir.h"
#include "ui/backup_panel.h"
#include "ui/data_tool_tabs.h"
#include "ui/import_panel.h"
#include "ui/program_starter.h"
#include "util/files.h"
#include "ui/object_panels.h"
#include "util/text.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

namespace fs = std::filesystem;

class DataTools : public TDemoWindowTest {
 protected:
  // The demo database serves every test of the process: the tables made here go.
  void TearDown() override {
    TDemoWindowTest::TearDown();
    TGatewaySession session(LoadProjectSettingsForCli(sandbox.SettingsFolder(), "Demo"));
    for (const auto& table : tables_) EXPECT_NO_THROW(session.RunBatchUpdate("drop table if exists " + table)) << table;
  }
  ui::TImportPanel* Import() { return window->DataTools()->ImportPanel(); }
  ui::TBackupPanel* Backup() { return window->DataTools()->BackupPanel(); }
  void Click(QWidget* panel, const char* name) {
    auto* b = panel->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isEnabled()) << name;
    b->click();
  }
  bool ImportIdle() {
    return TWorkbenchSandbox::WaitFor(
        [&] { return !Import()->Controller().Busy() && !Import()->RowsRefreshPending(); }, 120000);
  }
  // Every destination column of the association grid has the source column of its name.
  void ExpectEveryColumnMappedByName(int columns) {
    QTableWidget* grid = Import()->AssociationGrid();
    ASSERT_EQ(grid->rowCount(), columns);
    for (int row = 0; row < columns; ++row) {
      auto* combo = qobject_cast<QComboBox*>(grid->cellWidget(row, 1));
      ASSERT_NE(combo, nullptr);
      EXPECT_EQ(combo->currentText(), grid->item(row, 0)->text());
    }
  }
  // A statement through the project's gateway; answers the first cell of a
  // select. A table made so is behind the window's back: the object list is
  // refreshed, as a user would.
  std::string Sql(const std::string& text, bool select = false) {
    auto session = window->Workspace().NewProjectSession();
    try {
      if (!select) {
        session->RunBatchUpdate(text);
        if (MayChangeSchema(text)) {
          TObjectBrowser& browser = window->ObjectPanels()->Browser();
          EXPECT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !browser.Refreshing(); }));
          EXPECT_TRUE(browser.RefreshCacheAndWait()) << text;
        }
        return {};
      }
      TDataSet rows;
      EXPECT_TRUE(session->OpenSql(text, rows).HasResultSet) << text;
      // The first column that is not the row id the gateway adds.
      for (size_t f = 0; f < rows.Fields().size() && rows.RecordCount() > 0; ++f)
        if (rows.Fields()[f].name != "AutoRowId") return rows.ValueText(0, static_cast<int>(f));
    } catch (const TGatewayError& e) {
      ADD_FAILURE() << text << ": " << e.what();
    }
    return {};
  }
  // A tab-separated file of rows "i, item i, i.25".
  std::string WriteTsv(const std::string& name, int rows) {
    std::string text = "id\tname\tprice\r\n";
    for (int i = 1; i <= rows; ++i)
      text += std::to_string(i) + "\titem " + std::to_string(i) + "\t" + std::to_string(i) + ".25\r\n";
    const fs::path file = files_.path() / name;
    WriteFileBytes(file, text);
    return file.string();
  }
  void MakeTable(const std::string& table) {
    tables_.push_back(table);
    Sql("drop table if exists " + table);
    Sql("create table " + table + " (id int primary key, name nvarchar(50), price decimal(10,2))");
  }
  // Source loaded, destination read, associations made automatically.
  void Prepare(const std::string& file, const std::string& table) {
    Import()->TsvFile()->setText(QString::fromStdString(file));
    Click(Import(), "bOpenTSV");
    ASSERT_TRUE(ImportIdle());
    ASSERT_TRUE(Import()->LastWorkOk()) << sandbox.Boxes.size();
    Import()->DestinationTable()->setText(QString::fromStdString(table));
    Click(Import(), "bGetDestinationSchema");
    ASSERT_TRUE(ImportIdle());
    ASSERT_TRUE(Import()->LastWorkOk());
    Click(Import(), "bAutoLink");
  }
  TempDir files_;
  std::vector<std::string> tables_;
};

TEST_F(DataTools, ATsvFileGoesIntoItsTableThroughTheTab) {
  MakeTable("ImportedItems");
  Prepare(WriteTsv("items.tsv", 25), "ImportedItems");
  EXPECT_EQ(Import()->SourceGrid()->model()->rowCount(), 25);
  EXPECT_EQ(Import()->DestinationKey()->text(), "id");
  ExpectEveryColumnMappedByName(3);
  EXPECT_EQ(Import()->SourceOut()->count(), 0);

  Click(Import(), "bCopyToCDSBuffer");
  ASSERT_TRUE(ImportIdle());
  ASSERT_TRUE(Import()->LastWorkOk());
  Click(Import(), "bGenerateInsertSql");
  EXPECT_TRUE(Import()->Results()->toPlainText().contains("insert into [ImportedItems]"))
      << Import()->Results()->toPlainText().left(300).toStdString();
  Click(Import(), "bExecuteImport");
  ASSERT_TRUE(ImportIdle());
  EXPECT_TRUE(Import()->LastWorkOk()) << Import()->ProgressText()->text().toStdString();
  EXPECT_TRUE(Import()->Results()->toPlainText().contains("25 rows imported into [ImportedItems]"));
  // The destination's row count follows the import; the import's message stays.
  auto* rows = Import()->findChild<QLineEdit*>("edRowsInTable");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->text(), "rows: 25");
  EXPECT_TRUE(Import()->LastWorkOk());
  EXPECT_EQ(Sql("select count(*) from ImportedItems", true), "25");
  EXPECT_EQ(Sql("select name from ImportedItems where id = 7", true), "item 7");
}

// The source page's controls: the extension it takes, fixed-width text cut
// into columns, a preview of the first lines, and the columns arranged.
TEST_F(DataTools, TheTsvPageConvertsFixedWidthPreviewsFirstLinesAndArranges) {
  const fs::path txt = files_.path() / "items.txt";
  WriteFileBytes(txt, "id\tname\r\n1\ta\r\n");
  Import()->TsvFile()->setText(QString::fromStdString(txt.string()));
  Click(Import(), "bOpenTSV");
  ASSERT_FALSE(sandbox.Boxes.empty());
  EXPECT_EQ(sandbox.Boxes.back(), "E:File does not have a .TSV extension");
  EXPECT_FALSE(Import()->Controller().Busy());
  EXPECT_EQ(Import()->SourceGrid()->model()->columnCount(), 0);

  const fs::path fixed = files_.path() / "fixed.tsv";
  WriteFileBytes(fixed, "id   name      price\r\n1    one         1.5\r\n22   twenty two 2\r\n");
  Import()->TsvFile()->setText(QString::fromStdString(fixed.string()));
  Import()->FixedWidth()->setChecked(true);
  Import()->AutoArrange()->setChecked(true);
  Click(Import(), "bOpenTSV");
  ASSERT_TRUE(ImportIdle());
  ASSERT_TRUE(Import()->LastWorkOk()) << Import()->ProgressText()->text().toStdString();
  QAbstractItemModel* grid = Import()->SourceGrid()->model();
  ASSERT_EQ(grid->columnCount(), 3);
  EXPECT_EQ(grid->data(grid->index(1, 1)).toString(), "twenty two");
  EXPECT_EQ(grid->data(grid->index(1, 2)).toString(), "2");
  // Arranged: every column as wide as the others.
  const int width = Import()->SourceGrid()->columnWidth(0);
  EXPECT_GT(width, 20);
  for (int c = 1; c < 3; ++c) EXPECT_EQ(Import()->SourceGrid()->columnWidth(c), width);

  Import()->FixedWidth()->setChecked(false);
  Import()->TsvFile()->setText(QString::fromStdString(WriteTsv("long.tsv", 150)));
  struct Case {
    bool entire;
    int rows;
    QString progress;
  };
  for (const Case& c : {Case{false, 99, "Loading 100 first rows"}, Case{true, 150, ""}}) {
    Import()->LoadEntireFileBox()->setChecked(c.entire);
    Click(Import(), "bOpenTSV");
    ASSERT_TRUE(ImportIdle());
    EXPECT_EQ(Import()->SourceGrid()->model()->rowCount(), c.rows) << c.entire;
    EXPECT_EQ(Import()->ProgressText()->text(), c.progress) << c.entire;
  }
}

// "dest->source" makes the custom header from the destination's columns;
// "load destination schema" takes the columns as typed, without the gateway.
TEST_F(DataTools, DestinationColumnsGoToTheSourceHeaderAndLoadAsTyped) {
  MakeTable("SchemaItems");
  Prepare(WriteTsv("schema.tsv", 3), "SchemaItems");
  const QString columns = Import()->SchemaDestination()->text();
  ASSERT_TRUE(columns.startsWith("id:")) << columns.toStdString();
  ASSERT_EQ(columns.count(','), 2) << columns.toStdString();
  Click(Import(), "bCreateSchemaFromDestination");
  EXPECT_EQ(Import()->SchemaSource()->text(), columns);

  Import()->SchemaDestination()->setText(columns + ",extra:Integer");
  Click(Import(), "bLoadDestinationSchema");
  EXPECT_EQ(Import()->AssociationGrid()->rowCount(), 4);
  ASSERT_EQ(Import()->DestinationOut()->count(), 1) << (sandbox.Boxes.empty() ? "" : sandbox.Boxes.back());
  EXPECT_EQ(Import()->DestinationOut()->item(0)->text(), "extra");
  EXPECT_EQ(Import()->SourceOut()->count(), 0);
  // A header that is no header says so and keeps the columns.
  const size_t boxes = sandbox.Boxes.size();
  Import()->SchemaDestination()->setText(QStringLiteral(" , "));
  Click(Import(), "bLoadDestinationSchema");
  EXPECT_EQ(sandbox.Boxes.size(), boxes + 1);
  EXPECT_EQ(Import()->AssociationGrid()->rowCount(), 4);
}

// After an import, another file and another table: every column maps by
// name at once, a namesake the user unmapped is asked about before anything
// is checked, and a table the object list lacks clears what was shown.
TEST_F(DataTools, AnotherTableMapsByNameAndAFailedLookupClearsTheOldTable) {
  MakeTable("MappedItems");
  Prepare(WriteTsv("mapped.tsv", 2), "MappedItems");
  const fs::path categories = files_.path() / "categories.tsv";
  WriteFileBytes(categories, "CategoryId\tName\tDescription\r\n7\tSeven\tThe seventh\r\n");
  Import()->TsvFile()->setText(QString::fromStdString(categories.string()));
  Click(Import(), "bOpenTSV");
  ASSERT_TRUE(ImportIdle());
  Import()->DestinationTable()->setText(QStringLiteral("Categories"));
  Click(Import(), "bGetDestinationSchema");
  ASSERT_TRUE(ImportIdle());
  ExpectEveryColumnMappedByName(3);

  // Description unmapped by hand: the copy asks first; a No checks nothing.
  qobject_cast<QComboBox*>(Import()->AssociationGrid()->cellWidget(2, 1))->setCurrentText(QStringLiteral("<none>"));
  sandbox.Answer = 0;
  const size_t boxes = sandbox.Boxes.size();
  Click(Import(), "bCopyToCDSBuffer");
  ASSERT_TRUE(ImportIdle());
  ASSERT_EQ(sandbox.Boxes.size(), boxes + 1);
  EXPECT_TRUE(StartsWith(sandbox.Boxes.back(), "Q:The source has a column named Description, but it is not mapped"))
      << sandbox.Boxes.back();
  EXPECT_FALSE(Import()->Controller().HasStatements());

  // A table nobody has: nothing of Categories stays under its name.
  Import()->DestinationTable()->setText(QStringLiteral("Table"));
  Click(Import(), "bGetDestinationSchema");
  ASSERT_TRUE(ImportIdle());
  EXPECT_EQ(sandbox.Boxes.back(), "E:Table [Table] not found (refresh schema to retrieve new tables)");
  EXPECT_EQ(Import()->DestinationKey()->text(), "");
  EXPECT_EQ(Import()->findChild<QLineEdit*>("edRowsInTable")->text(), "");
  EXPECT_EQ(Import()->SchemaDestination()->text(), "");
  EXPECT_EQ(Import()->AssociationGrid()->rowCount(), 0);
}

// A scheduled run: the command line's file replaces the task's, marked, its
// date chooses the day's file and its header loads; Close lets the task go.
TEST_F(DataTools, ATaskOpenedWithACommandLineFileLoadsThatFile) {
  const fs::path day = files_.path() / "orders_20240229.tsv";
  WriteFileBytes(day, "id\tname\tprice\r\n1\ta\t2\r\n");
  const std::string pattern = (files_.path() / "orders_[yyyy][mm][dd].tsv").string();
  Import()->SetCommandLine({"/file=" + pattern, "date=2024-03-01", "dateoffset:-1"});
  Import()->TaskList()->setEditText(QStringLiteral("nightly"));
  Import()->TsvFile()->setText(QStringLiteral("/elsewhere/other.tsv"));
  Import()->SaveTask();
  EXPECT_TRUE(Import()->FileFromCommandLineMarker()->isHidden());
  Import()->TaskList()->setEditText(QStringLiteral("nightly"));
  Click(Import(), "bOpenProject");
  ASSERT_TRUE(ImportIdle());
  EXPECT_EQ(Import()->TsvFile()->text().toStdString(), pattern);
  EXPECT_FALSE(Import()->FileFromCommandLineMarker()->isHidden());
  EXPECT_EQ(Import()->FileFromCommandLineMarker()->toolTip(), "Filename retrieved from command line");
  EXPECT_TRUE(Import()->LastWorkOk()) << Import()->ProgressText()->text().toStdString();
  EXPECT_EQ(Import()->SourceGrid()->model()->columnCount(), 3);  // the header only
  EXPECT_EQ(Import()->SourceGrid()->model()->rowCount(), 0);
  Click(Import(), "bCloseProject");
  EXPECT_TRUE(Import()->TaskList()->currentText().isEmpty());
  EXPECT_TRUE(Import()->FileFromCommandLineMarker()->isHidden());
}

// A task changed since it was saved asks before Close lets it go: Cancel
// keeps it open, Yes saves the change.
TEST_F(DataTools, ClosingAChangedTaskAsksToSaveIt) {
  Import()->TaskList()->setEditText(QStringLiteral("weekly"));
  Import()->DestinationTable()->setText(QStringLiteral("Orders"));
  ASSERT_TRUE(Import()->SaveTask());
  const size_t boxes = sandbox.Boxes.size();
  Click(Import(), "bCloseProject");  // unchanged: no question
  EXPECT_EQ(sandbox.Boxes.size(), boxes);
  Import()->TaskList()->setEditText(QStringLiteral("weekly"));
  Click(Import(), "bOpenProject");
  ASSERT_TRUE(ImportIdle());
  Import()->DestinationTable()->setText(QStringLiteral("Customers"));
  sandbox.Answer = -1;
  Click(Import(), "bCloseProject");
  ASSERT_EQ(sandbox.Boxes.size(), boxes + 1);
  EXPECT_EQ(sandbox.Boxes.back(), "Q:Project weekly has changed. Save changes?");
  EXPECT_EQ(Import()->TaskList()->currentText(), "weekly");
  sandbox.Answer = 1;
  Click(Import(), "bCloseProject");
  EXPECT_TRUE(Import()->TaskList()->currentText().isEmpty());
  Import()->TaskList()->setEditText(QStringLiteral("weekly"));
  Click(Import(), "bOpenProject");
  ASSERT_TRUE(ImportIdle());
  EXPECT_EQ(Import()->DestinationTable()->text(), "Customers");
}

// The XML, Access and volume pages: what each refuses, in its own words,
// and the destination each table names.
TEST_F(DataTools, TheXmlAccessAndVolumePagesListOpenAndSayWhatFails) {
  const std::string access = std::string(DORVAN_ACCESS_SAMPLES) + "/testV2007.accdb";
  if (!fs::exists(access)) GTEST_SKIP() << "no Access samples";
  MakeTable("Table1");
  MakeTable("Items");
  const fs::path volume = files_.path() / "db_JOB=00004_x.db_bak";
  WriteFileBytes(volume,
                 "[list of tables]\r\nItems\r\n\r\n[Items]\r\nid:Integer\tname:string:50\r\n//id: 2..3\r\n3\tthree\r\n\r\n"
                 "[Items..updates]\r\nid:Integer\tname:string:50\r\n1\tnew\r\n\r\n"
                 "[index]\r\nItems|1\r\nItems..updates|1\r\n\r\n");
  const fs::path notAccess = files_.path() / "plain.mdb";
  WriteFileBytes(notAccess, "not an Access file");
  auto edit = [&](const char* name) { return Import()->findChild<QLineEdit*>(QString::fromLatin1(name)); };
  auto list = [&](const char* name) { return Import()->findChild<QListWidget*>(QString::fromLatin1(name)); };
  struct Case {
    const char* fileEdit;
    std::string file;
    const char* tableEdit;  // null: the page has no table
    std::string table;
    const char* button;
    std::string box;          // the error shown ("" for none)
    std::string destination;  // the destination afterwards ("" to leave unchecked)
  };
  const Case cases[] = {
      {"edXMLFile", (files_.path() / "rows.txt").string(), nullptr, "", "bOpenXML",
       "E:File does not have a .CDS or .XML extension", ""},
      {"edMDBFile", notAccess.string(), nullptr, "", "bListMDBTables",
       "E:Cannot read the Access file " + notAccess.string(), ""},
      {"edMDBFile", access, "edMDB_Table", "Nope", "bOpenMDBTable", "E:Table not found: Nope", ""},
      {"edMDBFile", access, "edMDB_Table", "Table1", "bOpenMDBTable", "", "Table1"},
      {"edDXTFile", volume.string(), "edDXT_Table", "Missing", "bOpenDXTTable",
       "E:Section not found in the volume: Missing", ""},
      {"edDXTFile", volume.string(), "edDXT_Table", "Items..updates", "bOpenDXTTable", "", "Items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.table);
    edit(c.fileEdit)->setText(QString::fromStdString(c.file));
    if (c.tableEdit) edit(c.tableEdit)->setText(QString::fromStdString(c.table));
    const size_t boxes = sandbox.Boxes.size();
    Click(Import(), c.button);
    ASSERT_TRUE(ImportIdle());
    if (c.box.empty()) {
      EXPECT_EQ(sandbox.Boxes.size(), boxes) << sandbox.Boxes.back();
    } else {
      ASSERT_EQ(sandbox.Boxes.size(), boxes + 1);
      EXPECT_EQ(sandbox.Boxes.back(), c.box);
    }
    if (!c.destination.empty()) {
      EXPECT_EQ(Import()->DestinationTable()->text().toStdString(), c.destination);
    }
  }
  // The lists show each table with its rows; a click chooses the table.
  Click(Import(), "bListMDBTables");
  ASSERT_GE(list("lbMDBTables")->count(), 1);
  EXPECT_EQ(list("lbMDBTables")->item(0)->text(), "Table1|2");
  edit("edDXTFile")->setText(QString::fromStdString(volume.string()));
  Click(Import(), "bListDXTTables");
  ASSERT_EQ(list("lbDXTTables")->count(), 2);
  list("lbDXTTables")->setCurrentRow(1);
  EXPECT_EQ(edit("edDXT_Table")->text(), "Items..updates");
}

TEST_F(DataTools, GenerateUpdateSqlChangesRowsByKeyAndLeavesTheRest) {
  MakeTable("UpdatedItems");
  Sql("insert into UpdatedItems values (1, 'old 1', 1), (2, 'old 2', 2), (3, 'old 3', 3), (4, 'old 4', 4)");
  const fs::path file = files_.path() / "changes.tsv";
  WriteFileBytes(file, "id\tname\tprice\r\n2\tnew 2\t20.5\r\n4\tnew 4\t40.5\r\n");
  Prepare(file.string(), "UpdatedItems");
  // Each generate button checks the rows itself, as updates by key or as
  // inserts, and shows the statements.
  auto generate = [&](const char* button) {
    Click(Import(), button);
    EXPECT_TRUE(ImportIdle());
    EXPECT_TRUE(Import()->LastWorkOk()) << Import()->ProgressText()->text().toStdString();
    return Import()->Results()->toPlainText();
  };
  QString shown = generate("bGenerateUpdateSql");
  EXPECT_TRUE(shown.contains("update [UpdatedItems] set ")) << shown.left(300).toStdString();
  EXPECT_FALSE(shown.contains("insert into")) << shown.left(300).toStdString();
  shown = generate("bGenerateInsertSql");
  EXPECT_TRUE(shown.contains("insert into [UpdatedItems]")) << shown.left(300).toStdString();
  EXPECT_FALSE(shown.contains("update [UpdatedItems]")) << shown.left(300).toStdString();
  // "Clear destination" drops the checked rows: nothing left to execute.
  Click(Import(), "bClearCDSBuffer");
  EXPECT_FALSE(Import()->Controller().HasStatements());
  EXPECT_FALSE(Import()->findChild<QPushButton*>("bExecuteImport")->isEnabled());
  shown = generate("bGenerateUpdateSql");
  EXPECT_TRUE(shown.contains("update [UpdatedItems] set ")) << shown.left(300).toStdString();

  Click(Import(), "bExecuteImport");
  ASSERT_TRUE(ImportIdle());
  EXPECT_TRUE(Import()->LastWorkOk()) << Import()->ProgressText()->text().toStdString();
  EXPECT_EQ(Sql("select count(*) from UpdatedItems", true), "4");
  EXPECT_EQ(Sql("select group_concat(name, '|') from (select name from UpdatedItems order by id)", true),
            "old 1|new 2|old 3|new 4");
  EXPECT_EQ(Sql("select price from UpdatedItems where id = 4", true), "40.5");
}

// The destination rows: filled by "Copy to destination", fixed and added to
// by hand, sent by their change log through the update dialog; nothing to
// send is said; "Execute" after hand edits asks first.
TEST_F(DataTools, DestinationRowsAreEditedAndSentByTheirChangeLog) {
  MakeTable("DeltaItems");
  Prepare(WriteTsv("delta.tsv", 3), "DeltaItems");
  Import()->DestinationPages()->setCurrentIndex(1);
  QTableView* grid = Import()->DestinationGrid();
  EXPECT_EQ(grid->model()->rowCount(), 0);
  const size_t boxes = sandbox.Boxes.size();
  Click(Import(), "bGenerateInsertSql_FromDelta");
  ASSERT_EQ(sandbox.Boxes.size(), boxes + 1);
  EXPECT_EQ(sandbox.Boxes.back(), "I:no destination delta");

  Click(Import(), "bCopyToCDSBuffer");
  ASSERT_TRUE(ImportIdle());
  ASSERT_EQ(grid->model()->rowCount(), 3);
  EXPECT_EQ(Import()->DestinationRowsText()->text(), "3 rows, 3 changes not sent");
  // The second row's name fixed, a fourth row typed in, the first deleted.
  EXPECT_TRUE(grid->model()->setData(grid->model()->index(1, 1), "item two"));
  Click(Import(), "bAddDestinationRow");
  ASSERT_EQ(grid->model()->rowCount(), 4);
  EXPECT_TRUE(grid->model()->setData(grid->model()->index(3, 0), "40"));
  EXPECT_TRUE(grid->model()->setData(grid->model()->index(3, 1), "typed"));
  grid->selectionModel()->select(grid->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Click(Import(), "bDeleteDestinationRows");

  // "Execute" would send the rows as checked, without the hand edits: it asks.
  sandbox.Answer = 0;
  Click(Import(), "bExecuteImport");
  sandbox.Answer = 1;
  EXPECT_EQ(sandbox.Boxes.back().rfind("Q:The destination rows were changed by hand.", 0), 0u) << sandbox.Boxes.back();
  EXPECT_FALSE(Import()->Controller().Busy());
  EXPECT_EQ(Sql("select count(*) from DeltaItems", true), "0");

  TWorkbenchSandbox::WhenModal("TFormApplyUpdates", [&](QWidget* dialog) {
    dialog->findChild<QPushButton*>("bApplyChanges")->click();
  });
  Click(Import(), "bGenerateInsertSql_FromDelta");
  ASSERT_TRUE(ImportIdle());
  EXPECT_EQ(Sql("select group_concat(id || ':' || name, '|') from (select id, name from DeltaItems order by id)", true),
            "2:item two|3:item 3|40:typed");
  EXPECT_EQ(Import()->DestinationRowsText()->text(), "3 rows, 0 changes not sent");
  EXPECT_TRUE(fs::exists(Import()->Controller().ResultsLogFile(TImportTab::TResultsRoad::DestinationEdits)));
  EXPECT_EQ(Import()->findChild<QLineEdit*>("edRowsInTable")->text(), "rows: 3");
}

// Updates need the destination's key: refused without one, possible once
// "create primary key" made it; "drop primary key" takes it away again.
TEST_F(DataTools, UpdatesNeedAKeyThatTheImportCanCreateAndDrop) {
  tables_.push_back("UnkeyedItems");
  Sql("drop table if exists UnkeyedItems");
  Sql("create table UnkeyedItems (id int not null, name nvarchar(50), price decimal(10,2))");
  Sql("insert into UnkeyedItems values (1, 'old 1', 1)");
  Prepare(WriteTsv("unkeyed.tsv", 1), "UnkeyedItems");
  Click(Import(), "bGenerateUpdateSql");
  ASSERT_TRUE(ImportIdle());
  EXPECT_FALSE(Import()->LastWorkOk());
  EXPECT_TRUE(Import()->ProgressText()->text().contains("No primary key found in destination table: [UnkeyedItems]"))
      << Import()->ProgressText()->text().toStdString();
  EXPECT_FALSE(Import()->Controller().HasStatements());
  EXPECT_EQ(Sql("select name from UnkeyedItems where id = 1", true), "old 1");

  // "No" leaves the table as it is.
  Import()->DestinationKey()->setText("id");
  sandbox.Answer = 0;
  Click(Import(), "bCreatePrimaryKey");
  EXPECT_FALSE(Import()->Controller().Busy());
  ASSERT_FALSE(sandbox.Boxes.empty());
  EXPECT_EQ(sandbox.Boxes.back(), "Q:Are you sure you want to create primary id key on table: [UnkeyedItems]");
  sandbox.Answer = 1;
  Click(Import(), "bCreatePrimaryKey");
  ASSERT_TRUE(ImportIdle());
  ASSERT_TRUE(Import()->LastWorkOk()) << Import()->ProgressText()->text().toStdString();
  // The destination is read again with its new key, and updates go by it.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Import()->Controller().Destination().Keys.size() == 1; }));
  ASSERT_TRUE(ImportIdle());
  EXPECT_EQ(Import()->DestinationKey()->text(), "id");
  TObjectBrowser& browser = window->ObjectPanels()->Browser();
  EXPECT_TRUE(TWorkbenchSandbox::WaitFor(
      [&] { return !browser.Refreshing() && browser.Cache().PrimaryKeyOf("UnkeyedItems") == "id"; }));
  Click(Import(), "bGenerateUpdateSql");
  ASSERT_TRUE(ImportIdle());
  ASSERT_TRUE(Import()->LastWorkOk()) << Import()->ProgressText()->text().toStdString();
  Click(Import(), "bExecuteImport");
  ASSERT_TRUE(ImportIdle());
  EXPECT_EQ(Sql("select name from UnkeyedItems where id = 1", true), "item 1");

  sandbox.Answer = 0;
  Click(Import(), "bDropPrimaryKey");
  EXPECT_FALSE(Import()->Controller().Busy());
  EXPECT_EQ(sandbox.Boxes.back(), "Q:Are you sure you want to drop the primary key for table: [UnkeyedItems]");
  EXPECT_EQ(Import()->Controller().Destination().Keys.size(), 1u);
  sandbox.Answer = 1;
  Click(Import(), "bDropPrimaryKey");
  ASSERT_TRUE(ImportIdle());
  ASSERT_TRUE(Import()->LastWorkOk()) << Import()->ProgressText()->text().toStdString();
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Import()->Controller().Destination().Keys.empty(); }));
  ASSERT_TRUE(ImportIdle());
  EXPECT_EQ(Import()->DestinationKey()->text(), "");
  EXPECT_EQ(Sql("select count(*) from UnkeyedItems", true), "1");
}

TEST_F(DataTools, SavedStatementsGoInThroughBatchProcess) {
  MakeTable("BatchItems");
  Prepare(WriteTsv("batch.tsv", 30), "BatchItems");
  Click(Import(), "bCopyToCDSBuffer");
  ASSERT_TRUE(ImportIdle());
  Click(Import(), "bSaveStatements");
  ASSERT_TRUE(ImportIdle());
  const std::string file = Import()->BatchFile()->text().toStdString();
  ASSERT_TRUE(fs::exists(file)) << file;
  // A statements file holds one statement per row, as dorvan-cli import
  // --output writes it, though the check sends many rows per insert.
  const std::string text = ReadFileBytes(file);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF--new command\r\ninsert into [BatchItems] (", 0), 0u) << text.substr(0, 200);
  size_t statements = 0;
  for (size_t at = text.find("--new command\r\n"); at != std::string::npos; at = text.find("--new command\r\n", at + 1))
    ++statements;
  EXPECT_EQ(statements, 30u);
  EXPECT_TRUE(Import()->Results()->toPlainText().contains("30 \"insert into\" commands saved in"));
  Click(Import(), "bBatchProcess");
  ASSERT_TRUE(ImportIdle());
  EXPECT_TRUE(Import()->LastWorkOk()) << Import()->ProgressText()->text().toStdString();
  EXPECT_TRUE(Import()->Results()->toPlainText().contains("insert into [BatchItems]"));
  EXPECT_EQ(Sql("select count(*) from BatchItems", true), "30");
}

TEST_F(DataTools, CreateNewTableMakesTheDestinationFromTheSourceColumns) {
  tables_.push_back("NewFromSource");
  Sql("drop table if exists NewFromSource");
  Import()->TsvFile()->setText(QString::fromStdString(WriteTsv("fresh.tsv", 3)));
  Click(Import(), "bOpenTSV");
  ASSERT_TRUE(ImportIdle());
  Import()->DestinationTable()->setText("NewFromSource");
  // "No" leaves the database alone.
  sandbox.Answer = 0;
  Click(Import(), "bCreateNewTable");
  EXPECT_FALSE(Import()->Controller().Busy());
  ASSERT_FALSE(sandbox.Boxes.empty());
  EXPECT_TRUE(StartsWith(sandbox.Boxes.back(), "Q:Are you sure you want to create table: main..[NewFromSource]?"))
      << sandbox.Boxes.back();
  sandbox.Answer = 1;
  Click(Import(), "bCreateNewTable");
  ASSERT_TRUE(ImportIdle());
  ASSERT_TRUE(Import()->LastWorkOk());
  // The destination is read again once the table is there, and the object
  // cache has it without a refresh.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Import()->AssociationGrid()->rowCount() == 3; }));
  ASSERT_TRUE(ImportIdle());
  EXPECT_EQ(Sql("select count(*) from NewFromSource", true), "0");
  TObjectBrowser& browser = window->ObjectPanels()->Browser();
  EXPECT_TRUE(TWorkbenchSandbox::WaitFor(
      [&] { return !browser.Refreshing() && browser.Cache().IndexOfTableOrView("NewFromSource") >= 0; }));
}

// Leaving out the key columns of a table without a key would insert the
// values the user asked to leave out: refused, as dorvan-cli import --no-key
// refuses it; with the key columns inserted the table takes the rows.
TEST_F(DataTools, LeavingOutTheKeyOfATableWithoutOneIsRefused) {
  tables_.push_back("KeylessItems");
  Sql("drop table if exists KeylessItems");
  Sql("create table KeylessItems (id int, name nvarchar(50), price decimal(10,2))");
  Prepare(WriteTsv("keyless.tsv", 4), "KeylessItems");
  auto* insertKey = Import()->findChild<QCheckBox*>("cbInsertPrimaryKey");
  ASSERT_NE(insertKey, nullptr);
  insertKey->setChecked(false);
  Click(Import(), "bCopyToCDSBuffer");
  ASSERT_TRUE(ImportIdle());
  EXPECT_FALSE(Import()->LastWorkOk());
  EXPECT_TRUE(Import()->Results()->toPlainText().contains(
      "No primary key found in destination table: [KeylessItems]"))
      << Import()->Results()->toPlainText().toStdString();
  EXPECT_FALSE(Import()->Controller().HasStatements());

  insertKey->setChecked(true);
  Click(Import(), "bCopyToCDSBuffer");
  ASSERT_TRUE(ImportIdle());
  EXPECT_TRUE(Import()->LastWorkOk()) << Import()->ProgressText()->text().toStdString();
  Click(Import(), "bExecuteImport");
  ASSERT_TRUE(ImportIdle());
  EXPECT_EQ(Sql("select count(*) from KeylessItems where id is not null", true), "4");
}

TEST_F(DataTools, RowsThatDoNotFitGiveOneReportAndNothingIsSent) {
  MakeTable("BadItems");
  const fs::path file = files_.path() / "bad.tsv";
  WriteFileBytes(file, "id\tname\tprice\r\n1\tone\t1.5\r\nx2\ttwo\t2.5\r\nx3\tthree\t3.5\r\n");
  Prepare(file.string(), "BadItems");
  const size_t boxes = sandbox.Boxes.size();
  Click(Import(), "bCopyToCDSBuffer");
  ASSERT_TRUE(ImportIdle());
  EXPECT_FALSE(Import()->LastWorkOk());
  const QString report = Import()->Results()->toPlainText();
  EXPECT_TRUE(report.contains("line 3, column id")) << report.toStdString();
  EXPECT_TRUE(report.contains("MssqlImportResults.log")) << report.toStdString();
  EXPECT_EQ(sandbox.Boxes.size(), boxes);  // no message box, let alone one per row
  EXPECT_FALSE(Import()->Controller().HasStatements());
  EXPECT_EQ(Sql("select count(*) from BadItems", true), "0");
}

TEST_F(DataTools, ACancelledCopySendsNothingAndACancelledSendStopsBetweenChunks) {
  MakeTable("CancelledItems");
  Prepare(WriteTsv("many.tsv", 200000), "CancelledItems");
  // Cancelled while the cells are checked: no statements, nothing sent.
  Click(Import(), "bCopyToCDSBuffer");
  Import()->CancelButton()->click();
  ASSERT_TRUE(ImportIdle());
  EXPECT_FALSE(Import()->LastWorkOk());
  EXPECT_FALSE(Import()->Controller().HasStatements());
  EXPECT_EQ(Sql("select count(*) from CancelledItems", true), "0");

  // Checked in full, then cancelled once the first chunk is in.
  Click(Import(), "bCopyToCDSBuffer");
  ASSERT_TRUE(ImportIdle());
  ASSERT_TRUE(Import()->LastWorkOk());
  Click(Import(), "bExecuteImport");
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] {
    return !Import()->Controller().Busy() || Import()->ProgressText()->text().contains(" rows sent");
  }));
  Import()->CancelButton()->click();
  ASSERT_TRUE(ImportIdle());
  const TImportOutcome& outcome = Import()->Controller().LastOutcome();
  // Only whole chunks: those reported in, and at most the one in flight when
  // the cancel came; none after it. (A send that ended before the click put
  // everything in.)
  long long in = 0;
  ASSERT_TRUE(TryParseInt64(Sql("select count(*) from CancelledItems", true), in));
  EXPECT_GE(in, outcome.rowsIn);
  if (outcome.canceled) {
    EXPECT_LT(in, 200000);
    EXPECT_FALSE(Import()->LastWorkOk());
  } else {
    EXPECT_EQ(in, outcome.rowsIn) << outcome.Message("t");
  }
  long long again = 0;
  ASSERT_TRUE(TryParseInt64(Sql("select count(*) from CancelledItems", true), again));
  EXPECT_EQ(again, in);
}

TEST_F(DataTools, ClosingTheWindowDuringAnImportCancelsAndJoins) {
  MakeTable("ClosedItems");
  Prepare(WriteTsv("closed.tsv", 100000), "ClosedItems");
  Click(Import(), "bCopyToCDSBuffer");
  ASSERT_TRUE(ImportIdle());
  Click(Import(), "bExecuteImport");
  // Asked first; "no" keeps the window and the import.
  sandbox.Answer = 0;
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(Import()->Controller().Busy());
  EXPECT_EQ(sandbox.Boxes.back(), "Q:An import or a backup is still running. Cancel it and leave the project?");
  sandbox.Answer = 1;
  EXPECT_TRUE(window->close());
  window.reset();  // the worker is cancelled and joined; no handler runs after
  QApplication::processEvents();
}

// Outside programs get an argument vector: blanks and quotes arrive whole,
// nothing is read by a shell.
TEST(ProgramStarter, ArgumentsArriveWhole) {
  TempDir dir;
  const fs::path script = dir.path() / "record.sh";
  const fs::path out = dir.path() / "args.txt";
  WriteFileBytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + out.string() + ".part\"; done\n"
                         "mv \"" + out.string() + ".part\" \"" + out.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  ui::TDetachedStarter starter;
  const std::string odd = "it's a \"file\"; $(touch " + (dir.path() / "ran").string() + ").tsv";
  ASSERT_EQ(starter.Start({script.string(), "with blanks.tsv", odd}), "");
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return fs::exists(out); }));
  EXPECT_EQ(ReadFileBytes(out), "with blanks.tsv\n" + odd + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
  EXPECT_EQ(starter.Start({"no-such-program-here"}), "Program not found: no-such-program-here");
  EXPECT_EQ(ui::EditorCommand("/tmp/a b.tsv"), (std::vector<std::string>{"xdg-open", "/tmp/a b.tsv"}));
  EXPECT_EQ(ui::LocateCommand("/tmp/x/a b.sql"), (std::vector<std::string>{"xdg-open", "/tmp/x"}));
}

// ---- Backup -----------------------------------------------------------------------

class BackupTab : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.AddDemoProject();
    // A backup folder of each test's own: the volume lists hold only what it made.
    const std::string folder = std::string("tab-backups-") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(TWorkbenchSandbox::Gateway().folder() / folder);
    fs::create_directories(TWorkbenchSandbox::Gateway().folder() / folder);
    TProjectStore store(sandbox.SettingsFolder());
    store.LoadProjects();
    FillProjectDetails(store.Projects()[0], sandbox.SettingsFolder(), details);
    WriteFileBytes(details.ProjectFolder() / "settings.ini",
                   "\xEF\xBB\xBF[edBackupRelativePath.Text]\r\n>" + folder + "\r\n");
    window = sandbox.OpenWindow();
  }
  void TearDown() override { window.reset(); }
  ui::TBackupPanel* Panel() { return window->DataTools()->BackupPanel(); }
  bool Idle() { return TWorkbenchSandbox::WaitFor([&] { return !Panel()->Controller().Busy(); }, 180000); }
  TWorkbenchSandbox sandbox;
  TProjectDetails details;
  std::unique_ptr<ui::TFormMain> window;
};

TEST_F(BackupTab, ARunIsFollowedDownloadedAndExtracted) {
  ASSERT_TRUE(Panel()->Controller().IsOpen()) << sandbox.Boxes.size();
  ASSERT_TRUE(Idle());  // the volume lists read when the project opened
  Panel()->DownloadAfterBackup()->setChecked(true);
  Panel()->BackupNowButton()->click();
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Panel()->LastWorkOk()) << Panel()->LastWorkMessage().toStdString();
  EXPECT_FALSE(Panel()->StatusPanel()->isHidden());
  EXPECT_TRUE(Panel()->StatusList()->item(0)->text() == "done");  // newest first
  for (QProgressBar* bar : {Panel()->ChunkBar(), Panel()->FileBar(), Panel()->AllFilesBar()})
    EXPECT_EQ(bar->value(), bar->maximum()) << bar->objectName().toStdString();
  // The job's volume and the whole copy of OrderLines (its key is OrderId+LineNo).
  ASSERT_EQ(Panel()->LocalList()->topLevelItemCount(), 2);
  EXPECT_EQ(Panel()->RemoteList()->topLevelItemCount(), 2);
  EXPECT_EQ(Panel()->PendingList()->topLevelItemCount(), 0);
  bool named = false;
  for (int i = 0; i < Panel()->StatusList()->count(); ++i)
    named = named || Panel()->StatusList()->item(i)->text() == "Copied whole (no key field): OrderLines";
  EXPECT_TRUE(named);
  // The state the job wrote shows in the definitions; the grid tells how each table is kept.
  EXPECT_TRUE(Panel()->Controller().Definitions().Find("Customers") != nullptr);
  QAbstractItemModel* grid = Panel()->TablesView()->model();
  std::map<std::string, std::string> kept;
  for (int r = 0; r < grid->rowCount(); ++r)
    kept[grid->index(r, 0).data().toString().toStdString()] = grid->index(r, 1).data().toString().toStdString();
  EXPECT_EQ(kept["Customers"], "by key CustomerId");
  EXPECT_EQ(kept["OrderLines"], "whole copy each run");

  // One table of the volume into an SQLite file.
  TempDir out;
  Panel()->LocalList()->topLevelItem(0)->setSelected(true);
  Panel()->ExtractTables()->setText("Customers");
  Panel()->ExtractInto()->setText(QString::fromStdString((out.path() / "copy.sqlite").string()));
  Panel()->findChild<QPushButton*>("bExtract")->click();
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Panel()->LastWorkOk()) << Panel()->LastWorkMessage().toStdString();
  const auto& extracted = Panel()->Controller().LastExtraction();
  ASSERT_EQ(extracted.size(), 1u);
  ASSERT_EQ(extracted[0].Tables.size(), 1u);
  EXPECT_EQ(extracted[0].Tables[0].Table, "Customers");
  EXPECT_EQ(extracted[0].Tables[0].NewRows, 250);
  // Both volumes: OrderLines comes whole from its copy.
  Panel()->LocalList()->topLevelItem(1)->setSelected(true);
  Panel()->ExtractTables()->setText("OrderLines");
  Panel()->findChild<QPushButton*>("bExtract")->click();
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Panel()->LastWorkOk()) << Panel()->LastWorkMessage().toStdString();
  std::int64_t lines = 0;
  for (const auto& r : Panel()->Controller().LastExtraction())
    for (const auto& t : r.Tables) lines += t.Table == "OrderLines" ? t.NewRows : 0;
  EXPECT_EQ(lines, 3500);

  // Check Last Backup: no job runs now, and it says how the last one ended;
  // the setting stays as it was, both ways.
  for (bool setting : {true, false}) {
    Panel()->DownloadAfterBackup()->setChecked(setting);
    Panel()->CheckLastButton()->click();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Panel()->LastWorkOk());
    EXPECT_TRUE(Panel()->LastWorkMessage().startsWith(
        "No backup is running. The last incremental backup (job 00000) completed; its volume was started "))
        << Panel()->LastWorkMessage().toStdString();
    EXPECT_EQ(Panel()->DownloadAfterBackup()->isChecked(), setting);
  }
}

TEST_F(BackupTab, BackupNowAndTheResetsAskAndANoStartsNothing) {
  ASSERT_TRUE(Panel()->Controller().IsOpen());
  ASSERT_TRUE(Idle());
  auto* type = Panel()->findChild<QComboBox*>("cbBackupType");
  ASSERT_NE(type, nullptr);
  sandbox.Answer = 0;
  for (const auto& [index, question] : {std::pair{0, "Q:Perform incremental backup?"},
                                        std::pair{1, "Q:Perform custom backup?"}}) {
    type->setCurrentIndex(index);
    const size_t boxes = sandbox.Boxes.size();
    Panel()->BackupNowButton()->click();
    ASSERT_EQ(sandbox.Boxes.size(), boxes + 1);
    EXPECT_EQ(sandbox.Boxes.back(), question);
    EXPECT_FALSE(Panel()->Controller().Busy());
    EXPECT_TRUE(Panel()->StatusPanel()->isHidden());
    EXPECT_TRUE(Panel()->BackupNowButton()->isEnabled());
  }
  // The resets of the "All tables" menu ask too.
  auto* bulk = Panel()->findChild<QPushButton*>("bBulkDefinitions");
  ASSERT_NE(bulk, nullptr);
  for (const auto& [caption, question] :
       {std::pair{"Reset Values", "Q:Are you sure you want to reset all backup values?"},
        std::pair{"Reset Fields", "Q:Are you sure you want to reset all backup fields and their values?"}}) {
    QAction* action = nullptr;
    for (QAction* a : bulk->menu()->actions())
      if (a->text() == caption) action = a;
    ASSERT_NE(action, nullptr) << caption;
    action->trigger();
    EXPECT_EQ(sandbox.Boxes.back(), question);
  }
  // A yes runs the job, whose state gives the definitions; a yes resets them
  // and "Init (from incremental)" reads them again from that state.
  sandbox.Answer = 1;
  type->setCurrentIndex(0);
  Panel()->BackupNowButton()->click();
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Panel()->LastWorkOk()) << Panel()->LastWorkMessage().toStdString();
  ASSERT_NE(Panel()->Controller().Definitions().Find("Customers"), nullptr);
  EXPECT_EQ(Panel()->Controller().Definitions().Find("Customers")->idField, "CustomerId");
  for (QAction* a : bulk->menu()->actions())
    if (a->text() == "Reset Fields") a->trigger();
  EXPECT_EQ(Panel()->Controller().Definitions().Find("Customers")->idField, "");
  auto* init = Panel()->findChild<QPushButton*>("bInitFromIncremental");
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->text(), "Init (from incremental)");
  init->click();
  EXPECT_EQ(Panel()->Controller().Definitions().Find("Customers")->idField, "CustomerId");
  auto* generate = Panel()->findChild<QPushButton*>("bGenerateSessionInfo");
  ASSERT_NE(generate, nullptr);
  EXPECT_EQ(generate->text(), "Generate Session Info (incremental + in-place)");
  Panel()->Controller().Definitions().Find("Customers")->skip = true;
  generate->click();
  EXPECT_TRUE(Contains(Panel()->Controller().Definitions().NewText, "[Customers]\r\nskip_table"));
  Panel()->Controller().Definitions().Find("Customers")->skip = false;
  generate->click();

  // "Backup This" runs the custom job at once: no question, and its volume is listed.
  sandbox.Answer = 0;
  const size_t boxes = sandbox.Boxes.size();
  const int listed = Panel()->RemoteList()->topLevelItemCount();
  auto* backupThis = Panel()->findChild<QPushButton*>("bBackupThis");
  ASSERT_NE(backupThis, nullptr);
  EXPECT_EQ(backupThis->text(), "Backup This");
  backupThis->click();
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Panel()->LastWorkOk()) << Panel()->LastWorkMessage().toStdString();
  EXPECT_EQ(sandbox.Boxes.size(), boxes);
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Panel()->RemoteList()->topLevelItemCount() > listed; }, 60000));
  sandbox.Answer = 1;
}

TEST_F(BackupTab, ASingleTableIsBackedUpWithItsConditionDownloadedAndExtracted) {
  ASSERT_TRUE(Panel()->Controller().IsOpen());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Panel()->TableBackupPanel()->title(), "Download table");
  EXPECT_EQ(Panel()->TableBackupCondition()->placeholderText(), "SQL condition e.g. id>1000");
  EXPECT_EQ(Panel()->TableBackupCondition()->objectName(), "edSqlCondition");
  Panel()->DownloadAfterBackup()->setChecked(true);

  // A table that is not there: the gateway's error shows and nothing is listed.
  Panel()->TableBackupTable()->setText("NoSuchTable");
  Panel()->TableBackupButton()->click();
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(Panel()->LastWorkOk());
  EXPECT_FALSE(Panel()->LastWorkMessage().isEmpty());
  EXPECT_EQ(Panel()->StatusPanel()->title(), "Table Backup");
  EXPECT_EQ(Panel()->StatusList()->item(0)->text(), "ended without success");
  EXPECT_EQ(Panel()->StatusList()->item(1)->text(), Panel()->LastWorkMessage());
  EXPECT_EQ(Panel()->RemoteList()->topLevelItemCount(), 0);

  Panel()->TableBackupTable()->setText("Customers");
  Panel()->TableBackupCondition()->setText("CustomerId > 240");
  Panel()->TableBackupButton()->click();
  EXPECT_FALSE(Panel()->TableBackupButton()->isEnabled());  // busy
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Panel()->LastWorkOk()) << Panel()->LastWorkMessage().toStdString();
  EXPECT_EQ(Panel()->StatusList()->item(0)->text(), "done");
  EXPECT_TRUE(Panel()->TableBackupButton()->isEnabled());
  // Listed on the server and downloaded like a job volume.
  ASSERT_EQ(Panel()->RemoteList()->topLevelItemCount(), 1);
  ASSERT_EQ(Panel()->LocalList()->topLevelItemCount(), 1);
  EXPECT_EQ(Panel()->PendingList()->topLevelItemCount(), 0);
  const QString name = Panel()->LocalList()->topLevelItem(0)->text(0);
  EXPECT_TRUE(name.contains("_TABLE_")) << name.toStdString();
  const std::string volume = ReadFileBytes(details.DbBackupsFolder() / name.toStdString());
  EXPECT_NE(volume.find("\n241\t"), std::string::npos);
  EXPECT_EQ(volume.find("\n240\t"), std::string::npos);

  // "Extract to single DXT file" from the selected volume: the condition's rows.
  Panel()->LocalList()->topLevelItem(0)->setSelected(true);
  Panel()->TableToRestore()->setText("Customers");
  ASSERT_EQ(Panel()->ExtractToDxtButton()->text(), "Extract to single DXT file");
  Panel()->ExtractToDxtButton()->click();
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Panel()->LastWorkOk()) << Panel()->LastWorkMessage().toStdString();
  const TDxtExtraction& x = Panel()->Controller().LastDxtExtraction();
  EXPECT_EQ(x.NewRows, 10);
  EXPECT_EQ(x.NewRowsFile.parent_path(), sandbox.SettingsFolder() / "combined_tables");
  EXPECT_TRUE(Panel()->LastWorkMessage().contains(QString::fromStdString(x.NewRowsFile.string())));
  // A table the volume does not hold: the message shows.
  Panel()->TableToRestore()->setText("Orders");
  sandbox.Boxes.clear();
  Panel()->ExtractToDxtButton()->click();
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(Panel()->LastWorkOk());
  EXPECT_EQ(sandbox.Boxes, (std::vector<std::string>{"E:No rows found for table: Orders"}));
}

// Outside programs recorded instead of started.
class TRecordingStarter : public ui::IProgramStarter {
 public:
  std::string Start(const std::vector<std::string>& argv) override {
    Started.push_back(argv);
    return {};
  }
  std::vector<std::vector<std::string>> Started;
};

// After a job: its notification; then the job volume split, handed to the
// import tab and exported; "Download Table", the state file's link and a
// rename reaching the state.
TEST_F(BackupTab, TheFilesPageSplitsImportsAndExportsAVolume) {
  ASSERT_TRUE(Panel()->Controller().IsOpen());
  ASSERT_TRUE(Idle());
  TRecordingStarter starter;
  Panel()->SetProgramStarter(&starter);
  Panel()->DownloadAfterBackup()->setChecked(true);
  EXPECT_TRUE(Panel()->NotificationPanel()->isHidden());
  Panel()->BackupNowButton()->click();
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Panel()->LastWorkOk()) << Panel()->LastWorkMessage().toStdString();
  EXPECT_EQ(Panel()->NotificationPanel()->title(), "Database Backup Notification");
  EXPECT_FALSE(Panel()->NotificationPanel()->isHidden());
  EXPECT_TRUE(Panel()->NotificationText()->toPlainText().contains("...[Customers]"))
      << Panel()->NotificationText()->toPlainText().toStdString();

  int job = -1;
  for (int i = 0; i < Panel()->LocalList()->topLevelItemCount(); ++i)
    if (Panel()->LocalList()->topLevelItem(i)->text(0).contains("JOB=")) job = i;
  ASSERT_GE(job, 0);
  const std::string jobName = Panel()->LocalList()->topLevelItem(job)->text(0).toStdString();

  // Split: nothing selected says so; the job volume gives a file per table beside it.
  sandbox.Boxes.clear();
  Panel()->SplitButton()->click();
  EXPECT_EQ(sandbox.Boxes, (std::vector<std::string>{"I:Select one local volume"}));
  Panel()->LocalList()->topLevelItem(job)->setSelected(true);
  EXPECT_EQ(Panel()->SplitButton()->text(), "Split Backup File");
  Panel()->SplitButton()->click();
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Panel()->LastWorkOk()) << Panel()->LastWorkMessage().toStdString();
  const auto& parts = Panel()->Controller().LastSplitFiles();
  ASSERT_GE(parts.size(), 2u);
  const fs::path customers = details.DbBackupsFolder() / ("table_from_" + jobName + "_Customers.tsv");
  EXPECT_NE(std::find(parts.begin(), parts.end(), customers.string()), parts.end()) << Join(parts, "\n");
  // Its header and 250 rows.
  EXPECT_EQ(SplitTextLines(ReadFileBytes(customers)).size(), 251u);

  // Import Selected File: the import tab shows the volume's page with its tables.
  EXPECT_EQ(Panel()->ImportSelectedButton()->text(), "Import Selected File");
  Panel()->ImportSelectedButton()->click();
  ui::TImportPanel* import = window->DataTools()->ImportPanel();
  EXPECT_EQ(import->SourcePages()->tabText(import->SourcePages()->currentIndex()), "Volume");
  auto* volumeTables = import->findChild<QListWidget*>("lbDXTTables");
  ASSERT_NE(volumeTables, nullptr);
  bool listed = false;
  for (int i = 0; i < volumeTables->count(); ++i) listed = listed || volumeTables->item(i)->text().startsWith("Customers|");
  EXPECT_TRUE(listed);

  // Export: the job volume (and any later one) into the export file, shown in the file manager.
  Panel()->ExportButton()->click();
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Panel()->LastWorkOk()) << Panel()->LastWorkMessage().toStdString();
  const fs::path exported = Panel()->Controller().JobExportFile();
  EXPECT_EQ(exported, sandbox.SettingsFolder() / "exports" / "exports.db");
  EXPECT_TRUE(fs::exists(exported));
  ASSERT_EQ(starter.Started.size(), 1u);
  EXPECT_EQ(starter.Started[0].back(), exported.parent_path().string());

  // "Download Table" opens the panel with the table of the selected row.
  Panel()->Pages()->setCurrentIndex(0);
  int row = -1;
  QAbstractItemModel* grid = Panel()->TablesView()->model();
  for (int r = 0; r < grid->rowCount(); ++r)
    if (grid->index(r, 0).data().toString() == "Customers") row = r;
  ASSERT_GE(row, 0);
  Panel()->TablesView()->selectRow(row);
  Panel()->DownloadTableButton()->click();
  EXPECT_EQ(Panel()->Pages()->currentIndex(), 1);
  EXPECT_EQ(Panel()->TableBackupTable()->text(), "Customers");

  // "manual edit / locate file": the state file's folder in the file manager.
  EXPECT_TRUE(Panel()->LocateStateLink()->text().contains("manual edit / locate file"));
  emit Panel()->LocateStateLink()->linkActivated("locate");
  ASSERT_EQ(starter.Started.size(), 2u);
  EXPECT_EQ(starter.Started[1].back(), Panel()->Controller().Context().State->File().parent_path().string());

  // "Locate" and "Open in editor" of the selected volume; a volume gone meanwhile is said.
  Panel()->Pages()->setCurrentIndex(1);
  const fs::path volume = details.DbBackupsFolder() / jobName;
  Panel()->findChild<QPushButton*>("bLocateVolume")->click();
  Panel()->findChild<QPushButton*>("bEditVolume")->click();
  ASSERT_EQ(starter.Started.size(), 4u);
  EXPECT_EQ(starter.Started[2].back(), volume.parent_path().string());
  EXPECT_EQ(starter.Started[3].back(), volume.string());
  fs::rename(volume, volume.string() + ".away");
  sandbox.Boxes.clear();
  Panel()->findChild<QPushButton*>("bEditVolume")->click();
  fs::rename(volume.string() + ".away", volume);
  EXPECT_EQ(sandbox.Boxes, (std::vector<std::string>{"E:File does not exist: " + volume.string()}));
  EXPECT_EQ(starter.Started.size(), 4u);

  // A rename in the table editor reaches the state, and says so once.
  sandbox.Boxes.clear();
  Panel()->TableRenamed("Customers", "Clients");
  Panel()->TableRenamed("Customers", "Clients");
  EXPECT_EQ(sandbox.Boxes, (std::vector<std::string>{"I:Updating reference in incremental backup state"}));
  EXPECT_NE(IFind(Panel()->Controller().Context().State->Text(), "...[Clients]"), std::string::npos);
  Panel()->SetProgramStarter(nullptr);
}

}  // namespace
