/*
 * Runs the editor's SQL text on a gateway session in a worker and shows the outcome in the
 * execution view. Execute checks the text, records history, answers refusals and backup_database
 * itself, then makes a TRun, starts the work and adds a task row; working_ and current_ allow one
 * run at a time. The worker's answer comes back through OnDone, OnError or OnCancel to Finish,
 * Fail or End, and Finish and Fail both call End first, which acts at most once per run. Messages
 * the session raises during the request are collected, not shown, and turned into a failure or the
 * result's messages. StartDatabasesRefresh loads the database names the same way under its own
 * task.
 */
#include "workspace/query_execution.h"

#include <algorithm>

#include "gateway_client/further_result_sets.h"
#include "gateway_client/session_work.h"
#include "util/text.h"
#include "workspace/result_summary.h"
#include "workspace/statement_choice.h"

namespace dorvan {

namespace {

constexpr const char* kPleaseWaitText = "Executing command. Please wait...";

}  // namespace

// True when there is nothing unapplied or the user discards it. Yes runs apply and still answers
// false, so the caller keeps the grid for now. With 1 change the text reads "1 unapplied change",
// with 3 "3 unapplied changes".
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
  // Warnings count as information; a question is answered no without asking, as nothing is shown
  // while the request runs.
  void ShowWarning(const std::string& text) override { Add(infos, text); }
  bool AskQuestion(const std::string&) override { return false; }
  std::vector<std::string> Errors() {
    // The worker adds messages while the UI thread reads them, so each access holds the mutex and
    // the readers return copies.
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

// Owned by current_ alone; the handlers hold it weakly, so once End drops it, a late answer of
// that run is dropped too.
struct TQueryExecution::TRun {
  std::string Sql;
  int TaskId = 0;
  bool Ended = false;
  std::chrono::steady_clock::time_point Start;
  std::weak_ptr<TWork> Work;
  std::shared_ptr<TGatewaySession> Session;
  TCollectingNotifier Messages;
};

// What the worker brought: the answer's message, or its result sets.
struct TQueryExecution::TAnswer {
  std::string Message;
  std::vector<std::shared_ptr<TResultTable>> Sets;
  std::string AnswerText;
};

TQueryExecution::TQueryExecution(TWorkers& workers, TTaskList& tasks, TSqlHistory& history,
                                 IExecutionView& view, INotifier& notifier)
    : workers_(workers), tasks_(tasks), history_(history), view_(view), notifier_(notifier) {
  // A cancel from the task list ends the current run only when the task is its own; a task id of
  // an earlier run does nothing.
  tasks_.SetGroupCancelHandler(task_group::kExecution, [this](const TTask& task) {
    if (current_ && current_->TaskId == task.Id) End(current_, true);
  });
}

// The handler captures this, so it is cleared before the object goes.
TQueryExecution::~TQueryExecution() { tasks_.SetGroupCancelHandler(task_group::kExecution, {}); }

bool TQueryExecution::Cancel() { return tasks_.CancelTaskByGroupId(task_group::kExecution); }

void TQueryExecution::End(const std::shared_ptr<TRun>& run, bool cancelled) {
  // Ended makes a second End a no-op, as cancel and the worker's own ending can both reach here.
  if (run->Ended) return;
  run->Ended = true;
  // A run that is no longer current leaves the state of a newer run alone.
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
  // One run at a time: a call during a run does nothing, not even history.
  if (working_) return false;
  const TExecutionCheck check = CheckExecutionText(text);
  // History is written before the refusal check, so a refused text is kept when the check asks for
  // it; the view hears only of a text newly added.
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
  // Blank text, or no session factory, runs nothing and shows nothing.
  if (check.Blank || !NewSession) return false;

  auto run = std::make_shared<TRun>();
  run->Sql = check.Text;
  run->Start = std::chrono::steady_clock::now();
  // Set before the session is made, so a throw below goes through End, which resets them and hides
  // the wait notice.
  working_ = true;
  current_ = run;
  view_.PleaseWait(true, kPleaseWaitText);
  view_.SetStatus("");
  try {
    std::shared_ptr<TGatewaySession> session = NewSession();
    // The session's messages go to the run's collector instead of the notifier.
    session->SetNotifier(&run->Messages);
    run->Session = session;
    TResultHandlers<TAnswer> handlers;
    std::weak_ptr<TRun> weakRun = run;
    handlers.OnDone = [this, weakRun](TAnswer answer) {
      if (auto r = weakRun.lock()) Finish(r, std::move(answer));
    };
    handlers.OnError = [this, weakRun](std::exception_ptr error) {
      if (auto r = weakRun.lock()) Fail(r, error);
    };
    handlers.OnCancel = [this, weakRun] {
      if (auto r = weakRun.lock()) End(r, true);
    };
    handlers.Context = alive_;
    // The result sets after the first load on the worker too.
    auto work = [sql = run->Sql](TGatewaySession& s) {
      TAnswer answer;
      // The table reports to the session's notifier only while OpenSql loads it, so its messages
      // reach the collector.
      auto first = std::make_shared<TResultTable>();
      first->SetNotifier(s.Notifier());
      const TOpenSqlResult opened = s.OpenSql(sql, *first);
      first->SetNotifier(nullptr);
      answer.Message = opened.Message;
      // A statement without rows answers only its message.
      if (!opened.HasResultSet) return answer;
      answer.AnswerText = s.AnswerText();
      answer.Sets.push_back(std::move(first));
      for (auto& more : FurtherResultTables<TResultTable>(s)) answer.Sets.push_back(std::move(more));
      s.ClearParsedTables();
      return answer;
    };
    std::shared_ptr<TWork> worker =
        StartSessionWork(workers_, "open_sql", session, std::move(work), std::move(handlers));
    run->Work = worker;
    // The task row is added once the worker exists, as the row needs its handle.
    run->TaskId = tasks_.AddTask(ExecutionTaskText(run->Sql), task_group::kExecution, WorkerTaskHandle(worker));
  } catch (const std::exception& e) {
    End(run);
    notifier_.ShowError(std::string("exc=") + e.what());
    return false;
  }
  return true;
}

void TQueryExecution::Fail(const std::shared_ptr<TRun>& run, std::exception_ptr error) {
  End(run);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run->Start).count();
  std::string failure;
  try {
    // TGatewayOutdated must stay caught before TGatewayError, since otherwise the TGatewayError
    // handler below would take it.
    std::rethrow_exception(error);
  } catch (const TGatewayOutdated& e) {
    // Information, as ShowGatewayError shows it: the answer's messages, no result.
    for (const std::string& info : run->Messages.Infos()) view_.ShowMessage(info);
    view_.ShowMessage(e.what());
    view_.SetStatus("Done in " + ElapsedText(seconds));
    return;
  } catch (const TGatewayError& e) {
    // A request that failed says so itself; anything that went wrong after
    // its answer came is said as the execution's failure.
    failure = run->Session->LastSendFailed() ? std::string(e.what()) : "ExecuteSql: " + std::string(e.what());
  } catch (const std::exception& e) {
    failure = "ExecuteSql: " + std::string(e.what());
  }
  view_.SetStatus("Failed after " + ElapsedText(seconds));
  view_.ShowFailure(failure, ErrorLineOf(failure));
}

void TQueryExecution::Finish(const std::shared_ptr<TRun>& run, TAnswer answer) {
  End(run);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run->Start).count();
  const TGatewaySession& session = *run->Session;
  const std::vector<std::string> errors = run->Messages.Errors();
  std::vector<std::string> infos = run->Messages.Infos();
  if (!answer.Message.empty()) infos.push_back(answer.Message);
  // Any collected error makes the run a failure, even with result sets loaded; only the first
  // error is shown.
  if (!errors.empty()) {
    view_.SetStatus("Failed after " + ElapsedText(seconds));
    view_.ShowFailure(errors.front(), ErrorLineOf(errors.front()));
    return;
  }
  for (const std::string& info : infos) view_.ShowMessage(info);
  if (answer.Sets.empty()) {
    // Without result sets the status says "Done in" only when messages were shown; otherwise it
    // stays empty.
    view_.SetStatus(infos.empty() ? "" : "Done in " + ElapsedText(seconds));
    return;
  }

