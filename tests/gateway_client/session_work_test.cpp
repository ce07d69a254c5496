// Background work: a run per piece of work on a thread of its own, its end
// handled on the user-interface thread (here: the test thread, which runs the
// queue), cancel and end decided there once; a gateway session's requests on
// such a run.
#include "gateway_client/session_work.h"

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

// Wraps `rest` in the shared result page of the test support.
std::string Page(const std::string& rest = "") { return test::ResultPage(rest); }

// One-row table page; handlers read `value` back with ValueText(0, 1).
std::string TablePage(const std::string& value) {
  return Page("[table1]\r\n<table><tr style='background-color: #aaaaff'><td>AutoRowId:int<td>name:nvarchar:128"
              "<tr><td>1<td>" + value + "</table>");
}

// Records every message with the thread it came on; answers questions with `answer`.
class ThreadNotifier : public INotifier {
 public:
  // Every message is recorded together with its calling thread, so the tests can check that
  // notices reached the notifier only on uiThread.
  void ShowError(const std::string& text) override { Add("E:" + text); }
  void ShowInformation(const std::string& text) override { Add("I:" + text); }
  void ShowWarning(const std::string& text) override { Add("W:" + text); }
  // Records the question, then answers with `answer`, which is true unless a test changes it.
  bool AskQuestion(const std::string& text) override {
    Add("Q:" + text);
    return answer;
  }
  // Returns a copy under the lock, because workers may add messages while the test thread reads.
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
  void Add(const std::string& m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(m);
    threads_.push_back(std::this_thread::get_id());
  }
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<std::thread::id> threads_;
};

// open_sql of `sql` into a new table: the work of most tests here.
auto OpenInto(std::string sql) {
  // `sql` is captured by value because the work runs later, on a worker thread, after OpenInto has
  // returned. Each run gets its own table, held by shared_ptr so it can travel to the handler.
  return [sql](TGatewaySession& session) {
    auto table = std::make_shared<TDataSet>();
    session.OpenSql(sql, *table);
    return table;
  };
}

class SessionWorkTest : public ::testing::Test {
 protected:
  // Any request without a queued answer gets a table page whose value is "alpha".
  void SetUp() override { server.SetDefault({200, TablePage("alpha")}); }

  // A session aimed at the test server, with its settings in the temporary folder and this
  // fixture's notifier.
  std::shared_ptr<TGatewaySession> NewSession() {
    auto s = std::make_shared<TGatewaySession>();
    s->MssqlApplicationUrl = server.Url();
    s->DorvanUserName = "admin";
    s->DorvanPassword = "pw";
    s->MssqlConnectionString = "Data Source=srv;Initial Catalog=db";
    s->SettingsFolder = folder.path().string();
    s->SetNotifier(&notifier);
    // Used here first: the worker has to take the session over, and the
    // handlers to get it back (debug builds stop otherwise).
    s->BindToCurrentThread();
    return s;
  }
  // Runs the queue until `done` answers true (at most 20 s).
  void PumpUntil(const std::function<bool()>& done) {
    // ProcessPending runs the queued end handlers and notices on the test thread; without pumping,
    // no handler would ever run. If `done` is still false after 20 s, the ASSERT fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ui.ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done());
  }
  // Only sleeps and never pumps, so it shows that the request reached the server before the test
  // goes on, e.g. to cancel it.
  void WaitForRequests(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.Requests().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server.Requests().size(), n);
  }

  // Taken when the fixture is built, on the test thread that also runs the queue.
  const std::thread::id uiThread = std::this_thread::get_id();
  TempDir folder;
  TestHttpServer server;
  ThreadNotifier notifier;
  TQueueDispatcher ui;
  TWorkers workers{ui};  // last: closed before the rest goes
};

using TTable = std::shared_ptr<TDataSet>;

