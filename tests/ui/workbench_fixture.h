// A sandbox for the workbench: a real dorvan-gateway with the demo database
// made from data/demo/demo.sql, a settings folder and a lock folder of its
// own, a project "Demo" on them, message boxes recorded instead of shown, and
// waiting while the event loop runs.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTest>
#include <gtest/gtest.h>

#include "support/gateway_process.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"

namespace dorvan::test {

class TWorkbenchSandbox {
 public:
  TWorkbenchSandbox();
  ~TWorkbenchSandbox();

  // The gateway and its demo database, started once per process.
  static GatewayProcess& Gateway();
  static std::filesystem::path DemoDatabase();

  const std::filesystem::path& SettingsFolder() const { return settings_.path(); }
  // Adds a project on the demo database to the projects file.
  void AddDemoProject(const std::string& name = "Demo");
  // A main window on the settings folder, shown; waits until its start-up
  // opened the project (when `project` is not empty).
  std::unique_ptr<ui::TFormMain> OpenWindow(const std::string& project = "Demo");
  // The same started with these program arguments; waits until a project
  // opened (some project must open).
  std::unique_ptr<ui::TFormMain> OpenWindowWithArguments(const std::vector<std::string>& arguments);
  // The same at that size, for a picture: once the object cache is loaded,
  // no request runs and the first-cache notice has faded.
  std::unique_ptr<ui::TFormMain> OpenWindowForPicture(int width, int height, const std::string& project = "Demo");

  // Runs the event loop until the condition holds (true) or the time is up.
  static bool WaitFor(const std::function<bool()>& condition, int milliseconds = 30000);
  // Once a modal window of that object name shows, `act` runs on it (once);
  // for the dialogs that a click opens with exec().
  static void WhenModal(const QString& objectName, std::function<void(QWidget*)> act);
  // Message boxes since the sandbox began: "E:", "I:", "W:", "Q:" + text.
  std::vector<std::string> Boxes;
  // How questions are answered: 1 yes, 0 no, -1 cancel.
  int Answer = 1;

 private:
  std::unique_ptr<ui::TFormMain> Started(const std::vector<std::string>& arguments, bool projectOpens = false);
  TempDir settings_;
  TempDir runtime_;
  std::string oldRuntime_;
};

// A test with the "Demo" project open in an active main window, closed after.
class TDemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.AddDemoProject();
    window = sandbox.OpenWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  void TearDown() override {
    if (window) {
      window->close();
      window.reset();
    }
  }
  TWorkbenchSandbox sandbox;
  std::unique_ptr<ui::TFormMain> window;
};

// The same once the object cache is loaded (a project without Objects.ini
// refreshes it when it opens) and no request runs.
class TDemoWindowWithCacheTest : public TDemoWindowTest {
 protected:
  void SetUp() override;
  ui::TObjectPanels& Panels();
};

// A screenshot program's pictures: each window grabbed into the folder,
// "wrote" or "FAILED" and the file printed.
class TScreenshots {
 public:
  explicit TScreenshots(QString folder) : folder_(std::move(folder)) {}
  void Save(QWidget& widget, const QString& name);
  bool AllWritten() const { return ok_; }

 private:
  QString folder_;
  bool ok_ = true;
};

// The frame of a screenshot program: offscreen unless a platform is set, the
// folder from the first argument ("screenshots" when none), `shoot` with the
// application running; 0 when every picture was written, 1 otherwise or when
// `shoot` threw (its message on standard error after the program's name).
int RunScreenshots(int argc, char** argv, const char* program, const std::function<void(TScreenshots&)>& shoot);

}  // namespace dorvan::test
