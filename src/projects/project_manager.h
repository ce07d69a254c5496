// The project manager's logic over the project store, shared by its window
// and `dorvan-cli projects`: the filtered rows, edit mode, Update with its
// checks and the spread of a gateway's credentials, Duplicate, Delete, Move,
// Rename and Choose. Rows and actions name projects by Id: the store's
// indexes change whenever the list is read again.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "projects/connection_setup.h"
#include "projects/project.h"
#include "projects/project_store.h"

namespace dorvan {

struct TProjectRow {
  std::string Id;
  std::string Name;
  std::string Database;
  std::string Server;    // "Data Source" of the connection string, as written
  std::string Location;  // the gateway URL, or "local" for the local gateway
};

// Refusal texts.
inline constexpr const char* kMsgEnterProjectName = "Please enter a project name";
inline constexpr const char* kMsgAnotherProjectNamed = "There is another project named ";
inline constexpr const char* kMsgDuplicateNameTaken = "There is another project with this name. Please type another one";
inline constexpr const char* kMsgProjectNotFound = "Project not found : ";
inline constexpr const char* kMsgOpenElsewhere = "The project is open in another Dorvan instance: ";
inline constexpr const char* kMsgDeleteOpenProject = "Close the project before deleting it: ";
inline constexpr const char* kMsgAlsoUpdated = "The following projects have also been updated: \r\n\r\n";

struct TProjectManagerHooks {
  // True while another instance holds locks of the project's pages.
  std::function<bool(const TProject&, const std::filesystem::path& folder)> HeldElsewhere;
  // Removes a project folder (the window: to the trash). Default: removed
  // with everything in it, following no symbolic link.
  std::function<void(const std::filesystem::path& folder)> RemoveFolder;
  // The project open in this instance, by Id (empty: none).
  std::function<std::string()> OpenProjectId;
};

class TProjectManager {
 public:
  TProjectManager(TProjectStore& store, TProjectManagerHooks hooks = {});

  // The listed projects in list order: not deleted, and accepted by the
  // word filter on name + " " + database + " " + server.
  std::vector<TProjectRow> Rows(std::string_view filter) const;
  TProjectRow RowOf(const TProject& project) const;
  // The project of the Id; nullptr when it is gone (or deleted).
  const TProject* Find(std::string_view id) const;
  // The Id of the project of the name (trimmed, any case); empty when none.
  std::string IdOfName(std::string_view name) const;

  // Edit mode: on while a project is edited or made.
  bool Editing() const { return !editedId_.empty(); }
  const std::string& EditedId() const { return editedId_; }
  // Refused (EProjectRefused) for an unknown Id.
  void BeginEdit(std::string_view id);
  // A new project (the store's defaults, "<new project>" or a unique
  // variant), edited at once; its Id.
  std::string BeginNew();
  // Ends edit mode; a project this manager made and never updated goes.
  void Cancel();

  struct TUpdateResult {
    // Other projects whose credentials took the edited ones.
    std::vector<std::string> AlsoUpdated;
    // Text to show when there are any ("" otherwise).
    std::string Message() const;
  };
  // Applies the frame's values to the edited project: the name must be given
  // (not "<new project>"), acceptable and no other project's; the frame's
  // checks (ValidateProject); then the credentials spread to the projects of
  // the same gateway URL (any case) - never for an empty URL, and never to or
  // from the local gateway; the similar-project lists follow a rename; the
  // list is saved and edit mode ends. Throws EProjectRefused (nothing
  // changed) or std::runtime_error when saving fails.
  TUpdateResult Update(TConnectionFrameValues values);

  // A copy of the project under a new name (the name rule; a taken name
  // gives kMsgDuplicateNameTaken), saved; its Id.
  std::string Duplicate(std::string_view id, std::string_view newName);
  // Renames the project (the name rule), its similar-project entries with it;
  // saved.
  void Rename(std::string_view id, std::string_view newName);
  // Refused while the project is open in this instance or another holds its
  // pages. The projects file is saved without the project first; then its
  // own folder is removed.
  void Delete(std::string_view id);
  // Exchanges the project with its neighbour among the listed projects of
  // the filter; false at either end. Saved.
  bool Move(std::string_view id, int direction, std::string_view filter = {});

  // Choosing a project: what the caller does with it.
  enum class TChoice { kNothing, kAlreadyOpen, kOpen };
  TChoice Choose(std::string_view id) const;

  // The project's own folder (made when missing).
  std::filesystem::path FolderOf(std::string_view id) const;

 private:
  TProject& Get(std::string_view id);
  void CheckName(std::string_view name, std::string_view exceptId, const char* takenMessage) const;

  TProjectStore& store_;
  TProjectManagerHooks hooks_;
  std::string editedId_;
  std::string madeId_;  // the project BeginNew made, until it is updated
};

// The default RemoveFolder: the folder with everything in it; a symbolic
// link is removed itself, never followed.
void RemoveFolderNoFollow(const std::filesystem::path& folder);

}  // namespace dorvan
