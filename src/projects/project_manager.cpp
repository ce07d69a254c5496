/*
 * Implements the project manager's actions on a TProjectStore. Each action finds its project by Id
 * through Find or Get, checks the name rules in CheckName, changes the store's list in place and
 * saves it; when saving throws, the in-memory change is undone before the exception goes on. Edit
 * mode is the pair editedId_ and madeId_: BeginEdit or BeginNew sets it, Update or Cancel ends it,
 * and Cancel drops a project BeginNew made. Hooks supply what only the caller knows: the open
 * project, locks held by other instances and how a folder is removed.
 */
#include "projects/project_manager.h"

#include <algorithm>
#include <system_error>

#include "projects/connection_string.h"
#include "projects/project_details.h"
#include "util/text.h"
#include "util/word_filter.h"

namespace fs = std::filesystem;

namespace dorvan {

namespace {

// "Data Source" as written in the connection string.
std::string ServerOf(const std::string& connectionString) {
  // Parsed by CrackConnectionString; only surrounding blanks are taken away.
  return Trim(CrackConnectionString(connectionString).ServerName);
}

}  // namespace

void RemoveFolderNoFollow(const fs::path& folder) {
  std::error_code ec;
  // symlink_status looks at a link itself, so a link whose target is gone still counts as present;
  // a failure to read the status removes nothing and reports nothing.
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(status)) return;
  // remove_all removes a link itself and never descends through one.
  fs::remove_all(folder, ec);
  if (ec) throw std::runtime_error("Could not delete directory: " + folder.string() + " (" + ec.message() + ")");
}

std::string TProjectManager::TUpdateResult::Message() const {
  if (AlsoUpdated.empty()) return {};
  std::string text = kMsgAlsoUpdated;
  // Each name ends with CRLF, after the heading's own blank line.
  for (const auto& name : AlsoUpdated) text += name + "\r\n";
  return text;
}

TProjectManager::TProjectManager(TProjectStore& store, TProjectManagerHooks hooks)
    : store_(store), hooks_(std::move(hooks)) {
  // A caller that gives no RemoveFolder gets RemoveFolderNoFollow, so Delete can always call the
  // hook.
  if (!hooks_.RemoveFolder) hooks_.RemoveFolder = RemoveFolderNoFollow;
}

TProjectRow TProjectManager::RowOf(const TProject& p) const {
  return {p.Id, p.ProjectName, ShownDatabaseOf(p), ServerOf(p.Type1ConnectionString),
          p.LocalWebServer ? std::string("local") : p.DorvanUrl};
}

