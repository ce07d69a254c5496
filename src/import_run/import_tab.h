// The "Data Import" tab without a window: the chosen source and its rows for
// the source grid, the destination read from the gateway, the associations,
// the roads (check every cell into statements, send them in chunks) and the
// results. Long work runs on a worker and reports through IImportTabView on
// the user-interface thread; Cancel stops it at its next check and cancels a
// request in flight, so nothing is sent after it; the controller's end
// cancels and joins.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "gateway_client/connection_settings.h"
#include "import_run/import_session.h"
#include "util/workers.h"

namespace dorvan {

class IChunkSender;
class INotifier;
class IUiDispatcher;
class IUpdateDialog;
class TGatewaySession;

enum class TImportWork { None, LoadSource, ReadDestination, Check, Send, Save, Batch, TableCommand };

// The rows of the source as the grid shows them.
struct TSourcePreview {
  std::vector<TFieldDef> Fields;
  std::vector<std::vector<std::optional<std::string>>> Rows;
  TDateMode Dates = TDateMode::Ymd;  // how the source writes dates
};

// What "Generate \"insert sql\" >> (source cds+delta)" did.
struct TDestinationEditsOutcome {
  // Why nothing was generated ("no destination dataset", "no destination
  // delta", a generation error); empty when the update dialog was shown.
  std::string Refusal;
  bool Executed = false;  // the user ran the statements
  bool Clean = false;     // and every chunk went through
  std::string Answer;     // the gateway's last answer
};

// Each call comes on the user-interface thread.
class IImportTabView {
 public:
  virtual ~IImportTabView() = default;
  virtual void SourceLoaded() = 0;
  virtual void DestinationLoaded() = 0;
  virtual void Progress(const TImportProgress& progress) = 0;
  // The work ended: ok, and the message for the results (empty: none).
  virtual void WorkEnded(TImportWork work, bool ok, const std::string& message) = 0;
};

class TImportTab {
 public:
  TImportTab(IUiDispatcher& ui, IImportTabView& view);
  ~TImportTab();

  // The open project's connection (copied) and where results are written.
  // The work's sessions show nothing: errors come back as the work's message.
  void SetConnection(const TConnectionSettings& connection, const std::filesystem::path& resultsFolder);
  bool Connected() const { return connection_.has_value(); }

  // ---- source ----
  TImportSourceChoice Source;
  // The program's command line (its "date", "dateoffset", "file" values).
  std::vector<std::string> CommandLine;
  // A typed source file name with its date variables replaced (at the
  // command line's moment, else now). Throws the invalid date error.
  std::string ExpandSourceFile(const std::string& typed) const;
  // A preview reads every row; without it only the first 100 lines (the
  // header and 99 rows), and of a text file only the lines of its first
  // 4,095 bytes (FirstRowsOnly: the source had more). The roads read the
  // whole source either way.
  bool LoadEntireFile = true;
  bool FirstRowsOnly() const { return previewCut_; }
  std::vector<TSourceTable> ListTables() const { return ListSourceTables(Source); }
  // Reads the source's rows (only its columns with `headerOnly`).
  bool StartLoadSource(bool headerOnly);
  const TSourcePreview& Preview() const { return preview_; }
  // The destination the loaded source suggests, and whether it holds updates.
  TSourceTableName Suggested() const { return SuggestedDestination(Source); }

  // ---- destination ----
  std::string DestinationText = "table";
  bool InsertKey = true;
  bool IdentityInsert = false;
  bool Update = false;
  // Whether the project's object list has a table or view of that name
  // (bracketed); answers true when it cannot tell (no list loaded). Unset,
  // the gateway alone decides.
  std::function<bool(const std::string& table)> TableIsKnown;
  // Reads the destination's columns, key and row count. A table the object
  // list lacks is not asked for: "Table " + name + " not found (refresh
  // schema to retrieve new tables)". A failed read of another table than
  // the one shown clears what was shown (columns, key, rows, pairs), so
  // nothing of the old table stands under the new name.
  bool StartReadDestination();
  // Table commands on the destination: "create table" from the loaded
  // source's columns, "truncate table". The statement, for the question
  // before it runs; empty (and the reason) when there is none.
  std::string CreateTableCommand(std::string& reason) const;
  std::string TruncateCommand(std::string& reason) const;
  bool StartTableCommand(const std::string& statement);
  // "create primary key" with the given columns (comma-separated), "drop
  // primary key" with none. The table the key goes on, for the question;
  // empty (and the reason) when there is none.
  std::string PrimaryKeyTable(const std::string& key, bool create, std::string& reason) const;
  bool StartSetPrimaryKey(const std::string& key);
  // The database the destination is in (for the questions).
  std::string DatabaseName() const;
  const TImportDestination& Destination() const { return destination_; }
  // "Notice: AutoRowId not found" for a read destination without that
  // column (empty otherwise). Every AutoRowId column is left out, so the
  // notice that one could not be is never due.
  std::string DestinationNotice() const;
  // The destination's columns as a header reads them back: "name:type"
  // (":size" for text) separated by ",".
  std::string DestinationColumnsText() const;
  // "load destination schema": the destination's columns from a header
  // ("name:type" separated by ","), no gateway asked; the associations start
  // again. Throws the header's error.
  void LoadDestinationColumns(const std::string& header);

