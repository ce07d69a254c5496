#include "object_browser/object_browser.h"

#include <system_error>

#include "object_browser/object_list.h"
#include "schema_cache/schema_names.h"
#include "util/text.h"

namespace dorvan {

TObjectBrowser::TObjectBrowser(TCdsWorkers& workers, TTaskList& tasks, INotifier& notifier, TNewDataset newDataset)
    : workers_(workers), tasks_(tasks), notifier_(notifier), newDataset_(std::move(newDataset)),
      refresh_(cache_, workers) {
  cache_.Notifier = &notifier_;
  cache_.Notice = [this](const std::string& text) { Notice(text); };
}

TObjectBrowser::~TObjectBrowser() = default;

void TObjectBrowser::Notice(const std::string& text) {
  // Cutting the script takes a moment at most: no notice for it.
  if (text == "splitting") return;
  if (OnNotice) OnNotice(text);
}

void TObjectBrowser::Changed() {
  if (OnCacheChanged) OnCacheChanged();
}

int TObjectBrowser::AddTask(const std::string& text, const char* group, const std::shared_ptr<TThreadCds>& worker) {
  return tasks_.AddTask(text, group, WorkerTaskHandle(worker));
}

void TObjectBrowser::OpenProject(const TObjectBrowserProject& project) {
  cache_.Clear();
  fieldsTried_.clear();
  project_ = project;
  std::error_code ec;
  if (std::filesystem::exists(project_.ObjectsFile, ec)) {
    cache_.LoadObjectsFile(project_.ObjectsFile);
    Changed();
    // A cache without its schema script (lost, or never fetched): the script
    // is fetched on its own; object texts and the comparison need it.
    if (!std::filesystem::exists(project_.ScriptFile, ec)) RefreshScript();
  } else {
    Changed();
    RefreshCache();
  }
}

void TObjectBrowser::CloseProject() {
  cache_.Clear();
  fieldsTried_.clear();
  project_ = {};
  Changed();
}

bool TObjectBrowser::RefreshCache() {
  if (Refreshing()) {
    Notice("already refreshing cache");
    return false;
  }
  if (!HasProject()) return false;
  auto taskId = std::make_shared<int>(0);
  const bool started = refresh_.StartObjects(
      newDataset_(), project_.ObjectsFile,
      [this, taskId](TFetchEnd end, const std::string& failure) {
        tasks_.ClearTaskById(*taskId);
        if (end == TFetchEnd::Failed && !failure.empty()) notifier_.ShowError(failure);
        lastRefreshDone_ = end == TFetchEnd::Done;
        if (end == TFetchEnd::Done) Changed();
        if (OnRefreshEnded) OnRefreshEnded();
      },
      [this](const std::string& databases) {
        if (OnDatabasesList) OnDatabasesList(databases);
      },
      alive_);
  if (started) *taskId = AddTask("Refreshing cache", task_group::kSchemaRefresh, refresh_.ObjectsWorker());
  RefreshScript();
  return started;
}

bool TObjectBrowser::RefreshCacheAndWait() {
  if (!RefreshCache()) return false;
  lastRefreshDone_ = false;
  if (auto worker = refresh_.ObjectsWorker()) workers_.Wait(*worker);
  return lastRefreshDone_;
}

bool TObjectBrowser::RefreshScript() {
  if (!HasProject() || ScriptRefreshing()) return false;
  auto taskId = std::make_shared<int>(0);
  const bool started = refresh_.StartScript(
      newDataset_(), project_.ScriptFile,
      [this, taskId](TFetchEnd end, const std::string& failure) {
        tasks_.ClearTaskById(*taskId);
        if (end == TFetchEnd::Failed && !failure.empty()) notifier_.ShowError(failure);
        if (end == TFetchEnd::Done) Changed();
        if (OnRefreshEnded) OnRefreshEnded();
      },
      alive_);
  if (started) *taskId = AddTask("Generating schema...", task_group::kCompareInternal, refresh_.ScriptWorker());
  return started;
}

bool TObjectBrowser::FetchFieldsIfMissing(std::string_view name) {
  const TDatabaseObject* o = cache_.FindObject(name);
  if (!o || !HasFields(o->ObjectType) || !cache_.FieldsOfTable(o->ObjectName).empty()) return false;
  const std::string table = o->ObjectName;
  if (!fieldsTried_.insert(ToLower(table)).second) return false;
  Notice("Retrieving fields from server");
  auto cds = newDataset_();
  cds->MssqlCommandText = TableFieldsSql(table);
  const unsigned generation = cache_.Generation();
  auto taskId = std::make_shared<int>(0);
  TCdsHandlers h;
  h.Context = alive_;
  h.OnFinish = [this, generation, table, taskId](std::unique_ptr<TClientDataSetK> ds) {
    tasks_.ClearTaskById(*taskId);
    if (cache_.Generation() != generation) return;
    if (ApplyTableFields(cache_, *ds, table, project_.ObjectsFile)) Changed();
  };
  h.OnCancel = [this, taskId](TThreadCds&) { tasks_.ClearTaskById(*taskId); };
  auto worker = workers_.Start(std::move(cds), TCdsMode::CDS_OpenResultSet, std::move(h));
  *taskId = AddTask("Retrieving fields", task_group::kSchemaRefresh, worker);
  return true;
}

bool TObjectBrowser::RetrieveFields(std::string_view name) {
  const TDatabaseObject* o = cache_.FindObject(name);
  if (!o || !HasFields(o->ObjectType) || !HasProject()) return false;
  const std::string table = o->ObjectName;
  Notice("Retrieving fields from server");
  auto cds = newDataset_();
  cds->MssqlCommandText = TableFieldsSql(table);
  auto ds = workers_.RunAndWait(std::move(cds), TCdsMode::CDS_OpenResultSet);
  if (!ds || !ApplyTableFields(cache_, *ds, table, project_.ObjectsFile)) return false;
  Changed();
  return true;
}

std::string TObjectBrowser::ObjectText(std::string_view name) {
  if (!HasProject()) return {};
  return cache_.GetObjectText(project_.ScriptFile, name);
}

std::string TObjectBrowser::ObjectScript(std::string_view name) {
  if (!HasProject()) return {};
  return cache_.GetObjectScript(project_.ScriptFile, name, true);
}

bool TObjectBrowser::ScriptExists() const {
  std::error_code ec;
  return HasProject() && std::filesystem::exists(project_.ScriptFile, ec);
}

}  // namespace dorvan
