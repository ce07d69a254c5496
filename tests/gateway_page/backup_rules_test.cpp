// The backup modes' rules that need no running job: backup folders and file
// names a request may name, session texts, dates, progress reads, and the
// 60-second rules of init and check under a clock the test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "gateway_page/backup/backup_paths.h"
#include "gateway_page/backup/backup_time.h"
#include "gateway_page/backup/progress_file.h"
#include "gateway_page/backup/session_info.h"
#include "page_test_support.h"
#include "sqlite_file.h"
#include "support/error_of.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;
namespace fs = std::filesystem;

namespace {

// ServerPathFromRelative resolves the request's text against the page folder, reading backslashes
// as separators and collapsing doubled ones. The result must lie strictly below the root: ".."
// alone lands on /srv/site, the default root itself, and is refused. With root "/", "..\\..\\etc"
// lands on /srv/etc and is taken. ".." is accepted only at the start, so "backups\\..\\..\\x" is
// refused even though it would resolve inside the root.
TEST(BackupPathsTest, BackupDirTakesOnlyTheDocumentedForms) {
  const fs::path page = "/srv/site/gw";
  const fs::path parent = "/srv/site";
  struct Case {
    const char* relative;
    const char* root;  // "" = the default, the page folder's parent
    const char* folder;  // "" = refused
  };
  // Each row gives the request text, the root (empty means the default), and the expected folder
  // (empty means refused).
  const Case cases[] = {
      {"backups", "", "/srv/site/gw/backups"},
      {".\\backups", "", "/srv/site/gw/backups"},
      {"\\backups\\\\daily", "", "/srv/site/gw/backups/daily"},
      {"my.backups", "", "/srv/site/gw/my.backups"},
      {"", "", "/srv/site/gw"},
      {".", "", "/srv/site/gw"},
      {"..\\backups", "", "/srv/site/backups"},
      {"../backups/x", "", "/srv/site/backups/x"},
      {"..", "", ""},              // the root itself
      {"..\\..\\etc", "", ""},     // above the root
      {"..\\..\\etc", "/", "/srv/etc"},
      {"..\\backups", "/srv/site/gw", ""},  // a root below the parent keeps siblings out
      {"backups\\..\\..\\x", "", ""},       // ".." after a name
      {"C:\\backups", "", ""},
      {"...", "", ""},
      {"a\nb", "", ""},
  };
  for (const auto& c : cases) {
    // An empty root string selects the page folder's parent, which is the default the table's
    // comment names.
    fs::path root = *c.root ? fs::path(c.root) : parent;
    std::string got;
    try {
      // A refusal arrives as a thrown BackupRefusal. Setting got to "" lets the same comparison
      // below check refused rows, while the message must quote the request text verbatim.
      got = ServerPathFromRelative(page, c.relative, root).string();
    } catch (const BackupRefusal& e) {
      got = "";
      EXPECT_EQ(std::string(e.what()), "error: backup_dir names no backup folder this page may use: " +
                                           std::string(c.relative));
    }
    EXPECT_EQ(got, c.folder) << c.relative;
  }
  // BackupRoot falls back to the parent when settings are null or hold no backup_root. A setting
  // is resolved from the page folder: /srv/site/gw up two levels is /srv.
  PageSettings settings;
  EXPECT_EQ(BackupRoot(&settings, page), parent);
  settings.appSettings.emplace_back("backup_root", "..\\..");
  EXPECT_EQ(BackupRoot(&settings, page), fs::path("/srv"));
  EXPECT_EQ(BackupRoot(nullptr, page), parent);
}

// Accepted names end in lowercase ".db_bak" and may hold spaces, '=' and '_'. Separators, a drive
// colon, a newline, a trailing ".PART", an empty name or a stem made only of dots are all
// rejected.
TEST(BackupPathsTest, FileNamesAreMadeOfPlainParts) {
  EXPECT_TRUE(IsPlainBackupFileName("shop_JOB=00001_2024-01-02 03_04_05_006.db_bak"));
  for (const char* bad : {"../x.db_bak", "a/b.db_bak", "a\\b.db_bak", "C:x.db_bak", ".db_bak", "...db_bak",
                          "x.db_bak.PART", "dorvan.ini", "x.DB_BAK", "x\n.db_bak", ""})
    EXPECT_FALSE(IsPlainBackupFileName(bad)) << bad;
  // The workstation id loses '/', ':' and '\\' but keeps its dots, so "../pc:1\\x" becomes
  // "..pc1x". Incremental sessions take the "backupsession_" prefix.
  auto files = GenerateFilenames("/b", BackupType::kIncremental, "../pc:1\\x");
  EXPECT_EQ(files.progress, fs::path("/b/backupsession_..pc1x.log"));
  EXPECT_EQ(files.cancel, fs::path("/b/backupsession_..pc1x.cancel"));
  EXPECT_EQ(files.nextJob, fs::path("/b/backupsession_..pc1x.nextjob.ini"));
  // "custom_backup" maps to the custom type, whose files use the "custom_" prefix instead.
  EXPECT_EQ(GenerateFilenames("/b", BackupTypeOf("custom_backup"), "pc").progress, fs::path("/b/custom_pc.log"));
  // The type lookup is case-sensitive, and text it does not know falls back to incremental.
  EXPECT_EQ(BackupTypeOf("Custom_backup"), BackupType::kIncremental);
}

// Parsing accepts one-digit fields, a 'T' or space separator, missing seconds or time, and
// surrounding spaces. Fractions are cut to milliseconds, so .1234567 becomes .123. Impossible
// days, months or hours are refused, as are other layouts, trailing text, a bare trailing dot and
// empty input. Printing always gives a zero-padded form with three fraction digits.
TEST(BackupTimeTest, DatesParseStrictlyAndPrintInOneForm) {
  struct Case {
    const char* text;
    const char* printed;  // "" = not a date
  };
  const Case cases[] = {
      {"1900-1-1 00:00:00", "1900-01-01 00:00:00.000"},
      {"1900-1-1 0:0:0", "1900-01-01 00:00:00.000"},
      {"2024-02-29T23:59:59.1234567", "2024-02-29 23:59:59.123"},
      {"2024-03-04 05:06", "2024-03-04 05:06:00.000"},
      {" 2024-03-04 ", "2024-03-04 00:00:00.000"},
      {"2024-03-04 05:06:07.5", "2024-03-04 05:06:07.500"},
      {"2023-02-29 00:00:00", ""},
      {"2024-13-01", ""},
      {"2024-01-01 24:00:00", ""},
      {"2024-01-01'; drop table x --", ""},
      {"01/02/2024", ""},
      {"2024-01-01 10:00:00.", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto d = ParseBackupDate(c.text);
    EXPECT_EQ(d ? BackupDateText(*d) : std::string(), c.printed) << c.text;
  }
  // The ISO form differs only in its 'T' separator; ".6" still prints as ".600".
  EXPECT_EQ(BackupDateIsoText(*ParseBackupDate("2024-1-2 3:4:5.6")), "2024-01-02T03:04:05.600");
}

// Gathers the error text ParseSessionInfo returns together with the kind and table info it
// receives by reference.
struct Parsed {
  std::string error;
  StateKind kind = StateKind::kParsed;
  TableInfo info;
};

// The table name is preset to "T" because error messages end with it and the skip case is expected
// to clear it.
Parsed Parse(const std::string& state, BackupType type = BackupType::kIncremental) {
  Parsed p;
  p.info.TableName = "T";
  p.error = ParseSessionInfo("T", state, type, p.info, p.kind);
  return p;
}

TEST(SessionInfoTest, TableStatesAndTheirRefusals) {
  // The first line names the row key and its lower bound as a 64-bit value; 5000000000 does not
  // fit in 32 bits. Later lines are date fields. A bare name such as "updated" gets the previous
  // text "1900-1-1 00:00:00".
  Parsed p = Parse("RowNr=5000000000\r\nInput_Date=2024-01-02 03:04:05.678\r\nupdated\r\n");
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.info.RowIdField, "RowNr");  // names keep their case
  EXPECT_EQ(p.info.RowIdFrom, 5000000000LL);
  ASSERT_EQ(p.info.DateFields.size(), 2u);
  EXPECT_EQ(p.info.DateFields[0].name, "Input_Date");
  EXPECT_EQ(p.info.DateFields[1].previousText, "1900-1-1 00:00:00");

  // A bare number is taken as the bound of a key field named "id", and its text is kept as given.
  p = Parse("1500");
  EXPECT_EQ(p.info.RowIdField, "id");
  EXPECT_EQ(p.info.RowIdFromText, "1500");
  // A first line without "=" has no previous key: no lower bound.
  p = Parse("id\r\nupdatedate=2024-01-01");
  EXPECT_EQ(p.error, "");
  EXPECT_FALSE(p.info.RowIdFrom.has_value());
  EXPECT_EQ(p.info.FromText(), "none");

  // The literal "no_key" and an empty state both ask for the key to be detected. A bare "rowid",
  // by contrast, is refused below.
  EXPECT_EQ(Parse("no_key").kind, StateKind::kDetect);
  EXPECT_EQ(Parse("").kind, StateKind::kDetect);
  // A skipped table loses its name. For incremental jobs its previous state is rebuilt under a
  // "[T]" header with a no_action_taken line ahead of the original text. Custom jobs keep no
  // previous state.
  p = Parse("skip_table\r\nid=7");
  EXPECT_EQ(p.kind, StateKind::kSkipped);
  EXPECT_EQ(p.info.TableName, "");
  EXPECT_EQ(p.info.PrevState, "[T]\r\nno_action_taken\r\nskip_table\r\nid=7");
  EXPECT_EQ(Parse("skip_table", BackupType::kCustom).info.PrevState, "");

  // The first field needs a non-empty name, exactly one '=' and an integer value; a date there
  // gets its own message. Later fields need a name and a value that ParseBackupDate accepts, which
  // rejects appended SQL text.
  const std::pair<const char*, const char*> refusals[] = {
      {"rowid", "error: table first field format incorrect. could not parse integer: rowid, table=T"},
      {"id=12.5", "error: table first field format incorrect. could not parse integer: 12.5, table=T"},
      {"id=1; drop table T", "error: table first field format incorrect. could not parse integer: 1; drop table T, table=T"},
      {"id=1=2", "error: table first field format incorrect. '=' not found in: id=1=2, table=T"},
      {"d=2024-01-01 10:00:00", "error: table first update field should be integer, not a datetime, table=T"},
      {"=5", "error: table first field format incorrect. no field name in: =5, table=T"},
      {"id=5\r\nd=2024-01-01' or 1=1 --",
       "error: table update field format incorrect. could not parse date: 2024-01-01' or 1=1 --, table=T"},
      {"id=5\r\n=2024-01-01", "error: table update field format incorrect. no field name in: =2024-01-01, table=T"},
  };
  for (const auto& [state, error] : refusals) EXPECT_EQ(Parse(state).error, error) << state;
  // Job ids are zero-padded to five digits and longer ids are kept whole.
  EXPECT_EQ(JobIdText(7), "00007");
  EXPECT_EQ(JobIdText(123456), "123456");
}

// Only text up to the last CRLF is returned, with the byte offset just past it. "one\r\ntwo\r\n"
// is 10 bytes, so the partial "thr" waits.
TEST(ProgressFileTest, ReadsReturnCompleteLinesOnly) {
  TempDir dir;
  fs::path file = dir.Write("p.log", "one\r\ntwo\r\nthr");
  auto lines = ReadProgressLines(file, 0);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->text, "one\r\ntwo\r\n");
  EXPECT_EQ(lines->position, 10);
  lines = ReadProgressLines(file, 10);
  EXPECT_EQ(lines->text, "");
  EXPECT_EQ(lines->position, 10);
  // Appending "ee" completes "three". The next read yields "three\r\n", so the append ended the
  // line, moving the offset from 10 by 7 bytes to 17.
  AppendProgressX20(file, "ee");
  lines = ReadProgressLines(file, 10);
  EXPECT_EQ(lines->text, "three\r\n");
  EXPECT_EQ(lines->position, 17);
  // A file shorter than the offset is a new job's: from the start.
  lines = ReadProgressLines(file, 400);
  EXPECT_EQ(lines->position, 17);
  // A missing file yields an empty result rather than empty text.
  EXPECT_FALSE(ReadProgressLines(dir / "none.log", 0));
}

