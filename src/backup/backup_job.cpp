/*
 * Runs and follows backup jobs through a gateway, reporting status through events and pausing
 * through a clock. Run prepares the progress stream and refuses when the server's last incremental
 * state differs from the client's and the events decline; otherwise it starts the job and follows
 * it. Attach instead finds a running job by the age of its progress and follows it, or reports how
 * the last one ended. Follow reads progress lines until an end mark, a failed request or silence,
 * then for a completed incremental job saves the next-session text to the state file.
 * TSessionBackupGateway carries these calls to a control session and runs the job on a separate
 * session through the workers.
 */
#include "backup/backup_job.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "backup/backup_state.h"
#include "backup/backup_volumes.h"
#include "backup/request_failure.h"
#include "gateway_client/session_work.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan {

void TSystemBackupClock::Sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

std::string ActiveBackupMessage(bool custom, int seconds) {
  return "There is an active " + std::string(custom ? "custom" : "incremental") + " backup. Last activity was " +
         std::to_string(seconds) + " seconds ago";
}

namespace {

// "yyyy-MM-dd HH_mm_ss_fff" of a volume's name as "yyyy-MM-dd HH:mm:ss.fff".
std::string VolumeStampTime(std::string stamp) {
  // Only a 23-character stamp with a blank at index 10 is rewritten: the underscores at indexes 13
  // and 16 become colons and the one at 19 a dot. Any other text comes back as given.
  if (stamp.size() != 23 || stamp[10] != ' ') return stamp;
  stamp[13] = stamp[16] = ':';
  stamp[19] = '.';
  return stamp;
}

}  // namespace

// The job id is taken from the line after each "...[job_id]" line, with one leading "..." dropped,
// and the last such pair wins. The outcome comes from the end marks, with <completed> checked
// first; an empty progress means it could not be read.
std::string EndedJobMessage(bool custom, const std::string& progress, const std::vector<std::string>& volumes) {
  const std::vector<std::string> lines = SplitTextLines(progress);
  std::string jobId;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (Trim(lines[i]) != "...[job_id]") continue;
    std::string next = Trim(lines[i + 1]);
    jobId = Trim(StartsWith(next, "...") ? next.substr(3) : next);
  }
  std::string how = "ended without an end mark";
  if (Contains(progress, "<completed>")) how = "completed";
  else if (Contains(progress, "<canceled>")) how = "was canceled";
  else if (progress.empty()) how = "ended (its progress could not be read)";
  // The volume's name holds the time the job started.
  const std::string marker = custom ? "_CUSTOM_" : (jobId.empty() ? std::string() : "_JOB=" + jobId + "_");
  // The stamp is the text between the marker and the trailing .db_bak (7 characters), and the
  // greatest one in string order is kept. With no job id for an incremental job, no volume is
  // looked at.
  std::string stamp;
  if (!marker.empty()) {
    for (const auto& name : volumes) {
      const size_t at = IFind(name, marker);
      if (at == std::string::npos || !IEndsWith(name, ".db_bak")) continue;
      const std::string s = name.substr(at + marker.size(), name.size() - at - marker.size() - 7);
      if (s > stamp) stamp = s;
    }
  }
  std::string text = "The last " + std::string(custom ? "custom" : "incremental") + " backup";
  if (!custom && !jobId.empty()) text += " (job " + jobId + ")";
  text += " " + how;
  if (!stamp.empty() && how == "completed") text += "; its volume was started " + VolumeStampTime(stamp);
  return text + ".";
}

std::string TBackupJob::Shown(const TGatewayError& error) { return ShowRequestFailure(Notifier, error); }

