// The "Backup" tab: "Tables" (the definitions in a table view, their
// editing dialogs, the state texts, "Backup Now!" with its type,
// "Check Last Backup") with the "Database Backup Status" panel, "Files" (the
// local, remote and pending volumes, examining, take-over, extraction) and
// the download panel with its chunk, file and all-files bars. Everything it
// does goes through TBackupTab, whose work runs on a worker.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <memory>

#include "backup/backup_tab.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTabWidget;
class QTreeWidget;

namespace dorvan {
class INotifier;
class TGatewaySession;
class IUiDispatcher;
class ITableColumns;
}  // namespace dorvan

namespace dorvan::ui {

class IProgramStarter;

// The definitions as rows: table, key field and its last and current value,
// the two date fields likewise, skip. Last values paint blue, a current
// value unlike the last red; a skipped table shows "<skip>".
class TBackupDefinitionsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TBackupDefinitionsModel(TBackupDefinitions& definitions, QObject* parent = nullptr)
      : QAbstractTableModel(parent), defs_(definitions) {}
  enum TColumn { Table, Kept, KeyField, KeyLast, KeyCurrent, Date1, Date1Last, Date1Current, Date2, Date2Last,
                 Date2Current, Skip, ColumnCount };
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void Reset();

 private:
  TBackupDefinitions& defs_;
};

class TBackupPanel : public QWidget, public IBackupTabView {
  Q_OBJECT
 public:
  TBackupPanel(IUiDispatcher& ui, INotifier& notifier, QWidget* parent = nullptr);
  ~TBackupPanel() override;

  TBackupTab& Controller() { return *tab_; }
  // Where the editing panel reads a table's columns (the schema cache, or
  // the gateway); set by the owner.
  std::function<ITableColumns*()> TableColumns;
  // "Edit table structure": opens the table editor on the table (wired by
  // the owner; without it the button is hidden).
  void SetTableEditorHook(std::function<void(const std::string& table)> open);
  // Where the file manager is started ("manual edit / locate file", the
  // export's file); without one those stay quiet.
  void SetProgramStarter(IProgramStarter* starter) { starter_ = starter; }

  // ---- controls, for tests ----
  QTableView* TablesView() const { return tables_; }
  QComboBox* BackupType() const { return backupType_; }
  QPushButton* BackupNowButton() const { return backupNow_; }
  QPushButton* CheckLastButton() const { return checkLast_; }
  QCheckBox* DownloadAfterBackup() const { return downloadAfter_; }
  QListWidget* StatusList() const { return statusList_; }
  QGroupBox* StatusPanel() const { return statusPanel_; }
  QGroupBox* DownloadPanel() const { return downloadPanel_; }
  QProgressBar* ChunkBar() const { return chunkBar_; }
  QProgressBar* FileBar() const { return fileBar_; }
  QProgressBar* AllFilesBar() const { return allBar_; }
  QTreeWidget* LocalList() const { return local_; }
  QTreeWidget* RemoteList() const { return remote_; }
  QTreeWidget* PendingList() const { return pending_; }
  QTabWidget* Pages() const { return pages_; }
  QPlainTextEdit* ExamineView() const { return examine_; }
  QLineEdit* ExtractTables() const { return extractTables_; }
  QLineEdit* ExtractInto() const { return extractInto_; }
  QGroupBox* TableBackupPanel() const { return tableBackupPanel_; }
  QLineEdit* TableBackupTable() const { return tableBackupTable_; }
  QLineEdit* TableBackupCondition() const { return tableBackupCondition_; }
  QPushButton* TableBackupButton() const { return tableBackupButton_; }
  QLineEdit* TableToRestore() const { return tableToRestore_; }
  QPushButton* ExtractToDxtButton() const { return extractToDxt_; }
  QPushButton* SplitButton() const { return split_; }
  QPushButton* ImportSelectedButton() const { return importSelected_; }
  QPushButton* ExportButton() const { return export_; }
  QPushButton* DownloadTableButton() const { return downloadTable_; }
  QLabel* LocateStateLink() const { return locateState_; }
  QGroupBox* NotificationPanel() const { return notification_; }
  QPlainTextEdit* NotificationText() const { return notificationText_; }
  // The end of the last work other than a refresh of the volume lists.
  bool LastWorkOk() const { return lastOk_; }
  const QString& LastWorkMessage() const { return lastMessage_; }

