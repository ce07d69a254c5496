// The object-edit session and the browser's refreshes through the real
// gateway on the demo database: fetch, lock, save with backups, fetch again.
#include "object_browser/object_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "object_browser/object_list.h"
#include "schema_cache/demo_gateway.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"
#include "util/ui_dispatcher.h"

namespace dorvan {
namespace {

using test::RecordingNotifier;
using test::TempDir;

// The view only records what the session sets; the tests write text and modified directly to play
// the editor.
struct RecordingView : IObjectEditView {
  std::string text;
  bool modified = false, fetchEnabled = true, saveEnabled = false, waiting = false;
  std::vector<std::string> alerts;
  int fetched = 0;
  std::string EditorText() const override { return text; }
  void SetEditorText(const std::string& t) override { text = t; }
  bool EditorModified() const override { return modified; }
  void SetEditorModified(bool m) override { modified = m; }
  void SetFetchEnabled(bool e) override { fetchEnabled = e; }
  void SetSaveEnabled(bool e) override { saveEnabled = e; }
  void PleaseWait(bool show, const std::string&) override { waiting = show; }
  void ShowAlert(const std::string& t) override { alerts.push_back(t); }
  void Fetched() override { ++fetched; }
};

// The members are built in declaration order. ui must come before workers, and browser before
// session, because each later member takes references to earlier ones.
struct EditFixture : ::testing::Test {
  TempDir runtime, folder;
  std::string oldRuntime;
  RecordingNotifier notifier;
  TQueueDispatcher ui;
  TWorkers workers{ui};
  TTaskList tasks;
  std::string database;
  // The lambda reads database when it is called, not when it is built, so the name set in the
  // constructor body is seen by the refresh started at OpenProject.
  TObjectBrowser::TNewSession newSession = [this] { return test::DemoSession(&notifier, database); };
  TObjectBrowser browser{workers, tasks, notifier, newSession};
  RecordingView view;
  TObjectEditSession session{browser, workers, tasks, notifier, view, newSession};

  EditFixture() {
    // XDG_RUNTIME_DIR is pointed at a temporary folder for the test and restored, or unset, in the
    // destructor.
    if (const char* old = ::getenv("XDG_RUNTIME_DIR")) oldRuntime = old;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // The database file is named after the current test, so each test gets its own demo database.
    database = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".sqlite";
    TObjectBrowserProject p;
    p.ProjectId = "{00000000-0000-0000-0000-000000000001}";
    p.DatabaseId = "demo";
    p.ProjectFolder = folder.path();
    p.ObjectsFile = folder / "Objects.ini";
    p.ScriptFile = folder / "MsSqlDdl.sql";
    p.SpHistoryFile = folder / "Sp.log";
    browser.OpenProject(p);  // no Objects.ini yet: the refresh starts
    session.OpenProject();
    // The constructor returns only after both the object cache refresh and the script refresh have
    // finished, so each test starts with Objects.ini and MsSqlDdl.sql in place.
    WaitUntil([&] { return !browser.Refreshing() && !browser.ScriptRefreshing(); });
  }
  ~EditFixture() override {
    // The workers are closed first in the destructor, before the environment is restored and
    // before the members are destroyed.
    workers.Close();
    if (oldRuntime.empty()) ::unsetenv("XDG_RUNTIME_DIR");
    else ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
  }

