// The backup transfer calls against a scripted server answering in the
// gateway's formats: progress reads, the job check, the limits of the
// requests, and the chunked download with its checks, retries and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gateway_client/gateway_session.h"
#include "support/error_of.h"
#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "test_http_server.h"
#include "util/files.h"
#include "util/scramble.h"
#include "util/text.h"

namespace dorvan {
namespace {

namespace fs = std::filesystem;
using test::RecordingNotifier;
using test::ScriptedAnswer;
using test::TempDir;
using test::TestHttpServer;

std::string Page(const std::string& rest = "") { return test::ResultPage(rest, "shop"); }

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A download_backup_file answer as the gateway writes it.
std::string Chunk(long long total, long long from, const std::string& bytes) {
  return Page("\r\n[total_file_size]\r\n" + std::to_string(total) + "\r\n\r\n[resume_from]\r\n" + std::to_string(from) +
              "\r\n[bytes_read]\r\n" + std::to_string(bytes.size()) + "\r\n[next_resume_from]\r\n" +
              std::to_string(from + static_cast<long long>(bytes.size())) + "\r\n[chunk]\r\n" + Hex(bytes));
}

// Bytes of every value, so that a wrong offset shows.
std::string FileBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class BackupTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetDefault({200, Page()});
    ds.MssqlApplicationUrl = server.Url();
    ds.DorvanUserName = "admin";
    ds.DorvanPassword = "pw";
    ds.MssqlConnectionString = "Data Source=srv;Initial Catalog=shop";
    ds.MssqlDatabaseName = "shop";
    ds.SettingsFolder = (folder / "diag").string();
    ds.SetNotifier(&notifier);
    options.FirstRetryPause = std::chrono::milliseconds(10);
  }
  std::string Sent(size_t request, const std::string& field) const {
    return DecryptX(server.Requests().at(request).Field(field), kDefaultScrambleKey);
  }
  std::string Local(const std::string& name = "shop_JOB=00001_x.db_bak") const { return (folder / name).string(); }
  TDownloadResult Download(const std::string& fn = "shop_JOB=00001_x.db_bak") {
    return ds.DownloadBackupFile("backups", fn, log, Local(fn), options);
  }

  TempDir folder;
  TestHttpServer server;
  RecordingNotifier notifier;
  TGatewaySession ds;
  TDownloadOptions options;
  std::vector<std::string> log;
};

TEST_F(BackupTransferTest, DownloadsInChunksIntoThePartFileThenRenamesIt) {
  const std::string file = FileBytes(2500000);
  for (long long from : {0LL, 1000000LL, 2000000LL}) {
    server.Queue({200, Chunk(2500000, from, file.substr(static_cast<size_t>(from), 1000000))});
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  options.OnProgress = [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); };
  TDownloadResult r = Download();
  ASSERT_TRUE(r.Ok()) << r.Message;
  EXPECT_EQ(r.Requests, 3);
  EXPECT_EQ(r.TotalSize, 2500000);
  EXPECT_EQ(r.StoredBytes, 2500000);
  EXPECT_EQ(ds.CurrentFileDownloadedBytes, 2500000);
  EXPECT_TRUE(ReadFileBytes(Local()) == file);
  EXPECT_FALSE(fs::exists(Local() + ".PART"));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Sent(i, "mode"), "download_backup_file");
    EXPECT_EQ(Sent(i, "backup_dir"), "backups");
    EXPECT_EQ(Sent(i, "fn"), "shop_JOB=00001_x.db_bak");
    EXPECT_EQ(Sent(i, "resume_from"), std::to_string(i * 1000000));
    EXPECT_EQ(Sent(i, "chunk_size"), "1000000");
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{2500000}, std::int64_t{2500000}));
  // The line never passes the size, nor goes back.
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_LE(progress[i].first, 2500000) << i;
    if (i > 0) {
      EXPECT_GE(progress[i].first, progress[i - 1].first) << i;
    }
  }
  // Newest first.
  EXPECT_EQ(log.front(), " finished downloading shop_JOB=00001_x.db_bak");
  EXPECT_EQ(log.back(), " downloading shop_JOB=00001_x.db_bak");
  EXPECT_TRUE(notifier.messages.empty());

  // An empty file: one request, an empty local file.
  server.Queue({200, Chunk(0, 0, "")});
  TDownloadResult empty = Download("shop_CUSTOM_y.db_bak");
  ASSERT_TRUE(empty.Ok()) << empty.Message;
  EXPECT_EQ(empty.Requests, 1);
  EXPECT_EQ(ReadFileBytes(Local("shop_CUSTOM_y.db_bak")), "");
}

