// Background requests: one worker thread per request, its end handled on the
// user-interface thread (here: the test thread, which runs the queue), cancel
// and finish decided there once, no dataset touched after it was freed.
#include "gateway_client/thread_cds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"
#include "test_http_server.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan {
namespace {

using test::ScriptedAnswer;
using test::TempDir;
using test::TestHttpServer;

// Wraps `rest` in the gateway's result head with the default database, version and server text, so
// every scripted answer in this file reads as a real result page.
std::string Page(const std::string& rest = "") { return test::ResultPage(rest); }

// One table with two columns, AutoRowId:int and name:nvarchar:128, and one row (1, `value`); the
// tests read `value` back with ValueText(0, 1), row 0 and column 1.
std::string TablePage(const std::string& value) {
  return Page("[table1]\r\n<table><tr style='background-color: #aaaaff'><td>AutoRowId:int<td>name:nvarchar:128"
              "<tr><td>1<td>" + value + "</table>");
}

// Records every message with the thread it came on; answers questions with `answer`.
class ThreadNotifier : public INotifier {
 public:
  // Each kind of message gets its own prefix ("E:", "I:", "W:", "Q:"), so a test can tell an error
  // from a question with StartsWith alone.
  void ShowError(const std::string& text) override { Add("E:" + text); }
  void ShowInformation(const std::string& text) override { Add("I:" + text); }
  void ShowWarning(const std::string& text) override { Add("W:" + text); }
  // Records the question like any other message and answers with the public `answer` field, which
  // is true unless a test changes it; the "yes" expected in the question test comes from here.
  bool AskQuestion(const std::string& text) override {
    Add("Q:" + text);
    return answer;
  }
  // Returns a copy taken under the lock, because workers may still be adding messages while the
  // test reads; entry i here and entry i of Threads() belong to the same call.
  std::vector<std::string> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  bool answer = true;

 private:
  // Message and thread id are pushed under a single lock, so the two vectors always have the same
  // length and stay aligned index by index.
  void Add(const std::string& m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(m);
    threads_.push_back(std::this_thread::get_id());
  }
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<std::thread::id> threads_;
};

class ThreadCdsTest : public ::testing::Test {
 protected:
  // Any request with no queued answer gets the one-row "alpha" table; the first RunAndWait in
  // WaitingByPolling relies on this default.
  void SetUp() override { server.SetDefault({200, TablePage("alpha")}); }

  // Every call builds a new dataset with its own InstanceId, aimed at this server and reporting to
  // the shared notifier; tests keep that id to ask CdsEnded about it after ownership has moved
  // elsewhere.
  std::unique_ptr<TClientDataSetK> NewDataset(const std::string& sql = "select name from T") {
    auto ds = std::make_unique<TClientDataSetK>();
    ds->MssqlApplicationUrl = server.Url();
    ds->DorvanUserName = "admin";
    ds->DorvanPassword = "pw";
    ds->MssqlConnectionString = "Data Source=srv;Initial Catalog=db";
    ds->SettingsFolder = folder.path().string();
    ds->MssqlCommandText = sql;
    ds->SetNotifier(&notifier);
    // Used here first: the worker has to take the dataset over, and the
    // finish handler to take it back (debug builds stop otherwise).
    ds->ResetDataSet();
    return ds;
  }
  // Runs the queue until `done` answers true (at most 20 s).
  void PumpUntil(const std::function<bool()>& done) {
    // Handlers that workers post run only inside ui.ProcessPending, so waiting without pumping
    // would never see them. On timeout ASSERT_TRUE fails the test, but it returns only from this
    // helper, so the calling test goes on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ui.ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done());
  }
  // Polls the server's record without pumping the queue, so it proves a worker has sent its
  // request while nothing else moves on. ASSERT_EQ wants exactly n, so an extra request fails as
  // well.
  void WaitForRequests(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.Requests().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server.Requests().size(), n);
  }

  // Taken when the fixture is built, on the test thread, which is also the thread that calls
  // ui.ProcessPending; handler threads are compared against it.
  const std::thread::id uiThread = std::this_thread::get_id();
  TempDir folder;
  TestHttpServer server;
  ThreadNotifier notifier;
  TQueueDispatcher ui;
  TCdsWorkers workers{ui};  // last: closed before the rest goes
};