  // Polls up to 3000 times at 10 ms each, about 30 s. ProcessPending runs the callbacks queued for
  // the UI on this thread; without it, completions posted to ui would never arrive. The ASSERT
  // only ends this helper.
  void WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      ui.ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done());
  }
  // A started fetch disables the fetch button and shows as a running task; both are restored once
  // the fetch ends.
  void FetchAndWait(const std::string& name) {
    ASSERT_TRUE(session.Fetch(name));
    EXPECT_FALSE(view.fetchEnabled);
    EXPECT_TRUE(tasks.TasksInProgress());
    WaitUntil([&] { return !session.Fetching(); });
    EXPECT_TRUE(view.fetchEnabled);
    EXPECT_FALSE(tasks.TasksInProgress());
  }
  std::vector<std::string> Backups() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(session.BackupFolder()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(EditFixture, FetchEditSaveAndFetchAgain) {
  EXPECT_TRUE(browser.Cache().IsView("OpenOrders"));
  EXPECT_TRUE(std::filesystem::exists(folder / "MsSqlDdl.sql"));

  // The name is given in lower case. ObjectName gives the cached spelling, while the history and
  // Sp.log keep the text as typed.
  FetchAndWait("openorders");
  EXPECT_TRUE(StartsWith(view.text, "alter VIEW [OpenOrders] AS")) << view.text;
  EXPECT_TRUE(EndsWith(view.text, "'open'\r\n"));
  EXPECT_FALSE(view.modified);
  EXPECT_EQ(session.ObjectName(), "OpenOrders");
  EXPECT_TRUE(session.HoldsLock());
  EXPECT_EQ(session.History(), std::vector<std::string>{"openorders"});
  EXPECT_EQ(ReadLinesWithRetry(folder / "Sp.log"), std::vector<std::string>{"openorders"});

  // Another instance's session on the same object is refused before it asks the server.
  RecordingView otherView;
  RecordingNotifier otherNotifier;
  TObjectEditSession other{browser, workers, tasks, otherNotifier, otherView, newSession};
  // The bracketed name maps to the same lock name as "openorders"; the names test below shows
  // brackets dropped and the case lowered. So the second session is refused by the lock held by
  // the first.
  EXPECT_FALSE(other.Fetch("[OpenOrders]"));
  EXPECT_EQ(otherNotifier.infos, std::vector<std::string>{std::string(kObjectLockedMessage)});

  view.text = ReplaceAll(view.text, "WHERE o.Status = 'open'", "WHERE o.Status IN ('open', 'new')");
  view.modified = true;
  ASSERT_TRUE(session.Save()) << (notifier.errors.empty() ? "" : notifier.errors[0]);
  EXPECT_FALSE(view.modified);
  EXPECT_FALSE(view.saveEnabled);
  // The text as fetched (named at the fetch) and as saved (named now: the
  // clock may have passed a second since, so the names' order is not fixed).
  auto backups = Backups();
  ASSERT_EQ(backups.size(), 2u);
  // After the partition the saved-text backup comes first and the "_original_" one second,
  // whichever timestamp sorted first.
  std::partition(backups.begin(), backups.end(), [](const std::string& n) { return !EndsWith(n, "_original_.sql"); });
  EXPECT_TRUE(StartsWith(backups[0], "db_demo_sp_OpenOrders_"));
  EXPECT_TRUE(EndsWith(backups[0], ".sql"));
  EXPECT_TRUE(EndsWith(backups[1], "_original_.sql")) << backups[0] << " " << backups[1];

  view.text.clear();
  FetchAndWait("OpenOrders");
  EXPECT_TRUE(Contains(view.text, "IN ('open', 'new')")) << view.text;
  EXPECT_TRUE(StartsWith(view.text, "alter VIEW"));
  EXPECT_EQ(session.History().size(), 1u);  // the same name in another case
  EXPECT_TRUE(notifier.errors.empty());

  // A second save of the same text within the second keeps both backups.
  view.modified = true;
  ASSERT_TRUE(session.Save());
  EXPECT_EQ(Backups().size(), 4u);
}

TEST_F(EditFixture, SavingATriggerOnTheEmbeddedPage) {
  FetchAndWait("trg_Orders_Closed");
  ASSERT_TRUE(StartsWith(view.text, "alter TRIGGER")) << view.text;
  view.text = ReplaceAll(view.text, "NEW.Status = 'closed'", "NEW.Status IN ('closed', 'done')");
  view.modified = true;
  ASSERT_TRUE(session.Save()) << (notifier.errors.empty() ? "" : notifier.errors[0]);
  FetchAndWait("trg_Orders_Closed");
  EXPECT_TRUE(Contains(view.text, "IN ('closed', 'done')")) << view.text;
}

TEST_F(EditFixture, RefusedAndFailedSavesKeepTheEdits) {
  FetchAndWait("OpenOrders");
  const std::string original = session.OriginalText();

  struct Case {
    std::string text;
    std::string message;  // information shown; empty: sent and failed
  };
  // The first two texts are refused before sending and show an information message. The third is
  // sent and fails on the server with an error.
  const Case cases[] = {
      {"select 1", std::string(kNoCreatePartMessage)},
      {"alter view OpenOrders as select 1\r\n--new command\r\nselect 2", std::string(kSeparatorInTextMessage)},
      {"alter view OpenOrders as selec nothing from", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    notifier.infos.clear();
    notifier.errors.clear();
    view.text = c.text;
    view.modified = true;
    // Every failure leaves the edit marked modified and the fetched text unchanged, so nothing
    // typed is lost.
    EXPECT_FALSE(session.Save());
    EXPECT_TRUE(view.modified);
    EXPECT_EQ(session.OriginalText(), original);
    if (c.message.empty()) EXPECT_FALSE(notifier.errors.empty());
    else EXPECT_EQ(notifier.infos, std::vector<std::string>{c.message});
  }
  // The refusals sent nothing; the failed save wrote the fetched text's backup only.
  EXPECT_EQ(Backups().size(), 1u);
}

// A project opened with its object cache but no schema script fetches the
// script, and only that; with both files nothing is fetched.
TEST_F(EditFixture, ACacheWithoutItsScriptFetchesTheScript) {
  ASSERT_TRUE(std::filesystem::exists(folder / "Objects.ini"));
  ASSERT_TRUE(std::filesystem::exists(folder / "MsSqlDdl.sql"));
  TObjectBrowserProject p = browser.Project();
  // When both files exist, reopening the project starts neither refresh.
  browser.CloseProject();
  browser.OpenProject(p);
  EXPECT_FALSE(browser.Refreshing());
  EXPECT_FALSE(browser.ScriptRefreshing());

  browser.CloseProject();
  std::filesystem::remove(folder / "MsSqlDdl.sql");
  browser.OpenProject(p);
  EXPECT_FALSE(browser.Refreshing());
  EXPECT_TRUE(browser.ScriptRefreshing());
  // The cache is loaded from Objects.ini while only the script is fetched.
  EXPECT_TRUE(browser.Cache().IsTable("Products"));  // the cache as loaded meanwhile
  WaitUntil([&] { return !browser.ScriptRefreshing(); });
  EXPECT_TRUE(std::filesystem::exists(folder / "MsSqlDdl.sql"));
  EXPECT_NE(ReadFileBytes(folder / "MsSqlDdl.sql").find("Products"), std::string::npos);
  EXPECT_TRUE(notifier.errors.empty());
}

TEST_F(EditFixture, RefreshingAndWaitingSeesANewTable) {
  // A separate session changes the database behind the browser, so the cache stays stale until the
  // refresh.
  newSession()->ExecSql("create table Added (Id int primary key, Note nvarchar(20))");
  EXPECT_FALSE(browser.Cache().IsTable("Added"));
  ASSERT_TRUE(browser.RefreshCacheAndWait());
  EXPECT_TRUE(browser.Cache().IsTable("Added"));
  // The lookup is by the lower-case name and returns the key column's own spelling.
  EXPECT_EQ(browser.Cache().PrimaryKeyOf("added"), "Id");
  // A fresh cache loaded from the file proves the refresh also wrote Objects.ini.
  TSchemaCache reloaded;
  reloaded.LoadObjectsFile(folder / "Objects.ini");
  EXPECT_TRUE(reloaded.IsTable("Added"));
  WaitUntil([&] { return !browser.ScriptRefreshing(); });
}

TEST_F(EditFixture, FailedFetchesReleaseTheLock) {
  // The fetch starts and then fails on the server, so it reports an error and frees the object's
  // lock.
  FetchAndWait("NoSuchObject");
  EXPECT_FALSE(notifier.errors.empty());
  EXPECT_FALSE(session.HoldsLock());
  EXPECT_FALSE(MutexExists(ObjectLockName("{00000000-0000-0000-0000-000000000001}", "NoSuchObject")));

  // A fetch while one runs is refused with a notice; a cancelled one lets its lock go.
  ASSERT_TRUE(session.Fetch("OpenOrders"));
  // A second fetch of the same object while the first is still running is refused with an alert.
  EXPECT_FALSE(session.Fetch("OpenOrders"));
  EXPECT_EQ(view.alerts, std::vector<std::string>{"Already retrieving object text"});
  tasks.CancelTaskByGroupId(task_group::kObjectText);
  WaitUntil([&] { return !session.Fetching(); });
  EXPECT_FALSE(MutexExists(ObjectLockName("{00000000-0000-0000-0000-000000000001}", "OpenOrders")));

  // Unsaved changes are kept when the question is answered no.
  view.text = "changed";
  view.modified = true;
  // With unsaved changes, Fetch returns false and the editor text stays as it was.
  EXPECT_FALSE(session.Fetch("OpenOrders"));
  EXPECT_EQ(view.text, "changed");
}

TEST(ObjectEditNames, LockAndBackupNames) {
  // The project id is joined with "_" to the name with its brackets and schema part removed and
  // lowered: "[dbo].[Sales Report]" becomes "{P}_sales report".
  EXPECT_EQ(ObjectLockName("{P}", "[dbo].[Sales Report]"), "{P}_sales report");
  const auto t = std::chrono::system_clock::now();
  const std::string name = ObjectBackupName("srv_db", "a/b\\c:d*?\"<>|", t);
  EXPECT_TRUE(StartsWith(name, "db_srv_db_sp_a_b_c_d______"));
  EXPECT_EQ(name.find('/'), std::string::npos);
  std::string text;
  // The object text is whatever follows the [[ObjectText]] line, trimmed of its leading spaces and
  // trailing line ends. An answer without that line gives false.
  EXPECT_TRUE(ObjectTextOfAnswer("[x]\r\n[[ObjectText]]\r\n  create view v\r\n\r\n", text));
  EXPECT_EQ(text, "create view v");
  EXPECT_FALSE(ObjectTextOfAnswer("create view v", text));
}

}  // namespace
}  // namespace dorvan
