/*
 * Exercises the project store against a temporary folder, writing and reading the projects file as
 * raw text with a leading byte order mark and CRLF line ends. Each store made by the fixture works
 * on the same folder, so one store sees what another saved only through the file. The tests cover
 * the exact file layout, how loading reads and repairs damaged files, names and values that saving
 * refuses, unique names, the merge of this instance's edits with the file, waiting on another
 * writer's lock across forked processes, per-project folders and details, moving older files and
 * folders, and editing other projects' settings files.
 */
#include "projects/project_store.h"
#include "projects/settings_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "support/error_of.h"
#include "support/temp_dir.h"
#include "util/named_lock.h"
#include "util/scramble.h"
#include "util/text.h"

using namespace dorvan;
using dorvan::test::CauseOf;
using dorvan::test::ErrorOf;
using dorvan::test::TempDir;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Fixed ids in the braced form that loading keeps (each kept id must pass IsGuid); the three
// differ so that sections can be told apart by id.
const char* const kId1 = "{11111111-1111-4111-8111-111111111111}";
const char* const kId2 = "{22222222-2222-4222-8222-222222222222}";
const char* const kId3 = "{33333333-3333-4333-8333-333333333333}";

// The UTF-8 byte order mark, which the saved file starts with (the expected text in the first test
// is wrapped in it too).
std::string Bom(const std::string& text) { return "\xEF\xBB\xBF" + text; }

// One section with its keys in the order SaveProjects writes them, CRLF after each line; "ENC-" is
// the stored form of an empty password.
std::string Section(const std::string& name, const std::string& id, const std::string& url = "http://h/Dorvan.aspx",
                    const std::string& db = "db") {
  return "[" + name + "]\r\nid=" + id + "\r\nlocal_web_server=false\r\napp_url=" + url +
         "\r\nconnection_id=0\r\nconnection_string=Data Source=s;Initial Catalog=" + db +
         "\r\ndorvan_username=u\r\ndorvan_password=ENC-\r\ndefault_database=" + db + "\r\n";
}

// Names in list order, so a test can check both which projects survived and where they ended up.
std::vector<std::string> Names(const TProjectStore& store) {
  std::vector<std::string> names;
  for (const auto& p : store.Projects()) names.push_back(p.ProjectName);
  return names;
}

class Store : public ::testing::Test {
 protected:
  // Each call gives a fresh store over the same folder; a 1 ms retry delay and a 300 ms lock wait
  // keep the tests that meet a held lock short.
  TProjectStore Make() {
    TProjectStore store(dir.path());
    store.RetryDelay = milliseconds(1);
    store.LockWait = milliseconds(300);
    return store;
  }
  // Wrapped in the byte order mark so the written file starts the way a saved one does.
  void WriteFile(const std::string& text) { dir.Write(kProjectsFileName, Bom(text)); }
  std::string FileText() { return dir.Read(kProjectsFileName); }
  TempDir dir;
};

}  // namespace

