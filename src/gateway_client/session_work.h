// A gateway session's requests on a worker (util/workers.h): StartSessionWork
// runs `work(session) -> R` on a thread of its own. Meanwhile the session
// belongs to that thread, its notices go to the notifier it had, shown on the
// user-interface thread (not once the run was cancelled), and its questions
// wait for their answer there; cancelling the run stops the request in flight.
// The session is back on the user-interface thread, with its own notifier,
// before any handler runs. A request that ended as cancelled ends the run as
// cancelled (OnCancel), never as an error.
//
// A dataset the work fills belongs to the worker's thread afterwards: call
// its BindToCurrentThread in OnDone before using it.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "gateway_client/gateway_errors.h"
#include "gateway_client/gateway_session.h"
#include "util/workers.h"

namespace dorvan {

template <typename Session, typename F, typename R = std::invoke_result_t<F, Session&>>
std::shared_ptr<TWork> StartSessionWork(TWorkers& workers, std::string name, std::shared_ptr<Session> session,
                                        F work, std::type_identity_t<TResultHandlers<R>> handlers = {}) {
  static_assert(std::is_base_of_v<TGatewaySession, Session>, "StartSessionWork needs a gateway session");
  INotifier* const shown = session->Notifier();
  auto body = [session, shown, work = std::move(work)](TWorkContext& context) mutable -> R {
    TPostingNotifier notices(context, shown);
    session->BindToCurrentThread();
    session->SetNotifier(&notices);
    context.SetCancelHook([s = session.get()] { s->Cancel(); });
    struct TRestore {
      Session& s;
      INotifier* n;
      ~TRestore() { s.SetNotifier(n); }
    } restore{*session, shown};
    try {
      return work(*session);
    } catch (const TGatewayCanceled&) {
      context.Cancel();
      throw;
    }
  };
  // Every handler finds the session on its own thread again.
  auto rebind = [session] { session->BindToCurrentThread(); };
  if constexpr (std::is_void_v<R>) {
    if (handlers.OnDone) handlers.OnDone = [rebind, f = std::move(handlers.OnDone)] {
      rebind();
      f();
    };
  } else {
    if (handlers.OnDone) handlers.OnDone = [rebind, f = std::move(handlers.OnDone)](R r) {
      rebind();
      f(std::move(r));
    };
  }
  if (handlers.OnError) {
    handlers.OnError = [rebind, f = std::move(handlers.OnError)](std::exception_ptr e) {
      rebind();
      f(e);
    };
  }
  handlers.OnEnded = [rebind, f = std::move(handlers.OnEnded)] {
    rebind();
    if (f) f();
  };
  return workers.template Start<decltype(body), R>(std::move(name), std::move(body), std::move(handlers));
}

}  // namespace dorvan