std::vector<TProjectRow> TProjectManager::Rows(std::string_view filter) const {
  const WordFilter words(filter);
  std::vector<TProjectRow> rows;
  for (const TProject& p : store_.Projects()) {
    if (p.Deleted()) continue;
    TProjectRow row = RowOf(p);
    if (!words.Accepts(row.Name + " " + row.Database + " " + row.Server)) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

const TProject* TProjectManager::Find(std::string_view id) const {
  // An empty id is not looked up; ids match in any case.
  const int i = id.empty() ? -1 : store_.IndexOfId(id);
  if (i < 0) return nullptr;
  const TProject& p = store_.Projects()[static_cast<size_t>(i)];
  return p.Deleted() ? nullptr : &p;
}

std::string TProjectManager::IdOfName(std::string_view name) const {
  const int i = store_.IndexOfProject(name);
  return i < 0 ? std::string() : store_.Projects()[static_cast<size_t>(i)].Id;
}

TProject& TProjectManager::Get(std::string_view id) {
  const TProject* p = Find(id);
  if (!p) throw EProjectRefused(kMsgProjectNotFound + std::string(id));
  // Find points into the store's own list, which this non-const method is allowed to change.
  return const_cast<TProject&>(*p);
}

void TProjectManager::CheckName(std::string_view name, std::string_view exceptId, const char* takenMessage) const {
  const std::string trimmed = Trim(name);
  if (trimmed.empty() || trimmed == kNewProjectName) throw EProjectRefused(kMsgEnterProjectName);
  if (!IsAcceptableProjectName(name)) throw EProjectRefused(UnacceptableNameMessage(name));
  if (store_.IndexOfProject(trimmed, exceptId) >= 0) {
    // Compared by address: only the kMsgAnotherProjectNamed constant itself gets the trimmed name
    // appended; any other text is shown alone.
    throw EProjectRefused(takenMessage == kMsgAnotherProjectNamed ? takenMessage + trimmed : takenMessage);
  }
}

void TProjectManager::BeginEdit(std::string_view id) {
  Get(id);
  editedId_ = std::string(id);
}

std::string TProjectManager::BeginNew() {
  // A project made by an earlier BeginNew and never updated is removed first.
  Cancel();
  editedId_ = madeId_ = store_.NewProject().Id;
  return editedId_;
}

void TProjectManager::Cancel() {
  if (!madeId_.empty()) {
    const int i = store_.IndexOfId(madeId_);
    // Found again by Id, because the list may have been reloaded or reordered since BeginNew.
    if (i >= 0) store_.Projects().erase(store_.Projects().begin() + i);
  }
  madeId_.clear();
  editedId_.clear();
}

TProjectManager::TUpdateResult TProjectManager::Update(TConnectionFrameValues values) {
  if (!Editing()) throw EProjectRefused(kMsgProjectNotFound);
  TProject& edited = Get(editedId_);
  values.EditedProjectId = edited.Id;
  CheckName(values.ProjectName, edited.Id, kMsgAnotherProjectNamed);
  ValidateProject(values, store_, true);

  // A full copy, restored when saving fails, so both the credential spread below and the edited
  // fields are undone together.
  const std::vector<TProject> before = store_.Projects();
  TUpdateResult result;
  const std::string url = Trim(values.Url);
  // A gateway's account is shared by the projects that reach it; the local
  // gateway's account is this machine's own and never travels.
  if (values.Tunnelling && !url.empty()) {
    for (TProject& p : store_.Projects()) {
      if (p.Deleted() || p.LocalWebServer || !IEquals(Trim(p.DorvanUrl), url)) continue;
      // Projects already holding these credentials are left out, so AlsoUpdated names only real
      // changes; the edited project itself is changed here but never listed.
      if (p.DorvanUserName == values.UserName && p.DorvanPassword == values.Password) continue;
      p.DorvanUserName = values.UserName;
      p.DorvanPassword = values.Password;
      if (p.Id != edited.Id) result.AlsoUpdated.push_back(p.ProjectName);
    }
  }
  const std::string oldName = edited.ProjectName;
  FillIntoProjectX(values, edited);
  edited.ProjectName = Trim(values.ProjectName);
  try {
    store_.SaveProjects();
  } catch (...) {
    store_.Projects() = before;
    throw;
  }
  // Only after a successful save, so the similar-project lists are not changed for a rename the
  // file does not hold.
  if (oldName != edited.ProjectName) store_.RenameInSimilarProjects(oldName, edited.ProjectName);
  // madeId_ is cleared so that a later Cancel keeps the now saved project.
  madeId_.clear();
  editedId_.clear();
  return result;
}

std::string TProjectManager::Duplicate(std::string_view id, std::string_view newName) {
  // Taken by value: NewProject appends to the list and may move its elements, which would leave a
  // reference dangling.
  const TProject source = Get(id);
  CheckName(newName, {}, kMsgDuplicateNameTaken);
  TProject& copy = store_.NewProject();
  const std::string newId = copy.Id;
  copy.CopyFrom(source);
  // The copy keeps the fresh GUID NewProject gave it, not the source's.
  copy.Id = newId;
  copy.ProjectName = Trim(newName);
  try {
    store_.SaveProjects();
  } catch (...) {
    // The copy is the last element, as NewProject appended it.
    store_.Projects().pop_back();
    throw;
  }
  return newId;
}

void TProjectManager::Rename(std::string_view id, std::string_view newName) {
  TProject& p = Get(id);
  CheckName(newName, p.Id, kMsgAnotherProjectNamed);
  const std::string oldName = p.ProjectName;
  p.ProjectName = Trim(newName);
  try {
    store_.SaveProjects();
  } catch (...) {
    Get(id).ProjectName = oldName;
    throw;
  }
  store_.RenameInSimilarProjects(oldName, Trim(newName));
}

void TProjectManager::Delete(std::string_view id) {
  TProject& p = Get(id);
  // OpenProjectId and HeldElsewhere are optional; without them neither refusal applies.
  if (hooks_.OpenProjectId && hooks_.OpenProjectId() == p.Id) throw EProjectRefused(kMsgDeleteOpenProject + p.ProjectName);
  const fs::path folder = ProjectFolderOf(store_.SettingsFolder(), p);
  if (hooks_.HeldElsewhere && hooks_.HeldElsewhere(p, folder)) throw EProjectRefused(kMsgOpenElsewhere + p.ProjectName);
  const std::string name = p.ProjectName;
  // The list forgets the project before its files go: a failure in between
  // leaves a stray folder, never a project without its folder.
  p.ProjectName.clear();
  try {
    store_.SaveProjects();
  } catch (...) {
    const int i = store_.IndexOfId(id);
    if (i >= 0) store_.Projects()[static_cast<size_t>(i)].ProjectName = name;
    throw;
  }
  // When the deleted project is the one BeginNew made, Cancel also takes it out of the in-memory
  // list.
  if (editedId_ == id) Cancel();
  store_.RemoveFromSimilarProjects(name);
  // Errors of the hook reach the caller after the file is already saved without the project.
  hooks_.RemoveFolder(folder);
}

bool TProjectManager::Move(std::string_view id, int direction, std::string_view filter) {
  const std::vector<TProjectRow> rows = Rows(filter);
  auto at = std::find_if(rows.begin(), rows.end(), [&](const TProjectRow& r) { return r.Id == id; });
  if (at == rows.end()) throw EProjectRefused(kMsgProjectNotFound + std::string(id));
  // Example: list A, B, C with B hidden by the filter; moving C up finds A as its neighbour, and
  // the swap in the full list gives C, B, A while B stays put.
  const auto position = at - rows.begin() + (direction < 0 ? -1 : 1);
  // Moving the first row up or the last one down changes nothing and returns false without saving.
  if (position < 0 || position >= static_cast<long>(rows.size())) return false;
  auto& list = store_.Projects();
  const int a = store_.IndexOfId(id);
  const int b = store_.IndexOfId(rows[static_cast<size_t>(position)].Id);
  std::swap(list[static_cast<size_t>(a)], list[static_cast<size_t>(b)]);
  try {
    store_.SaveProjects();
  } catch (...) {
    std::swap(list[static_cast<size_t>(a)], list[static_cast<size_t>(b)]);
    throw;
  }
  return true;
}

TProjectManager::TChoice TProjectManager::Choose(std::string_view id) const {
  if (!Find(id)) return TChoice::kNothing;
  // An Id that is unknown or deleted gives kNothing before the open project is asked for.
  return hooks_.OpenProjectId && hooks_.OpenProjectId() == id ? TChoice::kAlreadyOpen : TChoice::kOpen;
}

fs::path TProjectManager::FolderOf(std::string_view id) const {
  const TProject* p = Find(id);
  if (!p) throw EProjectRefused(kMsgProjectNotFound + std::string(id));
  TProjectDetails details;
  FillProjectDetails(*p, store_.SettingsFolder(), details);
  // FillProjectDetails already creates the folder; ProjectFolder returns it.
  return details.ProjectFolder();
}

}  // namespace dorvan
