/*
 * Drives the backup tab. Each action checks that a project is open and no work is running, records
 * the work kind in busy_, and starts a worker through StartTellingTheEnd. The work lambda reaches
 * the view only through TWorkContext's Post or Ask. The ended lambda then clears busy_, stores the
 * results in the tab's fields and reports through WorkEnded. Results pass between the two lambdas
 * through shared_ptr holders that both capture, and work with its own requests gets a fresh
 * session like the tab's connection, bound to the worker.
 */
#include "backup/backup_tab.h"

#include <algorithm>
#include <chrono>

#include "backup/request_failure.h"
#include "import/import_source.h"
#include "util/files.h"
#include "util/notifier.h"
#include "util/text.h"

namespace dorvan {

namespace {

// The run's events, carried to the view on the user-interface thread.
class TTabRunEvents : public IBackupRunEvents {
 public:
  // Holds references only; each instance is created inside a work lambda and lives just as long as
  // that work.
  TTabRunEvents(TWorkContext& work, IBackupTabView& view) : work_(work), view_(view) {}
  // Job status and progress lines both become plain status lines on the view.
  void JobStatus(const std::string& text) override { Line(text); }
  void JobProgressLine(const std::string& line) override { Line(line); }
  bool StatesDiffer(const std::string& client, const std::string& server) override {
    // The view pointer and copies of both texts are captured so the question can run later on the
    // view's side; the view's answer comes back to the job.
    IBackupTabView* view = &view_;
    return work_.Ask([view, client, server] { return view->StatesDiffer(client, server); });
  }
  void JobEnded(const TBackupJobResult& result) override {
    // Only the job's new tables are reported, each as a status line.
    for (const auto& t : result.NewTables) Line("table in the job's result: " + t);
  }
  void DownloadProgress(const TDownloadProgress& p) override {
    // Often while bytes arrive: at most ten a second, but every file's end.
    const auto now = std::chrono::steady_clock::now();
    // A negative FileTotal never counts as a file's end, so all such updates are throttled.
    const bool end = p.FileTotal >= 0 && p.FileDone >= p.FileTotal;
    // After an update is posted, updates that arrive within 100 ms are dropped unless they end a
    // file; the default last_ lets the first one through.
    if (!end && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    IBackupTabView* view = &view_;
    // The progress record is copied into the posted call, so it outlives this callback.
    work_.Post([view, p] { view->DownloadProgress(p); });
  }
  void VolumeDownloaded(const TDownloadItem& item) override {
    // The size is shown with thousands separators, and a failed item shows its message instead of
    // "downloaded".
    Line(item.Name + " (" + WithThousands(std::to_string(item.Size)) + " bytes): " +
         (item.Ok ? "downloaded" : item.Message));
    IBackupTabView* view = &view_;
    // Each finished volume makes the view refresh its volume lists.
    work_.Post([view] { view->VolumesChanged(); });
  }

 private:
  void Line(const std::string& text) {
    IBackupTabView* view = &view_;
    // The text is copied into the posted call, because the caller's string may be gone before it
    // runs.
    work_.Post([view, text] { view->StatusLine(text); });
  }
  TWorkContext& work_;
  IBackupTabView& view_;
  std::chrono::steady_clock::time_point last_{};
};

// The session's requests run on this worker: they go with it, and a cancel of
// the work stops the one in flight.
void RunSessionHere(TWorkContext& context, const std::shared_ptr<TGatewaySession>& session) {
  session->BindToCurrentThread();
  // The hook holds the shared session, which keeps it alive for as long as the hook is held.
  context.SetCancelHook([session] { session->Cancel(); });
}

}  // namespace

TBackupTab::TBackupTab(IUiDispatcher& ui, IBackupTabView& view) : view_(view), workers_(ui) {}

TBackupTab::~TBackupTab() = default;

void TBackupTab::Open(const std::filesystem::path& settingsFolder, const std::string& projectName,
                      const TGatewaySession& connection) {
  // The context is loaded before any member changes, so a failed load leaves the tab on its
  // previous project.
  auto context = std::make_unique<TBackupContext>(LoadBackupContext(settingsFolder, projectName, {}, false));
  connection_ = NewSessionLike(connection);
  context_ = std::move(context);
  settingsFolder_ = settingsFolder;
  LoadDefinitions();
}

void TBackupTab::LoadDefinitions() {
  // Replaces the definitions in memory, discarding edits that were not taken over.
  definitions_ = DefinitionsFromState(*context_);
  view_.DefinitionsChanged();
}

bool TBackupTab::ReloadState() {
  // Refused while work runs, because the worker uses the same context.
  if (!context_ || Busy()) return false;
  context_->State->Load();
  LoadDefinitions();
  return true;
}

// Needs connection_, which Open sets together with context_; every caller has first passed Begin,
// which requires context_.
std::shared_ptr<TGatewaySession> TBackupTab::NewSession() const { return NewSessionLike(*connection_); }

bool TBackupTab::StartWork(std::string name, std::function<void(TWorkContext&)> work,
                           std::function<void(const std::string& error)> ended) {
  // Answers true once the work is handed over, and running_ keeps the handle.
  running_ = StartTellingTheEnd(workers_, std::move(name), std::move(work), std::move(ended));
  return true;
}

bool TBackupTab::Begin(TBackupWork work) {
  if (!context_ || Busy()) return false;
  // Every ended lambda sets busy_ back to None, which frees the tab for the next action.
  busy_ = work;
  return true;
}

bool TBackupTab::StartScan() {
  if (!Begin(TBackupWork::Scan)) return false;
  // The scan fills a copy, so the shown definitions change only when the scan succeeded.
  auto scanned = std::make_shared<TBackupDefinitions>(definitions_);
  auto session = NewSession();
  view_.StatusLine("Reading the current values of the database...");
  return StartWork("backup scan",
                   [this, scanned, session](TWorkContext& work) {
                     RunSessionHere(work, session);
                     ScanInto(*session, *context_, *scanned);
                   },
                   [this, scanned](const std::string& error) {
                       busy_ = TBackupWork::None;
                       if (error.empty()) {
                         // The copy replaces the definitions only here, after a scan without
                         // error.
                         definitions_ = std::move(*scanned);
                         view_.DefinitionsChanged();
                       }
                       view_.WorkEnded(error.empty(), error);
                     });
}

bool TBackupTab::StartBackup(TBackupRunKind kind, bool download) {
  if (!Begin(TBackupWork::Backup)) return false;
  TBackupRunRequest request;
  request.Kind = kind;
  request.Download = download;
  if (kind == TBackupRunKind::Custom) {
    // A custom run sends the instant text and its whole-copy tables, while other kinds start from
    // the stored state.
    request.CustomSession = definitions_.InstantText;
    request.WholeCopyTables = definitions_.WholeCopyTables();
  }
  auto outcome = std::make_shared<TBackupRunOutcome>();
  return StartWork(
      "backup run",
      [this, request, outcome](TWorkContext& work) {
        // These events post to the view through this work's context, and the run uses the tab's
        // own connection rather than a fresh session.
        TTabRunEvents events(work, view_);
        *outcome = RunBackup(*connection_, *context_, request, events, [&work] { return work.Canceled(); });
      },
      [this, outcome, kind](const std::string& error) {
        busy_ = TBackupWork::None;
        // The job's result text is kept even when the run failed.
        jobResult_ = outcome->Job.ResultText;
        // A completed incremental job wrote the state: show what it holds now.
        if (kind != TBackupRunKind::Custom && outcome->Job.StateSaved) LoadDefinitions();
        // Volumes are refreshed after every run, since a run may have downloaded some even when it
        // failed.
        view_.VolumesChanged();
        if (!error.empty()) {
          view_.WorkEnded(false, error);
        } else {
          // Check Last Backup with no job running has told what it found: that is its success.
          const bool checked = kind == TBackupRunKind::Attach && outcome->Job.End == TJobEnd::NothingRun;
          // For example, an Attach run that ended with NothingRun is reported as a success even
          // when the exit code is not kBackupExitOk.
          view_.WorkEnded(outcome->Exit == kBackupExitOk || checked, outcome->Message);
        }
      });
}

bool TBackupTab::StartDownload() {
  if (!Begin(TBackupWork::Download)) return false;
  auto run = std::make_shared<TDownloadRun>();
  return StartWork(
      "backup download",
      [this, run](TWorkContext& work) {
        // The download uses the tab's connection; cancelling the work is seen through the
        // predicate.
        TTabRunEvents events(work, view_);
        *run = DownloadPendingVolumes(*connection_, *context_, [&work] { return work.Canceled(); }, &events);
      },
      [this, run](const std::string& error) {
        busy_ = TBackupWork::None;
        view_.VolumesChanged();
        // An error outranks the run's own outcome; otherwise Completed and Message are shown.
        if (!error.empty()) view_.WorkEnded(false, error);
        else view_.WorkEnded(run->Completed, run->Message);
      });
}

bool TBackupTab::StartTableBackup(std::string table, std::string condition, bool download) {
  // Trimmed first, so a table name that is only whitespace refuses before Begin and leaves busy_
  // untouched.
  table = Trim(table);
  condition = Trim(condition);
  if (table.empty() || !Begin(TBackupWork::TableBackup)) return false;
  // Stays empty when no download ran, and the ended lambda uses that to choose its report.
  auto run = std::make_shared<std::optional<TDownloadRun>>();
  auto session = NewSession();
  view_.StatusLine("Performing table backup...");
  return StartWork(
      "table backup",
      [this, table, condition, download, run, session](TWorkContext& work) {
        RunSessionHere(work, session);
        session->RunTableBackup(context_->BackupDir, table, condition);
        const std::string line =
            "Table backup written: " + table + (condition.empty() ? " (all rows)" : " where " + condition);
        IBackupTabView* view = &view_;
        work.Post([view, line] { view->StatusLine(line); });
        // Downloads only when asked and not cancelled, through the tab's connection rather than
        // this table session.
        if (download && !work.Canceled()) {
          TTabRunEvents events(work, view_);
          *run = DownloadPendingVolumes(*connection_, *context_, [&work] { return work.Canceled(); }, &events);
        }
      },
      [this, run](const std::string& error) {
        busy_ = TBackupWork::None;
        view_.VolumesChanged();
        // With no error and no download, the work ends as a success with an empty message.
        if (!error.empty()) view_.WorkEnded(false, error);
        else if (*run) view_.WorkEnded((*run)->Completed, (*run)->Message);
        else view_.WorkEnded(true, "");
      });
}

bool TBackupTab::StartRefreshVolumes() {
  if (!Begin(TBackupWork::Volumes)) return false;
  // Stays empty when listing fails, so remote_ keeps its previous list.
  auto list = std::make_shared<std::optional<std::vector<TVolumeEntry>>>();
  auto session = NewSession();
  return StartWork(
      "backup volume list",
      [this, list, session](TWorkContext& work) {
        RunSessionHere(work, session);
        *list = TSessionVolumeTransport(*session, context_->BackupDir).ListRemote();
      },
      [this, list](const std::string& error) {
        busy_ = TBackupWork::None;
        // The remote list is replaced only by a list that was read.
        if (*list) remote_ = **list;
        view_.VolumesChanged();
        if (!error.empty()) view_.WorkEnded(false, error);
        else view_.WorkEnded(list->has_value(), *list ? "" : "the list of backup files could not be read");
      });
}

bool TBackupTab::StartExtract(std::vector<std::string> volumes, std::string dbFile, std::vector<std::string> tables,
                              bool merge) {
  if (!Begin(TBackupWork::Extract)) return false;
  auto results = std::make_shared<std::vector<TExportResult>>();
  return StartWork(
      "backup extraction",
      [this, volumes = std::move(volumes), dbFile = std::move(dbFile), tables = std::move(tables),
       results, merge](TWorkContext& work) mutable {
        // Volumes are exported in job order, all into the same dbFile.
        SortVolumesInJobOrder(volumes);
        const std::filesystem::path folder = std::filesystem::path(dbFile).parent_path();
        // A bare file name has no folder, so nothing is created for it.
        if (!folder.empty()) std::filesystem::create_directories(folder);
        for (const auto& v : volumes) {
          // A cancel takes effect between volumes; results for the volumes already done are kept.
          if (work.Canceled()) break;
          results->push_back(ExportVolumeToMdb(v, dbFile, merge, tables));
          const TExportResult& r = results->back();
          std::string line = std::filesystem::path(v).filename().string() + ": ";
          if (!r.Written) {
            line += "not written: " + r.Problem;
          } else {
            line += ExtractionCounts(r);
            for (const auto& note : r.Notes) line += "; " + note;
            if (r.RowsNotWritten > 0) {
              // The count and the first reasons in the status; every row's reason in a log file.
              const std::filesystem::path log = context_->Details.ProjectFolder() / "BackupExtraction.log";
              try {
                // A failure to write the log is ignored, so the extraction goes on and the status
                // still names the log.
                AppendToLogFile(log, "\r\n" + v + "\r\n" + Join(r.RowErrors, "\r\n") + "\r\n");
              } catch (const std::exception&) {
              }
              line += "; " + RowsNotWrittenText(r, log.string());
            }
          }
          IBackupTabView* view = &view_;
          work.Post([view, line] { view->StatusLine(line); });
        }
      },
      [this, results](const std::string& error) {
        busy_ = TBackupWork::None;
        extracted_ = std::move(*results);
        bool ok = error.empty();
        // Success needs no error and every volume written with no rows lost; with no volumes and
        // no error, the result is success.
        for (const auto& r : extracted_) ok = ok && r.Written && r.RowsNotWritten == 0;
        view_.WorkEnded(ok, error);
      });
}

bool TBackupTab::StartExtractToDxt(const std::string& fromVolume, std::string table) {
  table = Trim(table);
  if (table.empty() || !context_) return false;
  // The selected volume and the ones after it in the local list.
  std::vector<std::string> volumes;
  // With the local list A, B, C and fromVolume B, the volumes are B and C; an unknown fromVolume
  // gives none, and the call refuses.
  for (const auto& v : LocalVolumes())
    if (!volumes.empty() || v.Name == fromVolume) volumes.push_back((context_->LocalFolder / v.Name).string());
  if (volumes.empty() || !Begin(TBackupWork::ExtractDxt)) return false;
  auto result = std::make_shared<TDxtExtraction>();
  // The combined-table files go into a combined_tables folder under the settings folder.
  const std::filesystem::path folder = settingsFolder_ / "combined_tables";
  return StartWork("table extraction",
                   [volumes, table, folder, result](TWorkContext&) { *result = ExtractTableToDxt(volumes, table, folder); },
                   [this, result](const std::string& error) {
                       busy_ = TBackupWork::None;
                       dxt_ = std::move(*result);
                       // The extraction's messages are shown before the outcome.
                       for (const auto& m : dxt_.Messages) view_.StatusLine(m);
                       if (!error.empty()) {
                         view_.WorkEnded(false, error);
                       } else if (!dxt_.Problem.empty()) {
                         view_.WorkEnded(false, dxt_.Problem);
                       } else {
                         std::string summary = std::to_string(dxt_.NewRows) + " new rows, " +
                                               std::to_string(dxt_.UpdatedRows) + " changed rows:";
                         // Only output files with non-empty paths are named in the summary.
                         for (const auto& f : {dxt_.NewRowsFile, dxt_.UpdatesFile})
                           if (!f.empty()) summary += " " + f.string();
                         view_.WorkEnded(true, summary);
                       }
                     });
}

std::vector<std::string> TBackupTab::VolumesToExport(const std::vector<std::string>& selectedNames,
                                                     bool jobVolumesOnly) const {
  std::vector<std::string> out;
  // No context or no selection gives an empty list.
  if (!context_ || selectedNames.empty()) return out;
  auto selected = [&](const std::string& name) {
    return std::find(selectedNames.begin(), selectedNames.end(), name) != selectedNames.end();
  };
  bool from = false;
  for (const auto& v : LocalVolumes()) {
    // With several names selected, exactly those are taken; with one, that volume and every later
    // one in the sorted list is taken. One name B among A, B, C takes B and C.
    const bool take = selectedNames.size() > 1 ? selected(v.Name) : (from = from || selected(v.Name));
    // With jobVolumesOnly set, only names containing "JOB=" are kept.
    if (!take || (jobVolumesOnly && !Contains(v.Name, "JOB="))) continue;
    out.push_back((context_->LocalFolder / v.Name).string());
  }
  return out;
}

bool TBackupTab::StartSplitVolume(const std::string& volumeName) {
  if (!context_ || volumeName.empty()) return false;
  const std::filesystem::path volume = context_->LocalFolder / volumeName;
  // The volume must be a regular file in the local folder, checked before Begin, so a refusal
  // leaves busy_ untouched.
  if (!std::filesystem::is_regular_file(volume) || !Begin(TBackupWork::Split)) return false;
  auto files = std::make_shared<std::vector<std::string>>();
  return StartWork(
      "volume split",
      [this, volume, files](TWorkContext& work) {
        // Each line reported by the split is posted to the view as a status line.
        IBackupTabView* view = &view_;
        *files = SplitBackupFile(volume.string(), [&work, view](const std::string& line) {
          work.Post([view, line] { view->StatusLine(line); });
        });
      },
      [this, files](const std::string& error) {
        busy_ = TBackupWork::None;
        split_ = std::move(*files);
        // A split that wrote no file is reported as a failure.
        if (!error.empty()) view_.WorkEnded(false, error);
        else if (split_.empty()) view_.WorkEnded(false, "The volume lists no table");
        else view_.WorkEnded(true, std::to_string(split_.size()) + " files written: " + Join(split_, ", "));
      });
}

std::vector<TVolumeEntry> TBackupTab::LocalVolumes() const {
  if (!context_) return {};
  // The project's own folder: every volume in it, whatever database name
  // the gateway gave the file.
  std::vector<TVolumeEntry> out;
  std::error_code ec;
  // An error while listing ends the loop, giving what was read so far, or nothing for a missing
  // folder.
  for (std::filesystem::directory_iterator it(context_->LocalFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The extension is compared regardless of case.
    if (!IEndsWith(name, ".db_bak")) continue;
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(it->path(), sizeError);
    // Files whose size cannot be read are left out.
    if (!sizeError) out.push_back({name, static_cast<std::int64_t>(size)});
  }
  // Sorted by name, which is the order VolumesToExport and StartExtractToDxt use for later
  // volumes.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return out;
}

std::vector<TVolumeEntry> TBackupTab::PendingVolumes() const {
  if (!context_) return {};
  // Qualified so that the free function is called rather than this member.
  return dorvan::PendingVolumes(remote_, context_->LocalFolder, context_->Details.TunnelHostName);
}

bool TBackupTab::Ask(const std::string& question) const {
  INotifier* notifier = connection_ ? connection_->Notifier() : nullptr;
  // Without a connection or notifier every question counts as declined, so the confirming actions
  // refuse.
  return notifier != nullptr && notifier->AskQuestion(question);
}

bool TBackupTab::BackupNow(TBackupRunKind kind, bool download) {
  // Attach runs are not started from here.
  if (!context_ || Busy() || kind == TBackupRunKind::Attach) return false;
  const char* question =
      kind == TBackupRunKind::Custom ? "Perform custom backup?" : "Perform incremental backup?";
  if (!Ask(question)) return false;
  return StartBackup(kind, download);
}

bool TBackupTab::ResetValues() {
  if (!context_ || Busy() || !Ask("Are you sure you want to reset all backup values?")) return false;
  // The reset changes only the definitions in memory.
  definitions_.ResetValues();
  view_.DefinitionsChanged();
  return true;
}

bool TBackupTab::ResetFields() {
  if (!context_ || Busy() || !Ask("Are you sure you want to reset all backup fields and their values?"))
    return false;
  definitions_.ResetFields();
  view_.DefinitionsChanged();
  return true;
}

bool TBackupTab::SetChangesAfter(const std::string& date) {
  if (!context_ || Busy() || !Ask("Are you sure you want to reset all dates?")) return false;
  definitions_.SetChangesAfter(date);
  view_.DefinitionsChanged();
  return true;
}

bool TBackupTab::GenerateSessionInfo() {
  if (!context_ || Busy()) return false;
  definitions_.Generate();
  view_.DefinitionsChanged();
  return true;
}

TBackupTab::TTakeOverResult TBackupTab::TakeOverDefinitions() {
  if (!context_ || Busy()) return TTakeOverResult::Busy;
  // A New text that is only whitespace refuses before anything is asked.
  if (Trim(definitions_.NewText).empty()) return TTakeOverResult::NothingToTakeOver;
  if (!Ask("Are you sure you want to take over the shown session?")) return TTakeOverResult::Declined;
  // TakeOver goes through the state file; a false result means the file changed on disk and
  // FileChanged is answered.
  const bool ok = definitions_.TakeOver(*context_->State);
  view_.DefinitionsChanged();
  return ok ? TTakeOverResult::Done : TTakeOverResult::FileChanged;
}

std::string TBackupTab::TakeOverVolume(const std::filesystem::path& volume) {
  if (!context_) return "no project";
  if (Busy()) return "Please wait until the running work ended";
  // An empty answer means the volume was taken over, and only then are the definitions rebuilt.
  const std::string refusal = dorvan::TakeOverVolume(volume, *context_->State);
  if (refusal.empty()) LoadDefinitions();
  return refusal;
}

bool TBackupTab::RenameTable(const std::string& oldName, const std::string& newName) {
  if (!context_) return false;
  // The state file is written at once, and the definitions are rebuilt only when the state held
  // the name.
  const bool changed = context_->State->RenameTable(oldName, newName);
  if (changed) {
    view_.StatusLine("Updating reference in incremental backup state");
    LoadDefinitions();
  }
  return changed;
}

bool TBackupTab::RenameField(const std::string& table, const std::string& oldName, const std::string& newName) {
  if (!context_) return false;
  // The field is renamed only within that table's section of the state.
  const bool changed = context_->State->RenameField(table, oldName, newName);
  if (changed) {
    view_.StatusLine("Updating reference in incremental backup state");
    LoadDefinitions();
  }
  return changed;
}

}  // namespace dorvan
