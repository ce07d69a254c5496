// Backup jobs through the real dorvan-gateway on SQLite files: a first and a
// second job and their volumes, progress and next-job files to the
// character; a volume downloaded in chunks; a cancel while a job runs; the
// refusals of names and offsets a client may send.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "gateway_page/request/answer_buffer.h"
#include "sqlite_file.h"
#include "support/gateway_process.h"
#include "support/page_post.h"
#include "support/shared_gateway.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/scramble.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;
namespace fs = std::filesystem;

namespace {

using Fields = PageFields;

// The answer after the preamble; an error answer, which has none, whole.
std::string AfterPreamble(const std::string& answer) {
  // Cuts after the first "<br>\r\n", which is 6 characters and ends the head ResultPage shows. An
  // answer without it comes back unchanged.
  auto p = answer.find("<br>\r\n");
  return p == std::string::npos ? answer : answer.substr(p + 6);
}

// The lines of a section of an answer: from "[name]" CR LF up to the next CR LF "[".
std::string Section(const std::string& text, const std::string& name) {
  // Skips the heading line, which is name.size() + 4 characters long ("[index]\r\n" is 9). The "+
  // 2" keeps the CR LF before the next heading, and doubled CR LFs are trimmed to one:
  // "[a]\r\nx\r\n\r\n[b]" gives "x\r\n". The last section runs to the end, and a missing one reads
  // "(missing)".
  auto p = text.find("[" + name + "]\r\n");
  if (p == std::string::npos) return "(missing)";
  p += name.size() + 4;
  auto end = text.find("\r\n[", p);
  std::string s = text.substr(p, end == std::string::npos ? std::string::npos : end - p + 2);
  while (EndsWith(s, "\r\n\r\n")) s.resize(s.size() - 2);
  return s;
}

// Debug messages carry the server's time: ".yyyy-MM-dd HH:mm:ss.fff: " becomes ".<time>: ".
std::string MaskTimes(const std::string& s) {
  // Matches a dot, a date, a time with milliseconds and ": ", so only stamps written in that shape
  // are masked.
  static const std::regex stamp(R"(\.\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: )");
  return std::regex_replace(s, stamp, ".<time>: ");
}

// gw is the gateway shared by this fixture's tests. Each test uses its own database file, and the
// listings below show only the volumes of the database asked about.
class BackupProcessTest : public SharedGateway<BackupProcessTest> {
 protected:
  // The whole answer of one request to the embedded page.
  static std::string PostRaw(const std::string& database, const std::string& mode, const Fields& fields) {
    // A transport failure is reported with the mode's name, but the test goes on with whatever
    // body came back.
    PageReply reply = PostToPage(gw->EmbeddedUrl(), mode, database, fields, 240);
    EXPECT_TRUE(reply.transportOk) << mode;
    return reply.body;
  }
  static std::string Post(const std::string& database, const std::string& mode, const Fields& fields) {
    return AfterPreamble(PostRaw(database, mode, fields));
  }
  // Paths are given absolute, then made relative to the page folder because dir().Read takes a
  // relative name.
  static std::string Read(const fs::path& p) { return gw->dir().Read(fs::relative(p, gw->folder()).string()); }
  // The names of a folder's files, in name order.
  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(gw->folder() / folder)) names.push_back(e.path().filename().string());
    // Sorted, so comparisons and index choices do not depend on the order in which the directory
    // lists its files.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(BackupProcessTest, FirstJobCopiesEveryKeyedTableAndTheSecondWhatChangedSince) {
  // Orders has an integer key and a date; Logs declares no key; Pairs has a two-column key and
  // Words a text key. The tab in Orders and the "error:" text in Logs show the escaping a volume
  // uses.
  MakeDb(gw->folder() / "shop.db",
         "create table Orders (Id INTEGER PRIMARY KEY, Name nvarchar(40), input_date datetime);"
         "create table Logs (id int, msg text);"
         "create table Pairs (a int, b int, primary key (a, b));"
         "create table Words (w nvarchar(10) primary key);"
         "insert into Orders values (-3, 'minus', '2024-01-01 10:00:00'), (0, 'zero', '2024-01-01 10:00:00'),"
         " (1, 'one', '2024-01-02 10:00:00'), (2, 'two' || char(9) || 'tab', '2024-01-03 10:00:00');"
         "insert into Logs values (1, 'a'), (2, 'error: b');"
         "insert into Pairs values (1, 1); insert into Words values ('x');");
  // A connection-string form of the database; later tests pass a bare file name instead.
  const std::string db = "Data Source=shop.db";
  const Fields where = {{"backup_dir", "backups"}, {"workstation_id", "pc-1"}, {"backup_type", "incremental_backup"}};