// A second TryAcquire fails while the first lock is held. After Release, a new holder succeeds.
TEST(ProgressFileTest, TheJobLockExcludesASecondHolderAndDiesWithItsHolder) {
  TempDir dir;
  JobLock a = JobLock::TryAcquire(dir / "x.lock");
  ASSERT_TRUE(a.Held());
  EXPECT_FALSE(JobLock::TryAcquire(dir / "x.lock").Held());
  a.Release();
  EXPECT_TRUE(JobLock::TryAcquire(dir / "x.lock").Held());
}

// init and check through the page, with the page's clock set by the test.
class BackupClockTest : public ::testing::Test {
 protected:
  // Each test gets a credentials file and a one-table database for the page to open.
  void SetUp() override {
    dir.Write("dorvan.ini", CredentialsText());
    MakeDb(dir / "shop.db", "create table t(id int)");
  }
  // The shift is added to the real current time and frozen into the request's clock, so a file's
  // age is simulated by moving the clock forward. Extra fields are encrypted with the default key,
  // as the page expects.
  std::string Run(const std::string& mode, std::chrono::seconds shift,
                  std::initializer_list<std::pair<std::string, std::string>> extra = {}) {
    auto r = MakeRequest(dir.path(), {{"mode", mode}, {"backup_dir", "b"}, {"workstation_id", "pc1"},
                                      {"backup_type", "incremental_backup"}},
                         "Data Source=" + (dir / "shop.db").string());
    for (const auto& [k, v] : extra) r.fields.emplace_back(k, EncryptX(v, kDefaultScrambleKey));
    auto now = std::chrono::system_clock::now() + shift;
    r.clock = [now] { return now; };
    return AfterPreamble(RunPage(r, PageKind::kEmbedded));
  }
  TempDir dir;
};

