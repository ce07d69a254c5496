// The project manager's controller over a real projects file.
#include "projects/project_manager.h"

#include <gtest/gtest.h>

#include <functional>

#include "projects/project_details.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace dorvan;
using namespace dorvan::test;

namespace {

// One project of the fixture; an empty url marks the local gateway.
struct Spec {
  const char* name;
  const char* url;  // "" : the local gateway
  const char* user;
  const char* password;
  const char* connection;
  const char* database;
};

// Four projects: two on one remote gateway, one on another, one local.
const Spec kProjects[] = {
    {"Sales live", "https://gw.example.com/Dorvan.aspx", "u1", "p1", "Data Source=db1;Initial Catalog=Sales", "Sales"},
    {"Sales test", "HTTPS://GW.example.com/Dorvan.aspx", "u1", "p1", "Data Source=db2;Initial Catalog=SalesTest", "SalesTest"},
    {"Stock", "https://other.example.com/Dorvan.aspx", "u2", "p2", "Data Source=db1;Initial Catalog=Stock", "Stock"},
    {"Local", "", "dorvan_user1", "tulip9", "Data Source=.;Initial Catalog=Local", "Local"},
};

class ProjectManagerTest : public ::testing::Test {
 protected:
  // Stores all four projects, with LocalWebServer set from an empty URL and the password in stored
  // form, and saves them so each test starts from a real file.
  void SetUp() override {
    for (const Spec& s : kProjects) {
      TProject& p = store.NewProject();
      p.ProjectName = s.name;
      p.LocalWebServer = std::string(s.url).empty();
      p.DorvanUrl = s.url;
      p.DorvanUserName = s.user;
      p.DorvanPassword = StorePassword(s.password);
      p.Type1ConnectionString = s.connection;
      p.DefaultDatabase = s.database;
    }
    store.SaveProjects();
  }
  // Names of the rows the manager lists for the filter, in the manager's order.
  std::vector<std::string> Names(std::string_view filter = {}) const {
    std::vector<std::string> names;
    for (const auto& row : manager.Rows(filter)) names.push_back(row.Name);
    return names;
  }
  // The list as the file holds it.
  std::vector<std::string> NamesOnDisk() const {
    // A separate store that loads from disk and skips deleted projects, so tests check what was
    // saved rather than the manager's memory.
    TProjectStore other(dir.path());
    other.LoadProjects();
    std::vector<std::string> names;
    for (const auto& p : other.Projects())
      if (!p.Deleted()) names.push_back(p.ProjectName);
    return names;
  }
  // Looks the project up by name and dereferences it, so the name must exist.
  const TProject& ByName(const std::string& name) { return *manager.Find(manager.IdOfName(name)); }
  // The edit begins before the form is loaded, so a later Update or Cancel finds an edit in
  // progress and EditedId names it.
  TConnectionFrameValues FrameOf(const std::string& name) {
    manager.BeginEdit(manager.IdOfName(name));
    return LoadFromProjectX(ByName(name));
  }

  TempDir dir;
  TProjectStore store{dir.path()};
  std::string openId;
  // The hooks read these two: heldElsewhere answers whether another instance holds a project, and
  // openId is the id of the project open here.
  bool heldElsewhere = false;
  TProjectManager manager{store, TProjectManagerHooks{[this](const TProject&, const fs::path&) { return heldElsewhere; },
                                                      {}, [this] { return openId; }}};
};

}  // namespace

TEST_F(ProjectManagerTest, FilterRows) {
  const struct {
    const char* filter;
    std::vector<std::string> names;
  } cases[] = {
      {"", {"Sales live", "Sales test", "Stock", "Local"}},
      {"sales -test", {"Sales live"}},  // name, database and server, any case
      {"DB1", {"Sales live", "Stock"}},
      {"\"sales live\"", {"Sales live"}},
      {"nothing", {}},
  };
  // The filter searches name, database and server in any case; "-" excludes a word and quotes keep
  // a phrase together.
  for (const auto& c : cases) EXPECT_EQ(Names(c.filter), c.names) << c.filter;
  // The local project shows "local" as location and the Data Source "." as server; a remote one
  // shows its URL.
  const TProjectRow local = manager.Rows("Local").at(0);
  EXPECT_EQ(local.Location, "local");
  EXPECT_EQ(local.Server, ".");
  EXPECT_EQ(manager.Rows("Stock").at(0).Location, "https://other.example.com/Dorvan.aspx");
}

