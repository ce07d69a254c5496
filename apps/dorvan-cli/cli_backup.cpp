/*
 * Runs the backup subcommands of the command line. Each command parses its own options with
 * ParseArgs, loads a TBackupContext from the settings folder and the run's project, and runs its
 * body inside Guarded, so every escaping std::exception becomes a shown message and
 * kBackupExitError. The long commands (run and download) keep a TStopSignals alive, and the backup
 * code polls it through a lambda, so SIGINT or SIGTERM ask for a stop. TCliRunEvents puts status
 * and progress on standard error and results as tab-separated lines on standard output. Definition
 * edits reach the state only through TakeOver, which refuses when the state file changed after it
 * was loaded.
 */
#include "cli_backup.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>

#include "backup/backup_definitions.h"
#include "backup/backup_job.h"
#include "backup/backup_run.h"
#include "backup/backup_scan.h"
#include "backup/backup_state.h"
#include "backup/backup_volumes.h"
#include "backup/gateway_table_columns.h"
#include "backup/request_failure.h"
#include "backup/volume_export.h"
#include "projects/project_details.h"
#include "projects/project_store.h"
#include "projects/settings_folder.h"
#include "projects/settings_format.h"
#include "sql/quoting.h"
#include "util/sections.h"
#include "util/text.h"
#include "util/ui_dispatcher.h"

namespace dorvan::cli {

namespace {

namespace fs = std::filesystem;

// An error with the message the command prints before it exits with kBackupExitError.
using TBackupCliError = EBackupSetup;

// The options of a backup command: those that take a value, those that do
// not, and the rest in order.
struct TArgs {
  // Each option that takes a value maps to all of its values in the order given, so a repeatable
  // option such as --table can be read whole through values.
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, bool> flags;
  std::vector<std::string> rest;
  // True for a flag and also for an option given with a value.
  bool Has(const std::string& name) const { return flags.count(name) || values.count(name); }
  // Returns the last value given, so a repeated --backup-dir keeps only its last one. Returns
  // fallback when the option was not given.
  std::string Value(const std::string& name, const std::string& fallback = {}) const {
    auto it = values.find(name);
    return it == values.end() || it->second.empty() ? fallback : it->second.back();
  }
};

// Matches options exactly, so "--table=T" is rejected as an unknown option. An option in withValue
// takes the next argument even when that argument starts with "--": "--table --custom" records
// "--custom" as a table. Any argument that does not start with "--", such as "-x", goes to rest.
TArgs ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& withValue,
                const std::vector<std::string>& flags) {
  TArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (std::find(withValue.begin(), withValue.end(), a) != withValue.end()) {
      // The option is the last argument, so there is nothing to take as its value.
      if (i + 1 >= args.size()) throw TBackupCliError("missing value for " + a);
      out.values[a].push_back(args[++i]);
    } else if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
      out.flags[a] = true;
    } else if (StartsWith(a, "--")) {
      throw TBackupCliError("unknown option " + a);
    } else {
      out.rest.push_back(a);
    }
  }
  return out;
}

// Only --backup-dir and --workstation can override what the project gives. needWorkstation is
// passed through to LoadBackupContext.
TBackupContext LoadContext(TCliRun& r, const TArgs& a, bool needWorkstation) {
  TBackupContextOverrides o;
  if (a.Has("--backup-dir")) o.BackupDir = a.Value("--backup-dir");
  if (a.Has("--workstation")) o.Workstation = a.Value("--workstation");
  return LoadBackupContext(GetSettingsFolder(ProgramFolder(), false).Folder, r.projectName, o, needWorkstation);
}

// ---- signals ----------------------------------------------------------------

volatile std::sig_atomic_t gStopSignal = 0;

