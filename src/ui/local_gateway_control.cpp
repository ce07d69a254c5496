#include "ui/local_gateway_control.h"

#include <memory>

#include "install/service_files.h"
#include "util/notifier.h"

namespace dorvan::ui {

namespace {

TLocalWebServerConfig WithNotifier(TLocalWebServerConfig config, INotifier& notifier) {
  config.Notifier = &notifier;
  return config;
}

}  // namespace

TLocalGatewayControl::TLocalGatewayControl(const std::filesystem::path& settingsFolder, TLocalWebServerConfig config,
                                           INotifier& notifier, QObject* parent)
    : QObject(parent),
      notifier_(notifier),
      passwords_(settingsFolder),
      server_(WithNotifier(std::move(config), notifier), passwords_) {}

void TLocalGatewayControl::UpdateServiceFiles() {
  try {
    server_.UpdateServiceFiles();
  } catch (const std::exception& e) {
    notifier_.ShowError(e.what());
  }
}

void TLocalGatewayControl::Start() {
  auto port = std::make_shared<int>(0);
  run_.Start([this, port] { *port = server_.StartLocalGateway(); },
             [this, port] {
               if (*port > 0) emit Notice(QStringLiteral("DorvanService runs on port %1").arg(*port));
               emit Finished();
             });
}

void TLocalGatewayControl::Test(const TConnectionSettings& mainSettings) {
  auto result = std::make_shared<TLocalServerTest>();
  run_.Start([this, result, mainSettings] { *result = server_.TestLocalGateway(mainSettings); },
             [this, result] {
               // A failure was shown by the start or by the request itself.
               if (result->Succeeded) notifier_.ShowInformation("DorvanService answers at " + result->Url);
               emit Finished();
             });
}

void TLocalGatewayControl::Stop() {
  auto stopped = std::make_shared<bool>(false);
  run_.Start([this, stopped] { *stopped = server_.StopLocalGateway(); },
             [this, stopped] {
               if (*stopped) emit Notice(QStringLiteral("DorvanService stopped"));
               else notifier_.ShowError("DorvanService did not stop");
               emit Finished();
             });
}

void TLocalGatewayControl::SetPassword(const std::string& password) {
  auto error = std::make_shared<std::string>();
  run_.Start(
      [this, password, error] {
        try {
          server_.SetPassword(password);
        } catch (const std::exception& e) {
          *error = e.what();
        }
      },
      [this, error] {
        if (error->empty()) {
          emit Notice(QStringLiteral("The local gateway's password was changed"));
        } else {
          notifier_.ShowError(*error);
        }
        emit Finished();
      });
}

}  // namespace dorvan::ui
