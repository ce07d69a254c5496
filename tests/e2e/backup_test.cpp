// Backups through the real gateway: jobs run by dorvan-cli, a job cancelled
// while a background worker waits for it, and downloads that arrive byte for
// byte, also across a restart of the gateway. A gateway without the backup
// modes skips these tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e_support.h"
#include "gateway_client/session_work.h"
#include "util/files.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan::e2e {
namespace {

namespace fs = std::filesystem;

// A loopback port that is free now.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Bytes of every value, so that a chunk in the wrong place shows.
std::string VolumeBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 997) & 0xFF);
  return s;
}

// The first cells of the rows of one section of a volume (its header and
// "//" comments left out).
std::vector<std::string> KeysOfSection(const std::string& volume, const std::string& section) {
  std::vector<std::string> keys;
  auto lines = GetSectionLines(SplitTextLines(volume), section);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (StartsWith(lines[i], "//")) continue;
    keys.push_back(lines[i].substr(0, lines[i].find('\t')));
  }
  return keys;
}

class BackupTest : public GatewaySuite {
 protected:
  static constexpr const char* kDir = "backups";

  void SetUp() override {
    fs::create_directories(BackupFolder());
    probe_ = MakeDatabase("probe.db", "create table P (id integer primary key);");
    TGatewaySession session;
    Connect(session, probe_, &notifier);
    std::string answer, failure;
    try {
      answer = session.ListBackupFiles(kDir);
    } catch (const TGatewayError& e) {
      failure = e.what();
    }
    const bool unknown = (!answer.empty() && !Contains(answer, "[backup_files]")) ||
                         Contains(ToLower(failure), "unknown mode");
    if (unknown) GTEST_SKIP() << "the gateway has no backup modes yet";
  }
  static fs::path BackupFolder() { return Gateway().folder() / kDir; }
  // The volumes of the database in the backup folder, oldest first.
  static std::vector<std::string> Volumes(const std::string& database) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(BackupFolder())) {
      std::string name = e.path().filename().string();
      if (StartsWith(name, database + "_") && EndsWith(name, ".db_bak")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string probe_;
  test::RecordingNotifier notifier;
};

TEST_F(BackupTest, IncrementalJobsThroughTheCliCopyOnlyWhatIsNew) {
  const std::string db = MakeDatabase("jobs.db",
                                      "create table Items (id integer primary key, name text, updated_dt datetime);"
                                      "insert into Items values (1, 'a', '2024-01-01 10:00:00');"
                                      "insert into Items values (2, 'b', '2024-01-02 10:00:00');"
                                      "insert into Items values (3, 'c', '2024-01-03 10:00:00');");
  ASSERT_EQ(Cli(db, {"init_backup_progress", kDir, "ws-cli", "incremental"}).exitCode, 0);
  Gateway().dir().Write("empty.session", "");
  CliResult first = Cli(db, {"backup_database", kDir, "ws-cli", (Gateway().folder() / "empty.session").string()});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(StartsWith(first.out, "[database_backup]")) << first.out;
  EXPECT_TRUE(Contains(first.out, "...[Items]\r\n...id=3\r\n")) << first.out;
  ASSERT_EQ(Volumes("jobs").size(), 1u);
  EXPECT_EQ(KeysOfSection(ReadFileBytes(BackupFolder() / Volumes("jobs")[0]), "Items"),
            (std::vector<std::string>{"1", "2", "3"}));

  CliResult check = Cli(db, {"check_backup_progress", kDir, "ws-cli", "incremental"});
  EXPECT_EQ(check.out, "-2\n");
  CliResult progress = Cli(db, {"get_backup_progress", kDir, "ws-cli", "incremental"});
  EXPECT_TRUE(Contains(progress.out, "<completed>")) << progress.out;

  // Two rows added, one updated: the next job copies those three.
  SqliteExec(db, "insert into Items values (4, 'd', '2024-01-04 10:00:00');"
                 "insert into Items values (5, 'e', '2024-01-05 10:00:00');"
                 "update Items set updated_dt = '2024-02-01 10:00:00' where id = 1;");
  std::string next;
  for (const auto& line : SplitTextLines(first.out)) {
    if (StartsWith(line, "...")) next += line + "\r\n";
  }
  Gateway().dir().Write("next.session", next);
  ASSERT_EQ(Cli(db, {"init_backup_progress", kDir, "ws-cli", "incremental"}).exitCode, 0);
  CliResult second = Cli(db, {"backup_database", kDir, "ws-cli", (Gateway().folder() / "next.session").string()});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_TRUE(Contains(second.out, "...id=5\r\n")) << second.out;
  ASSERT_EQ(Volumes("jobs").size(), 2u);
  const std::string volume = ReadFileBytes(BackupFolder() / Volumes("jobs")[1]);
  EXPECT_EQ(KeysOfSection(volume, "Items"), (std::vector<std::string>{"4", "5"})) << volume;
  EXPECT_EQ(KeysOfSection(volume, "Items..updates"), std::vector<std::string>{"1"}) << volume;

  // The listing, and a single-table backup.
  CliResult table = Cli(db, {"backup_table", kDir, "Items", "id > 3"});
  EXPECT_EQ(table.out, "ok\n") << table.err;
  CliResult listed = Cli(db, {"get_db_backups", kDir});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(SplitTextLines(listed.out).size(), 3u) << listed.out;
}

TEST_F(BackupTest, ACancelledJobEndsItsProgressAndKeepsTheNextJobState) {
  const std::string db = MakeDatabase("cancel.db", "create table Small (id integer primary key, v text);"
                                                   "insert into Small values (1, 'x');");
  TQueueDispatcher ui;
  TWorkers workers(ui);
  // A full job (no session text) on a worker with a session of its own.
  auto startJob = [&](TResultHandlers<std::string> handlers) {
    auto session = std::make_shared<TGatewaySession>();
    Connect(*session, db, &notifier);
    return StartSessionWork(
        workers, "backup job", session,
        [](TGatewaySession& s) { return s.RunDatabaseBackup(kDir, "", "ws-worker"); }, std::move(handlers));
  };
  TGatewaySession control;
  Connect(control, db, &notifier);
  // The progress lines since the last read, empty when the read failed.
  auto readProgress = [&] {
    try {
      control.ReadBackupProgress(kDir, "ws-worker", false);
      return control.BackupProgressText();
    } catch (const TGatewayError&) {
      return std::string();
    }
  };
  ASSERT_NO_THROW(control.OpenBackupProgress(kDir, "ws-worker", false));
  std::string firstAnswer;
  TResultHandlers<std::string> first;
  first.OnDone = [&](std::string answer) { firstAnswer = std::move(answer); };
  ASSERT_TRUE(workers.Wait(*startJob(std::move(first))));
  ASSERT_TRUE(Contains(firstAnswer, "[database_backup]")) << firstAnswer;
  const fs::path nextJob = BackupFolder() / "backupsession_ws-worker.nextjob.ini";
  const std::string stateBefore = ReadFileBytes(nextJob);
  ASSERT_FALSE(stateBefore.empty());

  // A table long enough to cancel the job while it copies.
  SqliteExec(db, "create table Big (id integer primary key, v text);"
                 "with recursive n(i) as (select 1 union all select i + 1 from n where i < 400000) "
                 "insert into Big select i, 'row ' || i from n;");
  ASSERT_NO_THROW(control.OpenBackupProgress(kDir, "ws-worker", false));
  bool finished = false;
  TResultHandlers<std::string> second;
  second.OnEnded = [&] { finished = true; };
  startJob(std::move(second));
  std::string progress;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Contains(progress, "processing row:") && std::chrono::steady_clock::now() < deadline) {
    ui.ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string lines = readProgress();
    if (!lines.empty()) progress += lines + "\r\n";
  }
  ASSERT_TRUE(Contains(progress, "processing row:")) << progress;
  EXPECT_NO_THROW(control.CancelBackupJob(kDir, "ws-worker", false));
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    ui.ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(finished);

  progress += readProgress();
  EXPECT_TRUE(EndsWith(Trim(progress), "[finalization]\r\n<canceled>")) << progress;
  EXPECT_EQ(ReadFileBytes(nextJob), stateBefore);
  bool partLeft = false;
  for (const auto& e : fs::directory_iterator(BackupFolder())) {
    partLeft = partLeft || (StartsWith(e.path().filename().string(), "cancel_") &&
                            EndsWith(e.path().filename().string(), ".db_bak.PART"));
  }
  EXPECT_TRUE(partLeft);
}

