// The "Data Import" tab (panelImport): the source pages (TSV, XML, Access,
// Volume), the source grid, the destination with "get schema", the
// association grid and the columns left out, the destination rows (an
// editable grid whose change log becomes statements), the roads ("Copy to
// destination" checks every cell and fills the destination rows, "Generate
// insert sql" shows the statements, "Execute" sends them), a progress strip
// with Cancel and the results page. Everything it does goes through TImportTab, whose work runs
// on a worker.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "import/import_task.h"
#include "import_run/import_tab.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableView;
class QTableWidget;
class QTabWidget;
class QTextBrowser;

namespace dorvan {
class IProjectsUi;
class INotifier;
struct TConnectionSettings;
class IUiDispatcher;
}  // namespace dorvan

namespace dorvan::ui {

class IProgramStarter;
class TDataSetModel;

// The source rows for the grid; cells are read only as the view paints them.
class TSourcePreviewModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TSourcePreviewModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void SetPreview(const TSourcePreview* preview);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const TSourcePreview* preview_ = nullptr;
};

class TImportPanel : public QWidget, public IImportTabView {
  Q_OBJECT
 public:
  TImportPanel(IUiDispatcher& ui, INotifier& notifier, IProgramStarter& starter, QWidget* parent = nullptr);
  ~TImportPanel() override;

  TImportTab& Controller() { return *tab_; }
  // How the destination is looked up in the project's object list (kept
  // for the controller of every project).
  void SetTableLookup(std::function<bool(const std::string& table)> isKnown);
  // Yes/No/Cancel questions (closing a changed task); without, Yes/No.
  void SetQuestions(IProjectsUi* questions) { questions_ = questions; }
  void ProjectOpened(const TConnectionSettings& settingsFrom, const std::filesystem::path& projectFolder,
                     const std::filesystem::path& backupFolder);
  void ProjectClosed();
  // Import tasks: where they are kept, and their list.
  void SetTaskPlace(const std::filesystem::path& folder, const std::string& prefix);
  // Saves the task named in the task list; false when it could not (said).
  bool SaveTask();
  void OpenTask();
  void DeleteTask();
  QComboBox* TaskList() const { return tasks_; }

  // ---- controls, for tests ----
  QTabWidget* SourcePages() const { return sources_; }
  QLineEdit* TsvFile() const { return tsvFile_; }
  QLineEdit* SchemaSource() const { return schemaSource_; }
  QLineEdit* SchemaDestination() const { return schemaDest_; }
  QCheckBox* FixedWidth() const { return fixedWidth_; }
  QCheckBox* EmptyCellsAsEmptyText() const { return emptyCellsAsEmptyText_; }
  QCheckBox* LoadEntireFileBox() const { return loadEntireFile_; }
  QCheckBox* AutoArrange() const { return autoArrange_; }
  QLabel* FileFromCommandLineMarker() const { return fileFromCommandLine_; }
  QLineEdit* DestinationTable() const { return destination_; }
  QLineEdit* DestinationKey() const { return destinationKey_; }
  QTableView* SourceGrid() const { return sourceGrid_; }
  QTableWidget* AssociationGrid() const { return associations_; }
  QTabWidget* DestinationPages() const { return destinationPages_; }
  QTableView* DestinationGrid() const { return destinationGrid_; }
  QLabel* DestinationRowsText() const { return destinationRowsText_; }
  QListWidget* SourceOut() const { return sourceOut_; }
  QListWidget* DestinationOut() const { return destOut_; }
  QTextBrowser* Results() const { return results_; }
  QLineEdit* BatchFile() const { return batchFile_; }
  QLabel* ProgressText() const { return progressText_; }
  QPushButton* CancelButton() const { return cancel_; }
  bool LastWorkOk() const { return lastOk_; }
  // The destination's row count is read again after an import (queued, then running).
  bool RowsRefreshPending() const { return rereadAfterImport_; }
  // After an import the destination is read again (its row count); the
  // import's outcome and message stay on show.
  bool rereadAfterImport_ = false;
  // A generate button checked the rows again: show the statements once it ends well.
  bool showAfterCheck_ = false;
  QString importMessage_;

  // ---- actions (the buttons) ----
  void LoadTsv(bool headerOnly);
  void LoadXml();
  void ListTables(TImportSourceKind kind);
  // A backup volume chosen elsewhere (the Backup tab): its page shown, its tables listed.
  void OpenVolumeFile(const QString& file);
  void OpenTable(TImportSourceKind kind);
  void GetDestinationSchema();
  void AutoLink();
  void Link();
  void ApplyGrid();
  void CancelGrid();
  void CopyToDestination();
  void GenerateInsertSql();
  // The checked statements as updates by key (checked again when they insert).
  void GenerateUpdateSql();
  void Execute();
  // The destination rows: one new empty row, the selected rows deleted, and
  // "Generate "insert sql" >> (source cds+delta)": their change log as
  // statements through the update dialog.
  void AddDestinationRow();
  void DeleteDestinationRows();
  void GenerateFromDestinationEdits();
  void CreateFile();
  void EditFile();
  void SaveStatements();
  void CreateNewTable();
  void TruncateDestination();
  void ClearDestination();
  void CreatePrimaryKey();
  void DropPrimaryKey();
  void BatchProcess();
  // "load destination schema": the destination's columns as typed.
  void LoadDestinationSchema();
  // Every source column as wide as the grid allows.
  void ArrangeColumns();
  // "Close task": a task changed since it was opened or saved asks
  // "Project " + name + " has changed. Save changes?" first (Cancel keeps it).
  void CloseTask();
  TImportTask CurrentTask() const;
  bool TsvFileExists() const;
  // The program's command line ("file", "date", "dateoffset" of a scheduled import).
  void SetCommandLine(std::vector<std::string> args) {
    commandLine_ = std::move(args);
    tab_->CommandLine = commandLine_;
  }

