#include "cli_schema.h"

#include <chrono>
#include <filesystem>
#include <iostream>

#include "diagram/schema_diagram.h"
#include "gateway_client/gateway_session.h"
#include "projects/project_details.h"
#include "schema_cache/schema_cache.h"
#include "schema_cache/schema_refresh.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::cli {

namespace {

// The folder of the stored project of --project; empty without one.
std::filesystem::path ProjectFolder(const TCliRun& r) {
  const std::filesystem::path folder = r.session.SettingsFolder;
  if (folder.empty() || folder.parent_path().filename() != kProjectsFolderName) return {};
  return folder;
}

// The objects answer into the cache; with a stored project its Objects.ini
// is read first and written again, as the workbench's refresh does.
void RefreshObjectsCache(TCliRun& r, TSchemaCache& cache, const std::filesystem::path& folder) {
  cache.Notifier = &r.notifier;
  const std::string answer = r.session.DatabaseObjects();
  if (folder.empty()) {
    TObjectsAnswer objects = ReadObjectsAnswer(SplitTextLines(answer));
    if (!objects.HasObjects) throw TSchemaFetchError(std::string(kNoObjectsSectionMessage));
    cache.Apply(std::move(objects));
    return;
  }
  const std::filesystem::path objectsFile = folder / "Objects.ini";
  cache.LoadObjectsFile(objectsFile);
  ApplyObjectsAnswer(cache, answer, objectsFile);
}

}  // namespace

int RefreshObjects(TCliRun& r) {
  // The files belong to a stored project: its folder is where --project
  // points the dataset's own files.
  const std::filesystem::path folder = ProjectFolder(r);
  if (folder.empty()) return Fail("refresh-objects needs --project NAME");
  TSchemaCache cache;

  TGatewaySession script(r.session.Settings());
  script.SetNotifier(&r.notifier);

  // A failure goes on to the mode runner, which shows it.
  RefreshObjectsCache(r, cache, folder);
  const std::string ddl = script.DatabaseScript();
  if (ddl.empty()) return 1;
  SaveSchemaScript(ddl, folder / "MsSqlDdl.sql", std::chrono::system_clock::now());
  std::cout << cache.Objects.size() << std::endl;
  return 0;
}

int DiagramMode(TCliRun& r) {
  std::vector<std::string> tables;
  bool views = false;
  std::string file;
  for (size_t i = 0; i < r.args.size(); ++i) {
    const std::string& a = r.args[i];
    if (a == "--views") {
      views = true;
    } else if (a == "--tables" || StartsWith(a, "--tables=")) {
      std::string list = a == "--tables" ? (i + 1 < r.args.size() ? r.args[++i] : "") : a.substr(9);
      for (std::string& name : Split(list, ","))
        if (!Trim(name).empty()) tables.push_back(Trim(name));
      if (tables.empty()) return Fail("diagram: --tables needs table names separated by \",\"");
    } else if (StartsWith(a, "--")) {
      return Fail("unknown diagram option " + a + " (see --help)");
    } else if (file.empty()) {
      file = a;
    } else {
      return Fail("diagram needs one FILE.svg");
    }
  }
  if (file.empty()) return Fail("diagram needs [--tables T1,T2,...] [--views] FILE.svg");

  TSchemaCache cache;
  RefreshObjectsCache(r, cache, ProjectFolder(r));
  TSchemaDiagram diagram = DiagramOfCache(cache, views, tables);
  if (!diagram.ForeignKeysKnown)
    r.notifier.ShowWarning(
        "this gateway does not send foreign keys: the diagram shows the tables without arrows "
        "(a newer gateway sends them)");

  if (tables.empty() && diagram.Tables.size() > kDiagramAskAbove) {
    // Too many to read at once, and no one here to ask: the largest group
    // joined by foreign keys, and what was left out.
    const std::string count = std::to_string(diagram.Tables.size()) + " tables are more than " +
                              std::to_string(kDiagramAskAbove) + " for one diagram";
    const std::vector<std::string> group = LargestConnectedGroup(diagram);
    if (group.size() < 2)
      return Fail(count + ", and no foreign keys join any of them: choose the tables with --tables T1,T2,...");
    TSchemaDiagram shown = DiagramSubset(diagram, group);
    std::vector<std::string> left;
    for (const auto& t : diagram.Tables) {
      bool in = false;
      for (const auto& s : shown.Tables) in = in || s.Name == t.Name;
      if (!in) left.push_back(t.Name);
    }
    r.notifier.ShowWarning(count + ": it shows the largest group joined by foreign keys (" +
                           std::to_string(group.size()) + " tables). Left out: " + Join(left, ", ") +
                           ". Choose the tables with --tables T1,T2,...");
    diagram = std::move(shown);
  }

  size_t arrows = 0;
  for (const auto& e : diagram.Edges) arrows += e.Columns.size();
  WriteFileBytes(file, DiagramSvg(diagram));
  std::cout << "tables: " << diagram.Tables.size() << ", foreign keys: " << diagram.Edges.size()
            << ", arrows: " << arrows << std::endl;
  return 0;
}

}  // namespace dorvan::cli
