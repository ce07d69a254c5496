/*
 * Helpers for setting up and running a comparison: the age texts and labels of script files, the
 * list of dated copies in a project folder, finding or creating stored projects for a connection
 * or for another database, the project rows of the similar-projects chooser, and small rules the
 * session uses. The functions do not share state; those taking a TProjectStore may add projects
 * and save the store.
 */
#include "compare/compare_setup.h"

#include <algorithm>

#include "projects/command_line.h"
#include "projects/connection_string.h"
#include "projects/project_store.h"
#include "chunked_apply/chunked_execution.h"
#include "util/files.h"
#include "util/text.h"
#include "util/word_filter.h"

namespace dorvan::compare {

namespace fs = std::filesystem;

// Builds the nonzero day, hour, minute and second parts. Example: 90061 s past gives "1d 1h 1m 1s
// ago", 3600 s gives "1h ago", zero gives "0s" without "ago", and a time in the future gives the
// parts without "ago".
std::string AgeText(std::chrono::system_clock::time_point fileTime, std::chrono::system_clock::time_point now) {
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(now - fileTime).count();
  bool past = secs > 0;
  if (secs < 0) secs = -secs;
  long long d = secs / 86400, h = secs / 3600 % 24, m = secs / 60 % 60, s = secs % 60;
  std::vector<std::string> parts;
  if (d > 0) parts.push_back(std::to_string(d) + "d");
  if (h > 0) parts.push_back(std::to_string(h) + "h");
  if (m > 0) parts.push_back(std::to_string(m) + "m");
  if (s > 0 || parts.empty()) parts.push_back(std::to_string(s) + "s");
  return Join(parts, " ") + (past ? " ago" : "");
}

std::string AgeTextOfFile(const fs::path& file) {
  // The file clock's time is moved onto the system clock by the difference between the two clocks'
  // current times; without an error_code this throws on a missing file.
  auto t = fs::last_write_time(file);
  auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      t - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
  return AgeText(sys, std::chrono::system_clock::now());
}

std::vector<std::string> HistoryFileNames(const fs::path& projectFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(projectFolder, ec)) {
    std::string n = e.path().filename().string();
    // A name qualifies when it starts with "MsSqlDdl_", ends with ".sql" and does not contain
    // ".last.".
    if (StartsWith(n, "MsSqlDdl_") && EndsWith(n, ".sql") && !Contains(n, ".last.")) names.push_back(n);
  }
  // Sorted and then reversed, which gives descending name order; a folder that cannot be read
  // yields an empty list.
  std::sort(names.begin(), names.end());
  std::reverse(names.begin(), names.end());
  return names;
}

std::string LastDdlLabel(const fs::path& ddlFn) {
  std::error_code ec;
  if (!fs::is_regular_file(ddlFn, ec)) return "Last DDL: not found";
  return "Last DDL: " + ddlFn.filename().string() + ", saved " + AgeTextOfFile(ddlFn);
}

// Returns the index of the first named project that matches on the local-gateway flag, on URL,
// user and password when remote, and on server and database; returns -1 when none matches.
int FindProjectForFrame(const std::vector<TProject>& projects, const TProject& scratch) {
  for (size_t i = 0; i < projects.size(); ++i) {
    const TProject& p = projects[i];
    if (p.ProjectName.empty()) continue;
    // A local-gateway project stands only for a local-gateway connection.
    if (p.LocalWebServer != scratch.LocalWebServer) continue;
    if (!p.LocalWebServer && (p.DorvanUrl != scratch.DorvanUrl || p.DorvanUserName != scratch.DorvanUserName ||
                              p.DorvanPassword != scratch.DorvanPassword))
      continue;
    if (SameServerAndDatabase(p.Type1ConnectionString, scratch.Type1ConnectionString)) return static_cast<int>(i);
  }
  return -1;
}

