/*
 * Builds the object browser core and the windows that show it: the F8 object list, the DDL script
 * panel, the object tree in a left dock, the "Edit Object" tab, the table editors and, on first
 * use, the schema diagram. Browser callbacks redraw those views; panel signals are routed to the
 * host's editor, tabs, clipboard and alerts. ProjectOpened and ProjectClosed hand the project to
 * the browser, the edit session and the table editors, and clear what the views show. The Database
 * menu items lead into the same methods, and most of them open the projects list instead when no
 * project is open.
 */
#include "ui/object_panels.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

#include "object_browser/object_list.h"
#include "projects/project.h"
#include "projects/project_details.h"
#include "schema_cache/schema_names.h"
#include "ui/edit_object_page.h"
#include "ui/editor_panel.h"
#include "ui/object_tree_panel.h"
#include "ui/please_wait_panel.h"
#include "ui/program_starter.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui/qt_text.h"
#include "ui/sql_editor.h"
#include "projects/workspace_controller.h"
#include "util/text.h"
#include "workspace/task_list.h"

namespace dorvan::ui {

// The newSession lambda is shared by the browser and the edit session. Each call asks the
// workspace for a new project session.
TObjectPanels::TObjectPanels(IObjectPanelsHost& host) : QObject(host.Window()), host_(host) {
  setObjectName(QStringLiteral("objectPanels"));
  auto newSession = [this] { return host_.Workspace().NewProjectSession(); };
  browser_ = std::make_unique<TObjectBrowser>(host_.Workers(), host_.Tasks(), host_.Notifier(), newSession);

  // The floating panels sit over the client area when the host has one, else over the whole
  // window.
  QWidget* client = host_.ClientArea() ? host_.ClientArea() : host_.Window();
  f8_ = new TObjectsF8Panel(*browser_, client);
  ddl_ = new TDdlScriptPanel(client);
  // The tree gets no parent here; setWidget below reparents it into the dock.
  tree_ = new TObjectTreePanel(*browser_, nullptr);
  dock_ = new QDockWidget(tr("Objects"), host_.Window());
  dock_->setObjectName(QStringLiteral("dockObjects"));
  dock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
  // Wide pages (the comparison's results, a wide result) never squeeze the
  // tree below names one can read.
  tree_->setMinimumWidth(tree_->fontMetrics().averageCharWidth() * 24);
  dock_->setWidget(tree_);
  host_.AddLeftDock(dock_);
  page_ = new TEditObjectPage(nullptr);
  host_.AddWorkspaceTab(page_, tr("Edit Object"));
  // The session needs the page, so the page comes first; the page then gets the session back
  // through SetSession.
  session_ = std::make_unique<TObjectEditSession>(*browser_, host_.Workers(), host_.Tasks(),
                                                  host_.Notifier(), *page_, newSession);
  tables_ = new TTableEditors(host_, browser_->Cache());
  tables_->OnObjectsChanged = [this] { browser_->SchemaChanged(); };
  page_->SetSession(session_.get());

  // The tree is always redrawn from the new cache. The F8 list is rebuilt only while it is
  // showing.
  browser_->OnCacheChanged = [this] {
    tree_->ShowObjectsInTreeView();
    if (f8_->isVisible()) f8_->ShowObjectsInF8();
  };
  // A finished refresh re-enables the F8 refresh button. It also reloads the DDL text when that
  // panel is open, since the script file may have changed.
  browser_->OnRefreshEnded = [this] {
    RefreshButtonsEnabled();
    if (ddl_->isVisible()) ShowDatabaseText();
    if (diagram_) diagram_->RefreshEnded();
  };
  browser_->OnNotice = [this](const std::string& text) { host_.ShowAlert(Q(text)); };
  browser_->OnDatabasesList = [this](const std::string& text) { host_.Workspace().SetDatabasesList(text); };

  connect(f8_, &TObjectsF8Panel::ObjectChosen, this, &TObjectPanels::ObjectChosen);
  // Only a field picked for the query editor is inserted here; fields for other targets are left
  // to their own receivers.
  connect(f8_, &TObjectsF8Panel::FieldChosen, this, [this](const QString& text, TReceiveTargetF8 target) {
    if (target != TReceiveTargetF8::rtCode1) return;
    InsertTextToMemo(host_.EditorPanel()->Editor(), S(text), true);
    host_.EditorPanel()->Editor()->setFocus();
  });
  connect(f8_, &TObjectsF8Panel::EditRequested, this, &TObjectPanels::EditObjectByName);
  // The text always goes to the clipboard, and is also appended to the editor when asked.
  connect(f8_, &TObjectsF8Panel::CopyText, this, [this](const QString& text, bool append) {
    QApplication::clipboard()->setText(text);
    if (append) host_.AppendLinesToEditor(S(text));
  });
  connect(f8_, &TObjectsF8Panel::RefreshRequested, this, &TObjectPanels::RefreshSchema);
  // Hiding the F8 list returns the focus to the control it was opened for.
  connect(f8_, &TObjectsF8Panel::Hidden, this, [this](TReceiveTargetF8 target) {
    if (target == TReceiveTargetF8::rtCode1) host_.EditorPanel()->Editor()->setFocus();
    else if (target == TReceiveTargetF8::rtEditObject2) page_->ObjectName()->setFocus();
  });
  connect(f8_->SearchText(), &QAbstractButton::toggled, this, [this](bool on) {
    tree_->SearchText = on;
    tree_->ShowObjectsInTreeView();
  });
  connect(tree_, &TObjectTreePanel::EditRequested, this, &TObjectPanels::EditObjectByName);
  connect(tree_, &TObjectTreePanel::EditInNewQueryRequested, this, [this](const QString& n) { ScriptObject(n, false); });
  connect(tree_, &TObjectTreePanel::ScriptToClipboardRequested, this,
          [this](const QString& n) { ScriptObject(n, true); });
  connect(tree_, &TObjectTreePanel::DiagramRequested, this, &TObjectPanels::ShowTableDiagram);
  // Index 0 of the workspace tabs is shown first, then the SQL is appended and executed there.
  connect(tree_, &TObjectTreePanel::ExecuteRequested, this, [this](const QString& sql) {
    if (auto* tabs = host_.WorkspaceTabs()) tabs->setCurrentIndex(0);
    host_.ExecuteAppendedText(S(sql));
  });
  connect(ddl_, &TDdlScriptPanel::FolderRequested, this, [this](const QString& folder) {
    ShowFolderOrSay(host_.ExternalPrograms(), host_.Notifier(), S(folder));
  });
  // RefreshScript returns false while a refresh is already running.
  connect(ddl_, &TDdlScriptPanel::RefreshRequested, this, [this] {
    if (!browser_->RefreshScript()) host_.ShowAlert(tr("already refreshing cache"));
  });
  connect(page_, &TEditObjectPage::AlertRequested, this, [this](const QString& text) { host_.ShowAlert(text); });
  // Cancel stops every task of the object-text group, not just one request.
  connect(page_->PleaseWaitPanel(), &TPleaseWaitPanel::CancelClicked, this,
          [this] { host_.Tasks().CancelTaskByGroupId(task_group::kObjectText); });
  // A widget shortcut, so Ctrl+S saves the object only while the page's editor has the focus.
  auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), page_->Editor());
  save->setContext(Qt::WidgetShortcut);
  connect(save, &QShortcut::activated, page_, &TEditObjectPage::bAlterSPClick);

  // The Database menu.
  QMenu* menu = host_.Menu(tr("Database"));
  auto* browse = menu->addAction(tr("Browse Schema"), this, &TObjectPanels::ActionBrowseSchemaF8Execute);
  browse->setObjectName(QStringLiteral("ActionBrowseSchemaF8"));
  browse->setShortcut(QKeySequence(Qt::Key_F8));
  browse->setShortcutContext(Qt::WindowShortcut);
  // The action is also added to the window, so with WindowShortcut context F8 fires from any
  // control of the window.
  host_.Window()->addAction(browse);
  auto* refresh = menu->addAction(tr("Refresh Schema"), this, &TObjectPanels::RefreshSchema);
  refresh->setObjectName(QStringLiteral("ActionRefreshSchema"));
  refresh->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8));
  refresh->setShortcutContext(Qt::WindowShortcut);
  host_.Window()->addAction(refresh);
  // "Refresh Cache" runs the same method as "Refresh Schema", with its busy and no-project checks.
  menu->addAction(tr("Refresh Cache"), this, &TObjectPanels::RefreshSchema);
  menu->addAction(tr("View Database Text"), this, &TObjectPanels::ShowDatabaseText);
  menu->addAction(tr("Object Tree"), this, [this] { dock_->show(); });
  menu->addAction(tr("Edit Object"), this, [this] {
    ShowEditObjectTab();
    page_->ObjectName()->setFocus();
  });
  // Without a project, New Table and Edit Table do nothing, rather than opening the projects list.
  menu->addAction(tr("New Table"), this, [this] {
    if (browser_->HasProject()) tables_->OpenNewTable();
  });
  menu->addAction(tr("Edit Table..."), this, [this] {
    if (browser_->HasProject()) f8_->Open({}, TReceiveTargetF8::rtEditTable4);
  });
  menu->addSeparator();
  menu->addAction(tr("Schema diagram..."), this, &TObjectPanels::ShowSchemaDiagram)
      ->setObjectName(QStringLiteral("ActionSchemaDiagram"));
  tree_->ShowObjectsInTreeView(true);
}