  // With no earlier job, the state section is empty.
  EXPECT_EQ(Post(db, "init_backup_progress", where), "[last incremental state]\r\n");
  // An empty session_str starts a first job.
  std::string answer = Post(db, "backup_database", {{"backup_dir", "backups"}, {"workstation_id", "pc-1"},
                                                    {"session_str", ""}});
  // The state the next job will need, each line marked "...": the job id, the highest key for Logs
  // and Orders, the latest input_date for Orders, and no_key for Pairs and Words.
  const std::string next1 =
      "...[job_id]\r\n...00000\r\n...[Logs]\r\n...id=2\r\n...[Orders]\r\n...Id=2\r\n"
      "...input_date=2024-01-03 10:00:00.000\r\n...[Pairs]\r\n...no_key\r\n...[Words]\r\n...no_key\r\n";
  auto listing = Post(db, "get_db_backups", {{"backup_dir", "backups"}});
  std::smatch m;
  // The listing has a single line, the volume's name and its size; the name starts with the
  // database name and the first job's number.
  ASSERT_TRUE(std::regex_match(listing, m, std::regex("\r\n\\[backup_files\\]\r\n(shop_JOB=00000_[0-9 _-]+\\.db_bak)\\|(\\d+)\r\n")))
      << listing;
  const std::string volume1Name = m[1];
  const fs::path volume1 = gw->folder() / "backups" / volume1Name;
  EXPECT_EQ(MaskTimes(answer), "\r\n\r\n[database_backup]\r\n\r\n[table1]\r\n" +
                                   gateway::OneCellTable("exported ok. fn=" + volume1.string()) + next1 +
                                   "\r\n[debug messages]\r\n.<time>: starting: BackupDatabaseEx\r\n"
                                   ".<time>: finished: BackupDatabaseEx\r\n");

  const std::string v1 = Read(volume1);
  EXPECT_EQ(std::to_string(v1.size()), std::string(m[2]));
  const std::string ordersHeader = "Id:int:4\tName:nvarchar:40\tinput_date:datetime:8";
  // The start time is copied from the volume itself, the 23 characters after the 26-character
  // heading line, because it cannot be known in advance. Pairs and Words are listed but copied as
  // "0 .. 0", with no rows, and the index counts rows per section.
  std::string expected =
      "[export start date/time]\r\n" + v1.substr(26, 23) + "\r\n\r\n[job id]\r\n00000\r\n\r\n"
      "[list of tables]\r\nLogs\r\nOrders\r\nPairs\r\nWords\r\n\r\n\r\n"
      "[table details]\r\nLogs: none .. 2\r\nOrders: none .. 2\r\nPairs: 0 .. 0\r\nWords: 0 .. 0\r\n\r\n"
      "[table.field: from .. to]\r\n...[Logs].id: >none .. <=2\r\n...[Orders].Id: >none .. <=2\r\n"
      "...[Orders].input_date: 1900-1-1 00:00:00 .. 2024-01-03 10:00:00.000\n\r\n"
      "[Logs]\r\nid:int:4\tmsg:ntext:1073741823\r\n//id: none..2\r\n1\ta\r\n2\t<error :> b\r\n\r\n"
      "[Orders]\r\n" + ordersHeader + "\r\n//Id: none..2\r\n"
      "-3\tminus\t2024-01-01 10:00:00\r\n0\tzero\t2024-01-01 10:00:00\r\n"
      "1\tone\t2024-01-02 10:00:00\r\n2\ttwo<dorvan:tab>tab\t2024-01-03 10:00:00\r\n\r\n"
      "[Orders..updates]\r\n" + ordersHeader + "\r\n//input_date: 1900-1-1 00:00:00..2024-01-03 10:00:00.000\r\n\r\n"
      "\r\n[next_session_info]\r\n" + next1 + "\r\n\r\n[index]\r\nLogs|2\r\nOrders|4\r\n\r\n";
  EXPECT_EQ(v1, expected);

