// The Backup tab's controller without a window, against the real gateway: a
// single-table backup with a condition, listed and downloaded like the job
// volumes and extracted to a DXT file, and the refusals and errors it reports.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "backup/backup_tab.h"
#include "backup/volume_reader.h"
#include "e2e_support.h"
#include "gateway_client/client_dataset.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "support/gateway_project.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"
#include "util/ui_dispatcher.h"

namespace dorvan::e2e {
namespace {

namespace fs = std::filesystem;

// What the controller told its view.
class TRecordingView : public IBackupTabView {
 public:
  void DefinitionsChanged() override {}
  void StatusLine(const std::string& line) override { Lines.push_back(line); }
  void DownloadProgress(const TDownloadProgress&) override {}
  void VolumesChanged() override {}
  bool StatesDiffer(const std::string&, const std::string&) override { return false; }
  void WorkEnded(bool ok, const std::string& message) override {
    Ended = true;
    Ok = ok;
    Message = message;
  }
  std::vector<std::string> Lines;
  bool Ended = false, Ok = false;
  std::string Message;
};

// The rows of a volume's table sections, by section name.
class TRowCollector : public IVolumeVisitor {
 public:
  bool BeginSection(const TVolumeSection& s) override {
    Rows[s.Name];
    return true;
  }
  void Row(const TVolumeSection& s, const std::string& line) override { Rows[s.Name].push_back(line); }
  void EndSection(const TVolumeSection&) override {}
  std::map<std::string, std::vector<std::string>> Rows;
};

class BackupTabTest : public GatewaySuite {
 protected:
  void SetUp() override {
    ASSERT_EQ(setenv(kSettingsDirVariable, settings_.path().c_str(), 1), 0);
  }
  void TearDown() override { unsetenv(kSettingsDirVariable); }

  // Opens the controller on a new project reaching the database.
  void OpenProject(const std::string& name, const std::string& db) {
    TProjectStore store(settings_.path());
    store.LoadProjects();
    TProject& p = store.NewProject();
    p.ProjectName = name;
    test::PointAtGateway(p, Gateway(), db);
    p.DefaultDatabase = fs::path(db).stem().string();
    const TProject copy = p;
    store.SaveProjects();
    FillProjectDetails(copy, settings_.path(), details_);
    // A backup folder of the test's own: the lists hold only what it made.
    const std::string folder = "backups-" + name;
    fs::remove_all(Gateway().folder() / folder);
    fs::create_directories(Gateway().folder() / folder);
    WriteFileBytes(details_.ProjectFolder() / "settings.ini",
                   "\xEF\xBB\xBF[edBackupRelativePath.Text]\r\n>" + folder + "\r\n");
    Connect(ds_, db, &notifier_);
    tab_.Open(settings_.path(), name, ds_);
  }
  // Runs the user-interface thread's queue until the work ended.
  void WaitForWork() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((tab_.Busy() || !view_.Ended) && std::chrono::steady_clock::now() < give_up) {
      ui_.ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ui_.ProcessPending();
    ASSERT_TRUE(view_.Ended) << "the work did not end";
  }
  // The server's list read again, as the window does after a backup.
  void RefreshVolumes() {
    view_.Ended = false;
    ASSERT_TRUE(tab_.StartRefreshVolumes());
    WaitForWork();
  }

