/*
 * Sets up and tears down the sandbox that the widget tests run in: each instance points
 * XDG_RUNTIME_DIR at its own temporary folder and sends every message box to Boxes, answered with
 * Answer. A test adds the demo project to the settings folder, then OpenWindow starts a main
 * window on that folder and waits for the project and the start-up requests, with WaitFor pumping
 * the Qt event loop. The destructor stops any local gateway the windows started and restores the
 * environment and the interceptor. Screenshot programs use RunScreenshots and TScreenshots,
 * offscreen unless a platform is set.
 */
#include "workbench_fixture.h"

#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

#include "install/install_paths.h"
#include "install/local_web_server.h"
#include "projects/project.h"
#include "projects/project_store.h"
#include "schema_cache/demo_gateway.h"
#include "support/gateway_project.h"
#include "ui/dialogs/qt_notifier.h"
#include "ui/object_panels.h"
#include "util/files.h"

namespace dorvan::test {

namespace fs = std::filesystem;

GatewayProcess& TWorkbenchSandbox::Gateway() { return DemoGateway(); }

fs::path TWorkbenchSandbox::DemoDatabase() { return test::DemoDatabase(); }

TWorkbenchSandbox::TWorkbenchSandbox() {
  // Saves any existing value so the destructor can put it back.
  if (const char* old = ::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
  ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  // Nothing is shown: each box is recorded as a kind mark plus its text and returns Answer; the
  // kind's integer value indexes kMarks, and the last two kinds both record as Q:.
  TQtNotifier::SetInterceptor([this](TMessageKind kind, const std::string& text) {
    static const char* const kMarks[] = {"E:", "I:", "W:", "Q:", "Q:"};
    Boxes.push_back(kMarks[static_cast<int>(kind)] + text);
    return Answer;
  });
}

TWorkbenchSandbox::~TWorkbenchSandbox() {
  // A local gateway the windows started outlives them: it goes with the sandbox.
  const fs::path service = ServiceFolderIn(SettingsFolder());
  // A port file means a local gateway was started in this settings folder; it is stopped with the
  // same service folder and passwords while the folders still exist.
  if (ReadPortFile(service)) {
    TLocalPasswordFile passwords(SettingsFolder());
    TLocalWebServerConfig config;
    config.ServiceFolder = service;
    config.GatewayProgram = GatewayProcess::BinaryPath();
    TLocalWebServer(config, passwords).StopLocalGateway();
  }
  // An empty function clears the interceptor, so later boxes show again.
  TQtNotifier::SetInterceptor({});
  if (oldRuntime_.empty()) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
}

// Loads the existing projects first, so saving keeps them and adds the new one.
void TWorkbenchSandbox::AddDemoProject(const std::string& name) {
  TProjectStore store(SettingsFolder());
  store.LoadProjects();
  TProject& p = store.NewProject();
  p.ProjectName = name;
  PointAtGateway(p, Gateway(), DemoDatabase().string());
  p.DefaultDatabase = "main";
  store.SaveProjects();
}

std::unique_ptr<ui::TFormMain> TWorkbenchSandbox::OpenWindow(const std::string& project) {
  // A project name is passed as a project= argument, which makes Started wait for it; with an
  // empty name no project is waited for.
  if (!project.empty()) return OpenWindowWithArguments({"project=" + project});
  return Started({});
}

std::unique_ptr<ui::TFormMain> TWorkbenchSandbox::OpenWindowWithArguments(const std::vector<std::string>& arguments) {
  return Started(arguments, true);
}

std::unique_ptr<ui::TFormMain> TWorkbenchSandbox::Started(const std::vector<std::string>& arguments,
                                                          bool projectOpens) {
  ui::TFormMainOptions options;
  options.SettingsFolder = SettingsFolder();
  options.LocalGatewayPort = 1;  // taken or refused: the gateway takes a free port
  options.Arguments = arguments;
  auto window = std::make_unique<ui::TFormMain>(options);
  window->resize(1100, 760);
  window->show();
  // Both waits allow 20 seconds; a timeout throws runtime_error instead of returning a
  // half-started window.
  if (projectOpens && !WaitFor([&] { return window->Workspace().CurrentProject() != nullptr; }, 20000))
    throw std::runtime_error("the project did not open");
  // The databases list loads in the background when the project opens.
  if (!WaitFor([&] { return !window->Tasks().TasksInProgress(); }, 20000))
    throw std::runtime_error("the start-up requests did not end");
  return window;
}

void TDemoWindowWithCacheTest::SetUp() {
  TDemoWindowTest::SetUp();
  // If the base SetUp failed fatally there may be no window, so the waits below are skipped.
  if (HasFatalFailure()) return;
  // More than ten cached objects is taken as the cache having loaded.
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return Panels().Browser().Cache().Objects.size() > 10; }));
  ASSERT_TRUE(TWorkbenchSandbox::WaitFor([&] { return !window->Tasks().TasksInProgress(); }));
}

ui::TObjectPanels& TDemoWindowWithCacheTest::Panels() { return *window->ObjectPanels(); }

std::unique_ptr<ui::TFormMain> TWorkbenchSandbox::OpenWindowForPicture(int width, int height,
                                                                       const std::string& project) {
  auto window = OpenWindow(project);
  window->resize(width, height);
  ui::TObjectPanels& panels = *window->ObjectPanels();
  WaitFor([&] { return panels.Browser().Cache().Objects.size() > 10; });
  WaitFor([&] { return !window->Tasks().TasksInProgress(); });
  QTest::qWait(4500);  // the first-cache notice fades
  return window;
}

// The condition is checked before each pass, so one that already holds returns at once; each pass
// handles events for up to 20 ms and sleeps 5 ms, so the timeout is checked only between passes.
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
  // The timer is parented to the application, so it outlives this call; on the first match it
  // stops and deletes itself before act runs, so act runs once even if it opens another modal.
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

void TScreenshots::Save(QWidget& widget, const QString& name) {
  const QString file = QDir(folder_).filePath(name);
  // A failed save does not stop the run, but ok_ stays false from then on.
  const bool ok = widget.grab().save(file);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
  ok_ = ok_ && ok;
}

int RunScreenshots(int argc, char** argv, const char* program, const std::function<void(TScreenshots&)>& shoot) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // mkpath creates the folder when it is missing.
  QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
  dir.mkpath(QStringLiteral("."));
  TScreenshots shots(dir.path());
  try {
    shoot(shots);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
  return shots.AllWritten() ? 0 : 1;
}

}  // namespace dorvan::test