  EXPECT_EQ(Read(gw->folder() / "backups/backupsession_pc-1.nextjob.ini"), next1);
  // A finished job reports -2 here, while the running job in the cancel test reports a small age
  // of zero or more.
  EXPECT_EQ(Post(db, "check_backup_progress", where), "[result]\r\n-2");
  // Position 0 asks for the whole log, so the answer carries the file complete.
  std::string progress = Post(db, "get_backup_progress", {{"backup_dir", "backups"}, {"workstation_id", "pc-1"},
                                                          {"backup_type", "incremental_backup"},
                                                          {"stream_position", "0"}});
  const std::string progressText =
      "initializing backup type: incremental_backup\r\ninitializing\r\n"
      "backing up table: Logs\r\nbacking up table: Orders\r\n...processing updates for table: Orders\r\n"
      "backing up table: Pairs\r\nbacking up table: Words\r\n"
      "\r\n[progress details]\r\n\r\ntable: Logs\r\n.id:none..2\r\ntable: Orders\r\n.Id:none..2\r\n"
      "input_date:1900-1-1 00:00:00..2024-01-03 10:00:00.000\r\ntable: Pairs\r\n. ...SKIPPED\r\n"
      "table: Words\r\n. ...SKIPPED\r\n\r\n"
      "\r\n\r\n[database_backup]\r\n" + next1 + "\r\n"
      "\r\n[debug messages]\r\n.<time>: starting: BackupDatabaseEx\r\n.<time>: finished: BackupDatabaseEx\r\n"
      ".<time>: finalizing\r\n"
      "\r\n[finalization]\r\n<completed>\r\n";
  const std::string progressFile = Read(gw->folder() / "backups/backupsession_pc-1.log");
  EXPECT_EQ(MaskTimes(progressFile), progressText);
  // The answer is the log followed by its size as the new position, so a client sending that
  // position back gets only text written after it.
  EXPECT_EQ(progress, "\r\n[progress]\r\n" + progressFile + "\r\n[stream_position]\r\n" +
                          std::to_string(progressFile.size()) + "\r\n");

  // Rows added since, and rows of earlier jobs whose update field moved on.
  MakeDb(gw->folder() / "shop.db",
         "insert into Orders values (3, 'three', '2024-01-04 10:00:00');"
         "update Orders set input_date = '2024-01-05 10:00:00' where Id = 1;"
         "update Orders set input_date = '2024-01-06 10:00:00' where Id = -3;"
         "insert into Logs values (3, 'c');");
  // The state saved by the first job now comes back.
  EXPECT_EQ(Post(db, "init_backup_progress", where), "[last incremental state]\r\n" + next1);
  // The client sends the state without its "..." marks.
  answer = Post(db, "backup_database", {{"backup_dir", "backups"}, {"workstation_id", "pc-1"},
                                        {"session_str", ReplaceAll(next1, "...", "")}});
  // The second job's state: job 00001, keys up to 3 and the newest date.
  const std::string next2 =
      "...[job_id]\r\n...00001\r\n...[Logs]\r\n...id=3\r\n...[Orders]\r\n...Id=3\r\n"
      "...input_date=2024-01-06 10:00:00.000\r\n...[Pairs]\r\n...no_key\r\n...[Words]\r\n...no_key\r\n";
  // The new state follows the table directly in the answer.
  EXPECT_NE(answer.find("</table>" + next2), std::string::npos) << answer;
  std::string volume2Name;
  // The second job's volume is found by its prefix; Files is sorted, so if several matched, the
  // last in name order would win.
  for (const auto& name : Files("backups"))
    if (StartsWith(name, "shop_JOB=00001_")) volume2Name = name;
  const std::string v2 = Read(gw->folder() / "backups" / volume2Name);
  // Only rows above the earlier highest key, up to the new highest, are copied; with 2..3 that is
  // row 3 alone.
  EXPECT_EQ(Section(v2, "Logs"), "id:int:4\tmsg:ntext:1073741823\r\n//id: 2..3\r\n3\tc\r\n");
  // Dates as the database holds them (a copy made from the volume answers as its source does).
  EXPECT_EQ(Section(v2, "Orders"), ordersHeader + "\r\n//Id: 2..3\r\n3\tthree\t2024-01-04 10:00:00\r\n");
  // Rows whose input_date moved past the earlier latest date are copied again, even though their
  // keys (-3 and 1) are below the earlier highest key.
  EXPECT_EQ(Section(v2, "Orders..updates"),
            ordersHeader + "\r\n//input_date: 2024-01-03 10:00:00.000..2024-01-06 10:00:00.000\r\n"
                           "-3\tminus\t2024-01-06 10:00:00\r\n1\tone\t2024-01-05 10:00:00\r\n");
  // Row counts per section, including the updates section.
  EXPECT_EQ(Section(v2, "index"), "Logs|1\r\nOrders|1\r\nOrders..updates|2\r\n");
  EXPECT_EQ(Read(gw->folder() / "backups/backupsession_pc-1.nextjob.ini"), next2);

  // A read-only scan reports the highest values and touches no file.
  const auto before = Files("backups");
  const std::string progressBefore = Read(gw->folder() / "backups/backupsession_pc-1.log");
  // skip_table on Words gives no_action_taken and leaves the scan otherwise the same. The checks
  // after it show that no file was added and the log did not change.
  EXPECT_EQ(MaskTimes(Post(db, "backup_database", {{"backup_dir", "backups"}, {"workstation_id", "pc-1"},
                                                  {"session_str", "[Words]\r\nskip_table\r\n"}, {"readonly", "1"}})),
            "\r\n\r\n[database_backup_READ_ONLY]\r\n...[max_values]\r\n...[Logs]\r\n...id=3\r\n...[Orders]\r\n"
            "...Id=3\r\n...input_date=2024-01-06 10:00:00.000\r\n...[Pairs]\r\n...no_key\r\n"
            "...[Words]\r\n...no_action_taken\r\n"
            "...skip_table\r\n\r\n[debug messages]\r\n.<time>: starting: BackupDatabaseEx\r\n"
            ".<time>: finished: BackupDatabaseEx\r\n");
  EXPECT_EQ(Files("backups"), before);
  EXPECT_EQ(Read(gw->folder() / "backups/backupsession_pc-1.log"), progressBefore);
}

