// Stopping a running command from another thread. Every request has one
// QueryControl: the host cancels it when the request's client goes away, the
// gateway cancels all of them when it stops, and a watchdog cancels one whose
// command runs past the time limit. The backends interrupt the command that
// runs (SQLite's progress handler, ODBC's SQLCancel) and refuse every
// command after a cancel, so a request that was cancelled ends soon.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace dorvan::gateway {

// Why a query was stopped.
inline constexpr const char* kClientGoneReason = "the client closed the connection";
inline constexpr const char* kGatewayStoppingReason = "the gateway is stopping";

class QueryControl;

// A command with a time limit, as the watchdog keeps it.
struct WatchEntry {
  std::chrono::steady_clock::time_point deadline;
  QueryControl* control;
  std::chrono::seconds limit;
  bool fired = false;
};

class QueryControl {
 public:
  // Starts cancelled when the gateway is stopping already.
  QueryControl();
  ~QueryControl();
  QueryControl(const QueryControl&) = delete;
  QueryControl& operator=(const QueryControl&) = delete;

  // From any thread. The first reason stays. The command running now is
  // interrupted; every later one fails at once.
  void Cancel(const std::string& reason);
  bool Cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
  // "the query was stopped: " + the reason.
  std::string StopMessage() const;

  // The longest time one command may run; zero (the default) sets no limit.
  void SetTimeLimit(std::chrono::seconds limit);

  // One command of a backend, from its start to its end (a reader's command
  // ends when the reader is closed). Raises DbError with the stop message
  // when the control is cancelled already. interrupt (may be empty) stops
  // the running command; it is called from another thread, never after the
  // Command has ended. A null control makes a Command that does nothing.
  class Command {
   public:
    Command(QueryControl* control, std::function<void()> interrupt);
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

   private:
    QueryControl* control_;
    bool watched_ = false;
    std::list<WatchEntry>::iterator entry_;
  };

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  std::string reason_;
  std::function<void()> interrupt_;
  std::chrono::seconds timeLimit_{0};
};

// The request whose SQLite statements this thread runs, for work no handler
// reaches while it runs (the page's own SQL functions, which ask
// ThisThreadsQueryStopped between steps). Lives on the thread that made it,
// as long as the connection; nests.
class QueryOnThisThread {
 public:
  explicit QueryOnThisThread(const QueryControl* control);
  ~QueryOnThisThread();
  QueryOnThisThread(const QueryOnThisThread&) = delete;
  QueryOnThisThread& operator=(const QueryOnThisThread&) = delete;

 private:
  const QueryControl* previous_;
  std::thread::id thread_;
};

// True when the query this thread runs for was cancelled.
bool ThisThreadsQueryStopped() noexcept;

// A wait of this thread on something outside the gateway (a SQL Server
// login on a thread of its own), from construction to destruction: the host
// lets another worker take requests meanwhile (SetOutsideWaitHost).
class OutsideWait {
 public:
  OutsideWait();
  ~OutsideWait();
  OutsideWait(const OutsideWait&) = delete;
  OutsideWait& operator=(const OutsideWait&) = delete;
};

// Told of every OutsideWait's start and end (on its thread).
class OutsideWaitHost {
 public:
  virtual ~OutsideWaitHost() = default;
  virtual void Waits() = 0;
  virtual void Back() = 0;
};
// The process's one host; null (the default) when none listens. The host
// must outlive every wait that began while it was set.
void SetOutsideWaitHost(OutsideWaitHost* host);

// Cancels the queries of every request, running and to come: the gateway
// stops.
void CancelAllQueries(const std::string& reason);

}  // namespace dorvan::gateway