  // ---- actions (the buttons) ----
  void ProjectOpened(const std::filesystem::path& settingsFolder, const std::string& projectName,
                     const TGatewaySession& settingsFrom);
  void ProjectClosed();
  void ReadCurrentValues();
  void BackupNow();
  // "Backup This": a custom job with the In place text, without asking.
  void BackupThis();
  void CheckLastBackup();
  void DownloadPending();
  void RefreshVolumes();
  void ExamineSelected();
  void TakeOverSelected();
  void ExtractSelected();
  // "Download" of the "Download table" panel.
  void BackupOneTable();
  // "Extract to single DXT file" from the selected local volume on.
  void ExtractTableToDxtFiles();
  // "Split Backup File": the selected local volume's tables into files beside it.
  void SplitSelected();
  // "Import Selected File": the selected local volume to the import tab.
  void ImportSelected();
  // "Export": the selected job volumes into the export file, changed rows apart.
  void ExportJobVolumes();
  // "Download Table": the "Download table" panel with the selected table.
  void OpenTableBackup();
  // "manual edit / locate file": the state file in the file manager.
  void LocateStateFile();
  // "Locate" and "Open in editor": the selected local volume in the file
  // manager or the text editor.
  void LocateSelected();
  void EditSelected();
  // Starts the command made for `file`; a missing file is said, not started.
  void StartForFile(const std::filesystem::path& file,
                    const std::function<std::vector<std::string>(const std::filesystem::path&)>& command);
  // Renames from the table editor; false when no project is open here.
  bool TableRenamed(const std::string& oldName, const std::string& newName);
  bool FieldRenamed(const std::string& table, const std::string& oldName, const std::string& newName);
  void EditFields();
  void EditValues();
  void TakeOverDefinitions();

  // ---- IBackupTabView ----
  void DefinitionsChanged() override;
  void StatusLine(const std::string& line) override;
  void DownloadProgress(const TDownloadProgress& progress) override;
  void VolumesChanged() override;
  bool StatesDiffer(const std::string& client, const std::string& server) override;
  void WorkEnded(bool ok, const std::string& message) override;

 signals:
  // A volume to open on the import tab's volume page.
  void ImportVolumeRequested(const QString& file);

 private:
  QWidget* BuildTablesPage();
  QWidget* BuildFilesPage();
  void ShowStatusPanel(const QString& title);
  void UpdateButtons();
  std::string SelectedTable() const;
  QStringList SelectedLocalVolumes() const;

  IUiDispatcher& ui_;
  INotifier& notifier_;
  std::unique_ptr<TBackupTab> tab_;
  TBackupDefinitionsModel* model_ = nullptr;
  std::function<void(const std::string&)> openTableEditor_;
  QTabWidget* pages_ = nullptr;
  QTableView* tables_ = nullptr;
  QComboBox* backupType_ = nullptr;
  QPushButton* backupNow_ = nullptr;
  QPushButton* checkLast_ = nullptr;
  QPushButton* scan_ = nullptr;
  QPushButton* editFields_ = nullptr;
  QPushButton* editValues_ = nullptr;
  QPushButton* takeOver_ = nullptr;
  QPushButton* initFromState_ = nullptr;
  QPushButton* backupThis_ = nullptr;
  QPushButton* generate_ = nullptr;
  QPushButton* editStructure_ = nullptr;
  QCheckBox* downloadAfter_ = nullptr;
  QPlainTextEdit* currentText_ = nullptr;
  QPlainTextEdit* newText_ = nullptr;
  QPlainTextEdit* instantText_ = nullptr;
  QGroupBox* statusPanel_ = nullptr;
  QListWidget* statusList_ = nullptr;
  QPushButton* statusCancel_ = nullptr;
  QPushButton* statusClose_ = nullptr;
  QPushButton* dlCancel_ = nullptr;
  TBackupWork endedWork_ = TBackupWork::None;  // the work last started
  QGroupBox* downloadPanel_ = nullptr;
  QLabel* downloadFile_ = nullptr;
  QProgressBar* chunkBar_ = nullptr;
  QProgressBar* fileBar_ = nullptr;
  QProgressBar* allBar_ = nullptr;
  QTreeWidget* local_ = nullptr;
  QTreeWidget* remote_ = nullptr;
  QTreeWidget* pending_ = nullptr;
  QPlainTextEdit* examine_ = nullptr;
  QLineEdit* extractTables_ = nullptr;
  QLineEdit* extractInto_ = nullptr;
  QGroupBox* tableBackupPanel_ = nullptr;
  QLineEdit* tableBackupTable_ = nullptr;
  QLineEdit* tableBackupCondition_ = nullptr;
  QPushButton* tableBackupButton_ = nullptr;
  QLineEdit* tableToRestore_ = nullptr;
  QPushButton* extractToDxt_ = nullptr;
  QPushButton* split_ = nullptr;
  QPushButton* importSelected_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* downloadTable_ = nullptr;
  QLabel* locateState_ = nullptr;
  QGroupBox* notification_ = nullptr;
  QPlainTextEdit* notificationText_ = nullptr;
  IProgramStarter* starter_ = nullptr;
  QString exportedFile_;  // the export's file, shown once the export ended well
  QList<QPushButton*> workButtons_;
  bool lastOk_ = false;
  QString lastMessage_;
};

}  // namespace dorvan::ui
