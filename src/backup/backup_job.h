// Running and following backup jobs on the gateway: the start (init, the
// state check, the job on a worker), following its progress to its end mark,
// cancelling, re-attaching to a running job (Check Last Backup), and keeping
// the state of a completed incremental job. The job controller reaches the
// gateway, the user and the clock through interfaces, so the window, the CLI
// and the tests each plug in their own.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvan {

class INotifier;
class TBackupStateFile;
class TGatewayError;
class TGatewaySession;
class TWorkers;

class IBackupClock {
 public:
  virtual ~IBackupClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::milliseconds pause) = 0;
};

class TSystemBackupClock : public IBackupClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::milliseconds pause) override;
};

// How the backup_database request of a job ended.
struct TJobRequestEnd {
  std::exception_ptr Error;  // what it failed with; null when it answered
};

// The gateway calls of a job (one workstation, one backup folder). A failed
// request throws its TGatewayError.
class IBackupGateway {
 public:
  virtual ~IBackupGateway() = default;
  // init_backup_progress: the server's "[last incremental state]" (of an incremental job).
  virtual std::string InitProgress(bool custom) = 0;
  // Starts backup_database with the session text in the background.
  virtual void StartJob(const std::string& session, bool custom) = 0;
  // The end of the backup_database request once it ended; nothing before.
  virtual std::optional<TJobRequestEnd> JobEnded() = 0;
  // The lines the server wrote since the last read; ResetProgress starts again at 0.
  virtual std::string ReadProgress(bool custom) = 0;
  virtual void ResetProgress() = 0;
  virtual void Cancel(bool custom) = 0;
  // check_backup_progress: the age in seconds, -1 no job, -2 ended, -10/-11 an answer without a number.
  virtual int Check(bool custom) = 0;
  // The names of the volumes in the backup folder (get_db_backups); nothing
  // when the answer holds no list of them.
  virtual std::optional<std::vector<std::string>> VolumeNames() { return std::nullopt; }
};

// What the window or the CLI shows of a job.
class IBackupJobEvents {
 public:
  virtual ~IBackupJobEvents() = default;
  virtual void JobStatus(const std::string& text) = 0;
  // One line of the job's progress, as it comes.
  virtual void JobProgressLine(const std::string& line) = 0;
  // The server's state of the last incremental job differs from the
  // client's: true goes on with the client's.
  virtual bool StatesDiffer(const std::string& client, const std::string& server) = 0;
};

enum class TJobEnd {
  Completed,
  Canceled,
  Failed,      // an error, a failed request, silence, or a failed job
  NothingRun,  // the states differ and the user stopped; no job to attach to
};

struct TBackupJobResult {
  TJobEnd End = TJobEnd::Failed;
  bool Custom = false;
  std::string Message;       // why it failed or why nothing ran; the last status otherwise
  std::string ProgressText;  // the progress sections of all reads, joined
  // The job's result: "[database_backup]" (with its "..." lines) or
  // "[database_backup_CUSTOM]" of the progress.
  std::string ResultText;
  std::string ProgressDetails;
  std::string DebugMessages;
  bool StateSaved = false;  // a completed incremental job's state was written
  std::vector<std::string> NewTables;
  std::string ClientState, ServerState;  // when they differed
};

class TBackupJob {
 public:
  TBackupJob(IBackupGateway& gateway, IBackupJobEvents& events, IBackupClock& clock)
      : gateway_(gateway), events_(events), clock_(clock) {}

  // A job silent (no new progress and an old progress file) this long fails.
  std::chrono::milliseconds SilenceLimit{120000};
  std::chrono::milliseconds PollPause{200};
  // Polled while following; true asks the job to stop (as RequestCancel).
  std::function<bool()> CancelSource;
  // Where a failed request of the job is shown, as ShowGatewayError shows it
  // (null: nowhere); the job's result tells what it meant for the job.
  INotifier* Notifier = nullptr;

  // Runs a job with the session text ("..." and "no_action_taken" removed).
  // An incremental job's state is written to `state` (may be null) after
  // "<completed>".
  TBackupJobResult Run(const std::string& session, bool custom, TBackupStateFile* state);
  // Check Last Backup: follows this workstation's running job, if any.
  TBackupJobResult Attach(TBackupStateFile* state);
  // Asks the running job to stop; it is then followed to its end mark.
  void RequestCancel() { cancel_ = true; }

 private:
  TBackupJobResult Follow(bool custom, bool ownJob, TBackupStateFile* state);
  bool CancelWanted();
  // Shows a failed request; its text as shown (empty for a cancel or an outdated gateway).
  std::string Shown(const TGatewayError& error);
  // The text of a job request's error (a failed request shown).
  std::string MessageOf(std::exception_ptr error);
  // Check, a failed request answering -12.
  int CheckAge(bool custom);
  // ReadProgress; nothing when the request failed.
  std::optional<std::string> Read(bool custom);

  IBackupGateway& gateway_;
  IBackupJobEvents& events_;
  IBackupClock& clock_;
  std::atomic<bool> cancel_{false};
};

// The messages of a Check Last Backup answer.
std::string ActiveBackupMessage(bool custom, int seconds);
// What an ended job's progress text and the backup folder's volumes tell of
// it: "The last incremental backup (job 00003) completed; its volume was
// started 2026-12-13 21:40:00.123." (custom: the latest custom volume).
std::string EndedJobMessage(bool custom, const std::string& progress, const std::vector<std::string>& volumes);

// IBackupGateway on a control session (init, progress, check, cancel on the
// calling thread) and the job on a worker with a session of its own. The
// calling thread is the workers' user-interface thread: JobEnded runs its
// pending work.
class TSessionBackupGateway : public IBackupGateway {
 public:
  TSessionBackupGateway(TGatewaySession& control, std::function<std::unique_ptr<TGatewaySession>()> newSession,
                        TWorkers& workers, std::string backupDir, std::string workstationId);
  std::string InitProgress(bool custom) override;
  void StartJob(const std::string& session, bool custom) override;
  std::optional<TJobRequestEnd> JobEnded() override;
  std::string ReadProgress(bool custom) override;
  void ResetProgress() override;
  void Cancel(bool custom) override;
  int Check(bool custom) override;
  std::optional<std::vector<std::string>> VolumeNames() override;
  // Waits up to `limit` for the job's request to end (after the job's end mark).
  void WaitForJobRequest(std::chrono::milliseconds limit);

 private:
  TGatewaySession& control_;
  std::function<std::unique_ptr<TGatewaySession>()> newSession_;
  TWorkers& workers_;
  std::string dir_, workstation_;
  bool started_ = false;
  std::shared_ptr<std::optional<TJobRequestEnd>> end_ = std::make_shared<std::optional<TJobRequestEnd>>();
};

}  // namespace dorvan