// Sets the flag and resets the two handlers, and does nothing else. The backup code sees the flag
// only when it next polls Stopped.
extern "C" void OnStopSignal(int) {
  gStopSignal = 1;
  // A second signal ends the program at once.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

// Scoped handler for the stop signals. Construction clears the shared gStopSignal and installs
// OnStopSignal, and destruction puts the default handlers back. A signal that arrives before
// construction or after destruction gets the default action.
struct TStopSignals {
  TStopSignals() {
    gStopSignal = 0;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
  }
  ~TStopSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
  // Read by the lambdas that BackupRun and DownloadPending hand to the backup code.
  static bool Stopped() { return gStopSignal != 0; }
};

// ---- events to standard error --------------------------------------------------

class TCliRunEvents : public IBackupRunEvents {
 public:
  // useClientState decides what StatesDiffer answers.
  explicit TCliRunEvents(bool useClientState) : useClientState_(useClientState) {}
  void JobStatus(const std::string& text) override { std::cerr << text << "\n" << std::flush; }
  void JobProgressLine(const std::string& line) override { std::cerr << line << "\n" << std::flush; }
  // Prints both states and returns true, meaning go on with the client's state, only when
  // --use-client-state was given.
  bool StatesDiffer(const std::string& client, const std::string& server) override {
    std::cerr << "State of last incremental backup is different between server/client\n"
              << "Client:\n" << client << "\nServer:\n" << server << "\n";
    if (useClientState_) std::cerr << "going on with the client's state (--use-client-state)\n";
    return useClientState_;
  }
  // The job's result on standard output, before any download line.
  void JobEnded(const TBackupJobResult& result) override {
    // Prints only for a completed job. Other outcomes reach the user through out.Message in
    // BackupRun.
    if (result.End != TJobEnd::Completed) return;
    std::cout << "[" << (result.Custom ? "database_backup_CUSTOM" : "database_backup") << "]\n"
              << result.ResultText << "\n" << std::flush;
    // The new tables go to standard error, so standard output holds only the result block and the
    // download lines.
    for (const auto& t : result.NewTables) std::cerr << "table in the job's result: " << t << "\n";
  }
  void TableCopiedWhole(const TWholeCopy& copy) override {
    // A whole copy that failed prints nothing here.
    if (copy.Ok) std::cout << "copied whole\t" << copy.Table << "\n" << std::flush;
  }
  // Byte progress is ignored, and each volume is reported once when it is done.
  void DownloadProgress(const TDownloadProgress&) override {}
  void VolumeDownloaded(const TDownloadItem& item) override {
    // One tab-separated line per volume: name, size, then "ok" or "failed". The failure's message
    // goes to standard error.
    std::cout << item.Name << "\t" << item.Size << "\t" << (item.Ok ? "ok" : "failed") << "\n" << std::flush;
    if (!item.Ok) std::cerr << item.Name << ": " << item.Message << "\n";
  }

 private:
  bool useClientState_;
};

// A second session built from r.session's settings and given the same notifier. The table
// selection and the scan use it, not r.session.
std::unique_ptr<TGatewaySession> NewRequestSession(TCliRun& r) {
  auto session = std::make_unique<TGatewaySession>(r.session.Settings());
  session->SetNotifier(&r.notifier);
  return session;
}

// Only a completed run gives kBackupExitOk. Any other run prints its message and gives
// kBackupExitCanceled, and a stop by signal is one of these. A stop can only come through while
// the caller holds a TStopSignals.
int DownloadPending(TCliRun& r, const TBackupContext& c) {
  TCliRunEvents events(false);
  TDownloadRun run = DownloadPendingVolumes(r.session, c, [] { return TStopSignals::Stopped(); }, &events);
  if (run.Completed) return kBackupExitOk;
  std::cerr << run.Message << "\n";
  return kBackupExitCanceled;
}

// Runs body and turns a TGatewayError, checked first, or any other std::exception into a shown
// error and kBackupExitError. Exceptions of other types are not caught.
template <typename F>
int Guarded(TCliRun& r, F body) {
  try {
    return body();
  } catch (const TGatewayError& e) {
    ShowGatewayError(&r.notifier, e);
    return kBackupExitError;
  } catch (const std::exception& e) {
    r.notifier.ShowError(e.what());
    return kBackupExitError;
  }
}

}  // namespace