  TExecutionResult result;
  result.Sql = run->Sql;
  result.Seconds = seconds;
  result.AnswerText = std::move(answer.AnswerText);
  // One cap for all sets, from the session's connection string.
  const int cap = RowCapOf(UsesEmbeddedPage(session.MssqlConnectionString));
  bool allExecutedOk = true;
  long long rows = 0;
  for (auto& data : answer.Sets) {
    // Loaded on the worker: the tables are this thread's now.
    data->BindToCurrentThread();
    data->RowCap = cap;
    data->Flavour = session.SqlFlavour();
    TResultSet set;
    std::vector<std::string> names;
    for (int f = 0; f < data->FieldCount(); ++f) names.push_back(data->FieldName(f));
    // A set of one row that IsExecutedOkResult accepts (field names, value at column 0, row 1) is
    // an "executed ok" answer: it adds no rows and no cap notice.
    set.ExecutedOk = data->RecordCount() == 1 && IsExecutedOkResult(names, data->ValueText(0, 1));
    if (!set.ExecutedOk) {
      allExecutedOk = false;
      rows += data->RecordCount();
      set.CapNotice = RowCapNotice(data->RecordCount(), cap);
    }
    set.Data = std::move(data);
    result.Sets.push_back(std::move(set));
  }
  // With sets of 10 rows and 5 rows the status is RowsText(15) + " in 2 result sets"; an "executed
  // ok" set among them adds nothing to the rows.
  if (allExecutedOk) {
    result.Status = "Command executed";
  } else if (result.Sets.size() == 1) {
    result.Status = RowsText(rows);
  } else {
    result.Status = RowsText(rows) + " in " + std::to_string(result.Sets.size()) + " result sets";
  }
  // Edits go back to the table the executed text reads, and only to one.
  TDataSet& first = *result.Sets.front().Data;
  // Only the first set can be edited back, and only when it has rows; the key is looked up only
  // when there is a table and a PrimaryKeyOf, else it is empty.
  if (!result.Sets.front().ExecutedOk) result.WriteBackTable = WriteBackTableOf(result.Sql);
  first.SetMssqlTableNameForUpdate(result.WriteBackTable);
  first.SetMssqlPrimaryKey(result.WriteBackTable.empty() || !PrimaryKeyOf ? std::string()
                                                                          : PrimaryKeyOf(result.WriteBackTable));
  view_.ShowResult(std::move(result));
}