TEST_F(ThreadCdsTest, EachFinishHandlerGetsItsOwnDatasetOnTheUiThread) {
  // Two requests at once.
  server.Queue({200, TablePage("first")});
  // The two queued answers go out in arrival order, and which worker arrives first depends on
  // thread timing, so the checks below accept either pairing.
  server.Queue({200, TablePage("second")});
  struct Seen {
    int instanceId = 0;
    std::string sql, value;
    bool running = true;
    std::thread::id thread;
  };
  std::vector<Seen> seen;
  // Both workers share this handler. `seen` has no lock because the test expects every handler
  // call on this thread, and checks that below.
  auto handler = [&](std::unique_ptr<TClientDataSetK> ds) {
    ds->MergeChangeLog();  // a checked call: the dataset is back on this thread
    seen.push_back({ds->InstanceId, ds->MssqlCommandText, ds->ValueText(0, 1), ds->ThreadRunning,
                    std::this_thread::get_id()});
  };
  auto a = NewDataset("select a");
  auto b = NewDataset("select b");
  const int idA = a->InstanceId, idB = b->InstanceId;
  // Kept so the dataset can still be read after `a` has been moved into the worker; it is read
  // only before the finish handler takes the dataset back.
  TClientDataSetK* rawA = a.get();
  auto workerA = workers.Start(std::move(a), TCdsMode::CDS_OpenResultSet, {handler});
  // Straight after Start the dataset reports itself running and points at its worker.
  EXPECT_TRUE(rawA->ThreadRunning);
  EXPECT_EQ(rawA->CdsThread, workerA.get());
  auto workerB = workers.Start(std::move(b), TCdsMode::CDS_OpenResultSet, {handler});
  // The worker's name is "cds." followed by the mode's name.
  EXPECT_EQ(workerA->Name(), "cds.CDS_OpenResultSet");
  EXPECT_EQ(workerA->CdsInstanceId(), idA);
  EXPECT_EQ(workers.RunningCount(), 2u);

  // After both handlers have run, RunningCount is back to 0 and the worker is neither running nor
  // canceled.
  PumpUntil([&] { return seen.size() == 2; });
  EXPECT_EQ(workers.RunningCount(), 0u);
  EXPECT_FALSE(workerA->Running());
  EXPECT_FALSE(workerA->Canceled());
  for (const auto& s : seen) {
    EXPECT_EQ(s.thread, uiThread);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.sql, s.instanceId == idA ? "select a" : "select b");
    EXPECT_TRUE(s.value == "first" || s.value == "second") << s.value;
  }
  // Each queued answer was served exactly once, so the two values differ.
  EXPECT_NE(seen[0].value, seen[1].value);
  EXPECT_TRUE((seen[0].instanceId == idA && seen[1].instanceId == idB) ||
              (seen[0].instanceId == idB && seen[1].instanceId == idA));
  // The handlers let their datasets go.
  EXPECT_TRUE(CdsEnded(idA));
  EXPECT_TRUE(CdsEnded(idB));
}

