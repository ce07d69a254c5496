// "Compare Projects" from two connections that no project has yet, through
// two real gateways each serving a database of its own: both connections are
// tested first, the projects are made and saved, and the two schema scripts
// fetched from them show the difference.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "compare/compare_engine.h"
#include "compare/compare_setup.h"
#include "compare/project_side.h"
#include "projects/project_connection.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "support/gateway_process.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"

namespace dorvan::compare {
namespace {

namespace fs = std::filesystem;
using test::GatewayProcess;

// Creates shop.sqlite in the gateway's own folder and runs the script on it. EXPECT is used rather
// than ASSERT because gtest's ASSERT macros only work in functions returning void. The handle is
// closed even when the script fails.
fs::path MakeDatabase(const GatewayProcess& gateway, const std::string& script) {
  const fs::path file = gateway.folder() / "shop.sqlite";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  return file;
}

// Connects through the gateway's URL with its test account, pointing the connection string at the
// given file; main is SQLite's name for the primary schema.
TConnectionFrameValues ConnectionTo(const GatewayProcess& gateway, const fs::path& database) {
  TConnectionFrameValues v;
  v.Tunnelling = true;
  v.Url = gateway.Url();
  v.UserName = GatewayProcess::kUser;
  v.Password = GatewayProcess::kPassword;
  v.ConnectionString = "Data Source=" + database.string();
  v.Database = "main";
  return v;
}

// The window's part: notices recorded, each connection tested with get_databases.
struct GatewayCheck : IConnectionsCheck {
  explicit GatewayCheck(TProjectStore& s) : store(s) {}
  void ShowTesting(const std::string& notice) override { notices.push_back(notice); }
  // Each test opens a fresh gateway session whose errors go to the shared recording notifier. The
  // first argument is ignored.
  bool Test(bool, TConnectionFrameValues& values) override {
    TGatewaySession session;
    session.SetNotifier(&notifier);
    return TestConnection(values, store, session);
  }
  // Setting busy lets a test make the check report running tasks.
  bool TasksInProgress() override { return busy; }

  TProjectStore& store;
  test::RecordingNotifier notifier;
  std::vector<std::string> notices;
  bool busy = false;
};

class ConnectionsComparison : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orders gains a Note column on the right while Customers stays the same, so one table is
    // modified and one identical.
    source = MakeDatabase(left, "create table Orders (Id integer primary key, Total numeric);"
                                "create table Customers (Id integer primary key, Name text);");
    target = MakeDatabase(right, "create table Orders (Id integer primary key, Total numeric, Note text);"
                                 "create table Customers (Id integer primary key, Name text);");
    // Loads any projects already saved in the temporary settings folder, so a test can start with
    // a known list.
    store.LoadProjects();
  }
  // The project's schema script fetched through its own connection.
  fs::path FetchScript(int index) {
    // Reads the project's details, opens a session in its folder using the shared settings folder,
    // and applies the project's connection to that session. It then fetches the schema script into
    // the project's DDL file and returns that file's path.
    TProjectDetails details;
    store.GetProjectDetails(index, details);
    TConnectionSettings base;
    base.SettingsFolder = settings.path().string();
    auto ds = NewProjectSession(base, details.ProjectFolder());
    ds->SetNotifier(&check.notifier);
    ApplyProjectConnection(store.Projects()[static_cast<size_t>(index)], ds->Settings());
    const TSideFetchResult r = FetchSideScript(*ds, details.DdlFn);
    EXPECT_EQ(r.Status, TSideStatus::Ok) << (r.Errors.empty() ? "" : r.Errors.front());
    return details.DdlFn;
  }

  GatewayProcess left, right;
  fs::path source, target;
  test::TempDir settings;
  TProjectStore store{settings.path()};
  GatewayCheck check{store};
};

