// The errors of a gateway request on the client side: everything a session's
// request can end in besides success. Each carries exactly the text the user
// is shown; the kind tells a caller what went wrong without reading the text.
#pragma once

#include <stdexcept>

namespace dorvan {

class INotifier;

class TGatewayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nothing was sent: no gateway URL, or the local gateway would not start.
class TGatewaySetupError : public TGatewayError {
 public:
  using TGatewayError::TGatewayError;
};

// The request did not get through: bad URL, no connection, a broken transfer.
class TGatewayTransportError : public TGatewayError {
 public:
  using TGatewayError::TGatewayError;
};

// An answer came but is not one the client can read (no version line, table
// markup left, no table where one was expected).
class TGatewayAnswerError : public TGatewayError {
 public:
  using TGatewayError::TGatewayError;
};

// The gateway is older than the oldest this client speaks to. Shown as
// information: nothing failed, the page needs an update.
class TGatewayOutdated : public TGatewayAnswerError {
 public:
  using TGatewayAnswerError::TGatewayAnswerError;
};

// The gateway, or the database behind it, answered with an error: the
// answer's error or warning text, a server error page.
class TGatewayRefusal : public TGatewayError {
 public:
  using TGatewayError::TGatewayError;
};

// The web host in front of the page reported that it had already flushed part
// of the answer when the page failed: the answer is cut short by the host, not
// refused by the database. The request cycle repeats such a request once.
class TGatewayHostFlushFailure : public TGatewayRefusal {
 public:
  using TGatewayRefusal::TGatewayRefusal;
};

// The request was cancelled (from another thread); the user asked for it, so
// nothing is shown.
class TGatewayCanceled : public TGatewayError {
 public:
  TGatewayCanceled() : TGatewayError("canceled") {}
};

// Shows the error as the user sees it: an outdated gateway as information, a
// cancel not at all, anything else as an error. A null notifier shows nothing.
void ShowGatewayError(INotifier* notifier, const TGatewayError& error);

}  // namespace dorvan
