// Screenshots of the "Data Import" and "Backup" tabs, offscreen: the import
// tab with a tab-separated source and its associations, then its rows as
// updates by key, a fixed-width source cut into columns, the question before a backup run, the backup tables after a
// run, the download panel with its bars, and a single table's backup with a
// condition, its extraction to a DXT file, a job volume split into files
// and handed to the import tab.
// data_tools_screenshots [folder] writes PNG files into the folder.
#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "projects/project_details.h"
#include "projects/project_store.h"
#include "support/temp_dir.h"
#include "ui/backup_panel.h"
#include "ui/data_tool_tabs.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui/import_panel.h"
#include "util/files.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;

int main(int argc, char** argv) {
  return RunScreenshots(argc, argv, "data_tools_screenshots", [](TScreenshots& shots) {
    namespace fs = std::filesystem;
    TWorkbenchSandbox sandbox;
    sandbox.AddDemoProject();
    fs::create_directories(TWorkbenchSandbox::Gateway().folder() / "shot-backups");
    {
      TProjectStore store(sandbox.SettingsFolder());
      store.LoadProjects();
      TProjectDetails details;
      FillProjectDetails(store.Projects()[0], sandbox.SettingsFolder(), details);
      WriteFileBytes(details.ProjectFolder() / "settings.ini",
                     "\xEF\xBB\xBF[edBackupRelativePath.Text]\r\n>shot-backups\r\n");
    }
    auto window = sandbox.OpenWindowForPicture(1400, 860);
    auto idle = [](auto* panel) {
      TWorkbenchSandbox::WaitFor([&] { return !panel->Controller().Busy(); }, 120000);
    };

    ui::TImportPanel* import = window->DataTools()->ImportPanel();
    window->ShowWorkspaceTab(import);
    TempDir files;
    std::string text = "CustomerId\tName\tCity\tNotes\r\n";
    for (int i = 1; i <= 60; ++i)
      text += std::to_string(1000 + i) + "\tCustomer " + std::to_string(i) + "\tCity " + std::to_string(i % 7) +
              "\tnote " + std::to_string(i) + "\r\n";
    const fs::path tsv = files.path() / "customers_new.tsv";
    WriteFileBytes(tsv, text);
    import->TsvFile()->setText(QString::fromStdString(tsv.string()));
    import->LoadTsv(false);
    idle(import);
    import->DestinationTable()->setText(QStringLiteral("Customers"));
    import->GetDestinationSchema();
    idle(import);
    import->AutoLink();
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("import_source_associations.png"));
    import->GenerateUpdateSql();
    idle(import);
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("import_update_generate.png"));
    // The checked rows as destination rows, one changed by hand.
    import->DestinationPages()->setCurrentIndex(1);
    import->DestinationGrid()->model()->setData(import->DestinationGrid()->model()->index(2, 1),
                                                QStringLiteral("Customer three (fixed)"));
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("import_destination_rows.png"));
    import->DestinationPages()->setCurrentIndex(0);
    // A fixed-width report cut into columns where its first line starts them.
    std::string fixedText = "CustomerId Name              City       Notes\r\n";
    for (int i = 1; i <= 30; ++i) {
      std::string line = std::to_string(2000 + i) + "       Customer " + std::to_string(i);
      line.resize(29, ' ');
      line += "City " + std::to_string(i % 7);
      line.resize(40, ' ');
      fixedText += line + "late order " + std::to_string(i) + "\r\n";
    }
    const fs::path fixed = files.path() / "customers_fixed.tsv";
    WriteFileBytes(fixed, fixedText);
    import->TsvFile()->setText(QString::fromStdString(fixed.string()));
    import->FixedWidth()->setChecked(true);
    import->AutoArrange()->setChecked(true);
    import->LoadTsv(false);
    idle(import);
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("import_fixed_width.png"));
    import->FixedWidth()->setChecked(false);

    ui::TBackupPanel* backup = window->DataTools()->BackupPanel();
    window->ShowWorkspaceTab(backup);
    idle(backup);
    // "Backup Now!" asks first: the real question box, pictured and answered no.
    TQtNotifier::SetInterceptor({});
    QTimer::singleShot(300, [&shots] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      shots.Save(*box, QStringLiteral("backup_confirm_incremental.png"));
      box->button(QMessageBox::No)->click();
    });
    backup->BackupNow();
    TQtNotifier::SetInterceptor([](TMessageKind, const std::string&) { return 1; });
    backup->BackupNow();
    idle(backup);
    backup->TablesView()->selectRow(1);
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("backup_tables.png"));
    backup->Pages()->setCurrentIndex(1);
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("backup_files_download.png"));
    backup->TableBackupTable()->setText(QStringLiteral("Customers"));
    backup->TableBackupCondition()->setText(QStringLiteral("CustomerId>200"));
    backup->BackupOneTable();
    idle(backup);
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("backup_single_table.png"));
    for (int i = 0; i < backup->LocalList()->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = backup->LocalList()->topLevelItem(i);
      item->setSelected(item->text(0).contains(QStringLiteral("_TABLE_Customers")));
    }
    backup->TableToRestore()->setText(QStringLiteral("Customers"));
    backup->ExtractTableToDxtFiles();
    idle(backup);
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("backup_extract_dxt.png"));
    // Every volume into one SQLite file: the single-table backup's rows are
    // in the job's copy already, and the status says so.
    for (int i = 0; i < backup->LocalList()->topLevelItemCount(); ++i)
      backup->LocalList()->topLevelItem(i)->setSelected(true);
    const QTemporaryDir extractFolder;
    backup->ExtractInto()->setText(extractFolder.filePath(QStringLiteral("demo_copy.sqlite")));
    backup->ExtractSelected();
    idle(backup);
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("backup_extract_overlap.png"));
    for (int i = 0; i < backup->LocalList()->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = backup->LocalList()->topLevelItem(i);
      item->setSelected(item->text(0).contains(QStringLiteral("JOB=")));
    }
    backup->SplitSelected();
    idle(backup);
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("backup_split.png"));
    // "Import Selected File": the volume on the import tab's volume page.
    backup->ImportSelected();
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("backup_import_selected.png"));
  });
}