TEST_F(BackupTransferTest, AMalformedChunkStopsAtOnceAndKeepsThePartFile) {
  const std::string head = "\r\n[total_file_size]\r\n10\r\n\r\n[resume_from]\r\n4";
  struct Case {
    const char* what;
    std::string second;  // the answer to the request from offset 4 (the first brings 4 bytes)
    std::string message;
  } cases[] = {
      {"no bytes_read", Page(head + "\r\n[next_resume_from]\r\n8\r\n[chunk]\r\n00000000"), "no section [bytes_read]"},
      {"total not a number", Page("\r\n[total_file_size]\r\n1O\r\n\r\n[resume_from]\r\n4\r\n[bytes_read]\r\n4"
                                  "\r\n[next_resume_from]\r\n8\r\n[chunk]\r\n00000000"),
       "[total_file_size] is not a size: 1O"},
      {"chunk shorter than bytes_read", Page(head + "\r\n[bytes_read]\r\n4\r\n[next_resume_from]\r\n8\r\n[chunk]\r\n000000"),
       "the chunk holds 3 bytes, [bytes_read] says 4"},
      {"chunk not hexadecimal", Page(head + "\r\n[bytes_read]\r\n4\r\n[next_resume_from]\r\n8\r\n[chunk]\r\n00ZZ0000"),
       "the chunk is not hexadecimal"},
      {"next not offset + bytes", Page(head + "\r\n[bytes_read]\r\n4\r\n[next_resume_from]\r\n9\r\n[chunk]\r\n00000000"),
       "[next_resume_from] 9 <> 4 + 4"},
      {"nothing read before the end", Page(head + "\r\n[bytes_read]\r\n0\r\n[next_resume_from]\r\n4\r\n[chunk]\r\n"),
       "no bytes read before the end of the file"},
      {"another offset", Chunk(10, 5, "abcd"), "[resume_from] 5 <> 4"},
      {"total changed", Chunk(3000000001LL, 4, "abcd"), "the total file size changed from 10 to 3000000001"},
      {"no chunk", Page(head + "\r\n[bytes_read]\r\n4\r\n[next_resume_from]\r\n8\r\n"), "no section [chunk]"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string fn = "shop_JOB=0000" + std::to_string(n++) + "_x.db_bak";
    const size_t before = server.Requests().size();
    server.Queue({200, Chunk(10, 0, "wxyz")});
    server.Queue({200, c.second});
    TDownloadResult r = Download(fn);
    EXPECT_EQ(r.Status, TDownloadStatus::BadChunk) << c.what;
    EXPECT_EQ(r.Message, "bad chunk answer: " + c.message + "; " + Local(fn) + ".PART kept with 4 bytes") << c.what;
    EXPECT_EQ(server.Requests().size() - before, 2u) << c.what << ": not asked again";
    EXPECT_EQ(ReadFileBytes(Local(fn) + ".PART"), "wxyz") << c.what;
    EXPECT_FALSE(fs::exists(Local(fn))) << c.what;
    EXPECT_EQ(notifier.errors.back(), r.Message);
  }
  // Sizes are 64-bit: a total beyond 32 bits is read as it is.
  server.Queue({200, Chunk(5000000000LL, 0, "abcd")});
  server.Queue({200, "error: the volume was deleted"});
  TDownloadResult big = Download("shop_JOB=00099_x.db_bak");
  EXPECT_EQ(big.TotalSize, 5000000000LL);
  EXPECT_EQ(Sent(server.Requests().size() - 1, "resume_from"), "4");
}

TEST_F(BackupTransferTest, AFailingChunkIsAskedForAgainBoundedAndARefusalStops) {
  const std::string file = FileBytes(30);
  // A transfer cut short and a proxy's 503 are tried again at the same offset.
  server.Queue({200, Chunk(30, 0, file.substr(0, 10))});
  ScriptedAnswer cut(200, Chunk(30, 10, file.substr(10, 10)));
  cut.cutAfter = 40;
  server.Queue(cut);
  server.Queue({503, "<html>HTTP Error 503. The service is unavailable.</html>"});
  server.Queue({200, Chunk(30, 10, file.substr(10, 10))});
  server.Queue({200, Chunk(30, 20, file.substr(20, 10))});
  TDownloadResult r = Download();
  ASSERT_TRUE(r.Ok()) << r.Message;
  EXPECT_EQ(r.Requests, 5);
  for (size_t i : {1u, 2u, 3u}) EXPECT_EQ(Sent(i, "resume_from"), "10");
  EXPECT_TRUE(ReadFileBytes(Local()) == file);

  // A gateway that stays away: the first try and MaxChunkRetries more, then a stop.
  options.MaxChunkRetries = 2;
  const size_t before = server.Requests().size();
  server.SetDefault({503, "<html>HTTP Error 503. The service is unavailable.</html>"});
  TDownloadResult gone = Download("shop_JOB=00002_x.db_bak");
  EXPECT_EQ(gone.Status, TDownloadStatus::RetriesExhausted);
  EXPECT_EQ(server.Requests().size() - before, 3u);
  EXPECT_TRUE(StartsWith(gone.Message, "download failed 3 times at offset 0: HTTP Error 503")) << gone.Message;
  EXPECT_TRUE(fs::exists(Local("shop_JOB=00002_x.db_bak") + ".PART"));

  // The gateway's own error text is final.
  server.Queue({200, "error: no such file"});
  TDownloadResult refused = Download("shop_JOB=00003_x.db_bak");
  EXPECT_EQ(refused.Status, TDownloadStatus::Refused);
  EXPECT_EQ(refused.Requests, 1);
  EXPECT_TRUE(StartsWith(refused.Message, "download refused: error: no such file")) << refused.Message;
}

TEST_F(BackupTransferTest, StopsBetweenChunksOnRequest) {
  server.Queue({200, Chunk(12, 0, "abcd")});
  server.Queue({200, Chunk(12, 4, "efgh")});
  bool stop = false;
  options.OnProgress = [&](std::int64_t done, std::int64_t) { stop = done >= 8; };
  options.StopRequested = [&] { return stop; };
  TDownloadResult r = Download();
  EXPECT_EQ(r.Status, TDownloadStatus::Canceled);
  EXPECT_EQ(r.Requests, 2);
  EXPECT_EQ(r.StoredBytes, 8);
  EXPECT_EQ(ReadFileBytes(Local() + ".PART"), "abcdefgh");

  // The dataset's Cancel (from another thread) stops a download waiting for its chunk.
  ScriptedAnswer slow(200, Chunk(12, 0, "abcd"));
  slow.delayMs = 1500;
  server.Queue(slow);
  options = {};
  std::thread canceller([&] {
    while (server.Requests().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ds.Cancel();
  });
  TDownloadResult canceled = Download("shop_JOB=00002_x.db_bak");
  canceller.join();
  EXPECT_EQ(canceled.Status, TDownloadStatus::Canceled);
  EXPECT_EQ(canceled.Requests, 1);
}

TEST_F(BackupTransferTest, LocalNamesAndFilesAreGuarded) {
  struct Case {
    const char* name;
    bool plain;
  } names[] = {
      {"shop_JOB=00001_2024-01-02 03_04_05_678.db_bak", true},
      {"shop_TABLE_Items_x.DB_BAK", true},
      {"../shop_JOB=00001_x.db_bak", false},
      {"sub/shop_JOB=00001_x.db_bak", false},
      {"sub\\shop_JOB=00001_x.db_bak", false},
      {"C:shop_x.db_bak", false},
      {"shop_x..db_bak", false},
      {"shop_x.db_bak\n", false},
      {"shopx.db_bak", false},
      {"shop_x.txt", false},
      {"_.db_bak", false},
      {".db_bak", false},
      {"", false},
  };
  for (const auto& c : names) EXPECT_EQ(IsPlainVolumeName(c.name), c.plain) << c.name;

  TDownloadResult bad = ds.DownloadBackupFile("backups", "../../etc/x_y.db_bak", log, Local("x.db_bak"), options);
  EXPECT_EQ(bad.Status, TDownloadStatus::BadFileName);
  EXPECT_EQ(bad.Message, "not a backup file name: ../../etc/x_y.db_bak");

  WriteFileBytes(Local(), "old");
  TDownloadResult exists = Download();
  EXPECT_EQ(exists.Status, TDownloadStatus::LocalFileExists);
  EXPECT_EQ(exists.Message, "file already exists: " + Local());
  EXPECT_EQ(ReadFileBytes(Local()), "old");
  EXPECT_TRUE(server.Requests().empty());

  // A part file an earlier attempt kept is resumed once its last bytes
  // match the server's; another file's part is started over.
  const std::string fn = "shop_JOB=00002_x.db_bak";
  const std::string big = FileBytes(6000);
  WriteFileBytes(Local(fn) + ".PART", big.substr(0, 5000));
  server.Queue({200, Chunk(6000, 904, big.substr(904, 5096))});
  const size_t before = server.Requests().size();
  TDownloadResult resumed = Download(fn);
  ASSERT_TRUE(resumed.Ok()) << resumed.Message;
  EXPECT_TRUE(ReadFileBytes(Local(fn)) == big);
  ASSERT_EQ(server.Requests().size(), before + 1);
  EXPECT_EQ(Sent(before, "resume_from"), "904");  // 4096 bytes again, to compare
  EXPECT_EQ(ds.CurrentFileDownloadedBytes, 1000);

  // Another file's part (other bytes, or longer than the server's file) is started over.
  for (const std::string& stale : {std::string("xyz"), std::string("abcdefgh")}) {
    const std::string other = "shop_JOB=00004_" + stale + ".db_bak";
    WriteFileBytes(Local(other) + ".PART", stale);
    server.Queue({200, Chunk(6, 0, "abcdef")});
    server.Queue({200, Chunk(6, 0, "abcdef")});
    TDownloadResult restarted = Download(other);
    ASSERT_TRUE(restarted.Ok()) << restarted.Message;
    EXPECT_EQ(ReadFileBytes(Local(other)), "abcdef") << stale;
  }

  // A part file whose length is not the total keeps its ".PART" name.
  const std::string other = "shop_JOB=00003_x.db_bak";
  server.Queue({200, Chunk(6, 0, "abc")});
  server.Queue({200, Chunk(6, 3, "def")});
  options.OnProgress = [&](std::int64_t done, std::int64_t) {
    if (done == 3) std::ofstream(Local(other) + ".PART", std::ios::app | std::ios::binary) << "!!!!";  // another writer
  };
  TDownloadResult mismatch = Download(other);
  EXPECT_EQ(mismatch.Status, TDownloadStatus::SizeMismatch);
  EXPECT_FALSE(fs::exists(Local(other)));
  EXPECT_TRUE(fs::exists(Local(other) + ".PART"));
}

TEST_F(BackupTransferTest, ProgressReadsMoveThePositionAndChecksAnswerNumbers) {
  server.Queue({200, Page("\r\n[progress]\r\ninitializing\r\n\r\n[finalization]\r\n<completed>\r\n\r\n"
                          "[stream_position]\r\n120\r\n")});
  EXPECT_NO_THROW(ds.ReadBackupProgress("backups", "ws-1", false));
  EXPECT_EQ(ds.BackupStreamPosition, 120);
  EXPECT_EQ(ds.BackupProgressText(), "initializing\r\n\r\n[finalization]\r\n<completed>");
  server.Queue({200, "error: the file is held"});
  EXPECT_THROW(ds.ReadBackupProgress("backups", "ws-1", true), TGatewayError);
  EXPECT_EQ(ds.BackupStreamPosition, 120);  // unchanged
  EXPECT_NO_THROW(ds.ReadBackupProgress("backups", "ws-1", false));
  EXPECT_EQ(Sent(0, "stream_position"), "0");
  EXPECT_EQ(Sent(1, "stream_position"), "120");
  EXPECT_EQ(Sent(1, "backup_type"), "custom_backup");
  EXPECT_EQ(Sent(2, "stream_position"), "120");
  EXPECT_EQ(Sent(2, "backup_type"), "incremental_backup");

  EXPECT_NO_THROW(ds.OpenBackupProgress("backups", "ws-1", false));
  EXPECT_EQ(ds.BackupStreamPosition, 0);

  struct Case {
    ScriptedAnswer answer;
    int result;  // -12: the request fails
  } checks[] = {
      {{200, Page("[result]\r\n17\r\n")}, 17},
      {{200, Page("[result]\r\n-2\r\n")}, -2},
      {{200, Page()}, -10},
      {{200, Page("[result]\r\nabc\r\n")}, -11},
      {{200, "error: no connection"}, -12},
  };
  for (const auto& c : checks) {
    ds.BackupStreamPosition = 5;
    server.Queue(c.answer);
    int result = -12;
    try {
      result = ds.BackupJobIdleSeconds("backups", "ws-1", false);
    } catch (const TGatewayError&) {
    }
    EXPECT_EQ(result, c.result) << c.answer.body;
    EXPECT_EQ(ds.BackupStreamPosition, 0);
  }
}

TEST_F(BackupTransferTest, JobsWaitForTheirAnswerOtherCallsAreBounded) {
  // The stall watch learns of quiet while an answer is awaited from libcurl's
  // progress reports, which come about once a second then; a busy machine
  // delays them further. A stall limit well above that keeps a late answer
  // whose head and body arrive apart from looking stalled.
  ds.BackupJobLimits = {2000, 3000, 0};
  ds.BackupCallLimits = {2000, 3000, 600};
  // The gateway works on the job longer than the stall limit before it
  // answers: no stall, also when the head comes before the body.
  ScriptedAnswer late(200, Page("[database_backup]\r\n...[job_id]\r\n"));
  late.delayMs = 4000;
  ScriptedAnswer headFirst = late;
  headFirst.pauseAfter = 0;
  headFirst.pauseMs = 150;
  for (const ScriptedAnswer& answer : {late, headFirst}) {
    server.Queue(answer);
    std::string result;
    EXPECT_NO_THROW(result = ds.RunDatabaseBackup("backups", "", "ws-1"));
    EXPECT_TRUE(Contains(result, "[database_backup]")) << result;
  }
  // Another call has a total limit.
  server.Queue(late);
  EXPECT_THROW(ds.ReadBackupProgress("backups", "ws-1", false), TGatewayTransportError);
  // An answer that stops flowing is a stall, also for a job.
  ScriptedAnswer stalls(200, Page("[database_backup]\r\n...[job_id]\r\n"));
  stalls.pauseAfter = 20;
  stalls.pauseMs = 8000;
  server.Queue(stalls);
  const std::string stalled = test::ErrorOf([&] { ds.RunDatabaseBackup("backups", "", "ws-1"); });
  EXPECT_TRUE(StartsWith(stalled, "The transfer stalled: no data for 3 seconds")) << stalled;
  // The limits apply to these requests only.
  EXPECT_EQ(ds.Transport().FStallTimeout, 0);
  EXPECT_EQ(ds.Transport().FTotalTimeout, 0);
}

}  // namespace
}  // namespace dorvan
