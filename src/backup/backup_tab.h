// The Backup tab without a window: the open project's backup context, its
// definitions and state texts, the volume lists, and the long work (scan,
// job run and follow, download, extraction) on a worker that reports through
// IBackupTabView on the user-interface thread. One piece of work at a time;
// Cancel stops it at its next check; the controller's end cancels and joins.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/volume_extract.h"
#include "backup/volume_export.h"
#include "util/workers.h"

namespace dorvan {

class TGatewaySession;
class IUiDispatcher;

// Each call comes on the user-interface thread.
class IBackupTabView {
 public:
  virtual ~IBackupTabView() = default;
  // The definitions or state texts changed (load, scan, take-over).
  virtual void DefinitionsChanged() = 0;
  // A status or progress line of the running work.
  virtual void StatusLine(const std::string& line) = 0;
  virtual void DownloadProgress(const TDownloadProgress& progress) = 0;
  virtual void VolumesChanged() = 0;
  // The server's state of the last incremental job differs from the
  // client's: true goes on with the client's.
  virtual bool StatesDiffer(const std::string& client, const std::string& server) = 0;
  // The work ended: its outcome in words (empty: success) and whether it ran well.
  virtual void WorkEnded(bool ok, const std::string& message) = 0;
};

enum class TBackupWork { None, Scan, Backup, Download, Volumes, Extract, TableBackup, ExtractDxt, Split };

class TBackupTab {
 public:
  TBackupTab(IUiDispatcher& ui, IBackupTabView& view);
  ~TBackupTab();

  // Loads the project's context and definitions (EBackupSetup, std::runtime_error).
  // The work's sessions get the connection and the notifier of `connection`
  // (copied).
  void Open(const std::filesystem::path& settingsFolder, const std::string& projectName,
            const TGatewaySession& connection);
  bool IsOpen() const { return context_ != nullptr; }
  // The connection the work's sessions copy; null before Open.
  const TGatewaySession* Connection() const { return connection_.get(); }
  const TBackupContext& Context() const { return *context_; }
  TBackupDefinitions& Definitions() { return definitions_; }
  // Loads the state file again (after an outside change); refused while busy.
  bool ReloadState();

  bool Busy() const { return running_ && running_->Running(); }
  // Busy with work a user would miss if it stopped: a backup, a download or
  // an extraction. Reading the volume list or the current values is not.
  bool BusyWithLastingWork() const {
    return Busy() && busy_ != TBackupWork::Volumes && busy_ != TBackupWork::Scan;
  }
  TBackupWork CurrentWork() const { return busy_; }
  void Cancel() {
    if (running_) running_->Cancel();
  }

  // Reads the database's current values into the definitions.
  bool StartScan();
  // "Backup Now!" (incremental, or custom with the definitions' In place
  // text) and "Check Last Backup" (Attach). `download` is this run's only:
  // Check Last Backup passes false and no setting changes.
  bool StartBackup(TBackupRunKind kind, bool download);
  // What the last job that ended handed back: an incremental job's state for
  // the next one, a custom job's summary ("Database Backup Notification");
  // empty when it gave none.
  const std::string& LastJobResult() const { return jobResult_; }
  bool StartDownload();
  // One table into a volume of its own on the server: the rows `condition`
  // selects (all when empty), then the pending volumes downloaded when
  // `download`. The volume is listed and downloaded like the job volumes.
  bool StartTableBackup(std::string table, std::string condition, bool download);
  // The remote list (local and pending follow from it).
  bool StartRefreshVolumes();
  // Volumes into an SQLite file, in job order, in one run; `tables` empty:
  // all. With `merge` a volume's changed rows replace the rows of their key,
  // else they go to a table of their own ("T__updates").
  bool StartExtract(std::vector<std::string> volumes, std::string dbFile, std::vector<std::string> tables,
                    bool merge = true);
  // The local volumes an export of the selection takes (paths, in the local
  // list's order): several selected, those; one, it and every later one.
  // `jobVolumesOnly` leaves out the volumes whose name lacks "JOB=" (custom
  // and single-table backups).
  std::vector<std::string> VolumesToExport(const std::vector<std::string>& selectedNames,
                                           bool jobVolumesOnly) const;
  // Where the export of job volumes goes: "exports/exports.db" of the settings folder.
  std::filesystem::path JobExportFile() const { return settingsFolder_ / "exports" / "exports.db"; }