TEST_F(ConnectionsComparison, NewConnectionsBecomeProjectsAndTheirScriptsShowTheDifference) {
  // "Project #1" is taken already: the source's project gets another name.
  store.NewProject().ProjectName = "Project #1";
  store.SaveProjects();
  const TConnectionsComparison c =
      PrepareConnectionsComparison(store, ConnectionTo(left, source), ConnectionTo(right, target), check);
  ASSERT_TRUE(c.Started) << c.Refusal << (check.notifier.errors.empty() ? "" : check.notifier.errors.front());
  // Each connection test is announced, then cleared with an empty notice once it ends.
  EXPECT_EQ(check.notices, (std::vector<std::string>{"Testing left connection", "", "Testing right connection", ""}));
  const TProject& made1 = store.Projects()[static_cast<size_t>(c.Source)];
  const TProject& made2 = store.Projects()[static_cast<size_t>(c.Target)];
  EXPECT_NE(made1.ProjectName, "Project #1");
  // The source's name starts with Project #1 but is not equal to it.
  EXPECT_TRUE(made1.ProjectName.rfind("Project #1", 0) == 0) << made1.ProjectName;
  EXPECT_EQ(made2.ProjectName, "Project #2");
  EXPECT_EQ(made2.DorvanUrl, right.Url());
  // Saved: a second store reads them from the projects file.
  TProjectStore reread(settings.path());
  reread.LoadProjects();
  EXPECT_GE(reread.IndexOfProject(made1.ProjectName), 0);
  EXPECT_GE(reread.IndexOfProject("Project #2"), 0);

  TDdlComparison comparison;
  std::vector<std::string> notices;
  comparison.Notify = [&](const std::string& n) { notices.push_back(n); };
  ASSERT_TRUE(comparison.CompareFiles(FetchScript(c.Source), FetchScript(c.Target)));
  // Comparing the files reports parsing, then comparing.
  EXPECT_EQ(notices, (std::vector<std::string>{"Parsing...", "Comparing..."}));
  std::vector<std::string> states;
  // An empty filter lists every compared object.
  for (const TListedObject& row : comparison.Filter({}))
    states.push_back(row.Object->ObjectName + (row.State == TObjectState::Identical  ? " identical"
                                               : row.State == TObjectState::Modified ? " modified"
                                                                                     : " other"));
  EXPECT_NE(std::find(states.begin(), states.end(), "Orders modified"), states.end()) << states.size();
  EXPECT_NE(std::find(states.begin(), states.end(), "Customers identical"), states.end());

  // The same two connections again: the projects are found, none is made.
  const size_t count = store.Projects().size();
  const TConnectionsComparison again =
      PrepareConnectionsComparison(store, ConnectionTo(left, source), ConnectionTo(right, target), check);
  ASSERT_TRUE(again.Started);
  EXPECT_EQ(again.Source, c.Source);
  EXPECT_EQ(again.Target, c.Target);
  EXPECT_EQ(store.Projects().size(), count);
}

TEST_F(ConnectionsComparison, AFailedTestOrRunningTasksStartNothing) {
  const size_t count = store.Projects().size();
  // The target's account is refused by its gateway.
  TConnectionFrameValues wrong = ConnectionTo(right, target);
  // The right gateway refuses this password, so the right test fails after the left one passed.
  wrong.Password = "not-the-password";
  TConnectionsComparison c = PrepareConnectionsComparison(store, ConnectionTo(left, source), wrong, check);
  EXPECT_FALSE(c.Started);
  EXPECT_EQ(check.notices.back(), "");
  // Index 2 is the right connection's announcement; the left test's notice and its clearing come
  // first.
  EXPECT_EQ(check.notices[2], "Testing right connection");
  EXPECT_FALSE(check.notifier.errors.empty());
  // A connection the frame refuses (no connection string): its message.
  TConnectionFrameValues empty = ConnectionTo(left, source);
  // With no connection string the connection is refused with the message checked below.
  empty.ConnectionString.clear();
  c = PrepareConnectionsComparison(store, empty, ConnectionTo(right, target), check);
  EXPECT_FALSE(c.Started);
  EXPECT_EQ(c.Refusal, "Please enter a connection string.");
  // While tasks are running, preparation is refused.
  check.busy = true;
  c = PrepareConnectionsComparison(store, ConnectionTo(left, source), ConnectionTo(right, target), check);
  EXPECT_FALSE(c.Started);
  EXPECT_EQ(c.Refusal, "You cannot start a comparison while tasks are in progress.");
  // None of the refused attempts above added a project.
  EXPECT_EQ(store.Projects().size(), count);
  // Both connections on the one project: refused rather than compared with itself.
  check.busy = false;
  // The first call with the same connection on both sides starts. When the call is repeated, both
  // sides resolve to one project and it is refused.
  c = PrepareConnectionsComparison(store, ConnectionTo(left, source), ConnectionTo(left, source), check);
  ASSERT_TRUE(c.Started) << c.Refusal;
  c = PrepareConnectionsComparison(store, ConnectionTo(left, source), ConnectionTo(left, source), check);
  EXPECT_FALSE(c.Started);
  EXPECT_EQ(c.Refusal, "Source and target are the same project");
}

}  // namespace
}  // namespace dorvan::compare
