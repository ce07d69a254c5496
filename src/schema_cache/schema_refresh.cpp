/*
 * Moves gateway answers into the schema cache and its files: helpers apply an objects answer,
 * write a schema script or read a table's columns, while TSchemaRefresh runs get_db_objects and
 * get_db_schema on workers. Both start methods share Handlers, which records the cache's
 * Generation at start and reports Stale when Clear ran in between, so an answer for an earlier
 * project is not applied. Apply callbacks fail by throwing TSchemaFetchError or returning false.
 */
#include "schema_cache/schema_refresh.h"

#include <utility>

#include "dataset/dataset_types.h"
#include "ddl/ddl_script.h"
#include "gateway_client/session_work.h"
#include "schema_cache/schema_names.h"
#include "sql/quoting.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {

std::string ShowRequestFailure(const TGatewaySession& session, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TGatewayError& e) {
    // A request whose send failed is shown here at once and answered with "", so the caller does
    // not show it twice.
    if (!session.LastSendFailed()) return "ExecuteSql: " + std::string(e.what());
    ShowGatewayError(session.Notifier(), e);
    return {};
  } catch (const std::exception& e) {
    return "ExecuteSql: " + std::string(e.what());
  }
}

void ApplyObjectsAnswer(TSchemaCache& cache, const std::string& answer, const std::filesystem::path& objectsFile,
                        const std::function<void(const std::string&)>& setDatabasesList) {
  TObjectsAnswer objects = ReadObjectsAnswer(SplitTextLines(answer));
  // This check comes before Apply, so an answer without an objects list leaves the cache and the
  // file as they were.
  if (!objects.HasObjects) throw TSchemaFetchError("ExecuteSql: " + std::string(kNoObjectsSectionMessage));
  cache.Apply(std::move(objects), setDatabasesList);
  // The lists are already replaced when writing fails; the error names the file while memory keeps
  // the new answer.
  if (!cache.SaveObjectsFile(objectsFile)) throw TSchemaFetchError("Cannot write " + objectsFile.string());
}

void SaveSchemaScript(const std::string& script, const std::filesystem::path& scriptFile,
                      std::chrono::system_clock::time_point now) {
  try {
    ddl::WriteSchemaScript(scriptFile, script, now);
  } catch (const std::exception& e) {
    // The original exception stays nested inside the TSchemaFetchError, so Handlers, which catches
    // only that type, turns any write failure into Failed with its text.
    std::throw_with_nested(TSchemaFetchError(e.what()));
  }
}

// "where 1=2" matches no rows, so the result carries only the column definitions.
std::string TableFieldsSql(std::string_view table) { return "select * from " + sql::QuoteName(table) + " where 1=2 "; }

void ApplyTableFields(TSchemaCache& cache, const TDataSet& columns, std::string_view table,
                      const std::filesystem::path& objectsFile) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (int i = 0; i < columns.FieldCount(); ++i) {
    const TFieldDef& f = columns.Field(i);
    fields.emplace_back(f.name, DataTypeToString(f.type));
  }
  cache.ReplaceTableFields(Unbracket(table), fields);
  cache.SaveObjectsFile(objectsFile);
}

void RefreshTableFields(TSchemaCache& cache, TGatewaySession& session, std::string_view table,
                        const std::filesystem::path& objectsFile) {
  TDataSet columns;
  columns.SetNotifier(session.Notifier());
  session.OpenSql(TableFieldsSql(table), columns);
  ApplyTableFields(cache, columns, table, objectsFile);
}

TResultHandlers<std::string> TSchemaRefresh::Handlers(const std::shared_ptr<TGatewaySession>& session, TDone done,
                                                      std::function<bool(const std::string&)> apply,
                                                      std::weak_ptr<const void> context) {
  const unsigned generation = cache_.Generation();
  auto end = [this, generation, done](TFetchEnd fetchEnd, const std::string& failure) {
    if (!done) return;
    // A failure that arrives after a Clear becomes Stale with no text, so no error is shown for a
    // project no longer open.
    if (cache_.Generation() != generation) done(TFetchEnd::Stale, {});
    else done(fetchEnd, failure);
  };
  TResultHandlers<std::string> h;
  h.Context = std::move(context);
  h.OnDone = [this, generation, end, apply = std::move(apply)](std::string answer) {
    if (cache_.Generation() != generation) return end(TFetchEnd::Stale, {});
    bool applied = false;
    try {
      applied = apply(answer);
    } catch (const TSchemaFetchError& e) {
      return end(TFetchEnd::Failed, e.what());
    }
    // An apply that returns false, such as for an empty script, ends as Failed with no text:
    // nothing was applied and nothing is to be shown.
    end(applied ? TFetchEnd::Done : TFetchEnd::Failed, {});
  };
  h.OnError = [end, session](std::exception_ptr error) { end(TFetchEnd::Failed, ShowRequestFailure(*session, error)); };
  h.OnCancel = [done] {
    if (done) done(TFetchEnd::Canceled, {});
  };
  return h;
}

bool TSchemaRefresh::StartObjects(std::unique_ptr<TGatewaySession> session, std::filesystem::path objectsFile,
                                  TDone done, std::function<void(const std::string&)> setDatabasesList,
                                  std::weak_ptr<const void> context) {
  // A second request while one runs is refused, not queued; the session passed in is then
  // destroyed with the parameter.
  if (ObjectsRunning()) return false;
  std::shared_ptr<TGatewaySession> shared = std::move(session);
  auto apply = [this, file = std::move(objectsFile), setDatabasesList](const std::string& answer) {
    ApplyObjectsAnswer(cache_, answer, file, setDatabasesList);
    return true;
  };
  objects_ = StartSessionWork(workers_, "get_db_objects", shared,
                              [](TGatewaySession& s) { return s.DatabaseObjects(); },
                              Handlers(shared, std::move(done), std::move(apply), std::move(context)));
  return true;
}

bool TSchemaRefresh::StartScript(std::unique_ptr<TGatewaySession> session, std::filesystem::path scriptFile,
                                 TDone done, std::weak_ptr<const void> context) {
  if (ScriptRunning()) return false;
  std::shared_ptr<TGatewaySession> shared = std::move(session);
  auto apply = [file = std::move(scriptFile)](const std::string& script) {
    // An empty answer brings no script: the one on disk stays.
    if (script.empty()) return false;
    SaveSchemaScript(script, file, std::chrono::system_clock::now());
    return true;
  };
  script_ = StartSessionWork(workers_, "get_db_schema", shared,
                             [](TGatewaySession& s) { return s.DatabaseScript(); },
                             Handlers(shared, std::move(done), std::move(apply), std::move(context)));
  return true;
}

}  // namespace dorvan