// The open default database is removed from the name before " - " and the new database are
// appended; a name left ending in " -" would join into " - -", which is collapsed, so "Shop -"
// with "Test" gives "Shop - Test".
std::string NameForOtherDatabase(std::string_view openName, std::string_view openDefaultDatabase,
                                 std::string_view newDatabase) {
  std::string name(openName);
  if (!openDefaultDatabase.empty()) name = ReplaceAll(name, openDefaultDatabase, "");
  name += " - " + std::string(newDatabase);
  return ReplaceAll(name, " - -", " -");
}

// The open project is copied with its initial catalog and default database set to the new
// database; an existing matching project is reused, and only otherwise is one made under a unique
// name.
int ProjectForOtherDatabase(TProjectStore& store, const TProject& open, std::string_view database) {
  TProject scratch = open;
  scratch.Type1ConnectionString = SetInitialCatalog(open.Type1ConnectionString, database);
  scratch.DefaultDatabase = std::string(database);
  const int found = FindProjectForFrame(store.Projects(), scratch);
  if (found >= 0) return found;
  const std::string name = store.UniqueProjectName(NameForOtherDatabase(open.ProjectName, open.DefaultDatabase, database));
  TProject& made = store.NewProject();
  // Assigning the scratch copy would overwrite the new project's Id, so it is saved first and
  // restored after.
  const std::string id = made.Id;
  made = scratch;
  made.Id = id;
  made.ProjectName = name;
  store.SaveProjects();
  return store.IndexOfProject(name);
}

// The left connection is tested, then the right; the first failure ends everything, with Refusal
// holding the exception text, or empty when Test simply returned false. The testing text is
// cleared even after an exception.
TConnectionsComparison PrepareConnectionsComparison(TProjectStore& store, TConnectionFrameValues source,
                                                    TConnectionFrameValues target, IConnectionsCheck& check) {
  TConnectionsComparison out;
  for (const bool sourceSide : {true, false}) {
    check.ShowTesting(sourceSide ? "Testing left connection" : "Testing right connection");
    bool ok = false;
    try {
      ok = check.Test(sourceSide, sourceSide ? source : target);
    } catch (const std::exception& e) {
      out.Refusal = e.what();
    }
    check.ShowTesting("");
    if (!ok) return out;
  }
  if (check.TasksInProgress()) {
    out.Refusal = "You cannot start a comparison while tasks are in progress.";
    return out;
  }
  // Both are looked up before either is made, so that a source made now is
  // not taken for the target.
  TProject scratch[2];
  FillIntoProjectX(source, scratch[0]);
  FillIntoProjectX(target, scratch[1]);
  int found[2] = {FindProjectForFrame(store.Projects(), scratch[0]), FindProjectForFrame(store.Projects(), scratch[1])};
  // Checking found[0] >= 0 keeps two unmatched connections, both -1, from being taken for the same
  // project.
  if (found[0] >= 0 && found[0] == found[1]) {
    out.Refusal = "Source and target are the same project";
    return out;
  }
  std::string names[2];
  for (int i = 0; i < 2; ++i) {
    if (found[i] >= 0) {
      names[i] = store.Projects()[static_cast<size_t>(found[i])].ProjectName;
      continue;
    }
    // A missing project is made as "Project #1" or "Project #2", made unique, and saved before the
    // next one is made.
    names[i] = store.UniqueProjectName(i == 0 ? "Project #1" : "Project #2");
    TProject& made = store.NewProject();
    const std::string id = made.Id;
    FillIntoProjectX(i == 0 ? source : target, made);
    made.Id = id;
    made.ProjectName = names[i];
    store.SaveProjects();
  }
  // The indices are looked up by name after both projects exist.
  out.Source = store.IndexOfProject(names[0]);
  out.Target = store.IndexOfProject(names[1]);
  out.Started = out.Source >= 0 && out.Target >= 0;
  if (!out.Started) out.Refusal = "The projects of the two connections were not found";
  return out;
}

