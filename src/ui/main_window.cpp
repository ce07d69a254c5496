/*
 * Builds and runs the workbench's main window: the query editor over its result views, floating
 * panels, menus, a toolbar and a status bar, all wired to the workspace controller that opens and
 * closes projects and to the query execution that runs statements on workers. The constructor
 * makes the dispatcher, notifier, workers and gateway first, then the layout and actions, then the
 * settings files and the panels that need them. Starting waits for the first show and expose
 * before a project opens. Leaving a project and closing the window both pass through
 * MayLeaveProject, and shutdown stops the timers and joins the workers before the panels are
 * deleted.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "gateway_client/gateway_errors.h"
#include "util/workers.h"
#include "projects/command_line.h"
#include "projects/project_connection.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "projects/workstation_id.h"
#include "ui/alert_popup.h"
#include "ui/data_tool_tabs.h"
#include "ui/debug_tab.h"
#include "ui/dialogs/project_manager_dialog.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui/compare_tab.h"
#include "ui/completion_popup.h"
#include "ui/edit_object_page.h"
#include "ui/editor_panel.h"
#include "ui/find_query_panel.h"
#include "ui/history_view.h"
#include "ui/local_gateway_control.h"
#include "ui/messages_panel.h"
#include "ui/object_panels.h"
#include "ui/object_tree_panel.h"
#include "ui/objects_f8_panel.h"
#include "ui/table_editor_panel.h"
#include "ui/table_editors.h"
#include "ui/please_wait_panel.h"
#include "ui/program_starter.h"
#include "ui/qt_dispatcher.h"
#include "ui/qt_text.h"
#include "ui/result_chart_view.h"
#include "ui/result_export_dialog.h"
#include "ui/result_grid.h"
#include "ui/results_panel.h"
#include "ui/settings_tab.h"
#include "ui/search_panel.h"
#include "ui/sql_editor.h"
#include "ui/tasks_panel.h"
#include "ui/workbench_dialogs.h"
#include "util/named_lock.h"
#include "util/text.h"
#include "workspace/external_programs.h"
#include "workspace/pending_alerts.h"
#include "workspace/statement_choice.h"
#include "workspace/top_count.h"

namespace dorvan::ui {

namespace fs = std::filesystem;

namespace {

// One minute between autosave ticks.
constexpr int kAutoSaveMilliseconds = 60 * 1000;

// Copies a QRect into the form-placement rectangle, field by field.
TFormRect RectOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

TFormMain::TFormMain(TFormMainOptions options) : options_(std::move(options)) {
  setObjectName(QStringLiteral("FormMain"));
  // The dispatcher and notifier come first: the workers, the gateway and the workspace below all
  // take them.
  dispatcher_ = std::make_unique<TQtUiDispatcher>();
  notifier_ = std::make_unique<TQtNotifier>(this);
  // A failure nobody else handles is shown, never dropped.
  workers_ = std::make_unique<TWorkers>(*dispatcher_, [this](std::exception_ptr error) {
    // Gateway errors get their own display and any other std::exception shows its text; only
    // exceptions derived from std::exception are caught here.
    try {
      std::rethrow_exception(error);
    } catch (const TGatewayError& e) {
      ShowGatewayError(notifier_.get(), e);
    } catch (const std::exception& e) {
      notifier_->ShowError(e.what());
    }
  });

  // The local gateway: its files are brought up to date before anything
  // uses it (the first tick, before the start-up opens a project).
  TLocalWebServerConfig local = DefaultLocalWebServerConfig(options_.SettingsFolder, ProgramFolder());
  // The port from the options is only the preferred one; the port Start announces comes from the
  // server.
  local.PreferredPort = options_.LocalGatewayPort;
  localGateway_ = std::make_unique<TLocalGatewayControl>(options_.SettingsFolder, local, *notifier_);
  connect(localGateway_.get(), &TLocalGatewayControl::Notice, this, &TFormMain::ShowAlert);
  // The main settings carry the gateway, which local-gateway projects start and address.
  mainSettings_.LocalGateway = localGateway_->Gateway();
  QTimer::singleShot(0, this, [this] { localGateway_->UpdateServiceFiles(); });

  // The instance number, for the life of the process.
  try {
    // On failure a fixed id is used and the error is shown on the first tick, after construction.
    instance_ = TakeInstanceNumber();
  } catch (const std::exception& e) {
    instance_.InstanceId = "Dorvan1";
    // The message is copied into a string because the exception is gone by the time the timer
    // fires.
    QTimer::singleShot(0, this, [this, text = std::string(e.what())] { notifier_->ShowError(text); });
  }

  store_ = std::make_unique<TProjectStore>(options_.SettingsFolder);
  // The window itself is handed over, and the workspace hook methods further down (FillWorkspace,
  // EmptyWorkspace, ShowCaption and the rest) are what the workspace calls.
  workspace_ = std::make_unique<TWorkspaceController>(*store_, mainSettings_, *this, *notifier_);
  workspace_->InstanceId = instance_.InstanceId;
  workspace_->BaseCaption = "Dorvan";
  workspace_->SessionNotifier = notifier_.get();

  // The layout comes before the actions because the menus reach editor_, results_, findQuery_,
  // search_ and the tabs built there.
  BuildLayout();
  BuildActions();

  // Both settings files live in one folder; the application's saves the form size, the project's
  // does not.
  appSettings_ = std::make_unique<TApplicationSettingsFile>(*notifier_, options_.SettingsFolder);
  appSettings_->File().SaveFormSize = true;
  projectSettings_ = std::make_unique<TProjectSettingsFile>(*notifier_, options_.SettingsFolder);
  projectSettings_->File().SaveFormSize = false;
  // The page list is the editor's: taken whenever the project settings are saved.
  projectSettings_->File().OnProjectBeforeSave = [this] { projectSettings_->Values.Pages = editor_->Pages().Names(); };
  workspace_->ProjectSettings = &projectSettings_->File();

  // The execution shares tasks_ and history_ with the panels built in the layout.
  execution_ = std::make_unique<TQueryExecution>(*workers_, tasks_, history_, *this, *notifier_);
  // Each run gets a fresh session of the open project.
  execution_->NewSession = [this] { return workspace_->NewProjectSession(); };
  dialogs_ = std::make_unique<TWorkbenchDialogs>(*this);
  dialogs_->ResourcesFolder = localGateway_->Config().ResourcesFolder;
  // Runs on every task change: the panel redraws, Cancel follows Working(), and any cancelled task
  // starts the sweep timer, which stops itself once none is left.
  tasks_.OnChange = [this] {
    tasksPanel_->Refresh();
    cancelAction_->setEnabled(execution_ && execution_->Working());
    bool cancelled = false;
    for (const TTask& t : tasks_.Tasks()) cancelled = cancelled || t.Canceled;
    if (cancelled && !sweepTimer_->isActive()) sweepTimer_->start();
  };

  objects_ = std::make_unique<TObjectPanels>(*this);
  new TResultTools(*this);  // "Export...", "Open in Excel"; a child of the window
  // The popup completes in the main editor from the object browser's cache, so objects_ must exist
  // first.
  completion_ = new TCompletionPopup(editor_->Editor(), objects_->Browser().Cache());
  // The key of a result's update table comes from the open project's cache.
  execution_->PrimaryKeyOf = [this](const std::string& table) { return objects_->Browser().Cache().PrimaryKeyOf(table); };
  // Cache entries are read as "name: type" and the part before the first ": " is the column name;
  // "Price: money" gives "Price", and an entry without ": " stays whole.
  results_->EditSession().TableColumns = [this](const std::string& table) {
    std::vector<std::string> names;
    for (const std::string& entry : objects_->Browser().Cache().FieldsOfTable(table))
      names.push_back(entry.substr(0, entry.find(": ")));
    return names;
  };
  connect(completion_, &TCompletionPopup::AlertRequested, this, &TFormMain::ShowAlert);
  completion_->AttachObjectBrowser(objects_.get());
  compareTab_ = new TCompareTab(*this);
  // A comparison that changed the open project's schema makes the browser reread it.
  connect(compareTab_, &TCompareTab::OpenProjectSchemaChanged, this, [this] { objects_->Browser().SchemaChanged(); });
  AddWorkspaceTab(compareTab_, tr("Compare"));
  dataTools_ = std::make_unique<TDataToolTabs>(*this);
  // Menu() finds the Query menu built in BuildActions, so this item lands at its end.
  QAction* autoComplete = Menu(QStringLiteral("Query"))->addAction(tr("Enable Sql AutoComplete"));
  autoComplete->setCheckable(true);
  autoComplete->setChecked(true);  // for this run only
  connect(autoComplete, &QAction::toggled, completion_, &TCompletionPopup::SetEnabled);
  // This checkbox saves at once; the three path edits below only change the values, which are
  // saved with the settings later.
  connect(settingsTab_->AcceptCompletionBox(), &QCheckBox::toggled, this, [this](bool on) {
    appSettings_->Values.AcceptCompletionWithPunctuation = on;
    completion_->SetAcceptWithPunctuation(on);
    SaveApplicationSettings();
  });
  connect(settingsTab_->ComparePathEdit(), &QLineEdit::textChanged, this,
          [this](const QString& text) { appSettings_->Values.CompareProgram = S(text); });
  connect(settingsTab_->EditorPathEdit(), &QLineEdit::textChanged, this,
          [this](const QString& text) { appSettings_->Values.TextEditorProgram = S(text); });
  connect(settingsTab_->FileManagerPathEdit(), &QLineEdit::textChanged, this,
          [this](const QString& text) { appSettings_->Values.FileManagerProgram = S(text); });

  // The constructor ends with no project: an empty workspace and a caption that says so.
  store_->PrepareProjectsFile();
  EmptyWorkspace();
  ShowCaption(workspace_->BaseCaption, "<no project>");
}

TFormMain::~TFormMain() {
  // No handler may run into a half-destroyed window: a panel's destructor
  // may wait for its work with the event loop turning, and a timer firing
  // then would reach panels already deleted.
  closing_ = true;
  for (QTimer* timer : {modifiedTimer_, autosaveTimer_, sweepTimer_, switchDatabaseTimer_})
    if (timer) timer->stop();
  // alive_ goes before the data tools and the workers.
  alive_.reset();
  dataTools_.reset();  // cancels and joins the import and backup work
  // Task changes stop reaching the panels before the workers close.
  tasks_.OnChange = nullptr;
  // The workers close before execution_, objects_ and the gateway are reset.
  workers_->Close();
  execution_.reset();
  objects_.reset();
  localGateway_.reset();
  // The panels go while the core they talk to is still here.
  delete client_;
}

// Builds the widgets in an order that later connections rely on; findQuery_, for example, takes
// the editor's pages.
void TFormMain::BuildLayout() {
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("clientArea"));
  auto* layout = new QVBoxLayout(client_);
  layout->setContentsMargins(4, 4, 4, 0);
  // Index 0 of pcMain_ is the query editor, which QueryEditorActive and ShowResultTab rely on.
  pcMain_ = new QTabWidget(client_);
  pcMain_->setObjectName(QStringLiteral("pcMain"));
  pcMain_->setDocumentMode(true);
  layout->addWidget(pcMain_);
  setCentralWidget(client_);

  // "Query Editor": the pages over the result views.
  splitter_ = new QSplitter(Qt::Vertical, pcMain_);
  splitter_->setObjectName(QStringLiteral("splitterEditor"));
  // Neither side can be dragged to nothing.
  splitter_->setChildrenCollapsible(false);
  editor_ = new TEditorPanel(*notifier_, splitter_);
  results_ = new TResultsPanel(history_, splitter_);
  splitter_->addWidget(editor_);
  splitter_->addWidget(results_);
  // Editor and results grow 2:3 with the window; ApplySplitter later restores the stored editor
  // height.
  splitter_->setStretchFactor(0, 2);
  splitter_->setStretchFactor(1, 3);
  pcMain_->addTab(splitter_, tr("Query Editor"));
  // Each drag stores the editor's height in the application settings.
  connect(splitter_, &QSplitter::splitterMoved, this, [this] { StoreSplitter(); });

  // "_Debug" and "_Settings": hidden until asked for (Ctrl+Shift+D, Ctrl+Shift+O).
  debugTab_ = new TDebugTab(pcMain_);
  // Read at each use, so the debug tab follows project changes.
  debugTab_->ApplicationUrl = [this] { return mainSettings_.MssqlApplicationUrl; };
  debugTab_->ProjectFolder = [this] {
    return workspace_->CurrentProject() ? workspace_->Details().ProjectFolder() : fs::path();
  };
  // addTab answers the index, which is hidden at once; ShowWorkspaceTab shows it again.
  pcMain_->setTabVisible(pcMain_->addTab(debugTab_, tr("_Debug")), false);
  settingsTab_ = new TSettingsTab(options_.SettingsFolder, localGateway_->Config().ServiceFolder, pcMain_);
  pcMain_->setTabVisible(pcMain_->addTab(settingsTab_, tr("_Settings")), false);
  connect(settingsTab_, &TSettingsTab::FolderRequested, this,
          [this](const QString& folder) { ShowFolderOrSay(ExternalPrograms(), *notifier_, S(folder)); });
  // A change while another gateway action runs is refused here: Run would drop it without a
  // Finished, and the busy mark would never clear.
  connect(settingsTab_, &TSettingsTab::SetPasswordRequested, this, [this](const QString& password) {
    if (localGateway_->Busy()) {
      ShowAlert(tr("DorvanService is busy: try again in a moment"));
      return;
    }
    settingsTab_->SetPasswordBusy(true);
    localGateway_->SetPassword(S(password));
  });
  // Finished ends every gateway action, so the busy mark also clears after a start, test or stop.
  connect(localGateway_.get(), &TLocalGatewayControl::Finished, settingsTab_,
          [this] { settingsTab_->SetPasswordBusy(false); });

  // Floating panels over the client area.
  tasksPanel_ = new TTasksPanel(tasks_, client_);
  pleaseWait_ = new TPleaseWaitPanel(QStringLiteral("panelPleaseWaitMain"), client_);
  busy_ = new TPleaseWaitPanel(QStringLiteral("panelPleaseWaitGeneric"), client_);
  // The generic panel has no Cancel; its button is found by object name and hidden.
  busy_->findChild<QWidget*>(QStringLiteral("bCancelPleaseWait"))->hide();
  messages_ = new TMessagesPanel(client_);
  findQuery_ = new TFindQueryPanel(editor_->Pages(), client_);
  search_ = new TSearchPanel(client_);
  search_->OnNotFound = [this](const QString& text) { ShowStatus(text); };
  // Search and replace act on the SQL editor that last had the focus.
  connect(qApp, &QApplication::focusChanged, search_, [this](QWidget*, QWidget* now) {
    for (QWidget* w = now; w; w = w->parentWidget())
      if (auto* sql = qobject_cast<TSqlEditor*>(w)) {
        if (sql->window() == this) search_->SetTarget(sql);
        return;
      }
  });
  alert_ = new TAlertPopup(client_);
  // Messages stand above the tasks panel when both show.
  messages_->BottomOffset = [this] {
    // With the tasks panel shown, messages sit 8 above it but never lower than 188; a 200-high
    // tasks panel gives 48 + 200 + 8 = 256.
    return tasksPanel_->isVisible() ? std::max(188, 48 + tasksPanel_->height() + 8) : 188;
  };
  connect(tasksPanel_, &TTasksPanel::VisibilityChanged, this, &TFormMain::PlaceFloatingPanels);
  // Resizes of the client area move the floating panels (see eventFilter).
  client_->installEventFilter(this);

  // Status bar: rows, time, the row-cap notice, the project.
  statusRows_ = new QLabel(this);
  statusRows_->setObjectName(QStringLiteral("StatusBar1_0"));
  statusRows_->setMinimumWidth(110);
  statusTime_ = new QLabel(this);
  statusTime_->setObjectName(QStringLiteral("StatusBar1_1"));
  statusTime_->setMinimumWidth(90);
  statusCap_ = new QLabel(this);
  statusCap_->setObjectName(QStringLiteral("StatusBar1_cap"));
  statusCap_->setStyleSheet(QStringLiteral("color: #9a5b00; font-weight: bold;"));
  statusProject_ = new QLabel(this);
  statusProject_->setObjectName(QStringLiteral("StatusBar1_2"));
  statusBar()->addWidget(statusRows_);
  statusBar()->addWidget(statusTime_);
  statusBar()->addWidget(statusCap_);
  // The project label is permanent, on the right, so ShowStatus messages cover only the other
  // labels.
  statusBar()->addPermanentWidget(statusProject_);

  // Connections of the panels.
  connect(editor_, &TEditorPanel::AlertRequested, this, &TFormMain::ShowAlert);
  // The page list shows each page by its first line, the shown one as typed.
  connect(editor_->Editor(), &QsciScintilla::textChanged, editor_, &TEditorPanel::RefreshCurrentTitle);
  connect(editor_, &TEditorPanel::FindQueryRequested, findQuery_, &TFindQueryPanel::Open);
  // The page now shown is remembered for the next open, and the Find Query list and the chart
  // choice follow it.
  connect(editor_, &TEditorPanel::PageChanged, this, [this] {
    projectSettings_->Values.LastPage = editor_->Pages().CurrentName();
    if (findQuery_->isVisible()) findQuery_->Refresh();
    ShowKeptChartChoice();
  });
  // The chart choice is the page's: it follows a renumbered page and goes with a deleted one.
  connect(results_->Chart(), &TResultChartView::ChoiceEdited, this, [this] {
    // With no open page there is no name to keep the choice under.
    if (!editor_->Pages().IsOpen()) return;
    EditChartChoices([this](TChartChoices& c) { c.Set(editor_->Pages().CurrentName(), results_->Chart()->Choice()); });
  });
  editor_->Pages().OnPageDeleted = [this](const std::string& page) {
    EditChartChoices([&page](TChartChoices& c) { c.Erase(page); });
  };
  editor_->Pages().OnPagesRenamed = [this](const std::vector<std::pair<std::string, std::string>>& moves) {
    EditChartChoices([&moves](TChartChoices& c) { c.Rename(moves); });
  };
  // Ctrl+Enter inside the editor lands here and runs the statement at the caret.
  editor_->Editor()->OnRunAtCaret = [this] { bExecuteSqlClick(true); };
  // The zoom persists, whichever key or wheel changed it.
  connect(editor_->Editor(), &QsciScintillaBase::SCN_ZOOM, this,
          [this] { appSettings_->Values.EditorZoom = editor_->Editor()->Zoom(); });
  // Looks the page up by name; a page gone since the search gives a message instead.
  connect(findQuery_, &TFindQueryPanel::OpenPage, this, [this](const QString& name) {
    const auto& names = editor_->Pages().Names();
    const auto it = std::find(names.begin(), names.end(), S(name));
    if (it == names.end()) {
      notifier_->ShowInformation("Editor not found: " + S(name));
      return;
    }
    // Only a successful switch remembers the page and closes the panel.
    if (editor_->Pages().SelectIndex(static_cast<int>(it - names.begin()))) {
      projectSettings_->Values.LastPage = S(name);
      findQuery_->hide();
      editor_->Editor()->setFocus();
    }
  });
  connect(findQuery_, &TFindQueryPanel::ExecuteText, this, [this](const QString& t) { ExecuteAppendedText(S(t)); });
  // Cancel on the please-wait panel cancels the running execution.
  connect(pleaseWait_, &TPleaseWaitPanel::CancelClicked, this, [this] { execution_->Cancel(); });
  connect(results_, &TResultsPanel::ApplyRequested, this, &TFormMain::ApplyResultEdits);
  connect(results_, &TResultsPanel::CellEdited, this, [this] {
    // The change count shown follows each cell edit of the result grid.
    if (TDataSet* ds = EditedResult()) results_->ShowChangeCount(ds->ChangeCount());
  });
  connect(results_, &TResultsPanel::EditFailed, this, &TFormMain::ShowAlert);
  connect(results_, &TResultsPanel::UpdateTableLeft, this, [this] {
    // A typed table's cached key replaces the key text; no key leaves it.
    const std::string key = objects_->Browser().Cache().PrimaryKeyOf(S(results_->UpdateTable()));
    if (!key.empty()) results_->SetWriteBack(results_->UpdateTable(), Q(key));
  });
  // The typed table and key go into the shown dataset for the later write-back.
  connect(results_, &TResultsPanel::WriteBackEdited, this, [this] {
    if (TDataSet* ds = EditedResult()) {
      ds->SetMssqlTableNameForUpdate(S(results_->UpdateTable()));
      ds->SetMssqlPrimaryKey(S(results_->PrimaryKey()));
    }
  });
  connect(results_->History(), &THistoryView::PutIntoEditor, this,
          [this](const QString& text) { AppendLinesToEditor(S(text)); });

  // Timers.
  modifiedTimer_ = new QTimer(this);
  // Every second the caption marks an unsaved editor with " (*)".
  modifiedTimer_->setInterval(1000);
  connect(modifiedTimer_, &QTimer::timeout, this, &TFormMain::TimerIsModifiedTimer);
  modifiedTimer_->start();
  autosaveTimer_ = new QTimer(this);
  autosaveTimer_->setInterval(kAutoSaveMilliseconds);
  connect(autosaveTimer_, &QTimer::timeout, this, &TFormMain::AutoSaveTimer);
  autosaveTimer_->start();
  sweepTimer_ = new QTimer(this);
  // Sweeps ended tasks every 200 ms while any task is cancelled, then stops itself.
  sweepTimer_->setInterval(200);
  connect(sweepTimer_, &QTimer::timeout, this, [this] {
    tasks_.SweepEnded();
    bool cancelled = false;
    for (const TTask& t : tasks_.Tasks()) cancelled = cancelled || t.Canceled;
    if (!cancelled) sweepTimer_->stop();
  });
  switchDatabaseTimer_ = new QTimer(this);
  // Single-shot at 100 ms: choosing a database only arms it, and another choice in the meantime
  // restarts it, so only the last choice counts.
  switchDatabaseTimer_->setSingleShot(true);
  switchDatabaseTimer_->setInterval(100);
  connect(switchDatabaseTimer_, &QTimer::timeout, this, [this] {
    // When MayLeaveProject refuses, the combo goes back to the project's database.
    const std::string name = pendingDatabase_;
    if (!MayLeaveProject()) {
      if (TProject* p = workspace_->CurrentProject()) SetDatabasesText(p->DefaultDatabase);
      return;
    }
    try {
      workspace_->SwitchDatabase(name);
    } catch (const std::exception& e) {
      notifier_->ShowError(e.what());
    }
    // The menu is refreshed whether or not the switch worked.
    RefreshProjectsMenu();
  });
}

void TFormMain::BuildActions() {
  // Every action is also added to the window with a window-wide shortcut, so its keys work on any
  // tab; the compare and Esc actions below exist only as shortcuts.
  auto action = [this](const QString& text, const QList<QKeySequence>& keys, auto slot) {
    auto* a = new QAction(text, this);
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
    return a;
  };

  // Project menu.
  QMenu* project = menuBar()->addMenu(tr("&Project"));
  // Two shortcuts open the same list.
  project->addAction(action(tr("Projects List..."), {QKeySequence(Qt::CTRL | Qt::Key_L),
                                                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)},
                            [this] { OpenProjectsList(); }));
  project->addAction(action(tr("New Project..."), {}, [this] { dialogs_->OpenNewProject(); }));
  projectsMenu_ = project->addMenu(tr("Open Project"));
  connect(projectsMenu_, &QMenu::aboutToShow, this, &TFormMain::RefreshProjectsMenu);
  // The workspace enables or disables this item through ShowCloseProjectItem.
  closeProjectAction_ = project->addAction(tr("Close Project"), this, [this] { CloseProject(); });
  project->addSeparator();
  project->addAction(
      action(tr("Spawn new session"), {QKeySequence(Qt::CTRL | Qt::Key_N)}, [this] { SpawnNewSession({}); }));
  project->addSeparator();
  // Exit goes through close(), so closeEvent asks its questions first.
  project->addAction(tr("Exit"), this, &QWidget::close);

  // Query menu.
  QMenu* query = menuBar()->addMenu(tr("&Query"));
  // The F5 path checks the tab and the focus; the toolbar's Execute button below skips these
  // checks.
  auto* execute = action(tr("Execute"), {QKeySequence(Qt::Key_F5)}, [this] {
    // Only on "Query Editor", and not while the Find Query preview has the focus.
    if (!QueryEditorActive() || findQuery_->Preview()->hasFocus()) return;
    bExecuteSqlClick(false);
  });
  execute->setObjectName(QStringLiteral("ActionExecuteSql"));
  query->addAction(execute);
  auto* atCaret = new QAction(tr("Execute statement at caret"), this);
  atCaret->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  atCaret->setShortcutContext(Qt::WidgetShortcut);  // the editor handles the key itself
  connect(atCaret, &QAction::triggered, this, [this] { bExecuteSqlClick(true); });
  query->addAction(atCaret);
  // Disabled until PleaseWait or a task change reports work.
  cancelAction_ = query->addAction(tr("Cancel execution"), this, [this] { execution_->Cancel(); });
  cancelAction_->setEnabled(false);
  query->addSeparator();
  query->addAction(tr("Top 10"), this, [this] { TopCount(false); });
  query->addAction(tr("count (*)"), this, [this] { TopCount(true); });
  // Without a project the projects list opens instead; failures of the dialog are shown.
  query->addAction(tr("Execute Huge Sql..."), this, [this] {
    if (!workspace_->CurrentProject()) {
      OpenProjectsList();
      return;
    }
    try {
      dialogs_->ExecuteHugeSql();
    } catch (const std::exception& e) {
      notifier_->ShowError(e.what());
    }
  });
  query->addSeparator();
  query->addAction(tr("New page"), this, [this] { editor_->Pages().AddPage(); });
  query->addAction(action(tr("Delete page"), {QKeySequence(Qt::CTRL | Qt::Key_Delete)}, [this] {
    // Acts only while the editor has the focus, so Ctrl+Del in a grid or field deletes no page.
    if (editor_->Editor()->hasFocus()) editor_->Pages().DeletePage(editor_->Pages().CurrentFile());
  }));
  query->addAction(action(tr("Previous page"), {QKeySequence(Qt::ALT | Qt::Key_Left)}, [this] {
    if (QueryEditorActive()) editor_->Pages().PreviousPage();
  }));
  query->addAction(action(tr("Next page"), {QKeySequence(Qt::ALT | Qt::Key_Right)}, [this] {
    if (QueryEditorActive()) editor_->Pages().NextPage();
  }));
  query->addAction(tr("Arrange pages"), this, [this] { editor_->Pages().Arrange(); });
  query->addAction(action(tr("Find Query..."), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)}, [this] {
    if (QueryEditorActive() && workspace_->CurrentProject()) findQuery_->Open();
  }));

  // Edit menu: the editor's own functions.
  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  // Wraps an action so that it first aims the search panel at the active editor.
  auto onActive = [this](auto act) {
    return [this, act] {
      search_->SetTarget(ActiveEditor());
      act();
    };
  };
  edit->addAction(action(tr("Find..."), {QKeySequence(Qt::CTRL | Qt::Key_F)}, onActive([this] { search_->ShowSearch(); })));
  edit->addAction(action(tr("Replace..."), {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::CTRL | Qt::Key_H)},
                         onActive([this] { search_->ShowReplace(); })));
  edit->addAction(action(tr("Find next"), {QKeySequence(Qt::Key_F3)}, onActive([this] { search_->SearchAgain(false); })));
  edit->addAction(action(tr("Find previous"), {QKeySequence(Qt::SHIFT | Qt::Key_F3)},
                         onActive([this] { search_->SearchAgain(true); })));
  edit->addAction(action(tr("Go to line..."), {QKeySequence(Qt::CTRL | Qt::Key_G)}, [this] { editor_->GoToLine(); }));
  edit->addAction(action(tr("Toggle comment"), {QKeySequence(Qt::CTRL | Qt::Key_Slash)},
                         [this] { editor_->Editor()->ToggleComment(); }));
  edit->addSeparator();
  // Changes the zoom and stores it; the SCN_ZOOM connection stores it as well.
  auto zoomBy = [this](int delta) {
    editor_->Editor()->SetZoom(editor_->Editor()->Zoom() + delta);
    appSettings_->Values.EditorZoom = editor_->Editor()->Zoom();
  };
  // Both Plus and Equal zoom in.
  edit->addAction(action(tr("Zoom in"), {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                         [zoomBy] { zoomBy(1); }));
  edit->addAction(action(tr("Zoom out"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [zoomBy] { zoomBy(-1); }));
  // Zoom 0 is the editor's base size.
  edit->addAction(tr("Reset zoom"), this, [this] {
    editor_->Editor()->SetZoom(0);
    appSettings_->Values.EditorZoom = 0;
  });

  // View menu.
  QMenu* view = menuBar()->addMenu(tr("&View"));
  // Switches back to the grid and gives the focus to the editor.
  view->addAction(action(tr("DB View"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] {
    results_->ShowTab(TResultsPanel::DbView);
    editor_->Editor()->setFocus();
  }));
  view->addAction(action(tr("HTML View"), {QKeySequence(Qt::CTRL | Qt::Key_W)},
                         [this] { results_->ShowTab(TResultsPanel::HtmlView); }));
  view->addAction(tr("List View"), this, [this] { results_->ShowTab(TResultsPanel::ListView); });
  view->addAction(tr("SQL History"), this, [this] { results_->ShowTab(TResultsPanel::SqlHistory); });
  view->addAction(tr("Chart"), this, [this] { results_->ShowTab(TResultsPanel::ChartView); });
  view->addSeparator();
  view->addAction(tr("Messages"), this, [this] { messages_->ShowAtBottomRight(8, messages_->BottomOffset()); });
  view->addAction(tr("Active Tasks"), this, [this] { tasksPanel_->ShowAtBottomRight(8, 48); });
  view->addAction(action(tr("Debug"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)},
                         [this] { ShowWorkspaceTab(debugTab_); }));
  view->addAction(action(tr("Settings"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
                         [this] { ShowWorkspaceTab(settingsTab_); }));
  view->addSeparator();
  // Ctrl+P and Ctrl+D; both do nothing without a project.
  view->addAction(action(tr("Edit Object"), {QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::CTRL | Qt::Key_D)},
                         [this] {
                           if (!workspace_->CurrentProject()) return;
                           TEditObjectPage* page = objects_->EditObjectPage();
                           pcMain_->setCurrentWidget(page);
                           page->ObjectName()->setFocus();
                         }));
  view->addAction(action(tr("Edit Table"), {QKeySequence(Qt::CTRL | Qt::Key_E)}, [this] {
    if (!workspace_->CurrentProject()) return;
    // The last table editor's tab; without one, the choice of a table.
    const auto panels = objects_->TableEditors()->Panels();
    if (!panels.empty()) pcMain_->setCurrentWidget(panels.back());
    else objects_->F8Panel()->Open({}, TReceiveTargetF8::rtEditTable4);
  }));
  // On the query tab this moves the focus between the editor and the tree filter; on the object
  // page it only focuses its editor; elsewhere it does nothing.
  view->addAction(action(tr("Editor / tree filter"), {QKeySequence(Qt::CTRL | Qt::Key_Tab)}, [this] {
    if (!workspace_->CurrentProject()) return;
    if (QueryEditorActive()) {
      QLineEdit* filter = objects_->TreePanel()->Filter();
      if (editor_->Editor()->hasFocus() && filter->isVisible()) filter->setFocus();
      else editor_->Editor()->setFocus();
    } else if (pcMain_->currentWidget() == objects_->EditObjectPage()) {
      objects_->EditObjectPage()->Editor()->setFocus();
    }
  }));
  // The comparison's copies of the selected object.
  action(tr("Update right"), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Right)}, [this] {
    if (pcMain_->currentWidget() == compareTab_) compareTab_->CopyObject(true);
  });
  action(tr("Update left"), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Left)}, [this] {
    if (pcMain_->currentWidget() == compareTab_) compareTab_->CopyObject(false);
  });
  view->addSeparator();
  view->addAction(action(tr("Editor area higher"), {QKeySequence(Qt::CTRL | Qt::Key_Down)}, [this] {
    QList<int> s = splitter_->sizes();
    // Moves 5 pixels per press and never shrinks the results to 60 or less; {300, 400} becomes
    // {305, 395}, and the comma operator stores the sizes only when they changed.
    if (s.size() == 2 && s[1] > 60) splitter_->setSizes({s[0] + 5, s[1] - 5}), StoreSplitter();
  }));
  view->addAction(action(tr("Editor area lower"), {QKeySequence(Qt::CTRL | Qt::Key_Up)}, [this] {
    QList<int> s = splitter_->sizes();
    // The mirror case: the editor part must stay above 60.
    if (s.size() == 2 && s[0] > 60) splitter_->setSizes({s[0] - 5, s[1] + 5}), StoreSplitter();
  }));

  // Tools menu: the dialogs and the local gateway.
  QMenu* tools = menuBar()->addMenu(tr("&Tools"));
  tools->addAction(tr("Connection string builder..."), this, [this] { dialogs_->OpenConnectionStringBuilder(); });
  tools->addAction(tr("Server configuration..."), this, [this] { dialogs_->OpenServerConfiguration(); });
  tools->addAction(tr("Refresh databases"), this, [this] { RefreshDatabases(true); });
  tools->addSeparator();
  tools->addAction(tr("Start DorvanService"), this, [this] { localGateway_->Start(); });
  // The test gets a copy of the main settings, given the program's settings folder when it has
  // none.
  tools->addAction(tr("Test DorvanService"), this, [this] {
    TConnectionSettings settings = mainSettings_;
    if (settings.SettingsFolder.empty()) settings.SettingsFolder = options_.SettingsFolder.string();
    localGateway_->Test(settings);
  });
  tools->addAction(tr("Stop DorvanService"), this, [this] { localGateway_->Stop(); });

  // Help.
  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->addAction(tr("Program shortcuts"), this, [this] {
    // A table: the keys in one column, what they do in the next, whatever the font.
    static constexpr std::pair<const char*, const char*> kShortcuts[] = {
      {"F5", "Execute the selection or the whole page"},
      {"Ctrl+Enter", "Execute the selection or the statement at the caret"},
      {"Ctrl+L", "Projects list"},
      {"Ctrl+N", "New session (another window)"},
      {"Ctrl+F", "Search in the editor"},
      {"F3, Shift+F3", "Search again forwards, backwards"},
      {"Ctrl+R, Ctrl+H", "Replace in the editor"},
      {"Ctrl+G", "Go to line"},
      {"Ctrl+/", "Comment or uncomment lines"},
      {"Ctrl+Shift+F", "Find Query in all pages"},
      {"Alt+Left, Alt+Right", "Previous, next page"},
      {"Ctrl+Del", "Delete the page (in the editor)"},
      {"Ctrl+Tab", "Editor or tree filter"},
      {"Ctrl+0", "Fields of the tables in the statement"},
      {"Ctrl+1 (Ctrl+T), Ctrl+2, Ctrl+3", "Tables, views, procedures"},
      {"F8, Shift+F8", "Browse schema, refresh schema"},
      {"Ctrl+P, Ctrl+D", "Edit Object"},
      {"Ctrl+S", "Save the object (in the object editor)"},
      {"Ctrl+E", "Edit Table"},
      {"Ctrl+Alt+Right, Ctrl+Alt+Left", "Compare: update right, update left"},
      {"Ctrl+Q, Ctrl+W", "DB View, HTML View"},
      {"Ctrl+Up, Ctrl+Down", "Editor area lower, higher"},
      {"Ctrl+Shift+D, Ctrl+Shift+O", "Debug, Settings"},
      {"Ctrl++, Ctrl+-", "Zoom"}};
    // Each key and description is HTML-escaped, so any '<' or '&' shows as typed, with one row per
    // shortcut.
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">");
    for (const auto& [keys, what] : kShortcuts)
      html += QStringLiteral("<tr><td style=\"padding-right:16px; white-space:nowrap\">%1</td><td style=\"white-space:nowrap\">%2</td></tr>")
                  .arg(QString::fromLatin1(keys).toHtmlEscaped(), QString::fromLatin1(what).toHtmlEscaped());
    // The notifier gets the finished table as a std::string.
    notifier_->ShowInformation(S(html + QStringLiteral("</table>")));
  });

  // Esc closes the first visible floating panel.
  action(tr("Close panel"), {QKeySequence(Qt::Key_Escape)}, [this] {
    // One panel per Esc, in this order: Find Query, then messages, then search through its own
    // close button.
    if (findQuery_->isVisible()) findQuery_->hide();
    else if (messages_->isVisible()) messages_->hide();
    else if (search_->isVisible()) search_->CloseButton()->click();
  });

  // The top tool bar.
  QToolBar* bar = addToolBar(tr("Main"));
  bar->setObjectName(QStringLiteral("toolbarMain"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Always switches to the query tab before adding the page.
  QAction* newQuery = bar->addAction(tr("New query"), this, [this] {
    pcMain_->setCurrentIndex(0);
    editor_->Editor()->setFocus();
    editor_->Pages().AddPage();
  });
  bar->widgetForAction(newQuery)->setObjectName(QStringLiteral("bNewQuery"));
  // Unlike F5, there is no tab or focus check here.
  QAction* run = bar->addAction(tr("Execute (F5)"), this, [this] { bExecuteSqlClick(false); });
  auto* runButton = bar->widgetForAction(run);
  runButton->setObjectName(QStringLiteral("bExecuteSql"));
  runButton->setStyleSheet(QStringLiteral("QToolButton { font-weight: bold; color: #1d5c1d; }"));
  // A menu-only button: InstantPopup opens the menu on any click.
  auto* topButton = new QToolButton(bar);
  topButton->setObjectName(QStringLiteral("bTopCount"));
  topButton->setText(tr("Top 10 / count"));
  topButton->setPopupMode(QToolButton::InstantPopup);
  auto* topMenu = new QMenu(topButton);
  topMenu->addAction(tr("Top 10"), this, [this] { TopCount(false); });
  topMenu->addAction(tr("count (*)"), this, [this] { TopCount(true); });
  topButton->setMenu(topMenu);
  bar->addWidget(topButton);
  // The same Cancel action as in the Query menu, so its enabled state shows here too.
  bar->addAction(cancelAction_);
  bar->addSeparator();
  auto* dbLabel = new QLabel(tr(" Database: "), bar);
  bar->addWidget(dbLabel);
  databases_ = new QComboBox(bar);
  databases_->setObjectName(QStringLiteral("cbDatabases"));
  databases_->setEditable(false);
  databases_->setMinimumContentsLength(24);
  databases_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  bar->addWidget(databases_);
  // activated fires on user choices, not on setCurrentIndex; fillingDatabases_ guards the filling
  // code as well.
  connect(databases_, &QComboBox::activated, this, &TFormMain::cbDatabasesChange);
}

// ---------------------------------------------------------------- start-up

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show starts the program; later shows, such as a restore, pass through.
  if (shownOnce_) return;
  shownOnce_ = true;
  // The application settings and the projects, then the one-tick start.
  appSettings_->File().SetSingleProject(options_.ProgramName);
  ShowApplicationSettings();
  store_->LoadProjects();
  store_->MigrateProjectFolders();
  std::string& wsid = appSettings_->Values.WorkstationId;
  // The settings are saved only when EnsureWorkstationId answers true.
  if (EnsureWorkstationId(wsid)) appSettings_->File().SaveProject();
  settingsTab_->SetWorkstationId(Q(wsid));
  // Without a screen, a 1280x800 work area is assumed.
  const QRect work = screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 800);
  const TFormPlacement place = PlaceForm(ReadPositionsLine(PositionsFileName(options_.SettingsFolder, options_.ProgramName)),
                                         RectOf(work), RectOf(geometry()));
  // Each part of the stored placement is applied only when PlaceForm asks for it; the rest keeps
  // the current size.
  if (place.SetPosition || place.SetWidth || place.SetHeight) {
    setGeometry(place.Bounds.Left, place.Bounds.Top, place.SetWidth ? place.Bounds.Width : width(),
                place.SetHeight ? place.Bounds.Height : height());
  }
  if (place.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
  // The project opens right after the window's first paint (its expose is
  // painted before the event loop turns again); a window never exposed
  // starts after a moment all the same.
  if (QWindow* native = windowHandle()) native->installEventFilter(this);
  // The 100 ms fallback and the expose both lead to StartOnce, which starts only once.
  QTimer::singleShot(100, this, &TFormMain::StartOnce);
}

void TFormMain::StartOnce() {
  // Guards against whichever of the two triggers comes second.
  if (started_) return;
  started_ = true;
  // No more exposes are watched once started.
  if (QWindow* native = windowHandle()) native->removeEventFilter(this);
  TimerInitTimer();
}

void TFormMain::TimerInitTimer() {
  std::error_code ec;
  // When projects exist but the projects folder does not, the details of each project not deleted
  // are read under an "Upgrading projects" notice.
  if (!fs::exists(options_.SettingsFolder / kProjectsFolderName, ec) && store_->Count() > 0) {
    ShowAlert(tr("Upgrading projects"));
    TProjectDetails details;
    for (int i = 0; i < store_->Count(); ++i)
      if (!store_->Projects()[static_cast<size_t>(i)].Deleted()) store_->GetProjectDetails(i, details);
  }
  const TStartupProject start =
      ChooseStartupProject(options_.Arguments, *store_, appSettings_->Values.LastProject);
  if (!start.Error.empty()) notifier_->ShowError(start.Error);
  if (start.RunUnattended) {
    notifier_->ShowInformation("The unattended modes are not part of this build.");
    // The window closes on the next turn and no project opens.
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  if (start.Index >= 0) OpenProject(start.Index);
  // The zoom and the splitter are applied whether or not a project opened.
  editor_->Editor()->SetZoom(appSettings_->Values.EditorZoom);
  ApplySplitter();
  if (workspace_->CurrentProject()) {
    pcMain_->setCurrentIndex(0);
    editor_->Editor()->setFocus();
  } else {
    // With no project, the projects list is offered instead of the editor.
    OpenProjectsList();
  }
}

// ---------------------------------------------------------------- projects

bool TFormMain::MayLeaveProject() {
  // Three gates in turn: a running import or backup, a page that could not be saved, and unapplied
  // result edits; a No at any of them keeps the project.
  if (dataTools_ && dataTools_->Busy() &&
      !notifier_->AskQuestion("An import or a backup is still running. Cancel it and leave the project?"))
    return false;
  if (editor_->Pages().IsOpen() && !editor_->Pages().AutoSaveCurrentEditor()) {
    if (!notifier_->AskQuestion("The page could not be saved. Leave it anyway and lose its changes?")) return false;
    // Agreeing to lose the page clears its modified mark, so the autosave tick stops trying it.
    editor_->Editor()->setModified(false);
  }
  // MayReplaceEdits may apply the edits through ApplyResultEdits before answering.
  return MayReplaceEdits(EditedResult(), *notifier_, [this] { ApplyResultEdits(); });
}

bool TFormMain::OpenProject(int index) {
  if (!MayLeaveProject()) return false;
  try {
    // The menu is refreshed only when the open threw nothing.
    const bool opened = workspace_->OpenProject(index);
    RefreshProjectsMenu();
    return opened;
  } catch (const std::exception& e) {
    notifier_->ShowError(e.what());
    return false;
  }
}

bool TFormMain::CloseProject() {
  if (!MayLeaveProject()) return false;
  // The editor text is kept as lines in the project settings before the workspace closes.
  projectSettings_->Values.LastSql = SplitTextLines(editor_->Editor()->TextUtf8());
  return workspace_->CloseProject();
}

void TFormMain::OpenProjectsList() {
  bool any = false;
  // When no project is left undeleted, the new-project dialog opens instead of the list.
  for (const TProject& p : store_->Projects()) any = any || !p.Deleted();
  if (!any) {
    dialogs_->OpenNewProject();
    return;
  }
  // The host gives the manager dialog its ways back into the window: the open project, running
  // tasks, opening and closing.
  TProjectManagerHost host;
  host.OpenProjectId = [this] { return workspace_->CurrentId(); };
  host.TasksRunning = [this] { return TasksRunning(); };
  host.OpenProject = [this](const std::string& id) { OpenProject(store_->IndexOfId(id)); };
  host.CloseOpenProject = [this] { return CloseProject(); };
  host.ProjectChanged = [this](const std::string&) {
    // The open project reconnects with its new settings at once.
    if (const TProject* p = workspace_->CurrentProject()) ApplyProjectConnection(*p, mainSettings_);
    workspace_->ShowProjectCaption();
  };
  const TProject* open = workspace_->CurrentProject();
  host.LastProject = open ? open->ProjectName : appSettings_->Values.LastProject;
  // The menu is rebuilt after the dialog returns, as projects may have been added, renamed or
  // deleted.
  TFormProjectManager::Run(dialogs_->Env(), std::move(host), this);
  RefreshProjectsMenu();
}

void TFormMain::SpawnNewSession(const std::vector<std::string>& arguments) {
  // The settings are saved first so the new process reads the current ones.
  SaveApplicationSettings();
  const std::string program = S(QCoreApplication::applicationFilePath());
  // A starter set beforehand is used as it is; otherwise this same program is started as a
  // detached QProcess.
  if (!sessionStarter_) {
    sessionStarter_ = [](const std::string& path, const std::vector<std::string>& args) {
      QStringList list;
      for (const std::string& a : args) list << Q(a);
      return QProcess::startDetached(Q(path), list);
    };
  }
  // A failed start gives an error naming the program path.
  if (!sessionStarter_(program, arguments)) notifier_->ShowError("The program could not be started: " + program);
}

void TFormMain::RefreshProjectsMenu() {
  projectsMenu_->clear();
  for (int i = 0; i < store_->Count(); ++i) {
    const TProject& p = store_->Projects()[static_cast<size_t>(i)];
    if (p.Deleted()) continue;
    // Each item opens the project by its store index and the open one is checked; deleted projects
    // are skipped.
    QAction* a = projectsMenu_->addAction(Q(p.ProjectName), this, [this, i] { OpenProject(i); });
    a->setCheckable(true);
    a->setChecked(i == workspace_->CurrentIndex());
  }
  // An empty menu gets one disabled item.
  if (projectsMenu_->isEmpty()) projectsMenu_->addAction(tr("(no projects)"))->setEnabled(false);
}

// ---------------------------------------------------------------- workspace hooks

bool TFormMain::TasksRunning() { return tasks_.TasksInProgress(); }

void TFormMain::ShowBusy(const std::string& text) {
  busy_->PleaseWait(true, Q(text));
  // Qt stacks override cursors, so each ShowBusy needs its HideBusy.
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TFormMain::HideBusy() {
  busy_->PleaseWait(false);
  QApplication::restoreOverrideCursor();
}

void TFormMain::Notify(const std::string& text) { ShowAlert(Q(text)); }
void TFormMain::SetLastSelectedProject(const std::string& name) { appSettings_->Values.LastProject = name; }
// The item is enabled or disabled; it stays in the menu either way.
void TFormMain::ShowCloseProjectItem(bool visible) { closeProjectAction_->setEnabled(visible); }

void TFormMain::ShowCaption(const std::string& caption, const std::string& status) {
  // Kept so the modified timer can rebuild the title with " (*)" each second.
  originalFormHeader_ = caption;
  setWindowTitle(Q(caption));
  statusProject_->setText(Q(status));
}

void TFormMain::SaveApplicationSettings() { appSettings_->File().SaveProject(); }

void TFormMain::FillWorkspace(const TProject& project, TProjectDetails& details) {
  history_.Open(details.HistoryFile);
  results_->History()->Refresh();
  results_->Clear();
  columnMemory_.Clear();
  // A copy is passed because ShowDatabasesList assigns to the same settings field it would be
  // reading.
  ShowDatabasesList(std::vector<std::string>(projectSettings_->Values.Databases));
  SetDatabasesText(project.DefaultDatabase);
  // The pages open at the stored last page, and the name actually shown is stored back.
  editor_->Pages().OpenProject(details.ProjectFolder(), project.Id, projectSettings_->Values.LastPage);
  projectSettings_->Values.LastPage = editor_->Pages().CurrentName();
  ShowKeptChartChoice();
  splitter_->setEnabled(true);
  statusRows_->clear();
  statusTime_->clear();
  statusCap_->clear();
  // An empty stored list asks the server, without telling the user.
  if (databases_->count() == 0) RefreshDatabases(false);
  objects_->ProjectOpened(project, details);
  compareTab_->ProjectOpened(project, details);
  // dataTools_ is checked before use: the destructor resets it early.
  if (dataTools_) dataTools_->ProjectOpened(project, details);
}

void TFormMain::SaveWorkspace() {
  if (editor_->Pages().IsOpen()) projectSettings_->Values.LastPage = editor_->Pages().CurrentName();
  // The page is saved and its editor mutex released.
  editor_->Pages().AutoSaveCurrentEditor();
  editor_->Pages().ReleaseEditorMutex();
}

void TFormMain::EmptyWorkspace() {
  if (objects_) objects_->ProjectClosed();
  if (compareTab_) compareTab_->ProjectClosed();
  if (dataTools_) dataTools_->ProjectClosed();
  editor_->Pages().CloseProject(true);
  ShowKeptChartChoice();
  history_.Close();
  results_->History()->Refresh();
  results_->Clear();
  columnMemory_.Clear();
  // The guard is raised around every change of the combo made by code.
  fillingDatabases_ = true;
  databases_->clear();
  fillingDatabases_ = false;
  findQuery_->hide();
  // The disabled splitter keeps the editor and results out of use without a project.
  splitter_->setEnabled(false);
  statusRows_->clear();
  statusTime_->clear();
  statusCap_->clear();
}

void TFormMain::ShowDatabasesList(const std::vector<std::string>& lines) {
  fillingDatabases_ = true;
  // The current text survives the refill when the new list still holds it.
  const QString keep = databases_->currentText();
  databases_->clear();
  for (const std::string& line : lines)
    if (!Trim(line).empty()) databases_->addItem(Q(Trim(line)));
  databases_->setCurrentText(keep);
  projectSettings_->Values.Databases = lines;
  fillingDatabases_ = false;
}

void TFormMain::SetDatabasesText(const std::string& text) {
  fillingDatabases_ = true;
  // Matched without regard to case; an unknown name is appended, while an empty unmatched one
  // leaves index -1 and shows nothing.
  int i = databases_->findText(Q(text), Qt::MatchFixedString);
  if (i < 0 && !text.empty()) {
    databases_->addItem(Q(text));
    i = databases_->count() - 1;
  }
  databases_->setCurrentIndex(i);
  fillingDatabases_ = false;
}

void TFormMain::cbDatabasesChange(int index) {
  // Fills made by code and an index of -1 are ignored.
  if (fillingDatabases_ || index < 0) return;
  TProject* p = workspace_->CurrentProject();
  if (!p) {
    OpenProjectsList();
    return;
  }
  const std::string name = S(databases_->itemText(index));
  // Choosing the database already in use does nothing; the comparison ignores case.
  if (IEquals(name, p->DefaultDatabase)) return;
  pendingDatabase_ = name;
  // The switch waits for the timer, so the combo's own signal has returned first.
  switchDatabaseTimer_->start();
}

// The workspace's refresh counts as user-asked: it reports what it found and then calls done.
void TFormMain::RefreshServerDatabases(std::function<void()> done) { RefreshDatabases(true, std::move(done)); }

TDialogEnv TFormMain::DialogEnv() { return dialogs_->Env(); }

namespace {

// What "Refresh databases" found, for the notice: the count and the first names.
std::string DatabasesFoundText(const std::vector<std::string>& names) {
  if (names.empty()) return "The server lists no databases";
  // At most 8 names: 12 databases give "12 databases: " followed by the first 8 joined by ", " and
  // then ", ...", while one gives "1 database: " and its name.
  constexpr size_t kShown = 8;
  std::vector<std::string> shown(names.begin(), names.begin() + static_cast<long>(std::min(names.size(), kShown)));
  return std::to_string(names.size()) + (names.size() == 1 ? " database: " : " databases: ") + Join(shown, ", ") +
         (names.size() > kShown ? ", ..." : "");
}

}  // namespace

void TFormMain::RefreshDatabases(bool userAsked, std::function<void()> done) {
  // Without a project, only a refresh the user asked for says why nothing happens.
  if (!workspace_->CurrentProject()) {
    if (userAsked) ShowAlert(tr("No project is open: there is no server to list databases of"));
    return;
  }
  try {
    // A refresh of its own accord fails silently: the list is a convenience.
    std::unique_ptr<TGatewaySession> session = workspace_->NewProjectSession();
    // With its notifier removed, the session shows no failure itself; the handler below decides.
    session->SetNotifier(nullptr);
    // Runs on the workers and tasks and is handed alive_, which the destructor resets early.
    StartDatabasesRefresh(
        *workers_, tasks_, std::move(session),
        [this, userAsked, done](std::vector<std::string> names, const std::string& error) {
          // An answer arriving after the project closed is dropped.
          if (!workspace_->CurrentProject()) return;
          if (!error.empty()) {
            if (userAsked) LogMessage(Q("Loading databases: " + error));
            return;
          }
          // Stored as one newline-separated text, after which the combo shows the project's
          // default database again.
          workspace_->SetDatabasesList(Join(names, "\n"));
          if (TProject* p = workspace_->CurrentProject()) SetDatabasesText(p->DefaultDatabase);
          if (userAsked) ShowAlert(Q(DatabasesFoundText(names)));
          // done runs only on success.
          if (done) done();
        },
        alive_);
  } catch (const std::exception& e) {
    // Making the session can throw as well; that is reported only when the user asked.
    if (userAsked) LogMessage(Q(std::string("Loading databases: ") + e.what()));
  }
}

// ---------------------------------------------------------------- execution

TSqlEditor* TFormMain::ActiveEditor() const {
  // The search panel's last target wins while it is visible in this window; otherwise the main
  // editor is used.
  TSqlEditor* last = search_->Target();
  if (last && last->isVisible() && last->window() == this) return last;
  return editor_->Editor();
}

bool TFormMain::QueryEditorActive() const { return pcMain_->currentIndex() == 0; }

void TFormMain::bExecuteSqlClick(bool atCaret) {
  if (!workspace_->CurrentProject()) {
    OpenProjectsList();
    return;
  }
  // A run while another one works is ignored before anything is asked.
  if (execution_->Working()) return;
  TSqlEditor* ed = editor_->Editor();
  const std::string text = ed->TextUtf8();
  // The selection, the statement at the caret or the whole page, as ChooseExecutionText decides
  // with atCaret.
  const TExecutionChoice choice = ChooseExecutionText(text, ed->SelectionBytes(), ed->CaretByte(), atCaret);
  if (!MayReplaceEdits(EditedResult(), *notifier_, [this] { ApplyResultEdits(); })) return;
  // The first line is that of the first non-blank character; a choice starting at byte 100 with 3
  // leading spaces counts from byte 103, and ShowFailure adds the server's line to it.
  executedFirstLine_ = ed->LineOfByte(choice.Range.Begin + (choice.Text.size() - TrimLeft(choice.Text).size()));
  // -1 clears an earlier error mark.
  ed->MarkErrorLine(-1);
  // Remembered for ExecutionEnded, which then has the schema reread once.
  executedMayChangeSchema_ = MayChangeSchema(choice.Text);
  execution_->Execute(choice.Text);
}

void TFormMain::ExecutionEnded() {
  // exchange clears the flag, so a second end of the same run does not reread.
  if (std::exchange(executedMayChangeSchema_, false)) objects_->Browser().SchemaChanged();
}

namespace {

// Appends the text after an empty line (undoable) and answers where it begins.
size_t AppendAfterEmptyLine(TSqlEditor* ed, const std::string& text) {
  const std::string all = ed->TextUtf8();
  std::string add;
  // Blank text is cleared first, so the addition starts at byte 0.
  if (IsBlankText(all)) {
    ed->SetTextUtf8("");
  } else {
    // One newline ends the last line when needed and a second leaves the empty line; "a" becomes
    // "a\n\n" before the text.
    if (all.back() != '\n') add += "\n";
    add += "\n";
  }
  // begin counts UTF-8 bytes: the current length plus the separator, so after "a" it is 3.
  const size_t begin = ed->TextUtf8().size() + add.size();
  add += text + "\n";
  ed->append(Q(add));
  ed->setModified(true);
  // The appended text is selected, so an execute right after runs exactly it.
  ed->SelectBytes(begin, begin + text.size());
  ed->ensureLineVisible(ed->LineOfByte(begin + text.size()));
  return begin;
}

}  // namespace

void TFormMain::ExecuteAppendedText(const std::string& text) {
  // A page that cannot be written to stops here.
  if (!editor_->Pages().EnsureWritablePage()) return;
  AppendAfterEmptyLine(editor_->Editor(), text);
  bExecuteSqlClick(false);
}

void TFormMain::AppendLinesToEditor(const std::string& text) {
  if (!editor_->Pages().EnsureWritablePage()) return;
  // Trimmed before appending, so the selection covers only the statement.
  AppendAfterEmptyLine(editor_->Editor(), Trim(text));
  editor_->Editor()->setFocus();
}

void TFormMain::TopCount(bool count) {
  if (!workspace_->CurrentProject()) {
    OpenProjectsList();
    return;
  }
  TSqlEditor* ed = editor_->Editor();
  // A selection wins; a blank one falls back to the statement at the caret, which must begin with
  // "select".
  std::string source = S(ed->selectedText());
  if (IsBlankText(source)) {
    // Until the statement analysis comes, the statement at the caret stands in.
    const std::string text = ed->TextUtf8();
    const TTextRange r = StatementAtCaret(text, ed->CaretByte());
    source = text.substr(r.Begin, r.End - r.Begin);
    if (!IStartsWith(TrimLeft(source), "select")) {
      ShowAlert(tr("not a SELECT statement"));
      return;
    }
  }
  const TTopCountResult built = BuildTopCountStatement(source, count ? TTopCountKind::Count : TTopCountKind::Top10);
  // An alert from the builder stops the run.
  if (!built.Alert.empty()) {
    ShowAlert(Q(built.Alert));
    return;
  }
  // Checked after building, so a builder alert still shows while a run works.
  if (execution_->Working()) return;
  if (!MayReplaceEdits(EditedResult(), *notifier_, [this] { ApplyResultEdits(); })) return;
  // -1 maps no error line back, because the built statement is not in the editor.
  executedFirstLine_ = -1;
  execution_->Execute(built.Sql);
}

void TFormMain::PleaseWait(bool show, const std::string& text) {
  pleaseWait_->PleaseWait(show, Q(text));
  // Cancel is enabled exactly while the panel shows.
  cancelAction_->setEnabled(show);
}

void TFormMain::ShowResult(TExecutionResult&& result) {
  // The widths of the result being replaced are remembered first, and those of the new one after
  // it shows.
  if (TResultGrid* grid = results_->Grid()) columnMemory_.Remember(grid->ColumnWidths());
  resultSql_ = result.Sql;
  // The field count of the first set, 0 without sets or data, lets the memory match widths to this
  // statement.
  const size_t fields = result.Sets.empty() || !result.Sets.front().Data ? 0 : result.Sets.front().Data->FieldCount();
  const std::optional<std::vector<int>> widths = columnMemory_.WidthsFor(result.Sql, fields);
  ShowKeptChartChoice();  // the page that ran it
  // With no remembered widths, an empty list is passed.
  results_->ShowResult(result, widths.value_or(std::vector<int>{}));
  if (TResultGrid* grid = results_->Grid()) columnMemory_.Remember(grid->ColumnWidths());
  const TDataSet* first = result.Sets.empty() ? nullptr : result.Sets.front().Data.get();
  // The write-back table comes from the result and the key from the first set's dataset; the key
  // is empty when there is none.
  results_->SetWriteBack(Q(result.WriteBackTable), first ? Q(first->fMssqlPrimaryKey) : QString());
  completion_->RefreshFields();  // the fields of the statement just run
  statusRows_->setText(Q(result.Status));
  statusTime_->setText(Q(ElapsedText(result.Seconds)));
  std::string cap;
  // The last non-empty cap notice wins.
  for (const TResultSet& s : result.Sets)
    if (!s.CapNotice.empty()) cap = s.CapNotice;
  statusCap_->setText(Q(cap));
  ShowResultTab();
  // Ends the run, rereading the schema if the statement might change it.
  ExecutionEnded();
}

void TFormMain::ShowKeptChartChoice() {
  if (!editor_->Pages().IsOpen()) {
    results_->Chart()->SetKeptChoice(std::nullopt);
    return;
  }
  // Choices are stored as lines and parsed at each call; Find answers the choice kept under the
  // page's name, if any.
  results_->Chart()->SetKeptChoice(
      TChartChoices::FromLines(projectSettings_->Values.ChartChoices).Find(editor_->Pages().CurrentName()));
}

void TFormMain::EditChartChoices(const std::function<void(TChartChoices&)>& edit) {
  // Parse, edit and write back: the lines in the project settings are the only store.
  TChartChoices choices = TChartChoices::FromLines(projectSettings_->Values.ChartChoices);
  edit(choices);
  projectSettings_->Values.ChartChoices = choices.ToLines();
}

void TFormMain::ShowResultTab() {
  // The history tab gives way to the grid; other result tabs stay.
  if (results_->Tabs()->currentIndex() == TResultsPanel::SqlHistory) results_->ShowTab(TResultsPanel::DbView);
  if (pcMain_->currentIndex() != 0) pcMain_->setCurrentIndex(0);
}

void TFormMain::ShowFailure(const std::string& message, std::optional<int> line) {
  LogMessage(Q(message));
  if (line && executedFirstLine_ >= 0) editor_->Editor()->MarkErrorLine(executedFirstLine_ + *line - 1);
  ExecutionEnded();
}

void TFormMain::ShowMessage(const std::string& text) { LogMessage(Q(text)); }

void TFormMain::SetStatus(const std::string& text) {
  statusRows_->setText(Q(text));
  // An empty status clears the time and cap labels too.
  if (text.empty()) {
    statusTime_->clear();
    statusCap_->clear();
  }
}

void TFormMain::ShowCancelled(const std::string& text) {
  // Nothing is shown once closing has begun.
  if (closing_) return;
  SetStatus(text);
  LogMessage(Q(text));
  results_->MarkPrevious();
  ExecutionEnded();
}

void TFormMain::HistoryChanged() { results_->History()->Refresh(); }

TDataSet* TFormMain::EditedResult() const {
  TResultGrid* grid = results_->Grid();
  // The dataset shown in the grid, or null without a grid.
  return grid ? grid->Model()->DataSet().get() : nullptr;
}

void TFormMain::ApplyResultEdits() {
  TDataSet* ds = EditedResult();
  if (!ds || !workspace_->CurrentProject()) return;
  // The typed table and key are applied before the dialog reads the session.
  results_->SetWriteBack(results_->UpdateTable(), results_->PrimaryKey());
  bool requery = false;
  try {
    // ApplyUpdates answers whether to query again; a throw is shown and leaves the grid as it is.
    requery = dialogs_->ApplyUpdates(results_->EditSession());
  } catch (const std::exception& e) {
    notifier_->ShowError(e.what());
    return;
  }
  // The grid is given its own dataset again so it redraws after the apply, with the editable
  // columns as the session now has them.
  results_->Grid()->Model()->SetDataSet(results_->Grid()->Model()->DataSet(), true);
  results_->Grid()->Model()->SetEditableColumns(results_->EditSession().EditableColumns());
  results_->ShowChangeCount(ds->ChangeCount());
  // An edited script ran instead of the edits: what the database holds now
  // is known only by asking again.
  if (requery && !resultSql_.empty() && !execution_->Working()) {
    // The pending edits are dropped before the statement runs again.
    ds->CancelUpdates();
    results_->ShowChangeCount(0);
    executedFirstLine_ = -1;
    execution_->Execute(resultSql_);
  }
}

// ---------------------------------------------------------------- notices and timers

void TFormMain::ShowAlert(const QString& text) {
  // The notice shows inside this window: while the window is minimised or
  // hidden nobody would see it, so it is kept for later instead.
  if (!isVisible() || isMinimized()) {
    // Kept with the current time in the settings folder.
    AppendPendingAlert(options_.SettingsFolder, S(text), std::chrono::system_clock::now());
    return;
  }
  alert_->ShowAlert(text, kAlertMilliseconds);
}

void TFormMain::LogMessage(const QString& text) { messages_->LogMessage(text); }

void TFormMain::TimerIsModifiedTimer() {
  if (closing_) return;
  const bool modified = editor_->Editor()->isModified();
  debugTab_->SetCurrentEditorFileName(Q(editor_->Pages().CurrentName()));
  // The title is rebuilt from the stored caption each second, so " (*)" never doubles.
  setWindowTitle(Q(originalFormHeader_) + (modified ? QStringLiteral(" (*)") : QString()));
}

void TFormMain::AutoSaveTimer() {
  if (closing_ || !editor_->Pages().IsOpen() || !editor_->Editor()->isModified()) return;
  // A failing save is told once, not every minute.
  if (autosaveFailed_) return;
  // Once this is false, later ticks return at the check above.
  autosaveFailed_ = !editor_->Pages().AutoSaveCurrentEditor();
}

void TFormMain::StoreSplitter() {
  const QList<int> s = splitter_->sizes();
  // An empty or collapsed size is not stored.
  if (!s.isEmpty() && s[0] > 0) appSettings_->Values.EditorSplitterHeight = s[0];
}

void TFormMain::ShowApplicationSettings() {
  const TApplicationSettings& v = appSettings_->Values;
  // Setting the paths fires textChanged, which writes the same values back.
  settingsTab_->ComparePathEdit()->setText(Q(v.CompareProgram));
  settingsTab_->EditorPathEdit()->setText(Q(v.TextEditorProgram));
  settingsTab_->FileManagerPathEdit()->setText(Q(v.FileManagerProgram));
  {
    // Showing the stored value is no click: nothing to save.
    const QSignalBlocker block(settingsTab_->AcceptCompletionBox());
    settingsTab_->AcceptCompletionBox()->setChecked(v.AcceptCompletionWithPunctuation);
  }
  completion_->SetAcceptWithPunctuation(v.AcceptCompletionWithPunctuation);
}

void TFormMain::ApplySplitter() {
  const int h = appSettings_->Values.EditorSplitterHeight;
  const QList<int> s = splitter_->sizes();
  if (h > 0 && s.size() == 2) {
    const int total = s[0] + s[1];
    // The editor gets the stored height but leaves the results at least 80: with a total of 600, a
    // stored 700 gives {520, 80} and a stored 200 gives {200, 400}.
    splitter_->setSizes({std::min(h, std::max(total - 80, 80)), std::max(total - h, 80)});
  }
}

QString TFormMain::StatusText(int panel) const {
  // Panel numbers are 0 rows, 1 time, 2 project, 3 cap, which is not the order on screen; any
  // other number gives an empty text.
  switch (panel) {
    case 0: return statusRows_->text();
    case 1: return statusTime_->text();
    case 2: return statusProject_->text();
    case 3: return statusCap_->text();
    default: return {};
  }
}

QMenu* TFormMain::Menu(const QString& title) {
  // A menu whose caption without '&' equals the title is reused.
  for (QAction* a : menuBar()->actions())
    if (a->menu() && a->text().remove('&') == title) return a->menu();
  // A menu added later gets the first of its letters that no other menu's
  // Alt+letter takes.
  QString taken;
  for (QAction* a : menuBar()->actions()) {
    const QString text = a->text();
    const qsizetype amp = text.indexOf('&');
    // Collects each menu's Alt letter, lower-cased.
    if (amp >= 0 && amp + 1 < text.size()) taken += text.at(amp + 1).toLower();
  }
  QString caption = title;
  for (qsizetype i = 0; i < title.size(); ++i) {
    // The first letter not taken gets the '&': with t taken, "Tables" becomes "T&ables"; a title
    // whose letters are all taken gets none.
    if (!title.at(i).isLetter() || taken.contains(title.at(i).toLower())) continue;
    caption = title.left(i) + '&' + title.mid(i);
    break;
  }
  // Panels add their menus before Help, which stays last.
  for (QAction* a : menuBar()->actions())
    if (a->menu() && a->text().remove('&') == "Help") {
      auto* menu = new QMenu(caption, menuBar());
      menuBar()->insertMenu(a, menu);
      return menu;
    }
  return menuBar()->addMenu(caption);
}

TExternalPrograms& TFormMain::ExternalPrograms() {
  // Made once, then the three paths are refreshed from the settings at every call, so edits in the
  // settings tab count at once.
  if (!externalPrograms_) externalPrograms_ = std::make_unique<TExternalPrograms>(instance_.InstanceId);
  externalPrograms_->CompareProgram.Value = appSettings_->Values.CompareProgram;
  externalPrograms_->TextEditor.Value = appSettings_->Values.TextEditorProgram;
  externalPrograms_->FileManager.Value = appSettings_->Values.FileManagerProgram;
  return *externalPrograms_;
}

void TFormMain::AddWorkspaceTab(QWidget* page, const QString& caption) { pcMain_->addTab(page, caption); }

void TFormMain::AddLeftDock(QDockWidget* dock) { addDockWidget(Qt::LeftDockWidgetArea, dock); }

// Shown for five seconds.
void TFormMain::ShowStatus(const QString& text) { statusBar()->showMessage(text, 5000); }

QStringList TFormMain::DatabaseNames() const {
  QStringList names;
  for (int i = 0; i < databases_->count(); ++i) names << databases_->itemText(i);
  return names;
}

void TFormMain::ShowDatabaseText() {
  if (objects_) objects_->ShowDatabaseText();
}

void TFormMain::ShowWorkspaceTab(QWidget* page) {
  const int index = pcMain_->indexOf(page);
  // A page not among the tabs is ignored; a hidden tab, such as Debug or Settings, is shown before
  // it is selected.
  if (index < 0) return;
  pcMain_->setTabVisible(index, true);
  pcMain_->setCurrentIndex(index);
}

void TFormMain::PlaceFloatingPanels() {
  // Only visible panels move, using the same offsets as the View menu.
  if (tasksPanel_->isVisible()) tasksPanel_->ShowAtBottomRight(8, 48);
  if (messages_->isVisible()) messages_->ShowAtBottomRight(8, messages_->BottomOffset());
  if (pleaseWait_->isVisible()) pleaseWait_->ShowCentred();
  if (busy_->isVisible()) busy_->ShowCentred();
  if (findQuery_->isVisible()) findQuery_->ShowCentred();
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  // Watches two things: resizes of the client area for the panels, and the native window's first
  // expose.
  if (watched == client_ && event->type() == QEvent::Resize) PlaceFloatingPanels();
  // Exposed before the start: StartOnce runs on the next turn, after the first paint.
  if (!started_ && event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed())
    QTimer::singleShot(0, this, &TFormMain::StartOnce);
  // Every event passes on.
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- shutdown

void TFormMain::closeEvent(QCloseEvent* event) {
  // Running requests ask first, then come the questions about leaving the project; a No to either
  // keeps the window open.
  if (tasks_.TasksInProgress()) {
    if (!notifier_->AskQuestion("Requests are still running. Cancel them and close?")) {
      event->ignore();
      return;
    }
  }
  if (!MayLeaveProject()) {
    event->ignore();
    return;
  }
  closing_ = true;
  // Cancel every request and wait for the workers, so nothing ends into a closed window.
  tasks_.CancelAll();
  workers_->Close();
  tasks_.SweepEnded();
  while (tasks_.TasksInProgress()) tasks_.ClearTaskById(tasks_.Tasks().front().Id);

  // The editor text and page are kept before the project closes.
  projectSettings_->Values.LastSql = SplitTextLines(editor_->Editor()->TextUtf8());
  if (editor_->Pages().IsOpen()) projectSettings_->Values.LastPage = editor_->Pages().CurrentName();
  if (workspace_->CurrentProject()) workspace_->CloseProject();
  appSettings_->File().SaveProject();
  const QRect work = screen() ? screen()->availableGeometry() : QRect();
  // A maximised window stores its normal bounds with the maximised flag, so a restore has a size
  // to go back to.
  const QRect bounds = isMaximized() ? normalGeometry() : geometry();
  FormSize_Save(PositionsFileName(options_.SettingsFolder, options_.ProgramName),
                PositionsLine(RectOf(bounds), isMaximized(), RectOf(work)));
  event->accept();
}

}  // namespace dorvan::ui
