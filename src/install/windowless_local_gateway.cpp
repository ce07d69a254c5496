/*
 * Runs the shared local gateway for programs without a window, with its preferred port overridable
 * from the environment. The constructor builds the server config from the settings folder, the
 * program folder and that port. StartLocalGateway brings the service files up to date once, under
 * a mutex, and then hands over to the server.
 */
#include "install/windowless_local_gateway.h"

#include <cstdlib>

#include "projects/settings_folder.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan {

namespace {

TLocalWebServerConfig WindowlessConfig(const std::filesystem::path& settingsFolder, INotifier& notifier) {
  TLocalWebServerConfig config = DefaultLocalWebServerConfig(settingsFolder, ProgramFolder());
  config.PreferredPort = PreferredLocalGatewayPort(config.PreferredPort);
  config.Notifier = &notifier;
  return config;
}

}  // namespace

int PreferredLocalGatewayPort(int fallback) {
  const char* text = std::getenv(kLocalGatewayPortVariable);
  int port = 0;
  // Example: "8080" gives 8080, while "70000", "-1" or text that does not parse gives fallback.
  if (text && TryParseInt(text, port) && port >= 0 && port < 65536) return port;
  return fallback;
}

// passwords_ is declared before server_, so it is constructed before the server receives a
// reference to it.
TWindowlessLocalGateway::TWindowlessLocalGateway(const std::filesystem::path& settingsFolder, INotifier& notifier)
    : notifier_(notifier),
      passwords_(settingsFolder),
      server_(WindowlessConfig(settingsFolder, notifier), passwords_) {}

int TWindowlessLocalGateway::StartLocalGateway() {
  {
    std::lock_guard lock(update_);
    if (!updated_) {
      try {
        server_.UpdateServiceFiles();
      } catch (const std::exception& e) {
        notifier_.ShowError(e.what());
        // The error has been shown, and updated_ stays false, so the next call tries the update
        // again.
        return 0;
      }
      updated_ = true;
    }
  }
  // The lock has been released by this point, so the start itself runs outside the mutex.
  return server_.StartLocalGateway();
}

}  // namespace dorvan
