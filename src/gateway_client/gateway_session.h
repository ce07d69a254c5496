// TGatewaySession: one conversation with a gateway. It holds the connection
// settings and the HTTP transport, runs the request cycle (Send: the form
// fields scrambled in their order, the answer checks, the diagnostic files)
// and has one method per gateway mode. A mode answers its typed result or
// throws a TGatewayError (gateway_errors.h); result tables go into the
// TDataSet the caller hands in.
//
// Form fields stay on the transport from one request to the next: a field a
// later mode does not set again is sent again. Callers that reuse a session
// for several modes rely on that, and the gateway ignores fields a mode does
// not read.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dataset/dataset.h"
#include "gateway_client/backup_transfer.h"
#include "gateway_client/connection_settings.h"
#include "gateway_client/gateway_errors.h"
#include "gateway_client/http_transport.h"
#include "gateway_client/local_gateway.h"
#include "util/scramble.h"
#include "util/thread_owner.h"

namespace dorvan {

// True when requests with this connection string go to the embedded page
// "DorvanCe.aspx": the string names a ".sdf" file anywhere (any case), or its
// "Data Source=" value is a path (it holds a "/") ending in ".sqlite",
// ".sqlite3", ".db" or ".db3" (any case), because the embedded page serves
// SQLite database files.
bool UsesEmbeddedPage(std::string_view connectionString);

// What open_sql brought: a result table (loaded into the caller's dataset),
// or the answer's message instead.
struct TOpenSqlResult {
  bool HasResultSet = false;
  std::string Message;
};

// Threads: used by one thread at a time (checked in debug builds); Cancel is
// the one call allowed from another thread while a request runs.
class TGatewaySession : public TConnectionSettings {
 public:
  TGatewaySession();
  explicit TGatewaySession(const TConnectionSettings& settings);
  virtual ~TGatewaySession();
  TGatewaySession(const TGatewaySession&) = delete;
  TGatewaySession& operator=(const TGatewaySession&) = delete;

  // The fields of TConnectionSettings are the session's own; Settings() is the whole value.
  TConnectionSettings& Settings() { return *this; }
  const TConnectionSettings& Settings() const { return *this; }

  // Where the notices of a request go: a message section, the first failure
  // of a request the cycle repeats, a download's stops. Errors are thrown.
  virtual void SetNotifier(INotifier* notifier) { notifier_ = notifier; }
  virtual INotifier* Notifier() const { return notifier_; }
  // Hands the session to the calling thread (a worker).
  void BindToCurrentThread() { threadOwner_.BindToCurrentThread(); }

  // ---- The request cycle ----------------------------------------------------
  THttpTransport& Transport() { return transport_; }
  const THttpTransport& Transport() const { return transport_; }
  std::string Scramble(const std::string& value) const { return EncryptX(value, ScrambleKey); }
  // Adds (or replaces in place) a scrambled form field.
  void AddField(const std::string& name, const std::string& value);
  // Sends the fields with the connection fields after them and checks the
  // answer; throws a TGatewayError. A request the web host cut short
  // (TGatewayHostFlushFailure) is sent once more.
  void Send();
  // True when the last Send threw (a failure of the request, not of reading
  // its answer afterwards).
  bool LastSendFailed() const { return sendFailed_; }
  // The last answer as text, after the answer checks restored its markers.
  const std::string& AnswerText() const { return answer_; }
  // The same as lines (split on first use).
  const std::vector<std::string>& AnswerLines() const;
  // Stops a running request; safe from any thread. The session stays
  // cancelled: every later request ends as TGatewayCanceled at once after
  // its transfer.
  void Cancel();
  bool Canceled() const { return canceled_; }
  std::atomic<bool>& CanceledFlag() { return canceled_; }
  // Waits until the last answer's diagnostic file is written.
  void FinishDiagnosticWrite();
  // Where a diagnostic file of this session goes.
  std::filesystem::path DiagnosticPath(const std::string& fileName) const;
  // The local gateway's URL, port and account (the cycle's local branch).
  bool UseLocalGatewayUrlAndAccount();
  bool IsPhpGateway() const;
  // The flavour of statements for this session's gateway.
  TSqlFlavour SqlFlavour() const { return IsPhpGateway() ? TSqlFlavour::Php : TSqlFlavour::Standard; }

  // ---- The modes ------------------------------------------------------------
  // test_http: true when the answer is a result page.
  bool TestConnection();
  // get_databases: the server's databases into `into`; their names sorted.
  void LoadDatabases(TDataSet& into);
  std::vector<std::string> DatabaseNames();
  // get_db_schema (error texts inside the script are no failure), get_db_objects:
  // the whole answer text.
  std::string DatabaseScript();
  std::string DatabaseObjects();
  // get_object_text: the text after the "[[ObjectText]]" line.
  std::string ObjectText(const std::string& objectName);
  // get_table_schema2: the table's columns, no rows (a table that does not
  // exist gives an empty dataset without columns).
  void LoadTableSchema(const std::string& tableName, TDataSet& into);
  // open_sql: the first result table into `into`. An answer whose result
  // tables came before a later batch's failure (the embedded page) loads
  // them, then throws the failure.
  TOpenSqlResult OpenSql(const std::string& sql, TDataSet& into);
  // exec_sql; the answer is kept in "AppResult.html".
  void ExecSql(const std::string& sql);
  void AddForeignKey(const std::string& fkTable, const std::string& fkField, const std::string& pkField,
                     const std::string& pkTable);
  void SetPrimaryKey(const std::string& tableName, const std::string& primaryKey);
  // batch_update: one chunk of a script; the scrambled form may be made on another thread.
  void RunBatchUpdate(const std::string& sql);
  void RunScrambledBatchUpdate(const std::string& scrambledSql);

