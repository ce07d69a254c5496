// Filling the schema cache from the gateway: the objects list in the
// background (get_db_objects on a worker, applied on the user-interface
// thread), the schema script beside it (get_db_schema into MsSqlDdl.sql and
// its dated copy) and the columns of one table.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gateway_client/gateway_session.h"
#include "schema_cache/schema_cache.h"
#include "util/workers.h"

namespace dorvan {

// How a background fetch ended.
enum class TFetchEnd { Done, Failed, Canceled, Stale };

// What went wrong with an answer that came (it holds no objects list) or
// with writing what it brought; the text is the one the user is shown.
class TSchemaFetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The failure of a session's work as the workspace shows it. A failed
// request is shown at once through the session's notifier (as
// ShowGatewayError shows it) and answers ""; anything else that went wrong
// after its answer came answers "ExecuteSql: " + its text, for the caller to show.
std::string ShowRequestFailure(const TGatewaySession& session, std::exception_ptr error);

// An objects answer (get_db_objects) into the cache: it replaces the lists
// (only the sections it holds) and Objects.ini is written. An answer without
// "[objects]" changes nothing. Throws TSchemaFetchError.
void ApplyObjectsAnswer(TSchemaCache& cache, const std::string& answer, const std::filesystem::path& objectsFile,
                        const std::function<void(const std::string&)>& setDatabasesList = {});

// A schema script (get_db_schema) into the script file and its dated copy.
// Throws TSchemaFetchError.
void SaveSchemaScript(const std::string& script, const std::filesystem::path& scriptFile,
                      std::chrono::system_clock::time_point now);

// The statement that reads a table's columns: "select * from [name] where 1=2 ".
std::string TableFieldsSql(std::string_view table);
// The columns of that statement's result replace the table's field entries
// and Objects.ini is written.
void ApplyTableFields(TSchemaCache& cache, const TDataSet& columns, std::string_view table,
                      const std::filesystem::path& objectsFile);

// Reads the columns of one table or view through the session, at once, and
// applies them. A failed request throws its TGatewayError and changes nothing.
void RefreshTableFields(TSchemaCache& cache, TGatewaySession& session, std::string_view table,
                        const std::filesystem::path& objectsFile);

// The background refresh of one cache: at most one objects request and one
// schema script request at a time. An answer that arrives after the cache was
// emptied (the project changed) is dropped as Stale.
class TSchemaRefresh {
 public:
  // `failure` is what the caller shows: empty when there is nothing to show
  // or the failed request was shown already.
  using TDone = std::function<void(TFetchEnd end, const std::string& failure)>;

  TSchemaRefresh(TSchemaCache& cache, TWorkers& workers) : cache_(cache), workers_(workers) {}

  bool ObjectsRunning() const { return objects_ && objects_->Running(); }
  bool ScriptRunning() const { return script_ && script_->Running(); }

  // False when an objects request runs already. `done` runs on the
  // user-interface thread after the lists and the file were updated.
  bool StartObjects(std::unique_ptr<TGatewaySession> session, std::filesystem::path objectsFile, TDone done,
                    std::function<void(const std::string&)> setDatabasesList = {},
                    std::weak_ptr<const void> context = {});
  bool StartScript(std::unique_ptr<TGatewaySession> session, std::filesystem::path scriptFile, TDone done,
                   std::weak_ptr<const void> context = {});
  // The runs, for the task list's cancel and for waiting.
  std::shared_ptr<TWork> ObjectsWorker() const { return objects_; }
  std::shared_ptr<TWork> ScriptWorker() const { return script_; }

 private:
  // The handlers of a fetch whose answer `apply` takes on the user-interface
  // thread; it answers false when the answer brought nothing to apply.
  TResultHandlers<std::string> Handlers(const std::shared_ptr<TGatewaySession>& session, TDone done,
                                        std::function<bool(const std::string&)> apply,
                                        std::weak_ptr<const void> context);

  TSchemaCache& cache_;
  TWorkers& workers_;
  std::shared_ptr<TWork> objects_;
  std::shared_ptr<TWork> script_;
};

}  // namespace dorvan
