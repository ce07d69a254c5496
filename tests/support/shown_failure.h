// Runs a gateway call as the windows do: true when it went through; a failed
// request is shown through the notifier (ShowGatewayError) and answers false.
#pragma once

#include <functional>

#include "gateway_client/gateway_errors.h"

namespace dorvan::test {

inline bool ShownOnFailure(INotifier* notifier, const std::function<void()>& call) {
  try {
    call();
    return true;
  } catch (const TGatewayError& e) {
    ShowGatewayError(notifier, e);
    return false;
  }
}

}  // namespace dorvan::test
