// Background work: the one way the program runs a piece of work on a thread
// of its own. TWorkers starts the work of one owner (a window, a panel, a
// command-line run); each run is a TWork. The work reports through its
// TWorkContext (Post runs on the user-interface thread, Ask asks there and
// waits), and its end comes back to the user-interface thread through the
// owner's IUiDispatcher, where it is decided once: cancelled (OnCancel), failed
// (OnError, with the exception) or done (OnDone, with the work's result).
//
// Handlers run on the user-interface thread only, never after the owner
// closed its workers or after the handlers' Context died. Destroying the
// workers cancels every run and waits for it, running the dispatcher's
// pending work meanwhile so that a question a run asks is answered (no).
//
// A gateway session's requests run through StartSessionWork
// (gateway_client/session_work.h), which binds the session to the worker.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "util/notifier.h"
#include "util/ui_dispatcher.h"

namespace dorvan {

class TWork;
struct TWorkersState;

// What a piece of work sees on its own thread.
class TWorkContext {
 public:
  explicit TWorkContext(TWork& work) : work_(work) {}
  // True once the run was cancelled (by TWork::Cancel, the owner's close, or
  // the work itself); the work should end soon.
  bool Canceled() const;
  // Ends the run as cancelled from within (a request that answered "cancelled").
  void Cancel();
  // Runs `f` on the user-interface thread, unless the owner closed its
  // workers or the handlers' Context died by then.
  void Post(std::function<void()> f);
  // The same, and not once the run was cancelled (a cancelled run shows
  // nothing more): the check is made when `f` is about to run.
  void PostUnlessCanceled(std::function<void()> f);
  // Asks on the user-interface thread and waits for the answer; a cancel,
  // the owner's close or a dropped question answers no.
  bool Ask(std::function<bool()> question);
  // What a cancel does besides setting the flag, for example stopping a
  // request in flight; called on the cancelling thread. Called at once when
  // the run is already cancelled.
  void SetCancelHook(std::function<void()> hook);

 private:
  TWork& work_;
};

// A notifier for work on a worker thread: every message is shown through
// `target` on the user-interface thread, unless the run was cancelled by
// then; a question waits for its answer there.
class TPostingNotifier : public INotifier {
 public:
  TPostingNotifier(TWorkContext& context, INotifier* target) : context_(context), target_(target) {}
  void ShowError(const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  bool AskQuestion(const std::string& text) override;

 private:
  void Forward(std::function<void(INotifier&)> show);
  TWorkContext& context_;
  INotifier* target_;
};

// What gets a run's result: the result, or nothing for work that returns none.
template <typename R>
struct TDoneHandler {
  using type = std::function<void(R)>;
};
template <>
struct TDoneHandler<void> {
  using type = std::function<void()>;
};

// The handlers of a run whose work returns R.
template <typename R>
struct TResultHandlers {
  using TDone = typename TDoneHandler<R>::type;
  // After the work returned, not cancelled.
  TDone OnDone = {};
  // After the work threw, not cancelled. Without it, the owner's
  // unhandled-error handler gets the error (see TWorkers).
  std::function<void(std::exception_ptr)> OnError = {};
  // Once per cancelled run: at once when TWork::Cancel cancelled it, else
  // when the work ended as cancelled.
  std::function<void()> OnCancel = {};
  // Last, after whichever of the above ran, once the work's thread ended.
  std::function<void()> OnEnded = {};
  // When set, no handler runs once the object it points to is gone (a token
  // a window holds while it is open).
  std::weak_ptr<const void> Context = {};
};
using TWorkHandlers = TResultHandlers<void>;

// One run. The calls are for the user-interface thread.
class TWork : public std::enable_shared_from_this<TWork> {
 public:
  ~TWork();
  TWork(const TWork&) = delete;
  TWork& operator=(const TWork&) = delete;

  // The thread's name (the first 15 characters reach the system).
  const std::string& Name() const { return name_; }
  // True until the end of the run was handled on the user-interface thread.
  bool Running() const { return !ended_; }
  // True once the run ended as cancelled, or a cancel was asked for.
  bool Canceled() const { return endedCanceled_ || cancelRequested_; }
  // Cancels a running run (its cancel hook runs) and runs OnCancel at once;
  // false when the run already ended or was cancelled.
  bool Cancel();

 private:
  friend class TWorkers;
  friend class TWorkContext;
  struct TErasedHandlers {
    std::function<void()> OnDone;
    std::function<void(std::exception_ptr)> OnError;
    std::function<void()> OnCancel;
    std::function<void()> OnEnded;
    std::weak_ptr<const void> Context;
  };
  TWork(std::shared_ptr<TWorkersState> state, std::string name, std::function<void(TWorkContext&)> body,
        TErasedHandlers handlers);
  void Launch();
  void Run();       // the worker thread
  void Complete();  // the user-interface thread
  bool MayDeliver() const;
  void RequestCancel();  // any thread

