/*
 * Keeps the schema cache of the open project in step with the server and answers object texts from
 * it. Refreshes of the object list and of the schema script run on workers through refresh_. Each
 * refresh is listed as a task that its end callback clears. Fields of single tables are fetched
 * through StartFieldsFetch. Results reach callers through OnNotice, OnCacheChanged, OnRefreshEnded
 * and OnDatabasesList, and alive_ is passed as context to each worker job.
 */
#include "object_browser/object_browser.h"

#include <system_error>
#include <utility>

#include "gateway_client/session_work.h"
#include "object_browser/object_list.h"
#include "schema_cache/schema_names.h"
#include "sql/lexer.h"
#include "util/text.h"

namespace dorvan {

bool MayChangeSchema(std::string_view sql) {
  sql::Lexer lexer(sql);
  sql::Token t{};
  std::string_view previous;  // the word before, for "insert into" and "merge into"
  while (lexer.NextSignificant(t)) {
    // Any token that is not a word clears previous, so only adjacent words pair up.
    if (t.kind != sql::TokenKind::kWord) {
      previous = {};
      continue;
    }
    const std::string_view word = sql::TokenText(sql, t);
    // These words count wherever they appear as words, not only at the start of a statement.
    for (std::string_view verb : {"create", "alter", "drop", "sp_rename"})
      if (IEquals(word, verb)) return true;
    // INTO after anything other than INSERT or MERGE is taken as creating a table. Example:
    // "insert into t values (1)" gives false, while "select a into t from s" has "a" before into
    // and gives true.
    if (IEquals(word, "into") && !IEquals(previous, "insert") && !IEquals(previous, "merge")) return true;
    previous = word;
  }
  return false;
}

TObjectBrowser::TObjectBrowser(TWorkers& workers, TTaskList& tasks, INotifier& notifier, TNewSession newSession)
    : workers_(workers), tasks_(tasks), notifier_(notifier), newSession_(std::move(newSession)),
      refresh_(cache_, workers) {
  // The cache's notices go through Notice, so the splitting notice is filtered out.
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

int TObjectBrowser::AddTask(const std::string& text, const char* group, const std::shared_ptr<TWork>& work) {
  return tasks_.AddTask(text, group, WorkerTaskHandle(work));
}

void TObjectBrowser::OpenProject(const TObjectBrowserProject& project) {
  cache_.Clear();
  // fieldsTried_ is cleared along with the cache, so tables of the new project may be fetched.
  fieldsTried_.clear();
  project_ = project;
  std::error_code ec;
  if (std::filesystem::exists(project_.ObjectsFile, ec)) {
    cache_.LoadObjectsFile(project_.ObjectsFile);
    // A cache file on disk is shown at once, without contacting the server.
    Changed();
    // A cache without its schema script (lost, or never fetched): the script
    // is fetched on its own; object texts and the comparison need it.
    if (!std::filesystem::exists(project_.ScriptFile, ec)) RefreshScript();
  } else {
    // Changed comes before the refresh, so the view empties while the fetch runs.
    Changed();
    RefreshCache();
  }
}

void TObjectBrowser::CloseProject() {
  // Clearing refreshAgain_ stops a refresh that is still running from starting another one for the
  // closed project.
  refreshAgain_ = false;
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
  // The task id is set only after StartObjects returns, so the callback reads it through a shared
  // pointer rather than a captured copy.
  auto taskId = std::make_shared<int>(0);
  const bool started = refresh_.StartObjects(
      newSession_(), project_.ObjectsFile,
      [this, taskId](TFetchEnd end, const std::string& failure) {
        tasks_.ClearTaskById(*taskId);
        if (end == TFetchEnd::Failed && !failure.empty()) notifier_.ShowError(failure);
        lastRefreshDone_ = end == TFetchEnd::Done;
        if (end == TFetchEnd::Done) {
          // Only a completed refresh resets the tried set; a failed one keeps it.
          fieldsTried_.clear();  // a table's columns may be read again
          Changed();
        }
        if (OnRefreshEnded) OnRefreshEnded();
        // Any number of SchemaChanged calls during this refresh start exactly one more refresh.
        if (std::exchange(refreshAgain_, false)) RefreshCache();
      },
      [this](const std::string& databases) {
        if (OnDatabasesList) OnDatabasesList(databases);
      },
      alive_);
  if (started) *taskId = AddTask("Refreshing cache", task_group::kSchemaRefresh, refresh_.ObjectsWorker());
  // The script is refreshed after every call that got past the checks above, even when the objects
  // fetch did not start.
  RefreshScript();
  return started;
}

void TObjectBrowser::SchemaChanged() {
  if (!HasProject()) return;
  if (Refreshing()) {
    // Refreshes are coalesced here; the end callback of the running refresh sees the flag.
    refreshAgain_ = true;
    return;
  }
  RefreshCache();
}

bool TObjectBrowser::RefreshCacheAndWait() {
  // Answers what the end callback recorded in lastRefreshDone_ after waiting on the objects
  // worker, and false when the refresh could not start.
  if (!RefreshCache()) return false;
  lastRefreshDone_ = false;
  if (auto worker = refresh_.ObjectsWorker()) workers_.Wait(*worker);
  return lastRefreshDone_;
}

bool TObjectBrowser::RefreshScript() {
  // Only one script fetch runs at a time; a call while one is running does nothing and answers
  // false.
  if (!HasProject() || ScriptRefreshing()) return false;
  auto taskId = std::make_shared<int>(0);
  const bool started = refresh_.StartScript(
      newSession_(), project_.ScriptFile,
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

std::shared_ptr<TWork> TObjectBrowser::StartFieldsFetch(const std::string& table, std::function<bool()> stillWanted,
                                                        std::function<void()> applied, std::function<void()> ended) {
  std::shared_ptr<TGatewaySession> session = newSession_();
  TResultHandlers<std::shared_ptr<TDataSet>> h;
  h.Context = alive_;
  h.OnDone = [this, table, stillWanted, applied](std::shared_ptr<TDataSet> columns) {
    // stillWanted is asked before anything is applied, so a result for a cache that has since
    // changed is dropped.
    if (!stillWanted()) return;
    // Loaded on the worker: the table is this thread's now.
    columns->BindToCurrentThread();
    ApplyTableFields(cache_, *columns, table, project_.ObjectsFile);
    applied();
  };
  // The session is captured so the failure text can be built from it; an empty text shows nothing.
  h.OnError = [this, session](std::exception_ptr error) {
    const std::string said = ShowRequestFailure(*session, error);
    if (!said.empty()) notifier_.ShowError(said);
  };
  h.OnEnded = std::move(ended);
  auto work = [sql = TableFieldsSql(table)](TGatewaySession& s) {
    auto columns = std::make_shared<TDataSet>();
    // The session's notifier is attached only while the query runs and is detached before the data
    // set is handed back.
    columns->SetNotifier(s.Notifier());
    s.OpenSql(sql, *columns);
    columns->SetNotifier(nullptr);
    return columns;
  };
  return StartSessionWork(workers_, "open_sql", session, std::move(work), std::move(h));
}

bool TObjectBrowser::FetchFieldsIfMissing(std::string_view name) {
  const TDatabaseObject* o = cache_.FindObject(name);
  // Only objects that have fields and no cached ones are fetched.
  if (!o || !HasFields(o->ObjectType) || !cache_.FieldsOfTable(o->ObjectName).empty()) return false;
  const std::string table = o->ObjectName;
  // Each table is tried once, keyed in lower case, until a completed refresh or a new project
  // clears the set. Example: asking for Orders and then ORDERS starts only one request.
  if (!fieldsTried_.insert(ToLower(table)).second) return false;
  Notice("Retrieving fields from server");
  // A result is applied only when the cache generation is still the one recorded here when the
  // result arrives.
  const unsigned generation = cache_.Generation();
  auto taskId = std::make_shared<int>(0);
  auto work = StartFieldsFetch(
      table, [this, generation] { return cache_.Generation() == generation; }, [this] { Changed(); },
      [this, taskId] { tasks_.ClearTaskById(*taskId); });
  *taskId = AddTask("Retrieving fields", task_group::kSchemaRefresh, work);
  return true;
}

bool TObjectBrowser::RetrieveFields(std::string_view name) {
  const TDatabaseObject* o = cache_.FindObject(name);
  // Unlike FetchFieldsIfMissing, this blocks, ignores cached fields and the tried set, and always
  // wants the result.
  if (!o || !HasFields(o->ObjectType) || !HasProject()) return false;
  const std::string table = o->ObjectName;
  Notice("Retrieving fields from server");
  auto applied = std::make_shared<bool>(false);
  auto work = StartFieldsFetch(
      table, [] { return true; }, [applied] { *applied = true; }, {});
  workers_.Wait(*work);
  // applied stays false when the request failed, so false means no fields were applied.
  if (!*applied) return false;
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
