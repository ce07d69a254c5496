/*
 * Drives TWorkspaceController through opening, closing, refused closing and database switching,
 * with the UI replaced by RecordingHooks. RecordingHooks logs each call as a short string, so a
 * test can compare the exact order of steps. The fixture saves a store of four projects in a
 * temporary folder. It binds a settings file store to a fake form with one memo, whose lines are
 * the only saved property. It also gives the controller that store, an instance id, and lock
 * timings short enough for a refused save to fail fast.
 */
#include "projects/workspace_controller.h"

#include <gtest/gtest.h>

#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "projects_test_support.h"
#include "support/recording_notifier.h"
#include "util/named_lock.h"

using namespace dorvan;
using namespace dorvan::test;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// The tasks flag makes TasksRunning report running work. failFill makes FillWorkspace throw. The
// workspace pointer must be set before any project is opened, because FillWorkspace reads the
// controller's loading state through it.
struct RecordingHooks : IWorkspaceHooks {
  std::vector<std::string> log;
  bool tasks = false;
  bool failFill = false;
  TWorkspaceController* workspace = nullptr;
  bool TasksRunning() override { return tasks; }
  void ShowBusy(const std::string& text) override { log.push_back("busy:" + text); }
  void HideBusy() override { log.push_back("idle"); }
  void Notify(const std::string& text) override { log.push_back("notify:" + text); }
  void SetLastSelectedProject(const std::string& name) override { log.push_back("last:" + name); }
  void ShowCloseProjectItem(bool visible) override { log.push_back(visible ? "close-item:on" : "close-item:off"); }
  void ShowCaption(const std::string& caption, const std::string& status) override {
    log.push_back("caption:" + caption + "|" + status);
  }
  void SaveApplicationSettings() override { log.push_back("save-app"); }
  // The log entry records whether the controller was still loading and whether the details were
  // already active when the workspace was filled; the open test expects both to be true.
  void FillWorkspace(const TProject& project, TProjectDetails& details) override {
    log.push_back("fill:" + project.ProjectName + (workspace->ProjectLoading() ? " (loading)" : "") +
                  (details.Active ? " (active)" : ""));
    if (failFill) throw std::runtime_error("cannot fill");
  }
  void SaveWorkspace() override { log.push_back("save-workspace"); }
  void EmptyWorkspace() override { log.push_back("empty"); }
  void ShowDatabasesList(const std::vector<std::string>& lines) override {
    log.push_back("databases:" + Join(lines, ","));
  }
  void SetDatabasesText(const std::string& text) override { log.push_back("database-text:" + text); }
};

class Workspace : public PrivateRuntimeDir {
 protected:
  // Projects are added and saved to disk first, then the form and settings store are set up, and
  // last the hooks and controller are linked.
  void SetUp() override {
    PrivateRuntimeDir::SetUp();
    store.RetryDelay = milliseconds(1);
    store.LockWait = milliseconds(200);
    // The catalog part of the connection string is added only when db is non-empty; *db tests its
    // first character.
    auto add = [&](const char* name, const char* url, const char* server, const char* db) {
      TProject& p = store.NewProject();
      p.ProjectName = name;
      p.LocalWebServer = false;
      p.DorvanUrl = url;
      p.DorvanPassword = StorePassword("pw");
      p.Type1ConnectionString = std::string("Data Source=") + server + (*db ? std::string(";Initial Catalog=") + db : "");
      p.DefaultDatabase = db;
    };
    add("Sales on S", "http://gw/Dorvan.aspx", "S", "Sales");
    // The URL differs from the first project's only by a leading space and letter case, and the
    // server only by case. SwitchDatabase still treats it as the same gateway and server.
    add("Archive", " HTTP://GW/Dorvan.aspx", "s", "archive");
    add("Elsewhere", "http://gw/Dorvan.aspx", "T", "Tmp");
    // Empty URL and database, used to show the defaults put in at opening.
    add("Bare", "", "S", "");
    store.SaveProjects();
    form.Add("edDatabases", TValueKind::Memo, "TMemo");
    settings.RetryDelay = milliseconds(1);
    settings.LockWait = milliseconds(200);
    // Only the memo's Lines are written to a project's settings.ini, which makes the saved file's
    // bytes predictable.
    settings.PropertiesList = {"edDatabases.Lines"};
    hooks.workspace = &ws;
    ws.ProjectSettings = &settings;
    ws.InstanceId = "Dorvan1";
  }
  // Returns the id of the i-th project in the store's order: 0 for "Sales on S" up to 3 for
  // "Bare".
  std::string Id(int i) { return store.Projects()[static_cast<size_t>(i)].Id; }

