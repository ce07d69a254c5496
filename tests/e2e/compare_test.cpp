// Schema comparison through the real gateway: two embedded databases fetched
// as stored projects, the update script applied to the right one, compared
// again; dorvan-cli ddl on a fetched script.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e_support.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "support/gateway_project.h"
#include "util/files.h"
#include "util/scramble.h"
#include "util/text.h"

namespace dorvan::e2e {
namespace {

using test::GatewayProcess;

// Each test gets its own settings folder. StoreProjects writes one project per name and file and
// points the environment variable at that folder, and TearDown removes the variable again.
class CompareTest : public GatewaySuite {
 protected:
  // A settings folder with one project per database, used by project:NAME.
  void StoreProjects(const std::vector<std::pair<std::string, std::string>>& namesAndFiles) {
    TProjectStore store(settings_.path());
    for (const auto& [name, file] : namesAndFiles) {
      TProject& p = store.NewProject();
      p.ProjectName = name;
      test::PointAtGateway(p, Gateway(), file);
      p.DefaultDatabase = name;
    }
    store.SaveProjects();
    ASSERT_EQ(setenv(kSettingsDirVariable, settings_.path().c_str(), 1), 0);
  }
  void TearDown() override { unsetenv(kSettingsDirVariable); }
  // Reloads the stored projects read-only and returns the folder of the project with the given
  // name; the name must exist.
  std::filesystem::path ProjectFolder(const std::string& name) {
    TProjectStore store(settings_.path());
    store.LoadProjectsReadOnly();
    return ProjectFolderOf(settings_.path(), store.Projects()[static_cast<size_t>(store.IndexOfProject(name))]);
  }

  test::TempDir settings_;
};

// compare prints one line per object: status, type letter and name. Triggers (TR) come first, then
// views (V), then tables (T), each group sorted by name. The exit code is 1 while differences
// remain and 0 when both sides match, as in the last compare of the next test.
TEST_F(CompareTest, ScriptToRightMakesTheRightDatabaseLikeTheLeft) {
  const std::string left = MakeDatabase(
      "left.db",
      "create table Orders (Id integer primary key, Title nvarchar(20), Qty int not null, Note nvarchar(100));"
      "create table Lines (OrderId int not null, LineNo int not null, Sku nvarchar(10), primary key (OrderId, LineNo));"
      "create table Keyless (Code nvarchar(5) not null, Name nvarchar(30));"
      "create view BigOrders as select Id, Title from Orders where Qty > 10;"
      "create view Contacts as select 'ops@example.com' as [To], Title from Orders where Note = 'a, b';"
      "create trigger OrdersStamp after insert on Orders begin update Orders set Qty = Qty where Id = new.Id; end;");
  const std::string right = MakeDatabase(
      "right.db",
      "create table Orders (Id integer primary key, Title nvarchar(20), Qty int not null);"
      "create table Keyless (Code nvarchar(5) not null);"
      "create view BigOrders as select Id, Title from Orders where Qty > 100;"
      "create view OnlyRight as select 1 as One;");
  StoreProjects({{"Left", left}, {"Right", right}});

  // A "project:NAME" argument fetches the schema through that stored project's connection.
  CliResult list = RunCli({"compare", "project:Left", "project:Right"});
  ASSERT_EQ(list.exitCode, 1) << list.err;
  EXPECT_EQ(list.out,
            "left-only\tTR\tOrdersStamp\n"
            "modified\tV\tBigOrders\n"
            "left-only\tV\tContacts\n"
            "right-only\tV\tOnlyRight\n"
            "modified\tT\tKeyless\n"
            "left-only\tT\tLines\n"
            "modified\tT\tOrders\n");
  // Each fetch was saved in its project folder, with a dated copy.
  for (const char* name : {"Left", "Right"}) {
    // Each fetch leaves MsSqlDdl.sql in the project folder plus a copy whose name starts with
    // "MsSqlDdl_".
    auto folder = ProjectFolder(name);
    EXPECT_TRUE(std::filesystem::exists(folder / "MsSqlDdl.sql")) << name;
    bool dated = false;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      dated |= StartsWith(e.path().filename().string(), "MsSqlDdl_");
    EXPECT_TRUE(dated) << name;
  }

  // The script turns the right side into the left. A view that exists only on the right is not
  // dropped; it is named on standard error instead, and the exit code stays 1.
  CliResult script = RunCli({"compare", "--script-to-right", "project:Left", "project:Right"});
  ASSERT_EQ(script.exitCode, 1) << script.err;
  EXPECT_TRUE(Contains(script.out, "'ops@example.com'")) << script.out;
  EXPECT_TRUE(Contains(script.out, "alter table [Orders] Add\r\nNote NVarChar(100) NULL\r\n")) << script.out;
  EXPECT_FALSE(Contains(script.out, "COLLATE")) << script.out;
  EXPECT_EQ(script.err, "not scripted: [V] OnlyRight: the source side has no such object (nothing is dropped)\n");

  const std::string file = (Gateway().folder() / "to_right.sql").string();
  WriteFileBytes(file, script.out);
  // The script is run against the right database with apply mode, through the gateway.
  CliResult apply = Cli(right, {"apply", file});
  ASSERT_EQ(apply.exitCode, 0) << apply.out << apply.err;

  // After the script, every object of the left matches, and OnlyRight is still right-only because
  // nothing was dropped.
  CliResult again = RunCli({"compare", "project:Left", "project:Right"});
  EXPECT_EQ(again.out,
            "identical\tTR\tOrdersStamp\n"
            "identical\tV\tBigOrders\n"
            "identical\tV\tContacts\n"
            "right-only\tV\tOnlyRight\n"
            "identical\tT\tKeyless\n"
            "identical\tT\tLines\n"
            "identical\tT\tOrders\n")
      << again.err;
}

TEST_F(CompareTest, DdlListsAndPrintsObjectsOfAFetchedScript) {
  const std::string db = MakeDatabase("ddl.db",
                                      "create table Orders (Id integer primary key, Title nvarchar(20));"
                                      "create view BigOrders as select * from Orders;");
  CliResult schema = Cli(db, {"get_db_schema"});
  ASSERT_EQ(schema.exitCode, 0) << schema.err;
  const std::string file = (Gateway().folder() / "ddl.sql").string();
  // The output of get_db_schema, saved to a file, is the script that ddl mode and compare read.
  WriteFileBytes(file, schema.out);
  CliResult list = RunCli({"ddl", file});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out, "V\tBigOrders\nT\tOrders\n");
  // Object names are looked up without regard to case, so "bigorders" finds the view BigOrders.
  CliResult view = RunCli({"ddl", file, "bigorders"});
  EXPECT_EQ(view.exitCode, 0) << view.err;
  EXPECT_TRUE(IStartsWith(view.out, "create view")) << view.out;
  CliResult missing = RunCli({"ddl", file, "Nothing"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "dorvan-cli: object not found: Nothing\n");
  CliResult bad = RunCli({"compare", file, (Gateway().folder() / "none.sql").string()});
  // A file that is missing gives exit code 2, which is distinct from 1 for differences; a file
  // compared with itself gives 0.
  EXPECT_EQ(bad.exitCode, 2);
  CliResult same = RunCli({"compare", file, file});
  EXPECT_EQ(same.exitCode, 0) << same.err;
}

}  // namespace
}  // namespace dorvan::e2e
