// The volumes of backup jobs: the local, remote and pending lists, the
// download run, taking a volume's next-session text over as the state, and
// the order in which volumes are extracted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gateway_client/backup_transfer.h"

namespace dorvan {

class TBackupStateFile;
class TGatewaySession;

struct TVolumeEntry {
  std::string Name;
  std::int64_t Size = 0;
  bool operator==(const TVolumeEntry&) const = default;
};

// The local name of a remote volume: host name + "_" + its name.
std::string LocalVolumeName(const std::string& hostName, const std::string& remoteName);
// Files of the folder named host + "_" + database id + "_*.db_bak" (any case), by name.
std::vector<TVolumeEntry> ListLocalVolumes(const std::filesystem::path& folder, const std::string& hostName,
                                           const std::string& databaseId);
// The "backup_files" section of a get_db_backups answer ("name|size" lines);
// nothing when a line is malformed.
std::optional<std::vector<TVolumeEntry>> ParseRemoteVolumes(const std::vector<std::string>& answerLines);
// The remote volumes with no local file of their local name (ignoring case).
std::vector<TVolumeEntry> PendingVolumes(const std::vector<TVolumeEntry>& remote,
                                         const std::filesystem::path& folder, const std::string& hostName);

// How a download run reaches the gateway.
class IVolumeTransport {
 public:
  virtual ~IVolumeTransport() = default;
  // The remote list; nothing when the request failed.
  virtual std::optional<std::vector<TVolumeEntry>> ListRemote() = 0;
  virtual TDownloadResult Download(const std::string& remoteName, const std::filesystem::path& localFile) = 0;
};

// IVolumeTransport on a session (the requests on the calling thread). A
// failed list is shown through the session's notifier.
class TSessionVolumeTransport : public IVolumeTransport {
 public:
  TSessionVolumeTransport(TGatewaySession& session, std::string backupDir, TDownloadOptions options = {})
      : session_(session), dir_(std::move(backupDir)), options_(std::move(options)) {}
  std::optional<std::vector<TVolumeEntry>> ListRemote() override;
  TDownloadResult Download(const std::string& remoteName, const std::filesystem::path& localFile) override;

 private:
  TGatewaySession& session_;
  std::string dir_;
  TDownloadOptions options_;
};

struct TDownloadItem {
  std::string Name;  // remote name
  std::int64_t Size = 0;
  bool Ok = false;
  std::string Message;
};

struct TDownloadRun {
  bool Completed = false;  // every pending volume arrived
  bool Canceled = false;
  std::string Message;     // why the run failed
  std::vector<TDownloadItem> Items;
};

// Downloads every pending volume into the folder, trying each once: the
// lists are rebuilt before each file, so volumes finished meanwhile come too.
// A failed list or download, or a size unlike the listed one, fails the run
// and leaves no file under the volume's local name. `canceled` is asked
// before each file; `onItem` hears each file's end.
TDownloadRun RunVolumeDownload(IVolumeTransport& transport, const std::filesystem::path& folder,
                               const std::string& hostName, const std::function<bool()>& canceled = {},
                               const std::function<void(const TDownloadItem&)>& onItem = {});

// Makes a job volume's next-session text the state of the next incremental
// job. Answers the refusal message, or empty when the state was written.
std::string TakeOverVolume(const std::filesystem::path& volume, TBackupStateFile& state);

// Job volumes first by job number, then by their time stamp; other volumes
// after them by name.
void SortVolumesInJobOrder(std::vector<std::string>& paths);
// The job number of a name holding "JOB=" + digits; -1 otherwise.
long long VolumeJobNumber(const std::string& name);

}  // namespace dorvan