  test::TempDir settings_;
  TProjectDetails details_;
  test::RecordingNotifier notifier_;
  TClientDataSetK ds_;
  TQueueDispatcher ui_;
  TRecordingView view_;
  TBackupTab tab_{ui_, view_};
};

TEST_F(BackupTabTest, ATableBackupWithAConditionIsDownloadedAndExtractedToDxt) {
  const std::string db = MakeDatabase("tabsingle.db",
                                      "create table Items (id integer primary key, name text);"
                                      "insert into Items values (1, 'one'), (2, 'two'), (1000, 'thousand'),"
                                      "(1001, 'after'), (1002, 'last');");
  OpenProject("TabSingle", db);

  ASSERT_TRUE(tab_.StartTableBackup("Items", "id>1000", true));
  EXPECT_EQ(tab_.CurrentWork(), TBackupWork::TableBackup);
  EXPECT_FALSE(tab_.StartTableBackup("Items", "", true)) << "one piece of work at a time";
  WaitForWork();
  ASSERT_TRUE(view_.Ok) << view_.Message << "\n" << Join(view_.Lines, "\n");
  ASSERT_GE(view_.Lines.size(), 2u);
  EXPECT_EQ(view_.Lines[0], "Performing table backup...");
  EXPECT_EQ(view_.Lines[1], "Table backup written: Items where id>1000");
  RefreshVolumes();

  // The server lists the volume, the download brought it home and nothing is pending.
  ASSERT_EQ(tab_.RemoteVolumes().size(), 1u);
  EXPECT_NE(IFind(tab_.RemoteVolumes()[0].Name, "_TABLE_"), std::string::npos) << tab_.RemoteVolumes()[0].Name;
  EXPECT_TRUE(tab_.PendingVolumes().empty());
  const auto local = tab_.LocalVolumes();
  ASSERT_EQ(local.size(), 1u);
  const fs::path volume = tab_.Context().LocalFolder / local[0].Name;
  EXPECT_EQ(ReadFileBytes(volume),
            ReadFileBytes(Gateway().folder() / "backups-TabSingle" / tab_.RemoteVolumes()[0].Name));

  // It holds the rows the condition selects, and only those.
  TRowCollector rows;
  const TVolumeSummary summary = ReadVolume(volume.string(), &rows);
  EXPECT_TRUE(summary.Complete()) << summary.Problem;
  ASSERT_EQ(rows.Rows.size(), 1u);
  std::vector<std::string> ids;
  for (const auto& line : rows.Rows.begin()->second) ids.push_back(Split(line, "\t")[0]);
  EXPECT_EQ(ids, (std::vector<std::string>{"1001", "1002"}));

  // Extracted to a DXT file: the condition's rows, said to be only those.
  view_.Ended = false;
  ASSERT_TRUE(tab_.StartExtractToDxt(local[0].Name, "[Items]"));
  WaitForWork();
  ASSERT_TRUE(view_.Ok) << view_.Message;
  const TDxtExtraction& x = tab_.LastDxtExtraction();
  EXPECT_EQ(x.NewRows, 2);
  EXPECT_TRUE(x.UpdatesFile.empty());
  EXPECT_EQ(x.NewRowsFile.parent_path(), settings_.path() / "combined_tables");
  EXPECT_EQ(x.Messages,
            (std::vector<std::string>{"the rows come from " + local[0].Name + ", a backup of the rows a condition selected"}));
  const auto lines = SplitTextLines(ReadFileBytes(x.NewRowsFile));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "\xEF\xBB\xBF[index]");
  EXPECT_EQ(lines[2], "[Items]");
  EXPECT_TRUE(StartsWith(lines[4], "1001\tafter")) << lines[4];
  EXPECT_TRUE(StartsWith(lines[5], "1002\tlast")) << lines[5];

  // A table the volumes do not hold: the message, and no file.
  view_.Ended = false;
  ASSERT_TRUE(tab_.StartExtractToDxt(local[0].Name, "Other"));
  WaitForWork();
  EXPECT_FALSE(view_.Ok);
  EXPECT_EQ(view_.Message, "No rows found for table: Other");
  EXPECT_TRUE(tab_.LastDxtExtraction().NewRowsFile.empty());
  // No volume of that name, or no table: nothing starts.
  EXPECT_FALSE(tab_.StartExtractToDxt("missing.db_bak", "Items"));
  EXPECT_FALSE(tab_.StartExtractToDxt(local[0].Name, " "));
}

TEST_F(BackupTabTest, ATableBackupRefusesNoTableAndReportsTheGatewaysError) {
  const std::string db = MakeDatabase("taberror.db", "create table Items (id integer primary key);");
  OpenProject("TabError", db);
  EXPECT_FALSE(tab_.StartTableBackup("  ", "id>1", true));
  EXPECT_FALSE(tab_.Busy());

  ASSERT_TRUE(tab_.StartTableBackup("NoSuchTable", "", true));
  WaitForWork();
  EXPECT_FALSE(view_.Ok);
  EXPECT_FALSE(view_.Message.empty());
  EXPECT_TRUE(tab_.LocalVolumes().empty());
}

}  // namespace
}  // namespace dorvan::e2e