// Each name gives one row with that name as its caption; server and database come from the first
// named project whose trimmed name matches regardless of case, and stay empty otherwise.
std::vector<TProjectRow> ProjectRows(const std::vector<TProject>& projects, const std::vector<std::string>& names) {
  std::vector<TProjectRow> rows;
  for (const auto& n : names) {
    TProjectRow r{n, {}, {}};
    for (const auto& p : projects) {
      if (!p.ProjectName.empty() && IEquals(Trim(p.ProjectName), Trim(n))) {
        r.Database = ShownDatabaseOf(p);
        r.Server = ServerOfConnectionString(p.Type1ConnectionString);
        break;
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

namespace {

bool IsOtherNamedProject(const TProject& p, std::string_view openProjectId) {
  return !p.ProjectName.empty() && p.Id != openProjectId;
}

}  // namespace

// Selected keeps the similar names that match an existing project, in their given order; All holds
// every other named project, the open one excluded by Id, that is not among the similar names.
TSimilarProjects InitSimilarProjects(const std::vector<TProject>& projects, std::string_view openProjectId,
                                     const std::vector<std::string>& similarNames) {
  TSimilarProjects s;
  std::vector<std::string> selected, all;
  for (const auto& n : similarNames)
    if (std::any_of(projects.begin(), projects.end(),
                    [&](const TProject& p) { return !p.ProjectName.empty() && IEquals(Trim(p.ProjectName), Trim(n)); }))
      selected.push_back(n);
  for (const auto& p : projects) {
    if (!IsOtherNamedProject(p, openProjectId)) continue;
    bool listed = std::any_of(similarNames.begin(), similarNames.end(),
                              [&](const std::string& n) { return IEquals(Trim(n), Trim(p.ProjectName)); });
    if (!listed) all.push_back(p.ProjectName);
  }
  s.Selected = ProjectRows(projects, selected);
  s.All = ProjectRows(projects, all);
  return s;
}

std::vector<TProjectRow> FilterSimilarProjects(const std::vector<TProject>& projects, std::string_view openProjectId,
                                               const std::vector<TProjectRow>& selected, std::string_view filter) {
  WordFilter words(filter);
  std::vector<std::string> names;
  for (const auto& p : projects) {
    if (!IsOtherNamedProject(p, openProjectId)) continue;
    std::string trimmed = Trim(p.ProjectName);
    // A selected row is matched by its caption equal to the trimmed name, with case counted.
    if (std::any_of(selected.begin(), selected.end(), [&](const TProjectRow& r) { return r.Caption == trimmed; }))
      continue;
    // The words are checked against name, default database and server joined without separators.
    if (!words.Accepts(p.ProjectName + p.DefaultDatabase + ServerOfConnectionString(p.Type1ConnectionString)))
      continue;
    names.push_back(p.ProjectName);
  }
  return ProjectRows(projects, names);
}

// Example: towards the right side without Inverse targets the right project; with Inverse the same
// action targets the open project.
TUpdateTarget UpdateTargetOf(bool towardsRightSide, bool inverse) {
  return towardsRightSide != inverse ? TUpdateTarget::RightProject : TUpdateTarget::OpenProject;
}

// A difference under 2 seconds, or of 3599 to 3601 seconds, counts as unchanged; 5 seconds or 3700
// seconds count as changed.
bool ScriptChangedOutside(fs::file_time_type remembered, fs::file_time_type current) {
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(current - remembered).count();
  if (secs < 0) secs = -secs;
  if (secs > 3598 && secs < 3602) return false;
  return secs >= 2;
}

TViewFiles ViewFiles(const fs::path& openProjectScript, const fs::path& rightScript, bool inverse) {
  return inverse ? TViewFiles{rightScript, openProjectScript} : TViewFiles{openProjectScript, rightScript};
}

// A switch argument is expanded into a new session's arguments; any other text is passed on as the
// project name alone.
std::vector<std::string> RightInstanceArguments(std::string_view projectName) {
  if (IsSwitchArgument(projectName)) return NewSessionArguments(projectName);
  return {std::string(projectName)};
}

}  // namespace dorvan::compare
