/*
 * Keeps the table-editor tabs of the open project. AddPanel builds a TTableEditorPanel over a
 * context from Context(), records it in panels_ and puts it into the host's workspace tabs;
 * OpenTable and OpenNewTable are the ways in, and both need a project id set by ProjectOpened.
 * Remove closes the editor's controller at once and deletes the widget later. ProjectOpened and
 * ProjectClosed first remove every live panel.
 */
#include "ui/table_editors.h"

#include <QTabWidget>
#include <algorithm>

#include "backup/backup_state.h"
#include "schema_cache/schema_cache.h"
#include "ui/dialogs/qt_notifier.h"
#include "projects/workspace_controller.h"
#include "ui/panel_hosts.h"
#include "ui/qt_text.h"
#include "ui/table_editor_panel.h"

namespace dorvan::ui {

TTableEditors::TTableEditors(ITableEditorsHost& host, TSchemaCache& cache)
    : QObject(host.Window()), host_(host), cache_(cache) {
  setObjectName(QStringLiteral("tableEditors"));
}

// Live panels are deleted at once rather than later, since registry_ is destroyed right after this
// body.
TTableEditors::~TTableEditors() {
  // The editors refer to the registry: none outlives it.
  for (const auto& panel : panels_)
    if (panel) delete panel.data();
}

// Entries whose panel has already been deleted have gone null and are skipped.
std::vector<TTableEditorPanel*> TTableEditors::Panels() const {
  std::vector<TTableEditorPanel*> live;
  for (const auto& panel : panels_)
    if (panel) live.push_back(panel.data());
  return live;
}

void TTableEditors::ProjectOpened(const std::string& projectId, bool embeddedPage,
                                  const std::filesystem::path& backupStateFile) {
  // Removes the previous project's editors before the new settings are stored.
  ProjectClosed();
  projectId_ = projectId;
  embedded_ = embeddedPage;
  backupStateFile_ = backupStateFile;
}

void TTableEditors::ProjectClosed() {
  for (auto* panel : Panels()) Remove(panel);
  projectId_.clear();
}

TTableEditorContext TTableEditors::Context() const {
  TTableEditorContext c;
  c.projectId = projectId_;
  c.page = embedded_ ? TTablePage::Embedded : TTablePage::SqlServer;
  TSchemaCache* cache = &cache_;
  // The lambdas capture a pointer to the cache, so they rely on it outliving every editor.
  c.isTableOrView = [cache](const std::string& name) { return cache->IsTable(name) || cache->IsView(name); };
  c.isView = [cache](const std::string& name) { return cache->IsView(name); };
  const std::filesystem::path state = backupStateFile_;
  // Renames reach the state of the next incremental backup.
  const TTableEditors* self = this;  // outlives its editors
  // When OnTableRenamed is set and returns true, it has handled the rename. Otherwise the
  // backup-state file is loaded and updated, and an empty path means no file to update.
  c.renameTable = [state, self](const std::string& a, const std::string& b) {
    if (self->OnTableRenamed && self->OnTableRenamed(a, b)) return;
    if (state.empty()) return;
    TBackupStateFile file(state);
    file.Load();
    file.RenameTable(a, b);
  };
  c.renameField = [state, self](const std::string& t, const std::string& a, const std::string& b) {
    if (self->OnFieldRenamed && self->OnFieldRenamed(t, a, b)) return;
    if (state.empty()) return;
    TBackupStateFile file(state);
    file.Load();
    file.RenameField(t, a, b);
  };
  return c;
}

TTableEditorPanel* TTableEditors::AddPanel() {
  auto* panel = new TTableEditorPanel(Context(), registry_, host_.Workers(), &host_.Tasks(),
                                      [this] { return host_.Workspace().NewProjectSession(); }, host_.Notifier());
  // Null entries are pruned here, so panels_ does not keep growing as editors close.
  panels_.erase(std::remove_if(panels_.begin(), panels_.end(), [](const auto& p) { return p.isNull(); }),
                panels_.end());
  panels_.emplace_back(panel);
  auto* tabs = host_.WorkspaceTabs();
  if (tabs) {
    tabs->addTab(panel, panel->Caption());
    tabs->setCurrentWidget(panel);
  }
  // tabs may be null. The indexOf check skips a panel that is no longer among the tabs.
  connect(panel, &TTableEditorPanel::CaptionChanged, this, [tabs](TTableEditorPanel* p) {
    if (tabs && tabs->indexOf(p) >= 0) tabs->setTabText(tabs->indexOf(p), p->Caption());
  });
  connect(panel, &TTableEditorPanel::CloseRequested, this, [this](TTableEditorPanel* p) { Remove(p); });
  connect(panel, &TTableEditorPanel::ObjectsListChanged, this, [this] {
    if (OnObjectsChanged) OnObjectsChanged();
  });
  return panel;
}

void TTableEditors::Remove(TTableEditorPanel* panel) {
  // Remove also runs from the panel's own CloseRequested signal, so the widget is hidden and
  // deleted only after that signal returns.
  panel->Controller().Close();  // the lock goes at once; the widget a little later
  if (auto* tabs = host_.WorkspaceTabs()) {
    const int index = tabs->indexOf(panel);
    if (index >= 0) tabs->removeTab(index);
  }
  panel->hide();
  panel->deleteLater();
}

TTableEditorPanel* TTableEditors::Find(const QString& table) const {
  TTableEditorController* c = registry_.Find(S(table));
  if (!c) return nullptr;
  for (auto* panel : Panels())
    if (&panel->Controller() == c) return panel;
  return nullptr;
}

bool TTableEditors::OpenTable(const QString& table) {
  if (projectId_.empty()) return false;
  TTableEditorController* existing = nullptr;
  // An empty refusal means the table may be opened. A non-empty one is shown to the user.
  const std::string refusal = TTableEditorController::CheckOpen(S(table), Context(), &registry_, &existing);
  if (!refusal.empty()) {
    host_.Notifier().ShowInformation(refusal);
    return false;
  }
  // The registry gives the controller that is already open for this table, and the panel holding
  // it is brought to the front.
  if (TTableEditorPanel* open = Find(table)) {
    if (auto* tabs = host_.WorkspaceTabs()) tabs->setCurrentWidget(open);
    return true;
  }
  TTableEditorPanel* panel = AddPanel();
  // Taking the table's lock can still fail after the panel exists, and the panel is then removed
  // again.
  const std::string lockRefusal = panel->Controller().OpenTable(S(table));
  if (!lockRefusal.empty()) {
    Remove(panel);
    host_.Notifier().ShowInformation(lockRefusal);
    return false;
  }
  // Updates the caption for the table that was just loaded.
  panel->NameChanged(panel->Controller().TableName());
  return true;
}

TTableEditorPanel* TTableEditors::OpenNewTable() {
  if (projectId_.empty()) return nullptr;
  TTableEditorPanel* panel = AddPanel();
  panel->Controller().OpenNewTable();
  return panel;
}

}  // namespace dorvan::ui
