// The local gateway of a program without a window (dorvan-cli, the
// workbench's unattended runs): the same service folder, account and
// dorvan-gateway the workbench uses, so either finds the gateway the other
// started. The service folder is brought up to date before the first start,
// as the workbench does when its window is made; programs that never reach a
// local-gateway project never touch it.
#pragma once

#include <filesystem>
#include <mutex>

#include "install/local_account.h"
#include "install/local_web_server.h"

namespace dorvan {

class INotifier;

// The variable that sets the local gateway's preferred port (the demo sets
// it; 0 lets the gateway take a free one).
inline constexpr const char* kLocalGatewayPortVariable = "DORVAN_LOCAL_GATEWAY_PORT";

// The port of DORVAN_LOCAL_GATEWAY_PORT when it holds one (0 to 65535),
// else `fallback`.
int PreferredLocalGatewayPort(int fallback);

class TWindowlessLocalGateway : public ILocalGateway {
 public:
  // Messages of the start (a missing program, a failed update) go to
  // `notifier`, which must outlive this object.
  TWindowlessLocalGateway(const std::filesystem::path& settingsFolder, INotifier& notifier);

  // Updates the service files once, then starts or finds the gateway.
  // 0 when it could not (the reason was shown).
  int StartLocalGateway() override;
  TLocalGatewayAccount Account() const override { return server_.Account(); }

 private:
  INotifier& notifier_;
  TLocalPasswordFile passwords_;
  TLocalWebServer server_;
  std::mutex update_;
  bool updated_ = false;
};

}  // namespace dorvan
