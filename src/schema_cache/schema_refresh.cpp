#include "schema_cache/schema_refresh.h"

#include <stdexcept>
#include <utility>

#include "dataset/dataset_types.h"
#include "ddl/ddl_script.h"
#include "schema_cache/schema_names.h"
#include "sql/quoting.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {

std::string RequestFailure(const TClientDataSetK& cds, bool& failed) {
  failed = cds.Failed();
  // A failed request was shown as it failed; what the run threw was not.
  return cds.FailedWith<TDatasetRunError>() ? "ExecuteSql: " + cds.FailureText() : std::string();
}

std::string FinishObjectsRefresh(TSchemaCache& cache, const TClientDataSetK& cds,
                                 const std::filesystem::path& objectsFile,
                                 const std::function<void(const std::string&)>& setDatabasesList) {
  bool failed = false;
  std::string failure = RequestFailure(cds, failed);
  if (failed) return failure.empty() ? "-" : failure;
  TObjectsAnswer answer = ReadObjectsAnswer(SplitTextLines(cds.AnswerText()));
  if (!answer.HasObjects) return "ExecuteSql: " + std::string(kNoObjectsSectionMessage);
  cache.Apply(std::move(answer), setDatabasesList);
  if (!cache.SaveObjectsFile(objectsFile)) return "Cannot write " + objectsFile.string();
  return {};
}

std::string FinishScriptFetch(const TClientDataSetK& cds, const std::filesystem::path& scriptFile,
                              std::chrono::system_clock::time_point now) {
  bool failed = false;
  std::string failure = RequestFailure(cds, failed);
  if (failed || cds.AnswerText().empty()) return failure.empty() ? "-" : failure;
  try {
    ddl::WriteSchemaScript(scriptFile, cds.AnswerText(), now);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

std::string TableFieldsSql(std::string_view table) { return "select * from " + sql::QuoteName(table) + " where 1=2 "; }

bool ApplyTableFields(TSchemaCache& cache, const TClientDataSetK& cds, std::string_view table,
                      const std::filesystem::path& objectsFile) {
  bool failed = false;
  RequestFailure(cds, failed);
  if (failed) return false;
  std::vector<std::pair<std::string, std::string>> columns;
  for (int i = 0; i < cds.FieldCount(); ++i) {
    const TFieldDef& f = cds.Field(i);
    columns.emplace_back(f.name, DataTypeToString(f.type));
  }
  cache.ReplaceTableFields(Unbracket(table), columns);
  cache.SaveObjectsFile(objectsFile);
  return true;
}

bool RefreshTableFields(TSchemaCache& cache, TClientDataSetK& cds, std::string_view table,
                        const std::filesystem::path& objectsFile) {
  cds.MssqlCommandText = TableFieldsSql(table);
  if (!cds.WebApp_OpenResultSet()) return false;
  return ApplyTableFields(cache, cds, table, objectsFile);
}

bool TSchemaRefresh::StartObjects(std::unique_ptr<TClientDataSetK> cds, std::filesystem::path objectsFile, TDone done,
                                  std::function<void(const std::string&)> setDatabasesList,
                                  std::weak_ptr<const void> context) {
  if (ObjectsRunning()) return false;
  const unsigned generation = cache_.Generation();
  TCdsHandlers h;
  h.Context = context;
  h.OnFinish = [this, generation, file = std::move(objectsFile), done, setDatabasesList](
                   std::unique_ptr<TClientDataSetK> ds) {
    if (cache_.Generation() != generation) {
      if (done) done(TFetchEnd::Stale, {});
      return;
    }
    std::string failure = FinishObjectsRefresh(cache_, *ds, file, setDatabasesList);
    if (done) done(failure.empty() ? TFetchEnd::Done : TFetchEnd::Failed, failure == "-" ? std::string() : failure);
  };
  h.OnCancel = [done](TThreadCds&) {
    if (done) done(TFetchEnd::Canceled, {});
  };
  objects_ = workers_.Start(std::move(cds), TCdsMode::CDS_GetDatabaseObjects, std::move(h));
  return true;
}

bool TSchemaRefresh::StartScript(std::unique_ptr<TClientDataSetK> cds, std::filesystem::path scriptFile, TDone done,
                                 std::weak_ptr<const void> context) {
  if (ScriptRunning()) return false;
  const unsigned generation = cache_.Generation();
  TCdsHandlers h;
  h.Context = context;
  h.OnFinish = [this, generation, file = std::move(scriptFile), done](std::unique_ptr<TClientDataSetK> ds) {
    if (cache_.Generation() != generation) {
      if (done) done(TFetchEnd::Stale, {});
      return;
    }
    std::string failure = FinishScriptFetch(*ds, file, std::chrono::system_clock::now());
    if (done) done(failure.empty() ? TFetchEnd::Done : TFetchEnd::Failed, failure == "-" ? std::string() : failure);
  };
  h.OnCancel = [done](TThreadCds&) {
    if (done) done(TFetchEnd::Canceled, {});
  };
  script_ = workers_.Start(std::move(cds), TCdsMode::CDS_GetDatabaseDDL, std::move(h));
  return true;
}

}  // namespace dorvan