TEST_F(BackupClockTest, SixtySecondRulesOfInitAndCheck) {
  // With no progress file yet, check answers -1.
  EXPECT_EQ(Run("check_backup_progress", {}), "[result]\r\n-1");
  // Init creates the session log with one header line and answers with an empty last state.
  EXPECT_EQ(Run("init_backup_progress", {}), "[last incremental state]\r\n");
  EXPECT_EQ(dir.Read("b/backupsession_pc1.log"), "initializing backup type: incremental_backup\r\n");
  // A job that started and went silent: refused for the rest of its minute.
  EXPECT_EQ(Run("check_backup_progress", std::chrono::seconds(30)), "[result]\r\n30");
  EXPECT_EQ(Run("init_backup_progress", std::chrono::seconds(30)),
            "error: another backup is in progress. Please try in 30 seconds");
  // Silent for 61 seconds: dead, a new job may start.
  dir.Write("b/backupsession_pc1.cancel", "requesting cancel");
  dir.Write("b/backupsession_pc1.nextjob.ini", "...[job_id]\r\n...00003\r\n");
  // At 61 seconds the old job counts as dead. Init deletes the stale cancel request and echoes the
  // nextjob.ini text after its header.
  EXPECT_EQ(Run("init_backup_progress", std::chrono::seconds(61)),
            "[last incremental state]\r\n...[job_id]\r\n...00003\r\n");
  EXPECT_FALSE(fs::exists(dir / "b/backupsession_pc1.cancel"));
  // A job that ended is not pending whatever its age; check answers -2.
  AppendProgressX20(dir / "b/backupsession_pc1.log", "\r\n[finalization]\r\n<canceled>");
  EXPECT_EQ(Run("check_backup_progress", std::chrono::seconds(5)), "[result]\r\n-2");
  EXPECT_EQ(Run("init_backup_progress", std::chrono::seconds(1)).substr(0, 25), "[last incremental state]\r");
  // A live job holds its lock: refused however old its file looks, and said
  // to be running (its lock frees as soon as it ends, no wait is owed).
  JobLock live = JobLock::TryAcquire(dir / "b/backupsession_pc1.lock");
  ASSERT_TRUE(live.Held());
  const std::string running =
      "error: another backup is in progress. Its job is running; a new one may start as soon as it ends";
  EXPECT_EQ(Run("init_backup_progress", std::chrono::seconds(3600)), running);
  EXPECT_EQ(Run("backup_database", {}, {{"session_str", ""}}), running);
}

}  // namespace

