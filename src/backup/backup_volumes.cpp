/*
 * Builds the local, remote and pending lists of backup volumes, downloads the pending ones, and
 * reads job numbers from volume names. The local list comes from the folder, the remote list from
 * the "backup_files" lines of an answer, and a volume is pending when no folder file has its local
 * name (host name, "_", remote name), compared in lower case. RunVolumeDownload loops: it lists
 * the remote volumes, picks the first pending one not yet tried, downloads it and checks its size.
 * Each pass therefore sees the folder as the last download left it.
 */
#include "backup/backup_volumes.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "backup/backup_state.h"
#include "backup/volume_reader.h"
#include "backup/request_failure.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan {

namespace fs = std::filesystem;

std::string LocalVolumeName(const std::string& hostName, const std::string& remoteName) {
  return hostName + "_" + remoteName;
}

std::vector<TVolumeEntry> ListLocalVolumes(const fs::path& folder, const std::string& hostName,
                                           const std::string& databaseId) {
  std::vector<TVolumeEntry> out;
  std::error_code ec;
  const std::string prefix = hostName + "_" + databaseId + "_";
  // A folder that cannot be opened, or an iteration error, ends the scan with what was found so
  // far; no error reaches the caller.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Both ends match in any case: host "srv" and id "7" take "SRV_7_a.DB_BAK" but not
    // "srv_70a.db_bak".
    if (!IStartsWith(name, prefix) || !IEndsWith(name, ".db_bak")) continue;
    std::error_code sizeError;
    const auto size = fs::file_size(it->path(), sizeError);
    // A file whose size cannot be read is left out rather than listed with a wrong size.
    if (sizeError) continue;
    out.push_back({name, static_cast<std::int64_t>(size)});
  }
  // Sorted by a plain byte-wise name comparison, so the order does not depend on the directory's
  // order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return out;
}

std::optional<std::vector<TVolumeEntry>> ParseRemoteVolumes(const std::vector<std::string>& answerLines) {
  std::vector<TVolumeEntry> out;
  for (const auto& raw : GetSectionLines(answerLines, "backup_files")) {
    const std::string line = Trim(raw);
    if (line.empty()) continue;
    // The last bar splits name and size, so a name holding '|' stays whole: "a|b|120" gives name
    // "a|b" and size 120.
    const size_t bar = line.rfind('|');
    long long size = 0;
    // One bad line (no bar, an unparsable size or a negative one) voids the whole list.
    if (bar == std::string::npos || !TryParseInt64(line.substr(bar + 1), size) || size < 0) return std::nullopt;
    out.push_back({line.substr(0, bar), size});
  }
  return out;
}

std::vector<TVolumeEntry> PendingVolumes(const std::vector<TVolumeEntry>& remote, const fs::path& folder,
                                         const std::string& hostName) {
  // Every file name in the folder, lower-cased. A folder that cannot be read leaves the set empty,
  // so every remote volume counts as pending.
  std::set<std::string> local;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    local.insert(ToLower(it->path().filename().string()));
  }
  std::vector<TVolumeEntry> out;
  for (const auto& v : remote) {
    if (!local.count(ToLower(LocalVolumeName(hostName, v.Name)))) out.push_back(v);
  }
  return out;
}

std::optional<std::vector<TVolumeEntry>> TSessionVolumeTransport::ListRemote() {
  try {
    // An empty result of ListBackupFiles is taken as a failed list, like a thrown error.
    if (session_.ListBackupFiles(dir_).empty()) return std::nullopt;
  } catch (const TGatewayError& e) {
    // The run fails with its own message; the request's was shown.
    ShowRequestFailure(session_.Notifier(), e);
    return std::nullopt;
  }
  return ParseRemoteVolumes(session_.Transport().ResultLines());
}

TDownloadResult TSessionVolumeTransport::Download(const std::string& remoteName, const fs::path& localFile) {
  std::vector<std::string> log;
  return session_.DownloadBackupFile(dir_, remoteName, log, localFile.string(), options_);
}