// Two sessions run at once. The queued answers go to whichever request arrives first, so the order
// of the values is not fixed; only that both distinct values arrive is checked.
TEST_F(SessionWorkTest, EachRunsResultReachesItsHandlerOnTheUiThread) {
  server.Queue({200, TablePage("first")});
  server.Queue({200, TablePage("second")});
  std::vector<std::string> values;
  auto handler = [&](TTable table) {
    // The table was filled on a worker, so it is taken over by this thread before it is read.
    table->BindToCurrentThread();
    EXPECT_EQ(std::this_thread::get_id(), uiThread);
    values.push_back(table->ValueText(0, 1));
  };
  auto a = NewSession(), b = NewSession();
  auto runA = StartSessionWork(workers, "open_sql", a, OpenInto("select a"), {handler});
  auto runB = StartSessionWork(workers, "open_sql", b, OpenInto("select b"), {handler});
  EXPECT_EQ(runA->Name(), "open_sql");
  // Both runs still count as running right after they start, before any pumping.
  EXPECT_EQ(workers.RunningCount(), 2u);
  PumpUntil([&] { return values.size() == 2; });
  EXPECT_EQ(workers.RunningCount(), 0u);
  EXPECT_FALSE(runA->Running());
  EXPECT_FALSE(runA->Canceled());
  EXPECT_NE(values[0], values[1]);
  for (const auto& v : values) EXPECT_TRUE(v == "first" || v == "second") << v;
  // Both sessions are back on this thread (a checked call).
  EXPECT_NO_THROW(a->AddField("x", "1"));
  EXPECT_NO_THROW(b->AddField("x", "1"));
}

// Transport failure (nothing listens on port 1) must reach OnError as a TGatewayError. A column
// type the table cannot load ("name:weird") must reach it as some other exception. OnEnded runs in
// both cases and OnDone in neither.
TEST_F(SessionWorkTest, ATypedErrorReachesOnErrorAndNoticesShowOnTheUiThread) {
  struct Case {
    const char* what;
    std::string url;  // empty: the test server
    std::string answer;
    bool refused;  // else not a gateway error at all
  } cases[] = {
      {"transport error", "http://127.0.0.1:1/Dorvan.aspx", "", true},
      {"table that does not load", "",
       Page("[table1]\r\n<table><tr style='background-color: #aaaaff'><td>AutoRowId:int<td>name:weird"
            "<tr><td>1<td>x</table>"),
       false},
  };
  for (const auto& c : cases) {
    // Only the failing-table case needs its own answer; the transport case never reaches the
    // server.
    if (!c.answer.empty()) server.Queue({200, c.answer});
    auto session = NewSession();
    if (!c.url.empty()) session->MssqlApplicationUrl = c.url;
    bool ended = false, done = false;
    std::string gatewayError, otherError;
    TResultHandlers<TTable> h;
    h.OnDone = [&](TTable) { done = true; };
    h.OnError = [&](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const TGatewayError& g) {
        gatewayError = g.what();
      } catch (const std::exception& other) {
        otherError = other.what();
      }
    };
    h.OnEnded = [&] { ended = true; };
    StartSessionWork(workers, "open_sql", session, OpenInto("select 1"), h);
    PumpUntil([&] { return ended; });
    EXPECT_FALSE(done) << c.what;
    EXPECT_EQ(!gatewayError.empty(), c.refused) << c.what;
    EXPECT_EQ(otherError.empty(), c.refused) << c.what;
  }
  // A notice of the session on its worker is shown on this thread.
  auto session = NewSession();
  bool ended = false;
  // Only the fourth handler, OnEnded, is set; the first three are left empty.
  StartSessionWork(workers, "notice", session, [](TGatewaySession& s) { s.Notifier()->ShowInformation("Retrying"); },
                   {{}, {}, {}, [&] { ended = true; }});
  PumpUntil([&] { return ended; });
  // The notice raised on the worker reached the notifier only once, and on this thread.
  EXPECT_EQ(notifier.Messages(), std::vector<std::string>{"I:Retrying"});
  for (auto id : notifier.Threads()) EXPECT_EQ(id, uiThread);
}

