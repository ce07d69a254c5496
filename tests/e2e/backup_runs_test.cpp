// Backup runs of dorvan-cli's backup commands through the real gateway: a
// full and an incremental run that keep the state in the project and bring
// the volumes home byte for byte, their extraction into SQLite, and cancelled
// and failed runs that leave the state as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "e2e_support.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "support/gateway_project.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::e2e {
namespace {

namespace fs = std::filesystem;
using test::GatewayProcess;

class BackupRunsTest : public GatewaySuite {
 protected:
  // The gateway's backups folder is where the remote copies of the volumes live; the byte-for-byte
  // check in the first test compares against files there.
  void SetUp() override {
    fs::create_directories(Gateway().folder() / "backups");
    // Pointing the settings variable at a fresh temporary folder makes every CLI run and project
    // store in the test read and write there; the test stops at once if setenv fails.
    ASSERT_EQ(setenv(kSettingsDirVariable, settings_.path().c_str(), 1), 0);
  }
  // Unsetting the variable keeps later suites from inheriting this test's settings folder.
  void TearDown() override { unsetenv(kSettingsDirVariable); }

  // A project on the database; answers its details (folder, state file,
  // DbBackups). Each project runs as a workstation of its own ("ws-" + name).
  TProjectDetails MakeProject(const std::string& name, const std::string& db) {
    // The project is stored in the test's settings folder and pointed at the shared gateway and
    // the given database; the returned copy is what the details are derived from.
    const TProject copy = test::StoreGatewayProject(settings_.path(), name, Gateway(), db);
    TProjectDetails details;
    // Fills the details from the stored project, so the paths used by the tests (state file,
    // DbBackups folder) are the ones the CLI computes.
    FillProjectDetails(copy, settings_.path(), details);
    // The backup folder as the workbench keeps it.
    WriteFileBytes(details.ProjectFolder() / "settings.ini",
                   "\xEF\xBB\xBF[edBackupRelativePath.Text]\r\n>backups\r\n");
    // Callers use the details only for paths and the tunnel host name; the project itself stays in
    // the store.
    return details;
  }
  // Runs the CLI with "--project NAME" in front of the given arguments; an empty workstation means
  // the project's own one.
  CliResult Backup(const std::string& project, std::vector<std::string> args, const std::string& workstation = {}) {
    std::vector<std::string> all = {"--project", project};
    all.insert(all.end(), args.begin(), args.end());
    // backup-extract works on local files only and gets no workstation; every other command is
    // given one, and an empty argument list gets none either.
    if (!args.empty() && args[0] != "backup-extract") {
      all.push_back("--workstation");
      // Default workstation is "ws-" plus the lowercased project name, so "Runs" runs as "ws-runs"
      // and "NoKey" as "ws-nokey".
      all.push_back(workstation.empty() ? "ws-" + ToLower(project) : workstation);
    }
    return RunCli(all);
  }
  // Lists the file names in a folder, sorted by name; the error_code overload turns a missing
  // folder into an empty list instead of an exception.
  static std::vector<std::string> Volumes(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    // Sorting makes indexes stable; in the first test the full run's volume sorts before the
    // incremental one, as the extraction's expected output shows.
    std::sort(names.begin(), names.end());
    return names;
  }

