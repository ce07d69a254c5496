/*
 * Derives a project's file-system names: its GUID folder under the settings folder, the files
 * inside it, and the host and database parts that older file names were built from.
 * FillProjectDetails fills a TProjectDetails from a project, and the folder accessors create each
 * folder as they return it.
 */
#include "projects/project_details.h"

#include <stdexcept>

#include "projects/connection_string.h"
#include "projects/settings_folder.h"
#include "util/text.h"

namespace dorvan {
namespace fs = std::filesystem;

std::string TProjectDetails::FolderName() const {
  // The id becomes a path component, so anything but a GUID is refused before a path is built from
  // it.
  if (!IsGuid(ProjectId)) throw std::logic_error("Invalid project id: " + ProjectId);
  return ProjectId;
}

fs::path TProjectDetails::ProjectFolder() const {
  const fs::path folder = SettingsFolder / kProjectsFolderName / FolderName();
  CreatePrivateFolders(folder);
  return folder;
}

fs::path TProjectDetails::InProjectFolder(std::string_view name) const { return ProjectFolder() / fs::path(name); }

fs::path TProjectDetails::DbBackupsFolder() const {
  const fs::path folder = ProjectFolder() / "DbBackups";
  CreatePrivateFolders(folder);
  return folder;
}

fs::path TProjectDetails::InDbBackupFolder(std::string_view name) const { return DbBackupsFolder() / fs::path(name); }

std::string TunnelHostOfUrl(std::string_view url) {
  std::string rest(url);
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  rest = rest.substr(0, rest.find(':'));
  return ReplaceAll(rest, ".", "_");
}

std::string DatabaseIdOf(std::string_view defaultDatabase) {
  std::string id(defaultDatabase);
  for (char& c : id) {
    // Example: "srv\inst" becomes "srv_inst", so the name can be part of a single file name.
    if (c == '\\' || c == ':' || c == '/') c = '_';
  }
  return id;
}

fs::path ProjectFolderOf(const fs::path& settingsFolder, const TProject& project) {
  // Unlike ProjectFolder, the id is not checked here and nothing is created.
  return settingsFolder / kProjectsFolderName / project.Id;
}

void FillProjectDetails(const TProject& project, const fs::path& settingsFolder, TProjectDetails& details) {
  details.SettingsFolder = settingsFolder;
  details.ProjectId = project.Id;
  details.TunnelHostName = TunnelHostOfUrl(project.DorvanUrl);
  details.DatabaseServer = DatabaseServerOf(project.Type1ConnectionString);
  details.DatabaseId = DatabaseIdOf(project.DefaultDatabase);
  // Example: host "db_local" and database "Sales" give "db_local_Sales_".
  details.ImportProjectsMask = details.TunnelHostName + "_" + details.DatabaseId + "_";
  // Throws std::logic_error for a project whose id is not a GUID, after the name fields above are
  // already filled.
  const fs::path folder = details.ProjectFolder();
  details.HistoryFile = folder / "History.log";
  details.SpHistoryFile = folder / "Sp.log";
  details.SqlDraftFile = folder / "Draft.sql";
  details.ColumnSizesFile = folder / "Columns.ini";
  details.LastBackupStateFile = folder / "LastBackupState.ini";
  details.DatabaseObjectsFile = folder / "Objects.ini";
  details.DdlFn = folder / "MsSqlDdl.sql";
}

}  // namespace dorvan