TEST_F(BackupTest, AVolumeDownloadsInChunksByteForByte) {
  const std::string fn = "probe_JOB=00007_2024-01-01 00_00_00_000.db_bak";
  const std::string bytes = VolumeBytes(2600000);
  WriteFileBytes(BackupFolder() / fn, bytes);
  test::TempDir local;

  TGatewaySession session;
  Connect(session, probe_, &notifier);
  std::vector<std::string> log;
  TDownloadResult r = session.DownloadBackupFile(kDir, fn, log, (local / fn).string());
  ASSERT_TRUE(r.Ok()) << r.Message;
  EXPECT_EQ(r.Requests, 3);  // from 0, 1,000,000 and 2,000,000
  EXPECT_EQ(r.TotalSize, 2600000);
  EXPECT_TRUE(local.Read(fn) == bytes);
  EXPECT_TRUE(Contains(Join(log, "\n"), " ...resuming from 2000000")) << Join(log, "\n");

  // The same through dorvan-cli, with its progress line; and in the listing.
  CliResult cli = Cli(probe_, {"download_backup_file", kDir, fn, (local / "cli.db_bak").string()});
  EXPECT_EQ(cli.exitCode, 0) << cli.err;
  EXPECT_TRUE(Contains(cli.err, ": 2,600,000 bytes of 2,600,000 (100%)")) << cli.err;
  EXPECT_TRUE(local.Read("cli.db_bak") == bytes);
  CliResult listed = Cli(probe_, {"get_db_backups", kDir});
  EXPECT_TRUE(Contains(listed.out, fn + "|2600000\n")) << listed.out;

  // A name with a folder part is not asked for.
  CliResult outside = Cli(probe_, {"download_backup_file", kDir, "../dorvan.ini_x.db_bak", (local / "x").string()});
  EXPECT_EQ(outside.exitCode, 1);
  EXPECT_TRUE(Contains(outside.err, "not a backup file name: ../dorvan.ini_x.db_bak")) << outside.err;
}

