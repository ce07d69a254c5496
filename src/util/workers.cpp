/*
 * Runs named pieces of work on their own threads and delivers their ends on the user-interface
 * thread. TWorkers::Launch lists a TWork in the shared TWorkersState and starts its thread. The
 * thread runs the body with a TWorkContext, then posts Complete, which unlists the run and calls
 * at most one of the cancel, error or done handlers and then OnEnded, unless the owner is closed
 * or the context has expired. Close cancels every run and pumps events until each has completed.
 */
#include "util/workers.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <vector>

namespace dorvan {

// What the runs of one owner share with their threads and queued ends.
struct TWorkersState {
  TWorkersState(IUiDispatcher& d, TWorkers::TUnhandledError u) : ui(d), unhandled(std::move(u)) {}

  IUiDispatcher& ui;
  TWorkers::TUnhandledError unhandled;
  // User-interface thread only.
  bool closed = false;
  std::vector<std::shared_ptr<TWork>> active;

  // Queues work for the user-interface thread and wakes a polling wait.
  void Post(std::function<void()> work) {
    ui.Post(std::move(work));
    {
      std::lock_guard lock(mutex);
      ++wakes;
    }
    woken.notify_all();
  }
  // Runs the pending work until `done` answers true (or `giveUp` does).
  // Nothing is run when `done` holds at once: a closing owner with nothing
  // running must not handle other events (it may be inside a destructor).
  void PumpUntil(const std::function<bool()>& done, const std::function<bool()>& giveUp = {}) {
    if (done()) return;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(mutex);
        // The counter is read before processing, so a post that arrives during ProcessPending
        // changes it, and the wait below returns at once instead of sleeping up to 100 ms.
        seen = wakes;
      }
      ui.ProcessPending();
      if (done()) return;
      if (giveUp && giveUp()) return;
      std::unique_lock lock(mutex);
      woken.wait_for(lock, std::chrono::milliseconds(100), [&] { return wakes != seen; });
    }
  }

 private:
  std::mutex mutex;
  std::condition_variable woken;
  std::uint64_t wakes = 0;
};

namespace {

// True when the weak pointer ever had an owner, even an expired one, because only then does it
// order differently from an empty weak_ptr. This separates "no context" from "context gone".
bool IsSet(const std::weak_ptr<const void>& context) {
  const std::weak_ptr<const void> empty;
  return context.owner_before(empty) || empty.owner_before(context);
}

void NameThisThread(const std::string& name) {
#ifdef __linux__
  // The kernel keeps 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
  (void)name;
#endif
}

}  // namespace

// ---- TWorkContext ----------------------------------------------------------

bool TWorkContext::Canceled() const { return work_.cancel_; }

void TWorkContext::Cancel() { work_.RequestCancel(); }

void TWorkContext::Post(std::function<void()> f) {
  // The lambda keeps the run alive until it executes. MayDeliver is checked there, on the
  // user-interface thread, so a closed owner or an expired context receives nothing.
  work_.state_->Post([self = work_.shared_from_this(), f = std::move(f)] {
    if (self->MayDeliver()) f();
  });
}

void TWorkContext::PostUnlessCanceled(std::function<void()> f) {
  work_.state_->Post([self = work_.shared_from_this(), f = std::move(f)] {
    if (self->MayDeliver() && !self->cancel_) f();
  });
}

bool TWorkContext::Ask(std::function<bool()> question) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> future = answer->get_future();
  work_.state_->Post([self = work_.shared_from_this(), answer, question = std::move(question)] {
    bool yes = false;
    // If question throws, the worker still gets false, and the exception leaves ProcessPending.
    try {
      if (self->MayDeliver() && !self->cancel_) yes = question();
    } catch (...) {
      answer->set_value(false);
      throw;
    }
    answer->set_value(yes);
  });
  // The worker polls every 50 ms, so a cancel returns false without waiting for the answer.
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (work_.cancel_) return false;
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return false;  // the question was dropped unasked
  }
}

