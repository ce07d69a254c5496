// TFormMain: the workbench's main window. A frame that owns the panels
// (editor pages, result views, tasks, please-wait, messages, Find Query,
// notices) and wires them to the core: the project store and workspace
// (src/projects), the pages, history, task list and query execution
// (src/workspace), the workers of background requests (src/gateway_client).
// It holds no logic of its own beyond placing, showing and routing.
//
// Later features add tabs beside "Query Editor" (AddWorkspaceTab) and menu
// items (Menu); the dialogs open through TWorkbenchDialogs.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway_client/connection_settings.h"
#include "projects/workbench_settings.h"
#include "projects/workspace_controller.h"
#include "ui/panel_hosts.h"
#include "workspace/execution_result.h"
#include "workspace/instance_number.h"
#include "workspace/query_execution.h"
#include "workspace/result_chart.h"
#include "workspace/result_summary.h"
#include "workspace/sql_history.h"
#include "workspace/task_list.h"

class QComboBox;
class QDockWidget;
class QLabel;
class QSplitter;
class QTabWidget;
class QTimer;
class QAction;
class QMenu;

namespace dorvan {
class TWorkers;
class TExternalPrograms;
class TQtNotifier;
class TProjectStore;
}  // namespace dorvan

namespace dorvan::ui {

class TAlertPopup;
class TCompareTab;
class TDataToolTabs;
class TDebugTab;
class TCompletionPopup;
class TEditorPanel;
class TFindQueryPanel;
class TLocalGatewayControl;
class TMessagesPanel;
class TObjectPanels;
class TPleaseWaitPanel;
class TQtUiDispatcher;
class TResultsPanel;
class TSearchPanel;
class TSqlEditor;
class TSettingsTab;
class TTasksPanel;
class TWorkbenchDialogs;

struct TFormMainOptions {
  std::filesystem::path SettingsFolder;
  // The program's arguments (without the program name).
  std::vector<std::string> Arguments;
  // The port the local gateway asks for first (it takes a free one when
  // that is taken).
  int LocalGatewayPort = 82;
  // The file name the application settings and positions files are named after.
  std::string ProgramName = "dorvan";
};

class TFormMain : public QMainWindow,
                  public IWorkspaceHooks,
                  public IExecutionView,
                  public ICompareTabHost,
                  public IDataToolsHost,
                  public IResultToolsHost,
                  public IObjectPanelsHost {
  Q_OBJECT
 public:
  explicit TFormMain(TFormMainOptions options);
  ~TFormMain() override;

  // ---- The core, for dialogs and tests ----
  TProjectStore& Store() override { return *store_; }
  TWorkspaceController& Workspace() override { return *workspace_; }
  TConnectionSettings& MainSettings() override { return mainSettings_; }
  TQtNotifier& Notifier() override { return *notifier_; }
  TWorkers& Workers() override { return *workers_; }
  TTaskList& Tasks() override { return tasks_; }
  TQueryExecution& Execution() { return *execution_; }
  TWorkbenchDialogs& Dialogs() { return *dialogs_; }
  TLocalGatewayControl& LocalGateway() { return *localGateway_; }
  TSqlHistory& History() { return history_; }
  const std::string& InstanceId() const { return instance_.InstanceId; }
  const std::filesystem::path& SettingsFolder() const override { return options_.SettingsFolder; }

  // ---- Panels ----
  TEditorPanel* EditorPanel() const override { return editor_; }
  TResultsPanel* Results() const override { return results_; }
  TTasksPanel* TasksPanel() const { return tasksPanel_; }
  TPleaseWaitPanel* PleaseWaitPanel() const { return pleaseWait_; }
  TMessagesPanel* MessagesPanel() const { return messages_; }
  TFindQueryPanel* FindQueryPanel() const { return findQuery_; }
  TSearchPanel* SearchPanel() const { return search_; }
  // The SQL editor that last had the focus and still shows; else the page editor.
  TSqlEditor* ActiveEditor() const;
  TDebugTab* DebugTab() const { return debugTab_; }
  TSettingsTab* SettingsTab() const { return settingsTab_; }
  // The persisted settings; the window's controls show and edit them.
  TApplicationSettings& ApplicationSettings() override { return appSettings_->Values; }
  TProjectSettings& ProjectSettings() override { return projectSettings_->Values; }
  // Shows a tab of the workspace that may be hidden ("_Debug", "_Settings").
  void ShowWorkspaceTab(QWidget* page) override;
  TObjectPanels* ObjectPanels() const override { return objects_.get(); }
  TCompareTab* CompareTab() const { return compareTab_; }
  // The compare program and the text editor, as the settings name them now.
  TExternalPrograms& ExternalPrograms() override;
  TDataToolTabs* DataTools() const { return dataTools_.get(); }
  QComboBox* DatabasesBox() const { return databases_; }
  // Status bar panels: 0 rows, 1 time, 2 project; 3 the row-cap notice.
  QString StatusText(int panel) const;
  QMenu* Menu(const QString& title) override;
  void AddWorkspaceTab(QWidget* page, const QString& caption) override;
  QWidget* Window() override { return this; }
  QWidget* ClientArea() const override { return client_; }
  QTabWidget* WorkspaceTabs() const override { return pcMain_; }
  void AddLeftDock(QDockWidget* dock) override;
  // A message in the status bar for a few seconds.
  void ShowStatus(const QString& text) override;
  QStringList DatabaseNames() const override;
  void RefreshServerDatabases(std::function<void()> done) override;
  TDialogEnv DialogEnv() override;
  void ShowDatabaseText() override;

  // ---- Start-up and projects ----
  // The one-tick start: the project of the command line or the last one.
  void TimerInitTimer();
  // The start-up's one tick (TimerInitTimer), once, after the first paint.
  void StartOnce();
  // Opens a project (saving and leaving the current one first); false when
  // refused or failed (the message shown).
  bool OpenProject(int index) override;
  bool CloseProject();
  // The project manager (or the new-project dialog when there are no projects).
  void OpenProjectsList() override;
  // "Spawn new session": the application settings saved, this program
  // started again with the arguments (none: it opens no project on its own).
  void SpawnNewSession(const std::vector<std::string>& arguments) override;
  // Starts the program detached with the arguments (an argument vector, no
  // shell); false when it could not start. Tests put a recorder here.
  using TSessionStarter = std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;
  void SetSessionStarter(TSessionStarter starter) { sessionStarter_ = std::move(starter); }

  // ---- Execution ----
  // F5 / "Execute (F5)": the selection or the whole page; Ctrl+Enter
  // (`atCaret`): the selection or the statement at the caret.
  void bExecuteSqlClick(bool atCaret = false);
  void ExecuteAppendedText(const std::string& text) override;
  void AppendLinesToEditor(const std::string& text) override;
  void TopCount(bool count);

  // ---- Notices ----
  void ShowAlert(const QString& text) override;
  void LogMessage(const QString& text);

  // ---- IWorkspaceHooks ----
  bool TasksRunning() override;
  void ShowBusy(const std::string& text) override;
  void HideBusy() override;
  void Notify(const std::string& text) override;
  void SetLastSelectedProject(const std::string& name) override;
  void ShowCloseProjectItem(bool visible) override;
  void ShowCaption(const std::string& caption, const std::string& status) override;
  void SaveApplicationSettings() override;
  void FillWorkspace(const TProject& project, TProjectDetails& details) override;
  void SaveWorkspace() override;
  void EmptyWorkspace() override;
  void ShowDatabasesList(const std::vector<std::string>& lines) override;
  void SetDatabasesText(const std::string& text) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // ---- IExecutionView ----
  void PleaseWait(bool show, const std::string& text) override;
  void ShowResult(TExecutionResult&& result) override;
  void ShowFailure(const std::string& message, std::optional<int> line) override;
  void ShowMessage(const std::string& text) override;
  void SetStatus(const std::string& text) override;
  void ShowCancelled(const std::string& text) override;
  void HistoryChanged() override;

  void BuildActions();
  void BuildLayout();
  void PlaceFloatingPanels();
  void RefreshProjectsMenu();
  void TimerIsModifiedTimer();
  void AutoSaveTimer();
  // The databases of the server; failures show only when the user asked.
  void RefreshDatabases(bool userAsked, std::function<void()> done = {});
  void cbDatabasesChange(int index);
  // Asks before the shown page's unsaved text or the grid's unapplied edits
  // would be lost; false: stay.
  bool MayLeaveProject();
  TDataSet* EditedResult() const;
  void ApplyResultEdits();
  void ShowResultTab();
  // The chart choice kept for the page shown, handed to the Chart view; and
  // a change of the kept choices (project settings, one line per page).
  void ShowKeptChartChoice();
  void EditChartChoices(const std::function<void(TChartChoices&)>& edit);
  bool QueryEditorActive() const;
  void StoreSplitter();
  void ApplySplitter();
  // The application settings into the controls that show them (after loading).
  void ShowApplicationSettings();

  TFormMainOptions options_;
  TInstanceNumber instance_;
  TConnectionSettings mainSettings_;
  std::unique_ptr<TQtUiDispatcher> dispatcher_;
  std::unique_ptr<TQtNotifier> notifier_;
  std::unique_ptr<TLocalGatewayControl> localGateway_;
  std::unique_ptr<TWorkers> workers_;
  std::unique_ptr<TProjectStore> store_;
  std::unique_ptr<TWorkspaceController> workspace_;
  std::unique_ptr<TApplicationSettingsFile> appSettings_;
  std::unique_ptr<TProjectSettingsFile> projectSettings_;
  TTaskList tasks_;
  TSqlHistory history_;
  TColumnMemory columnMemory_;
  std::unique_ptr<TQueryExecution> execution_;
  std::unique_ptr<TWorkbenchDialogs> dialogs_;
  std::unique_ptr<TObjectPanels> objects_;
  std::unique_ptr<TExternalPrograms> externalPrograms_;
  TSessionStarter sessionStarter_;
  std::unique_ptr<TDataToolTabs> dataTools_;  // "Data Import" and "Backup"
  // Handlers of background requests run only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  // Panels and controls.
  QWidget* client_ = nullptr;
  QTabWidget* pcMain_ = nullptr;
  QSplitter* splitter_ = nullptr;
  TEditorPanel* editor_ = nullptr;
  TCompletionPopup* completion_ = nullptr;  // the completion list over the editor
  TResultsPanel* results_ = nullptr;
  TTasksPanel* tasksPanel_ = nullptr;
  TPleaseWaitPanel* pleaseWait_ = nullptr;
  TPleaseWaitPanel* busy_ = nullptr;
  TMessagesPanel* messages_ = nullptr;
  TFindQueryPanel* findQuery_ = nullptr;
  TSearchPanel* search_ = nullptr;
  TAlertPopup* alert_ = nullptr;
  TDebugTab* debugTab_ = nullptr;
  TSettingsTab* settingsTab_ = nullptr;
  TCompareTab* compareTab_ = nullptr;
  QComboBox* databases_ = nullptr;
  QLabel* statusRows_ = nullptr;
  QLabel* statusTime_ = nullptr;
  QLabel* statusCap_ = nullptr;
  QLabel* statusProject_ = nullptr;
  QMenu* projectsMenu_ = nullptr;
  QAction* closeProjectAction_ = nullptr;
  QAction* cancelAction_ = nullptr;
  QTimer* modifiedTimer_ = nullptr;
  QTimer* autosaveTimer_ = nullptr;
  QTimer* sweepTimer_ = nullptr;
  QTimer* switchDatabaseTimer_ = nullptr;

  std::string originalFormHeader_ = "Dorvan";
  std::string pendingDatabase_;
  // The text of the shown result, queried again after an edited script ran.
  std::string resultSql_;
  int executedFirstLine_ = 0;
  // The running batch may create, alter or drop objects: the object cache
  // is refreshed when it ends, whatever its end.
  bool executedMayChangeSchema_ = false;
  void ExecutionEnded();
  bool closing_ = false;
  bool shownOnce_ = false;
  bool started_ = false;
  bool fillingDatabases_ = false;
  bool autosaveFailed_ = false;
};

}  // namespace dorvan::ui
