/*
 * Wraps the local web server for the window's Tools menu and settings. Each start, test, stop or
 * password change runs as one named job on this object's own worker pool, and only while no
 * earlier job is still running. What the job answers goes to the handler given for that action. An
 * exception becomes an error message through the notifier, and Finished is emitted after either.
 * The destructor closes the pool in its body, before any member is destroyed.
 */
#include "ui/local_gateway_control.h"

#include <memory>

#include "install/service_files.h"
#include "util/notifier.h"

namespace dorvan::ui {

namespace {

// The config is taken by value, so only the server's copy gets the notifier.
TLocalWebServerConfig WithNotifier(TLocalWebServerConfig config, INotifier& notifier) {
  config.Notifier = &notifier;
  return config;
}

}  // namespace

// passwords_ is declared before server_, so it is built first and the server is handed a ready
// password file.
TLocalGatewayControl::TLocalGatewayControl(const std::filesystem::path& settingsFolder, TLocalWebServerConfig config,
                                           INotifier& notifier, QObject* parent)
    : QObject(parent),
      notifier_(notifier),
      passwords_(settingsFolder),
      server_(WithNotifier(std::move(config), notifier), passwords_) {}

// Unlike the actions, this runs on the calling thread, and a failure is only shown.
void TLocalGatewayControl::UpdateServiceFiles() {
  try {
    server_.UpdateServiceFiles();
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
  }
}

// Runs before any member goes, so a running action is waited for while server_ and passwords_
// still exist.
TLocalGatewayControl::~TLocalGatewayControl() {
  dispatcher_.KeepToOwnEvents();
  workers_.Close();
}

// Before the first action there is nothing to wait for; afterwards run_ is the last action
// started, even if it has already ended.
void TLocalGatewayControl::Wait() {
  if (run_) workers_.Wait(*run_);
}

template <typename F, typename R>
void TLocalGatewayControl::Run(std::string name, F work, TResultHandlers<R> handlers) {
  // A second request while an action runs is dropped, not queued, and no Finished follows it.
  if (Busy()) return;
  // These replace whatever the caller set, so every action shares one failure path and one
  // Finished.
  handlers.OnError = [this](std::exception_ptr error) { ShowFailure(error); };
  handlers.OnEnded = [this] { emit Finished(); };
  // The lambda ignores the work context; run_ keeps the handle that Busy and Wait read.
  run_ = workers_.Start(std::move(name), [work = std::move(work)](TWorkContext&) { return work(); }, std::move(handlers));
}

void TLocalGatewayControl::ShowFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
  }
}

void TLocalGatewayControl::Start() {
  Run("gateway_start", [this] { return server_.StartLocalGateway(); },
      TResultHandlers<int>{.OnDone = [this](int port) {
        // A port of zero or less gives no notice.
        if (port > 0) emit Notice(QStringLiteral("DorvanService runs on port %1").arg(port));
      }});
}

void TLocalGatewayControl::Test(const TConnectionSettings& mainSettings) {
  Run("gateway_test", [this, mainSettings] { return server_.TestLocalGateway(mainSettings); },
      TResultHandlers<TLocalServerTest>{.OnDone = [this](TLocalServerTest result) {
        // A failure was shown by the start or by the request itself.
        if (result.Succeeded) notifier_.ShowInformation("DorvanService answers at " + result.Url);
      }});
}

void TLocalGatewayControl::Stop() {
  Run("gateway_stop", [this] { return server_.StopLocalGateway(); },
      TResultHandlers<bool>{.OnDone = [this](bool stopped) {
        // Failing to stop is an error message, not a notice.
        if (stopped) emit Notice(QStringLiteral("DorvanService stopped"));
        else notifier_.ShowError("DorvanService did not stop");
      }});
}

void TLocalGatewayControl::SetPassword(const std::string& password) {
  Run("gateway_password", [this, password] { server_.SetPassword(password); },
      TWorkHandlers{.OnDone = [this] { emit Notice(QStringLiteral("The local gateway's password was changed")); }});
}

}  // namespace dorvan::ui
