// The workspace controller: exactly one project is open per instance;
// opening it fills the workspace from the project's folder and closing it
// saves and empties the workspace again. The windows that hold project data
// (editor pages, object lists, backup and comparison forms) plug in through
// IWorkspaceHooks.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gateway_client/gateway_session.h"
#include "gateway_client/connection_settings.h"
#include "projects/project.h"
#include "projects/project_details.h"
#include "projects/project_ui.h"

namespace dorvan {

class TProjectStore;
class TSettingsFileStore;

// Every step is optional; the defaults do nothing.
class IWorkspaceHooks {
 public:
  virtual ~IWorkspaceHooks() = default;
  // Background requests of the main window are running (closing is refused).
  virtual bool TasksRunning() { return false; }
  // The please-wait panel ("Loading project") and the busy cursor.
  virtual void ShowBusy(const std::string& text) { (void)text; }
  virtual void HideBusy() {}
  // A transient notice ("Loading database: " + name).
  virtual void Notify(const std::string& text) { (void)text; }
  // The last project of the application settings.
  virtual void SetLastSelectedProject(const std::string& name) { (void)name; }
  virtual void ShowCloseProjectItem(bool visible) { (void)visible; }
  virtual void ShowCaption(const std::string& caption, const std::string& status) { (void)caption, (void)status; }
  virtual void SaveApplicationSettings() {}
  // Fills the workspace from the open project (object name list, backup and
  // import forms, comparison setup, schema cache, column widths, backup state,
  // editor pages, databases list, the enabled workspace).
  virtual void FillWorkspace(const TProject& project, TProjectDetails& details) { (void)project, (void)details; }
  // Saves the current editor page and releases the page and object locks.
  virtual void SaveWorkspace() {}
  // Empties every project-bound list and editor and greys the workspace.
  virtual void EmptyWorkspace() {}
  // The databases list of the main window: its lines and its text.
  virtual void ShowDatabasesList(const std::vector<std::string>& lines) { (void)lines; }
  virtual void SetDatabasesText(const std::string& text) { (void)text; }
};

class TWorkspaceController {
 public:
  // `mainSettings` are the connection settings of the main result dataset.
  TWorkspaceController(TProjectStore& store, TConnectionSettings& mainSettings, IWorkspaceHooks& hooks, IProjectsUi& ui);

  // The main window's per-project settings (settings.ini); may stay null.
  TSettingsFileStore* ProjectSettings = nullptr;
  // "Dorvan" + the instance number.
  std::string InstanceId;
  std::string BaseCaption = "Dorvan";
  // Where the notices of new sessions go; not owned.
  INotifier* SessionNotifier = nullptr;

  // Closes the current project and opens the one with the Id; false when
  // closing was refused or there is no such project. Failures of the opening
  // itself propagate after the busy state was cleared.
  bool OpenProjectById(const std::string& id);
  bool OpenProject(int index);
  // IndexOfProject, then OpenProject; false when there is no such project.
  bool OpenProjectByName(const std::string& name);
  // False (with the message shown) while tasks run, or when the project
  // settings could not be saved; the project then stays open.
  bool CloseProject();

  TProject* CurrentProject();
  int CurrentIndex() const;
  const std::string& CurrentId() const { return currentId_; }
  TProjectDetails& Details() { return details_; }
  bool ProjectLoading() const { return loading_; }

  // Opens the project of the same gateway, local-gateway flag and server for
  // the database, or creates it (saved) when there is none; false when tasks
  // run (the databases list shows the current database again). Saving
  // failures propagate; the new project then stays in the list, unsaved.
  bool SwitchDatabase(const std::string& database);

  // The connection of the open project's requests: the main settings with
  // the project folder.
  TConnectionSettings ProjectConnection() const;
  // A session on that connection, its notices and questions going to
  // SessionNotifier.
  std::unique_ptr<TGatewaySession> NewProjectSession() const;

  // The window caption and the status line of the current project.
  std::pair<std::string, std::string> ProjectCaption() const;
  void ShowProjectCaption();
  // The databases list := the lines (sorted without regard to case), kept in
  // the project settings by the hooks; project settings saved.
  void SetDatabasesList(const std::string& text);

 private:
  TProjectStore& store_;
  TConnectionSettings& mainSettings_;
  IWorkspaceHooks& hooks_;
  IProjectsUi& ui_;
  std::string currentId_;
  TProjectDetails details_;
  bool loading_ = false;
};

}  // namespace dorvan
