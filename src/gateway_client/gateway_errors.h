// The errors of a gateway request on the client side. Each carries exactly the
// text the user is shown; the kind tells a caller what went wrong without
// reading the text.
#pragma once

#include <stdexcept>

namespace dorvan {

class TGatewayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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

}  // namespace dorvan