  // One temporary settings folder per test, removed with the fixture.
  test::TempDir settings_;
};

// A full run then an incremental one over the same table, checking the state file, the downloaded
// volumes, the volume listing and an extraction into SQLite.
TEST_F(BackupRunsTest, FullThenIncrementalKeepTheStateAndExtractToTheSourceRows) {
  // The rows cover a negative id, a text holding a tab and a newline, a NULL name and a text that
  // begins like an error message, all of which must survive the round trip.
  const std::string db = MakeDatabase("runs.db",
                                      "create table Items (id integer primary key, name text, updated_dt datetime);"
                                      "insert into Items values (-5, 'below zero', '2024-01-01 10:00:00');"
                                      "insert into Items values (1, 'tab' || char(9) || 'and' || char(10) || 'line', "
                                      "'2024-01-01 10:00:00');"
                                      "insert into Items values (2, NULL, '2024-01-02 10:00:00');"
                                      "insert into Items values (3, 'error: not one', '2024-01-03 10:00:00');");
  const TProjectDetails p = MakeProject("Runs", db);

  CliResult full = Backup("Runs", {"backup"});
  ASSERT_EQ(full.exitCode, 0) << full.err;
  EXPECT_TRUE(StartsWith(full.out, "[database_backup]\n...[job_id]\r\n...00000\r\n")) << full.out;
  EXPECT_TRUE(Contains(full.err, "Incremental backup -- completed")) << full.err;
  // After the full run the state file records the highest id seen, 3.
  const std::string state1 = ReadTextWithRetry(p.LastBackupStateFile);
  EXPECT_TRUE(Contains(state1, "...[Items]\r\n...id=3")) << state1;
  // A full run brings home exactly one volume.
  ASSERT_EQ(Volumes(p.DbBackupsFolder()).size(), 1u);

  // Between runs one row is added (id 4) and one changed (id 1, with a later updated_dt), so the
  // incremental run has both kinds of change to carry.
  SqliteExec(db, "insert into Items values (4, 'four', '2024-02-01 09:00:00');"
                 "update Items set name = 'one again', updated_dt = '2024-02-02 10:00:00' where id = 1;");
  CliResult incremental = Backup("Runs", {"backup"});
  ASSERT_EQ(incremental.exitCode, 0) << incremental.err;
  // The state now records id 4, the new highest key.
  EXPECT_TRUE(Contains(ReadTextWithRetry(p.LastBackupStateFile), "...[Items]\r\n...id=4"));

  // The volumes arrived byte for byte, and none is pending.
  const auto local = Volumes(p.DbBackupsFolder());
  ASSERT_EQ(local.size(), 2u);
  for (const auto& name : local) {
    // Local volume names carry the tunnel host name and one separator character in front of the
    // gateway's name, so that prefix is cut off to find the remote file.
    const std::string remote = name.substr(p.TunnelHostName.size() + 1);
    EXPECT_EQ(ReadFileBytes(p.DbBackupsFolder() / name), ReadFileBytes(Gateway().folder() / "backups" / remote));
  }
  CliResult volumes = Backup("Runs", {"backup-volumes"});
  EXPECT_EQ(volumes.exitCode, 0) << volumes.err;
  EXPECT_FALSE(Contains(volumes.out, "pending\t")) << volumes.out;
  // The incremental volume is reported as held locally.
  EXPECT_TRUE(Contains(volumes.out, "local\t" + local[1] + "\t")) << volumes.out;

  // Extracted (given in the wrong order), the copy holds exactly the source rows.
  const std::string copy = (settings_.path() / "copy.sqlite").string();
  CliResult extract = RunCli({"backup-extract", "--into", copy, (p.DbBackupsFolder() / local[1]).string(),
                              (p.DbBackupsFolder() / local[0]).string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  // The report lists the volumes in their own order, not the order given: the full run's volume
  // with 4 rows for Items, then the incremental one with 1 and 1.
  EXPECT_EQ(SplitTextLines(extract.out),
            (std::vector<std::string>{(p.DbBackupsFolder() / local[0]).string() + "\tItems\t4\t0\t0",
                                      (p.DbBackupsFolder() / local[1]).string() + "\tItems\t1\t1\t0"}));
  const std::string rows = "select id, name, updated_dt from Items order by id";
  // Comparing the same query on both files checks values and NULLs row by row.
  EXPECT_EQ(SqliteRows(copy, rows), SqliteRows(db, rows));
}

// An extraction answers what its source answers: the demo database backed up
// (its key tables by the job, OrderLines copied whole) and extracted gives,
// through the gateway, the same count, min, max and sum of every column of
// every table; numbers are numbers there, dates the source's texts, and an
// empty text stays apart from NULL.
TEST_F(BackupRunsTest, TheExtractedDemoAnswersAsItsSource) {
  // The demo script is run and then City is set to an empty text for customer 1 and to NULL for
  // customer 2, so the two can be told apart after extraction.
  const std::string db = MakeDatabase(
      "demo_runs.db", ReadFileBytes(fs::path(DORVAN_SOURCE_DIR) / "data" / "demo" / "demo.sql") +
                          "update Customers set City = '' where CustomerId = 1;"
                          "update Customers set City = NULL where CustomerId = 2;");
  const TProjectDetails p = MakeProject("Demo", db);
  CliResult full = Backup("Demo", {"backup"});
  ASSERT_EQ(full.exitCode, 0) << full.err;
  const std::string copy = (Gateway().folder() / "demo_runs_copy.db").string();
  // A copy left by an earlier run is removed so the extraction starts from no file.
  fs::remove(copy);
  std::vector<std::string> args = {"backup-extract", "--into", copy};
  // Every volume of the one run is extracted, in name order.
  for (const auto& name : Volumes(p.DbBackupsFolder())) args.push_back((p.DbBackupsFolder() / name).string());
  CliResult extract = RunCli(args);
  ASSERT_EQ(extract.exitCode, 0) << extract.err;

  // Two fixed queries come first; queries[1] is reused below to check the empty-versus-NULL city
  // directly.
  std::vector<std::string> queries = {
      "select max(Amount), count(*) from Payments where Amount > 1000",
      "select CustomerId, City, len(City) from Customers where CustomerId <= 2 order by CustomerId"};
  const auto tables = SqliteRows(db, "select name from sqlite_master where type = 'table' and name not like 'sqlite%' "
                                     "order by name");
  // The demo schema has nine user tables; the count guards the per-table queries below from
  // silently covering fewer.
  ASSERT_EQ(tables.size(), 9u);
  for (const auto& table : tables) {
    std::string sql = "select count(*)";
    for (const auto& column : SqliteRows(db, "select name || '|' || upper(type) from pragma_table_info('" + table + "')")) {
      const std::string name = "[" + column.substr(0, column.find('|')) + "]";
      const std::string type = column.substr(column.find('|') + 1);
      sql += ", count(" + name + "), min(" + name + "), max(" + name + ")";
      // A column gets a sum only when its type looks numeric, for example INTEGER or
      // DECIMAL(10,2); a type containing BIT is left out even if it also matches.
      const bool number = !Contains(type, "BIT") && (Contains(type, "INT") || Contains(type, "DEC") ||
                                                      Contains(type, "NUM") || Contains(type, "REAL"));
      if (number) sql += ", sum(" + name + ")";
    }
    // Each table ends up with one query: the row count plus count, min and max of every column and
    // sum of the numeric ones.
    queries.push_back(sql + " from [" + table + "]");
  }
  for (const auto& sql : queries) {
    // Source and copy are asked through the same command with the same NULL text, so any
    // difference in output comes from the data.
    CliResult source = Cli(db, {"open_sql", "--null", "NULL", sql});
    CliResult extracted = Cli(copy, {"open_sql", "--null", "NULL", sql});
    ASSERT_EQ(source.exitCode, 0) << source.err;
    EXPECT_EQ(extracted.out, source.out) << sql << "\n" << extracted.err;
  }
  // In the copy the empty City shows as an empty field with length 0, while the NULL City prints
  // as NULL for both the text and its length.
  EXPECT_TRUE(Contains(Cli(copy, {"open_sql", "--null", "NULL", queries[1]}).out, "\r\n1\t1\t\t0\r\n2\t2\tNULL\tNULL\r\n"));
}

// A table the job cannot follow by one integer key (two-column key, text
// key, no key at all) is copied whole in every run, and the extraction of
// the runs' volumes holds each table exactly as the database does.
TEST_F(BackupRunsTest, TablesWithoutAnIntegerKeyAreCopiedWholeEachRun) {
  // Orders has an integer key; OrderLines has a two-column key, Codes a text key and Notes none,
  // with two identical Notes rows to check duplicates are kept.
  const std::string db = MakeDatabase("nokey.db",
                                      "create table Orders (OrderId integer primary key, customer text);"
                                      "create table OrderLines (OrderId int, LineNo int, qty int, note text,"
                                      " primary key (OrderId, LineNo));"
                                      "create table Codes (code text primary key, label text);"
                                      "create table Notes (body text, at datetime);"
                                      "insert into Orders values (1, 'a'), (2, 'b');"
                                      "insert into OrderLines values (1, 1, 5, 'x'), (1, 2, 7, NULL), (2, 1, 1, "
                                      "'tab' || char(9) || 'line' || char(10) || 'end');"
                                      "insert into Codes values ('A', 'alpha'), ('B', 'beta');"
                                      "insert into Notes values ('first', '2024-01-01 00:00:00'), ('first', "
                                      "'2024-01-01 00:00:00');");
  const TProjectDetails p = MakeProject("NoKey", db);

  // The scan lists one line per table, starting with its name and a tab; only Orders shows a key
  // column.
  CliResult scan = Backup("NoKey", {"backup-definitions", "--scan"});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  // A table's line may be the first of the output or follow a newline.
  for (const char* table : {"Codes	", "Notes	", "OrderLines	", "Orders	OrderId"})
    EXPECT_TRUE(Contains(scan.out, std::string("\n") + table) || StartsWith(scan.out, table)) << scan.out;

  CliResult first = Backup("NoKey", {"backup"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  for (const char* table : {"OrderLines", "Codes", "Notes"})
    EXPECT_TRUE(Contains(first.out, std::string("copied whole\t") + table + "\n")) << first.out;
  // Orders, having an integer key, is followed by the job and not copied whole.
  EXPECT_FALSE(Contains(first.out, "copied whole\tOrders\n")) << first.out;
  EXPECT_TRUE(Contains(first.err, "Copied whole (no key field): ")) << first.err;

  // Between runs rows come, change and go; the second copy replaces the first.
  SqliteExec(db, "insert into Orders values (3, 'c');"
                 "insert into OrderLines values (3, 1, 2, 'new');"
                 "update OrderLines set qty = 70 where OrderId = 1 and LineNo = 2;"
                 "delete from Codes where code = 'A';"
                 "insert into Notes values ('second', NULL);");
  // The second run copies the three keyless tables again, each whole copy replacing the earlier
  // one on extraction.
  CliResult second = Backup("NoKey", {"backup"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // A table marked skipped is left out from then on.
  CliResult skip = Backup("NoKey", {"backup-define", "Codes", "--skip"});
  ASSERT_EQ(skip.exitCode, 0) << skip.err;
  // The third run is made after Codes was marked skipped.
  CliResult third = Backup("NoKey", {"backup", "--use-client-state"});
  ASSERT_EQ(third.exitCode, 0) << third.err;
  EXPECT_FALSE(Contains(third.out, "copied whole\tCodes")) << third.out;
  EXPECT_TRUE(Contains(third.out, "copied whole\tNotes\n")) << third.out;

  std::vector<std::string> volumes;
  for (const auto& name : Volumes(p.DbBackupsFolder())) volumes.push_back((p.DbBackupsFolder() / name).string());
  // Run one and run two each give the job's volume plus three whole copies (4 + 4), run three
  // gives the job's volume plus Notes and OrderLines (3): 11 in all.
  ASSERT_EQ(volumes.size(), 11u);  // per run: the job's volume and a whole copy of each table without a key
  const std::string copy = (settings_.path() / "nokey.sqlite").string();
  std::vector<std::string> args = {"backup-extract", "--into", copy};
  // Volumes are handed over in reverse name order, so the extraction must order them itself.
  args.insert(args.end(), volumes.rbegin(), volumes.rend());
  CliResult extract = RunCli(args);
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  const std::vector<std::pair<std::string, std::string>> same = {  // the copy's query, the source's
      {"select OrderId, customer from Orders order by 1", ""},
      {"select OrderId, LineNo, qty, note from OrderLines order by 1, 2", ""},
      {"select code, label from Codes order by 1", ""},
      {"select body, at from Notes order by 1, 2", ""}};
  // An empty source query means the copy's query is used on the source too.
  for (const auto& [inCopy, inSource] : same)
    EXPECT_EQ(SqliteRows(copy, inCopy), SqliteRows(db, inSource.empty() ? inCopy : inSource)) << inCopy;
}

TEST_F(BackupRunsTest, FailedAndCancelledRunsLeaveTheState) {
  const std::string db = MakeDatabase("halt.db", "create table Small (id integer primary key, v text);"
                                                 "insert into Small values (1, 'x');");
  const TProjectDetails p = MakeProject("Halt", db);
  // With no job running, attaching has nothing to follow and ends with exit code 3.
  CliResult nothing = Backup("Halt", {"backup", "--attach"});
  EXPECT_EQ(nothing.exitCode, 3) << nothing.err;
  EXPECT_TRUE(Contains(nothing.err, "There are no active backups (custom/incremental)")) << nothing.err;
  // A run without download still writes the state file; its bytes are the baseline every later
  // step must leave unchanged.
  ASSERT_EQ(Backup("Halt", {"backup", "--no-download"}).exitCode, 0);
  const std::string state = ReadFileBytes(p.LastBackupStateFile);

  // The panels' checks refuse a key that is no integer.
  CliResult refused = Backup("Halt", {"backup-define", "Small", "--key", "v"});
  // The refusal ends with exit code 2 and does not touch the state file.
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(Contains(refused.err, "\"Backup ID\" should be an \"integer\" field")) << refused.err;
  EXPECT_EQ(ReadFileBytes(p.LastBackupStateFile), state);

  // SIGINT while the job copies a long table: cancelled, followed to its end, state kept.
  SqliteExec(db, "create table Big (id integer primary key, v text);"
                 "with recursive n(i) as (select 1 union all select i + 1 from n where i < 400000) "
                 "insert into Big select i, 'row ' || i from n;");
  test::TempDir io;
  const std::string err = (io / "stderr").string();
  // The same command Backup would build for "Halt", run by hand so it can be signalled while
  // running.
  std::vector<std::string> argStore = {DORVAN_CLI_BINARY, "--project", "Halt", "backup", "--workstation", "ws-halt"};
  std::vector<char*> argv;
  // execv takes non-const char pointers, so the strings are kept alive in argStore and their
  // buffers passed.
  for (auto& a : argStore) argv.push_back(a.data());
  // execv needs a null pointer after the last argument.
  argv.push_back(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's stderr goes to a file the parent can poll; stdout is discarded.
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fo = open("/dev/null", O_WRONLY);
    dup2(fe, 2);
    dup2(fo, 1);
    execv(argv[0], argv.data());
    // If execv fails the child leaves at once with 127, without running the test framework's exit
    // handlers.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string seen;
  // Polling every 50 ms, at most 60 seconds, until the job reports row progress, which means it is
  // inside the 400000-row copy when the signal arrives.
  while (!Contains(seen, "processing row:") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = io.Read("stderr");
  }
  kill(pid, SIGINT);
  int status = 0;
  // Waiting for the child also reaps it; the final stderr is read only after it has ended.
  waitpid(pid, &status, 0);
  seen = io.Read("stderr");
  ASSERT_TRUE(WIFEXITED(status)) << seen;
  // A cancelled run ends with exit code 1 and says "<canceled>", and the state file keeps its
  // earlier bytes.
  EXPECT_EQ(WEXITSTATUS(status), 1) << seen;
  EXPECT_TRUE(Contains(seen, "<canceled>")) << seen;
  EXPECT_EQ(ReadFileBytes(p.LastBackupStateFile), state);

  // A state the server did not write. A job that stops without an end mark
  // holds its workstation for a minute, so this one fails as another.
  WriteFileBytes(p.LastBackupStateFile, "...[Small]\r\n...id=abc");
  CliResult failed = Backup("Halt", {"backup"}, "ws-halt-failing");
  EXPECT_EQ(failed.exitCode, 2) << failed.err;
  EXPECT_TRUE(Contains(failed.err, "could not parse integer: abc")) << failed.err;
  // The failing run leaves the malformed state file exactly as written.
  EXPECT_EQ(ReadFileBytes(p.LastBackupStateFile), "...[Small]\r\n...id=abc");
  // Against the server's state of the workstation: nothing runs, both are shown.
  CliResult differ = Backup("Halt", {"backup"});
  EXPECT_EQ(differ.exitCode, 3) << differ.err;
  EXPECT_TRUE(Contains(differ.err, "Client:\n[Small]\r\nid=abc")) << differ.err;
  EXPECT_TRUE(Contains(differ.err, "Server:\n[job_id]")) << differ.err;
}

TEST_F(BackupRunsTest, CustomRunsDefinitionsAndTakeOver) {
  const std::string db = MakeDatabase("custom.db",
                                      "create table A (id integer primary key, v text);"
                                      "insert into A values (1, 'a');"
                                      "create table B (id integer primary key, updated_dt datetime);"
                                      "insert into B values (7, '2024-03-01 00:00:00');");
  const TProjectDetails p = MakeProject("Custom", db);

  // The table is named in lower case and still matches A; a custom run does not write the
  // incremental state file.
  CliResult custom = Backup("Custom", {"backup", "--custom", "--table", "a", "--no-download"});
  ASSERT_EQ(custom.exitCode, 0) << custom.err;
  EXPECT_TRUE(StartsWith(custom.out, "[database_backup_CUSTOM]\n...[A]")) << custom.out;
  EXPECT_FALSE(fs::exists(p.LastBackupStateFile));
  // The download brings home one volume, whose name marks it as custom, and reports it ok.
  CliResult download = Backup("Custom", {"backup-download"});
  EXPECT_EQ(download.exitCode, 0) << download.err;
  const auto lines = SplitTextLines(download.out);
  ASSERT_EQ(lines.size(), 1u) << download.out;
  EXPECT_TRUE(Contains(lines[0], "_CUSTOM_") && EndsWith(lines[0], "\tok")) << lines[0];
  const auto local = Volumes(p.DbBackupsFolder());
  ASSERT_EQ(local.size(), 1u);
  CliResult takeOver = Backup("Custom", {"backup-take-over", local[0]});
  // Take-over refuses a custom volume with exit code 2.
  EXPECT_EQ(takeOver.exitCode, 2);
  EXPECT_TRUE(Contains(takeOver.err, "not the volume of an incremental job")) << takeOver.err;

  CliResult scanned = Backup("Custom", {"backup-definitions", "--scan"});
  EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
  // Both tables are found with id as key; the fields after it include each table's current highest
  // id and B's latest updated_dt, shown with milliseconds.
  EXPECT_EQ(SplitTextLines(scanned.out),
            (std::vector<std::string>{"A\tid\t\t\t\t\t\t\t1\t\t", "B\tid\t\tupdated_dt\t\t\t\t\t7\t2024-03-01 00:00:00.000\t"}));

  CliResult define = Backup("Custom", {"backup-define", "B", "--key", "id", "--date1", "updated_dt", "--last", "5",
                                       "2024-01-01 00:00:00"});
  EXPECT_EQ(define.exitCode, 0) << define.err;
  CliResult defined = Backup("Custom", {"backup-definitions"});
  // Without --scan only tables given a definition are listed, here B with key id from 5 and its
  // date from 2024-01-01, again shown with milliseconds.
  EXPECT_EQ(defined.out, "B\tid\t5\tupdated_dt\t2024-01-01 00:00:00.000\t\t\t\n") << defined.err;
  CliResult after = Backup("Custom", {"backup-define", "--changes-after", "2023-06-01"});
  EXPECT_EQ(after.exitCode, 0) << after.err;
  // Changes-after sets the date in the state file, a bare date becoming midnight.
  EXPECT_TRUE(Contains(ReadTextWithRetry(p.LastBackupStateFile), "...updated_dt=2023-06-01 00:00:00"));
}

#ifdef DORVAN_WORKBENCH_BINARY
// `dorvan project=NAME incremental_backup` with no display at all: the job
// runs, its volume arrives and the program ends; every failure ends non-zero.
class UnattendedBackupTest : public BackupRunsTest {
 protected:
  CliResult Workbench(const std::vector<std::string>& args) {
    // The workbench runs with DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM given as the last list,
    // so it runs without a display.
    return RunProgram(DORVAN_WORKBENCH_BINARY, args, {}, {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  }
  void SetWorkstation(const std::string& id) {
    // Writes the workstation id in the same key layout that the fresh-folder test later searches
    // for in the file the workbench writes.
    WriteFileBytes(settings_.path() / "dorvan.ini", "\xEF\xBB\xBF[edWorkStationId.Text]\r\n>" + id + "\r\n");
  }
};

TEST_F(UnattendedBackupTest, RunsTheIncrementalJobAndDownloadsWithoutAWindow) {
  const std::string db = MakeDatabase("unattended.db", "create table T (id integer primary key, v text);"
                                                       "insert into T values (1, 'one');");
  const TProjectDetails p = MakeProject("Nightly", db);
  SetWorkstation("ws-nightly");
  CliResult run = Workbench({"project=Nightly", "incremental_backup"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(ReadTextWithRetry(p.LastBackupStateFile), "...[T]\r\n...id=1"));
  // One job, one downloaded volume.
  EXPECT_EQ(Volumes(p.DbBackupsFolder()).size(), 1u);
}

// A settings folder where the window never ran: the id is made and kept
// first, as the window makes it, and the job runs under it.
TEST_F(UnattendedBackupTest, AFreshSettingsFolderGetsItsWorkstationIdFirst) {
  const std::string db = MakeDatabase("fresh.db", "create table T (id integer primary key, v text);"
                                                  "insert into T values (1, 'one');");
  const TProjectDetails p = MakeProject("Fresh", db);
  // Precondition: no workstation id exists before the run.
  ASSERT_FALSE(fs::exists(settings_.path() / "dorvan.ini"));
  CliResult run = Workbench({"project=Fresh", "incremental_backup"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string ini = ReadFileBytes(settings_.path() / "dorvan.ini");
  const size_t at = ini.find("[edWorkStationId.Text]\r\n>");
  ASSERT_NE(at, std::string::npos) << ini;
  // 25 is the length of the searched marker, "[edWorkStationId.Text]" (22) plus carriage return,
  // newline and ">" (3), so the id starts right after it and ends at the next carriage return.
  const std::string id = Trim(ini.substr(at + 25, ini.find('\r', at + 25) - at - 25));
  // Exactly seven characters must follow the last dash.
  EXPECT_EQ(id.size(), id.rfind('-') + 8) << id;  // computer name, "-", seven digits
  // The gateway keeps a session log named after the workstation, showing the job ran under the new
  // id.
  EXPECT_TRUE(fs::exists(Gateway().folder() / "backups" / ("backupsession_" + id + ".log"))) << id;
  EXPECT_TRUE(Contains(ReadTextWithRetry(p.LastBackupStateFile), "...[T]\r\n...id=1"));
  // The next run keeps it.
  ASSERT_EQ(Workbench({"project=Fresh", "incremental_backup"}).exitCode, 0);
  // The second run leaves the settings file byte for byte, so the id is not made again.
  EXPECT_EQ(ReadFileBytes(settings_.path() / "dorvan.ini"), ini);
}

TEST_F(UnattendedBackupTest, FailuresEndNonZero) {
  const std::string db = MakeDatabase("down.db", "create table T (id integer primary key);");
  // A working project exists too, so "Nope" fails for its name and not because the store is empty.
  MakeProject("Reachable", db);
  {
    // A project whose gateway is gone: nothing listens on its port.
    TProjectStore store(settings_.path());
    // Loading first keeps "Reachable" in the store when it is saved again.
    store.LoadProjects();
    TProject& p = store.NewProject();
    p.ProjectName = "Gone";
    test::PointAtGateway(p, Gateway(), db);
    p.DorvanUrl = "http://127.0.0.1:9/Dorvan.aspx";
    store.SaveProjects();
  }
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"project=Gone", "incremental_backup"}, "backup failed"},
      {{"project=Nope", "incremental_backup"}, "Project not found: Nope"},
  };
  // Both cases run with a workstation id already set, so neither has to make one first.
  SetWorkstation("ws-down");
  for (const Case& c : cases) {
    CliResult run = Workbench(c.args);
    // Each case must end non-zero and name its cause on stderr.
    EXPECT_NE(run.exitCode, 0) << c.args[0] << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, c.said)) << c.args[0] << "\n" << run.err;
  }
}
#endif


}  // namespace
}  // namespace dorvan::e2e