// QPointer::data() yields null for a window that Qt has already destroyed, and deleting null does
// nothing. The session goes before the browser it was built on.
TObjectPanels::~TObjectPanels() {
  // The windows go before the core they show.
  delete diagram_.data();
  delete f8_.data();
  delete ddl_.data();
  delete page_.data();
  delete dock_.data();
  session_.reset();
  browser_.reset();
}

// The page is emptied and marked unmodified before the browser opens the new project, so text from
// the old project never reaches its save. The browser opens before the session that works on it.
// The table editors learn from the connection string whether an embedded page is used.
void TObjectPanels::ProjectOpened(const TProject& project, const TProjectDetails& details) {
  TObjectBrowserProject p;
  p.ProjectId = project.Id;
  p.DatabaseId = details.DatabaseId;
  p.ProjectFolder = details.ProjectFolder();
  p.ObjectsFile = details.DatabaseObjectsFile;
  p.ScriptFile = details.DdlFn;
  p.SpHistoryFile = details.SpHistoryFile;
  p.PhpGateway = project.IsPHP();
  page_->SetEditorText({});
  page_->SetEditorModified(false);
  page_->ObjectName()->setCurrentText({});
  if (diagram_) diagram_->ProjectChanged();
  browser_->OpenProject(p);
  session_->OpenProject();
  tables_->ProjectOpened(project.Id, UsesEmbeddedPage(host_.Workspace().ProjectConnection().MssqlConnectionString),
                         details.LastBackupStateFile);
  RefreshButtonsEnabled();
  tree_->ShowObjectsInTreeView(true);
}

