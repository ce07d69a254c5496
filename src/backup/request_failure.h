// A failed gateway request of the backup road, shown where it failed: the
// road's own results (a job's end, a failed scan) carry the text on.
#pragma once

#include <memory>
#include <string>

#include "gateway_client/gateway_errors.h"
#include "gateway_client/gateway_session.h"

namespace dorvan {

class INotifier;

// Shows the error through the notifier (ShowGatewayError) and answers the
// text shown as an error: empty for a cancel and for an outdated gateway.
std::string ShowRequestFailure(INotifier* notifier, const TGatewayError& error);

// A session of its own with the connection and the notifier of `connection`.
std::unique_ptr<TGatewaySession> NewSessionLike(const TGatewaySession& connection);

}  // namespace dorvan
