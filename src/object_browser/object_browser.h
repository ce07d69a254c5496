// TObjectBrowser: the schema cache of the open project with its refreshes,
// as the main window's object panels use it. It holds the cache, knows the
// project's files, registers its background requests in the task list and
// tells its listener when the lists changed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "gateway_client/gateway_session.h"
#include "schema_cache/schema_cache.h"
#include "schema_cache/schema_refresh.h"
#include "util/notifier.h"
#include "util/workers.h"
#include "workspace/task_list.h"

namespace dorvan {

// The files of the open project the browser works with.
struct TObjectBrowserProject {
  std::string ProjectId;
  std::string DatabaseId;
  std::filesystem::path ProjectFolder;
  std::filesystem::path ObjectsFile;  // Objects.ini
  std::filesystem::path ScriptFile;   // MsSqlDdl.sql
  std::filesystem::path SpHistoryFile;  // Sp.log
  bool PhpGateway = false;
};

// Whether a batch may change the structure the object cache lists: create,
// alter or drop of anything, sp_rename, select ... into. Comments and
// strings do not count; a false alarm costs one refresh.
bool MayChangeSchema(std::string_view sql);

class TObjectBrowser {
 public:
  // A new session with the open project's connection.
  using TNewSession = std::function<std::unique_ptr<TGatewaySession>()>;

  TObjectBrowser(TWorkers& workers, TTaskList& tasks, INotifier& notifier, TNewSession newSession);
  ~TObjectBrowser();
  TObjectBrowser(const TObjectBrowser&) = delete;
  TObjectBrowser& operator=(const TObjectBrowser&) = delete;

  TSchemaCache& Cache() { return cache_; }
  const TObjectBrowserProject& Project() const { return project_; }
  bool HasProject() const { return !project_.ProjectId.empty(); }

  // After the lists changed (a project opened or closed, a refresh, fields read).
  std::function<void()> OnCacheChanged;
  // After a refresh ended (also when it failed or was cancelled): the
  // "Refresh" buttons are enabled again.
  std::function<void()> OnRefreshEnded;
  // Transient notices ("Retrieving fields from server", ...).
  std::function<void(const std::string&)> OnNotice;
  // The databases section of an objects answer.
  std::function<void(const std::string&)> OnDatabasesList;

  // Opening a project loads Objects.ini when it exists and otherwise
  // starts the refresh; closing empties the lists.
  void OpenProject(const TObjectBrowserProject& project);
  void CloseProject();

  // The objects list and the schema script in the background (tasks
  // "Refreshing cache" and "Generating schema..."). False with the notice
  // "already refreshing cache" while one runs.
  bool RefreshCache();
  // The workbench itself changed the structure (a table made or altered, a
  // key, a compare update, a DDL statement run): the lists are refreshed
  // now, or once more right after the refresh that runs, which may have read
  // them before the change. No notice.
  void SchemaChanged();
  bool Refreshing() const { return refresh_.ObjectsRunning(); }
  // Whether the last objects refresh that ended read the lists (false when
  // none ended yet, or it failed or was cancelled).
  bool LastRefreshDone() const { return lastRefreshDone_; }
  // RefreshCache, then waiting (the user-interface work runs meanwhile)
  // until the objects list arrived; for callers that changed the structure
  // and read the cache next. True when the lists were refreshed.
  bool RefreshCacheAndWait();
  // Only the schema script (the "DDL Script" panel's Refresh).
  bool RefreshScript();
  bool ScriptRefreshing() const { return refresh_.ScriptRunning(); }

  // The fields of a table or view the cache has none of are read once per
  // object, in the background; OnCacheChanged follows. False when nothing
  // was started (not a table or view, fields known, tried already).
  bool FetchFieldsIfMissing(std::string_view name);
  // "Retrieve Fields": read them again now (a table or view), waiting.
  bool RetrieveFields(std::string_view name);

  // The object's text from the schema script and its script for an editor.
  std::string ObjectText(std::string_view name);
  std::string ObjectScript(std::string_view name);
  bool ScriptExists() const;

 private:
  void Notice(const std::string& text);
  void Changed();
  int AddTask(const std::string& text, const char* group, const std::shared_ptr<TWork>& work);
  // Reads a table's columns on a worker; `applied` runs after they replaced
  // the cache's entries, `ended` once the run is over whatever its end.
  std::shared_ptr<TWork> StartFieldsFetch(const std::string& table, std::function<bool()> stillWanted,
                                          std::function<void()> applied, std::function<void()> ended);

  TWorkers& workers_;
  TTaskList& tasks_;
  INotifier& notifier_;
  TNewSession newSession_;
  TSchemaCache cache_;
  TSchemaRefresh refresh_;
  TObjectBrowserProject project_;
  std::set<std::string> fieldsTried_;
  bool lastRefreshDone_ = false;
  bool refreshAgain_ = false;  // SchemaChanged during a refresh
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace dorvan
