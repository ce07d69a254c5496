/*
 * Keeps at most one project open and identifies it by its Id, not its list index, so the index can
 * shift as the store changes. Opening always closes first. CloseProject saves the project settings
 * and the workspace and clears the details. OpenProjectById then records the Id, loads the
 * project's details and settings.ini, applies the project's connection to the main settings and
 * lets the hooks fill the workspace. SwitchDatabase finds or creates a matching project for
 * another database and opens it the same way. The caption and the connection are rebuilt from the
 * current project on each call.
 */
#include "projects/workspace_controller.h"

#include <algorithm>

#include "projects/connection_string.h"
#include "projects/project_connection.h"
#include "projects/project_store.h"
#include "projects/settings_file_store.h"
#include "projects/settings_folder.h"
#include "util/text.h"

namespace dorvan {
namespace fs = std::filesystem;

TWorkspaceController::TWorkspaceController(TProjectStore& store, TConnectionSettings& mainSettings, IWorkspaceHooks& hooks,
                       IProjectsUi& ui)
    : store_(store), mainSettings_(mainSettings), hooks_(hooks), ui_(ui) {}

// The pointer points into the store's project vector, so it is only good until that vector grows.
TProject* TWorkspaceController::CurrentProject() {
  const int index = CurrentIndex();
  return index < 0 ? nullptr : &store_.Projects()[static_cast<size_t>(index)];
}

// Gives -1 when nothing is open or when the stored Id is no longer in the store.
int TWorkspaceController::CurrentIndex() const { return currentId_.empty() ? -1 : store_.IndexOfId(currentId_); }

bool TWorkspaceController::OpenProjectByName(const std::string& name) {
  const int index = store_.IndexOfProject(name);
  return index >= 0 && OpenProject(index);
}

bool TWorkspaceController::OpenProject(int index) {
  if (index < 0 || index >= store_.Count()) return false;
  return OpenProjectById(store_.Projects()[static_cast<size_t>(index)].Id);
}

bool TWorkspaceController::OpenProjectById(const std::string& id) {
  if (store_.IndexOfId(id) < 0) return false;
  // loading_ is raised around the close as well, so ProjectLoading is true while the old project
  // is being saved.
  loading_ = true;
  const bool closed = CloseProject();
  loading_ = false;
  if (!closed || !currentId_.empty()) return false;

  hooks_.ShowBusy("Loading project");
  loading_ = true;
  // The guard clears loading_ and hides the busy panel on every exit from here, including a thrown
  // exception.
  struct TGuard {
    TWorkspaceController& w;
    ~TGuard() {
      w.loading_ = false;
      w.hooks_.HideBusy();
    }
  } guard{*this};

  // The index is looked up again from the Id after closing, rather than reused from the check
  // above.
  const int index = store_.IndexOfId(id);
  TProject& project = store_.Projects()[static_cast<size_t>(index)];
  currentId_ = project.Id;
  hooks_.SetLastSelectedProject(project.ProjectName);
  hooks_.ShowCloseProjectItem(true);
  // In memory only until the list is next saved.
  project.DefaultDatabase = ShownDatabaseOf(project);
  // With no gateway URL, the project falls back to "localhost", and only in memory, like the
  // default database above.
  if (project.DorvanUrl.empty()) project.DorvanUrl = "localhost";

  ShowProjectCaption();
  details_.Active = true;
  store_.GetProjectDetails(index, details_);
  const fs::path folder = details_.ProjectFolder();
  // The main connection settings take the project's folder and this instance's id before the
  // project connection is applied to them.
  mainSettings_.SettingsFolder = folder.string();
  mainSettings_.DorvanInstanceId = InstanceId;

  if (ProjectSettings) {
    ProjectSettings->ProjectFn = folder / "settings.ini";
    std::error_code ec;
    // A missing settings.ini is first written empty, so ReloadProject always has a file to read.
    if (!fs::exists(ProjectSettings->ProjectFn, ec)) WriteSharedFile(ProjectSettings->ProjectFn, {});
    ProjectSettings->ReloadProject();
  }
  ApplyProjectConnection(project, mainSettings_);
  hooks_.SaveApplicationSettings();

  std::error_code ec;
  // The draft time is the draft file's write time, or the default time point when the file cannot
  // be read.
  const auto draft = fs::last_write_time(details_.SqlDraftFile, ec);
  details_.ProjectSqlDraftDt = ec ? fs::file_time_type{} : draft;
  hooks_.FillWorkspace(project, details_);
  return true;
}

// This also runs with no project open: the workspace is still saved and emptied, and the caption
// reset.
bool TWorkspaceController::CloseProject() {
  if (hooks_.TasksRunning()) {
    ui_.ShowInformation("You cannot switch away from the current project, because there are active tasks");
    return false;
  }
  if (ProjectSettings && !ProjectSettings->ProjectFn.empty()) {
    // Unsaved settings are not thrown away: the project stays open.
    if (!ProjectSettings->SaveProject()) return false;
    ProjectSettings->ProjectFn.clear();
    hooks_.SetLastSelectedProject("");
    hooks_.ShowCloseProjectItem(false);
  }
  hooks_.SaveWorkspace();
  currentId_.clear();
  details_.Active = false;
  details_.ProjectSqlDraftDt = fs::file_time_type{};
  details_.TunnelHostName.clear();
  details_.DatabaseId.clear();
  details_.ProjectId.clear();
  details_.DdlFn.clear();
  hooks_.EmptyWorkspace();
  hooks_.ShowCaption(BaseCaption, "<no project>");
  return true;
}

// Projects match when they are not deleted, have the same LocalWebServer flag, the same gateway
// URL (trimmed, any case), the same database server and the requested default database (trimmed,
// any case). The first match in list order wins, and that may be the current project.
bool TWorkspaceController::SwitchDatabase(const std::string& database) {
  TProject* current = CurrentProject();
  if (!current) return false;
  if (hooks_.TasksRunning()) {
    hooks_.SetDatabasesText(current->DefaultDatabase);
    return false;
  }
  hooks_.Notify("Loading database: " + database);
  const TProject from = *current;  // the list may grow below
  const std::string server = DatabaseServerOf(from.Type1ConnectionString);
  std::string target;
  for (const auto& p : store_.Projects()) {
    if (p.Deleted() || p.LocalWebServer != from.LocalWebServer) continue;
    if (ToLower(Trim(p.DorvanUrl)) != ToLower(Trim(from.DorvanUrl))) continue;
    if (DatabaseServerOf(p.Type1ConnectionString) != server) continue;
    if (!IEquals(Trim(p.DefaultDatabase), Trim(database))) continue;
    target = p.Id;
    break;
  }
  if (target.empty()) {
    hooks_.Notify("Creating project for database: " + database);
    // Example: project "Shop Prod" whose default database is "Prod", switched to "Test", is named
    // "Shop Test"; with no default database the name is kept, then made unique by the store.
    const std::string name = from.DefaultDatabase.empty()
                                 ? from.ProjectName
                                 : ReplaceAll(from.ProjectName, from.DefaultDatabase, database);
    const std::string unique = store_.UniqueProjectName(name);
    TProject& created = store_.NewProject();
    created.CopyFrom(from);
    created.ProjectName = unique;
    created.DefaultDatabase = database;
    created.Type1ConnectionString = SetInitialCatalog(from.Type1ConnectionString, database);
    target = created.Id;
    store_.SaveProjects();
  }
  // The result of the open is not checked: true is returned even when the open was refused, and
  // the list then shows the current project's database.
  if (target != currentId_) OpenProjectById(target);
  if (TProject* now = CurrentProject()) hooks_.SetDatabasesText(now->DefaultDatabase);
  return true;
}

TConnectionSettings TWorkspaceController::ProjectConnection() const {
  // With nothing open the folder is empty, so the connection has no project folder.
  const fs::path folder = currentId_.empty() ? fs::path() : details_.ProjectFolder();
  return dorvan::ProjectConnection(mainSettings_, folder);
}

std::unique_ptr<TGatewaySession> TWorkspaceController::NewProjectSession() const {
  auto session = std::make_unique<TGatewaySession>(ProjectConnection());
  session->SetNotifier(SessionNotifier);
  return session;
}

std::pair<std::string, std::string> TWorkspaceController::ProjectCaption() const {
  const int index = CurrentIndex();
  if (index < 0) return {BaseCaption, "<no project>"};
  const TProject& p = store_.Projects()[static_cast<size_t>(index)];
  const std::string server = DatabaseServerOf(p.Type1ConnectionString);
  // Example: BaseCaption "Dorvan", project "Shop", server "srv1", database "main" gives "Dorvan -
  // [Shop] :: server: [srv1] :: database: [main]". The status reads "[Shop]  :: server: [srv1] ::
  // database: [main]", with two blanks because the tail starts with one.
  const std::string tail = " :: server: [" + server + "]" + " :: database: [" + p.DefaultDatabase + "]";
  return {BaseCaption + " - [" + p.ProjectName + "]" + tail, "[" + p.ProjectName + "] " + tail};
}

void TWorkspaceController::ShowProjectCaption() {
  const auto [caption, status] = ProjectCaption();
  hooks_.ShowCaption(caption, status);
}

void TWorkspaceController::SetDatabasesList(const std::string& text) {
  std::vector<std::string> lines = SplitTextLines(text);
  // A stable sort on the lower-cased text, so lines equal apart from case keep their input order.
  // The result of the save below is not checked.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return ToLower(a) < ToLower(b); });
  hooks_.ShowDatabasesList(lines);
  if (ProjectSettings) ProjectSettings->SaveProject();
}

}  // namespace dorvan