TEST_F(BackupProcessTest, CustomJobCopiesItsTablesWithItsOwnFiles) {
  MakeDb(gw->folder() / "cust.db",
         "create table Orders (Id INTEGER PRIMARY KEY, Name text);"
         "insert into Orders values (1, 'a'), (2, 'b'), (3, 'c');");
  // A bare file name as the database.
  const std::string db = "cust.db";
  // The nextjob file for job 00004 is written first; after the custom job it is still unchanged.
  gw->dir().Write("custom/backupsession_pc.nextjob.ini", "...[job_id]\r\n...00004\r\n");
  EXPECT_EQ(Post(db, "init_backup_progress", {{"backup_dir", "custom"}, {"workstation_id", "pc"},
                                              {"backup_type", "custom_backup"}}),
            "");
  // The session names a real table and one that does not exist, each with a starting state.
  std::string answer = Post(db, "backup_database",
                            {{"backup_dir", "custom"}, {"workstation_id", "pc"},
                             {"session_str", "[job_type]\r\ncustom_backup\r\n[job_id]\r\n00004\r\n"
                                             "[container_tables]\r\nOrders\r\nNope\r\n[Orders]\r\nId=1\r\n"
                                             "[Nope]\r\nid=9\r\n"}});
  // A table that cannot be read keeps its state; the custom job has no job id lines.
  EXPECT_EQ(answer.substr(0, answer.find("\r\n[debug messages]")),
            "\r\n\r\n[database_backup_CUSTOM]\r\n...[Orders]\r\n...Id=3\r\n...[Nope]\r\n...id=9\r\n");
  // A custom job leaves its own lock and log files, named after the job type and workstation, next
  // to the untouched nextjob file and a volume marked CUSTOM.
  std::vector<std::string> files = Files("custom");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], "backupsession_pc.nextjob.ini");
  EXPECT_TRUE(std::regex_match(files[1], std::regex("cust_CUSTOM_[0-9 _-]+\\.db_bak"))) << files[1];
  EXPECT_EQ(files[2], "custom_pc.lock");
  EXPECT_EQ(files[3], "custom_pc.log");
  const std::string volume = Read(gw->folder() / "custom" / files[1]);
  // The volume's job id is 00000, although the session said 00004.
  EXPECT_NE(volume.find("[job id]\r\n00000\r\n"), std::string::npos);
  // The range 1..3 leaves out row 1: the lower bound is excluded.
  EXPECT_EQ(Section(volume, "Orders"), "Id:int:4\tName:ntext:1073741823\r\n//Id: 1..3\r\n2\tb\r\n3\tc\r\n");
  EXPECT_EQ(Read(gw->folder() / "custom/backupsession_pc.nextjob.ini"), "...[job_id]\r\n...00004\r\n");
  EXPECT_TRUE(EndsWith(Read(gw->folder() / "custom/custom_pc.log"), "\r\n[finalization]\r\n<completed>\r\n"));
}

