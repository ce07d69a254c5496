/*
 * Keeps every QueryControl in a process-wide registry so that CancelAllQueries can reach them all,
 * and stores the stop reason so that controls made later start cancelled. A Command ties a
 * backend's interrupt callback to its control for the length of one command. When the control has
 * a time limit, the Command also hands a deadline to a single watchdog thread, which cancels
 * controls whose deadline has passed. Cancel keeps the first reason and calls the current
 * interrupt under the control's mutex, so the interrupt never runs after the Command's destructor
 * has cleared it. QueryOnThisThread lets SQL functions poll for a cancel through a thread-local
 * pointer, and OutsideWait reports waits to a process-wide host.
 */
#include "gateway_page/db/query_control.h"

#include <condition_variable>
#include <thread>
#include <unordered_set>
#include <utility>

#include "gateway_page/db/connection.h"

namespace dorvan::gateway {

namespace {

// Every living control, for CancelAllQueries.
struct Registry {
  std::mutex mutex;
  std::unordered_set<QueryControl*> controls;
  std::string stopReason;  // set once the gateway stops
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives as long as the process: threads may outlive main
  return *registry;
}

// One thread for every command with a time limit: it sleeps until the
// earliest deadline and cancels what is past it. Started with the first
// such command.
class Watchdog {
 public:
  static Watchdog& Get() {
    static Watchdog* watchdog = new Watchdog;  // its thread runs as long as the process
    return *watchdog;
  }

  // Starts the thread under the lock, so at most one is ever started. The notify makes Loop
  // recompute its sleep, because the new deadline may be earlier than the one it waits for. A
  // std::list iterator stays valid while other entries come and go, so the Command can erase
  // exactly its own entry later.
  std::list<WatchEntry>::iterator Add(QueryControl* control, std::chrono::seconds limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      std::thread([this] { Loop(); }).detach();
      started_ = true;
    }
    entries_.push_back({std::chrono::steady_clock::now() + limit, control, limit});
    wake_.notify_one();
    return std::prev(entries_.end());
  }

  // The entry's control is never cancelled by the watchdog after this.
  void Remove(std::list<WatchEntry>::iterator entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(entry);
  }

 private:
  // Each pass cancels every unfired entry whose deadline has passed and finds the earliest
  // deadline still ahead. For example, with deadlines of now-1s and now+5s, the first is cancelled
  // and the thread sleeps until now+5s. Fired entries stay in the list until Remove, and the flag
  // keeps later passes from cancelling them again.
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      auto next = std::chrono::steady_clock::time_point::max();
      const auto now = std::chrono::steady_clock::now();
      for (auto& e : entries_) {
        if (e.fired) continue;
        if (e.deadline <= now) {
          // Under the lock: the command cannot end (Remove) meanwhile.
          e.fired = true;
          e.control->Cancel("it ran longer than the time limit of " + std::to_string(e.limit.count()) +
                            " seconds (web.config query_time_limit_seconds)");
        } else if (e.deadline < next) {
          next = e.deadline;
        }
      }
      if (next == std::chrono::steady_clock::time_point::max()) {
        // With no pending deadline, the thread sleeps until Add notifies it; the wait releases
        // mutex_ meanwhile.
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<WatchEntry> entries_;
  bool started_ = false;
};

}  // namespace

// The insert and the stopReason check share the registry mutex, and CancelAllQueries holds that
// mutex too. A control made at the same moment is therefore either in the set when the loop runs,
// or it sees the reason here.
QueryControl::QueryControl() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.controls.insert(this);
  if (!r.stopReason.empty()) {
    reason_ = r.stopReason;
    cancelled_ = true;
  }
}

// Once the control is erased, CancelAllQueries can no longer call into it.
QueryControl::~QueryControl() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.controls.erase(this);
}

void QueryControl::Cancel(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  // cancelled_ is never reset here, so the first reason stays and the interrupt is called at most
  // once per control.
  if (cancelled_) return;
  reason_ = reason;
  cancelled_ = true;
  if (interrupt_) interrupt_();
}

std::string QueryControl::StopMessage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return "the query was stopped: " + reason_;
}

void QueryControl::SetTimeLimit(std::chrono::seconds limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeLimit_ = limit;
}

// The cancel check and the installation of the interrupt happen in one locked section. A Cancel
// therefore either comes first, and this constructor throws, or comes after and finds the
// interrupt. The watchdog entry is added only after that lock is released.
QueryControl::Command::Command(QueryControl* control, std::function<void()> interrupt) : control_(control) {
  if (!control_) return;
  std::chrono::seconds limit{0};
  {
    std::lock_guard<std::mutex> lock(control_->mutex_);
    if (control_->cancelled_) throw DbError("the query was stopped: " + control_->reason_);
    control_->interrupt_ = std::move(interrupt);
    limit = control_->timeLimit_;
  }
  if (limit.count() > 0) {
    entry_ = Watchdog::Get().Add(control_, limit);
    watched_ = true;
  }
}

// Remove comes first. Loop cancels only while holding the watchdog's mutex, so once Remove returns
// the watchdog cannot call Cancel for this command.
QueryControl::Command::~Command() {
  if (!control_) return;
  if (watched_) Watchdog::Get().Remove(entry_);
  std::lock_guard<std::mutex> lock(control_->mutex_);
  control_->interrupt_ = nullptr;
}

namespace {
thread_local const QueryControl* tThisThreadsQuery = nullptr;
}  // namespace

// Keeps the outer pointer so that nested scopes restore it when they end.
QueryOnThisThread::QueryOnThisThread(const QueryControl* control)
    : previous_(tThisThreadsQuery), thread_(std::this_thread::get_id()) {
  tThisThreadsQuery = control;
}

QueryOnThisThread::~QueryOnThisThread() {
  // The pointer is thread_local, so it is restored only on the thread that set it.
  if (thread_ == std::this_thread::get_id()) tThisThreadsQuery = previous_;
}

bool ThisThreadsQueryStopped() noexcept { return tThisThreadsQuery && tThisThreadsQuery->Cancelled(); }

namespace {
std::atomic<OutsideWaitHost*> gOutsideWaitHost{nullptr};
thread_local OutsideWaitHost* tWaitingWith = nullptr;
}  // namespace

void SetOutsideWaitHost(OutsideWaitHost* host) { gOutsideWaitHost = host; }

// The host is read once here, so the matching Back goes to the same host even if
// SetOutsideWaitHost changes it meanwhile.
OutsideWait::OutsideWait() {
  tWaitingWith = gOutsideWaitHost.load();
  if (tWaitingWith) tWaitingWith->Waits();
}

OutsideWait::~OutsideWait() {
  if (tWaitingWith) tWaitingWith->Back();
  tWaitingWith = nullptr;
}

// The reason is stored before the loop, so controls constructed afterwards start cancelled. A
// control that was already cancelled keeps its own first reason.
void CancelAllQueries(const std::string& reason) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.stopReason = reason;
  for (QueryControl* c : r.controls) c->Cancel(reason);
}

}  // namespace dorvan::gateway
