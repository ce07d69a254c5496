/*
 * Tests the helpers that prepare a comparison and choose its sides, from age labels and project
 * lookups to dated script copies and startup arguments. Projects are matched or created by server,
 * catalog, gateway URL and user. Saved scripts become dated history copies that later lists and
 * labels read back. TSchemaFetches drives one or both schema requests through the host.
 * RecordingHost stands in for the window and logs each request as text, so the fetch tests can
 * compare the exact order of host calls; its start flags decide whether a side's request starts.
 */
#include "compare/compare_setup.h"

#include <gtest/gtest.h>

#include "compare/schema_fetches.h"
#include "projects/command_line.h"
#include "projects/connection_string.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::compare {
namespace {

using namespace std::chrono;

TEST(CompareSetup, AgeText) {
  const system_clock::time_point now = system_clock::now();
  struct Case {
    seconds ago;
    std::string text;
  } cases[] = {
      {seconds(59), "59s ago"},
      {hours(2), "2h ago"},
      {hours(26) + minutes(5), "1d 2h 5m ago"},
      {seconds(0), "0s"},
      {-seconds(90), "1m 30s"},
  };
  // Worked cases: 26h 5m prints as 1d 2h 5m. A zero age and a future time (ago of -90 s) drop the
  // "ago" suffix, and the latter prints its size as 1m 30s.
  for (const auto& c : cases) EXPECT_EQ(AgeText(now - c.ago, now), c.text);
}

TEST(CompareSetup, AnotherDatabaseOnTheServerIsFoundOrMadeOnce) {
  test::TempDir settings;
  TProjectStore store(settings.path());
  TProject& main = store.NewProject();
  // The name ends in the default database with a dash before it, so the new project's name
  // replaces that part.
  main.ProjectName = "Main -sales";
  main.LocalWebServer = false;
  main.DorvanUrl = "https://gw.example/Dorvan.aspx";
  main.Type1ConnectionString = "Data Source=db1;Initial Catalog=sales;User ID=u";
  main.DefaultDatabase = "sales";
  const TProject open = main;
  // Returns the index in the store of the project for sales2, created from the open project with
  // the same gateway, a new Id and the catalog swapped in the connection string.
  const int made = ProjectForOtherDatabase(store, open, "sales2");
  ASSERT_GE(made, 0);
  const TProject& p = store.Projects()[static_cast<size_t>(made)];
  EXPECT_EQ(p.ProjectName, "Main - sales2");
  EXPECT_EQ(p.DefaultDatabase, "sales2");
  EXPECT_EQ(p.DorvanUrl, open.DorvanUrl);
  EXPECT_NE(p.Id, open.Id);
  EXPECT_TRUE(SameServerAndDatabase(p.Type1ConnectionString, "Data Source=db1;Initial Catalog=sales2"));
  // Saved, and found again rather than made twice; the open database is the open project.
  TProjectStore again(settings.path());
  again.LoadProjects();
  EXPECT_EQ(again.IndexOfProject("Main - sales2"), made);
  const TProject reopened = again.Projects()[0];  // the password in its stored form
  EXPECT_EQ(ProjectForOtherDatabase(again, reopened, "sales2"), made);
  // Asking for the open project's own database returns its index, 0, and adds no further project.
  EXPECT_EQ(ProjectForOtherDatabase(again, reopened, "sales"), 0);
  EXPECT_EQ(again.Projects().size(), 2u);
}

TEST(CompareSetup, NameForOtherDatabase) {
  struct Case {
    std::string name, database, other, result;
  } cases[] = {
      {"Main -sales", "sales", "sales2", "Main - sales2"},
      {"Main - sales", "sales", "sales2", "Main -  - sales2"},
      {"Main", "", "sales2", "Main - sales2"},  // an empty default database removes nothing
  };
  // Each expected name ends in " - " and the other database; the text before it shows how much of
  // the old suffix is removed, which for the spaced form is less than the whole " - sales".
  for (const auto& c : cases) EXPECT_EQ(NameForOtherDatabase(c.name, c.database, c.other), c.result);
}

// Builds a project with the fields FindProjectForFrame compares; the user name and stored password
// are the same for every project built here.
TProject Project(std::string name, bool local, std::string url, std::string cs) {
  TProject p;
  p.ProjectName = std::move(name);
  p.LocalWebServer = local;
  p.DorvanUrl = std::move(url);
  p.DorvanUserName = "u";
  p.DorvanPassword = "ENC-00";
  p.Type1ConnectionString = std::move(cs);
  return p;
}

TEST(CompareSetup, FindProjectForFrame) {
  // Index 0 has no name and stands for a deleted project; it is passed over even though its
  // settings match the second case.
  std::vector<TProject> projects = {
      Project("", false, "http://a", "Data Source=s1;Initial Catalog=db"),  // deleted
      Project("local", true, "", "Data Source=s1;Initial Catalog=db"),
      Project("remote", false, "http://a", "Data Source=S1;Initial Catalog=DB"),
  };
  struct Case {
    TProject frame;
    int index;
  } cases[] = {
      {Project("", true, "http://x", "data source=s1; initial catalog=db"), 1},
      {Project("", false, "http://a", "Data Source=s1;Initial Catalog=db"), 2},
      {Project("", false, "http://b", "Data Source=s1;Initial Catalog=db"), -1},
      {Project("", false, "http://a", "Data Source=s1;Initial Catalog=other"), -1},
  };
  // A local frame matches the local project whatever its URL, with server and catalog compared
  // without regard to case or spacing. A remote frame needs the same URL and gets the remote
  // project, not the deleted one. A different URL or catalog gives -1.
  for (const auto& c : cases) EXPECT_EQ(FindProjectForFrame(projects, c.frame), c.index) << c.frame.DorvanUrl;
  TProject otherUser = Project("", false, "http://a", "Data Source=s1;Initial Catalog=db");
  otherUser.DorvanUserName = "v";
  // A different gateway user name also prevents a match.
  EXPECT_EQ(FindProjectForFrame(projects, otherUser), -1);
}

TEST(CompareSetup, SimilarProjectsLists) {
  std::vector<TProject> projects = {Project("Open", false, "", "Data Source=srv;Initial Catalog=a"),
                                    Project("Sales", false, "", "Data Source=srv;Initial Catalog=sales"),
                                    Project("Stock", false, "", "Data Source=other;Initial Catalog=stock"),
                                    Project("", false, "", ""), Project("Hr", false, "", "Data Source=srv")};
  // Ids run from id0 to id4, so the open project can be named by its id.
  for (size_t i = 0; i < projects.size(); ++i) projects[i].Id = "id" + std::to_string(i);
  projects[1].DefaultDatabase = "sales";
  // "stock" matches Stock without regard to case and keeps the given caption, and "Gone" has no
  // project, leaving two selected rows. All lists only Sales, leaving out the open project, the
  // nameless one and those already selected.
  TSimilarProjects s = InitSimilarProjects(projects, "id0", {"stock", "Gone", "Hr"});
  ASSERT_EQ(s.Selected.size(), 2u);
  EXPECT_EQ(s.Selected[0].Caption, "stock");
  EXPECT_EQ(s.Selected[0].Server, "other");
  ASSERT_EQ(s.All.size(), 1u);
  EXPECT_EQ(s.All[0].Caption, "Sales");
  EXPECT_EQ(s.All[0].Database, "sales");
  auto names = [](const std::vector<TProjectRow>& rows) {
    std::vector<std::string> n;
    for (const auto& r : rows) n.push_back(r.Caption);
    return n;
  };
  // With Hr selected, Sales and Stock remain. The filter "srv -sales" keeps rows on server srv and
  // drops those matching sales, leaving Hr.
  EXPECT_EQ(names(FilterSimilarProjects(projects, "id0", {{"Hr", "", ""}}, "")), (std::vector<std::string>{"Sales", "Stock"}));
  EXPECT_EQ(names(FilterSimilarProjects(projects, "id0", {}, "srv -sales")), (std::vector<std::string>{"Hr"}));
}

TEST(CompareSetup, HistoryAndSavedScripts) {
  test::TempDir dir;
  const auto ddl = dir / "MsSqlDdl.sql";
  // A fixed time point names the dated copy, so its file name is predictable.
  auto t1 = sys_days{year{2012} / 3 / 15} + hours(14) + minutes(25) + seconds(1) + milliseconds(123);
  auto dated = WriteSchemaScript(ddl, "[User]\r\ndbo\nOBJECT: x\r\n\r\n", t1);
  // The script is written with a fixed three-byte prefix, and its bare LF is turned into CRLF; the
  // dated copy returned holds the same bytes.
  EXPECT_EQ(ReadFileBytes(ddl), "\xEF\xBB\xBF[User]\r\ndbo\r\nOBJECT: x\r\n\r\n");
  EXPECT_EQ(ReadFileBytes(dated), ReadFileBytes(ddl));
  // A second save an hour later makes the second dated copy; the two extra files written next are
  // not history copies and must not be listed.
  WriteSchemaScript(ddl, "second", t1 + hours(1));
  dir.Write("MsSqlDdl_20120315_999999_000.last.sql", "x");
  dir.Write("Other_20120315.sql", "x");
  auto names = HistoryFileNames(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // The names compare so that newer ones sort higher, and the list puts them first.
  EXPECT_LT(names[1], names[0]);  // newest first
  EXPECT_TRUE(StartsWith(LastDdlLabel(ddl), "Last DDL: MsSqlDdl.sql, saved ")) << LastDdlLabel(ddl);
  EXPECT_EQ(LastDdlLabel(dir / "none.sql"), "Last DDL: not found");
  // A failed write leaves the old script whole.
  EXPECT_THROW(WriteSchemaScript(dir / "missing-folder" / "MsSqlDdl.sql", "x", t1), std::runtime_error);
  // "second" gained a trailing CRLF when saved, and it is still the content after the failed write
  // into a missing folder.
  EXPECT_EQ(ReadFileBytes(ddl), "\xEF\xBB\xBFsecond\r\n");

  const std::filesystem::file_time_type t0{};
  struct Change {
    milliseconds moved;
    bool changed;
  } changes[] = {{milliseconds(1999), false}, {seconds(2), true},     {-seconds(5), true},
                 {seconds(3599), false},      {-seconds(3601), false}, {seconds(3602), true}};
  // Tolerance traced by the cases: a move under 2 s is no change, while 2 s or -5 s is one. 3599 s
  // and -3601 s, each within a second of a whole hour, count as unchanged, while 3602 s does not.
  for (const auto& c : changes) EXPECT_EQ(ScriptChangedOutside(t0, t0 + c.moved), c.changed) << c.moved.count();
  // With the inverse flag set, the two file names swap sides.
  EXPECT_EQ(ViewFiles("a", "b", true).Left, "b");
  EXPECT_EQ(ViewFiles("a", "b", false).Left, "a");

  // The target is the right project exactly when the two flags differ, so the second flag reverses
  // the first one's choice.
  EXPECT_EQ(UpdateTargetOf(true, false), TUpdateTarget::RightProject);
  EXPECT_EQ(UpdateTargetOf(false, false), TUpdateTarget::OpenProject);
  EXPECT_EQ(UpdateTargetOf(true, true), TUpdateTarget::OpenProject);
  EXPECT_EQ(UpdateTargetOf(false, true), TUpdateTarget::RightProject);
}

// Records what the fetches ask of the window.
class RecordingHost : public ISchemaFetchHost {
 public:
  // Each host call that matters to the order is recorded here as text; status-line and progress
  // updates are not recorded.
  std::vector<std::string> calls;
  // What StartSchemaRequest answers for each side, so a test can make a request fail to start.
  bool startLeft = true, startRight = true;

  static const char* Side(TFetchSide s) { return s == TFetchSide::Left ? "left" : "right"; }
  void ShowAlert(const std::string& t) override { calls.push_back("alert " + t); }
  void ShowError(const std::string& t) override { calls.push_back("error " + t); }
  void SetStatusLine(const std::string&) override {}
  bool StartSchemaRequest(TFetchSide s) override {
    calls.push_back(std::string("start ") + Side(s));
    return s == TFetchSide::Left ? startLeft : startRight;
  }
  void ShowSidePanel(TFetchSide s, bool visible, const std::string&) override {
    if (visible) calls.push_back(std::string("panel ") + Side(s));
  }
  void ShowCombinedPanel(bool visible, const std::string& caption) override {
    calls.push_back(visible ? "combined " + caption : "combined hidden");
  }
  void SetSideStatus(TFetchSide s, TSideStatus st) override {
    calls.push_back(std::string("status ") + Side(s) + " " + SideStatusText(st));
  }
  void SetProgress(TFetchSide, int) override {}
  void SetRefreshEnabled(bool e) override { calls.push_back(e ? "refresh on" : "refresh off"); }
  void InitLeftDdl() override { calls.push_back("init left"); }
  void RightScriptFetched() override { calls.push_back("right fetched"); }
  void CompareAgain() override { calls.push_back("compare"); }
};

// An instance started on the right project opens that project, whatever its
// name looks like; a plain name goes alone, as typed.
TEST(CompareSetup, AnInstanceOnTheRightProjectOpensItWhateverItsName) {
  test::TempDir settings;
  TProjectStore store(settings.path());
  store.NewProject().ProjectName = "Last";
  // The names include quotes, a leading dash or slash, a switch-like word and "key=value" forms,
  // all of which could read as options on a command line.
  const std::string names[] = {"Changed",   "Sales \"EU\" copy's", "-reverse", "/debug",
                               "debug",     "project=Other",       "get_db_schema", "a=b:c"};
  for (const std::string& name : names) store.NewProject().ProjectName = name;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Each name becomes exactly one argument; a name that does not look like a switch is passed
    // unchanged.
    const std::vector<std::string> args = RightInstanceArguments(name);
    ASSERT_EQ(args.size(), 1u);
    if (!IsSwitchArgument(name)) {
      EXPECT_EQ(args[0], name);
    }
    // Resolving the arguments must pick the project of that name rather than the stored last
    // project, mark it as coming from the command line and not run unattended.
    const TStartupProject start = ChooseStartupProject(args, store, "Last");
    EXPECT_EQ(start.Index, store.IndexOfProject(name));
    EXPECT_TRUE(start.FromCommandLine);
    EXPECT_FALSE(start.RunUnattended);
  }
}

TEST(SchemaFetches, RefreshBothJoinsAtTheEnd) {
  test::TempDir dir;
  RecordingHost host;
  TSchemaFetches f(host);
  f.LeftDdlFn = dir / "left.sql";
  f.RightDdlFn = dir / "right.sql";
  // Starting both sides begins the combined refresh; a further internal start is refused while it
  // runs.
  f.RefreshBoth(true, true, true);
  EXPECT_TRUE(f.RefreshingBoth());
  EXPECT_FALSE(f.StartInternal());
  // The left answer succeeds and is saved while the right is still running; the right then fails
  // with an error text. Only after both have ended is refresh re-enabled, the comparison rerun and
  // the combined panel closed.
  f.FetchFinished(TFetchSide::Left, {"", false, "[User]\r\nx\r\n"});
  f.FetchFinished(TFetchSide::Right, {"boom", false, ""});
  EXPECT_EQ(host.calls, (std::vector<std::string>{
                            "start left", "start right", "refresh off", "combined Cancel", "status left Working...",
                            "status right Working...", "alert already refreshing left side", "init left",
                            "status left OK", "alert Waiting for other process to finish", "error boom",
                            "status right Error...", "alert Joining", "refresh on", "compare", "combined Close"}));
  EXPECT_TRUE(std::filesystem::exists(f.LeftDdlFn));
  EXPECT_FALSE(std::filesystem::exists(f.RightDdlFn));  // a failed fetch writes nothing
  EXPECT_FALSE(f.RefreshingBoth());
}

TEST(SchemaFetches, SingleSidesAndRefusals) {
  test::TempDir dir;
  RecordingHost host;
  TSchemaFetches f(host);
  f.LeftDdlFn = dir / "left.sql";
  f.RightDdlFn = dir / "right.sql";
  // A history right side never starts: the left one runs alone.
  f.RefreshBoth(true, false, false);
  EXPECT_FALSE(f.RefreshingBoth());
  EXPECT_TRUE(f.Running(TFetchSide::Left));
  f.FetchCancelled(TFetchSide::Left);
  // The right side could not be set up, so only the left panel shows, and cancelling sets the left
  // status to Canceled.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"start left", "alert Could not initialize right comparison",
                                                  "panel left", "status left Canceled"}));
  host.calls.clear();
  // With the last flag false, the right project counts as not selected. StartExternal refuses
  // until its first argument is true; then the right request starts, and its answer triggers a
  // compare.
  f.RefreshBoth(true, true, false);
  EXPECT_FALSE(f.StartExternal(false, true));
  EXPECT_TRUE(f.StartExternal(true, true));
  f.FetchFinished(TFetchSide::Right, {"", false, "[User]\r\n"});
  EXPECT_EQ(host.calls, (std::vector<std::string>{"alert Right project not selected",
                                                  "alert right side is not set to a project", "panel right",
                                                  "start right", "status right OK", "right fetched", "compare"}));
  host.calls.clear();
  host.startLeft = false;
  // When the host refuses the request, StartInternal returns false and no fetch is marked running.
  EXPECT_FALSE(f.StartInternal());
  EXPECT_FALSE(f.Running(TFetchSide::Left));
  // An empty answer is a failure: the saved script stays.
  host.startLeft = true;
  f.StartInternal();
  f.FetchFinished(TFetchSide::Left, {"", false, ""});
  EXPECT_FALSE(std::filesystem::exists(f.LeftDdlFn));
  EXPECT_EQ(f.Status(TFetchSide::Left), TSideStatus::Error);
  EXPECT_FALSE(f.Running(TFetchSide::Left));
}

}  // namespace
}  // namespace dorvan::compare