  // "Split Backup File": each table the local volume lists into a
  // tab-separated file of its own beside it; LastSplitFiles names them.
  bool StartSplitVolume(const std::string& volumeName);
  const std::vector<std::string>& LastSplitFiles() const { return split_; }

  // "Extract to single DXT file": the table's rows from the local volume
  // `fromVolume` and every later one into the two tab-separated files in
  // "combined_tables" of the settings folder; LastDxtExtraction tells what came of it.
  bool StartExtractToDxt(const std::string& fromVolume, std::string table);
  const TDxtExtraction& LastDxtExtraction() const { return dxt_; }

  std::vector<TVolumeEntry> LocalVolumes() const;
  const std::vector<TVolumeEntry>& RemoteVolumes() const { return remote_; }
  std::vector<TVolumeEntry> PendingVolumes() const;
  // The results of the last extraction, one line per table.
  const std::vector<TExportResult>& LastExtraction() const { return extracted_; }

  // "Backup Now!": asks first ("Perform incremental backup?" or "Perform
  // custom backup?") through the connection's notifier; a no, or no one to
  // ask, starts nothing. False when nothing started.
  bool BackupNow(TBackupRunKind kind, bool download);

  // The bulk changes of the definitions, each after its question; false
  // when the user said no (or work runs) and nothing changed.
  bool ResetValues();
  bool ResetFields();
  // Every date field's last value becomes `date` ("yyyy-mm-dd hh:nn:ss").
  bool SetChangesAfter(const std::string& date);

  // "Generate Session Info": the New and In place texts made again from the
  // definitions as they stand; false while work runs.
  bool GenerateSessionInfo();

  enum class TTakeOverResult { Done, NothingToTakeOver, Declined, Busy, FileChanged };
  // "Take over displayed values into next incremental", after its question.
  TTakeOverResult TakeOverDefinitions();
  // A volume's next-session text as the state; the refusal or empty.
  std::string TakeOverVolume(const std::filesystem::path& volume);

  // Renames from the table editor reach the state of the next incremental
  // job (the file written at once, the definitions read again). True when
  // the state named the old name ("Updating reference in incremental backup
  // state" is then told to the view).
  bool RenameTable(const std::string& oldName, const std::string& newName);
  bool RenameField(const std::string& table, const std::string& oldName, const std::string& newName);

 private:
  bool Begin(TBackupWork work);
  // Runs `work` on a worker; `ended` gets what it threw (empty: nothing) on the
  // user-interface thread once it ended, after a cancel too.
  bool StartWork(std::string name, std::function<void(TWorkContext&)> work,
                 std::function<void(const std::string& error)> ended);
  // A yes/no question to the user; no when there is no one to ask.
  bool Ask(const std::string& question) const;
  std::shared_ptr<TGatewaySession> NewSession() const;
  void LoadDefinitions();

  IBackupTabView& view_;
  std::unique_ptr<TBackupContext> context_;
  std::filesystem::path settingsFolder_;
  std::unique_ptr<TGatewaySession> connection_;
  TBackupDefinitions definitions_;
  std::vector<TVolumeEntry> remote_;
  std::vector<TExportResult> extracted_;
  TDxtExtraction dxt_;
  std::vector<std::string> split_;
  std::string jobResult_;
  TBackupWork busy_ = TBackupWork::None;
  std::shared_ptr<TWork> running_;
  TWorkers workers_;  // last: closed (the run cancelled and joined) before the rest goes
};

}  // namespace dorvan
