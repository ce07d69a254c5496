// The project manager window as real widgets (offscreen) over a real
// projects file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "projects/project_store.h"
#include "support/temp_dir.h"
#include "ui/dialogs/connection_frame.h"
#include "ui/dialogs/project_manager_dialog.h"
#include "ui_test_support.h"
#include "util/named_lock.h"

using namespace dorvan;
using dorvan::test::SafeRecorder;
using dorvan::test::TempDir;
namespace fs = std::filesystem;

namespace {

class ProjectManagerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // Three projects on one gateway with one account are seeded to disk. The store the window uses
    // is then loaded from that file.
    TProjectStore seed(settings.path());
    for (const char* name : {"Sales live", "Sales test", "Stock"}) {
      TProject& p = seed.NewProject();
      p.ProjectName = name;
      p.LocalWebServer = false;
      p.DorvanUrl = "https://gw.example.com/Dorvan.aspx";
      p.DorvanUserName = "u1";
      p.DorvanPassword = StorePassword("p1");
      p.Type1ConnectionString = std::string("Data Source=db;Initial Catalog=") + name;
      p.DefaultDatabase = name;
    }
    seed.SaveProjects();
    store = std::make_unique<TProjectStore>(settings.path());
    store->LoadProjects();
    env.store = store.get();
    env.notifier = &ui;
    env.questions = &ui;
    env.baseSettings.SettingsFolder = settings.path().string();
    // The open project is whatever id OpenProject last stored. Programs are only recorded, never
    // started.
    host.OpenProjectId = [this] { return openId; };
    host.StartProgram = [this](const std::vector<std::string>& argv) { started.push_back(argv); };
    host.ProgramPath = "/opt/dorvan/bin/dorvan";
    host.OpenProject = [this](const std::string& id) { openId = id; };
  }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  // Column 0 of each top-level row in the order shown.
  std::vector<std::string> Rows(TFormProjectManager& w) {
    auto* list = w.findChild<QTreeWidget*>("lvProjects");
    std::vector<std::string> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows.push_back(list->topLevelItem(i)->text(0).toStdString());
    return rows;
  }
  // Reads the file into a separate store and skips deleted entries, so it reports what was saved.
  std::vector<std::string> NamesOnDisk() {
    TProjectStore other(settings.path());
    other.LoadProjects();
    std::vector<std::string> names;
    for (const auto& p : other.Projects())
      if (!p.Deleted()) names.push_back(p.ProjectName);
    return names;
  }

  TempDir runtime, settings;
  std::unique_ptr<TProjectStore> store;
  SafeRecorder ui;
  TDialogEnv env;
  TProjectManagerHost host;
  std::string openId;
  std::vector<std::vector<std::string>> started;
};

}  // namespace

TEST_F(ProjectManagerWindow, FilterKeysAndUpdate) {
  // LastProject matches a name regardless of case, so "Sales test" starts selected.
  host.LastProject = "sales TEST";
  TFormProjectManager w(env, host);
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Sales live", "Sales test", "Stock"}));
  const std::string salesTest = w.Manager().IdOfName("Sales test");
  EXPECT_EQ(w.SelectedId(), salesTest);

  // The filter box: words, and the list's keys passed on.
  auto* filter = w.findChild<QLineEdit*>("edFilter");
  // A word with "-" excludes the names that contain it.
  filter->setText("sales -test");
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Sales live"}));
  filter->setText("");
  w.SelectId(w.Manager().IdOfName("Sales live"));
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  // A Down key in the filter box moves the list selection to the next row and leaves the filter
  // text unchanged.
  QApplication::sendEvent(filter, &down);
  EXPECT_EQ(w.SelectedId(), salesTest);
  EXPECT_EQ(filter->text(), "");

  // Edit the account of one project: the other project of the gateway follows.
  w.bEditClick();
  // While editing, the list is disabled and the update button shows.
  EXPECT_FALSE(w.findChild<QTreeWidget*>("lvProjects")->isEnabled());
  EXPECT_TRUE(w.findChild<QPushButton*>("bUpdate")->isVisibleTo(&w));
  w.frame1()->findChild<QLineEdit*>("edProjectName")->setText("Sales staging");
  w.frame1()->findChild<QLineEdit*>("edDorvanPassword")->setText("p2");
  w.bUpdateClick();
  EXPECT_EQ(ui.errors, std::vector<std::string>{});
  EXPECT_FALSE(w.Manager().Editing());
  ASSERT_EQ(ui.infos.size(), 1u);
  // After the update, the other projects on the same gateway and account take the new password.
  // They are named in one message, each followed by CRLF.
  EXPECT_EQ(ui.infos[0], std::string(kMsgAlsoUpdated) + "Sales live\r\nStock\r\n");
  EXPECT_EQ(NamesOnDisk(), (std::vector<std::string>{"Sales live", "Sales staging", "Stock"}));
  EXPECT_EQ(w.SelectedId(), salesTest);

  // Enter in the filter box chooses the selected project.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // Enter opens the selected project through host.OpenProject and accepts the window.
  QApplication::sendEvent(filter, &enter);
  EXPECT_EQ(openId, salesTest);
  EXPECT_EQ(w.result(), QDialog::Accepted);
}

