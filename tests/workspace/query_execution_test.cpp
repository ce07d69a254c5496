/*
 * Runs TQueryExecution against one gateway process shared by the whole suite, which serves a
 * SQLite file of 3,100 Items rows built once in SetUpTestSuite. The view's calls are logged as
 * short strings in call order, and messages go to an AnsweringNotifier. Work goes to TWorkers,
 * which is built on a TQueueDispatcher whose pending work runs only when ProcessPending is called.
 * WaitIdle calls it, so a case calls WaitIdle before checking what a finished execution produced.
 * Unapplied grid edits are checked on their own through MayReplaceEdits and RecordingUi.
 */
#include "workspace/query_execution.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/gateway_process.h"
#include "util/ui_dispatcher.h"
#include "workspace_test_support.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

// A loopback port nothing listens on (low ports may be another test's gateway).
int FreePort() {
  // addr{} leaves sin_port at 0, so bind lets the system choose a free loopback port. getsockname
  // reads that port back, and the socket is closed again so nothing listens there afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Every call is logged as one string, so a case can check which calls came and in what order;
// results and failures are also kept whole.
struct RecordingView : IExecutionView {
  std::vector<std::string> calls;
  std::vector<TExecutionResult> results;
  std::vector<std::pair<std::string, std::optional<int>>> failures;
  void PleaseWait(bool show, const std::string& text) override {
    calls.push_back(show ? "wait:" + text : "wait:off");
  }
  void ShowResult(TExecutionResult&& result) override {
    calls.push_back("result:" + result.Status);
    results.push_back(std::move(result));
  }
  void ShowFailure(const std::string& message, std::optional<int> line) override {
    calls.push_back("failure");
    failures.emplace_back(message, line);
  }
  void ShowMessage(const std::string& text) override { calls.push_back("message:" + text); }
  void SetStatus(const std::string& text) override { calls.push_back("status:" + text); }
  void HistoryChanged() override { calls.push_back("history"); }
  // Only the first 16 characters, "Cancelled after ", are kept, so the check does not depend on
  // the rest of the text.
  void ShowCancelled(const std::string& text) override { calls.push_back("cancelled:" + text.substr(0, 16)); }
};

struct RecordingUi : IProjectsUi {
  // Records each question's text and returns the preset answer, which is Cancel until a case sets
  // another.
  TAnswer answer = TAnswer::Cancel;
  std::vector<std::string> questions;
  void ShowError(const std::string&) override {}
  void ShowInformation(const std::string&) override {}
  TAnswer AskYesNoCancel(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
};

class QueryExecution : public ::testing::Test {
 protected:
  // Runs once for the suite. It starts the gateway and writes 3,100 rows in one transaction, 100
  // more than the 3,000-row cap the first case expects, so the cap notice appears.
  static void SetUpTestSuite() {
    gateway_ = new GatewayProcess();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((gateway_->folder() / "shop.sqlite").c_str(), &db), SQLITE_OK);
    std::string script = "begin; create table Items (Id integer primary key, Name nvarchar(20));";
    for (int i = 1; i <= 3100; ++i) script += "insert into Items values (" + std::to_string(i) + ", 'item " + std::to_string(i) + "');";
    script += "commit;";
    ASSERT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  static void TearDownTestSuite() {
    delete gateway_;
    gateway_ = nullptr;
  }
  void SetUp() override {
    // Each session points at the shared gateway and the suite's SQLite file, with its settings in
    // the case's own folder. When failStart is set, the factory throws instead.
    execution.NewSession = [this] {
      if (failStart) throw std::runtime_error("no dataset");
      auto session = std::make_unique<TGatewaySession>();
      session->MssqlApplicationUrl = gateway_->Url();
      session->DorvanUserName = GatewayProcess::kUser;
      session->DorvanPassword = GatewayProcess::kPassword;
      session->MssqlConnectionString = "Data Source=" + (gateway_->folder() / "shop.sqlite").string();
      session->SettingsFolder = dir.path().string();
      return session;
    };
  }
  // Closes the workers before any member is destroyed. Members are destroyed in reverse order of
  // declaration, so execution, view and tasks would otherwise go before workers.
  void TearDown() override { workers.Close(); }
  // Runs the dispatcher until the execution is over.
  bool WaitIdle() {
    // Gives up after 3,000 rounds of at least 10 ms, about 30 seconds. Each round runs the
    // dispatcher's pending work and removes ended tasks.
    for (int i = 0; i < 3000 && (execution.Working() || tasks.TasksInProgress()); ++i) {
      ui.ProcessPending();
      tasks.SweepEnded();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !execution.Working() && !tasks.TasksInProgress();
  }

  static GatewayProcess* gateway_;
  TempDir dir;
  TQueueDispatcher ui;
  TWorkers workers{ui};
  TTaskList tasks;
  TSqlHistory history;
  RecordingView view;
  AnsweringNotifier notifier;
  // Declared after every object it is given, so all of them are constructed first.
  TQueryExecution execution{workers, tasks, history, view, notifier};
  bool failStart = false;
};
GatewayProcess* QueryExecution::gateway_ = nullptr;

TEST_F(QueryExecution, ResultWithStatusCapAndWriteBackTable) {
  // Execute returns once the work is started, with one task in the list.
  ASSERT_TRUE(execution.Execute("select * from Items order by Id"));
  EXPECT_TRUE(execution.Working());
  ASSERT_EQ(tasks.Tasks().size(), 1u);
  EXPECT_EQ(tasks.Tasks()[0].Text, "ExecSql: select * from Items order by Id");
  EXPECT_EQ(tasks.Tasks()[0].GroupId, "t0");
  EXPECT_FALSE(execution.Execute("select 1"));  // one at a time
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(view.results.size(), 1u);
  const TExecutionResult& r = view.results[0];
  ASSERT_EQ(r.Sets.size(), 1u);
  // 3,100 rows exist but only 3,000 come back. The cap shows in RecordCount, in the status with
  // its thousands separator and in the CapNotice.
  EXPECT_EQ(r.Sets[0].Data->RecordCount(), 3000);
  EXPECT_EQ(r.Status, "3,000 rows");
  EXPECT_EQ(r.Sets[0].CapNotice, "Only the first 3,000 rows were fetched");
  // The result tools read the cap and the statements' flavour off the table.
  const auto* table = dynamic_cast<const TResultTable*>(r.Sets[0].Data.get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->RowCap, 3000);
  EXPECT_EQ(table->Flavour, TSqlFlavour::Standard);
  // A select from one table names it as the write-back table, and the data set gets the bracketed
  // name for updates.
  EXPECT_EQ(r.WriteBackTable, "Items");
  EXPECT_EQ(r.Sets[0].Data->fMssqlTableNameForUpdate, "[Items]");
  EXPECT_FALSE(r.AnswerText.empty());
  // The history is updated before the wait text is shown.
  EXPECT_EQ(view.calls.front(), "history");
  EXPECT_EQ(view.calls[1], "wait:Executing command. Please wait...");
  EXPECT_EQ(notifier.messages, std::vector<std::string>{});

  // A statement without rows.
  ASSERT_TRUE(execution.Execute("update Items set Name = 'first' where Id = 1"));
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(view.results.size(), 2u);
  // A statement without rows still gives one set, marked ExecutedOk, and no write-back table.
  EXPECT_EQ(view.results[1].Status, "Command executed");
  EXPECT_TRUE(view.results[1].Sets[0].ExecutedOk);
  EXPECT_EQ(view.results[1].WriteBackTable, "");

  // Two statements: a table each, in order, with what the result tools read.
  ASSERT_TRUE(execution.Execute("select Id from Items where Id = 1; select Name from Items where Id < 3"));
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(view.results.size(), 3u);
  const TExecutionResult& two = view.results[2];
  // The status adds up the sets: 1 row for Id = 1 plus 2 rows for Id < 3 gives 3 rows in 2 result
  // sets.
  EXPECT_EQ(two.Status, "3 rows in 2 result sets");
  ASSERT_EQ(two.Sets.size(), 2u);
  EXPECT_EQ(two.Sets[0].Data->ValueText(0, two.Sets[0].Data->FindField("Id")), "1");
  // FindField gives -1 for a column the set does not have.
  EXPECT_EQ(two.Sets[1].Data->FindField("Id"), -1);
  EXPECT_EQ(two.Sets[1].Data->ValueText(1, two.Sets[1].Data->FindField("Name")), "item 2");
  EXPECT_EQ(dynamic_cast<const TResultTable&>(*two.Sets[1].Data).RowCap, 3000);
}

TEST_F(QueryExecution, FailureIsShownOnceAndTheWorkspaceIsReady) {
  ASSERT_TRUE(execution.Execute("select nope from Items"));
  ASSERT_TRUE(WaitIdle());
  // The failure reaches ShowFailure once, with a message naming the bad column, and never the
  // notifier. Working is cleared, so the next Execute is accepted.
  ASSERT_EQ(view.failures.size(), 1u);
  EXPECT_NE(view.failures[0].first.find("nope"), std::string::npos) << view.failures[0].first;
  EXPECT_TRUE(view.results.empty());
  EXPECT_EQ(notifier.messages, std::vector<std::string>{});
  EXPECT_FALSE(execution.Working());
  ASSERT_TRUE(execution.Execute("select 1 as x"));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(view.results.size(), 1u);
}

TEST_F(QueryExecution, CancelEndsAtOnceAndSaysSo) {
  ASSERT_TRUE(execution.Execute(
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000000) select count(*) from c"));
  // The query counts 20,000,000 recursive rows. The pause lets it start, and ProcessPending
  // delivers the calls made so far before the log is cleared.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ui.ProcessPending();
  view.calls.clear();
  // Cancel takes down the wait and reports the cancel right away, without waiting for the worker.
  ASSERT_TRUE(execution.Cancel());
  // Ready at once; the row stays marked until the worker has ended.
  EXPECT_FALSE(execution.Working());
  const std::vector<std::string> said{"wait:off", "cancelled:Cancelled after "};
  EXPECT_EQ(view.calls, said);
  ASSERT_EQ(tasks.Tasks().size(), 1u);
  EXPECT_EQ(tasks.Tasks()[0].Text.substr(0, 4), "[c] ");
  // Said once: the worker's end adds nothing.
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(view.calls, said);
  // The cancelled run delivers neither a result nor a failure.
  EXPECT_TRUE(view.results.empty());
  EXPECT_TRUE(view.failures.empty());
  EXPECT_EQ(notifier.messages, std::vector<std::string>{});
}

TEST_F(QueryExecution, ChecksBeforeSendingAndAFailedStart) {
  // Blank text is refused before anything starts. Text over 10,000 characters (10,001 here) is
  // refused with a message, and nothing enters the history.
  EXPECT_FALSE(execution.Execute("  \n "));
  EXPECT_FALSE(execution.Working());
  EXPECT_FALSE(execution.Execute(std::string(10001, 'x')));
  EXPECT_EQ(notifier.Last(), "I:Sql statement is too large");
  EXPECT_TRUE(history.Rows().empty());

  failStart = true;
  // When the session factory throws, Execute returns false and reports the exception text as an
  // error prefixed "exc=".
  EXPECT_FALSE(execution.Execute("select 1"));
  EXPECT_EQ(notifier.Last(), "E:exc=no dataset");
  // Everything the start did is undone.
  EXPECT_FALSE(execution.Working());
  EXPECT_FALSE(tasks.TasksInProgress());
  // The wait shown at the start is taken down again.
  EXPECT_EQ(view.calls.back(), "wait:off");
  failStart = false;
  ASSERT_TRUE(execution.Execute("select 1"));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(history.Rows().size(), 1u);  // the same statement twice: one row
}

TEST_F(QueryExecution, DatabasesListOnAWorker) {
  std::vector<std::string> names;
  std::string error = "not called";
  auto context = std::make_shared<int>(0);
  // Lists the databases as a task on a worker. On success the callback gets the names and an empty
  // error.
  StartDatabasesRefresh(workers, tasks, execution.NewSession(),
                        [&](std::vector<std::string> n, const std::string& e) {
                          names = std::move(n);
                          error = e;
                        },
                        context);
  ASSERT_EQ(tasks.Tasks().size(), 1u);
  EXPECT_EQ(tasks.Tasks()[0].GroupId, "t5");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(error, "");
  EXPECT_FALSE(names.empty());

  // A gateway that is not there: the failure's message, no box.
  auto session = execution.NewSession();
  session->MssqlApplicationUrl = "http://127.0.0.1:" + std::to_string(FreePort()) + "/Dorvan.aspx";
  // With no notifier on the session, the failure reaches only the callback's error text: no names
  // and no message.
  session->SetNotifier(nullptr);
  StartDatabasesRefresh(workers, tasks, std::move(session),
                        [&](std::vector<std::string> n, const std::string& e) {
                          names = std::move(n);
                          error = e;
                        },
                        context);
  ASSERT_TRUE(WaitIdle());
  EXPECT_NE(error, "");
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(notifier.messages, std::vector<std::string>{});
}

TEST(UnappliedEdits, AreNeverDroppedSilently) {
  TDataSet data;
  // A one-row set with a table name and primary key, so editing a cell counts as one unapplied
  // change.
  data.LoadFromSl_HtmlTd({"Id:int<td>Name:nvarchar:20", "1<td>one"});
  data.SetMssqlTableNameForUpdate("T");
  data.SetMssqlPrimaryKey("Id");
  RecordingUi ui;
  int applied = 0;
  // With no edits, replacing is allowed and nothing is asked.
  EXPECT_TRUE(MayReplaceEdits(&data, ui, [&] { ++applied; }));  // nothing edited
  EXPECT_TRUE(ui.questions.empty());
  data.SetValueText(0, 1, "uno");

  // Cancel keeps the edit and refuses. Yes calls the apply callback once and still refuses. No
  // drops the edit, restoring "one", and allows.
  ui.answer = TAnswer::Cancel;
  EXPECT_FALSE(MayReplaceEdits(&data, ui, [&] { ++applied; }));
  EXPECT_EQ(data.ChangeCount(), 1);
  ui.answer = TAnswer::Yes;
  EXPECT_FALSE(MayReplaceEdits(&data, ui, [&] { ++applied; }));
  EXPECT_EQ(applied, 1);
  ui.answer = TAnswer::No;
  EXPECT_TRUE(MayReplaceEdits(&data, ui, [&] { ++applied; }));
  EXPECT_EQ(data.ChangeCount(), 0);
  EXPECT_EQ(data.ValueText(0, 1), "one");
  ASSERT_EQ(ui.questions.size(), 3u);
  // Each question starts with the number of unapplied changes.
  EXPECT_EQ(ui.questions[0].substr(0, 39), "The result grid has 1 unapplied change.");
}

}  // namespace