// The project is released in the reverse order of ProjectOpened: tables, session, then browser.
void TObjectPanels::ProjectClosed() {
  if (diagram_) diagram_->ProjectChanged();
  tables_->ProjectClosed();
  session_->CloseProject();
  browser_->CloseProject();
  page_->SetEditorText({});
  page_->SetEditorModified(false);
  page_->SetSaveEnabled(false);
  f8_->hide();
  ddl_->Editor()->SetTextUtf8({});
  ddl_->hide();
  tree_->ShowObjectsInTreeView(true);
}

void TObjectPanels::ShowDatabaseText() {
  if (!browser_->HasProject()) {
    host_.OpenProjectsList();
    return;
  }
  // An empty path is passed when the browser has no script file yet.
  ddl_->ShowDatabaseText(browser_->ScriptExists() ? browser_->Project().ScriptFile : std::filesystem::path());
}

// The diagram window is created once, on first need. Its object refresh goes through
// RefreshSchema, so the busy and no-project checks apply to it too.
TSchemaDiagramWindow* TObjectPanels::DiagramWindow() {
  if (!diagram_) {
    diagram_ = new TSchemaDiagramWindow(*browser_, host_.Workers(), host_.Notifier(), host_.Window());
    diagram_->RefreshObjects = [this] { RefreshSchema(); };
  }
  return diagram_;
}

void TObjectPanels::ShowSchemaDiagram() {
  if (!browser_->HasProject()) {
    host_.OpenProjectsList();
    return;
  }
  DiagramWindow()->ShowSchema();
}

void TObjectPanels::ShowTableDiagram(const QString& table) {
  // A table diagram silently does nothing without a project, unlike the whole-schema diagram.
  if (!browser_->HasProject()) return;
  DiagramWindow()->ShowNeighbours(S(table));
}

void TObjectPanels::RefreshButtonsEnabled() {
  f8_->RefreshButton()->setEnabled(!browser_->Refreshing());
}

void TObjectPanels::RefreshSchema() {
  // A running refresh is reported before the project is checked, so a second press never starts
  // another refresh.
  if (browser_->Refreshing()) {
    host_.ShowAlert(tr("already refreshing cache"));
    return;
  }
  if (!browser_->HasProject()) {
    host_.OpenProjectsList();
    return;
  }
  browser_->RefreshCache();
  RefreshButtonsEnabled();
}