// A project without a database of its own is named as the default it stands
// for, in the list as in the title; a connection takes that default's name.
TEST_F(ProjectManagerTest, AnEmptyDatabaseIsNamedAsTheServersDefault) {
  TProject& p = store.NewProject();
  p.ProjectName = "No database";
  store.SaveProjects();
  // A project without a database is shown as "#master" and connects to "master"; a set database is
  // used trimmed.
  EXPECT_EQ(manager.Rows("\"No database\"").at(0).Database, "#master");
  EXPECT_EQ(ShownDatabaseOf(p), "#master");
  EXPECT_EQ(ConnectionDatabaseOf(p), "master");
  p.DefaultDatabase = " Sales ";
  EXPECT_EQ(ShownDatabaseOf(p), "Sales");
  EXPECT_EQ(ConnectionDatabaseOf(p), "Sales");
}

TEST_F(ProjectManagerTest, UpdateRefusals) {
  const struct {
    const char* name;
    std::function<void(TConnectionFrameValues&)> change;
    std::string message;
  } cases[] = {
      {"empty name", [](auto& v) { v.ProjectName = "  "; }, kMsgEnterProjectName},
      {"the new-project name", [](auto& v) { v.ProjectName = "<new project>"; }, kMsgEnterProjectName},
      {"another project's name, other case", [](auto& v) { v.ProjectName = " stock "; },
       std::string(kMsgAnotherProjectNamed) + "stock"},
      {"a name the file cannot hold", [](auto& v) { v.ProjectName = "[projects]"; },
       UnacceptableNameMessage("[projects]")},
      {"no connection string", [](auto& v) { v.ConnectionString = ""; }, "Please enter a connection string."},
      {"no scheme", [](auto& v) { v.Url = "gw.example.com"; }, "Project url should start with http://"},
  };
  // Refusals must leave the projects file byte-identical, so its bytes are kept for the final
  // comparison.
  const std::string before = ReadFileBytes(store.ProjectsFile());
  for (const auto& c : cases) {
    TConnectionFrameValues values = FrameOf("Sales live");
    c.change(values);
    // Each refusal throws EProjectRefused with the exact message, and the edit stays open until
    // Cancel ends it.
    try {
      manager.Update(values);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EProjectRefused& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
    EXPECT_TRUE(manager.Editing()) << c.name;
    manager.Cancel();
  }
  EXPECT_EQ(ReadFileBytes(store.ProjectsFile()), before);
}

TEST_F(ProjectManagerTest, UpdateSpreadsCredentialsOnlyWithinOneGateway) {
  const struct {
    const char* edited;
    const char* newPassword;
    std::vector<std::string> alsoUpdated;
  } cases[] = {
      // Same URL in another case: the account follows.
      {"Sales live", "new-1", {"Sales test"}},
      // Another gateway: alone.
      {"Stock", "new-2", {}},
  };
  // Projects on the same URL, ignoring case, take the new password and are named in AlsoUpdated
  // and in Message, each followed by "\r\n"; a project on another gateway changes alone, and
  // Update ends the edit.
  for (const auto& c : cases) {
    TConnectionFrameValues values = FrameOf(c.edited);
    values.Password = c.newPassword;
    const auto result = manager.Update(values);
    EXPECT_EQ(result.AlsoUpdated, c.alsoUpdated) << c.edited;
    for (const auto& name : c.alsoUpdated) {
      EXPECT_EQ(DecodeStoredPassword(ByName(name).DorvanPassword), c.newPassword);
      EXPECT_NE(result.Message().find(name + "\r\n"), std::string::npos);
    }
    EXPECT_FALSE(manager.Editing());
  }
  // The local project, whose user and password match no remote one, kept its own account.
  EXPECT_EQ(DecodeStoredPassword(ByName("Local").DorvanPassword), "tulip9");

  // The local gateway's account never spreads, and never takes a remote one.
  TConnectionFrameValues local = FrameOf("Local");
  // A new password on the local project is not passed to any other project.
  local.Password = "local-only";
  EXPECT_TRUE(manager.Update(local).AlsoUpdated.empty());
  EXPECT_EQ(DecodeStoredPassword(ByName("Stock").DorvanPassword), "new-2");
  // Switching a remote project to the local gateway leaves the local project's account as it was.
  TConnectionFrameValues remote = FrameOf("Stock");
  remote.Url = "";
  remote.Tunnelling = false;
  EXPECT_TRUE(manager.Update(remote).AlsoUpdated.empty());
  EXPECT_EQ(DecodeStoredPassword(ByName("Local").DorvanPassword), "local-only");
  // Saved: another reader sees the new account.
  TProjectStore other(dir.path());
  // Index 1 is Sales test, which got the password spread from Sales live.
  other.LoadProjects();
  EXPECT_EQ(DecodeStoredPassword(other.Projects()[1].DorvanPassword), "new-1");
}

TEST_F(ProjectManagerTest, RenameFollowsIntoSimilarProjectLists) {
  TConnectionFrameValues values = FrameOf("Sales live");
  TProjectDetails details;
  FillProjectDetails(ByName("Stock"), dir.path(), details);
  // Stock's settings.ini lists "Sales live" as a similar project, so renaming must rewrite that
  // entry too.
  WriteFileBytes(details.InProjectFolder("settings.ini"), "[edSimilarProjects.Items]\r\n>Sales live\r\n");
  values.ProjectName = "Sales production";
  manager.Update(values);
  // The renamed project keeps its place in the list.
  EXPECT_EQ(NamesOnDisk(), (std::vector<std::string>{"Sales production", "Sales test", "Stock", "Local"}));
  EXPECT_NE(ReadFileBytes(details.InProjectFolder("settings.ini")).find(">Sales production"), std::string::npos);
}

TEST_F(ProjectManagerTest, NewThenCancelDropsOnlyTheProjectItMade) {
  // A project the user made earlier under the default name stays.
  const std::string earlier = manager.BeginNew();
  // This earlier project is saved under a name like the default, so Cancel below has to tell the
  // projects apart by id, not by name.
  TConnectionFrameValues values = LoadFromProjectX(*manager.Find(earlier));
  values.ProjectName = "<new project> (2)";
  values.ConnectionString = "Data Source=x";
  manager.Update(values);

  // A second new project whose edit Cancel removes; the count of 5 is the four fixture projects
  // plus the earlier one.
  const std::string made = manager.BeginNew();
  EXPECT_TRUE(manager.Editing());
  EXPECT_EQ(manager.EditedId(), made);
  manager.Cancel();
  EXPECT_EQ(manager.Find(made), nullptr);
  EXPECT_NE(manager.Find(earlier), nullptr);
  EXPECT_EQ(NamesOnDisk().back(), "<new project> (2)");
  EXPECT_EQ(store.Count(), 5);

  // Cancelling an edit of an existing project keeps it.
  manager.BeginEdit(manager.IdOfName("Stock"));
  // Cancelling an edit of an existing project leaves it in place.
  manager.Cancel();
  EXPECT_NE(manager.Find(manager.IdOfName("Stock")), nullptr);
}

TEST_F(ProjectManagerTest, DuplicateAndRename) {
  // The copy gets a new id and the trimmed name, keeps the connection string and is appended at
  // the end of the list.
  const std::string id = manager.Duplicate(manager.IdOfName("Stock"), " Stock copy ");
  const TProject& copy = *manager.Find(id);
  EXPECT_NE(id, manager.IdOfName("Stock"));
  EXPECT_EQ(copy.ProjectName, "Stock copy");
  EXPECT_EQ(copy.Type1ConnectionString, ByName("Stock").Type1ConnectionString);
  EXPECT_EQ(NamesOnDisk().back(), "Stock copy");

  // Refused: a copy name taken in another case, a name holding a line break, renaming to another
  // project's name in any case, and an unknown id.
  const struct {
    std::function<void()> action;
    std::string message;
  } refusals[] = {
      {[&] { manager.Duplicate(manager.IdOfName("Stock"), "STOCK COPY"); }, kMsgDuplicateNameTaken},
      {[&] { manager.Duplicate(manager.IdOfName("Stock"), "a\nb"); }, UnacceptableNameMessage("a\nb")},
      {[&] { manager.Rename(manager.IdOfName("Stock"), "sales TEST"); }, std::string(kMsgAnotherProjectNamed) + "sales TEST"},
      {[&] { manager.Rename("{00000000-0000-0000-0000-000000000000}", "x"); },
       std::string(kMsgProjectNotFound) + "{00000000-0000-0000-0000-000000000000}"},
  };
  for (const auto& r : refusals) {
    try {
      r.action();
      ADD_FAILURE() << r.message << ": accepted";
    } catch (const EProjectRefused& e) {
      EXPECT_EQ(e.what(), r.message);
    }
  }
  // The renamed project keeps its place, third in the list.
  manager.Rename(manager.IdOfName("Stock"), "Stock 2024");
  EXPECT_EQ(NamesOnDisk()[2], "Stock 2024");
}

TEST_F(ProjectManagerTest, DeleteSavesFirstAndFollowsNoLink) {
  const std::string id = manager.IdOfName("Stock");
  const fs::path folder = manager.FolderOf(id);
  // A file in the project folder, which must survive both refusals.
  WriteFileBytes(folder / "editor_001.sql", "select 1");
  // A link inside the folder leads to data that must survive.
  TempDir outside;
  WriteFileBytes(outside / "keep.txt", "keep");
  // A link inside the folder to data outside it, which deletion must not follow.
  fs::create_directory_symlink(outside.path(), folder / "link");

  // Refused while open here or held by another instance: nothing changes.
  openId = id;
  // Refused while the project is open here, and then while another instance holds it.
  EXPECT_THROW(manager.Delete(id), EProjectRefused);
  openId.clear();
  heldElsewhere = true;
  EXPECT_THROW(manager.Delete(id), EProjectRefused);
  heldElsewhere = false;
  EXPECT_TRUE(fs::exists(folder / "editor_001.sql"));
  EXPECT_EQ(NamesOnDisk().size(), 4u);

  // Deleting drops the project from the saved list and removes its folder; symlink_status is used
  // so a link left behind would still be seen.
  manager.Delete(id);
  EXPECT_EQ(NamesOnDisk(), (std::vector<std::string>{"Sales live", "Sales test", "Local"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(ReadFileBytes(outside / "keep.txt"), "keep");

  // A project folder that is itself a link: the link goes, not its target.
  const std::string localId = manager.IdOfName("Local");
  // The local project's folder is replaced by a link to the outside folder; deletion removes the
  // link and leaves its target.
  const fs::path localFolder = ProjectFolderOf(dir.path(), *manager.Find(localId));
  fs::create_directories(localFolder.parent_path());
  fs::create_directory_symlink(outside.path(), localFolder);
  manager.Delete(localId);
  EXPECT_FALSE(fs::exists(fs::symlink_status(localFolder)));
  EXPECT_EQ(ReadFileBytes(outside / "keep.txt"), "keep");
}

TEST_F(ProjectManagerTest, MoveWithinTheListedRowsAndChoose) {
  const struct {
    const char* name;
    int direction;
    const char* filter;
    bool moved;
    std::vector<std::string> order;
  } cases[] = {
      {"Sales live", -1, "", false, {"Sales live", "Sales test", "Stock", "Local"}},
      {"Local", +1, "", false, {"Sales live", "Sales test", "Stock", "Local"}},
      {"Sales live", +1, "", true, {"Sales test", "Sales live", "Stock", "Local"}},
      // With a filter the neighbour is the next listed row.
      {"Sales live", +1, "db1", true, {"Sales test", "Stock", "Sales live", "Local"}},
  };
  // The cases run in sequence on the same list: moving past the top or bottom returns false and
  // changes nothing; with filter "db1" only Sales live and Stock are listed, so Sales live moves
  // past Stock and lands after it.
  for (const auto& c : cases) {
    EXPECT_EQ(manager.Move(manager.IdOfName(c.name), c.direction, c.filter), c.moved) << c.name;
    EXPECT_EQ(NamesOnDisk(), c.order) << c.name;
  }
  // Choosing the project open here gives kAlreadyOpen, another project kOpen, and an unknown id
  // kNothing.
  openId = manager.IdOfName("Stock");
  EXPECT_EQ(manager.Choose(openId), TProjectManager::TChoice::kAlreadyOpen);
  EXPECT_EQ(manager.Choose(manager.IdOfName("Local")), TProjectManager::TChoice::kOpen);
  EXPECT_EQ(manager.Choose("{00000000-0000-0000-0000-000000000000}"), TProjectManager::TChoice::kNothing);
}

// A project on a gateway's database file has its database ("main") in no
// connection string: editing keeps it unless the form's database changes.
TEST_F(ProjectManagerTest, EditKeepsTheDatabaseTheFormDidNotChange) {
  const struct {
    const char* what;
    std::function<void(TConnectionFrameValues&)> change;
    std::string database;
  } cases[] = {
      {"name only", [](auto& v) { v.ProjectName = "Demo renamed"; }, "main"},
      {"database typed", [](auto& v) { v.Database = "temp"; }, "temp"},
      {"database cleared", [](auto& v) { v.Database = ""; }, ""},
      {"catalog in the connection string", [](auto& v) { v.ConnectionString += ";Initial Catalog=Shop"; }, "Shop"},
  };
  // Each case adds a fresh Demo whose connection string names no catalog and whose database is
  // "main"; only the form's database or a catalog added to the connection string changes it, and
  // the project is deleted afterwards so the next case's name is free again.
  for (const auto& c : cases) {
    TProject& p = store.NewProject();
    p.ProjectName = "Demo";
    p.Type1ConnectionString = "Data Source=/srv/dorvan/demo.db";
    p.DefaultDatabase = "main";
    store.SaveProjects();
    TConnectionFrameValues values = FrameOf("Demo");
    EXPECT_EQ(values.Database, "main") << c.what;
    c.change(values);
    // Read before Update, because Update ends the edit.
    const std::string id = manager.EditedId();
    manager.Update(values);
    TProjectStore other(dir.path());
    other.LoadProjects();
    const int i = other.IndexOfId(id);
    ASSERT_GE(i, 0) << c.what;
    EXPECT_EQ(other.Projects()[static_cast<size_t>(i)].DefaultDatabase, c.database) << c.what;
    manager.Delete(id);
  }
}
