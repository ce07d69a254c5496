// The workbench's local gateway: dorvan-gateway serving the service folder on
// 127.0.0.1 for the projects that use it. The service folder is brought up
// to date when the main window is made; requests start the gateway when it
// does not answer; the Tools menu starts, tests and stops it on a worker so
// the window stays responsive while a start waits for the port file.
#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <memory>

#include "install/local_account.h"
#include "install/local_web_server.h"
#include "ui/qt_dispatcher.h"
#include "util/workers.h"

namespace dorvan {
class INotifier;
}

namespace dorvan::ui {

class TLocalGatewayControl : public QObject {
  Q_OBJECT
 public:
  // The config's Notifier is replaced by `notifier`, which shows the
  // messages of starts from any thread.
  TLocalGatewayControl(const std::filesystem::path& settingsFolder, TLocalWebServerConfig config,
                       INotifier& notifier, QObject* parent = nullptr);
  // A running action is waited for (its end is not handled).
  ~TLocalGatewayControl() override;

  // What the datasets of local-gateway projects start and address.
  ILocalGateway* Gateway() { return &server_; }
  const TLocalWebServerConfig& Config() const { return server_.Config(); }

  // The service folder brought up to date; a failure is shown and the
  // program goes on (projects on the local gateway then fail to connect).
  void UpdateServiceFiles();

  // "Start DorvanService", "Test DorvanService" (a scratch request with the
  // given settings), "Stop DorvanService". Ignored while one of them runs.
  void Start();
  void Test(const TConnectionSettings& mainSettings);
  void Stop();
  // The user's own password for the local account (kept in the settings,
  // written into the service folder); Finished tells when it ended.
  void SetPassword(const std::string& password);
  bool Busy() const { return run_ && run_->Running(); }
  // Waits for the running action, handling events meanwhile.
  void Wait();

 signals:
  // A short notice of the outcome (failures were shown as messages).
  void Notice(const QString& text);
  // An action ended (shown or not).
  void Finished();

 private:
  // Runs `work` unless an action runs; `handlers` get what it answers, a
  // failure is shown, and Finished follows either.
  template <typename F, typename R = std::invoke_result_t<F>>
  void Run(std::string name, F work, TResultHandlers<R> handlers);
  void ShowFailure(std::exception_ptr error);

  INotifier& notifier_;
  TLocalPasswordFile passwords_;
  TLocalWebServer server_;
  // After server_: the actions use it until they are waited for.
  TQtUiDispatcher dispatcher_;
  TWorkers workers_{dispatcher_};
  std::shared_ptr<TWork> run_;
};

}  // namespace dorvan::ui
