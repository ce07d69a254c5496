// The volume lists, the download run on a scripted transport, taking a
// volume's state over, and the order of volumes.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "backup/backup_state.h"
#include "backup/backup_volumes.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {
namespace {

namespace fs = std::filesystem;

// Lists come from a queue whose last entry repeats. A name not in files is refused after a half
// .PART file is written under the local name.
struct TScriptedTransport : IVolumeTransport {
  std::deque<std::optional<std::vector<TVolumeEntry>>> lists;  // one per call; the last repeats
  std::map<std::string, std::string> files;                    // what a download stores
  std::map<std::string, int> downloads;
  std::optional<std::vector<TVolumeEntry>> ListRemote() override {
    auto list = lists.front();
    if (lists.size() > 1) lists.pop_front();
    return list;
  }
  TDownloadResult Download(const std::string& name, const fs::path& local) override {
    ++downloads[name];
    TDownloadResult r;
    auto it = files.find(name);
    if (it == files.end()) {
      r.Status = TDownloadStatus::Refused;
      r.Message = "download refused: error: no such file";
      WriteFileBytes(local.string() + ".PART", "half");
      return r;
    }
    WriteFileBytes(local, it->second);
    // Both sizes are the stored byte count, so a listed size that differs is caught by the run.
    r.TotalSize = r.StoredBytes = static_cast<std::int64_t>(it->second.size());
    return r;
  }
};

TEST(BackupVolumes, ListsAndPendingIgnoreCase) {
  test::TempDir dir;
  dir.Write("host_shop_JOB=00001_a.db_bak", "12345");
  dir.Write("host_other_JOB=00001_a.db_bak", "1");
  dir.Write("notes.txt", "x");
  const std::vector<TVolumeEntry> local = {{"host_shop_JOB=00001_a.db_bak", 5}};
  // Only files starting with the host and database, host_shop_, are listed, with their sizes; the
  // other database and notes.txt are left out.
  EXPECT_EQ(ListLocalVolumes(dir.path(), "host", "shop"), local);
  auto remote = ParseRemoteVolumes(SplitTextLines("[backup_files]\r\nshop_job=00001_A.db_bak|5\r\n"
                                                  "other_JOB=00001_a.db_bak|1\r\nshop_JOB=00002_b.db_bak|9\r\n"));
  ASSERT_TRUE(remote);
  // A local file of the volume's name (any case) is enough, whatever database it is of.
  const std::vector<TVolumeEntry> pending = {{"shop_JOB=00002_b.db_bak", 9}};
  // host_ plus each remote name is compared with the local files. Both 00001 lines have a local
  // file, 00002 has none.
  EXPECT_EQ(PendingVolumes(*remote, dir.path(), "HOST"), pending);
  // A size that is not a number fails the whole parse.
  EXPECT_FALSE(ParseRemoteVolumes(SplitTextLines("[backup_files]\r\nx.db_bak|big\r\n")));
}

TEST(BackupVolumes, ADownloadRunTriesEachVolumeOnceAndFailsOnAnyLoss) {
  test::TempDir dir;
  TScriptedTransport t;
  const std::vector<TVolumeEntry> first = {{"db_JOB=00001_a.db_bak", 3}, {"db_JOB=00002_b.db_bak", 4}};
  auto grown = first;
  grown.push_back({"db_JOB=00003_c.db_bak", 2});
  t.lists = {first, grown};  // a volume finished meanwhile comes too
  t.files = {{"db_JOB=00001_a.db_bak", "abc"}, {"db_JOB=00003_c.db_bak", "xy"}};
  std::vector<std::string> heard;
  // Local names get the h_ prefix, and the callback hears each volume's outcome in order.
  TDownloadRun run = RunVolumeDownload(t, dir.path(), "h", {}, [&](const TDownloadItem& i) {
    heard.push_back(i.Name + (i.Ok ? " ok" : " failed"));
  });
  // One failed volume leaves the run incomplete although the others were stored.
  EXPECT_FALSE(run.Completed);
  EXPECT_EQ(heard, (std::vector<std::string>{"db_JOB=00001_a.db_bak ok", "db_JOB=00002_b.db_bak failed",
                                             "db_JOB=00003_c.db_bak ok"}));
  // The refused volume was tried once, not again after the list grew.
  EXPECT_EQ(t.downloads["db_JOB=00002_b.db_bak"], 1);
  EXPECT_FALSE(fs::exists(dir / "h_db_JOB=00002_b.db_bak"));
  EXPECT_EQ(ReadFileBytes(dir / "h_db_JOB=00002_b.db_bak.PART"), "half");  // kept: the next run resumes it
  EXPECT_EQ(ReadFileBytes(dir / "h_db_JOB=00003_c.db_bak"), "xy");

  // A size unlike the listed one: failed, nothing under the name.
  TScriptedTransport wrongSize;
  wrongSize.lists = {std::vector<TVolumeEntry>{{"db_JOB=00004_d.db_bak", 10}}};
  wrongSize.files = {{"db_JOB=00004_d.db_bak", "short"}};
  // Five stored bytes against ten listed: the run fails and no file is left under the name.
  TDownloadRun sized = RunVolumeDownload(wrongSize, dir.path(), "h");
  EXPECT_FALSE(sized.Completed);
  EXPECT_FALSE(fs::exists(dir / "h_db_JOB=00004_d.db_bak"));

  // A failed list fails the run; nothing pending completes it; a cancel stops before a file.
  TScriptedTransport broken;
  broken.lists = {std::nullopt};
  EXPECT_FALSE(RunVolumeDownload(broken, dir.path(), "h").Completed);
  TScriptedTransport done;
  // The listed name differs only in case from the h_ file stored above, so nothing is pending.
  done.lists = {std::vector<TVolumeEntry>{{"db_JOB=00001_A.DB_BAK", 3}}};
  TDownloadRun nothing = RunVolumeDownload(done, dir.path(), "h");
  EXPECT_TRUE(nothing.Completed);
  EXPECT_TRUE(nothing.Items.empty());
  // The cancel callback is already true, so the run stops before downloading and is marked
  // canceled.
  TDownloadRun stopped = RunVolumeDownload(wrongSize, dir.path(), "h", [] { return true; });
  EXPECT_TRUE(stopped.Canceled);
  EXPECT_FALSE(stopped.Completed);
}

TEST(BackupVolumes, TakeOverOnlyFromACompleteJobVolume) {
  test::TempDir dir;
  const std::string job = ReadFileBytes(std::string(DORVAN_SOURCE_DIR) + "/tests/backup/data/job2.db_bak");
  TBackupStateFile state(dir / "LastBackupState.ini");
  state.Load();
  const fs::path custom = dir.Write("h_db_CUSTOM_2024.db_bak", job);
  // A CUSTOM volume is refused by its name alone.
  EXPECT_EQ(TakeOverVolume(custom, state), "not the volume of an incremental job: h_db_CUSTOM_2024.db_bak");
  const fs::path cut = dir.Write("h_db_JOB=00002_cut.db_bak", job.substr(0, job.find("[index]")));
  // Cut before its [index], the volume is incomplete, and no state file is created.
  EXPECT_EQ(TakeOverVolume(cut, state), "the volume is incomplete: the volume has no [index]");
  EXPECT_FALSE(state.Exists());
  EXPECT_EQ(TakeOverVolume(dir / "missing.db_bak", state), "File does not exist: " + (dir / "missing.db_bak").string());
  const fs::path whole = dir.Write("h_db_JOB=00002_whole.db_bak", job);
  // A whole job volume writes its state in dotted form; a section name with a bracket inside is
  // kept as written.
  EXPECT_EQ(TakeOverVolume(whole, state), "");
  EXPECT_EQ(state.Text(), "...[job_id]\r\n...00002\r\n...[Items]\r\n...id=4\r\n"
                          "...updated_dt=2024-02-01 10:00:00.000\r\n...[odd]name]\r\n...k=4");
}

TEST(BackupVolumes, JobOrderNotDirectoryOrder) {
  std::vector<std::string> names = {"/x/h_db_JOB=00010_2024-01-01 00_00_00_000.db_bak",
                                    "/y/h_db_CUSTOM_2023-01-01 00_00_00_000.db_bak",
                                    "/x/h_db_JOB=00009_2024-05-01 00_00_00_000.db_bak",
                                    "/a/h_db_JOB=00011_2023-01-01 00_00_00_000.db_bak"};
  // Job volumes sort by job number whatever their folder or time, and CUSTOM volumes come after
  // them.
  SortVolumesInJobOrder(names);
  EXPECT_EQ(names, (std::vector<std::string>{"/x/h_db_JOB=00009_2024-05-01 00_00_00_000.db_bak",
                                             "/x/h_db_JOB=00010_2024-01-01 00_00_00_000.db_bak",
                                             "/a/h_db_JOB=00011_2023-01-01 00_00_00_000.db_bak",
                                             "/y/h_db_CUSTOM_2023-01-01 00_00_00_000.db_bak"}));
}

}  // namespace
}  // namespace dorvan
