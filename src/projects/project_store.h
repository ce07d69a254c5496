// The project list and its file "DorvanProjects.ini" in the settings folder,
// shared by every running instance of the program.
//
// Saving never overwrites what another instance wrote meanwhile: under the
// file's lock file the store reads the file again, applies only the changes
// this instance made since it last read or wrote it (projects matched by Id,
// field by field), writes the result atomically and takes it as its list.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "projects/project.h"
#include "projects/project_details.h"
#include "util/files.h"

namespace dorvan {

inline constexpr const char* kProjectsFileName = "DorvanProjects.ini";
inline constexpr const char* kOlderProjectsFileName = "dorvan_servers_new.ini";

// The file's lines for the projects: "[projects]" and the trimmed names, an
// empty line, then per project its section; deleted projects (empty names)
// give an empty name line and a "[]" section. Passwords are written in their
// stored form.
std::vector<std::string> RenderProjectsFile(const std::vector<TProject>& projects);

struct TParsedProjects {
  std::vector<TProject> Projects;
  // Ids were given or replaced, names made acceptable or unique, or projects
  // recovered from sections the list does not name: the file needs saving.
  bool Repaired = false;
};
// Reads the projects of the file's lines. Every project keeps its data: the
// n-th list line of a name reads the n-th section of that name, and sections
// with an "id=" line that the list does not reach become projects too.
TParsedProjects ParseProjectsFile(const std::vector<std::string>& lines);

// The list this instance wrote: `base` as it was read, `mine` as it is now,
// `disk` as the file holds it now.
std::vector<TProject> MergeProjects(const std::vector<TProject>& base, const std::vector<TProject>& mine,
                                    const std::vector<TProject>& disk);

// Gives later projects of an equal name (trimmed, any case) a " (n)" suffix;
// true when a name changed.
bool MakeProjectNamesUnique(std::vector<TProject>& projects);

class TProjectStore {
 public:
  explicit TProjectStore(std::filesystem::path settingsFolder);

  const std::filesystem::path& SettingsFolder() const { return settingsFolder_; }
  std::filesystem::path ProjectsFile() const;

  // The list, in file order. Callers edit projects in place and then call
  // SaveProjects; references stay valid until the next load or save.
  std::vector<TProject>& Projects() { return projects_; }
  const std::vector<TProject>& Projects() const { return projects_; }
  int Count() const { return static_cast<int>(projects_.size()); }

  // Retry pause of file reads and writes, and the wait for the lock file.
  std::chrono::milliseconds RetryDelay = kFileRetryDelay;
  std::chrono::milliseconds LockWait = std::chrono::milliseconds(2200);

  // The older file name becomes the projects file when there is none yet.
  void PrepareProjectsFile();
  // Replaces the list from the file; saves it at once when it needed repairs.
  // A missing file and an unreadable one both give an empty list; since
  // SaveProjects reads the file again first, an unreadable file is never
  // written over (saving fails while it stays unreadable).
  TFileReadOutcome LoadProjects();
  // Reads the file without ever writing it (unattended use).
  TFileReadOutcome LoadProjectsReadOnly();
  // Refuses unacceptable names and values holding line breaks
  // (EProjectRefused); throws std::runtime_error("Saving to F FAILED") when
  // the file cannot be read back or written. Either way the list is kept as
  // it is, unsaved.
  void SaveProjects();

  // First project of the name (trimmed, any case), the project with the Id
  // `exceptId` left out; -1 when none. An empty name names no project.
  int IndexOfProject(std::string_view name, std::string_view exceptId = {}) const;
  int IndexOfId(std::string_view id) const;
  // Appends a project with the defaults; not saved.
  TProject& NewProject();
  std::string UniqueProjectName(std::string_view name) const;
  // The application settings' gateway accounts: one line per distinct
  // application URL, URL "##" user name "##" (no password).
  std::vector<std::string> GatewayAccountLines() const;

  // Fills the record and moves the project's files of the older, unfoldered
  // layout from the settings folder into its folder.
  void GetProjectDetails(int index, TProjectDetails& details) const;
  // Renames project folders of the older naming (host_database) to the GUID
  // folder when that one is empty.
  void MigrateProjectFolders() const;
  // In every project's settings.ini, the entry ">" + old of the similar
  // projects list becomes ">" + new (Rename) or goes (Remove).
  void RenameInSimilarProjects(std::string_view oldName, std::string_view newName) const;
  void RemoveFromSimilarProjects(std::string_view name) const;

 private:
  TFileReadOutcome Load(bool mayRepair);
  void ChangeSimilarProjects(std::string_view oldName, const std::string* newName) const;

  std::filesystem::path settingsFolder_;
  std::vector<TProject> projects_;
  std::vector<TProject> base_;  // the list as last read from or written to the file
};

// The entries of the similar-projects list in a project's settings.ini.
inline constexpr const char* kSimilarProjectsEntry = "edSimilarProjects.Items";

}  // namespace dorvan
