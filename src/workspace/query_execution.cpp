#include "workspace/query_execution.h"

#include <algorithm>

#include "gateway_client/cds_mode.h"
#include "gateway_client/further_result_sets.h"
#include "util/text.h"
#include "workspace/result_summary.h"
#include "workspace/statement_choice.h"

namespace dorvan {

namespace {

constexpr const char* kPleaseWaitText = "Executing command. Please wait...";

}  // namespace

bool MayReplaceEdits(TDataSet* edited, IProjectsUi& ui, const std::function<void()>& apply) {
  if (!edited || edited->ChangeCount() == 0) return true;
  const int n = edited->ChangeCount();
  const TAnswer a = ui.AskYesNoCancel("The result grid has " + FormatCount(n) + " unapplied change" +
                                      (n == 1 ? "" : "s") +
                                      ".\n\nYes: apply them now\nNo: discard them\nCancel: keep editing");
  if (a == TAnswer::Cancel) return false;
  if (a == TAnswer::Yes) {
    if (apply) apply();
    return false;
  }
  edited->CancelUpdates();
  return true;
}

// Messages of the request cycle for the execution's dataset: kept, and shown
// by the finish as a failure or a message of the result (not as boxes).
class TQueryExecution::TCollectingNotifier : public INotifier {
 public:
  void ShowError(const std::string& text) override { Add(errors, text); }
  void ShowInformation(const std::string& text) override { Add(infos, text); }
  void ShowWarning(const std::string& text) override { Add(infos, text); }
  bool AskQuestion(const std::string&) override { return false; }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mutex);
    return errors;
  }
  std::vector<std::string> Infos() {
    std::lock_guard lock(mutex);
    return infos;
  }

 private:
  void Add(std::vector<std::string>& to, const std::string& text) {
    std::lock_guard lock(mutex);
    to.push_back(text);
  }
  std::mutex mutex;
  std::vector<std::string> errors, infos;
};

struct TQueryExecution::TRun {
  std::string Sql;
  int TaskId = 0;
  bool Ended = false;
  std::chrono::steady_clock::time_point Start;
  std::weak_ptr<TThreadCds> Worker;
  TCollectingNotifier Messages;
  // The further result sets, loaded on the worker.
  std::vector<std::shared_ptr<TDataSet>> MoreSets;
};

TQueryExecution::TQueryExecution(TCdsWorkers& workers, TTaskList& tasks, TSqlHistory& history,
                                 IExecutionView& view, INotifier& notifier)
    : workers_(workers), tasks_(tasks), history_(history), view_(view), notifier_(notifier) {
  tasks_.SetGroupCancelHandler(task_group::kExecution, [this](const TTask& task) {
    if (current_ && current_->TaskId == task.Id) End(current_, true);
  });
}

TQueryExecution::~TQueryExecution() { tasks_.SetGroupCancelHandler(task_group::kExecution, {}); }

bool TQueryExecution::Cancel() { return tasks_.CancelTaskByGroupId(task_group::kExecution); }

void TQueryExecution::End(const std::shared_ptr<TRun>& run, bool cancelled) {
  if (run->Ended) return;
  run->Ended = true;
  if (current_ == run) {
    current_.reset();
    working_ = false;
  }
  view_.PleaseWait(false, {});
  // A cancelled row stays (marked) until its worker is gone.
  if (const TTask* t = tasks_.Find(run->TaskId); t && !t->Canceled) tasks_.ClearTaskById(run->TaskId);
  if (cancelled) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run->Start).count();
    view_.ShowCancelled("Cancelled after " + ElapsedText(seconds));
  }
}

bool TQueryExecution::Execute(const std::string& text) {
  if (working_) return false;
  const TExecutionCheck check = CheckExecutionText(text);
  if (check.AddToHistory && history_.Add(text, std::chrono::system_clock::now()) == TSqlHistory::TAddResult::Added) {
    view_.HistoryChanged();
  }
  if (!check.Refusal.empty()) {
    notifier_.ShowInformation(check.Refusal);
    return false;
  }
  if (StartsWith(TrimLeft(text), "backup_database")) {
    if (OnBackupDatabase) OnBackupDatabase();
    else notifier_.ShowInformation("The database backup is not part of this program yet.");
    return false;
  }
  if (check.Blank || !NewDataset) return false;

  auto run = std::make_shared<TRun>();
  run->Sql = check.Text;
  run->Start = std::chrono::steady_clock::now();
  working_ = true;
  current_ = run;
  view_.PleaseWait(true, kPleaseWaitText);
  view_.SetStatus("");
  try {
    std::unique_ptr<TClientDataSetK> cds = NewDataset();
    cds->MssqlCommandText = run->Sql;
    cds->SetNotifier(&run->Messages);
    TCdsHandlers handlers;
    std::weak_ptr<TRun> weakRun = run;
    handlers.OnFinish = [this, weakRun](std::unique_ptr<TClientDataSetK> done) {
      if (auto r = weakRun.lock()) Finish(r, std::move(done));
    };
    handlers.OnCancel = [this, weakRun](TThreadCds&) {
      if (auto r = weakRun.lock()) End(r, true);
    };
    handlers.Context = alive_;
    // The result sets after the first load on the worker too.
    auto operation = [run](TClientDataSetK& ds) {
      RunCdsMode(ds, TCdsMode::CDS_OpenResultSet);
      if (ds.ActionCanceled) return;
      for (auto& more : FurtherResultSets(ds)) run->MoreSets.push_back(std::move(more));
    };
    std::shared_ptr<TThreadCds> worker =
        workers_.StartOperation(std::move(cds), CdsModeName(TCdsMode::CDS_OpenResultSet), operation, handlers);
    run->Worker = worker;
    run->TaskId = tasks_.AddTask(ExecutionTaskText(run->Sql), task_group::kExecution, WorkerTaskHandle(worker));
  } catch (const std::exception& e) {
    End(run);
    notifier_.ShowError(std::string("exc=") + e.what());
    return false;
  }
  return true;
}

