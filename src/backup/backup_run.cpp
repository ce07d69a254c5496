/*
 * Runs a backup from a stored project's settings through its whole path: the project's context,
 * the job followed to its end, whole-table copies of keyless tables, and the download of pending
 * volumes. LoadBackupContext builds the TBackupContext that every other function reads: the state
 * file, the backup folder, the workstation and the local folder. RunBackup drives one run and
 * turns the job's end into an exit code. TCountingTransport wraps the session transport so the
 * download reports file, chunk and overall progress. RunUnattendedIncrementalBackup ties these
 * together for a run with no window, logging to a stream.
 */
#include "backup/backup_run.h"

#include <algorithm>
#include <ostream>

#include "backup/backup_scan.h"
#include "backup/request_failure.h"
#include "util/workers.h"
#include "projects/command_line.h"
#include "projects/project_connection.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "projects/settings_format.h"
#include "projects/workbench_settings.h"
#include "util/sections.h"
#include "util/stream_notifier.h"
#include "util/text.h"
#include "util/ui_dispatcher.h"

namespace dorvan {

namespace fs = std::filesystem;

TBackupContext LoadBackupContext(const fs::path& settingsFolder, const std::string& projectName,
                                 const TBackupContextOverrides& overrides, bool needWorkstation) {
  // An empty project name is refused before any file is read; a project missing from the store
  // becomes an EBackupSetup with the same text.
  if (projectName.empty()) throw EBackupSetup("this command needs --project NAME before it");
  TBackupContext c;
  try {
    FillProjectDetails(FindStoredProject(settingsFolder, projectName), settingsFolder, c.Details);
  } catch (const EStoredProjectMissing& e) {
    throw EBackupSetup(e.what());
  }
  // An override, even an empty string, wins over the project's settings.ini and the application's
  // dorvan.ini; the settings files are read only when no override is given.
  c.BackupDir = overrides.BackupDir ? *overrides.BackupDir
                                    : ReadProjectSettings(c.Details.ProjectFolder() / "settings.ini").BackupFolder;
  c.Workstation = overrides.Workstation ? *overrides.Workstation
                                        : ReadApplicationSettings(settingsFolder / "dorvan.ini").WorkstationId;
  // A workstation id of blanks counts as missing; without needWorkstation an empty id is accepted.
  if (needWorkstation && Trim(c.Workstation).empty()) {
    throw EBackupSetup("no workstation id: give --workstation ID (the workbench makes one when it first starts)");
  }
  c.LocalFolder = c.Details.DbBackupsFolder();
  // The state file is loaded here, and its load time is copied into the details so that later code
  // sees when the state was taken.
  c.State = std::make_unique<TBackupStateFile>(c.Details.LastBackupStateFile);
  c.State->Load();
  c.Details.ProjectBackupStateDt = c.State->LoadedTime();
  return c;
}

TBackupDefinitions DefinitionsFromState(const TBackupContext& c) {
  TBackupDefinitions defs;
  std::vector<TBackupTable> tables;
  // Tables named in the state start with no key fields; the state text fills in the rest.
  for (const auto& name : TablesNamedIn(c.State->Text())) tables.push_back({name, {}});
  defs.Load(c.State->Text(), tables);
  return defs;
}

void ScanInto(TGatewaySession& session, const TBackupContext& c, TBackupDefinitions& defs) {
  const std::string scan = ScanCurrentValues(session, c.BackupDir, c.Workstation, defs);
  std::vector<TBackupTable> tables;
  // The second Load keeps each known table's key fields and adds the tables the scan names, so
  // tables found only by the scan get records too.
  for (const auto& rec : defs.Records) tables.push_back({rec.tableName, rec.primaryKey});
  defs.Load(c.State->Text(), tables, TablesNamedIn(scan));
  defs.Log.clear();  // without a schema cache every scanned table is "new"
  defs.ApplyScan(scan);
}

std::string CustomSessionForTables(TGatewaySession& session, const TBackupContext& c,
                                   const std::vector<std::string>& tables,
                                   std::vector<std::string>* wholeCopies) {
  TBackupDefinitions defs = DefinitionsFromState(c);
  ScanInto(session, c, defs);
  // ResetValues starts every table from its lowest values, so the custom job covers each table in
  // full.
  defs.ResetValues();
  if (!tables.empty()) {
    // With a table list, everything is skipped first and only the listed tables are unskipped; an
    // empty list keeps all scanned tables. A name with no record throws before any session text is
    // returned.
    defs.SetSkip(true);
    for (const auto& t : tables) {
      if (!defs.Find(t)) throw EBackupSetup("Unknown table: " + t);
      defs.SetSkip(false, t);
    }
  }
  if (wholeCopies) *wholeCopies = defs.WholeCopyTables();
  return defs.InstantText;
}

namespace {

// The transport that counts what a run moved, for the three bars.
class TCountingTransport : public IVolumeTransport {
 public:
  TCountingTransport(TGatewaySession& session, const TBackupContext& c, const std::function<bool()>& canceled,
                     IDownloadEvents* events)
      : c_(c), events_(events) {
    TDownloadOptions options;
    options.StopRequested = canceled;
    // Worked example with a chunk size of 100 and a total of 250: done 230 gives a chunk start of
    // 200, ChunkTotal min(100, 50) = 50 and ChunkDone 30. An unknown total (negative) assumes a
    // full chunk.
    options.OnProgress = [this](std::int64_t done, std::int64_t total) {
      p_.FileDone = done;
      p_.FileTotal = total;
      p_.ChunkTotal = total < 0 ? kBackupChunkSize : std::min<std::int64_t>(kBackupChunkSize, total - chunkStart(done));
      p_.ChunkDone = done - chunkStart(done);
      if (done > 0 && p_.ChunkDone == 0) p_.ChunkDone = p_.ChunkTotal;  // a chunk just stored
      p_.AllDone = before_ + done;
      Tell();
    };
    inner_ = std::make_unique<TSessionVolumeTransport>(session, c.BackupDir, options);
  }
  std::optional<std::vector<TVolumeEntry>> ListRemote() override {
    auto remote = inner_->ListRemote();
    // Pending volumes are counted only on the first successful listing, so listing again does not
    // raise FilesTotal or AllTotal twice.
    if (remote && !counted_) {
      counted_ = true;
      for (const auto& v : PendingVolumes(*remote, c_.LocalFolder, c_.Details.TunnelHostName)) {
        ++p_.FilesTotal;
        p_.AllTotal += v.Size;
      }
      Tell();
    }
    return remote;
  }
  TDownloadResult Download(const std::string& remoteName, const fs::path& localFile) override {
    p_.File = remoteName;
    // The per-file bars reset before each volume; FileTotal -1 means the size is not known until
    // the first progress call.
    p_.FileDone = p_.ChunkDone = 0;
    p_.FileTotal = -1;
    TDownloadResult r = inner_->Download(remoteName, localFile);
    // Only the bytes stored by a successful download count toward AllDone. A failed volume still
    // counts as a finished file.
    before_ += r.Ok() ? r.StoredBytes : 0;
    p_.AllDone = before_;
    ++p_.FilesDone;
    if (p_.FilesDone > p_.FilesTotal) p_.FilesTotal = p_.FilesDone;  // finished after the run began
    // The byte total is raised in the same way as the file count above, so AllDone never exceeds
    // AllTotal.
    if (p_.AllDone > p_.AllTotal) p_.AllTotal = p_.AllDone;
    Tell();
    return r;
  }

