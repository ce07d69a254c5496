// dorvan-cli with a stored project on the local gateway: it starts (or finds)
// the settings folder's gateway as the workbench does, for every mode.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e_support.h"
#include "install/install_paths.h"
#include "install/local_web_server.h"
#include "install/windowless_local_gateway.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::e2e {
namespace {

namespace fs = std::filesystem;

// A fresh settings folder holding only the demo's project: "Demo" on the
// local gateway, its database beside it, no service folder, no password kept.
class CliLocalGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = (settings_.path() / "demo.sqlite").string();
    std::ifstream script(fs::path(DORVAN_SOURCE_DIR) / "data" / "demo" / "demo.sql");
    std::stringstream text;
    text << script.rdbuf();
    SqliteExec(database_, text.str());
    TProjectStore store(settings_.path());
    TProject& p = store.NewProject();  // a new project is on the local gateway
    p.ProjectName = "Demo";
    p.DorvanPassword.clear();
    p.Type1ConnectionString = "Data Source=" + database_;
    p.DefaultDatabase = "main";
    store.SaveProjects();
    ASSERT_EQ(setenv(kSettingsDirVariable, settings_.path().c_str(), 1), 0);
    ASSERT_EQ(setenv(kLocalGatewayPortVariable, "0", 1), 0);  // a free port
  }
  void TearDown() override {
    TLocalPasswordFile passwords(settings_.path());
    TLocalWebServer(DefaultLocalWebServerConfig(settings_.path(), ProgramFolder()), passwords).StopLocalGateway();
    unsetenv(kSettingsDirVariable);
    unsetenv(kLocalGatewayPortVariable);
  }
  fs::path ServiceFolder() const { return ServiceFolderIn(settings_.path()); }

  test::TempDir settings_;
  std::string database_;
};

TEST_F(CliLocalGatewayTest, EveryModeStartsOrFindsTheLocalGateway) {
  ASSERT_FALSE(fs::exists(ServiceFolder()));
  CliResult first = RunCli({"--project", "Demo", "open_sql", "select Name from Categories where CategoryId = 1"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "AutoRowId:Integer\tName:string:50\r\n1\tFurniture\r\n") << first.err;
  const std::optional<int> port = ReadPortFile(ServiceFolder());
  ASSERT_TRUE(port.has_value());
  ASSERT_TRUE(GatewayAnswers(*port));

  // The running gateway is found again (as when the workbench started it),
  // by the modes that fetch through another session too.
  const fs::path svg = settings_.path() / "demo.svg";
  CliResult diagram = RunCli({"--project", "Demo", "diagram", "--tables", "Categories,Products", svg.string()});
  EXPECT_EQ(diagram.exitCode, 0) << diagram.err;
  EXPECT_TRUE(Contains(ReadFileBytes(svg), "Categories")) << diagram.err;
  const fs::path script = settings_.path() / "demo.ddl";
  WriteFileBytes(script, "");
  CliResult compare = RunCli({"compare", "project:Demo", script.string()});
  EXPECT_TRUE(Contains(compare.out, "Categories")) << compare.err;
  EXPECT_FALSE(Contains(compare.err, "Could not start local server")) << compare.err;
  EXPECT_EQ(ReadPortFile(ServiceFolder()), port);

  // The backup commands, and the workbench's unattended incremental backup,
  // run their jobs on the same gateway.
  fs::create_directories(ServiceFolder() / "backups");
  TProjectStore store(settings_.path());
  store.LoadProjectsReadOnly();
  TProjectDetails details;
  FillProjectDetails(store.Projects().at(0), settings_.path(), details);
  WriteFileBytes(details.ProjectFolder() / "settings.ini", "\xEF\xBB\xBF[edBackupRelativePath.Text]\r\n>backups\r\n");
  CliResult backup = RunCli({"--project", "Demo", "backup", "--workstation", "ws-demo"});
  EXPECT_EQ(backup.exitCode, 0) << backup.err;
  EXPECT_FALSE(Contains(backup.err, "Could not start local server")) << backup.err;
  auto volumes = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(details.DbBackupsFolder(), ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
  };
  const size_t afterBackup = volumes();
  EXPECT_GT(afterBackup, 0u) << backup.err;
#ifdef DORVAN_WORKBENCH_BINARY
  WriteFileBytes(settings_.path() / "dorvan.ini", "\xEF\xBB\xBF[edWorkStationId.Text]\r\n>ws-demo\r\n");
  CliResult unattended = RunProgram(DORVAN_WORKBENCH_BINARY, {"project=Demo", "incremental_backup"}, {}, {},
                                    {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  EXPECT_EQ(unattended.exitCode, 0) << unattended.err;
  EXPECT_FALSE(Contains(unattended.err, "Could not start local server")) << unattended.err;
  EXPECT_GT(volumes(), afterBackup) << unattended.err;
#endif
}

}  // namespace
}  // namespace dorvan::e2e
