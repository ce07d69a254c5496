/*
 * Builds the Data Import and Backup panels, connects them to the host's object browser, table
 * editors, object-list picker and Tools menu, and passes project open and close on to both. The
 * constructor makes one UI dispatcher and one program starter that both panels use by reference,
 * so these two must outlive the panels, and the destructor deletes the panels first for that
 * reason. The panels are held through QPointer, so each later callback checks them for null before
 * use. ProjectOpened gives both panels a session from the workspace.
 */
#include "ui/data_tool_tabs.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include "gateway_client/gateway_session.h"
#include "projects/project.h"
#include "projects/project_details.h"
#include "ui/backup_panel.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui/import_panel.h"
#include "projects/workspace_controller.h"
#include "ui/object_panels.h"
#include "ui/objects_f8_panel.h"
#include "ui/program_starter.h"
#include "ui/qt_dispatcher.h"
#include "ui/table_editors.h"
#include "util/text.h"
#include "workspace/external_programs.h"

namespace dorvan::ui {

namespace {

// A table's columns from the open project's schema cache ("name: type").
class TCacheTableColumns : public ITableColumns {
 public:
  // Holds the host by reference and asks it for the object panels again on every call, because a
  // project may have none.
  explicit TCacheTableColumns(IDataToolsHost& host) : host_(host) {}
  // Returns nothing when there are no object panels, when the name is neither a table nor a view
  // in the cache, or when no entry parses. Otherwise each "name: type" entry gives one column,
  // e.g. "ID: INTEGER " becomes {"ID", "integer"}.
  std::optional<std::vector<TTableColumn>> ColumnsOf(const std::string& table) override {
    TObjectPanels* objects = host_.ObjectPanels();
    if (!objects || objects->Browser().Cache().IndexOfTableOrView(table) < 0) return std::nullopt;
    std::vector<TTableColumn> columns;
    for (const std::string& entry : objects->Browser().Cache().FieldsOfTable(table)) {
      const size_t colon = entry.find(": ");
      // An entry without the ": " separator is skipped rather than failing the whole table.
      if (colon == std::string::npos) continue;
      // The type after the separator is trimmed and lowercased, while the name keeps its case.
      columns.push_back({entry.substr(0, colon), ToLower(Trim(entry.substr(colon + 2)))});
    }
    // A table with no parsable columns is reported as unknown, the same as a missing table.
    if (columns.empty()) return std::nullopt;
    return columns;
  }

 private:
  IDataToolsHost& host_;
};

// Started programs as the settings name them ("Text editor" on the settings tab).
class TSettingsStarter : public TDetachedStarter {
 public:
  explicit TSettingsStarter(IDataToolsHost& host) : host_(host) {}
  // Each program falls back to the setting's default when its value is empty.
  std::string TextEditor() override { return ProgramOf(host_.ExternalPrograms().TextEditor); }
  std::string FileManager() override { return ProgramOf(host_.ExternalPrograms().FileManager); }