 private:
  static std::int64_t chunkStart(std::int64_t done) {
    // Subtracting 1 makes an exact chunk boundary end the earlier chunk. With chunks of 100, done
    // 100 gives start 0 and ChunkDone 100 rather than 0; done 101 gives start 100.
    return done <= 0 ? 0 : ((done - 1) / kBackupChunkSize) * kBackupChunkSize;
  }
  void Tell() {
    if (events_) events_->DownloadProgress(p_);
  }
  const TBackupContext& c_;
  IDownloadEvents* events_;
  std::unique_ptr<TSessionVolumeTransport> inner_;
  TDownloadProgress p_;
  std::int64_t before_ = 0;
  bool counted_ = false;
};

}  // namespace

TDownloadRun DownloadPendingVolumes(const TGatewaySession& connection, const TBackupContext& c,
                                    const std::function<bool()>& canceled, IDownloadEvents* events) {
  // The download uses a fresh session with the connection's settings, so it does not share one
  // with the job's requests.
  auto session = NewSessionLike(connection);
  TCountingTransport transport(*session, c, canceled, events);
  return RunVolumeDownload(transport, c.LocalFolder, c.Details.TunnelHostName, canceled,
                           [events](const TDownloadItem& item) {
                             if (events) events->VolumeDownloaded(item);
                           });
}

std::string WholeCopySummary(const std::vector<TWholeCopy>& copies) {
  std::vector<std::string> names;
  // Failed copies are left out, so the summary names only tables that were copied.
  for (const auto& c : copies)
    if (c.Ok) names.push_back(c.Table);
  return names.empty() ? std::string() : "Copied whole (no key field): " + Join(names, ", ");
}

TBackupRunOutcome RunBackup(const TGatewaySession& connection, TBackupContext& c, const TBackupRunRequest& request,
                            IBackupRunEvents& events, const std::function<bool()>& canceled) {
  TBackupRunOutcome out;
  {
    // The job's request runs on a worker whose end this thread collects.
    TQueueDispatcher ui;
    TWorkers workers(ui);
    auto control = NewSessionLike(connection);
    TSessionBackupGateway gateway(*control, [&] { return NewSessionLike(connection); }, workers, c.BackupDir,
                                  c.Workstation);
    TSystemBackupClock clock;
    TBackupJob job(gateway, events, clock);
    job.CancelSource = canceled;
    job.Notifier = connection.Notifier();
    switch (request.Kind) {
      case TBackupRunKind::Attach: out.Job = job.Attach(c.State.get()); break;
      // A custom run passes no state file, so it never writes the incremental state. An
      // incremental run sends the state's own text as its session.
      case TBackupRunKind::Custom: out.Job = job.Run(request.CustomSession, true, nullptr); break;
      case TBackupRunKind::Incremental: out.Job = job.Run(c.State->Text(), false, c.State.get()); break;
    }
    // After the follow returns, this waits up to 10 seconds for the worker's backup_database
    // request to end before the block closes.
    gateway.WaitForJobRequest(std::chrono::seconds(10));
  }
  events.JobEnded(out.Job);
  // NothingRun, Failed and Canceled each return at once with their own exit code; only Completed
  // goes on.
  switch (out.Job.End) {
    case TJobEnd::NothingRun:
      out.Exit = kBackupExitNothing;
      out.Message = out.Job.Message;
      return out;
    case TJobEnd::Failed:
      out.Exit = kBackupExitError;
      out.Message = "backup failed: " + out.Job.Message;
      return out;
    case TJobEnd::Canceled:
      out.Exit = kBackupExitCanceled;
      out.Message = out.Job.Message;
      return out;
    case TJobEnd::Completed: break;
  }
  // A completed incremental job whose state was not written still fails the run; the job's message
  // is used, or a default when it is empty.
  if (!out.Job.Custom && !out.Job.StateSaved) {
    out.Exit = kBackupExitError;
    out.Message = out.Job.Message.empty() ? "the backup state was not saved" : out.Job.Message;
    return out;
  }
  // The job wrote no row of a table without a key field: copy it whole, each
  // into a single-table volume of its own that the extraction replaces the
  // table with.
  std::vector<std::string> whole = TablesWithoutKeyIn(out.Job.ResultText, out.Job.ProgressText);
  // The tables the request names are added to those found in the job's output, skipping any
  // already present when compared without regard to case.
  for (const auto& t : request.WholeCopyTables) {
    if (std::none_of(whole.begin(), whole.end(), [&](const std::string& w) { return IEquals(w, t); }))
      whole.push_back(t);
  }
  if (!whole.empty()) {
    auto session = NewSessionLike(connection);
    for (const auto& table : whole) {
      // Cancellation is checked before each table, so tables already copied stay in WholeCopies.
      if (canceled && canceled()) {
        out.Exit = kBackupExitCanceled;
        out.Message = "Backup canceled before the whole copy of " + table;
        return out;
      }
      events.JobStatus("whole copy of table: " + table);
      TWholeCopy copy{table, false, {}};
      try {
        // An empty answer from RunTableBackup counts as a failure; a gateway error is also shown
        // through the session's notifier.
        copy.Ok = !session->RunTableBackup(c.BackupDir, table, "").empty();
      } catch (const TGatewayError& e) {
        copy.Message = ShowRequestFailure(session->Notifier(), e);
      } catch (const std::exception& e) {
        copy.Message = e.what();
      }
      if (!copy.Ok && copy.Message.empty()) copy.Message = "the gateway gave no answer";
      out.WholeCopies.push_back(copy);
      events.TableCopiedWhole(copy);
      // The first failed copy ends the run with an error, and the remaining tables are not tried.
      if (!copy.Ok) {
        events.JobStatus("whole copy of table " + table + " failed: " + copy.Message);
        out.Exit = kBackupExitError;
        out.Message = "backup failed: table " + table + " has no key field and its whole copy failed: " + copy.Message;
        return out;
      }
    }
    events.JobStatus(WholeCopySummary(out.WholeCopies));
  }
  // The exit code is already Ok here, so a run without download succeeds; an unfinished download
  // turns it into Canceled with the download's message.
  out.Exit = kBackupExitOk;
  if (!request.Download) return out;
  out.Downloaded = true;
  out.Download = DownloadPendingVolumes(connection, c, canceled, &events);
  if (!out.Download.Completed) {
    out.Exit = kBackupExitCanceled;
    out.Message = out.Download.Message;
  }
  return out;
}

namespace {

// Progress lines to a stream; a changed server state is not taken over
// without someone to ask.
class TLogRunEvents : public IBackupRunEvents {
 public:
  explicit TLogRunEvents(std::ostream& log) : log_(log) {}
  void JobStatus(const std::string& text) override { log_ << text << "\n" << std::flush; }
  void JobProgressLine(const std::string& line) override { log_ << line << "\n" << std::flush; }
  // Answering false declines to go on with the client's state when it differs from the server's,
  // so an unattended run logs both states instead of taking either over.
  bool StatesDiffer(const std::string& client, const std::string& server) override {
    log_ << "State of last incremental backup is different between server/client\nClient:\n"
         << client << "\nServer:\n" << server << "\n";
    return false;
  }
  void JobEnded(const TBackupJobResult&) override {}
  void DownloadProgress(const TDownloadProgress&) override {}
  void VolumeDownloaded(const TDownloadItem& item) override {
    log_ << item.Name << "\t" << item.Size << "\t" << (item.Ok ? "ok" : "failed: " + item.Message) << "\n"
         << std::flush;
  }

 private:
  std::ostream& log_;
};

}  // namespace

int RunUnattendedIncrementalBackup(const fs::path& settingsFolder, const std::string& projectName,
                                   std::ostream& log, const std::function<bool()>& canceled,
                                   ILocalGateway* localGateway) {
  TStreamNotifier notifier(log);
  try {
    // The workstation id is required and no overrides apply. The default request runs an
    // Incremental job and then downloads.
    TBackupContext c = LoadBackupContext(settingsFolder, projectName, {}, true);
    TGatewaySession connection(LoadProjectSettingsForCli(settingsFolder, projectName));
    connection.LocalGateway = localGateway;
    connection.SetNotifier(&notifier);
    TLogRunEvents events(log);
    TBackupRunOutcome out = RunBackup(connection, c, {}, events, canceled);
    if (out.Exit != kBackupExitOk) log << out.Message << "\n";
    return out.Exit;
  } catch (const std::exception& e) {
    notifier.ShowError(e.what());
    return kBackupExitError;
  }
}

}  // namespace dorvan