// Gateway errors go through Shown so the user is notified; other standard exceptions give their
// what() text, and anything else thrown propagates.
std::string TBackupJob::MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TGatewayError& e) {
    return Shown(e);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A failed check is notified and answered as -12, which Attach then reports as a failed check
// rather than as no running job.
int TBackupJob::CheckAge(bool custom) {
  try {
    return gateway_.Check(custom);
  } catch (const TGatewayError& e) {
    Shown(e);
    return -12;
  }
}

std::optional<std::string> TBackupJob::Read(bool custom) {
  try {
    return gateway_.ReadProgress(custom);
  } catch (const TGatewayError& e) {
    // The next poll reads on from where this one should have.
    Shown(e);
    return std::nullopt;
  }
}

// Once the source asks for cancellation the answer stays true, and the source is not asked again.
bool TBackupJob::CancelWanted() {
  if (!cancel_ && CancelSource && CancelSource()) cancel_ = true;
  return cancel_;
}

// The session text is cleaned before it is compared and sent. A failed InitProgress ends the run
// before any job starts, with the notified message or a fixed one.
TBackupJobResult TBackupJob::Run(const std::string& session, bool custom, TBackupStateFile* state) {
  TBackupJobResult result;
  result.Custom = custom;
  const std::string text = CleanSessionText(session);
  const std::string kind = custom ? "custom" : "incremental";
  events_.JobStatus("Preparing " + kind + " backup...");
  std::string serverState;
  try {
    serverState = gateway_.InitProgress(custom);
  } catch (const TGatewayError& e) {
    result.Message = Shown(e);
    if (result.Message.empty()) result.Message = "init_backup_progress failed";
    return result;
  }
  // Only incremental runs compare states, and an empty server state counts as agreeing. When they
  // differ, both texts are kept in the result and StatesDiffer decides whether to go on.
  if (!custom) {
    const std::string server = CleanSessionText(serverState);
    if (!server.empty() && server != text) {
      result.ClientState = text;
      result.ServerState = server;
      if (!events_.StatesDiffer(text, server)) {
        result.End = TJobEnd::NothingRun;
        result.Message = "State of last incremental backup is different between server/client";
        return result;
      }
    }
  }
  if (CancelWanted()) {
    result.End = TJobEnd::Canceled;
    result.Message = "Backup canceled";
    return result;
  }
  events_.JobStatus("Performing " + kind + " backup...");
  // Follow is told the job is its own, so it also watches the request's end.
  gateway_.StartJob(text, custom);
  return Follow(custom, true, state);
}

TBackupJobResult TBackupJob::Attach(TBackupStateFile* state) {
  TBackupJobResult result;
  bool custom = false;
  // The incremental job is checked first; only when it answers -1 or -2 is the custom one checked,
  // and the custom age then decides.
  const int incremental = CheckAge(false);
  int age = incremental;
  if (age == -1 || age == -2) {
    custom = true;
    age = CheckAge(true);
  }
  result.Custom = custom;
  if (age == -1 || age == -2) {
    result.End = TJobEnd::NothingRun;
    // A job that ended is told as it ended, not as if there had been none.
    std::vector<std::string> ended;
    std::optional<std::vector<std::string>> volumes;
    // A message is built for each kind whose check answered -2. Volume names are listed at most
    // once, and each progress is read from the start after a reset.
    for (const bool c : {false, true}) {
      if ((c ? age : incremental) != -2) continue;
      if (!volumes) {
        try {
          volumes = gateway_.VolumeNames().value_or(std::vector<std::string>{});
        } catch (const TGatewayError& e) {
          Shown(e);
          volumes.emplace();  // the message tells no volume's time then
        }
      }
      gateway_.ResetProgress();
      ended.push_back(EndedJobMessage(c, Read(c).value_or(std::string()), *volumes));
    }
    gateway_.ResetProgress();
    result.Message = ended.empty() ? "There are no active backups (custom/incremental)"
                                   : "No backup is running. " + Join(ended, " ");
    return result;
  }
  // Any other negative age, including -12 from a failed check, ends with the number in the
  // message.
  if (age < 0) {
    result.Message = "check_backup_progress failed (" + std::to_string(age) + ")";
    return result;
  }
  // A status note when the last activity is over 100 seconds old; the job is followed either way.
  if (age > 100) events_.JobStatus(ActiveBackupMessage(custom, age));
  return Follow(custom, false, state);
}

// Each round sends a cancel at most once when wanted, checks whether its own request ended, reads
// new progress lines, then sleeps PollPause. <completed> wins over <canceled> when both come in
// one read.
TBackupJobResult TBackupJob::Follow(bool custom, bool ownJob, TBackupStateFile* state) {
  TBackupJobResult result;
  result.Custom = custom;
  const std::string kind = custom ? "Custom" : "Incremental";
  events_.JobStatus("Checking backup state...");
  gateway_.ResetProgress();
  std::vector<std::string> collected;
  bool cancelSent = false, finalRead = false;
  std::optional<TJobRequestEnd> requestEnd;
  std::string requestError;
  auto lastActivity = clock_.Now();
  enum { kRunning, kCompleted, kCanceled } mark = kRunning;

  while (mark == kRunning) {
    if (CancelWanted() && !cancelSent) {
      cancelSent = true;
      events_.JobStatus("Cancelling...");
      try {
        gateway_.Cancel(custom);
      } catch (const TGatewayError& e) {
        Shown(e);  // the job is followed on: it may end anyway
      }
    }
    if (ownJob && !requestEnd) {
      requestEnd = gateway_.JobEnded();
      if (requestEnd && requestEnd->Error) requestError = MessageOf(requestEnd->Error);
    }
    // lastLook is taken before the read, so once the request has ended two more reads look for an
    // end mark: the one in that round and one more without sleeping.
    const bool lastLook = requestEnd.has_value();
    const std::optional<std::string> read = Read(custom);
    if (read && !read->empty()) {
      lastActivity = clock_.Now();
      for (auto& line : SplitTextLines(*read)) {
        events_.JobProgressLine(line);
        const std::string trimmed = Trim(line);
        if (trimmed == "<completed>") mark = kCompleted;
        if (trimmed == "<canceled>" && mark != kCompleted) mark = kCanceled;
        collected.push_back(std::move(line));
      }
    }
    if (mark != kRunning) break;
    if (lastLook) {
      // The request ended and one more read after it found no end mark.
      if (finalRead) {
        // A request that ended cleanly reports a missing end mark; a failed one reports its error,
        // or a fixed text when that is empty.
        result.Message = !requestEnd->Error ? "the backup job ended without an end mark" : requestError;
        if (result.Message.empty()) result.Message = "the backup request failed";
        break;
      }
      finalRead = true;
      continue;
    }
    // Silence counts from the last non-empty read. When the progress file's own age is below the
    // limit the wait starts over; a negative age or one past the limit ends the loop as failed.
    if (clock_.Now() - lastActivity >= SilenceLimit) {
      // New lines may lag behind a long statement; the progress file's age tells.
      const int age = CheckAge(custom);
      if (age >= 0 && std::chrono::seconds(age) < SilenceLimit) {
        lastActivity = clock_.Now();
      } else {
        result.Message = "no progress from the backup job for " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(SilenceLimit).count()) +
                         " seconds";
        break;
      }
    }
    clock_.Sleep(PollPause);
  }

  // The whole progress and its two sections are kept whatever the outcome.
  result.ProgressText = Join(collected, "\r\n");
  result.ProgressDetails = GetSectionText(collected, "progress details");
  result.DebugMessages = GetSectionText(collected, "debug messages");
  // Still running after the loop means one of the breaks above, with its message already set.
  if (mark == kRunning) {
    result.End = TJobEnd::Failed;
    events_.JobStatus(kind + " backup -- failed: " + result.Message);
    return result;
  }
  if (mark == kCanceled) {
    result.End = TJobEnd::Canceled;
    result.Message = "Backup canceled";
    events_.JobStatus(kind + " backup -- canceled");
    return result;
  }
  result.End = TJobEnd::Completed;
  events_.JobStatus(kind + " backup -- completed");
  // A completed job's result is its database_backup section, or database_backup_CUSTOM for custom
  // jobs. The tables it names are reported, and custom jobs stop here without touching the state.
  const auto section = GetSectionLines(collected, custom ? "database_backup_CUSTOM" : "database_backup");
  result.ResultText = Join(section, "\r\n");
  result.NewTables = TablesNamedIn(result.ResultText);
  if (custom) return result;
  // An incremental result is saved only when it is a dotted state text and a state file was given;
  // a refused save keeps StateSaved false.
  if (!IsDottedStateText(result.ResultText)) {
    result.Message = "the job's next-session text is missing or malformed; the backup state was not changed";
    return result;
  }
  if (!state) return result;
  if (state->Save(result.ResultText) == TBackupStateFile::TSaveOutcome::Saved) {
    result.StateSaved = true;
  } else {
    result.Message = "the backup state file " + state->File().string() +
                     " changed since it was loaded; it was reloaded and not overwritten";
  }
  return result;
}