  // ---- Backups (backup_transfer.cpp) ----------------------------------------
  // The job calls have no total time limit: the gateway answers when the job is done.
  TTransferLimits BackupJobLimits{30000, 120000, 0};
  TTransferLimits BackupCallLimits{30000, 120000, 600000};
  // How far into the server's progress file the client has read.
  std::int64_t BackupStreamPosition = 0;
  // Bytes received by the current download.
  std::int64_t CurrentFileDownloadedBytes = 0;

  // The whole answer texts; error texts inside are no failure.
  std::string ListBackupFiles(const std::string& relativePath);
  std::string RunDatabaseBackup(const std::string& relativePath, const std::string& sessionText,
                                const std::string& workstationId);
  // The backup job with "readonly": it reads the tables' highest values and writes nothing.
  std::string RunReadOnlyBackupScan(const std::string& relativePath, const std::string& sessionText,
                                    const std::string& workstationId);
  std::string RunTableBackup(const std::string& relativePath, const std::string& tableName,
                             const std::string& condition);
  // Starts the progress position at 0 (or at the answer's "stream_position").
  void OpenBackupProgress(const std::string& relativePath, const std::string& workstationId, bool custom);
  // Reads on from BackupStreamPosition and moves it; BackupProgressText then
  // holds the lines read. A failure leaves the position unchanged.
  void ReadBackupProgress(const std::string& relativePath, const std::string& workstationId, bool custom);
  std::string BackupProgressText() const;
  // The seconds since the job last wrote progress, -1 when there is no job,
  // -2 when it ended; -10 for an empty answer, -11 for a non-number.
  int BackupJobIdleSeconds(const std::string& relativePath, const std::string& workstationId, bool custom);
  // Asks the job to stop.
  void CancelBackupJob(const std::string& relativePath, const std::string& workstationId, bool custom);
  // One chunk request: up to kBackupChunkSize bytes of the file from the offset.
  void RequestBackupChunk(const std::string& relativePath, const std::string& fileName, std::int64_t resumeFrom);
  // Downloads the server's file `fileName` into `localFileName` through
  // localFileName + ".PART", chunk by chunk from offset 0. Log lines are
  // inserted at the top of `log`; every failed chunk request and every stop
  // is shown through the notifier and answered. The ".PART" file gets the
  // local name only when its length equals the server's total; otherwise it
  // is kept.
  TDownloadResult DownloadBackupFile(const std::string& relativePath, const std::string& fileName,
                                     std::vector<std::string>& log, const std::string& localFileName,
                                     const TDownloadOptions& options = {});

  // ---- Result pages ---------------------------------------------------------
  // The sections of the last parsed answer: names ("[table1]") and lines.
  // The lines view the parsed text: valid until the next parse, request or
  // ClearParsedTables.
  std::vector<std::string> tablesAr;
  std::vector<std::vector<std::string_view>> tableDataAr;
  bool tablesParsed = false;
  void ClearParsedTables();
  // Parses an answer in place (the last answer) or a copy of any other text.
  void ParseAllTables(const std::string& answer);
  // Loads a parsed table into the dataset; a missing name loads nothing, no
  // parsed tables at all throws.
  void LoadParsedTable(const std::string& name, TDataSet& into);
  // Loads the table of the section (or of the whole text when the name is empty).
  void LoadTable(const std::string& text, const std::string& sectionName, TDataSet& into);

 protected:
  INotifier* notifier_ = nullptr;
  TThreadOwner threadOwner_;
  bool sendFailed_ = false;

 private:
  void Notice(const std::string& text);
  void ApplyPageChoice();
  void CheckReply();
  void SendOnce(bool repeated);
  void WriteDiagnosticFile(const std::string& fileName, const std::string& text);
  // Writes the answer's diagnostic file on a thread of its own, from the
  // answer itself, while the result is parsed and loaded; the answer stays
  // unchanged until FinishDiagnosticWrite (the next request, the end).
  void WriteAnswerFileInBackground(const std::string& fileName);
  void LoadTableLines(const std::vector<std::string_view>& lines, TDataSet& into);
  void AppendException(const std::string& message, const std::string& answer);
  // After a refused open_sql answer: its result tables before a late error.
  bool LoadTablesBeforeLateError(TDataSet& into);
  // The cycle with no time-out and the simple error checks relaxed: the whole answer.
  std::string RelaxedRequest();
  // The cycle under the limits, with the simple error checks relaxed when asked.
  void LimitedRequest(const TTransferLimits& limits, bool relaxed);
  using TFormFields = std::initializer_list<std::pair<std::string_view, std::string>>;
  void AddFields(TFormFields fields);
  void DetachParsedTables();

  THttpTransport transport_;
  std::atomic<bool> canceled_{false};
  bool relaxed_ = false;
  std::string answer_;
  // The answer's lines when the checks changed its text (otherwise the transport's).
  std::vector<std::string> answerLines_;
  bool answerLinesChanged_ = false;
  std::thread answerFileWriter_;
  // The texts the parsed tables view when not answer_: a text handed in, the
  // normalised copy; whether they view answer_; whether their lines need no
  // second normalisation before a load.
  std::string parsedText_;
  std::string normalisedText_;
  bool viewsIntoAnswer_ = false;
  bool parsedInPlace_ = false;
};

}  // namespace dorvan