TEST_F(BackupProcessTest, AVolumeDownloadsInChunksByteForByte) {
  // 1300 rows, each with 2000 hex characters from 1000 random bytes, make about 2,600,000 bytes of
  // volume, inside the bounds asserted below.
  MakeDb(gw->folder() / "big.db",
         "create table Big (id integer primary key, t text);"
         "with recursive n(x) as (select 1 union all select x + 1 from n where x < 1300)"
         " insert into Big select x, hex(randomblob(1000)) from n;");
  const std::string db = "big.db";
  EXPECT_EQ(Post(db, "init_backup_progress", {{"backup_dir", "backups"}, {"workstation_id", "dl"}}),
            "[last incremental state]\r\n");
  ASSERT_NE(Post(db, "backup_database", {{"backup_dir", "backups"}, {"workstation_id", "dl"}, {"session_str", ""}})
                .find("[database_backup]"),
            std::string::npos);
  // Only this database's volumes are listed.
  std::string listing = Post(db, "get_db_backups", {{"backup_dir", "backups"}});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(listing, m, std::regex("\r\n\\[backup_files\\]\r\n(big_JOB=00000_[^|]+)\\|(\\d+)\r\n")))
      << listing;
  const std::string fn = m[1];
  const std::string onDisk = Read(gw->folder() / "backups" / fn);
  const long long total = static_cast<long long>(onDisk.size());
  ASSERT_GT(total, 2500000);
  ASSERT_LT(total, 3000000);

  std::string joined;
  long long offset = 0;
  // 5000000 bytes are asked for, but each answer carries at most 1,000,000, so three requests
  // start at 0, 1,000,000 and 2,000,000. n = min(1000000, total − offset), so the last request
  // takes what is left, such as 600,000 of 2,600,000.
  for (long long expectedOffset : {0LL, 1000000LL, 2000000LL}) {
    ASSERT_EQ(offset, expectedOffset);
    std::string a = Post(db, "download_backup_file", {{"backup_dir", "backups"}, {"fn", fn},
                                                       {"resume_from", std::to_string(offset)},
                                                       {"chunk_size", "5000000"}});
    const long long n = std::min(1000000LL, total - offset);
    const std::string head = "\r\n[total_file_size]\r\n" + std::to_string(total) + "\r\n\r\n[resume_from]\r\n" +
                             std::to_string(offset) + "\r\n[bytes_read]\r\n" + std::to_string(n) +
                             "\r\n[next_resume_from]\r\n" + std::to_string(offset + n) + "\r\n[chunk]\r\n";
    ASSERT_EQ(a.substr(0, head.size()), head);
    std::string hex = a.substr(head.size());
    // Exactly two uppercase hex digits per byte.
    ASSERT_EQ(static_cast<long long>(hex.size()), 2 * n);
    for (size_t i = 0; i < hex.size(); i += 2) joined.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    offset += n;
  }
  EXPECT_EQ(offset, total);
  EXPECT_TRUE(joined == onDisk);
  // Starting 5 bytes past the end is not an error: bytes_read is 0, next_resume_from repeats the
  // offset sent, and the chunk is empty.
  EXPECT_EQ(Post(db, "download_backup_file", {{"backup_dir", "backups"}, {"fn", fn}, {"resume_from", std::to_string(total + 5)}}),
            "\r\n[total_file_size]\r\n" + std::to_string(total) + "\r\n\r\n[resume_from]\r\n" +
                std::to_string(total + 5) + "\r\n[bytes_read]\r\n0\r\n[next_resume_from]\r\n" +
                std::to_string(total + 5) + "\r\n[chunk]\r\n");
}

TEST_F(BackupProcessTest, RefusalsOfNamesFoldersAndOffsets) {
  MakeDb(gw->folder() / "r.db", "create table t (id int)");
  // Three names in volume form, one that is not, and a .PART file still being written. The listing
  // shows only the three, with sizes 1, 6 and 2, the lengths of their contents.
  gw->dir().Write("backups-r/r_JOB=00001_x.db_bak", "volume");
  gw->dir().Write("backups-r/r_CUSTOM_x.db_bak", "c");
  gw->dir().Write("backups-r/r_TABLE_t_x.db_bak", "tt");
  gw->dir().Write("backups-r/r_other.db_bak", "not a volume name");
  gw->dir().Write("backups-r/r_JOB=00002_x.db_bak.PART", "being written");
  const std::string db = "r.db";
  // A backup_dir with a leading ".\" and a backslash is accepted.
  const Fields dir = {{"backup_dir", ".\\backups-r"}};
  EXPECT_EQ(Post(db, "get_db_backups", dir),
            "\r\n[backup_files]\r\nr_CUSTOM_x.db_bak|1\r\nr_JOB=00001_x.db_bak|6\r\nr_TABLE_t_x.db_bak|2\r\n");
  // A folder beside the page's may be named; it need not exist.
  EXPECT_EQ(Post(db, "get_db_backups", {{"backup_dir", "..\\nothing-here"}}), "\r\n[backup_files]\r\n");

  struct Case {
    std::string mode;
    Fields fields;
    std::string answer;
  };
  // Folders more than one level up and absolute folders are refused. So are fn values with path
  // parts or a .PART suffix, a missing file, offsets or positions that are not plain integers or
  // are negative, and session states whose values cannot be parsed or name unknown columns.
  const Case cases[] = {
      {"get_db_backups", {{"backup_dir", "..\\..\\x"}},
       "error: backup_dir names no backup folder this page may use: ..\\..\\x"},
      {"init_backup_progress", {{"backup_dir", "C:\\backups"}},
       "error: backup_dir names no backup folder this page may use: C:\\backups"},
      {"download_backup_file", {{"backup_dir", "backups-r"}, {"fn", "..\\dorvan.ini"}},
       "error: fn must be the plain name of a backup file (*.db_bak): ..\\dorvan.ini"},
      {"download_backup_file", {{"backup_dir", "backups-r"}, {"fn", "/etc/passwd"}},
       "error: fn must be the plain name of a backup file (*.db_bak): /etc/passwd"},
      {"download_backup_file", {{"backup_dir", "backups-r"}, {"fn", "r_JOB=00002_x.db_bak.PART"}},
       "error: fn must be the plain name of a backup file (*.db_bak): r_JOB=00002_x.db_bak.PART"},
      {"download_backup_file", {{"backup_dir", "backups-r"}, {"fn", "missing.db_bak"}},
       "error: backup file not found: missing.db_bak"},
      {"download_backup_file", {{"backup_dir", "backups-r"}, {"fn", "r_CUSTOM_x.db_bak"}, {"resume_from", "1e3"}},
       "error: resume_from is not a number: 1e3"},
      {"download_backup_file", {{"backup_dir", "backups-r"}, {"fn", "r_CUSTOM_x.db_bak"}, {"resume_from", "-1"}},
       "error: resume_from must not be negative: -1"},
      {"get_backup_progress", {{"backup_dir", "backups-r"}, {"stream_position", "x"}},
       "error: stream_position is not a number: x"},
      {"backup_database", {{"backup_dir", "backups-r"}, {"workstation_id", "w"}, {"session_str", "[t]\r\nid=1 or 2"}},
       "error: table first field format incorrect. could not parse integer: 1 or 2, table=t"},
      {"backup_database", {{"backup_dir", "backups-r"}, {"workstation_id", "w"}, {"session_str", "[t]\r\nnope=1"}},
       "error: while parsing field [t].[nope]. Error message=no such column in the table"},
  };
  // Error answers have no preamble, so each one is compared whole.
  for (const auto& c : cases) EXPECT_EQ(Post(db, c.mode, c.fields), c.answer) << c.mode;
  // The progress of a workstation without a job: no sections at all.
  EXPECT_EQ(Post(db, "get_backup_progress", {{"backup_dir", "backups-r"}, {"workstation_id", "nobody"}}), "");
}