// Each case runs one dataset to its finish handler, then compares what the dataset records as its
// failure: a TDatasetRunError text (exceptionMessage) and whether a TGatewayError text (l2) was
// set.
TEST_F(ThreadCdsTest, ErrorsEndUpInTheirFieldsAndTheFinishHandlerRuns) {
  struct Case {
    const char* what;
    TCdsMode mode;
    std::string url;  // empty: the test server
    std::string answer;
    std::string exceptionMessage;
    bool l2;  // a message of the request cycle
  } cases[] = {
      {"transport error", TCdsMode::CDS_OpenResultSet, "http://127.0.0.1:1/Dorvan.aspx", "", "", true},
      {"table that does not load", TCdsMode::CDS_OpenResultSet, "",
       Page("[table1]\r\n<table><tr style='background-color: #aaaaff'><td>AutoRowId:int<td>name:weird"
            "<tr><td>1<td>x</table>"),
       "Unknown field type \"weird\" in function StringToDataType", false},
      {"mode 11", static_cast<TCdsMode>(11), "", "", "Unknown mode", false},
  };
  for (const auto& c : cases) {
    // Only cases that need the test server queue an answer. The transport case sets its own URL,
    // so its request never reaches this server.
    if (!c.answer.empty()) server.Queue({200, c.answer});
    auto ds = NewDataset();
    if (!c.url.empty()) ds->MssqlApplicationUrl = c.url;
    bool finished = false;
    std::string exceptionMessage, l2;
    // The handler captures the loop's locals by reference. PumpUntil below keeps them alive until
    // it has run, and the next iteration starts with fresh ones.
    workers.Start(std::move(ds), c.mode, {[&](std::unique_ptr<TClientDataSetK> d) {
                    finished = true;
                    if (d->FailedWith<TDatasetRunError>()) exceptionMessage = d->FailureText();
                    if (d->FailedWith<TGatewayError>()) l2 = d->FailureText();
                  }});
    PumpUntil([&] { return finished; });
    EXPECT_EQ(exceptionMessage, c.exceptionMessage) << c.what;
    EXPECT_EQ(!l2.empty(), c.l2) << c.what << ": " << l2;
  }
  // The cycle's message box was shown on the user-interface thread.
  auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(StartsWith(messages[0], "E:")) << messages[0];
  EXPECT_EQ(notifier.Threads()[0], uiThread);
}

TEST_F(ThreadCdsTest, CancelRunsTheCancelHandlerAtOnceAndFreesTheDatasetAtTheEnd) {
  // The 2000 ms delay keeps the worker inside its HTTP call, so the cancel lands while the request
  // is still outstanding.
  ScriptedAnswer slow(200, TablePage("late"));
  slow.delayMs = 2000;
  server.Queue(slow);
  int cancels = 0, finishes = 0;
  auto ds = NewDataset();
  const int id = ds->InstanceId;
  auto worker = workers.Start(std::move(ds), TCdsMode::CDS_OpenResultSet,
                              {[&](std::unique_ptr<TClientDataSetK>) { ++finishes; },
                               [&](TThreadCds& w) {
                                 ++cancels;
                                 EXPECT_EQ(w.CdsInstanceId(), id);
                                 EXPECT_EQ(std::this_thread::get_id(), uiThread);
                               }});
  // Waits until the server has the request; cancelling earlier would test a worker that had not
  // yet sent anything.
  WaitForRequests(1);
  // The first Cancel returns true and runs the cancel handler before it returns, on this thread.
  // The second returns false, because cancel is decided only once.
  EXPECT_TRUE(worker->Cancel());
  EXPECT_EQ(cancels, 1);  // at once
  EXPECT_FALSE(worker->Cancel());
  // Cancelling does not stop the worker or free the dataset at once; the dataset stays the
  // worker's until the worker ends.
  EXPECT_TRUE(worker->Running());
  EXPECT_FALSE(CdsEnded(id));  // still the worker's

  // After the wait, the finish handler has still not run, the dataset is freed and TakeDataset has
  // nothing to give, and a cancel shows no message.
  EXPECT_TRUE(workers.Wait(*worker));  // the HTTP client stops without the answer
  EXPECT_TRUE(worker->Canceled());
  EXPECT_EQ(finishes, 0);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(CdsEnded(id));
  EXPECT_EQ(worker->TakeDataset(), nullptr);
  EXPECT_TRUE(notifier.Messages().empty());
}

