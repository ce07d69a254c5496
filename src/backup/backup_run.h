// One road for every backup run, whoever starts it (the Backup tab, the
// command line, the unattended start): the backup context of a project (its
// details, backup folder, workstation and state file), the definitions
// loaded from the state or scanned, a job run and followed to its end, and
// the pending volumes downloaded into the project's folder. Everything here
// runs on the calling thread; the tab runs it on a worker (backup_tab.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/backup_definitions.h"
#include "backup/backup_job.h"
#include "backup/backup_state.h"
#include "backup/backup_volumes.h"
#include "projects/project_details.h"

namespace dorvan {

class TGatewaySession;
class ILocalGateway;

// Exit codes of a backup run, the same for dorvan-cli and the unattended start.
inline constexpr int kBackupExitOk = 0, kBackupExitCanceled = 1, kBackupExitError = 2, kBackupExitNothing = 3;

// A setup error: the project, its files or an option are missing or wrong.
struct EBackupSetup : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The project, its folder's files, the backup folder and the workstation.
struct TBackupContext {
  TProjectDetails Details;
  std::string BackupDir;
  std::string Workstation;
  std::filesystem::path LocalFolder;  // DbBackups of the project
  std::unique_ptr<TBackupStateFile> State;
};

// What may replace the project's own settings (empty: the setting's value).
struct TBackupContextOverrides {
  std::optional<std::string> BackupDir;
  std::optional<std::string> Workstation;
};

// Loads the stored project's context: the backup folder of its settings,
// the workstation id of the application settings, the state file loaded. Throws
// EBackupSetup when the project is unknown, or when `needWorkstation` and
// there is no workstation id.
TBackupContext LoadBackupContext(const std::filesystem::path& settingsFolder, const std::string& projectName,
                                 const TBackupContextOverrides& overrides, bool needWorkstation);

// The definitions of the tables the state names.
TBackupDefinitions DefinitionsFromState(const TBackupContext& c);
// Scans the database's highest values (a request of `session`); the
// definitions then hold every table of the scan, with its current values.
void ScanInto(TGatewaySession& session, const TBackupContext& c, TBackupDefinitions& defs);
// The session text of a custom job over the scanned tables from their
// lowest values; with `tables`, only those (EBackupSetup "Unknown table: ").
// `wholeCopies` (may be null) gets those of them without a key field.
std::string CustomSessionForTables(TGatewaySession& session, const TBackupContext& c,
                                   const std::vector<std::string>& tables,
                                   std::vector<std::string>* wholeCopies = nullptr);

// Progress of a download run, for its three bars.
struct TDownloadProgress {
  std::string File;                    // the volume being fetched
  std::int64_t FileDone = 0, FileTotal = -1;
  std::int64_t ChunkDone = 0, ChunkTotal = 0;  // within the current chunk
  int FilesDone = 0, FilesTotal = 0;   // files of the run (the pending ones at its start)
  std::int64_t AllDone = 0, AllTotal = 0;  // bytes of the run
};

class IDownloadEvents {
 public:
  virtual ~IDownloadEvents() = default;
  virtual void DownloadProgress(const TDownloadProgress& progress) = 0;
  virtual void VolumeDownloaded(const TDownloadItem& item) = 0;
};

// Downloads the pending volumes of the context into its folder through a
// session of its own with the connection and notifier of `connection`;
// `canceled` stops it between chunks.
TDownloadRun DownloadPendingVolumes(const TGatewaySession& connection, const TBackupContext& c,
                                    const std::function<bool()>& canceled, IDownloadEvents* events);

enum class TBackupRunKind { Incremental, Custom, Attach };

struct TBackupRunRequest {
  TBackupRunKind Kind = TBackupRunKind::Incremental;
  std::string CustomSession;  // the session text of a custom job
  bool Download = true;       // download the pending volumes after a completed job
  // Tables of a custom run that have no key field: copied whole after the job.
  std::vector<std::string> WholeCopyTables;
};

// A table without a key field, copied whole (backup_table) after the job.
struct TWholeCopy {
  std::string Table;
  bool Ok = false;
  std::string Message;  // why it failed
};

// The events of a run: the job's, then its end, then the download's.
class IBackupRunEvents : public IBackupJobEvents, public IDownloadEvents {
 public:
  // The job ended (before any download).
  virtual void JobEnded(const TBackupJobResult& result) = 0;
  // A table without a key field was copied whole (or failed to be), after the job.
  virtual void TableCopiedWhole(const TWholeCopy& copy) { (void)copy; }
};

struct TBackupRunOutcome {
  TBackupJobResult Job;
  std::vector<TWholeCopy> WholeCopies;  // in the order made
  bool Downloaded = false;  // a download ran
  TDownloadRun Download;
  int Exit = kBackupExitError;
  // Why the run did not succeed, as the command line prints it; empty on success.
  std::string Message;
};

// "Copied whole: A, B" naming the copies that were made; empty when none.
std::string WholeCopySummary(const std::vector<TWholeCopy>& copies);

// Runs the job and follows it to its end (the job's own request on a worker
// of this call, the follow on the calling thread), copies the tables without
// a key field whole (the job writes no row of them), then, when asked and
// the job completed, downloads what is pending. `canceled` is polled throughout.
// An incremental job's state is written to the context's state file. The
// requests go through sessions of their own with the connection and notifier
// of `connection`.
TBackupRunOutcome RunBackup(const TGatewaySession& connection, TBackupContext& c, const TBackupRunRequest& request,
                            IBackupRunEvents& events, const std::function<bool()>& canceled);

// `dorvan project=NAME incremental_backup`: the project's incremental job
// run, followed and downloaded with no window; progress to `log`. Answers the
// exit code (zero only when the job completed, its state was kept and every
// pending volume arrived). A project on the local gateway reaches it through
// `localGateway`.
int RunUnattendedIncrementalBackup(const std::filesystem::path& settingsFolder, const std::string& projectName,
                                   std::ostream& log, const std::function<bool()>& canceled = {},
                                   ILocalGateway* localGateway = nullptr);

}  // namespace dorvan