// The download runs on a background worker while this thread stops the
// gateway after the first chunk and starts it again a moment later.
TEST_F(BackupTest, ADownloadGoesOnWhenTheGatewayComesBack) {
  // A gateway of its own, on a port nothing else prefers, so that no other
  // server can answer while it is away.
  test::GatewayProcess gateway;
  gateway.Restart(FreeLoopbackPort());
  const std::string db = (gateway.folder() / "probe.db").string();
  SqliteExec(db, "create table P (id integer primary key);");
  const std::string fn = "probe_JOB=00008_2024-01-01 00_00_00_000.db_bak";
  const std::string bytes = VolumeBytes(3500000);
  fs::create_directories(gateway.folder() / kDir);
  WriteFileBytes(gateway.folder() / kDir / fn, bytes);
  test::TempDir local;

  auto session = std::make_shared<TGatewaySession>();
  session->MssqlApplicationUrl = gateway.Url();
  session->DorvanUserName = test::GatewayProcess::kUser;
  session->DorvanPassword = test::GatewayProcess::kPassword;
  session->MssqlConnectionString = ConnectionString(db);
  session->SettingsFolder = local.path().string();
  session->SetNotifier(&notifier);
  TGatewaySession* onWorker = session.get();  // read only by the worker, in its callback
  std::atomic<bool> firstStored{false}, stopped{false};
  TDownloadOptions options;
  options.FirstRetryPause = std::chrono::milliseconds(200);
  options.MaxChunkRetries = 8;
  options.OnProgress = [&](std::int64_t, std::int64_t) {
    if (onWorker->CurrentFileDownloadedBytes >= 1000000 && !firstStored.exchange(true)) {
      while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  TDownloadResult result;
  std::vector<std::string> log;
  TQueueDispatcher ui;
  TWorkers workers(ui);
  auto worker = StartSessionWork(workers, "download", session, [&](TGatewaySession& s) {
    result = s.DownloadBackupFile(kDir, fn, log, (local / fn).string(), options);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!firstStored && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(firstStored);
  gateway.Stop();
  stopped = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the next chunk fails meanwhile
  gateway.Restart();
  ASSERT_TRUE(workers.Wait(*worker));
  ASSERT_TRUE(result.Ok()) << result.Message;
  EXPECT_GT(result.Requests, 4);  // the chunk after the stop was asked for again
  EXPECT_TRUE(local.Read(fn) == bytes);
}

}  // namespace
}  // namespace dorvan::e2e