// ---- the gateway through datasets ----------------------------------------------

TSessionBackupGateway::TSessionBackupGateway(TGatewaySession& control,
                                             std::function<std::unique_ptr<TGatewaySession>()> newSession,
                                             TWorkers& workers, std::string backupDir, std::string workstationId)
    : control_(control), newSession_(std::move(newSession)), workers_(workers), dir_(std::move(backupDir)),
      workstation_(std::move(workstationId)) {}

std::string TSessionBackupGateway::InitProgress(bool custom) {
  control_.OpenBackupProgress(dir_, workstation_, custom);
  return GetSectionText(control_.Transport().ResultLines(), "last incremental state");
}

// The job runs on a fresh session through the workers, and its handlers record the request's end
// through their own copy of end_. started_ lets WaitForJobRequest know there is a request to wait
// for; the bool parameter is not used.
void TSessionBackupGateway::StartJob(const std::string& session, bool) {
  // The session text tells the gateway a custom job from an incremental one.
  std::shared_ptr<TGatewaySession> job = newSession_();
  started_ = true;
  auto end = end_;
  TResultHandlers<std::string> handlers;
  handlers.OnDone = [end](std::string) { *end = TJobRequestEnd{}; };
  handlers.OnError = [end](std::exception_ptr error) { *end = TJobRequestEnd{error}; };
  handlers.OnCancel = [end] {
    *end = TJobRequestEnd{std::make_exception_ptr(std::runtime_error("the backup request was cancelled"))};
  };
  StartSessionWork(
      workers_, "backup job", job,
      [dir = dir_, workstation = workstation_, session](TGatewaySession& s) {
        return s.RunDatabaseBackup(dir, session, workstation);
      },
      std::move(handlers));
}