  TImportAssociations& Associations() { return associations_; }

  // ---- roads ----
  // "Copy to destination": every cell checked into statements.
  bool StartCheck();
  // "Execute": the checked statements sent in chunks.
  bool StartSend();
  bool HasStatements() const { return statements_ != nullptr; }
  // "Clear destination": the checked statements and the destination rows go
  // (nothing was sent).
  void ClearStatements();
  // Whether the checked statements update rows by key (else they insert).
  bool StatementsUpdate() const { return statements_ && checkedUpdate_; }
  // The checked import as a statements file for "Batch Process", one
  // statement per row: "insert_into " + table + "_" + stamp + ".sql" in the
  // results folder (SavedFile, SavedRows once it ended well).
  bool StartSaveStatements();
  const std::filesystem::path& SavedFile() const { return savedFile_; }
  long long SavedRows() const { return savedRows_; }
  // "Batch Process": a statements file sent in chunks as it is read.
  bool StartBatch(const std::string& file);
  const TBatchOutcome& LastBatch() const { return batch_; }
  // ---- the destination rows ----
  // The destination's columns as an editable table (null until a
  // destination is read or its columns loaded). "Copy to destination" fills
  // it with the associated rows of the loaded source as new rows; the user
  // adds, changes and deletes rows in it; its change log becomes statements.
  const std::shared_ptr<TDataSet>& DestinationRows() const { return destinationRows_; }
  // What the last copy could not take: "could not insert record " + row
  // (from 0) + " field: " + source column + ": " + why, one per cell (the
  // copy goes on), or why it copied nothing.
  const std::vector<std::string>& CopyProblems() const { return copyProblems_; }
  // "Generate \"insert sql\" >> (source cds+delta)": the statements of the
  // destination rows' change log for the destination table through the
  // update dialog, sent by `sender` (a chunk sender over a session of
  // NewDestinationSession). The change log is merged once every chunk went
  // through; an executed run's answer goes to the results files of this
  // road (ImportResults.log, ImportResults.html).
  TDestinationEditsOutcome ApplyDestinationEdits(IChunkSender& sender, TSqlFlavour flavour, IUpdateDialog& dialog,
                                                 INotifier* notifier);
  std::unique_ptr<TGatewaySession> NewDestinationSession() const;

  // The statements as the preview shows them: at most `limit` characters.
  std::string StatementsText(size_t limit) const;
  long long StatementRows() const { return statements_ ? statements_->rows : 0; }
  const TImportOutcome& LastOutcome() const { return outcome_; }
  // The results page and its log files: the message appended to
  // "MssqlImportResults.log", the page written as "MssqlImportResults.html"
  // (the destination edits' road: "ImportResults.log", "ImportResults.html");
  // answers the page (HTML).
  enum class TResultsRoad { Rows, DestinationEdits };
  std::string WriteResults(const std::string& message, TResultsRoad road = TResultsRoad::Rows);
  std::filesystem::path ResultsLogFile(TResultsRoad road = TResultsRoad::Rows) const;

  bool Busy() const { return running_ && running_->Running(); }
  TImportWork CurrentWork() const { return busy_; }
  void Cancel() {
    if (running_) running_->Cancel();
  }

 private:
  bool Begin(TImportWork work);
  // Runs `work` on a worker; `ended` gets what it threw (empty: nothing) on the
  // user-interface thread once it ended, after a cancel too.
  bool StartWork(std::string name, std::function<void(TWorkContext&)> work,
                 std::function<void(const std::string& error)> ended);
  std::shared_ptr<TGatewaySession> NewSession() const;
  TImportPlan Plan(bool toFile) const;
  // The rows the grid shows from now on (the first ones, then all).
  void AdoptPreview(TSourcePreview&& preview);
  // An empty table of the destination's columns for the destination rows.
  void NewDestinationRows();
  // No destination: nothing of the last one read stays.
  void ForgetDestination();

  IImportTabView& view_;
  std::optional<TConnectionSettings> connection_;
  std::filesystem::path resultsFolder_;
  TSourcePreview preview_;
  bool previewCut_ = false;
  TImportDestination destination_;
  TImportAssociations associations_;
  std::shared_ptr<TImportStatements> statements_;
  std::shared_ptr<TDataSet> destinationRows_;
  std::vector<std::string> copyProblems_;
  TImportPlan filePlan_;  // the checked import, as a statements file writes it
  bool checkedUpdate_ = false;
  std::filesystem::path savedFile_;
  long long savedRows_ = 0;
  TImportOutcome outcome_;
  TBatchOutcome batch_;
  TImportWork busy_ = TImportWork::None;
  std::shared_ptr<TWork> running_;
  TWorkers workers_;  // last: closed (the run cancelled and joined) before the rest goes
};

}  // namespace dorvan