int BackupRun(TCliRun& r) {
  return Guarded(r, [&] {
    const TArgs a = ParseArgs(r.args, {"--backup-dir", "--workstation", "--table"},
                              {"--custom", "--use-client-state", "--no-download", "--attach"});
    if (!a.rest.empty()) throw TBackupCliError("backup takes no argument " + a.rest[0]);
    // --table selects the tables of a custom job, so it is refused without --custom.
    if (a.Has("--table") && !a.Has("--custom")) throw TBackupCliError("--table needs --custom");
    TBackupContext c = LoadContext(r, a, true);
    // Installed only after the context has loaded, so a signal during option parsing or loading
    // still ends the program at once.
    TStopSignals signals;
    TBackupRunRequest request;
    request.Download = !a.Has("--no-download");
    // --attach is checked first, so with both --attach and --custom no custom session and no table
    // list are prepared.
    if (a.Has("--attach")) {
      request.Kind = TBackupRunKind::Attach;
    } else if (a.Has("--custom")) {
      request.Kind = TBackupRunKind::Custom;
      auto session = NewRequestSession(r);
      // Passes every --table value, or an empty list when none was given. The call also fills
      // request.WholeCopyTables. The helper session is destroyed when this block ends, and only
      // the returned CustomSession stays in the request.
      request.CustomSession =
          CustomSessionForTables(*session, c, a.Has("--table") ? a.values.at("--table") : std::vector<std::string>{},
                                 &request.WholeCopyTables);
    }
    TCliRunEvents events(a.Has("--use-client-state"));
    // The stop lambda lets RunBackup end early. Any exit other than ok prints out.Message on
    // standard error.
    const TBackupRunOutcome out = RunBackup(r.session, c, request, events, [] { return TStopSignals::Stopped(); });
    if (out.Exit != kBackupExitOk) std::cerr << out.Message << "\n";
    return out.Exit;
  });
}

int BackupCancel(TCliRun& r) {
  return Guarded(r, [&] {
    const TArgs a = ParseArgs(r.args, {"--backup-dir", "--workstation"}, {"--custom"});
    if (!a.rest.empty()) throw TBackupCliError("backup-cancel takes no argument " + a.rest[0]);
    TBackupContext c = LoadContext(r, a, true);
    // --custom is passed as the last argument, choosing which job of this backup directory and
    // workstation is cancelled.
    r.session.CancelBackupJob(c.BackupDir, c.Workstation, a.Has("--custom"));
    return kBackupExitOk;
  });
}

int BackupDefinitions(TCliRun& r) {
  return Guarded(r, [&] {
    const TArgs a = ParseArgs(r.args, {"--backup-dir", "--workstation"}, {"--scan"});
    if (!a.rest.empty()) throw TBackupCliError("backup-definitions takes no argument " + a.rest[0]);
    const bool scan = a.Has("--scan");
    // A workstation is required only with --scan.
    TBackupContext c = LoadContext(r, a, scan);
    TBackupDefinitions defs = DefinitionsFromState(c);
    // The helper session lives only for this statement. The scan adds the current values that are
    // printed below.
    if (scan) ScanInto(*NewRequestSession(r), c, defs);
    for (const auto& line : defs.Log) std::cerr << line << "\n";
    for (const auto& d : defs.Records) {
      // Eight tab-separated columns; the last one is "skip" or empty. With --scan, three more
      // columns follow: the current id and the two current dates.
      std::cout << d.tableName << "\t" << d.idField << "\t" << d.lastBackupId << "\t" << d.dateField1
                << "\t" << d.lastBackupDate1 << "\t" << d.dateField2 << "\t"
                << d.lastBackupDate2 << "\t" << (d.skip ? "skip" : "");
      if (scan) {
        std::cout << "\t" << d.currentId << "\t" << d.currentDate1 << "\t"
                  << d.currentDate2;
      }
      std::cout << "\n";
    }
    return kBackupExitOk;
  });
}