// Cancel on a running run calls the cancel handler (the third one) at once and answers true. A
// second Cancel answers false. The run stays Running until its worker actually stops.
TEST_F(SessionWorkTest, CancelRunsOnCancelAtOnceStopsTheRequestAndNothingElseRuns) {
  ScriptedAnswer slow(200, TablePage("late"));
  slow.delayMs = 2000;
  server.Queue(slow);
  int cancels = 0, others = 0;
  TResultHandlers<TTable> h{[&](TTable) { ++others; }, [&](std::exception_ptr) { ++others; }, [&] {
                              ++cancels;
                              EXPECT_EQ(std::this_thread::get_id(), uiThread);
                            }};
  auto run = StartSessionWork(workers, "open_sql", NewSession(), OpenInto("select 1"), h);
  // The cancel comes only after the server holds the request, so it hits a request in flight.
  WaitForRequests(1);
  EXPECT_TRUE(run->Cancel());
  EXPECT_EQ(cancels, 1);  // at once
  EXPECT_FALSE(run->Cancel());
  EXPECT_TRUE(run->Running());
  EXPECT_TRUE(workers.Wait(*run));  // the HTTP client stops without the answer
  EXPECT_TRUE(run->Canceled());
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(others, 0);
  EXPECT_TRUE(notifier.Messages().empty());

  // Done but its end not handled yet: a cancel still wins.
  auto second = StartSessionWork(workers, "open_sql", NewSession(), OpenInto("select 1"), h);
  while (ui.PendingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The second run's end is queued but not yet handled, so this cancel still counts as a cancel
  // and the done handler never runs.
  EXPECT_TRUE(second->Cancel());
  PumpUntil([&] { return !second->Running(); });
  EXPECT_EQ(cancels, 2);
  EXPECT_EQ(others, 0);
  // Once its end has been handled, Cancel answers false.
  EXPECT_FALSE(second->Cancel());  // once handled, the end stands

  // A session cancelled by itself (any thread may) ends the run as cancelled, not failed.
  server.Queue(slow);
  auto session = NewSession();
  auto third = StartSessionWork(workers, "open_sql", session, OpenInto("select 1"), h);
  // Three requests in all, counting the two from the earlier runs.
  WaitForRequests(3);
  // The session is cancelled from another thread, not through the run.
  std::thread([session] { session->Cancel(); }).join();
  PumpUntil([&] { return !third->Running(); });
  EXPECT_TRUE(third->Canceled());
  // The run is still counted as cancelled, through the cancel handler, and not as failed.
  EXPECT_EQ(cancels, 3);
  EXPECT_EQ(others, 0);
}

// Context is a shared_ptr token. Once it is reset, the queued end handlers and the queued notice
// are dropped instead of run.
TEST_F(SessionWorkTest, NothingRunsOrShowsOnceTheContextIsGone) {
  auto token = std::make_shared<int>(0);
  bool anything = false;
  auto session = NewSession();
  TResultHandlers<void> h;
  h.OnDone = h.OnEnded = [&] { anything = true; };
  h.OnError = [&](std::exception_ptr) { anything = true; };
  // The token is handed to the run as its Context.
  h.Context = token;
  auto run = StartSessionWork(
      workers, "ask", session, [](TGatewaySession& s) { s.Notifier()->ShowWarning("late"); }, h);
  while (ui.PendingCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Both the notice and the end are already queued (two pending) before the token goes.
  token.reset();  // the window closed
  PumpUntil([&] { return !run->Running(); });
  EXPECT_FALSE(anything);
  EXPECT_TRUE(notifier.Messages().empty());
}

// A TWorkers of its own, so Close can be checked. Close cancels and waits for both runs in flight,
// and runs none of their handlers, not even the cancel handler. Afterwards RunningCount is zero
// and Start throws logic_error.
TEST_F(SessionWorkTest, CloseCancelsAndDrainsTheRunsWithoutHandlers) {
  ScriptedAnswer slow(200, TablePage("late"));
  slow.delayMs = 1500;
  server.Queue(slow);
  server.Queue(slow);
  int handlers = 0;
  TResultHandlers<TTable> counting{[&](TTable) { ++handlers; }, [&](std::exception_ptr) { ++handlers; },
                                   [&] { ++handlers; }, [&] { ++handlers; }};
  auto own = std::make_unique<TWorkers>(ui);
  StartSessionWork(*own, "a", NewSession(), OpenInto("select a"), counting);
  StartSessionWork(*own, "b", NewSession(), OpenInto("select b"), counting);
  WaitForRequests(2);
  own->Close();
  EXPECT_EQ(own->RunningCount(), 0u);
  EXPECT_EQ(handlers, 0);
  EXPECT_THROW(own->Start("c", [](TWorkContext&) {}), std::logic_error);
  own.reset();  // closing twice is harmless
}

// RunAndWait returns the result in an optional, or throws the work's error in the caller. Without
// StartSessionWork, the work itself takes the session over, and the caller takes it back
// afterwards.
TEST_F(SessionWorkTest, RunAndWaitGivesTheResultThrowsTheErrorAndACallersCancelStopsIt) {
  auto session = NewSession();
  // Without StartSessionWork the work hands the session over itself.
  auto table = workers.RunAndWait("open_sql", [session](TWorkContext&) {
    session->BindToCurrentThread();
    return OpenInto("select 1")(*session);
  });
  // The worker used the session, so it is taken back before this thread uses it again.
  session->BindToCurrentThread();
  ASSERT_TRUE(table.has_value());
  (*table)->BindToCurrentThread();
  EXPECT_EQ((*table)->ValueText(0, 1), "alpha");

  auto failing = NewSession();
  failing->MssqlApplicationUrl = "http://127.0.0.1:1/Dorvan.aspx";
  EXPECT_THROW(workers.RunAndWait("open_sql", [failing](TWorkContext&) {
                 failing->BindToCurrentThread();
                 return OpenInto("x")(*failing);
               }),
               TGatewayTransportError);

  ScriptedAnswer slow(200, TablePage("late"));
  slow.delayMs = 1500;
  server.Queue(slow);
  auto slowSession = NewSession();
  int looks = 0;
  // The third argument is the caller's cancel check; it answers true on its third call.
  auto none = workers.RunAndWait(
      "open_sql",
      [slowSession](TWorkContext& context) {
        slowSession->BindToCurrentThread();
        // The hook carries the cancel through to the session, so its waiting request stops.
        context.SetCancelHook([slowSession] { slowSession->Cancel(); });
        return OpenInto("x")(*slowSession);
      },
      [&] { return ++looks >= 3; });
  // A cancelled wait gives no value, and no exception is thrown.
  EXPECT_FALSE(none.has_value());
  // The worker may still be ending; pump until it is gone, so the fixture closes cleanly.
  PumpUntil([&] { return workers.RunningCount() == 0; });
}

// A question asked on the worker is shown on uiThread, and the notifier's answer (true) comes back
// to the work.
TEST_F(SessionWorkTest, QuestionsAreAskedOnTheUiThreadAndACancelAnswersNo) {
  auto ask = [](TGatewaySession& s) { return s.Notifier()->AskQuestion("Go on?"); };
  std::optional<bool> answer;
  StartSessionWork(workers, "ask", NewSession(), ask, {[&](bool yes) { answer = yes; }});
  PumpUntil([&] { return answer.has_value(); });
  EXPECT_TRUE(*answer);
  EXPECT_EQ(notifier.Messages(), std::vector<std::string>{"Q:Go on?"});
  EXPECT_EQ(notifier.Threads()[0], uiThread);

  // Nobody runs the queue: the cancel answers the waiting question, which is never shown.
  std::atomic<bool> answered{false};
  // No handlers at all; the work only records that its question returned.
  auto second = StartSessionWork(workers, "ask", NewSession(), [&](TGatewaySession& s) {
    ask(s);
    answered = true;
  });
  while (ui.PendingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The question is still queued, unshown. The cancel makes AskQuestion return on the worker even
  // though the queue is never run.
  second->Cancel();
  while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  PumpUntil([&] { return !second->Running(); });
  // Only the first test's question was ever shown.
  EXPECT_EQ(notifier.Messages().size(), 1u);
}

// An error with no OnError goes to the handler given to TWorkers. Without such a handler, it is
// rethrown out of ProcessPending on the queue's thread, and only after OnEnded has run.
TEST(Workers, AnErrorNobodyHandlesGoesToTheOwnersHandlerOrIsThrownOnTheUiThread) {
  TQueueDispatcher ui;
  std::string seen;
  {
    TWorkers workers(ui, [&](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        seen = x.what();
      }
    });
    auto run = workers.Start("fail", [](TWorkContext&) { throw std::runtime_error("disk full"); });
    // Wait answers true once the failed run has ended.
    EXPECT_TRUE(workers.Wait(*run));
  }
  EXPECT_EQ(seen, "disk full");

  TWorkers bare(ui);
  bool ended = false;
  bare.Start("fail", [](TWorkContext&) { throw std::runtime_error("disk full"); }, {{}, {}, {}, [&] { ended = true; }});
  // Bounded to about 10 s (2000 tries of 5 ms).
  for (int i = 0; i < 2000 && !ended; ++i) {
    try {
      ui.ProcessPending();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "disk full");
      EXPECT_TRUE(ended);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace dorvan