TEST_F(ProjectManagerWindow, NewThenCancelAndProgramsByArgumentVector) {
  TFormProjectManager w(env, host);
  w.bNewProjectClick();
  ASSERT_TRUE(w.Manager().Editing());
  // While a new project is edited the list shows only its placeholder. Cancel restores the three
  // rows and adds nothing to the store.
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"<new project>"}));
  w.bCancelClick();
  EXPECT_FALSE(w.Manager().Editing());
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"Sales live", "Sales test", "Stock"}));
  EXPECT_EQ(store->Count(), 3);

  // A name with quotes and blanks stays one argument.
  w.SelectId(w.Manager().IdOfName("Stock"));
  w.Manager().Rename(w.SelectedId(), "Stock \"eu\" 2");
  w.bOpenInNewSessionClick();
  ASSERT_EQ(started.size(), 1u);
  // The program path and "--project=" plus the name are separate elements, so quotes and blanks in
  // the name need no escaping.
  EXPECT_EQ(started[0], (std::vector<std::string>{"/opt/dorvan/bin/dorvan", "--project=Stock \"eu\" 2"}));

  std::vector<fs::path> shown;
  env.showFolder = [&](const fs::path& f) { shown.push_back(f); };
  // showFolder is set before this second window is built.
  TFormProjectManager w2(env, host);
  w2.SelectId(w2.Manager().IdOfName("Stock \"eu\" 2"));
  w2.bOpenSettingsFolderClick();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(fs::is_directory(shown[0]));
}

TEST_F(ProjectManagerWindow, DeletingTheOpenProjectWhileATaskRuns) {
  // The project to delete is also the open one, and closing it is refused.
  const std::string id = TProjectManager(*store).IdOfName("Stock");
  openId = id;
  host.CloseOpenProject = [] { return false; };  // a task runs: closing is refused
  TFormProjectManager busy(env, host);
  busy.SelectId(id);
  ui.answers = {TAnswer::Yes, TAnswer::Yes};
  busy.bDeleteProjectClick();
  // Both confirmations are answered yes. Since the open project cannot be closed, it stays both in
  // memory and on disk.
  EXPECT_EQ(ui.questions, (std::vector<std::string>{kAskDeleteProject, kAskDeleteCurrentProject}));
  EXPECT_EQ(ui.yesNo, ui.questions);  // yes/no questions: no Cancel button
  EXPECT_NE(busy.Manager().Find(id), nullptr);
  EXPECT_EQ(NamesOnDisk(), (std::vector<std::string>{"Sales live", "Sales test", "Stock"}));
}

TEST_F(ProjectManagerWindow, ASecondProcessIsRefused) {
  // Another process holds the manager's lock.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The child takes the named lock and writes 'y' or 'n' to ready. It then holds the lock until a
  // byte arrives on release.
  const pid_t child = ::fork();
  if (child == 0) {
    const TNamedLock lock = SetMutex(kProjectManagerLockName);
    char c = lock.Held() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  // While another process holds the lock, Run refuses with an info message and returns false.
  EXPECT_FALSE(TFormProjectManager::Run(env, host, nullptr));
  EXPECT_EQ(ui.infos, std::vector<std::string>{kMsgManagerActiveElsewhere});
  (void)!::write(release[1], "x", 1);
  ::waitpid(child, nullptr, 0);

  // Once it is gone the manager opens, and its lock goes with it.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<TFormProjectManager*>(w)) d->reject();
  });
  // Run returns true even though the window was rejected. Its lock is gone once it returns.
  EXPECT_TRUE(TFormProjectManager::Run(env, host, nullptr));
  EXPECT_FALSE(MutexExists(kProjectManagerLockName));
}

// A project whose database is in no connection string (a gateway's database
// file): the form shows it, and a rename keeps it.
TEST_F(ProjectManagerWindow, EditShowsAndKeepsTheStoredDatabase) {
  // The database is kept only in DefaultDatabase, not in the connection string.
  TProject& p = store->NewProject();
  p.ProjectName = "Demo";
  p.LocalWebServer = true;
  p.Type1ConnectionString = "Data Source=/srv/dorvan/demo.db";
  p.DefaultDatabase = "main";
  store->SaveProjects();
  TFormProjectManager w(env, host);
  const std::string id = w.Manager().IdOfName("Demo");
  w.SelectId(id);
  w.bEditClick();
  auto* database = w.frame1()->findChild<QComboBox*>("cboDatabases");
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(database->currentText(), "main");
  w.frame1()->findChild<QLineEdit*>("edProjectName")->setText("Demo renamed");
  w.bUpdateClick();
  EXPECT_EQ(ui.errors, std::vector<std::string>{});
  TProjectStore other(settings.path());
  other.LoadProjects();
  const int i = other.IndexOfId(id);
  ASSERT_GE(i, 0);
  EXPECT_EQ(other.Projects()[static_cast<size_t>(i)].ProjectName, "Demo renamed");
  // The rename keeps the stored database and leaves the connection string unchanged.
  EXPECT_EQ(other.Projects()[static_cast<size_t>(i)].DefaultDatabase, "main");
  EXPECT_EQ(other.Projects()[static_cast<size_t>(i)].Type1ConnectionString, "Data Source=/srv/dorvan/demo.db");
}