TDownloadRun RunVolumeDownload(IVolumeTransport& transport, const fs::path& folder, const std::string& hostName,
                               const std::function<bool()>& canceled,
                               const std::function<void(const TDownloadItem&)>& onItem) {
  TDownloadRun run;
  // Lower-cased names already attempted: a volume that failed stays pending but is not tried
  // again, which is what ends the loop.
  std::set<std::string> tried;
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (;;) {
    // The remote list is asked for again before every file, so volumes that appear on the server
    // during the run are picked up.
    auto remote = transport.ListRemote();
    if (!remote) {
      run.Message = "the list of backup files could not be read";
      return run;
    }
    std::optional<TVolumeEntry> next;
    for (const auto& v : PendingVolumes(*remote, folder, hostName)) {
      if (!tried.count(ToLower(v.Name))) {
        next = v;
        break;
      }
    }
    // With nothing pending at all the run has no items, and all_of over none marks it Completed.
    if (!next) break;
    // Cancel is looked at only between files, after the list was read; a running download is not
    // stopped here.
    if (canceled && canceled()) {
      run.Canceled = true;
      run.Message = "Canceled";
      return run;
    }
    tried.insert(ToLower(next->Name));
    TDownloadItem item{next->Name, next->Size, false, {}};
    const fs::path local = folder / LocalVolumeName(hostName, next->Name);
    // A name IsPlainVolumeName rejects becomes a failed item without any request.
    if (!IsPlainVolumeName(next->Name)) {
      item.Message = "not a backup file name: " + next->Name;
    } else {
      TDownloadResult r = transport.Download(next->Name, local);
      if (!r.Ok()) {
        item.Message = r.Message.empty() ? "download failed" : r.Message;
      } else if (r.StoredBytes != next->Size || r.TotalSize != next->Size) {
        item.Message = "file_size <> downloaded bytes: " + std::to_string(next->Size) + " listed, " +
                       std::to_string(r.StoredBytes) + " stored";
        fs::remove(local, ec);
      } else {
        item.Ok = true;
      }
      // A ".PART" file a failed download kept stays: the next run resumes it.
    }
    run.Items.push_back(item);
    if (onItem) onItem(item);
  }
  // One failed item marks the run incomplete; the volumes that did arrive stay in the folder.
  const bool allOk = std::all_of(run.Items.begin(), run.Items.end(), [](const auto& i) { return i.Ok; });
  run.Completed = allOk;
  if (!allOk) run.Message = "some backup files could not be downloaded";
  return run;
}

std::string TakeOverVolume(const fs::path& volume, TBackupStateFile& state) {
  std::error_code ec;
  if (!fs::exists(volume, ec)) return "File does not exist: " + volume.string();
  if (VolumeJobNumber(volume.filename().string()) < 0) {
    return "not the volume of an incremental job: " + volume.filename().string();
  }
  const TVolumeSummary summary = ReadVolume(volume.string());
  // The whole volume is read before its text is used, so a volume cut short is refused.
  if (!summary.Complete()) return "the volume is incomplete: " + summary.Problem;
  const std::string text = summary.NextSessionText();
  if (!IsDottedStateText(text)) return "the volume holds no next-session text";
  // Any outcome of Save but Saved gives the refusal message.
  if (state.Save(text) != TBackupStateFile::TSaveOutcome::Saved) {
    return "the backup state file " + state.File().string() +
           " changed since it was loaded; it was reloaded and not overwritten";
  }
  return {};
}

long long VolumeJobNumber(const std::string& name) {
  const size_t at = IFind(name, "JOB=");
  if (at == std::string::npos) return -1;
  // The digits run from just after "JOB=" up to the first non-digit: "x_JOB=42_y" gives 42; "JOB="
  // followed by no digit gives -1.
  size_t end = at + 4;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  long long number = -1;
  if (end == at + 4 || !TryParseInt64(name.substr(at + 4, end - at - 4), number)) return -1;
  return number;
}

void SortVolumesInJobOrder(std::vector<std::string>& paths) {
  auto key = [](const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const long long job = VolumeJobNumber(name);
    // Job volumes (false sorts first) come ahead by number, then by name; names without a job
    // number follow by name. "JOB=10", "JOB=2", "misc" become "JOB=2", "JOB=10", "misc".
    return std::make_tuple(job < 0, job, name);
  };
  std::stable_sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
}

}  // namespace dorvan
