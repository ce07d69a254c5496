// The comparison setup without its window: the history of saved schema
// scripts and their age, the project that matches a connection, the name of a
// project made for another database, the similar-projects lists, the side an
// update goes to, the arguments of an instance on the right project, and
// writing a fetched schema script with its dated copy.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ddl/ddl_script.h"
#include "projects/connection_setup.h"
#include "projects/project.h"
#include "projects/project_store.h"

namespace dorvan::compare {

// "1d 2h 5m ago": the whole seconds between the file time and now as days,
// hours, minutes and seconds, each part only above 0 (the seconds also when
// nothing else is written), " ago" when the time lies in the past.
std::string AgeText(std::chrono::system_clock::time_point fileTime, std::chrono::system_clock::time_point now);
std::string AgeTextOfFile(const std::filesystem::path& file);

// The dated copies of a project's script ("MsSqlDdl_*.sql" in the folder),
// newest first, without names holding ".last.".
std::vector<std::string> HistoryFileNames(const std::filesystem::path& projectFolder);

// "Last DDL: " + file name + ", saved " + age text; "Last DDL: not found"
// when the file is missing.
std::string LastDdlLabel(const std::filesystem::path& ddlFn);

// The index of the first project with a name that matches a connection (the
// scratch project filled from a connection frame), else -1: a local-gateway
// project matches only a local-gateway connection; otherwise the URL, the
// user name and the stored password must be equal; server and database must
// agree.
int FindProjectForFrame(const std::vector<TProject>& projects, const TProject& scratch);

// The name of a project made for `newDatabase` from the open project: its
// name without its default database (not when that is empty), " - " and the
// new database, " - -" made " -". `unique` is applied last.
std::string NameForOtherDatabase(std::string_view openName, std::string_view openDefaultDatabase,
                                 std::string_view newDatabase);

// The project that stands for `database` on the open project's server: the
// first that matches (FindProjectForFrame), else a new one named by
// NameForOtherDatabase (made unique) and saved with the projects file.
// Answers its index.
int ProjectForOtherDatabase(TProjectStore& store, const TProject& open, std::string_view database);

// "Compare Projects" from the two connection frames, up to the comparison:
// what the window lends it.
class IConnectionsCheck {
 public:
  virtual ~IConnectionsCheck() = default;
  // The notice while a connection is tested ("Testing left connection",
  // "Testing right connection"); "" when the test is over.
  virtual void ShowTesting(const std::string& notice) = 0;
  // Tests one side's connection (get_databases); false when it failed, which
  // the test has said already. `values` may take the stored password form.
  virtual bool Test(bool sourceSide, TConnectionFrameValues& values) = 0;
  virtual bool TasksInProgress() = 0;
};

struct TConnectionsComparison {
  bool Started = false;
  // Why it did not start, for a message box; empty after a failed test.
  std::string Refusal;
  // The projects of the two connections (indices into the store).
  int Source = -1, Target = -1;
};

// Tests the source's connection, then the target's; a failure stops before
// anything is made. Then each connection's project is looked up
// (FindProjectForFrame), both before any is made; a connection that no
// project has gets a new one, "Project #1" for the source and "Project #2"
// for the target (made unique), and the projects file is saved.
TConnectionsComparison PrepareConnectionsComparison(TProjectStore& store, TConnectionFrameValues source,
                                                    TConnectionFrameValues target, IConnectionsCheck& check);

// One row of the project lists: the name, the default database and the server.
struct TProjectRow {
  std::string Caption, Database, Server;
};
// Rows for the names, in order; a name no project has gets empty columns.
std::vector<TProjectRow> ProjectRows(const std::vector<TProject>& projects, const std::vector<std::string>& names);

// The two lists of "Define similar projects".
struct TSimilarProjects {
  std::vector<TProjectRow> Selected;
  std::vector<TProjectRow> All;
};
// Selected: the similar-project names that name an existing project, in
// order. All: every other named project but the open one whose trimmed name
// is not among the similar names (any case).
TSimilarProjects InitSimilarProjects(const std::vector<TProject>& projects, std::string_view openProjectId,
                                     const std::vector<std::string>& similarNames);
// All, again: every named project but the open one and the selected captions
// (exact) that the word filter accepts on name + database + server.
std::vector<TProjectRow> FilterSimilarProjects(const std::vector<TProject>& projects, std::string_view openProjectId,
                                               const std::vector<TProjectRow>& selected, std::string_view filter);

// Which database an update goes to. The view shows the open project on the
// left unless "Inverse" is checked; an update goes to the side it points at.
enum class TUpdateTarget { OpenProject, RightProject };
TUpdateTarget UpdateTargetOf(bool towardsRightSide, bool inverse);

// The right script changed outside the program (checked when the main window
// becomes active again): its last-write time moved by 2 seconds or more; a
// move of one hour (more than 3598 and less than 3602 seconds, a clock shift)
// counts as none.
bool ScriptChangedOutside(std::filesystem::file_time_type remembered, std::filesystem::file_time_type current);

// The view's two files: the open project's script on the left, unless
// "Inverse" is checked.
struct TViewFiles {
  std::filesystem::path Left, Right;
};
TViewFiles ViewFiles(const std::filesystem::path& openProjectScript, const std::filesystem::path& rightScript,
                     bool inverse);

// The arguments that start another instance of the program on the right
// project: its name alone, which the new instance opens as its first
// argument. A name that the command line would read as a switch ("-x", "/x",
// "debug", "project=x") goes as "--project=" + name instead, so that it is
// still opened and never taken for an option. Always one argument vector
// element, never quoted: no shell reads it.
std::vector<std::string> RightInstanceArguments(std::string_view projectName);

// The schema script and its dated copy are written as the schema model writes them.
using ddl::WriteSchemaScript;

}  // namespace dorvan::compare