TEST_F(BackupProcessTest, SingleTableBackupWithACondition) {
  MakeDb(gw->folder() / "one.db",
         "create table [Or'ders] (Id integer primary key, Name text);"
         "insert into [Or'ders] values (1, 'a'), (2, 'b'), (3, 'c');");
  // The condition's line break is written as "<br>" in the volume, and only row 2 meets it. An
  // empty answer means success.
  EXPECT_EQ(Post("one.db", "backup_table",
                 {{"backup_dir", "tables"}, {"table_name", "Or'ders"}, {"sql_condition", " Id >= 2\r\nand Id < 3 "}}),
            "");
  auto files = Files("tables");
  ASSERT_EQ(files.size(), 1u);
  // The file name keeps the table name with its quote.
  EXPECT_TRUE(std::regex_match(files[0], std::regex("one_TABLE_Or'ders_[0-9 _-]+\\.db_bak"))) << files[0];
  EXPECT_EQ(Read(gw->folder() / "tables" / files[0]),
            "[Or'ders]\r\nId:int:4\tName:ntext:1073741823\r\n//condition:  where Id >= 2<br>and Id < 3\r\n2\tb\r\n\r\n");
}

// The volume text of every kind of value, against a volume kept in
// data/every_type.db_bak: numbers as SQLite writes them, NULLs and empty texts
// apart, texts with tabs, line breaks and markers, binary values, dates of
// every form as stored, bits.
TEST_F(BackupProcessTest, AVolumeOfEveryKindOfValueStaysByteForByte) {
  // Row 1 is all NULL and row 2 is zeros and empty values; rows 3 to 5 hold edge values; rows 6 to
  // 3000 are generated to spread numbers over many magnitudes.
  MakeDb(gw->folder() / "every.db",
         "create table [Every Type] (Id integer primary key, i int, big bigint, r float, re real,"
         " dec decimal(18,4), num numeric, s nvarchar(50), t text, b blob, vb varbinary(16), dt datetime,"
         " d date, dt2 datetime2, sdt smalldatetime, bt bit, ts timestamp, u uniqueidentifier, m money, anything);"
         "insert into [Every Type] (Id) values (1);"
         "insert into [Every Type] values (2, 0, 0, 0.0, -0.0, 0, 0, '', '', x'', x'', '', '', '', '', 0, x'', '', 0, 0);"
         "insert into [Every Type] values (3, -2147483648, 9223372036854775807, 1e15, 1e16, 123456789012345678,"
         " -9223372036854775808, 'a' || char(9) || 'b', 'line1' || char(13, 10) || 'line2' || char(10) || 'x' || char(13),"
         " x'00ff10', x'DEADBEEF', '2024-01-02 03:04:05', '2024-01-02', '2024-01-02T03:04:05.1234567',"
         " '2024-01-02 03:04', 1, x'0000000000000FA1', 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', 12.3456, 'free');"
         "insert into [Every Type] values (4, 1.5, 2.5e-7, 9.999999999999999e14, 0.1 + 0.2, 1e-5, 0.0001,"
         " 'error: and warning: and time 10:30 <b>', 'Zo' || char(235) || ' ' || char(10003), x'41', 'text in binary',"
         " 'not a date', '2024-13-45', '2024-01-02 03:04:05.9', '1999-12-31 23:59:59', 'false', 'text', 'x', -0.5, 1e300 * 10);"
         "insert into [Every Type] values (5, '12', '-0', 1.5e300, 2.2250738585072014e-308, 4.9e-324, 9007199254740993.0,"
         " 'warning:', 'error:error:', null, null, '2024-01-02 03:04:05.123', null, '2024-01-02 03:04:05', null, 2, null,"
         " null, -1e300 * 10, 100.0);"
         "with recursive n(x) as (select 6 union all select x + 1 from n where x < 3000)"
         " insert into [Every Type] (Id, i, big, r, re, dec, num, s, bt, m, anything) select x, x * 7 - 10000,"
         " x * 100003 * 100003,"
         " (x * 1.0 / 7) * (case x % 6 when 0 then 1e-7 when 1 then 1e15 when 2 then 1e22 when 3 then 1"
         " when 4 then 1e-300 else 123.0 end), x * 0.1, x * 1.25 / 3, -x * 123456.789, 'name ' || x,"
         " x % 3, x / 3.0 + 0.005, case when x % 2 then x * 1e14 / 3 else 1.0 / x end from n;");
  ASSERT_EQ(Post("every.db", "backup_table", {{"backup_dir", "every"}, {"table_name", "Every Type"}}), "");
  auto files = Files("every");
  ASSERT_EQ(files.size(), 1u);
  const std::string volume = Read(gw->folder() / "every" / files[0]);
  const std::string expected = ReadFileBytes(fs::path(DORVAN_GATEWAY_TEST_DATA) / "every_type.db_bak");
  // When the volume differs, it is written to the test temp folder so it can be compared with the
  // kept one; ADD_FAILURE marks the test failed without stopping it.
  if (volume != expected) {
    const fs::path kept = fs::path(::testing::TempDir()) / "every_type.db_bak";
    WriteFileBytes(kept, volume);
    ADD_FAILURE() << "the volume differs from data/every_type.db_bak; it is kept at " << kept;
  }
}