void TQueryExecution::Finish(const std::shared_ptr<TRun>& run, std::unique_ptr<TClientDataSetK> cds) {
  End(run);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run->Start).count();
  cds->SetNotifier(nullptr);
  const std::vector<std::string> errors = run->Messages.Errors();
  const std::vector<std::string> infos = run->Messages.Infos();
  std::string failure;
  if (cds->FailedWith<TDatasetRunError>()) failure = "ExecuteSql: " + cds->FailureText();
  else if (!cds->FailureText().empty()) failure = cds->FailureText();
  else if (!errors.empty()) failure = errors.front();
  if (!failure.empty()) {
    view_.SetStatus("Failed after " + ElapsedText(seconds));
    view_.ShowFailure(failure, ErrorLineOf(failure));
    return;
  }
  for (const std::string& info : infos) view_.ShowMessage(info);
  if (!cds->HasResultSet) {
    view_.SetStatus(infos.empty() ? "" : "Done in " + ElapsedText(seconds));
    return;
  }

  TExecutionResult result;
  result.Sql = run->Sql;
  result.Seconds = seconds;
  result.AnswerText = cds->AnswerText();
  const int cap = RowCapOf(UsesEmbeddedPage(cds->MssqlConnectionString));
  cds->ClearParsedTables();
  std::vector<std::shared_ptr<TDataSet>> sets;
  sets.push_back(std::shared_ptr<TDataSet>(std::move(cds)));
  for (auto& more : run->MoreSets) {
    more->BindToCurrentThread();
    sets.push_back(std::move(more));
  }
  run->MoreSets.clear();
  bool allExecutedOk = true;
  long long rows = 0;
  for (const auto& data : sets) {
    TResultSet set;
    set.Data = data;
    std::vector<std::string> names;
    for (int f = 0; f < data->FieldCount(); ++f) names.push_back(data->FieldName(f));
    set.ExecutedOk = data->RecordCount() == 1 && IsExecutedOkResult(names, data->ValueText(0, 1));
    if (!set.ExecutedOk) {
      allExecutedOk = false;
      rows += data->RecordCount();
      set.CapNotice = RowCapNotice(data->RecordCount(), cap);
    }
    result.Sets.push_back(std::move(set));
  }
  if (allExecutedOk) {
    result.Status = "Command executed";
  } else if (result.Sets.size() == 1) {
    result.Status = RowsText(rows);
  } else {
    result.Status = RowsText(rows) + " in " + std::to_string(result.Sets.size()) + " result sets";
  }
  // Edits go back to the table the executed text reads, and only to one.
  TDataSet& first = *result.Sets.front().Data;
  if (!result.Sets.front().ExecutedOk) result.WriteBackTable = WriteBackTableOf(result.Sql);
  first.SetMssqlTableNameForUpdate(result.WriteBackTable);
  first.SetMssqlPrimaryKey(result.WriteBackTable.empty() || !PrimaryKeyOf ? std::string()
                                                                          : PrimaryKeyOf(result.WriteBackTable));
  view_.ShowResult(std::move(result));
}

void StartDatabasesRefresh(TCdsWorkers& workers, TTaskList& tasks, std::unique_ptr<TClientDataSetK> cds,
                           std::function<void(std::vector<std::string> names, const std::string& error)> done,
                           std::weak_ptr<const void> context) {
  auto names = std::make_shared<std::vector<std::string>>();
  auto taskId = std::make_shared<int>(0);
  TCdsHandlers handlers;
  handlers.Context = std::move(context);
  handlers.OnFinish = [&tasks, names, taskId, done](std::unique_ptr<TClientDataSetK> ds) {
    tasks.ClearTaskById(*taskId);
    if (!done) return;
    const std::string error = ds->FailureText();
    done(error.empty() ? *names : std::vector<std::string>{}, error);
  };
  auto operation = [names](TClientDataSetK& ds) { *names = ds.GetDatabasesSl(); };
  auto worker = workers.StartOperation(std::move(cds), "get_databases", operation, handlers);
  *taskId = tasks.AddTask("Loading databases", task_group::kSchemaRefresh, WorkerTaskHandle(worker));
}

}  // namespace dorvan