 private:
  static std::string ProgramOf(const TProgramSetting& setting) {
    return setting.Value.empty() ? setting.Default : setting.Value;
  }
  IDataToolsHost& host_;
};

}  // namespace

TDataToolTabs::TDataToolTabs(IDataToolsHost& host)
    : host_(host), dispatcher_(std::make_unique<TQtUiDispatcher>()),
      starter_(std::make_unique<TSettingsStarter>(host)) {
  // The panels get references to dispatcher_ and starter_, which this object owns.
  import_ = new TImportPanel(*dispatcher_, host.Notifier(), *starter_);
  backup_ = new TBackupPanel(*dispatcher_, host.Notifier());
  // The destination is looked up in the open project's object list first.
  import_->SetQuestions(&host.Notifier());
  // Answers whether a destination table exists. While there are no object panels, the browser is
  // refreshing, or its cache holds no objects, every name is accepted, so an import is not blocked
  // by a list that is not known yet.
  import_->SetTableLookup([&host](const std::string& table) {
    TObjectPanels* objects = host.ObjectPanels();
    if (!objects || objects->Browser().Refreshing() || objects->Browser().Cache().Objects.empty()) return true;
    return objects->Browser().Cache().IndexOfTableOrView(table) >= 0;
  });
  // The shared pointer in the lambda keeps the adapter alive as long as the lambda lives, and
  // every call returns the same raw pointer.
  auto columns = std::make_shared<TCacheTableColumns>(host);
  backup_->TableColumns = [columns]() -> ITableColumns* { return columns.get(); };
  // "Edit table structure" opens the table editor's tab.
  backup_->SetTableEditorHook([&host](const std::string& table) {
    // Does nothing when no object panels exist.
    if (TObjectPanels* objects = host.ObjectPanels()) objects->EditTable(QString::fromStdString(table));
  });
  backup_->SetProgramStarter(starter_.get());
  // "Import Selected File": the volume on the import tab's volume page.
  connect(backup_, &TBackupPanel::ImportVolumeRequested, this, [this](const QString& file) {
    // The import panel may already be gone. Its tab is brought forward before the volume file is
    // opened in it.
    if (!import_) return;
    host_.ShowWorkspaceTab(import_);
    import_->OpenVolumeFile(file);
  });
  // The table editor's renames reach the incremental state through the Backup tab.
  if (TObjectPanels* objects = host.ObjectPanels(); objects && objects->TableEditors()) {
    // This copied QPointer lets the callbacks return false instead of touching a Backup panel that
    // has been deleted.
    QPointer<TBackupPanel> backup = backup_;
    objects->TableEditors()->OnTableRenamed = [backup](const std::string& a, const std::string& b) {
      return backup && backup->TableRenamed(a, b);
    };
    objects->TableEditors()->OnFieldRenamed = [backup](const std::string& t, const std::string& a, const std::string& b) {
      return backup && backup->FieldRenamed(t, a, b);
    };
  }
  connect(import_, &TImportPanel::SchemaChanged, this, [&host] {
    // A schema change from the import makes the browser reload the schema, when object panels
    // exist.
    if (TObjectPanels* objects = host.ObjectPanels()) objects->Browser().SchemaChanged();
  });
  host.AddWorkspaceTab(import_, tr("Data Import"));
  host.AddWorkspaceTab(backup_, tr("Backup"));
  // "Browse Tables": the object list for tables and views; the chosen one becomes the destination.
  if (TObjectPanels* objects = host.ObjectPanels(); objects && objects->F8Panel()) {
    TObjectsF8Panel* f8 = objects->F8Panel();
    connect(import_, &TImportPanel::BrowseTablesRequested, f8,
            [f8](const QString& filter) { f8->Open(filter, TReceiveTargetF8::rtImport3); });
    connect(f8, &TObjectsF8Panel::ObjectChosen, import_, [this](const QString& name, TReceiveTargetF8 target) {
      // The F8 panel serves other targets as well. Only choices marked for the import are taken,
      // and only while the import panel exists.
      if (target != TReceiveTargetF8::rtImport3 || !import_) return;
      host_.ShowWorkspaceTab(import_);
      import_->DestinationTable()->setText(name);
      // Once the name is in the field, the destination schema is fetched for it.
      import_->GetDestinationSchema();
    });
  }
  QMenu* tools = host.Menu(QStringLiteral("Tools"));
  // Both menu actions only bring the panel's tab forward.
  connect(tools->addAction(tr("Data Import")), &QAction::triggered, this, [this] { host_.ShowWorkspaceTab(import_); });
  connect(tools->addAction(tr("Database Backup")), &QAction::triggered, this,
          [this] { host_.ShowWorkspaceTab(backup_); });
}

TDataToolTabs::~TDataToolTabs() {
  // The panels (and the work they own) end before the dispatcher they post to.
  delete import_.data();
  delete backup_.data();
}

bool TDataToolTabs::Busy() const {
  // Any import work counts as busy. For the backup, only its lasting work counts.
  return (import_ && import_->Controller().Busy()) || (backup_ && backup_->Controller().BusyWithLastingWork());
}

void TDataToolTabs::ProjectOpened(const TProject& project, const TProjectDetails& details) {
  // One session object is made per open and passed by reference to both panels.
  std::unique_ptr<TGatewaySession> session = host_.Workspace().NewProjectSession();
  import_->ProjectOpened(*session, details.ProjectFolder(), details.DbBackupsFolder());
  import_->SetTaskPlace(host_.SettingsFolder(), details.ImportProjectsMask);
  backup_->ProjectOpened(host_.SettingsFolder(), project.ProjectName, *session);
}

void TDataToolTabs::ProjectClosed() {
  // Each panel is told only if it still exists.
  if (import_) import_->ProjectClosed();
  if (backup_) backup_->ProjectClosed();
}

}  // namespace dorvan::ui