void TWorkContext::SetCancelHook(std::function<void()> hook) {
  {
    std::lock_guard lock(work_.hookMutex_);
    work_.cancelHook_ = hook;
  }
  // A hook set after the cancel was requested is called here, so it is not missed.
  if (work_.cancel_ && hook) hook();
}

// ---- TPostingNotifier ------------------------------------------------------

void TPostingNotifier::ShowError(const std::string& text) {
  Forward([text](INotifier& n) { n.ShowError(text); });
}
void TPostingNotifier::ShowInformation(const std::string& text) {
  Forward([text](INotifier& n) { n.ShowInformation(text); });
}
void TPostingNotifier::ShowWarning(const std::string& text) {
  Forward([text](INotifier& n) { n.ShowWarning(text); });
}
bool TPostingNotifier::AskQuestion(const std::string& text) {
  if (!target_) return false;
  // Blocks the worker until the user-interface thread answers or the run is canceled. Without a
  // target the answer is no.
  return context_.Ask([target = target_, text] { return target->AskQuestion(text); });
}
void TPostingNotifier::Forward(std::function<void(INotifier&)> show) {
  if (!target_) return;
  context_.PostUnlessCanceled([target = target_, show = std::move(show)] { show(*target); });
}

// ---- TWork -----------------------------------------------------------------

TWork::TWork(std::shared_ptr<TWorkersState> state, std::string name, std::function<void(TWorkContext&)> body,
             TErasedHandlers handlers)
    : state_(std::move(state)),
      name_(std::move(name)),
      body_(std::move(body)),
      handlers_(std::move(handlers)),
      hasContext_(IsSet(handlers_.Context)) {}

TWork::~TWork() {
  if (thread_.joinable()) {
    // When the last reference is dropped on the run's own thread, joining would wait on itself,
    // and std::thread::join throws in that case, so the thread is detached.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

bool TWork::MayDeliver() const { return !state_->closed && (!hasContext_ || !handlers_.Context.expired()); }

void TWork::RequestCancel() {
  cancel_ = true;
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMutex_);
    // The hook is copied under the lock and called outside it, so the hook may itself call
    // SetCancelHook.
    hook = cancelHook_;
  }
  if (hook) hook();
}

void TWork::Launch() {
  // When the work is started through TWorkers::Launch on the user-interface thread, thread_ is
  // assigned before the queued Complete can run there.
  thread_ = std::thread([self = shared_from_this()]() mutable {
    self->Run();
    // The end goes to the user-interface thread; this thread keeps no hold on
    // the run afterwards.
    std::shared_ptr<TWorkersState> state = self->state_;
    state->Post([self = std::move(self)] { self->Complete(); });
  });
}

void TWork::Run() {
  NameThisThread(name_);
  TWorkContext context(*this);
  try {
    body_(context);
  } catch (...) {
    error_ = std::current_exception();
  }
  // What the work captured goes with the thread.
  body_ = nullptr;
}

void TWork::Complete() {
  if (thread_.joinable()) thread_.join();
  std::shared_ptr<TWork> keep = shared_from_this();
  // Decided here, once: a cancel that comes later finds the run ended.
  const bool canceled = cancelRequested_ || cancel_;
  ended_ = true;
  endedCanceled_ = canceled;
  auto& active = state_->active;
  active.erase(std::remove(active.begin(), active.end(), keep), active.end());
  {
    std::lock_guard lock(hookMutex_);
    cancelHook_ = nullptr;
  }

  // The handlers are moved out so that their captures are released when this call returns. Only
  // Context stays, because MayDeliver reads it.
  TErasedHandlers handlers = std::move(handlers_);
  handlers_ = {};
  handlers_.Context = handlers.Context;  // MayDeliver still reads it
  if (!MayDeliver()) return;
  if (canceled) {
    // Skipped when Cancel already ran OnCancel; OnEnded below still runs.
    if (handlers.OnCancel && !cancelHandlerRan_) {
      cancelHandlerRan_ = true;
      handlers.OnCancel();
    }
  } else if (error_) {
    std::exception_ptr error = std::exchange(error_, nullptr);
    if (handlers.OnError) {
      handlers.OnError(error);
    } else if (state_->unhandled) {
      state_->unhandled(error);
    } else {
      if (handlers.OnEnded) handlers.OnEnded();
      std::rethrow_exception(error);
    }
  } else if (handlers.OnDone) {
    handlers.OnDone();
  }
  if (handlers.OnEnded) handlers.OnEnded();
}

