// Query execution of the workspace (F5, "Execute (F5)", Ctrl+Enter): the
// checks, the history, the request on a worker registered in the task list
// under "t0", the please-wait panel, and the finish on the user-interface
// thread that turns the answer into the result views' TExecutionResult.
//
// Only one execution runs at a time. Whatever ends it — an answer, a
// failure, a cancel, a failed start — the busy flag, the panel and the task
// row are undone. A cancelled request says so, and no answer follows it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway_client/gateway_session.h"
#include "projects/project_ui.h"
#include "util/notifier.h"
#include "util/workers.h"
#include "workspace/execution_result.h"
#include "workspace/sql_history.h"
#include "workspace/task_list.h"

namespace dorvan {

// What the execution shows; every call comes on the user-interface thread.
class IExecutionView {
 public:
  virtual ~IExecutionView() = default;
  virtual void PleaseWait(bool show, const std::string& text) = 0;
  // A result arrived; the view keeps its datasets.
  virtual void ShowResult(TExecutionResult&& result) = 0;
  // The request failed: the message and, when the server named one, the
  // line of the executed text (1-based).
  virtual void ShowFailure(const std::string& message, std::optional<int> line) = 0;
  // A message of the answer that is no failure (the gateway's message section).
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  // The user cancelled the request ("Cancelled after 2.50 s"): said where a
  // result's time would be, and the result on screen is the previous one.
  virtual void ShowCancelled(const std::string& text) = 0;
  virtual void HistoryChanged() = 0;
};

// Unapplied edits are never dropped silently: before a new result replaces
// them the user chooses to apply them (Yes: `apply` runs, the new result
// waits), to discard them (No) or to stay (Cancel). True when the caller
// may go on.
bool MayReplaceEdits(TDataSet* edited, IProjectsUi& ui, const std::function<void()>& apply);

class TQueryExecution {
 public:
  TQueryExecution(TWorkers& workers, TTaskList& tasks, TSqlHistory& history, IExecutionView& view,
                  INotifier& notifier);
  ~TQueryExecution();
  TQueryExecution(const TQueryExecution&) = delete;
  TQueryExecution& operator=(const TQueryExecution&) = delete;

  // A new session with the open project's connection.
  std::function<std::unique_ptr<TGatewaySession>()> NewSession;
  // The primary key of a table ("" when unknown); the schema cache answers it.
  std::function<std::string(const std::string& table)> PrimaryKeyOf;
  // A text beginning with "backup_database" runs the incremental backup.
  std::function<void()> OnBackupDatabase;

  // Runs the text (the caller chose it: selection, statement or all). False
  // when nothing was started: another execution runs, the text is too large
  // or blank, or the start failed.
  bool Execute(const std::string& text);
  // WorkingXX2: an execution runs.
  bool Working() const { return working_; }
  // Cancels the running execution (the first "t0" task).
  bool Cancel();

 private:
  struct TRun;
  struct TAnswer;
  class TCollectingNotifier;
  void Finish(const std::shared_ptr<TRun>& run, TAnswer answer);
  void Fail(const std::shared_ptr<TRun>& run, std::exception_ptr error);
  void End(const std::shared_ptr<TRun>& run, bool cancelled = false);

  TWorkers& workers_;
  TTaskList& tasks_;
  TSqlHistory& history_;
  IExecutionView& view_;
  INotifier& notifier_;
  bool working_ = false;
  std::shared_ptr<TRun> current_;
  // Handlers never run once this object is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The databases of the project's server (get_databases) on a worker, under
// the task group "t5"; `done` gets the names, or the failure's message, on the
// user-interface thread (not after a cancel). A failed request is also shown
// through the session's notifier.
void StartDatabasesRefresh(TWorkers& workers, TTaskList& tasks, std::unique_ptr<TGatewaySession> session,
                           std::function<void(std::vector<std::string> names, const std::string& error)> done,
                           std::weak_ptr<const void> context);

}  // namespace dorvan
