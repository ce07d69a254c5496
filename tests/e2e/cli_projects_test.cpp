// dorvan-cli projects on a settings folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e_support.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "support/temp_dir.h"
#include "util/text.h"
#include "util/files.h"
#include "workspace/editor_pages.h"
#include "util/named_lock.h"

namespace fs = std::filesystem;
using namespace dorvan;
using namespace dorvan::e2e;

namespace {

// Gives each test a settings folder of its own with three stored projects: Alpha and Beta on a
// remote gateway URL, Gamma on the local gateway with an empty URL, which the list shows as
// "local". Each project has its own stored password, a connection string naming srv<Name> and
// db<Name>, and db<Name> as its default database.
class CliProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    TProjectStore store(dir.path());
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
      TProject& p = store.NewProject();
      p.ProjectName = name;
      p.LocalWebServer = std::string(name) == "Gamma";
      p.DorvanUrl = p.LocalWebServer ? "" : "https://gw.example.com/Dorvan.aspx";
      p.DorvanPassword = StorePassword("secret-of-" + std::string(name));
      p.Type1ConnectionString = "Data Source=srv" + std::string(name) + ";Initial Catalog=db" + name;
      p.DefaultDatabase = "db" + std::string(name);
    }
    store.SaveProjects();
  }
  // Puts --settings-folder before the projects subcommand so the CLI reads and writes only this
  // test's folder.
  CliResult Projects(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings-folder", dir.path().string(), "projects"});
    return RunCli(args);
  }
  std::string List() { return Projects({"list"}).out; }

  test::TempDir dir;
};

}  // namespace

TEST_F(CliProjects, CommandsAndExitCodes) {
  EXPECT_EQ(List(),
            "Alpha\tdbAlpha\tsrvAlpha\thttps://gw.example.com/Dorvan.aspx\n"
            "Beta\tdbBeta\tsrvBeta\thttps://gw.example.com/Dorvan.aspx\n"
            "Gamma\tdbGamma\tsrvGamma\tlocal\n");
  // With a filter argument, only the start of the first row is checked: it must be Alpha, even
  // though the filter is in lower case.
  EXPECT_EQ(Projects({"list", "alpha -beta"}).out.substr(0, 6), "Alpha\t");

  // The cases run in order, and each starts from the state the earlier ones left behind. Exit code
  // 1 means a name clash, compared case-insensitively ("GAMMA", "beta copy"), or an unknown
  // project. Exit code 2 means bad usage: an unknown direction, a missing argument or an unknown
  // command. Moving the top project up succeeds and changes nothing.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string names;  // first column of the list afterwards
  } cases[] = {
      {{"rename", "alpha", "Alpha 2"}, 0, "Alpha 2 Beta Gamma"},
      {{"rename", "Beta", "GAMMA"}, 1, "Alpha 2 Beta Gamma"},
      {{"rename", "Nobody", "X"}, 1, "Alpha 2 Beta Gamma"},
      {{"duplicate", "Beta", "Beta copy"}, 0, "Alpha 2 Beta Gamma Beta copy"},
      {{"duplicate", "Beta", "beta copy"}, 1, "Alpha 2 Beta Gamma Beta copy"},
      {{"move", "Beta copy", "up"}, 0, "Alpha 2 Beta Beta copy Gamma"},
      {{"move", "Alpha 2", "up"}, 0, "Alpha 2 Beta Beta copy Gamma"},
      {{"move", "Beta", "sideways"}, 2, "Alpha 2 Beta Beta copy Gamma"},
      {{"delete", "Beta copy"}, 0, "Alpha 2 Beta Gamma"},
      {{"delete"}, 2, "Alpha 2 Beta Gamma"},
      {{"frobnicate"}, 2, "Alpha 2 Beta Gamma"},
  };
  for (const auto& c : cases) {
    const CliResult r = Projects(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.err;
    std::string names;
    // Rebuilds the order from a fresh list after every command, taking the text before the first
    // tab and skipping blank lines.
    for (const std::string& line : SplitTextLines(List())) {
      if (line.empty()) continue;
      names += (names.empty() ? "" : " ") + line.substr(0, line.find('\t'));
    }
    EXPECT_EQ(names, c.names) << c.args[0];
  }
}

// Writes a page file into Beta's folder and holds that page's named lock, as another instance
// would. While the lock is held, delete exits 1 and leaves the file in place. Once the block ends
// and the lock is released, the same delete succeeds and removes the whole folder.
TEST_F(CliProjects, DeleteRefusedWhileAnotherInstanceHoldsItsPages) {
  TProjectStore store(dir.path());
  store.LoadProjects();
  TProjectDetails details;
  store.GetProjectDetails(store.IndexOfProject("Beta"), details);
  WriteFileBytes(details.InProjectFolder("editor_001.sql"), "select 1");
  const fs::path folder = ProjectFolderOf(dir.path(), store.Projects()[1]);
  {
    // The lock name combines the project's Id with the page file name.
    const TNamedLock page = SetMutex(PageLockName(store.Projects()[1].Id, "editor_001.sql"));
    ASSERT_TRUE(page.Held());
    const CliResult refused = Projects({"delete", "Beta"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("open in another Dorvan instance"), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::exists(folder / "editor_001.sql"));
  }
  EXPECT_EQ(Projects({"delete", "Beta"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(CliProjects, ExportAndImport) {
  const CliResult plain = Projects({"export", "Alpha"});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_NE(plain.out.find("Alpha"), std::string::npos);
  EXPECT_EQ(plain.out.find("Beta"), std::string::npos) << plain.out;
  // No password unless asked.
  EXPECT_EQ(plain.out.find(StorePassword("secret-of-Alpha")), std::string::npos);

  const fs::path file = dir / "export.ini";
  EXPECT_EQ(Projects({"export", "--with-passwords", "--output", file.string()}).exitCode, 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // A file written with passwords must be readable and writable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFileBytes(file).find(StorePassword("secret-of-Beta")), std::string::npos);

  // Imported again: new Ids, names made unique and printed, passwords kept.
  const CliResult imported = Projects({"import", file.string()});
  EXPECT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.out, "Alpha (2)\nBeta (2)\nGamma (2)\n");
  TProjectStore store(dir.path());
  store.LoadProjects();
  // Three projects were stored before and three were imported; imports are appended, so index 3 is
  // the copy of Alpha.
  ASSERT_EQ(store.Count(), 6);
  EXPECT_NE(store.Projects()[3].Id, store.Projects()[0].Id);
  EXPECT_EQ(DecodeStoredPassword(store.Projects()[3].DorvanPassword), "secret-of-Alpha");
}
