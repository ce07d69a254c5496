/*
 * Shows a failed batch request: a gateway error through ShowGatewayError, any other exception
 * through the base sender's display.
 */
#include "workspace/session_chunk_sender.h"

#include "gateway_client/gateway_errors.h"
#include "util/notifier.h"

namespace dorvan {

void TSessionChunkSender::ShowFailure(INotifier* notifier, const std::exception& failure) const {
  if (const auto* gatewayError = dynamic_cast<const TGatewayError*>(&failure)) {
    ShowGatewayError(notifier, *gatewayError);
  } else {
    IChunkSender::ShowFailure(notifier, failure);
  }
}

}  // namespace dorvan