TEST_F(BackupProcessTest, ACancelDuringAJobEndsItAndKeepsTheNextJobFile) {
  // 300000 rows of 80-character zero-padded text keep the job running long enough to be watched
  // and canceled.
  MakeDb(gw->folder() / "long.db",
         "create table L (id integer primary key, v text);"
         "with recursive n(x) as (select 1 union all select x + 1 from n where x < 300000)"
         " insert into L select x, printf('%.80d', x) from n;");
  const std::string db = "long.db";
  const Fields where = {{"backup_dir", "backups"}, {"workstation_id", "cx"}, {"backup_type", "incremental_backup"}};
  gw->dir().Write("backups/backupsession_cx.nextjob.ini", "...[job_id]\r\n...00007\r\n");
  ASSERT_EQ(Post(db, "init_backup_progress", where), "[last incremental state]\r\n...[job_id]\r\n...00007\r\n");

  std::string jobAnswer;
  // Runs on its own thread because the request returns only when the job has ended.
  std::thread job([&] {
    jobAnswer = PostRaw(db, "backup_database", {{"backup_dir", "backups"}, {"workstation_id", "cx"},
                                                {"session_str", "[job_id]\r\n00007\r\n"}});
  });
  // Progress requests are served while the job runs.
  std::string seen;
  long long position = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Each request sends the last position, so it returns only new text, which is added to `seen`.
  // Polling stops once row 500 has been reported or two minutes have passed.
  while (seen.find("processing row: 500\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    Fields f = where;
    f.emplace_back("stream_position", std::to_string(position));
    std::string a = Post(db, "get_backup_progress", f);
    auto from = a.find("[progress]\r\n"), to = a.find("\r\n[stream_position]");
    // 12 is the length of "[progress]\r\n", so the text starts just after that heading.
    if (from != std::string::npos && to != std::string::npos) seen += a.substr(from + 12, to - from - 12);
    long long p = 0;
    if (TryParseInt64(Trim(Section(a, "stream_position")), p)) position = p;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(seen.find("backing up table: L\r\nprocessing row: 500\r\n"), std::string::npos) << seen;
  // Starts at -100, so a failed parse fails the range check below.
  long long age = -100;
  TryParseInt64(Section(Post(db, "check_backup_progress", where), "result"), age);
  EXPECT_GE(age, 0);
  EXPECT_LE(age, 10);
  // One job per workstation and type.
  const std::string running =
      "error: another backup is in progress. Its job is running; a new one may start as soon as it ends";
  // While the job runs, a second init or backup for the same workstation and type is refused.
  EXPECT_EQ(Post(db, "init_backup_progress", where), running);
  EXPECT_EQ(Post(db, "backup_database", {{"backup_dir", "backups"}, {"workstation_id", "cx"}, {"session_str", ""}}),
            running);
  // The cancel answers empty; the join then waits for the job's request to return.
  EXPECT_EQ(Post(db, "cancel_backup", where), "");
  job.join();

  // The canceled job's answer is just the head, with the database name taken from the file.
  EXPECT_EQ(AfterPreamble(jobAnswer), "");
  EXPECT_NE(jobAnswer.find("[database]\r\nlong\r\n<br>\r\n"), std::string::npos);
  const std::string progress = Read(gw->folder() / "backups/backupsession_cx.log");
  EXPECT_TRUE(EndsWith(progress, "\r\n\r\n[finalization]\r\n<canceled>\r\n"))
      << progress.substr(progress.size() > 300 ? progress.size() - 300 : 0);
  EXPECT_EQ(progress.find("<completed>"), std::string::npos);
  // The cancel leaves the nextjob file as it was and removes the cancel file.
  EXPECT_EQ(Read(gw->folder() / "backups/backupsession_cx.nextjob.ini"), "...[job_id]\r\n...00007\r\n");
  EXPECT_FALSE(fs::exists(gw->folder() / "backups/backupsession_cx.cancel"));
  std::string part;
  for (const auto& name : Files("backups"))
    if (StartsWith(name, "long_")) part = name;
  // The half-written volume keeps its .PART suffix and the next job number, 00008, after 00007.
  EXPECT_TRUE(std::regex_match(part, std::regex("long_JOB=00008_[0-9 _-]+\\.db_bak\\.PART"))) << part;
  EXPECT_NE(Read(gw->folder() / "backups" / part).find("[L]\r\nid:int:4\tv:ntext:1073741823\r\n//id: none..300000\r\n1\t"),
            std::string::npos);
  // .PART files are not listed, so no volume shows.
  EXPECT_EQ(Post(db, "get_db_backups", {{"backup_dir", "backups"}}), "\r\n[backup_files]\r\n");
  EXPECT_EQ(Post(db, "check_backup_progress", where), "[result]\r\n-2");
}

// Two gateways on one backup root: an export one of them writes, the other
// serves for download, byte for byte.
TEST(SharedBackupRoot, AnExportOfOneGatewayDownloadsThroughAnother) {
  TempDir shared;
  // Both gateways get the same backup_root.
  const std::string config = "<?xml version=\"1.0\"?>\n<configuration><appSettings><add key=\"backup_root\" value=\"" +
                             shared.path().string() + "\"/></appSettings><connectionStrings/></configuration>\n";
  GatewayProcess writer(config), server(config);
  MakeDb(writer.folder() / "shop.db", "create table T(a, b); insert into T values (1, 'x'), (2, 'y');");
  MakeDb(server.folder() / "other.db", "create table U(c);");
  // The export is started through open_sql with a dorvan command; its answer names the file
  // written.
  const std::string exported = AfterPreamble(
      PostToPage(writer.EmbeddedUrl(), "open_sql", "Data Source=shop.db", {{"sql", "dorvan export_database local"}}).body);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(exported, m, std::regex("exported ok\\. fn=([^<]+)</table>"))) << exported;
  const fs::path file = m[1].str();
  // Exports are written to the exports folder under the shared root.
  EXPECT_EQ(file.parent_path(), shared.path() / "exports");
  const std::string onDisk = shared.Read("exports/" + file.filename().string());
  ASSERT_NE(onDisk.find("[T]\r\n"), std::string::npos) << onDisk;

  // The backup folder named from the other gateway's page folder.
  const std::string backupDir = "../" + shared.path().filename().string() + "/exports";
  // The relative name goes one level up from the serving gateway's page folder to the shared root,
  // the one level the refusal cases allow.
  const std::string a = AfterPreamble(PostToPage(server.EmbeddedUrl(), "download_backup_file", "Data Source=other.db",
                                                 {{"backup_dir", backupDir}, {"fn", file.filename().string()}})
                                          .body);
  const std::string head = "\r\n[total_file_size]\r\n" + std::to_string(onDisk.size());
  ASSERT_EQ(a.substr(0, head.size()), head) << a;
  const auto chunk = a.find("[chunk]\r\n");
  ASSERT_NE(chunk, std::string::npos);
  std::string joined;
  const std::string hex = a.substr(chunk + 9);
  // No chunk_size is sent, so the small file is expected whole in one answer; the pair loop
  // ignores an odd trailing character.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) joined.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  EXPECT_TRUE(joined == onDisk);
}

}  // namespace