bool TWork::Cancel() {
  if (ended_ || cancelRequested_) return false;
  cancelRequested_ = true;
  RequestCancel();
  // OnCancel runs at once on the calling thread. Complete later skips it through cancelHandlerRan_
  // but still runs OnEnded.
  if (handlers_.OnCancel && MayDeliver()) {
    cancelHandlerRan_ = true;
    std::function<void()> handler = handlers_.OnCancel;
    handler();
  }
  return true;
}

// ---- TWorkers --------------------------------------------------------------

TWorkers::TWorkers(IUiDispatcher& ui, TUnhandledError unhandled)
    : state_(std::make_shared<TWorkersState>(ui, std::move(unhandled))) {}

TWorkers::~TWorkers() { Close(); }

IUiDispatcher& TWorkers::Ui() const { return state_->ui; }

std::shared_ptr<TWork> TWorkers::Launch(std::string name, std::function<void(TWorkContext&)> body,
                                        TWork::TErasedHandlers handlers) {
  if (state_->closed) throw std::logic_error("the background workers are closed");
  std::shared_ptr<TWork> work(new TWork(state_, std::move(name), std::move(body), std::move(handlers)));
  // The run is listed before its thread starts. If starting throws, the run is unlisted and marked
  // ended, so a later Cancel on it returns false.
  state_->active.push_back(work);
  try {
    work->Launch();
  } catch (...) {
    state_->active.pop_back();
    work->ended_ = true;
    throw;
  }
  return work;
}

bool TWorkers::Wait(const TWork& work, const std::function<bool()>& callerCanceled) {
  bool gaveUp = false;
  // Returns true when the run ended and false when callerCanceled answered true first. A run that
  // has already ended returns at once without pumping.
  state_->PumpUntil([&] { return !work.Running(); }, [&] { return gaveUp = callerCanceled && callerCanceled(); });
  return !gaveUp;
}

void TWorkers::CancelAll() {
  // Iterates over a copy because an OnCancel handler called inside Cancel may launch work and so
  // change active.
  for (const auto& work : std::vector<std::shared_ptr<TWork>>(state_->active)) work->Cancel();
}

void TWorkers::Close() {
  if (!state_->closed) {
    state_->closed = true;  // from here on no handler runs
    CancelAll();
  }
  // Each pumped Complete erases its run and, since closed is set, runs no handler. A second Close
  // only waits.
  state_->PumpUntil([this] { return state_->active.empty(); });
}

size_t TWorkers::RunningCount() const { return state_->active.size(); }

std::shared_ptr<TWork> StartTellingTheEnd(TWorkers& workers, std::string name,
                                          std::function<void(TWorkContext&)> work,
                                          std::function<void(const std::string& error)> ended) {
  // The body writes this string on the worker thread before Complete is posted, and OnEnded reads
  // it on the user-interface thread afterwards.
  auto error = std::make_shared<std::string>();
  TWorkHandlers handlers;
  handlers.OnEnded = [error, ended = std::move(ended)] { ended(*error); };
  return workers.Start(
      std::move(name),
      [error, work = std::move(work)](TWorkContext& context) {
        // Every exception is caught here, so the run never ends with an error. OnEnded receives ""
        // on success, the exception's message, or "failed" when there is no message.
        try {
          work(context);
        } catch (const std::exception& e) {
          *error = e.what();
          if (error->empty()) *error = "failed";
        } catch (...) {
          *error = "failed";
        }
      },
      std::move(handlers));
}

}  // namespace dorvan
