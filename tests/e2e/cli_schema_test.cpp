// dorvan-cli refresh-objects: a stored project's Objects.ini and MsSqlDdl.sql
// from the gateway, on the demo database.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "e2e_support.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "schema_cache/schema_cache.h"
#include "support/gateway_project.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::e2e {
namespace {

using test::GatewayProcess;

// Adds nothing to GatewaySuite; it gives the schema tests their own name.
class CliSchemaTest : public GatewaySuite {};

TEST_F(CliSchemaTest, RefreshObjectsWritesTheProjectsCacheAndScript) {
  const std::string db =
      MakeDatabase("schema_demo.db", ReadFileBytes(std::filesystem::path(DORVAN_SOURCE_DIR) / "data/demo/demo.sql"));
  test::TempDir settings;
  TProject project;
  {
    TProjectStore store(settings.path());
    TProject& p = store.NewProject();
    p.ProjectName = "Shop";
    test::PointAtGateway(p, Gateway(), db);
    p.DefaultDatabase = "shop";
    store.SaveProjects();
    // Keeps a copy because the store, and the reference into it, end with this block, while
    // ProjectFolderOf needs the project later.
    project = p;
  }
  ASSERT_EQ(setenv(kSettingsDirVariable, settings.path().c_str(), 1), 0);
  // Clears the settings variable on every way out of the test, including a failed ASSERT.
  struct Unset {
    ~Unset() { unsetenv(kSettingsDirVariable); }
  } unset;

  // The project was saved as "Shop" and is asked for as "shop", and it is still found.
  CliResult r = RunCli({"--project", "shop", "refresh-objects"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "16\n");
  EXPECT_EQ(r.err, "Database initialized. New database contains 16 objects.\n");
  const auto folder = ProjectFolderOf(settings.path(), project);
  TSchemaCache cache;
  cache.LoadObjectsFile(folder / "Objects.ini");
  EXPECT_EQ(cache.Objects.size(), 16u);
  EXPECT_EQ(cache.FieldTypeOf("Payments", "Amount"), "decimal(10,2)");
  EXPECT_TRUE(Contains(cache.GetObjectText(folder / "MsSqlDdl.sql", "OpenOrders"), "CREATE VIEW"));

  // A second run prints the same count, but unlike the first run it writes nothing to standard
  // error.
  CliResult again = RunCli({"--project", "shop", "refresh-objects"});
  EXPECT_EQ(again.out, "16\n");
  EXPECT_EQ(again.err, "");

  // Without --project the command refuses and names the option it needs.
  CliResult noProject = Cli(db, {"refresh-objects"});
  EXPECT_EQ(noProject.exitCode, 1);
  EXPECT_EQ(noProject.err, "dorvan-cli: refresh-objects needs --project NAME\n");
}

}  // namespace
}  // namespace dorvan::e2e
