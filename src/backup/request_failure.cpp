/*
 * Shows a gateway error and returns its text, empty for a cancel or an outdated gateway, and makes
 * new sessions from an existing session's settings and notifier.
 */
#include "backup/request_failure.h"

namespace dorvan {

std::string ShowRequestFailure(INotifier* notifier, const TGatewayError& error) {
  ShowGatewayError(notifier, error);
  if (dynamic_cast<const TGatewayCanceled*>(&error) || dynamic_cast<const TGatewayOutdated*>(&error)) return {};
  return error.what();
}

std::unique_ptr<TGatewaySession> NewSessionLike(const TGatewaySession& connection) {
  auto session = std::make_unique<TGatewaySession>(connection.Settings());
  session->SetNotifier(connection.Notifier());
  return session;
}

}  // namespace dorvan
