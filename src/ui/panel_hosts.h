// What the main window lends its panels. Each panel names the little it
// uses (the services it works with, the places of the frame it fills) and
// the main window implements it, so a panel never reaches into the window.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QDockWidget;
class QMenu;
class QTabWidget;
class QWidget;

namespace dorvan {
class TWorkers;
class TExternalPrograms;
class TProjectStore;
class TQtNotifier;
class TTaskList;
class TWorkspaceController;
struct TApplicationSettings;
struct TConnectionSettings;
struct TDialogEnv;
struct TProjectSettings;
}  // namespace dorvan

namespace dorvan::ui {

class TEditorPanel;
class TObjectPanels;
class TResultsPanel;

// The "Compare" tab.
class ICompareTabHost {
 public:
  // The services: requests run on the workers as tasks of the task list; the
  // projects and the open one; the compare program.
  virtual TWorkers& Workers() = 0;
  virtual TTaskList& Tasks() = 0;
  virtual TProjectStore& Store() = 0;
  virtual TWorkspaceController& Workspace() = 0;
  virtual TConnectionSettings& MainSettings() = 0;
  virtual TQtNotifier& Notifier() = 0;
  virtual TExternalPrograms& ExternalPrograms() = 0;
  // The frame: its window (dialogs' parent; becoming active re-reads a
  // changed script), menus, tabs, notices and the status line.
  virtual QWidget* Window() = 0;
  virtual QMenu* Menu(const QString& title) = 0;
  virtual void ShowWorkspaceTab(QWidget* page) = 0;
  virtual void ShowAlert(const QString& text) = 0;
  virtual void ShowStatus(const QString& text) = 0;
  // The databases of the open project's server, as the toolbar lists them.
  virtual QStringList DatabaseNames() const = 0;
  // Asks the open project's gateway for that list anew; `done` runs when
  // DatabaseNames() holds the answer (not after a failure).
  virtual void RefreshServerDatabases(std::function<void()> done) = 0;
  // What the connection frames need (the projects, messages, base settings).
  virtual TDialogEnv DialogEnv() = 0;
  // The open project's settings (its similar projects); saved through Workspace().
  virtual TProjectSettings& ProjectSettings() = 0;
  // Leaves the open project for another; false when refused or failed.
  virtual bool OpenProject(int index) = 0;
  // The open project's schema script in its panel.
  virtual void ShowDatabaseText() = 0;
  // The project manager ("change project").
  virtual void OpenProjectsList() = 0;
  // Another instance of this program, as "Spawn new session" starts it, with
  // these arguments (none: it opens no project on its own).
  virtual void SpawnNewSession(const std::vector<std::string>& arguments) = 0;

  virtual ~ICompareTabHost() = default;
};

// The "Data Import" and "Backup" tabs.
class IDataToolsHost {
 public:
  virtual TWorkspaceController& Workspace() = 0;
  virtual TQtNotifier& Notifier() = 0;
  virtual TExternalPrograms& ExternalPrograms() = 0;
  virtual const std::filesystem::path& SettingsFolder() const = 0;
  // The open project's schema cache, the object list and the table editor.
  virtual TObjectPanels* ObjectPanels() const = 0;
  virtual QMenu* Menu(const QString& title) = 0;
  virtual void AddWorkspaceTab(QWidget* page, const QString& caption) = 0;
  virtual void ShowWorkspaceTab(QWidget* page) = 0;

  virtual ~IDataToolsHost() = default;
};

// The table editors' tabs.
class ITableEditorsHost {
 public:
  virtual ~ITableEditorsHost() = default;
  virtual TWorkers& Workers() = 0;
  virtual TTaskList& Tasks() = 0;
  virtual TWorkspaceController& Workspace() = 0;
  virtual TQtNotifier& Notifier() = 0;
  virtual QWidget* Window() = 0;
  // The workspace's tabs ("Query Editor" first), where editors come and go.
  virtual QTabWidget* WorkspaceTabs() const = 0;
};

// The object panels: the F8 panel, the object tree, "Edit Object", the
// "DDL Script" panel, the Database menu, the table editors.
class IObjectPanelsHost : public ITableEditorsHost {
 public:
  // Where the floating panels go.
  virtual QWidget* ClientArea() const = 0;
  virtual void AddLeftDock(QDockWidget* dock) = 0;
  virtual QMenu* Menu(const QString& title) = 0;
  virtual void AddWorkspaceTab(QWidget* page, const QString& caption) = 0;
  virtual void ShowAlert(const QString& text) = 0;
  // The query editor: names go in at the caret, texts appended or run.
  virtual TEditorPanel* EditorPanel() const = 0;
  virtual void AppendLinesToEditor(const std::string& text) = 0;
  virtual void ExecuteAppendedText(const std::string& text) = 0;
  // The project manager, for an action that needs an open project.
  virtual void OpenProjectsList() = 0;
  // The file manager for "Open folder".
  virtual TExternalPrograms& ExternalPrograms() = 0;
};

// The result tools: export, "Open in Excel", batch edit, column layouts.
class IResultToolsHost {
 public:
  virtual TWorkspaceController& Workspace() = 0;
  // The open project's connection: its gateway caps the rows of a result.
  virtual TConnectionSettings& MainSettings() = 0;
  virtual TQtNotifier& Notifier() = 0;
  virtual const std::filesystem::path& SettingsFolder() const = 0;
  // The last export folder lives there; saved after it changed.
  virtual TApplicationSettings& ApplicationSettings() = 0;
  virtual void SaveApplicationSettings() = 0;
  virtual TResultsPanel* Results() const = 0;
  virtual QWidget* Window() = 0;
  virtual QMenu* Menu(const QString& title) = 0;

  virtual ~IResultToolsHost() = default;
};

}  // namespace dorvan::ui
