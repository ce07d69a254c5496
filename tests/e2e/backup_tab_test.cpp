// The Backup tab's controller without a window, against the real gateway: a
// single-table backup with a condition, listed and downloaded like the job
// volumes and extracted to a DXT file, and the refusals and errors it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "backup/backup_tab.h"
#include "backup/volume_reader.h"
#include "e2e_support.h"
#include "import/import_source.h"
#include "gateway_client/gateway_session.h"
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
    const TProject copy = test::StoreGatewayProject(settings_.path(), name, Gateway(), db);
    FillProjectDetails(copy, settings_.path(), details_);
    // A backup folder of the test's own: the lists hold only what it made.
    const std::string folder = "backups-" + name;
    fs::remove_all(Gateway().folder() / folder);
    fs::create_directories(Gateway().folder() / folder);
    WriteFileBytes(details_.ProjectFolder() / "settings.ini",
                   "\xEF\xBB\xBF[edBackupRelativePath.Text]\r\n>" + folder + "\r\n");
    Connect(session_, db, &notifier_);
    tab_.Open(settings_.path(), name, session_);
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
  TGatewaySession session_;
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

// A cancel while the job copies rows: the job is asked to stop and followed
// to its end mark, the view hears the cancel, and the state stays as it was.
TEST_F(BackupTabTest, ACancelledBackupIsFollowedToItsEndAndKeepsTheState) {
  const std::string db = MakeDatabase("tabcancel.db", "create table Big (id integer primary key, v text);");
  // A table long enough to cancel the job while it copies.
  SqliteExec(db, "with recursive n(i) as (select 1 union all select i + 1 from n where i < 400000) "
                 "insert into Big select i, 'row ' || i from n;");
  OpenProject("TabCancel", db);
  const std::string stateBefore = tab_.Context().State->Text();

  ASSERT_TRUE(tab_.StartBackup(TBackupRunKind::Incremental, false));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  auto copying = [&] {
    return std::any_of(view_.Lines.begin(), view_.Lines.end(),
                       [](const std::string& l) { return Contains(l, "processing row:"); });
  };
  while (tab_.Busy() && !copying() && std::chrono::steady_clock::now() < give_up) {
    ui_.ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(copying()) << Join(view_.Lines, "\n");
  tab_.Cancel();
  WaitForWork();
  EXPECT_FALSE(view_.Ok);
  EXPECT_EQ(view_.Message, "Backup canceled");
  EXPECT_EQ(view_.Lines.back(), "Incremental backup -- canceled");
  EXPECT_EQ(tab_.Context().State->Text(), stateBefore);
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

// "Backup Now!" and the changes of the whole state ask first, with these
// questions in this order; a no starts and changes nothing.
TEST_F(BackupTabTest, BackupNowAndTheStateChangesAskFirstAndANoChangesNothing) {
  const std::string db = MakeDatabase("tabasks.db",
                                      "create table Items (id integer primary key, name text);"
                                      "insert into Items values (1, 'one'), (7, 'seven');");
  OpenProject("TabAsks", db);

  notifier_.answer = false;
  EXPECT_FALSE(tab_.BackupNow(TBackupRunKind::Incremental, false));
  EXPECT_FALSE(tab_.BackupNow(TBackupRunKind::Custom, false));
  EXPECT_FALSE(tab_.BackupNow(TBackupRunKind::Attach, false)) << "re-attaching is no new job";
  EXPECT_EQ(notifier_.questions, (std::vector<std::string>{"Perform incremental backup?", "Perform custom backup?"}));
  EXPECT_FALSE(tab_.Busy());
  RefreshVolumes();
  EXPECT_TRUE(tab_.RemoteVolumes().empty()) << "a no started a job";

  // A yes runs the job; its state comes back with the key's last value.
  notifier_.answer = true;
  view_.Ended = false;
  ASSERT_TRUE(tab_.BackupNow(TBackupRunKind::Incremental, false));
  WaitForWork();
  ASSERT_TRUE(view_.Ok) << view_.Message << "\n" << Join(view_.Lines, "\n");
  ASSERT_NE(tab_.Definitions().Find("Items"), nullptr);
  const TBackupRecord ran = *tab_.Definitions().Find("Items");
  EXPECT_EQ(ran.idField, "id");
  EXPECT_EQ(ran.lastBackupId, "7");
  const std::string newText = tab_.Definitions().NewText;

  notifier_.answer = false;
  notifier_.questions.clear();
  EXPECT_FALSE(tab_.ResetValues());
  EXPECT_FALSE(tab_.ResetFields());
  EXPECT_FALSE(tab_.SetChangesAfter("2020-01-01 00:00:00"));
  EXPECT_EQ(tab_.TakeOverDefinitions(), TBackupTab::TTakeOverResult::Declined);
  EXPECT_EQ(notifier_.questions, (std::vector<std::string>{
                                     "Are you sure you want to reset all backup values?",
                                     "Are you sure you want to reset all backup fields and their values?",
                                     "Are you sure you want to reset all dates?",
                                     "Are you sure you want to take over the shown session?",
                                 }));
  EXPECT_EQ(*tab_.Definitions().Find("Items"), ran);
  EXPECT_EQ(tab_.Definitions().NewText, newText);
  const std::string state = tab_.Definitions().CurrentText;

  // Yes: each does what it asked about.
  notifier_.answer = true;
  ASSERT_TRUE(tab_.ResetValues());
  EXPECT_EQ(tab_.Definitions().Find("Items")->lastBackupId, "");
  EXPECT_EQ(tab_.Definitions().Find("Items")->idField, "id");
  ASSERT_EQ(tab_.TakeOverDefinitions(), TBackupTab::TTakeOverResult::Done);
  EXPECT_NE(tab_.Definitions().CurrentText, state);
  // The next incremental starts over from the lowest key.
  EXPECT_NE(tab_.Definitions().CurrentText.find(std::string("id=") + kLowestKeyText), std::string::npos)
      << tab_.Definitions().CurrentText;
  ASSERT_TRUE(tab_.ResetFields());
  EXPECT_EQ(tab_.Definitions().Find("Items")->idField, "");
  // "Init (from incremental)": the fields come back from the state taken over.
  ASSERT_TRUE(tab_.ReloadState());
  EXPECT_EQ(tab_.Definitions().Find("Items")->idField, "id");
  EXPECT_EQ(tab_.Definitions().CurrentText, tab_.Definitions().NewText);
  // "Generate Session Info" makes the texts again from a definition changed in place.
  tab_.Definitions().Find("Items")->skip = true;
  EXPECT_EQ(tab_.Definitions().NewText.find("skip_table"), std::string::npos);
  ASSERT_TRUE(tab_.GenerateSessionInfo());
  EXPECT_NE(tab_.Definitions().NewText.find("[Items]\r\nskip_table"), std::string::npos) << tab_.Definitions().NewText;
  EXPECT_EQ(tab_.Definitions().InstantText.find("[Items]"), std::string::npos) << "a skipped table is no custom one";
}

// Two incremental jobs and a single-table backup, downloaded: "Split Backup
// File" writes each table of a job volume to a file the import reads back
// row for row, and the export of job volumes takes the selection's rule.
TEST_F(BackupTabTest, AJobVolumeSplitsIntoImportableFilesAndSeveralVolumesExportInOneRun) {
  const std::string db = MakeDatabase("tabsplit.db",
                                      "create table Items (id integer primary key, name text);"
                                      "create table Notes (id integer primary key, body text);"
                                      "insert into Items values (1, 'one'), (2, 'two');"
                                      "insert into Notes values (5, 'five');");
  OpenProject("TabSplit", db);
  notifier_.answer = true;
  auto run = [&](auto start) {
    view_.Ended = false;
    ASSERT_TRUE(start());
    WaitForWork();
    ASSERT_TRUE(view_.Ok) << view_.Message << "\n" << Join(view_.Lines, "\n");
  };
  run([&] { return tab_.StartBackup(TBackupRunKind::Incremental, true); });
  auto local = tab_.LocalVolumes();
  ASSERT_EQ(local.size(), 1u);
  const std::string first = local[0].Name;

  run([&] { return tab_.StartSplitVolume(first); });
  const auto& files = tab_.LastSplitFiles();
  ASSERT_EQ(files.size(), 2u) << Join(files, "\n");
  std::map<std::string, std::vector<std::string>> imported;  // file name -> "id|text" rows
  for (const auto& f : files) {
    EXPECT_EQ(fs::path(f).parent_path(), tab_.Context().LocalFolder);
    auto source = OpenTsvSource(f, {});
    ASSERT_EQ(source->Fields().size(), 2u) << f;
    TSourceRow row;
    auto& rows = imported[fs::path(f).filename().string()];
    while (source->Next(row)) rows.push_back(row.cells[0].value_or("NULL") + "|" + row.cells[1].value_or("NULL"));
  }
  EXPECT_EQ(imported, (std::map<std::string, std::vector<std::string>>{
                          {"table_from_" + first + "_Items.tsv", {"1|one", "2|two"}},
                          {"table_from_" + first + "_Notes.tsv", {"5|five"}}}));
  EXPECT_TRUE(std::any_of(view_.Lines.begin(), view_.Lines.end(),
                          [](const std::string& l) { return l == "processing table 2 of 2: Notes"; }))
      << Join(view_.Lines, "\n");
  EXPECT_FALSE(tab_.StartSplitVolume("missing.db_bak"));

  // A second job's new row, and a single-table backup (no job volume).
  SqliteExec(db, "insert into Items values (3, 'three');");
  run([&] { return tab_.StartBackup(TBackupRunKind::Incremental, true); });
  run([&] { return tab_.StartTableBackup("Notes", "", true); });
  local = tab_.LocalVolumes();
  ASSERT_EQ(local.size(), 3u);
  std::vector<std::string> jobs;
  for (const auto& v : local)
    if (Contains(v.Name, "JOB=")) jobs.push_back((tab_.Context().LocalFolder / v.Name).string());
  ASSERT_EQ(jobs.size(), 2u);

  // One selected: it and every later one; several: just those; job volumes only leaves the table backup out.
  EXPECT_EQ(tab_.VolumesToExport({first}, true), jobs);
  EXPECT_EQ(tab_.VolumesToExport({first}, false).size(), 3u);
  std::vector<std::string> allNames;
  for (const auto& v : local) allNames.push_back(v.Name);
  EXPECT_EQ(tab_.VolumesToExport({allNames[0], allNames[2]}, false),
            (std::vector<std::string>{(tab_.Context().LocalFolder / allNames[0]).string(),
                                      (tab_.Context().LocalFolder / allNames[2]).string()}));
  EXPECT_TRUE(tab_.VolumesToExport({}, false).empty());

  // Both job volumes into the export file in one run; its folder is made.
  const std::string into = tab_.JobExportFile().string();
  run([&] { return tab_.StartExtract(tab_.VolumesToExport({first}, true), into, {}, false); });
  ASSERT_EQ(tab_.LastExtraction().size(), 2u);
  EXPECT_EQ(SqliteRows(into, "select id || '|' || name from Items order by id"),
            (std::vector<std::string>{"1|one", "2|two", "3|three"}));
  EXPECT_EQ(SqliteRows(into, "select id || '|' || body from Notes"), (std::vector<std::string>{"5|five"}));
}

// The table editor's renames: the state file changed at once, the
// definitions read again, the view told only when the state named the old name.
TEST_F(BackupTabTest, RenamesReachTheStateAndAreToldOnlyWhenItNamedThem) {
  const std::string db = MakeDatabase("tabrename.db", "create table Items (id integer primary key, n int);");
  OpenProject("TabRename", db);
  const fs::path stateFile = tab_.Context().State->File();
  WriteFileBytes(stateFile, "...[Items]\r\n...id=7\r\n...[Other]\r\n...id=3");
  ASSERT_TRUE(tab_.ReloadState());
  const std::string told = "Updating reference in incremental backup state";
  struct TCase {
    std::function<bool()> rename;
    bool changed;
    std::string state;
  };
  const TCase cases[] = {
      {[&] { return tab_.RenameField("Items", "ID", "key"); }, true,
       "...[Items]\r\n...key=7\r\n...[Other]\r\n...id=3"},
      {[&] { return tab_.RenameField("Items", "missing", "x"); }, false,
       "...[Items]\r\n...key=7\r\n...[Other]\r\n...id=3"},
      {[&] { return tab_.RenameTable("[ITEMS]", "Goods"); }, true,
       "...[Goods]\r\n...key=7\r\n...[Other]\r\n...id=3"},
      {[&] { return tab_.RenameTable("Items", "Again"); }, false,
       "...[Goods]\r\n...key=7\r\n...[Other]\r\n...id=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    view_.Lines.clear();
    EXPECT_EQ(c.rename(), c.changed);
    EXPECT_EQ(view_.Lines, c.changed ? std::vector<std::string>{told} : std::vector<std::string>{});
    EXPECT_EQ(tab_.Context().State->Text(), c.state);
    EXPECT_EQ(SplitTextLines(ReadFileBytes(stateFile)).back(), "...id=3");
  }
  // The definitions were read again from the renamed state.
  EXPECT_NE(tab_.Definitions().CurrentText.find("[Goods]\r\nkey=7"), std::string::npos) << tab_.Definitions().CurrentText;
}

}  // namespace
}  // namespace dorvan::e2e
