/*
 * Turns a stored project into connection settings for the gateway client, both for a request of an
 * open project and for unattended command-line use. ApplyProjectConnection copies a project's
 * connection fields into settings, and ProjectConnection and NewProjectSession give the main
 * settings a project folder. LoadProjectSettingsForCli chains FindStoredProject,
 * ApplyProjectConnection and the project folder, creating that folder on the way.
 */
#include "projects/project_connection.h"

#include <stdexcept>

#include "projects/project_details.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"

namespace dorvan {

void ApplyProjectConnection(const TProject& project, TConnectionSettings& settings) {
  settings.MssqlLocalWebserver = project.LocalWebServer;
  settings.MssqlApplicationUrl = project.LocalWebServer ? "<auto>" : project.DorvanUrl;
  settings.DorvanUserName = project.DorvanUserName;
  // The projects file keeps the stored form; the gateway client is handed the decoded password.
  settings.DorvanPassword = DecodeStoredPassword(project.DorvanPassword);
  settings.MssqlDatabaseName = project.DefaultDatabase;
  settings.fMssqlConnectionMethod = 0;  // every ConnectionType is sent alike
  settings.MssqlConnectionString = project.Type1ConnectionString;
}

TConnectionSettings ProjectConnection(const TConnectionSettings& mainSettings,
                                      const std::filesystem::path& projectFolder) {
  TConnectionSettings settings = mainSettings;
  // An empty path keeps the main settings' own folder; nothing else of the main settings changes.
  if (!projectFolder.empty()) settings.SettingsFolder = projectFolder.string();
  return settings;
}

std::unique_ptr<TGatewaySession> NewProjectSession(const TConnectionSettings& mainSettings,
                                                   const std::filesystem::path& projectFolder) {
  return std::make_unique<TGatewaySession>(ProjectConnection(mainSettings, projectFolder));
}

TProject FindStoredProject(const std::filesystem::path& settingsFolder, std::string_view name) {
  TProjectStore store(settingsFolder);
  // The read-only load takes no lock and writes nothing back, so repairs made while parsing stay
  // in this store only.
  if (store.LoadProjectsReadOnly() == TFileReadOutcome::Unreadable) {
    throw EStoredProjectMissing("Cannot read " + store.ProjectsFile().string());
  }
  const int index = store.IndexOfProject(name);
  if (index < 0) throw EStoredProjectMissing("Project not found: " + std::string(name));
  return store.Projects()[static_cast<size_t>(index)];
}

TConnectionSettings LoadProjectSettingsForCli(const std::filesystem::path& settingsFolder, std::string_view name) {
  const TProject project = FindStoredProject(settingsFolder, name);
  // Starts from default settings, not from any main settings, so only the project's connection and
  // the folder below are set.
  TConnectionSettings settings;
  ApplyProjectConnection(project, settings);
  const std::filesystem::path folder = ProjectFolderOf(settingsFolder, project);
  CreatePrivateFolders(folder);
  settings.SettingsFolder = folder.string();
  return settings;
}

}  // namespace dorvan