// The second project keeps every default, so the expected text also pins the defaults as they are
// written.
TEST_F(Store, FileLayoutRoundTripsExactly) {
  TProjectStore store = Make();
  TProject& a = store.NewProject();
  a.Id = kId1;
  // The outer spaces are dropped: the list line and the section header both read "Sales".
  a.ProjectName = "  Sales ";
  a.DorvanUrl = "https://h:8443/Dorvan.aspx";
  a.LocalWebServer = false;
  a.Type1ConnectionString = "Data Source=s;Initial Catalog=Sales";
  a.DefaultDatabase = "Sales";
  TProject& b = store.NewProject();
  b.Id = kId2;
  store.SaveProjects();
  // The default password is written encrypted under the "ENC-" prefix, never as "tulip9".
  const std::string tulip = "ENC-" + EncryptX("tulip9", kStoredPasswordKey);
  const std::string expected = Bom(
      "[projects]\r\nSales\r\n<new project>\r\n\r\n"
      "[Sales]\r\nid=" + std::string(kId1) +
      "\r\nlocal_web_server=false\r\napp_url=https://h:8443/Dorvan.aspx\r\nconnection_id=0\r\n"
      "connection_string=Data Source=s;Initial Catalog=Sales\r\ndorvan_username=dorvan_user1\r\n"
      "dorvan_password=" + tulip + "\r\ndefault_database=Sales\r\n\r\n"
      "[<new project>]\r\nid=" + std::string(kId2) +
      "\r\nlocal_web_server=true\r\napp_url=\r\nconnection_id=0\r\nconnection_string=\r\n"
      "dorvan_username=dorvan_user1\r\ndorvan_password=" + tulip + "\r\ndefault_database=\r\n");
  EXPECT_EQ(FileText(), expected);
  // Only the owner may read or write the file, since it holds connection strings and passwords.
  EXPECT_EQ(fs::status(store.ProjectsFile()).permissions(), fs::perms(0600));

  TProjectStore again = Make();
  EXPECT_EQ(again.LoadProjects(), TFileReadOutcome::Read);
  ASSERT_EQ(again.Count(), 2);
  EXPECT_EQ(again.Projects()[0].ProjectName, "Sales");
  EXPECT_EQ(again.Projects()[0].DorvanUrl, "https://h:8443/Dorvan.aspx");  // https stays
  EXPECT_EQ(DecodeStoredPassword(again.Projects()[1].DorvanPassword), "tulip9");
  // Saving an unchanged, freshly loaded list gives the same bytes, so loading kept every value as
  // written.
  again.SaveProjects();
  EXPECT_EQ(FileText(), expected);
  EXPECT_EQ(FileText().find("tulip9"), std::string::npos);  // no password in the clear
}

TEST_F(Store, LoadingReadsEachKeyAsTheFileHasIt) {
  // The blank line after A does not end the list, B has no blank line before [C], and A lacks
  // connection_id.
  WriteFile(
      "[projects]\r\n  A  \r\n\r\nB\r\nC\r\n\r\n"
      "[A]\r\nid=" + std::string(kId1) + "\r\nlocal_web_server=True\r\napp_url=host/Dorvan.aspx\r\n"
      "connection_string=x=1\r\ndorvan_username= u \r\n\r\n"
      "[B]\r\nid=" + std::string(kId2) + "\r\nlocal_web_server=true\r\napp_url=HTTPS://h/Dorvan.aspx\r\nconnection_id=0\r\n"
      "[C]\r\nid=" + std::string(kId3) + "\r\napp_url=ftp://h\r\n");
  TProjectStore store = Make();
  store.LoadProjects();
  ASSERT_EQ(Names(store), (std::vector<std::string>{"A", "B", "C"}));
  const TProject& a = store.Projects()[0];
  // "True" is not accepted; any other value gives false.
  EXPECT_FALSE(a.LocalWebServer);  // only exactly "true"
  EXPECT_EQ(a.DorvanUrl, "http://host/Dorvan.aspx");
  // A section without connection_id loads as type "2", while a new project gets "0".
  EXPECT_EQ(a.ConnectionType, "2");  // missing connection_id
  EXPECT_EQ(a.DorvanUserName, " u ");  // values are not trimmed
  EXPECT_TRUE(store.Projects()[1].LocalWebServer);
  EXPECT_EQ(store.Projects()[1].DorvanUrl, "HTTPS://h/Dorvan.aspx");
  EXPECT_EQ(store.Projects()[2].DorvanUrl, "ftp://h");  // a scheme of its own is left alone
  // One line per project in list order: the url, "##", the user name as stored, then "##"; an
  // empty user name leaves the separators side by side.
  EXPECT_EQ(store.GatewayAccountLines(), (std::vector<std::string>{"http://host/Dorvan.aspx## u ##",
                                                           "HTTPS://h/Dorvan.aspx####", "ftp://h####"}));
}