TEST_F(ThreadCdsTest, CancelIsDecidedWhenTheEndIsHandled) {
  // The request is done and its end queued, but not handled yet: a cancel still wins.
  int cancels = 0, finishes = 0;
  // One handler pair serves both workers in this test, so the counts add up across them: the
  // second part expects cancels == 2.
  TCdsHandlers handlers{[&](std::unique_ptr<TClientDataSetK>) { ++finishes; }, [&](TThreadCds&) { ++cancels; }};
  auto ds = NewDataset();
  const int id = ds->InstanceId;
  auto worker = workers.Start(std::move(ds), TCdsMode::CDS_OpenResultSet, handlers);
  while (ui.PendingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The cancel still returns true. When the queue is pumped, the cancel handler counts once and
  // the finish handler never runs.
  EXPECT_TRUE(worker->Cancel());
  PumpUntil([&] { return !worker->Running(); });
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(finishes, 0);
  EXPECT_TRUE(CdsEnded(id));
  // Once handled, the end stands.
  EXPECT_FALSE(worker->Cancel());

  // A cancel through the dataset itself (any thread may call it) counts too;
  // its cancel handler runs once, when the end is handled.
  ScriptedAnswer slow(200, TablePage("late"));
  // The second worker gets a 1500 ms answer, so it is still waiting when its dataset is canceled.
  slow.delayMs = 1500;
  server.Queue(slow);
  auto other = NewDataset();
  // A raw pointer, used from another thread while the worker owns the dataset; its answer has not
  // arrived yet, so the dataset is still alive.
  TClientDataSetK* raw = other.get();
  const int otherId = other->InstanceId;
  auto second = workers.Start(std::move(other), TCdsMode::CDS_OpenResultSet, handlers);
  WaitForRequests(2);
  // The thread is joined at once, which shows that a cancel from a thread other than the
  // user-interface thread returns without the queue being pumped.
  std::thread([raw] { raw->Cancel(); }).join();
  PumpUntil([&] { return !second->Running(); });
  EXPECT_TRUE(second->Canceled());
  EXPECT_EQ(cancels, 2);
  EXPECT_EQ(finishes, 0);
  EXPECT_TRUE(CdsEnded(otherId));
}

TEST_F(ThreadCdsTest, NothingRunsOrShowsOnceTheContextIsGone) {
  // The only outside owner of the token; it is passed as the handlers' third element, and the test
  // drops it to model a closed window.
  auto token = std::make_shared<int>(0);
  bool finished = false;
  auto ds = NewDataset();
  ds->MssqlApplicationUrl = "http://127.0.0.1:1/Dorvan.aspx";  // fails: an error message is queued
  const int id = ds->InstanceId;
  // There is no cancel handler, only a finish handler and the token. The test waits until two
  // entries are queued, the error message and the worker's end, before dropping the token.
  auto worker = workers.Start(std::move(ds), TCdsMode::CDS_OpenResultSet,
                              {[&](std::unique_ptr<TClientDataSetK>) { finished = true; }, {}, token});
  while (ui.PendingCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  token.reset();  // the window closed
  // Once the token is gone, neither the queued message nor the finish handler runs, yet the
  // dataset is still freed.
  PumpUntil([&] { return !worker->Running(); });
  EXPECT_FALSE(finished);
  EXPECT_TRUE(notifier.Messages().empty());
  EXPECT_TRUE(CdsEnded(id));
}

TEST_F(ThreadCdsTest, CloseCancelsAndDrainsTheWorkersWithoutHandlers) {
  ScriptedAnswer slow(200, TablePage("late"));
  slow.delayMs = 1500;
  server.Queue(slow);
  server.Queue(slow);
  // One counter serves both kinds of handler, so zero after Close shows that neither a finish nor
  // a cancel handler ran.
  int handlers = 0;
  TCdsHandlers counting{[&](std::unique_ptr<TClientDataSetK>) { ++handlers; }, [&](TThreadCds&) { ++handlers; }};
  // A separate worker set from the fixture's, so this test can Close it and destroy it on its own.
  auto own = std::make_unique<TCdsWorkers>(ui);
  auto a = NewDataset(), b = NewDataset();
  const int idA = a->InstanceId, idB = b->InstanceId;
  own->Start(std::move(a), TCdsMode::CDS_OpenResultSet, counting);
  // The second worker runs CDS_ExecSql, so Close is seen ending workers of two modes.
  own->Start(std::move(b), TCdsMode::CDS_ExecSql, counting);
  WaitForRequests(2);
  // Close returns only when no worker runs and both datasets are freed. After it, Start throws
  // std::logic_error.
  own->Close();
  EXPECT_EQ(own->RunningCount(), 0u);
  EXPECT_EQ(handlers, 0);
  EXPECT_TRUE(CdsEnded(idA));
  EXPECT_TRUE(CdsEnded(idB));
  EXPECT_THROW(own->Start(NewDataset(), TCdsMode::CDS_OpenResultSet), std::logic_error);
  own.reset();  // closing twice is harmless
}

TEST_F(ThreadCdsTest, WaitingByPolling) {
  // Served by the default answer, so the cell holds "alpha".
  auto done = workers.RunAndWait(NewDataset(), TCdsMode::CDS_OpenResultSet);
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(done->ThreadRunning);
  EXPECT_EQ(done->ValueText(0, 1), "alpha");
  // The raw answer text stays on the dataset's transport after the wait.
  EXPECT_TRUE(Contains(done->Transport().ResponseText(), "[table1]"));
  done->MergeChangeLog();  // back on this thread

  // The caller's own cancel flag ends the wait and cancels the worker.
  ScriptedAnswer slow(200, TablePage("late"));
  slow.delayMs = 1500;
  server.Queue(slow);
  auto ds = NewDataset();
  const int id = ds->InstanceId;
  int looks = 0;
  // RunAndWait calls the flag while it waits; it answers true on its third call, and RunAndWait
  // then gives back nullptr. The dataset is not freed at that moment; it ends only once the queue
  // is pumped.
  EXPECT_EQ(workers.RunAndWait(std::move(ds), TCdsMode::CDS_OpenResultSet, [&] { return ++looks >= 3; }), nullptr);
  EXPECT_FALSE(CdsEnded(id));
  PumpUntil([&] { return CdsEnded(id); });
}

TEST_F(ThreadCdsTest, QuestionsOfAWorkerAreAskedOnTheUiThreadAndACancelAnswersNo) {
  // Runs on the worker thread. The question goes through the dataset's notifier, and the test
  // expects it to be recorded on the user-interface thread.
  auto ask = [](TClientDataSetK& ds) {
    ds.ThreadParam_NewMutexStr = ds.Notifier()->AskQuestion("Go on?") ? "yes" : "no";
  };
  std::string answer;
  auto keep = [&](std::unique_ptr<TClientDataSetK> ds) { answer = ds->ThreadParam_NewMutexStr; };
  // StartOperation takes a name and a function to run; the worker is named "cds." followed by that
  // name.
  auto worker = workers.StartOperation(NewDataset(), "ask", ask, {keep});
  EXPECT_EQ(worker->Name(), "cds.ask");
  PumpUntil([&] { return !worker->Running(); });
  EXPECT_EQ(answer, "yes");
  EXPECT_EQ(notifier.Messages(), std::vector<std::string>{"Q:Go on?"});
  EXPECT_EQ(notifier.Threads()[0], uiThread);

  // Nobody runs the queue: the cancel answers the waiting question, which is never shown.
  std::atomic<bool> answered{false};
  auto second = workers.StartOperation(NewDataset(), "ask", [&](TClientDataSetK& ds) {
    ask(ds);
    answered = true;
  });
  while (ui.PendingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The question is queued but never shown. After the cancel, the worker's call to ask returns,
  // and the message count stays at the one question from the first part.
  second->Cancel();
  while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  PumpUntil([&] { return !second->Running(); });
  EXPECT_EQ(notifier.Messages().size(), 1u);
}

TEST(CdsEnded, FreedDatasetsFromAnyThreadAreEndedForEveryThread) {
  std::vector<int> freed;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The temporary dataset is destroyed at the end of this statement, so its id is freed on
        // this worker thread before it is recorded.
        int id = TClientDataSetK().InstanceId;
        std::lock_guard lock(mutex);
        freed.push_back(id);
      }
    });
  }
  TClientDataSetK alive;
  // While the other threads free their datasets, a dataset that is still alive never reads as
  // ended.
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(CdsEnded(alive.InstanceId));
  for (auto& t : threads) t.join();
  // After the joins, every id freed on another thread reads as ended from this thread, all 200 of
  // them (4 threads × 50).
  for (int id : freed) EXPECT_TRUE(CdsEnded(id)) << id;
  EXPECT_EQ(freed.size(), 200u);
}

}  // namespace
}  // namespace dorvan
