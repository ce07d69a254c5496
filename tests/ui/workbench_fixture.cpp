#include "workbench_fixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <stdexcept>

#include "install/install_paths.h"
#include "install/local_web_server.h"
#include "projects/project.h"
#include "projects/project_store.h"
#include "ui/dialogs/qt_notifier.h"
#include "util/files.h"

namespace dorvan::test {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<GatewayProcess>& SharedGateway() {
  static std::unique_ptr<GatewayProcess> gateway;
  return gateway;
}

void MakeDemoDatabase(const fs::path& file) {
  const std::string script = ReadFileBytes(fs::path(DORVAN_SOURCE_DIR) / "data" / "demo" / "demo.sql");
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + file.string());
  char* err = nullptr;
  const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err);
  const std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("demo.sql: " + message);
}

}  // namespace

GatewayProcess& TWorkbenchSandbox::Gateway() {
  auto& gateway = SharedGateway();
  if (!gateway) {
    gateway = std::make_unique<GatewayProcess>();
    MakeDemoDatabase(gateway->folder() / "demo.sqlite");
  }
  return *gateway;
}

fs::path TWorkbenchSandbox::DemoDatabase() { return Gateway().folder() / "demo.sqlite"; }

TWorkbenchSandbox::TWorkbenchSandbox() {
  if (const char* old = ::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
  ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  TQtNotifier::SetInterceptor([this](TMessageKind kind, const std::string& text) {
    static const char* const kMarks[] = {"E:", "I:", "W:", "Q:", "Q:"};
    Boxes.push_back(kMarks[static_cast<int>(kind)] + text);
    return Answer;
  });
}

TWorkbenchSandbox::~TWorkbenchSandbox() {
  // A local gateway the windows started outlives them: it goes with the sandbox.
  const fs::path service = ServiceFolderIn(SettingsFolder());
  if (ReadPortFile(service)) {
    TLocalPasswordFile passwords(SettingsFolder());
    TLocalWebServerConfig config;
    config.ServiceFolder = service;
    config.GatewayProgram = GatewayProcess::BinaryPath();
    TLocalWebServer(config, passwords).StopCassini();
  }
  TQtNotifier::SetInterceptor({});
  if (oldRuntime_.empty()) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
}

void TWorkbenchSandbox::AddDemoProject(const std::string& name) {
  TProjectStore store(SettingsFolder());
  store.LoadProjects();
  TProject& p = store.NewProject();
  p.ProjectName = name;
  p.LocalWebServer = false;
  p.DorvanUrl = Gateway().Url();
  p.DorvanUserName = GatewayProcess::kUser;
  p.DorvanPassword = StorePassword(GatewayProcess::kPassword);
  p.Type1ConnectionString = "Data Source=" + DemoDatabase().string();
  p.DefaultDatabase = "main";
  store.SaveProjects();
}

std::unique_ptr<ui::TFormMain> TWorkbenchSandbox::OpenWindow(const std::string& project) {
  ui::TFormMainOptions options;
  options.SettingsFolder = SettingsFolder();
  options.LocalGatewayPort = 1;  // taken or refused: the gateway takes a free port
  if (!project.empty()) options.Arguments = {"project=" + project};
  auto window = std::make_unique<ui::TFormMain>(options);
  window->resize(1100, 760);
  window->show();
  if (!project.empty() && !WaitFor([&] { return window->Workspace().CurrentProject() != nullptr; }, 20000))
    throw std::runtime_error("the project did not open");
  // The databases list loads in the background when the project opens.
  if (!WaitFor([&] { return !window->Tasks().TasksInProgress(); }, 20000))
    throw std::runtime_error("the start-up requests did not end");
  return window;
}

bool TWorkbenchSandbox::WaitFor(const std::function<bool()>& condition, int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > milliseconds) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

void TWorkbenchSandbox::WhenModal(const QString& objectName, std::function<void(QWidget*)> act) {
  auto* poll = new QTimer(qApp);
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, objectName, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->objectName() != objectName) return;
    poll->stop();
    poll->deleteLater();
    act(modal);
  });
  poll->start();
}

}  // namespace dorvan::test