  TempDir dir;
  TProjectStore store{dir.path()};
  TConnectionSettings main;
  RecordingHooks hooks;
  RecordingUi ui;
  FakeForm form;
  TSettingsFileStore settings{form, ui, dir.path()};
  // Declared last because members are built in declaration order and the controller takes
  // references to the store, main, hooks and ui above.
  TWorkspaceController ws{store, main, hooks, ui};
};

}  // namespace

TEST_F(Workspace, OpenFillsAndCloseEmpties) {
  // Opening while nothing is open still runs a full close first. That close is the save-workspace,
  // empty and caption steps at the head of the log.
  ASSERT_TRUE(ws.OpenProjectById(Id(0)));
  // The caption shows the server in lower case ([s]) even though the connection string names S.
  const std::string caption = "Dorvan - [Sales on S] :: server: [s] :: database: [Sales]";
  // Order of an opening: busy, last project, menu item, caption, application settings saved, fill
  // while loading and active, then idle.
  EXPECT_EQ(hooks.log, (std::vector<std::string>{
                           "save-workspace", "empty", "caption:Dorvan|<no project>",  // the initial close
                           "busy:Loading project", "last:Sales on S", "close-item:on",
                           "caption:" + caption + "|[Sales on S]  :: server: [s] :: database: [Sales]", "save-app",
                           "fill:Sales on S (loading) (active)", "idle"}));
  EXPECT_FALSE(ws.ProjectLoading());
  EXPECT_EQ(ws.CurrentIndex(), 0);
  EXPECT_EQ(ws.CurrentProject()->ProjectName, "Sales on S");
  const fs::path folder = dir / kProjectsFolderName / Id(0);
  // The shared connection settings get the project's folder under the projects folder. They also
  // get the instance id, the password stored with StorePassword("pw") read back as plain text, and
  // the gateway URL.
  EXPECT_EQ(main.SettingsFolder, folder.string());
  EXPECT_EQ(main.DorvanInstanceId, "Dorvan1");
  EXPECT_EQ(main.DorvanPassword, "pw");
  EXPECT_EQ(main.MssqlApplicationUrl, "http://gw/Dorvan.aspx");
  EXPECT_EQ(settings.ProjectFn, folder / "settings.ini");
  // Opening creates the project's settings.ini.
  EXPECT_TRUE(fs::exists(folder / "settings.ini"));
  EXPECT_EQ(ws.Details().ProjectId, Id(0));

  // A new session is built from the opened project: the same folder and its connection string.
  const auto session = ws.NewProjectSession();
  EXPECT_EQ(session->SettingsFolder, folder.string());
  EXPECT_EQ(session->MssqlConnectionString, "Data Source=S;Initial Catalog=Sales");

  form.At("edDatabases", TPropertyKind::Lines).Lines = {"x"};
  // The lines "b", "A", "c" are shown sorted without regard to case, giving "A,b,c". The settings
  // file then holds the form's current memo line "x", which shows that this call also saves the
  // project settings.
  ws.SetDatabasesList("b\r\nA\r\nc");
  EXPECT_EQ(hooks.log.back(), "databases:A,b,c");
  EXPECT_EQ(dir.Read(std::string(kProjectsFolderName) + "/" + Id(0) + "/settings.ini"),
            "\xEF\xBB\xBF[edDatabases.Lines]\r\n>x\r\n");

  hooks.log.clear();
  ASSERT_TRUE(ws.CloseProject());
  // Closing clears the last project and hides the close item first, then saves and empties the
  // workspace and resets the caption.
  EXPECT_EQ(hooks.log, (std::vector<std::string>{"last:", "close-item:off", "save-workspace", "empty",
                                                 "caption:Dorvan|<no project>"}));
  EXPECT_EQ(ws.CurrentProject(), nullptr);
  EXPECT_TRUE(settings.ProjectFn.empty());
  EXPECT_FALSE(ws.Details().Active);
  EXPECT_TRUE(ws.Details().ProjectId.empty());

  // Defaults put in at opening live in memory only.
  ASSERT_TRUE(ws.OpenProjectByName("bare"));
  // The empty database and URL of "Bare" are filled with these defaults when it is opened.
  EXPECT_EQ(ws.CurrentProject()->DefaultDatabase, "#master");
  EXPECT_EQ(ws.CurrentProject()->DorvanUrl, "localhost");
  EXPECT_FALSE(ws.OpenProjectByName("missing"));
}