// Pending UI work runs first so the handlers above can record the request's end; the answer stays
// empty while the request runs.
std::optional<TJobRequestEnd> TSessionBackupGateway::JobEnded() {
  workers_.Ui().ProcessPending();
  return *end_;
}

std::string TSessionBackupGateway::ReadProgress(bool custom) {
  control_.ReadBackupProgress(dir_, workstation_, custom);
  return control_.BackupProgressText();
}

// Position 0 makes the next read start from the beginning of the progress.
void TSessionBackupGateway::ResetProgress() { control_.BackupStreamPosition = 0; }

void TSessionBackupGateway::Cancel(bool custom) { control_.CancelBackupJob(dir_, workstation_, custom); }

// The position is restored by a destructor, so it holds even when the check throws.
int TSessionBackupGateway::Check(bool custom) {
  // A check while following must not restart the reading, failed or not.
  struct TKeepPosition {
    TGatewaySession& session;
    const std::int64_t position = session.BackupStreamPosition;
    ~TKeepPosition() { session.BackupStreamPosition = position; }
  } keep{control_};
  return control_.BackupJobIdleSeconds(dir_, workstation_, custom);
}

// An empty listing, or one that does not parse, gives nothing; otherwise only the volume names are
// kept.
std::optional<std::vector<std::string>> TSessionBackupGateway::VolumeNames() {
  if (control_.ListBackupFiles(dir_).empty()) return std::nullopt;
  auto listed = ParseRemoteVolumes(control_.Transport().ResultLines());
  if (!listed) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& v : *listed) names.push_back(v.Name);
  return names;
}

// Does nothing when no job was started. Otherwise it pumps UI work every 50 ms until the request
// has ended or the limit passes, without saying which.
void TSessionBackupGateway::WaitForJobRequest(std::chrono::milliseconds limit) {
  if (!started_) return;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!end_->has_value() && std::chrono::steady_clock::now() < until) {
    workers_.Ui().ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace dorvan