namespace {

// Jobs of two workstations, and table backups, started while the clock stands
// still: each volume gets a name of its own, and a working file another job
// is writing stays as it is.
TEST(BackupVolumeNames, JobsInTheSameMillisecondKeepEveryVolume) {
  // The clock is frozen at one instant, so every job and table backup would otherwise get the same
  // stamped name.
  TempDir dir;
  dir.Write("dorvan.ini", CredentialsText());
  MakeDb(dir / "shop.db", "create table Orders (Id INTEGER PRIMARY KEY, Name text); insert into Orders values (1, 'a');");
  const auto now = std::chrono::system_clock::now();
  auto run = [&](const std::string& workstation, const std::string& mode,
                 std::initializer_list<std::pair<std::string, std::string>> extra) {
    auto r = MakeRequest(dir.path(), {{"mode", mode}, {"backup_dir", "b"}, {"workstation_id", workstation}},
                         "Data Source=" + (dir / "shop.db").string());
    for (const auto& [k, v] : extra) r.fields.emplace_back(k, EncryptX(v, kDefaultScrambleKey));
    r.clock = [now] { return now; };
    return AfterPreamble(RunPage(r, PageKind::kEmbedded));
  };
  const std::string stamp = FileStampText(now);
  const std::string job = "shop_CUSTOM_" + stamp, table = "shop_TABLE_Orders_" + stamp;
  // Another job's working file under the first name.
  dir.Write("b/" + job + ".db_bak.PART", "being written");
  for (const std::string workstation : {"pc1", "pc2"}) {
    // An accepted init of a custom job answers with empty text here.
    EXPECT_EQ(run(workstation, "init_backup_progress", {{"backup_type", "custom_backup"}}), "") << workstation;
    std::string answer =
        run(workstation, "backup_database",
            {{"session_str", "[job_type]\r\ncustom_backup\r\n[job_id]\r\n00004\r\n[container_tables]\r\nOrders\r\n"
                             "[Orders]\r\nId=0\r\n"}});
    EXPECT_EQ(answer.substr(0, 30), "\r\n\r\n[database_backup_CUSTOM]\r\n") << workstation << ": " << answer;
  }
  // Two backups of the same table in the same instant need the plain name and then "_2".
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run("pc1", "backup_table", {{"table_name", "Orders"}}), "") << i;