  std::shared_ptr<TWorkersState> state_;
  const std::string name_;
  std::function<void(TWorkContext&)> body_;
  TErasedHandlers handlers_;
  bool hasContext_ = false;
  std::thread thread_;
  std::exception_ptr error_;  // written by the worker before its end is posted
  std::atomic<bool> cancel_{false};
  std::mutex hookMutex_;
  std::function<void()> cancelHook_;
  // User-interface thread only.
  bool ended_ = false;
  bool endedCanceled_ = false;
  bool cancelRequested_ = false;
  bool cancelHandlerRan_ = false;
};

class TWorkers {
 public:
  // What happens to the error of a run without OnError (user-interface
  // thread). Without one, the error is thrown on from the dispatcher's run.
  using TUnhandledError = std::function<void(std::exception_ptr)>;
  // The dispatcher must outlive this object.
  explicit TWorkers(IUiDispatcher& ui, TUnhandledError unhandled = {});
  // Closes (see Close).
  ~TWorkers();
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  IUiDispatcher& Ui() const;

  // Starts `work(context) -> R` on a thread of its own (user-interface thread).
  template <typename F, typename R = std::invoke_result_t<F, TWorkContext&>>
  std::shared_ptr<TWork> Start(std::string name, F work, std::type_identity_t<TResultHandlers<R>> handlers = {}) {
    if constexpr (std::is_void_v<R>) {
      return Launch(std::move(name), std::function<void(TWorkContext&)>(std::move(work)),
                    {std::move(handlers.OnDone), std::move(handlers.OnError), std::move(handlers.OnCancel),
                     std::move(handlers.OnEnded), std::move(handlers.Context)});
    } else {
      auto result = std::make_shared<std::optional<R>>();
      std::function<void()> done;
      if (handlers.OnDone) {
        done = [result, onDone = std::move(handlers.OnDone)] { onDone(std::move(**result)); };
      }
      return Launch(std::move(name),
                    [result, work = std::move(work)](TWorkContext& context) mutable { result->emplace(work(context)); },
                    {std::move(done), std::move(handlers.OnError), std::move(handlers.OnCancel),
                     std::move(handlers.OnEnded), std::move(handlers.Context)});
    }
  }

  // Waits by running the dispatcher's pending work (100 ms at most between
  // looks) until the run's end was handled or `callerCanceled` answers true.
  // True when the run ended.
  bool Wait(const TWork& work, const std::function<bool()>& callerCanceled = {});

  // Start and Wait in one: the work's result; nothing when it was cancelled
  // (a caller's cancel cancels it). Its error is thrown here.
  template <typename F, typename R = std::invoke_result_t<F, TWorkContext&>>
  std::optional<R> RunAndWait(std::string name, F work, const std::function<bool()>& callerCanceled = {}) {
    static_assert(!std::is_void_v<R>, "RunAndWait needs a result");
    auto outcome = std::make_shared<std::pair<std::optional<R>, std::exception_ptr>>();
    TResultHandlers<R> handlers;
    handlers.OnDone = [outcome](R r) { outcome->first.emplace(std::move(r)); };
    handlers.OnError = [outcome](std::exception_ptr e) { outcome->second = e; };
    std::shared_ptr<TWork> run = Start<F, R>(std::move(name), std::move(work), std::move(handlers));
    if (!Wait(*run, callerCanceled)) {
      run->Cancel();
      return std::nullopt;
    }
    if (outcome->second) std::rethrow_exception(outcome->second);
    return std::move(outcome->first);
  }

  // Cancels every running run (their OnCancel handlers run).
  void CancelAll();
  // Cancels every running run without handlers and waits for their ends,
  // running the dispatcher's pending work meanwhile; no handler runs after.
  // Starting afterwards throws.
  void Close();
  size_t RunningCount() const;

 private:
  std::shared_ptr<TWork> Launch(std::string name, std::function<void(TWorkContext&)> body,
                                TWork::TErasedHandlers handlers);
  std::shared_ptr<TWorkersState> state_;
};

// Starts `work` and calls `ended` on the user-interface thread once it is
// over, whichever way: with the text of the error it threw, or "" (a
// cancelled run too). For controllers whose view tells how every run ended.
std::shared_ptr<TWork> StartTellingTheEnd(TWorkers& workers, std::string name,
                                          std::function<void(TWorkContext&)> work,
                                          std::function<void(const std::string& error)> ended);

}  // namespace dorvan
