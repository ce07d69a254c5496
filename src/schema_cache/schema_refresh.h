// Filling the schema cache from the gateway: the objects list in the
// background (get_db_objects on a request worker, applied on the
// user-interface thread), the schema script beside it (get_db_schema into
// MsSqlDdl.sql and its dated copy) and the columns of one table at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gateway_client/client_dataset.h"
#include "gateway_client/thread_cds.h"
#include "schema_cache/schema_cache.h"

namespace dorvan {

// How a background fetch ended.
enum class TFetchEnd { Done, Failed, Canceled, Stale };

// The failure of a finished request as the workspace shows it: "ExecuteSql: "
// + the error that escaped the request; empty when the request cycle already
// showed its own error or all went well. `failed` tells whether it failed.
std::string RequestFailure(const TClientDataSetK& cds, bool& failed);

// The finish step of an objects refresh: the answer replaces the lists (only
// the sections it holds) and Objects.ini is written. A failed request or an
// answer without "[objects]" changes neither; answers the failure text
// (empty on success; "-" stands for a failure already shown).
std::string FinishObjectsRefresh(TSchemaCache& cache, const TClientDataSetK& cds,
                                 const std::filesystem::path& objectsFile,
                                 const std::function<void(const std::string&)>& setDatabasesList = {});

// The finish step of a schema script fetch; the same answer as FinishObjectsRefresh.
std::string FinishScriptFetch(const TClientDataSetK& cds, const std::filesystem::path& scriptFile,
                              std::chrono::system_clock::time_point now);

// The statement that reads a table's columns: "select * from [name] where 1=2 ".
std::string TableFieldsSql(std::string_view table);
// After that statement ran on the dataset: its columns replace the table's
// field entries and Objects.ini is written. False (nothing changed) when
// the request failed.
bool ApplyTableFields(TSchemaCache& cache, const TClientDataSetK& cds, std::string_view table,
                      const std::filesystem::path& objectsFile);

// Reads the columns of one table or view ("select * from [name] where 1=2 "
// on the dataset, at once), replaces its field entries and writes
// Objects.ini. A failed request changes nothing; false then.
bool RefreshTableFields(TSchemaCache& cache, TClientDataSetK& cds, std::string_view table,
                        const std::filesystem::path& objectsFile);

// The background refresh of one cache: at most one objects request and one
// schema script request at a time. An answer that arrives after the cache was
// emptied (the project changed) is dropped as Stale.
class TSchemaRefresh {
 public:
  using TDone = std::function<void(TFetchEnd end, const std::string& failure)>;

  TSchemaRefresh(TSchemaCache& cache, TCdsWorkers& workers) : cache_(cache), workers_(workers) {}

  bool ObjectsRunning() const { return objects_ && objects_->Running(); }
  bool ScriptRunning() const { return script_ && script_->Running(); }

  // False when an objects request runs already. `done` runs on the
  // user-interface thread after the lists and the file were updated.
  bool StartObjects(std::unique_ptr<TClientDataSetK> cds, std::filesystem::path objectsFile, TDone done,
                    std::function<void(const std::string&)> setDatabasesList = {},
                    std::weak_ptr<const void> context = {});
  bool StartScript(std::unique_ptr<TClientDataSetK> cds, std::filesystem::path scriptFile, TDone done,
                   std::weak_ptr<const void> context = {});
  // The workers, for the task list's cancel.
  std::shared_ptr<TThreadCds> ObjectsWorker() const { return objects_; }
  std::shared_ptr<TThreadCds> ScriptWorker() const { return script_; }

 private:
  TSchemaCache& cache_;
  TCdsWorkers& workers_;
  std::shared_ptr<TThreadCds> objects_;
  std::shared_ptr<TThreadCds> script_;
};

}  // namespace dorvan