int BackupDefine(TCliRun& r) {
  return Guarded(r, [&] {
    const TArgs a = ParseArgs(r.args, {"--backup-dir", "--workstation", "--key", "--date1", "--date2", "--changes-after"},
                              {"--skip", "--no-skip", "--reset-values", "--reset-fields", "--last"});
    TBackupContext c = LoadContext(r, a, false);
    TBackupDefinitions defs = DefinitionsFromState(c);
    // Each bool counts as 0 or 1, so bulk is the number of bulk changes asked for. For example,
    // --reset-values together with --changes-after gives 2 and is refused.
    const int bulk = a.Has("--reset-values") + a.Has("--reset-fields") + a.Has("--changes-after");
    if (bulk > 1) throw TBackupCliError("give one of --reset-values, --reset-fields, --changes-after");
    if (bulk == 1) {
      if (!a.rest.empty() || a.Has("--key") || a.Has("--date1") || a.Has("--date2") || a.Has("--last") ||
          a.Has("--skip") || a.Has("--no-skip")) {
        throw TBackupCliError("a bulk change takes no table and no field");
      }
      if (a.Has("--reset-values")) defs.ResetValues();
      if (a.Has("--reset-fields")) defs.ResetFields();
      if (a.Has("--changes-after")) {
        auto date = NormalizeBackupDate(a.Value("--changes-after"));
        if (!date) throw TBackupCliError("Please type a valid datetime value");
        // Only the first 19 characters of the normalized date are stored.
        defs.SetChangesAfter(date->substr(0, 19));
      }
    } else {
      // TABLE, then with --last the values that follow it.
      if (a.rest.empty()) throw TBackupCliError("backup-define needs TABLE (or a bulk change)");
      const std::string table = a.rest[0];
      // The arguments after TABLE are the --last values KEY, DATE1 and DATE2. There must be one to
      // three of them, and they are refused without --last.
      std::vector<std::string> last(a.rest.begin() + 1, a.rest.end());
      if (!a.Has("--last") && !last.empty()) throw TBackupCliError("unexpected argument " + last[0]);
      if (a.Has("--last") && (last.empty() || last.size() > 3)) {
        throw TBackupCliError("--last needs KEY [DATE1 [DATE2]]");
      }
      if (a.Has("--skip") && a.Has("--no-skip")) throw TBackupCliError("give --skip or --no-skip");
      // A table the definitions lack is added by loading again from the state text with every
      // known table plus this one, under the name sql::UnbracketName gives. The log that this load
      // writes is dropped, since it is not this command's output.
      if (!defs.Find(table)) {
        std::vector<TBackupTable> tables;
        for (const auto& d : defs.Records) tables.push_back({d.tableName, d.primaryKey});
        defs.Load(c.State->Text(), tables, {sql::UnbracketName(table)});
        defs.Log.clear();
      }
      TBackupRecord& d = *defs.Find(table);
      // Edits the fields only when one of these options was given. Each field not given keeps the
      // record's current value, so --date1 alone keeps the key, date2 and skip as they are.
      if (a.Has("--key") || a.Has("--date1") || a.Has("--date2") || a.Has("--skip") || a.Has("--no-skip")) {
        TGatewayTableColumns columns(r.session);
        const std::string message = defs.EditFields(
            table, a.Has("--key") ? a.Value("--key") : d.idField, a.Has("--date1") ? a.Value("--date1") : d.dateField1,
            a.Has("--date2") ? a.Value("--date2") : d.dateField2,
            a.Has("--skip") ? true : a.Has("--no-skip") ? false : d.skip, columns, [](const std::string& q) {
              // Every confirmation question is answered yes without waiting, and the question is
              // echoed on standard error with " yes" after it.
              std::cerr << q << " yes\n";
              return true;
            });
        // A non-empty message means the edit was refused.
        if (!message.empty()) throw TBackupCliError(message);
      }
      if (a.Has("--last")) {
        // Looked up again after the field edit, so the current dates are those the edit left.
        const TBackupRecord& now = *defs.Find(table);
        // DATE1 or DATE2 left out keeps that table's current last-backup date.
        const std::string message =
            defs.EditValues(table, last[0], last.size() > 1 ? last[1] : now.lastBackupDate1,
                            last.size() > 2 ? last[2] : now.lastBackupDate2);
        if (!message.empty()) throw TBackupCliError(message);
      }
    }
    // Both the bulk path and the per-table path end here. Nothing is written when the state file
    // changed after this command loaded it.
    if (!defs.TakeOver(*c.State)) {
      throw TBackupCliError("the backup state file changed since it was loaded; nothing was changed");
    }
    return kBackupExitOk;
  });
}

int BackupTakeOver(TCliRun& r) {
  return Guarded(r, [&] {
    const TArgs a = ParseArgs(r.args, {"--backup-dir", "--workstation"}, {});
    if (a.rest.size() != 1) throw TBackupCliError("backup-take-over needs VOLUME");
    TBackupContext c = LoadContext(r, a, false);
    fs::path volume = a.rest[0];
    std::error_code ec;
    // A VOLUME that does not exist as given but does exist under LocalFolder is taken from there:
    // "v.db_bak" becomes LocalFolder/"v.db_bak". Otherwise the path stays as given and
    // TakeOverVolume reports the problem. ec keeps the exists checks from throwing.
    if (!fs::exists(volume, ec) && fs::exists(c.LocalFolder / volume, ec)) volume = c.LocalFolder / volume;
    const std::string message = TakeOverVolume(volume, *c.State);
    if (!message.empty()) throw TBackupCliError(message);
    std::cerr << "Next \"incremental backup\" will resume from this volume\n";
    return kBackupExitOk;
  });
}