TEST_F(Workspace, ClosingIsRefusedWhileTasksRunOrSettingsCannotBeSaved) {
  ASSERT_TRUE(ws.OpenProjectById(Id(0)));
  hooks.tasks = true;
  // With tasks running, both closing and switching are refused with the same info message, and the
  // current project stays.
  EXPECT_FALSE(ws.CloseProject());
  EXPECT_FALSE(ws.OpenProjectById(Id(1)));
  EXPECT_EQ(ui.infos, (std::vector<std::string>{
                          "You cannot switch away from the current project, because there are active tasks",
                          "You cannot switch away from the current project, because there are active tasks"}));
  EXPECT_EQ(ws.CurrentId(), Id(0));
  hooks.tasks = false;
  {
    // Holding the settings file's lock makes its save fail within the 200 ms lock wait.
    // CloseProject then returns false, keeps the project and reports the failed save.
    TFileLock held(LockFileFor(settings.ProjectFn));
    EXPECT_FALSE(ws.CloseProject());
    EXPECT_EQ(ws.CurrentId(), Id(0));
    EXPECT_EQ(ui.errors.back(), "Saving to " + settings.ProjectFn.string() + " FAILED");
  }
  // Once the lock is released at the end of the block, switching away succeeds.
  EXPECT_TRUE(ws.OpenProjectById(Id(1)));
  EXPECT_EQ(ws.CurrentId(), Id(1));
}

TEST_F(Workspace, AFailedOpeningClearsTheBusyState) {
  hooks.failFill = true;
  // FillWorkspace throws during the opening, and the exception reaches the caller.
  EXPECT_THROW(ws.OpenProjectById(Id(0)), std::runtime_error);
  // Even when the fill throws, the busy state is hidden and loading is reset.
  EXPECT_EQ(hooks.log.back(), "idle");
  EXPECT_FALSE(ws.ProjectLoading());
}

TEST_F(Workspace, SwitchDatabaseOpensOrCreatesTheProject) {
  ASSERT_TRUE(ws.OpenProjectById(Id(0)));
  hooks.log.clear();
  // Same gateway (any case), same server: the existing project.
  ASSERT_TRUE(ws.SwitchDatabase("ARCHIVE"));
  EXPECT_EQ(ws.CurrentId(), Id(1));
  EXPECT_EQ(hooks.log.front(), "notify:Loading database: ARCHIVE");
  EXPECT_EQ(hooks.log.back(), "database-text:archive");
  // "Tmp" exists only on another server: a new project for this one.
  ASSERT_TRUE(ws.OpenProjectById(Id(0)));
  // "Tmp" belongs to a project on server T only. A new project named "<database> on <server>" is
  // made from the current project's server and gateway, and it is saved to the store file.
  ASSERT_TRUE(ws.SwitchDatabase("Tmp"));
  ASSERT_EQ(store.Count(), 5);
  const TProject& created = *ws.CurrentProject();
  EXPECT_EQ(created.ProjectName, "Tmp on S");
  EXPECT_EQ(created.DefaultDatabase, "Tmp");
  EXPECT_EQ(created.Type1ConnectionString, "Data Source=S;Initial Catalog=Tmp");
  EXPECT_EQ(created.DorvanUrl, "http://gw/Dorvan.aspx");
  TProjectStore reread(dir.path());
  reread.LoadProjects();
  EXPECT_GE(reread.IndexOfProject("Tmp on S"), 0);  // saved
  // Again from the first project: now it is found.
  ASSERT_TRUE(ws.OpenProjectById(Id(0)));
  // The project created before is found now, matched in lower case, so the store keeps five
  // projects.
  ASSERT_TRUE(ws.SwitchDatabase("tmp"));
  EXPECT_EQ(store.Count(), 5);
  EXPECT_EQ(ws.CurrentProject()->ProjectName, "Tmp on S");
  // While tasks run nothing switches; the list shows the current database again.
  hooks.tasks = true;
  hooks.log.clear();
  // While tasks run the switch is refused, and the only step logged resets the database text to
  // the current project's database.
  EXPECT_FALSE(ws.SwitchDatabase("Sales"));
  EXPECT_EQ(hooks.log, std::vector<std::string>{"database-text:Tmp"});
}