void StartDatabasesRefresh(TWorkers& workers, TTaskList& tasks, std::unique_ptr<TGatewaySession> session,
                           std::function<void(std::vector<std::string> names, const std::string& error)> done,
                           std::weak_ptr<const void> context) {
  // Shared because the task id is known only after the worker starts, while OnEnded may read it
  // later.
  auto taskId = std::make_shared<int>(0);
  std::shared_ptr<TGatewaySession> shared = std::move(session);
  TResultHandlers<std::vector<std::string>> handlers;
  handlers.Context = std::move(context);
  handlers.OnDone = [done](std::vector<std::string> names) {
    if (done) done(std::move(names), {});
  };
  // The session is held weakly, so the handler does not keep it alive; an outdated gateway is
  // shown through the session's notifier but reported to done with an empty error text.
  handlers.OnError = [done, weak = std::weak_ptr<TGatewaySession>(shared)](std::exception_ptr error) {
    std::string text;
    try {
      std::rethrow_exception(error);
    } catch (const TGatewayError& e) {
      if (auto s = weak.lock()) ShowGatewayError(s->Notifier(), e);
      // An outdated gateway is information, and no failure's message.
      if (!dynamic_cast<const TGatewayOutdated*>(&e)) text = e.what();
    } catch (const std::exception& e) {
      text = e.what();
    }
    if (done) done({}, text);
  };
  // The task row goes whatever the outcome; tasks is captured by reference, so the task list must
  // outlive the work.
  handlers.OnEnded = [&tasks, taskId] { tasks.ClearTaskById(*taskId); };
  auto worker = StartSessionWork(workers, "get_databases", shared,
                                 [](TGatewaySession& s) { return s.DatabaseNames(); }, std::move(handlers));
  *taskId = tasks.AddTask("Loading databases", task_group::kSchemaRefresh, WorkerTaskHandle(worker));
}

}  // namespace dorvan
