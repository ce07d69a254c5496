// The local gateway as the request cycle sees it: something that starts the
// gateway on this machine, answers its port, and knows the account of the
// credentials file it was installed with.
#pragma once

#include <string>

namespace dorvan {

// The account of the local gateway's credentials file; the defaults are the
// ones the service folder is installed with.
struct TLocalGatewayAccount {
  std::string UserName = "dorvan_user1";
  std::string Password = "tulip9";
};

class ILocalGateway {
 public:
  virtual ~ILocalGateway() = default;
  // Starts the local gateway when it is not running; answers the TCP port it
  // listens on, or 0 when it could not be started.
  virtual int StartLocalGateway() = 0;
  virtual TLocalGatewayAccount Account() const = 0;
};

}  // namespace dorvan