// Each case writes a damaged file, loads it, and checks which names survive, that every id is a
// valid and distinct GUID, and whether the load rewrote the file at once.
TEST_F(Store, BadFilesLoseNoProject) {
  struct Case {
    std::string name, file;
    std::vector<std::string> names;
    bool saved;  // the file was repaired at once
  } cases[] = {
      {"missing id", "[projects]\r\nA\r\n\r\n[A]\r\napp_url=http://a\r\n", {"A"}, true},
      {"wrong id", "[projects]\r\nA\r\n\r\n[A]\r\nid={nope}\r\n", {"A"}, true},
      {"repeated id", "[projects]\r\nA\r\nB\r\n" + Section("A", kId1) + Section("B", kId1), {"A", "B"}, true},
      {"repeated name, each keeps its section",
       "[projects]\r\nA\r\na \r\n" + Section("A", kId1, "http://one") + Section("a", kId2, "http://two"),
       {"A", "a (2)"}, true},
      {"deleted entries dropped", "[projects]\r\n\r\nA\r\n\r\n" + Section("", kId2) + Section("A", kId1), {"A"}, false},
      {"a name line that looks like a header",
       "[projects]\r\nA\r\n[B\r\nC\r\n\r\n" + Section("A", kId1) + Section("[B", kId2) + Section("C", kId3),
       {"A", "B", "C"}, true},
      {"a project named projects", "[projects]\r\nprojects\r\n\r\n" + Section("projects", kId1), {"projects (2)"}, true},
      {"empty file", "", {}, false},
  };
  // The fixture's file is written over for each case, so the cases do not share state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.file);
    const std::string before = FileText();
    TProjectStore store = Make();
    // Even an empty or damaged file counts as read; only a missing or unreadable file gives
    // another outcome.
    EXPECT_EQ(store.LoadProjects(), TFileReadOutcome::Read);
    EXPECT_EQ(Names(store), c.names);
    std::set<std::string> ids;
    for (const auto& p : store.Projects()) {
      EXPECT_TRUE(IsGuid(p.Id));
      ids.insert(p.Id);
    }
    // A repeated id is replaced, so the set holds one id per project.
    EXPECT_EQ(ids.size(), store.Projects().size());
    // The file changes on load exactly when something had to be repaired; dropping deleted entries
    // alone does not rewrite it.
    EXPECT_EQ(FileText() != before, c.saved);
    // What was repaired loads back the same.
    TProjectStore again = Make();
    again.LoadProjects();
    EXPECT_EQ(Names(again), c.names);
    if (c.saved) {
      // The ids made during the repair were saved, so a second load gets the same ids rather than
      // fresh ones.
      for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(again.Projects()[i].Id, store.Projects()[i].Id);
    }
  }
  // Duplicate names keep their own data.
  WriteFile("[projects]\r\nA\r\na \r\n" + Section("A", kId1, "http://one") + Section("a", kId2, "http://two"));
  TProjectStore store = Make();
  store.LoadProjects();
  EXPECT_EQ(store.Projects()[0].DorvanUrl, "http://one");
  EXPECT_EQ(store.Projects()[1].DorvanUrl, "http://two");
}

TEST_F(Store, MissingAndUnreadableFiles) {
  TProjectStore store = Make();
  // No file gives Missing and an empty list.
  EXPECT_EQ(store.LoadProjects(), TFileReadOutcome::Missing);
  EXPECT_EQ(store.Count(), 0);
  // A folder in place of the file cannot be read: the list is empty and the
  // file is never written over.
  fs::create_directory(store.ProjectsFile());
  dir.Write(std::string(kProjectsFileName) + "/keep", "x");
  EXPECT_EQ(store.LoadProjects(), TFileReadOutcome::Unreadable);
  store.NewProject();
  // Saving reads the file first to merge with it, so it fails when the file cannot be read, and
  // the error carries that as its cause.
  EXPECT_EQ(ErrorOf([&] { store.SaveProjects(); }), "Saving to " + store.ProjectsFile().string() + " FAILED");
  EXPECT_EQ(CauseOf([&] { store.SaveProjects(); }), "Cannot read " + store.ProjectsFile().string());
  // The failed save leaves the unsaved project in memory and the folder's contents untouched.
  EXPECT_EQ(store.Count(), 1);  // kept, unsaved
  EXPECT_EQ(dir.Read(std::string(kProjectsFileName) + "/keep"), "x");
  // Once the file can be read, saving merges into it.
  fs::remove_all(store.ProjectsFile());
  WriteFile("[projects]\r\nOld\r\n\r\n" + Section("Old", kId1));
  store.SaveProjects();
  // Saving reloaded the file and merged: the project from the file comes first and the unsaved one
  // follows, and the store's list now holds both.
  EXPECT_EQ(Names(store), (std::vector<std::string>{"Old", "<new project>"}));
}

