// TProjectDetails: the names derived from a project (its folder and the files
// in it, the host and database parts of older file names).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "projects/project.h"

namespace dorvan {

inline constexpr const char* kProjectsFolderName = "Dorvan Projects";

struct TProjectDetails {
  std::string DatabaseServer;  // lower case
  std::string TunnelHostName;  // host of DorvanUrl, "." -> "_"
  std::string DatabaseId;      // DefaultDatabase, "\", ":" and "/" -> "_"
  std::filesystem::path DdlFn;
  std::filesystem::path DatabaseObjectsFile;
  std::filesystem::path HistoryFile;
  std::filesystem::path SpHistoryFile;
  std::filesystem::path SqlDraftFile;
  std::filesystem::path ColumnSizesFile;
  std::filesystem::path LastBackupStateFile;
  std::string ImportProjectsMask;
  // Last-write times; the default value stands for "none".
  std::filesystem::file_time_type ProjectSqlDraftDt{};
  std::filesystem::file_time_type ProjectColumnsSizesDt{};
  std::filesystem::file_time_type ProjectBackupStateDt{};
  std::filesystem::file_time_type DdlFnSplittedDt{};
  bool Active = false;
  std::string ProjectId;
  std::filesystem::path SettingsFolder;

  // ProjectId; throws std::logic_error unless it is a GUID.
  std::string FolderName() const;
  // settings folder / "Dorvan Projects" / FolderName, created (0700) when missing.
  std::filesystem::path ProjectFolder() const;
  std::filesystem::path InProjectFolder(std::string_view name) const;
  // ProjectFolder / "DbBackups", created when missing.
  std::filesystem::path DbBackupsFolder() const;
  std::filesystem::path InDbBackupFolder(std::string_view name) const;
  std::filesystem::path GetDdlLastFn() const { return DdlFn; }
};

// The host of an application URL: after "://" when there is one, cut at the
// first "/" and then at the first ":", every "." made "_"; empty for an
// empty rest.
std::string TunnelHostOfUrl(std::string_view url);
std::string DatabaseIdOf(std::string_view defaultDatabase);
// The project folder without creating it.
std::filesystem::path ProjectFolderOf(const std::filesystem::path& settingsFolder, const TProject& project);

// Fills every name of the record from the project (the time stamps and Active
// are left alone) and creates the project folder. Moves no files.
void FillProjectDetails(const TProject& project, const std::filesystem::path& settingsFolder,
                        TProjectDetails& details);

}  // namespace dorvan