int BackupVolumes(TCliRun& r) {
  return Guarded(r, [&] {
    const TArgs a = ParseArgs(r.args, {"--backup-dir", "--workstation"}, {});
    if (!a.rest.empty()) throw TBackupCliError("backup-volumes takes no argument " + a.rest[0]);
    TBackupContext c = LoadContext(r, a, false);
    // Lists the remote files of c.BackupDir through r.session.
    TSessionVolumeTransport transport(r.session, c.BackupDir);
    auto remote = transport.ListRemote();
    // An empty answer means the remote list could not be read, and nothing is printed.
    if (!remote) throw TBackupCliError("the list of backup files could not be read");
    for (const auto& v : *remote) std::cout << "remote\t" << v.Name << "\t" << v.Size << "\n";
    // Local volumes are listed for this tunnel host and database id only.
    for (const auto& v : ListLocalVolumes(c.LocalFolder, c.Details.TunnelHostName, c.Details.DatabaseId)) {
      std::cout << "local\t" << v.Name << "\t" << v.Size << "\n";
    }
    // Pending volumes are derived from the remote list just read and from the local folder.
    for (const auto& v : PendingVolumes(*remote, c.LocalFolder, c.Details.TunnelHostName)) {
      std::cout << "pending\t" << v.Name << "\t" << v.Size << "\n";
    }
    return kBackupExitOk;
  });
}

int BackupDownload(TCliRun& r) {
  return Guarded(r, [&] {
    const TArgs a = ParseArgs(r.args, {"--backup-dir", "--workstation"}, {});
    if (!a.rest.empty()) throw TBackupCliError("backup-download takes no argument " + a.rest[0]);
    TBackupContext c = LoadContext(r, a, false);
    // Must outlive DownloadPending so that a signal can stop the download.
    TStopSignals signals;
    return DownloadPending(r, c);
  });
}

// Needs no project context: every VOLUME, sorted into job order, is exported into the same --into
// file. A volume that fails does not stop the loop but sets the exit to kBackupExitCanceled.
int BackupExtract(TCliRun& r) {
  return Guarded(r, [&] {
    const TArgs a = ParseArgs(r.args, {"--into", "--table"}, {});
    if (!a.Has("--into")) throw TBackupCliError("backup-extract needs --into FILE.sqlite");
    if (a.rest.empty()) throw TBackupCliError("backup-extract needs VOLUME...");
    std::vector<std::string> volumes = a.rest;
    SortVolumesInJobOrder(volumes);
    std::vector<std::string> tables;
    // Without --table the list stays empty and goes to every export call.
    if (a.Has("--table")) tables = a.values.at("--table");
    int exit = kBackupExitOk;
    for (const auto& volume : volumes) {
      TExportResult result = ExportVolumeToMdb(volume, a.Value("--into"), true, tables);
      if (!result.Written) {
        std::cerr << volume << ": not written: " << result.Problem << "\n";
        exit = kBackupExitCanceled;
        continue;
      }
      for (const auto& t : result.Tables) {
        // One line per table: volume, table, new, updated and unchanged row counts.
        std::cout << volume << "\t" << t.Table << "\t" << t.NewRows << "\t" << t.UpdatedRows << "\t" << t.UnchangedRows << "\n";
      }
      for (const auto& note : result.Notes) std::cerr << volume << ": " << note << "\n";
      // Rows that could not be written mark the whole command as canceled, even though the volume
      // itself was written.
      if (result.RowsNotWritten > 0) {
        std::cerr << volume << ": " << result.RowsNotWritten << " rows not written\n";
        for (const auto& e : result.RowErrors) std::cerr << "  " << e << "\n";
        exit = kBackupExitCanceled;
      }
    }
    std::cout << std::flush;
    return exit;
  });
}

}  // namespace dorvan::cli