 signals:
  // "Browse Tables": the owner opens the object list for a destination.
  void BrowseTablesRequested(const QString& filter);
  // A table command (create table, a key made or dropped) changed the structure.
  void SchemaChanged();

 public:
  // ---- IImportTabView ----
  void SourceLoaded() override;
  void DestinationLoaded() override;
  void Progress(const TImportProgress& progress) override;
  void WorkEnded(TImportWork work, bool ok, const std::string& message) override;

 private:
  QWidget* BuildTsvPage();
  QWidget* BuildXmlPage();
  QWidget* BuildTablesPage(TImportSourceKind kind);
  QWidget* BuildDestination();
  QWidget* BuildAssociations();
  QWidget* BuildDestinationRows();
  // The destination rows as the controller holds them now, and their counts.
  void ShowDestinationRows();
  void ShowDestinationCounts();
  void ShowAssociations();
  void ShowResult(const std::string& text, bool asAnswer);
  // "Copy to destination" and the generate buttons: every cell checked into statements.
  void CheckRows(bool showAfter);
  void StartSource(TImportSourceKind kind, const std::string& file, const std::string& table, bool headerOnly);
  void UpdateButtons();
  TTsvOptions TsvOptions() const;
  void RefreshTasks();

  IUiDispatcher& ui_;
  INotifier& notifier_;
  IProgramStarter& starter_;
  std::unique_ptr<TImportTab> tab_;
  TSourcePreviewModel* sourceModel_ = nullptr;
  std::filesystem::path projectFolder_;
  QTabWidget* sources_ = nullptr;
  QLineEdit* tsvFile_ = nullptr;
  QCheckBox* ignoreFirstLine_ = nullptr;
  QCheckBox* fixedWidth_ = nullptr;
  QCheckBox* emptyCellsAsEmptyText_ = nullptr;
  QCheckBox* loadEntireFile_ = nullptr;
  QCheckBox* autoArrange_ = nullptr;
  QLabel* fileFromCommandLine_ = nullptr;  // the red "!" beside the file name
  std::vector<std::string> commandLine_;
  QButtonGroup* header_ = nullptr;
  QButtonGroup* dates_ = nullptr;
  QLineEdit* schemaSource_ = nullptr;
  QLineEdit* xmlFile_ = nullptr;
  QLineEdit* mdbFile_ = nullptr;
  QListWidget* mdbTables_ = nullptr;
  QLineEdit* mdbTable_ = nullptr;
  QLineEdit* dxtFile_ = nullptr;
  QListWidget* dxtTables_ = nullptr;
  QLineEdit* dxtTable_ = nullptr;
  QTableView* sourceGrid_ = nullptr;
  QLineEdit* destination_ = nullptr;
  QLineEdit* destinationKey_ = nullptr;
  QLineEdit* rowsInTable_ = nullptr;
  QLineEdit* schemaDest_ = nullptr;
  QCheckBox* insertKey_ = nullptr;
  QCheckBox* identityInsert_ = nullptr;
  QTableWidget* associations_ = nullptr;
  QTabWidget* destinationPages_ = nullptr;
  QTableView* destinationGrid_ = nullptr;
  TDataSetModel* destinationModel_ = nullptr;
  QLabel* destinationRowsText_ = nullptr;
  // The destination rows were changed by hand since they were filled.
  bool destinationEdited_ = false;
  bool sampleLoaded_ = false;  // "sample_import" loads its file once
  QListWidget* sourceOut_ = nullptr;
  QListWidget* destOut_ = nullptr;
  QLabel* progressText_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* execute_ = nullptr;
  QLineEdit* batchFile_ = nullptr;
  QComboBox* tasks_ = nullptr;
  std::filesystem::path taskFolder_;
  std::string taskPrefix_;
  QTextBrowser* results_ = nullptr;
  QList<QPushButton*> workButtons_;
  bool lastOk_ = false;
  std::function<bool(const std::string&)> tableIsKnown_;
  IProjectsUi* questions_ = nullptr;
  // The task opened or saved last and what was chosen in it then.
  std::optional<std::pair<std::string, TTaskProperties>> openTask_;
};

}  // namespace dorvan::ui