// Each case adds one project the file cannot hold and checks that saving throws before writing
// anything.
TEST_F(Store, SavingRefusesWhatTheFileCannotHoldAndKeepsTheList) {
  TProjectStore store = Make();
  store.NewProject().ProjectName = "Fine";
  store.SaveProjects();
  const std::string saved = FileText();
  struct Case {
    std::string name;
    void (*edit)(TProject&);
  } cases[] = {
      {"[x", [](TProject& p) { p.ProjectName = " [x"; }},
      {"projects", [](TProject& p) { p.ProjectName = "Projects"; }},
      {"line break in name", [](TProject& p) { p.ProjectName = "a\nb"; }},
      {"line break in a value", [](TProject& p) { p.Type1ConnectionString = "Data Source=a\r\n[x]"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProject& p = store.NewProject();
    c.edit(p);
    EXPECT_THROW(store.SaveProjects(), EProjectRefused);
    EXPECT_EQ(FileText(), saved);
    // The refused project stays in the list until removed here, so each case starts from the
    // single saved project.
    store.Projects().pop_back();
  }
  // The refusal message says the name "cannot be used".
  EXPECT_NE(ErrorOf([&] {
              store.NewProject().ProjectName = "[x";
              store.SaveProjects();
            }).find("cannot be used"),
            std::string::npos);
}

TEST_F(Store, NamesIndexAndUniqueNames) {
  TProjectStore store = Make();
  for (const char* name : {"Sales", "<new project>", "<new project> (2)", "db (prod)", "x (7)", "y (99999999999)"}) {
    store.NewProject().ProjectName = name;
  }
  // Lookup ignores case and outer spaces.
  EXPECT_EQ(store.IndexOfProject("  SALES "), 0);
  // The second argument is an id to leave out, so a project being renamed does not clash with
  // itself.
  EXPECT_EQ(store.IndexOfProject("Sales", store.Projects()[0].Id), -1);  // the edited project left out
  // An empty name matches nothing.
  EXPECT_EQ(store.IndexOfProject(""), -1);
  // Ids also match regardless of case.
  EXPECT_EQ(store.IndexOfId(dorvan::ToLower(store.Projects()[3].Id)), 3);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Free", "Free"},
      {"sales", "sales (2)"},
      {"<new project>", "<new project> (3)"},
      {"<new project> (2)", "<new project> (3)"},
      {"db (prod)", "db (prod) (2)"},  // a bracketed word is no number
      {"x (7)", "x (8)"},
      {"y (99999999999)", "y (99999999999) (2)"},  // too long to be a count
  };
  for (const auto& c : cases) EXPECT_EQ(store.UniqueProjectName(c.in), c.out) << c.in;
  const TProject& fresh = store.NewProject();
  // NewProject names itself by the same rule.
  EXPECT_EQ(fresh.ProjectName, "<new project> (3)");
  EXPECT_TRUE(fresh.LocalWebServer);
  EXPECT_EQ(fresh.ConnectionType, "0");
  EXPECT_EQ(fresh.DorvanUserName, "dorvan_user1");
  // In memory the default password is plain; it is encrypted only when written to the file.
  EXPECT_EQ(fresh.DorvanPassword, "tulip9");
}

// MergeProjects takes the list as last loaded (base), this instance's current list (mine) and the
// file's list now (disk), and matches projects by id rather than by name or position.
TEST(ProjectsMerge, AppliesOnlyThisInstancesChanges) {
  // Only id, name and url are set; the ids here are short strings, not GUIDs.
  auto p = [](const char* id, const char* name, const char* url = "u") {
    TProject x;
    x.Id = id;
    x.ProjectName = name;
    x.DorvanUrl = url;
    return x;
  };
  auto names = [](const std::vector<TProject>& list) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x.ProjectName + "|" + x.DorvanUrl);
    return out;
  };
  const std::vector<TProject> base{p("1", "A"), p("2", "B"), p("3", "C")};
  struct Case {
    const char* name;
    std::vector<TProject> mine, disk;
    std::vector<std::string> merged;
  } cases[] = {
      {"both added", {p("1", "A"), p("2", "B"), p("3", "C"), p("4", "Mine")},
       {p("1", "A"), p("2", "B"), p("3", "C"), p("5", "Theirs")},
       {"A|u", "B|u", "C|u", "Theirs|u", "Mine|u"}},
      {"different fields of one project", {p("1", "A2"), p("2", "B"), p("3", "C")},
       {p("1", "A", "v"), p("2", "B"), p("3", "C")}, {"A2|v", "B|u", "C|u"}},
      {"deleted here, edited there", {p("1", "A"), p("2", ""), p("3", "C")},
       {p("1", "A"), p("2", "B", "v"), p("3", "C")}, {"A|u", "|v", "C|u"}},
      {"deleted there, untouched here", {p("1", "A"), p("2", "B"), p("3", "C")}, {p("1", "A"), p("3", "C")},
       {"A|u", "C|u"}},
      {"deleted there, edited here", {p("1", "A"), p("2", "B", "w"), p("3", "C")}, {p("1", "A"), p("3", "C")},
       {"A|u", "B|w", "C|u"}},
      {"moved here", {p("3", "C"), p("1", "A"), p("2", "B")}, {p("1", "A"), p("2", "B"), p("3", "C"), p("5", "T")},
       {"C|u", "A|u", "B|u", "T|u"}},
      {"moved there", {p("1", "A"), p("2", "B"), p("3", "C"), p("4", "M")}, {p("2", "B"), p("1", "A"), p("3", "C")},
       {"B|u", "A|u", "C|u", "M|u"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(MergeProjects(base, c.mine, c.disk)), c.merged) << c.name;
}

// Two stores stand for two running instances that save in turn without reloading.
TEST_F(Store, SaveKeepsWhatAnotherInstanceWrote) {
  TProjectStore first = Make();
  first.NewProject().ProjectName = "One";
  first.SaveProjects();
  TProjectStore second = Make();
  second.LoadProjects();

  first.NewProject().ProjectName = "Two";
  first.Projects()[0].DorvanUrl = "http://first";
  first.SaveProjects();
  second.NewProject().ProjectName = "Three";
  second.Projects()[0].DefaultDatabase = "second";
  // The second store never loaded "Two" or the first store's url, yet its save merges both in and
  // keeps its own database edit.
  second.SaveProjects();
  EXPECT_EQ(Names(second), (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(second.Projects()[0].DorvanUrl, "http://first");
  EXPECT_EQ(second.Projects()[0].DefaultDatabase, "second");

  // A deletion reaches the file as an "[]" section and is gone after the next load and save.
  second.Projects()[1].ProjectName = "";
  second.SaveProjects();
  // The deleted project's place in the list is left as a blank line.
  EXPECT_NE(FileText().find("[projects]\r\nOne\r\n\r\nThree\r\n\r\n"), std::string::npos);
  // Its section is written as "[]".
  EXPECT_NE(FileText().find("\r\n[]\r\n"), std::string::npos);
  first.LoadProjects();
  EXPECT_EQ(Names(first), (std::vector<std::string>{"One", "Three"}));
  // The first store drops the deleted entry on load, and its save writes no "[]" section.
  first.SaveProjects();
  EXPECT_EQ(FileText().find("[]"), std::string::npos);

  // The same new name from two instances stays unique.
  first.NewProject().ProjectName = "Same";
  second.NewProject().ProjectName = "same";
  first.SaveProjects();
  second.SaveProjects();
  // The first save made "Same" known in the file, so the second store's "same" clashes on merge
  // and becomes "same (2)".
  EXPECT_EQ(Names(second), (std::vector<std::string>{"One", "Three", "Same", "same (2)"}));
}

TEST_F(Store, WaitsForAnotherWriterAndFailsWhenItNeverLetsGo) {
  TProjectStore store = Make();
  store.NewProject().ProjectName = "A";
  {
    // While this lock on the file's lock path is held, saving waits LockWait (300 ms), then fails;
    // the list stays and no file is created.
    TFileLock held(LockFileFor(store.ProjectsFile()));
    EXPECT_EQ(ErrorOf([&] { store.SaveProjects(); }), "Saving to " + store.ProjectsFile().string() + " FAILED");
    // The failure carries a cause along with the message.
    EXPECT_NE(CauseOf([&] { store.SaveProjects(); }), "(no cause)");
    EXPECT_EQ(Names(store), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(fs::exists(store.ProjectsFile()));
  }
  // Another process holds the file for a moment.
  int ready[2];
  // The pipe makes the parent save only after the child holds the lock.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    TFileLock held(LockFileFor(store.ProjectsFile()));
    // The child leaves with _exit so the parent's test framework and exit handlers do not run a
    // second time.
    if (::write(ready[1], "x", 1) != 1) _exit(1);
    ::usleep(250 * 1000);
    _exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The child lets go after 250 ms, inside the 300 ms wait, so the save retries every 1 ms and
  // then succeeds.
  store.SaveProjects();
  int status = 0;
  ::waitpid(child, &status, 0);
  TProjectStore again = Make();
  again.LoadProjects();
  EXPECT_EQ(Names(again), (std::vector<std::string>{"A"}));
}

// Three processes each add eight projects and edit one of their own after every save; the final
// file must hold all 24 projects and each process's last edit.
TEST_F(Store, ProcessesSharingTheFileLoseNothing) {
  constexpr int kProcesses = 3, kEach = 8;
  std::vector<pid_t> children;
  for (int n = 0; n < kProcesses; ++n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      TProjectStore store(dir.path());
      store.RetryDelay = milliseconds(5);
      // A long wait so that contention among the processes never causes a failure.
      store.LockWait = milliseconds(20000);
      // The first process to start may find no file; only Unreadable stops it.
      bool ok = store.LoadProjects() != TFileReadOutcome::Unreadable;
      for (int i = 0; i < kEach && ok; ++i) {
        store.NewProject().ProjectName = "p" + std::to_string(n) + "_" + std::to_string(i);
        try {
          store.SaveProjects();
          // Edit a project of this process after others have written.
          store.Projects()[static_cast<size_t>(store.IndexOfProject("p" + std::to_string(n) + "_0"))].DefaultDatabase =
              "db" + std::to_string(i);
          store.SaveProjects();
        } catch (const std::exception&) {
          ok = false;
        }
      }
      // The exit status tells the parent whether every save succeeded.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TProjectStore store = Make();
  store.LoadProjects();
  EXPECT_EQ(store.Count(), kProcesses * kEach);
  for (int n = 0; n < kProcesses; ++n) {
    const int first = store.IndexOfProject("p" + std::to_string(n) + "_0");
    ASSERT_GE(first, 0);
    // Each process edited its own first project last with i = kEach - 1, so the database must read
    // "db7".
    EXPECT_EQ(store.Projects()[static_cast<size_t>(first)].DefaultDatabase, "db" + std::to_string(kEach - 1));
    for (int i = 0; i < kEach; ++i) EXPECT_GE(store.IndexOfProject("p" + std::to_string(n) + "_" + std::to_string(i)), 0);
  }
}

// Checks how details are derived from one project's url, default database and connection string,
// and where its folder lies.
TEST_F(Store, ProjectDetails) {
  TProjectStore store = Make();
  TProject& p = store.NewProject();
  p.DorvanUrl = "http://a.b.c:8080/path/Dorvan.aspx";
  p.DefaultDatabase = "SRV\\DB:1/x";
  p.Type1ConnectionString = "Data Source=Srv\\Inst;Initial Catalog=x";
  TProjectDetails details;
  store.GetProjectDetails(0, details);
  // Dots in the host become underscores; scheme, port and path are dropped.
  EXPECT_EQ(details.TunnelHostName, "a_b_c");
  // Backslash, colon and slash in the database name each become an underscore.
  EXPECT_EQ(details.DatabaseId, "SRV_DB_1_x");
  // The server comes from Data Source and is lowercased.
  EXPECT_EQ(details.DatabaseServer, "srv\\inst");
  EXPECT_EQ(details.ImportProjectsMask, "a_b_c_SRV_DB_1_x_");
  const fs::path folder = dir / kProjectsFolderName / p.Id;
  EXPECT_EQ(details.ProjectFolder(), folder);
  EXPECT_EQ(details.DdlFn, folder / "MsSqlDdl.sql");
  EXPECT_EQ(details.HistoryFile, folder / "History.log");
  EXPECT_EQ(details.InDbBackupFolder("v1.bak"), folder / "DbBackups" / "v1.bak");
  // GetProjectDetails creates the folder with owner-only access.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
  // Details of a project without a host do not keep the previous host.
  TProject& local = store.NewProject();
  local.DorvanUrl = "";
  // The same details object is reused, so this checks that a project with no url clears the
  // earlier host.
  store.GetProjectDetails(1, details);
  EXPECT_EQ(details.TunnelHostName, "");
  details.ProjectId = "{short}";
  // An id like "{short}" is not a full GUID, so no folder name is made and a logic_error is
  // thrown.
  EXPECT_THROW(details.FolderName(), std::logic_error);
}

// Two projects share a host, one with database "db" and one with "db_2", so a file starting
// "host_db_2_" matches both prefixes.
TEST_F(Store, LegacyFilesMoveToTheirProjectOnly) {
  TProjectStore store = Make();
  store.NewProject();
  store.NewProject();
  TProject& a = store.Projects()[0];
  a.DorvanUrl = "http://host/Dorvan.aspx";
  a.DefaultDatabase = "db";
  TProject& b = store.Projects()[1];
  b.DorvanUrl = "http://host/Dorvan.aspx";
  b.DefaultDatabase = "db_2";
  for (const char* f : {"mssql_host_db.sql", "host_db_History.log", "host_db.Sp.log", "host_db_2_History.log",
                        "host_db_Columns.ini", "HOST_DB_Objects.ini", "other_db_History.log"}) {
    dir.Write(f, f);
  }
  const std::string aId = a.Id, bId = b.Id;
  fs::create_directories(dir / kProjectsFolderName / aId);
  // The project folder already holds a Columns.ini, so the older one must not be moved over it.
  dir.Write(std::string(kProjectsFolderName) + "/" + aId + "/Columns.ini", "newer");
  TProjectDetails details;
  // GetProjectDetails is what moves a project's older files into its folder.
  store.GetProjectDetails(0, details);
  const std::string af = std::string(kProjectsFolderName) + "/" + aId + "/";
  EXPECT_EQ(dir.Read(af + "MsSqlDdl.sql"), "mssql_host_db.sql");
  EXPECT_EQ(dir.Read(af + "History.log"), "host_db_History.log");
  EXPECT_EQ(dir.Read(af + "Sp.log"), "host_db.Sp.log");
  // The prefix matches regardless of case.
  EXPECT_EQ(dir.Read(af + "Objects.ini"), "HOST_DB_Objects.ini");
  EXPECT_EQ(dir.Read(af + "Columns.ini"), "newer");  // never moved over
  // Left in place because its target already exists.
  EXPECT_TRUE(fs::exists(dir / "host_db_Columns.ini"));
  // Left for the "db_2" project, whose longer prefix matches it.
  EXPECT_TRUE(fs::exists(dir / "host_db_2_History.log"));  // the longer prefix owns it
  EXPECT_TRUE(fs::exists(dir / "other_db_History.log"));
  store.GetProjectDetails(1, details);
  // Details for the second project then move that file into its own folder.
  EXPECT_EQ(dir.Read(std::string(kProjectsFolderName) + "/" + bId + "/History.log"), "host_db_2_History.log");
}

// Checks that the older file name is moved to the current one and that folders named by host and
// database move to id folders.
TEST_F(Store, OlderFoldersAndFileNames) {
  dir.Write(kOlderProjectsFileName, Bom("[projects]\r\nA\r\n\r\n" + Section("A", kId1, "http://h.x/D.aspx", "db")));
  TProjectStore store = Make();
  // The file under the older name is renamed to the current name.
  store.PrepareProjectsFile();
  EXPECT_FALSE(fs::exists(dir / kOlderProjectsFileName));
  store.LoadProjects();
  store.NewProject().DorvanUrl = "http://k/D.aspx";
  store.Projects()[1].DefaultDatabase = "db";
  const std::string projects = kProjectsFolderName;
  dir.Write(projects + "/h_x_db/History.log", "one");
  dir.Write(projects + "/k_db/History.log", "two");
  // The second project's id folder already exists and holds a subfolder, so its folder named by
  // host and database is left where it is.
  fs::create_directories(dir / projects / store.Projects()[1].Id / "DbBackups");  // holds a subfolder
  // The first project's "h_x_db" folder moves to its id folder; the second one's "k_db" stays.
  store.MigrateProjectFolders();
  EXPECT_EQ(dir.Read(projects + "/" + kId1 + "/History.log"), "one");
  EXPECT_FALSE(fs::exists(dir / projects / "h_x_db"));
  EXPECT_TRUE(fs::exists(dir / projects / "k_db" / "History.log"));
  // The older name is taken only when the new one is free.
  dir.Write(kOlderProjectsFileName, "older");
  // The current file now exists, so the older one is left untouched.
  store.PrepareProjectsFile();
  EXPECT_EQ(dir.Read(kOlderProjectsFileName), "older");
}

// Checks edits to each project's settings.ini when a project is renamed or deleted.
TEST_F(Store, SimilarProjectsFollowRenamesAndDeletions) {
  TProjectStore store = Make();
  store.NewProject().ProjectName = "A";
  store.NewProject().ProjectName = "B";
  const std::string projects = kProjectsFolderName;
  const std::string fa = projects + "/" + store.Projects()[0].Id + "/settings.ini";
  const std::string fb = projects + "/" + store.Projects()[1].Id + "/settings.ini";
  dir.Write(fa, Bom("[edSimilarProjects.Items]\r\n>Old\r\n>Other\r\n>old \r\n[edLastSQL.Lines]\r\n>Old\r\n"));
  dir.Write(fb, Bom("[edDatabases.Lines]\r\n>Old\r\n"));
  // Only ">" items under [edSimilarProjects.Items] change; the match ignores case and outer
  // spaces, so ">old " changes too, while the same text in other sections is kept.
  store.RenameInSimilarProjects("OLD", "New");
  EXPECT_EQ(dir.Read(fa), Bom("[edSimilarProjects.Items]\r\n>New\r\n>Other\r\n>New\r\n[edLastSQL.Lines]\r\n>Old\r\n"));
  EXPECT_EQ(dir.Read(fb), Bom("[edDatabases.Lines]\r\n>Old\r\n"));  // nothing to change: not rewritten
  // Removal drops every matching item, here both lines renamed above.
  store.RemoveFromSimilarProjects("new");
  EXPECT_EQ(dir.Read(fa), Bom("[edSimilarProjects.Items]\r\n>Other\r\n[edLastSQL.Lines]\r\n>Old\r\n"));
}