  std::vector<std::string> volumes;
  // extension() of "x.db_bak.PART" is ".PART", so working files are collected alongside finished
  // volumes.
  for (const auto& e : fs::directory_iterator(dir / "b"))
    if (e.path().extension() == ".db_bak" || e.path().extension() == ".PART") volumes.push_back(e.path().filename());
  std::sort(volumes.begin(), volumes.end());
  EXPECT_EQ(volumes, (std::vector<std::string>{job + ".db_bak.PART", job + "_2.db_bak", job + "_3.db_bak",
                                               table + ".db_bak", table + "_2.db_bak"}));
  EXPECT_EQ(dir.Read("b/" + job + ".db_bak.PART"), "being written");
  // Whole-job volumes carry the Orders section somewhere inside them, while table volumes start
  // with it.
  for (const std::string& name : {job + "_2.db_bak", job + "_3.db_bak"})
    EXPECT_NE(dir.Read("b/" + name).find("[Orders]\r\n"), std::string::npos) << name;
  for (const std::string& name : {table + ".db_bak", table + "_2.db_bak"})
    EXPECT_EQ(dir.Read("b/" + name).substr(0, 10), "[Orders]\r\n") << name;
}

// A job notes its working volume in its lock file; the next job of the
// workstation removes the one a crash left empty, and nothing else.
TEST_F(BackupClockTest, TheNextJobRemovesTheEmptyVolumeOfACrashedJob) {
  // The lock file here is written as plain text and never acquired. backup_database therefore
  // starts, reads the noted name, and removes that file only when it is empty and named as a job
  // volume.
  std::filesystem::create_directories(dir / "b");
  struct Case {
    const char* part;
    const char* bytes;
    bool removed;
  } cases[] = {
      {"shop_JOB=00000_crashed.db_bak.PART", "", true},
      {"shop_JOB=00000_canceled.db_bak.PART", "[export start date/time]", false},  // holds what was written
      {"notes.txt", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    dir.Write(std::string("b/") + c.part, c.bytes);
    dir.Write("b/other_JOB=00000_x.db_bak.PART", "");  // not noted: another job's
    // Simulates the note a crashed job leaves: the lock file's content is the name of its working
    // volume.
    dir.Write("b/backupsession_pc1.lock", c.part);
    const std::string answer = Run("backup_database", {}, {{"session_str", ""}});
    ASSERT_NE(answer.find("[database_backup]"), std::string::npos) << answer;
    EXPECT_EQ(std::filesystem::exists(dir / "b" / c.part), !c.removed);
    // An empty working file not named in the note belongs to another job and must survive.
    EXPECT_TRUE(std::filesystem::exists(dir / "b/other_JOB=00000_x.db_bak.PART"));
    // The job noted its own working file.
    const std::string noted = dir.Read("b/backupsession_pc1.lock");
    EXPECT_TRUE(StartsWith(noted, "shop_JOB=") && EndsWith(noted, ".db_bak.PART")) << noted;
  }
}

}  // namespace