// The F8 list's target follows the focus. Inside the object-name box, it opens with that box's
// text and fills the box back in. Anywhere else, it opens with the word at the caret of the page
// editor and inserts into it.
void TObjectPanels::ActionBrowseSchemaF8Execute() {
  if (!browser_->HasProject()) {
    host_.OpenProjectsList();
    return;
  }
  QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == page_->ObjectName() || page_->ObjectName()->isAncestorOf(focus))) {
    f8_->Open(page_->ObjectName()->currentText(), TReceiveTargetF8::rtEditObject2);
    return;
  }
  TSqlEditor* editor = host_.EditorPanel()->Editor();
  int line = 0, index = 0;
  editor->getCursorPosition(&line, &index);
  f8_->Open(editor->wordAtLineIndex(line, index), TReceiveTargetF8::rtCode1);
}

void TObjectPanels::ShowEditObjectTab() {
  if (auto* tabs = host_.WorkspaceTabs()) tabs->setCurrentWidget(page_);
}

void TObjectPanels::ObjectChosen(const QString& name, TReceiveTargetF8 target) {
  switch (target) {
    case TReceiveTargetF8::rtCode1: {
      if (auto* tabs = host_.WorkspaceTabs()) tabs->setCurrentIndex(0);
      TSqlEditor* editor = host_.EditorPanel()->Editor();
      InsertTextToMemo(editor, S(name), true);
      editor->setFocus();
      break;
    }
    case TReceiveTargetF8::rtEditObject2:
      ShowEditObjectTab();
      page_->ObjectName()->setCurrentText(name);
      page_->bGetObjectTextClick();
      break;
    // Nothing is done here for rtImport3.
    case TReceiveTargetF8::rtImport3:  // the Data Import tab takes it (data_tool_tabs.cpp)
      break;
    case TReceiveTargetF8::rtEditTable4:
      tables_->OpenTable(name);
      break;
  }
}

void TObjectPanels::EditObjectByName(const QString& name) {
  // A table opens in the table editors. Any other known object has its brackets removed, goes into
  // the name box and is loaded. A name the cache does not know is ignored.
  switch (EditTargetOf(browser_->Cache(), S(name))) {
    case TEditTarget::Table:
      tables_->OpenTable(name);
      break;
    case TEditTarget::Object:
      ShowEditObjectTab();
      page_->ObjectName()->setCurrentText(Q(Unbracket(S(name))));
      page_->bGetObjectTextClick();
      break;
    case TEditTarget::None:
      break;
  }
}

void TObjectPanels::ScriptObject(const QString& name, bool toClipboard) {
  // Without a script file, the alert is shown and a script refresh starts, so a later try can
  // succeed.
  if (!browser_->ScriptExists()) {
    host_.ShowAlert(tr("Database cache has not been initialized. Please try again later"));
    browser_->RefreshScript();
    return;
  }
  const std::string script = browser_->ObjectScript(S(name));
  if (toClipboard) {
    QApplication::clipboard()->setText(Q(script));
    return;
  }
  if (auto* tabs = host_.WorkspaceTabs()) tabs->setCurrentIndex(0);
  TEditorPanel* editor = host_.EditorPanel();
  editor->Pages().AddPage();
  editor->Editor()->SetTextUtf8(script);
  // The new page is marked modified, so the script counts as unsaved text.
  editor->Editor()->setModified(true);
  editor->Editor()->setFocus();
}

// Works in bytes of the UTF-8 text. The caret's line is cut out and the caret made relative to it:
// a caret at byte 10 on a line starting at byte 4 is offset 6. InsertWithCommas builds the new
// line, and only its span from Position of Length bytes is inserted at the caret, so the rest of
// the line stays as it was. A null or read-only editor is left untouched.
void TObjectPanels::InsertTextToMemo(TSqlEditor* editor, const std::string& text, bool addCommas) {
  if (!editor || editor->isReadOnly()) return;
  const size_t caret = editor->CaretByte();
  const int line = editor->LineOfByte(caret);
  const auto lineStart = static_cast<size_t>(editor->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line));
  const std::string all = editor->TextUtf8();
  // The line ends at the first CR or LF after its start, or at the end of the text on the last
  // line.
  size_t lineEnd = all.find_first_of("\r\n", lineStart);
  if (lineEnd == std::string::npos) lineEnd = all.size();
  const TInsertion r =
      InsertWithCommas(std::string_view(all).substr(lineStart, lineEnd - lineStart), caret - lineStart, text, addCommas);
  const std::string inserted = r.Line.substr(r.Position, r.Length);
  editor->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, static_cast<unsigned long>(caret), inserted.c_str());
  // An empty selection just after the inserted bytes leaves the caret behind the insertion.
  editor->SelectBytes(caret + inserted.size(), caret + inserted.size());
}

}  // namespace dorvan::ui
