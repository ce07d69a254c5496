// TClientDataSetK: the gateway-aware result dataset. It holds the connection
// settings of its requests, owns one HTTP client, runs every gateway mode
// through the request cycle (ExecuteRequest), parses the result pages and
// loads result tables into itself.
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
#include "gateway_client/cds_mode.h"
#include "gateway_client/connection_settings.h"
#include "gateway_client/local_gateway.h"
#include "gateway_client/http_transport.h"
#include "util/scramble.h"

namespace dorvan {

// True when requests with this connection string go to the embedded page
// "DorvanCe.aspx": the string names a ".sdf" file anywhere (any case), or its
// "Data Source=" value is a path (it holds a "/") ending in ".sqlite",
// ".sqlite3", ".db" or ".db3" (any case), because the embedded page serves
// SQLite database files.
bool UsesEmbeddedPage(std::string_view connectionString);

class TThreadCds;

// The ended test: true once the dataset with this InstanceId was freed.
// Numbers are never reused, so a caller that kept a dataset's number may
// touch the dataset only while this answers false. Safe from any thread.
bool CdsEnded(int instanceId);

// Threads: as every TDataSet, used by one thread at a time (the request cycle
// is checked in debug builds, see dataset.h); Cancel is the one call allowed
// from another thread while a request runs.
class TClientDataSetK : public TDataSet, public TConnectionSettings {
 public:
  TClientDataSetK();
  ~TClientDataSetK() override;

  // ---- Connection settings ------------------------------------------------
  // The fields of TConnectionSettings are this dataset's own (MssqlApplicationUrl,
  // MssqlConnectionString, ...); Settings() is the whole value.
  TConnectionSettings& Settings() { return *this; }
  const TConnectionSettings& Settings() const { return *this; }
  std::string MssqlCommandText;

  void SetConnectionMethodId(int) { fMssqlConnectionMethod = 0; }
  int GetConnectionMethodId() const { return 1; }
  // Copies the connection settings (the scrambling key and the local gateway included).
  void GetSettingsFrom(const TClientDataSetK& source);

  // ---- Request state --------------------------------------------------------
  THttpTransport httpTransport;
  std::string ExceptionMessage;
  std::string ExceptionMessageL2;
  bool flagIgnoreSimpleError = false;
  bool retryingApp = false;
  std::atomic<bool> ActionCanceled{false};
  // Number of the dataset within the process, from 1, never reused.
  const int InstanceId;
  bool HasResultSet = false;
  // How the last request cycle ended.
  TRequestOutcome LastOutcome = TRequestOutcome::Ok;
  // Set while the dataset is being loaded from a form; open_sql and exec_sql
  // then send nothing.
  bool LoadingFromForm = false;

  // ---- Parsed tables --------------------------------------------------------
  std::vector<std::string> tablesAr;
  // Views into the parsed answer (see ParseAllTables): valid until the next
  // parse, request or ClearParsedTables.
  std::vector<std::vector<std::string_view>> tableDataAr;
  bool tablesParsed = false;
  void ClearParsedTables();

  // ---- Requests -------------------------------------------------------------
  std::string EncryptParam(const std::string& value) const { return EncryptX(value, ScrambleKey); }
  // Adds (or replaces in place) a scrambled form field.
  void AddParam(const std::string& name, const std::string& value);
  // The request cycle: answers success or failure; every message goes to the notifier.
  bool ExecuteRequest();
  // The last answer as text, after the answer checks restored its markers.
  const std::string& AnswerText() const { return answer_; }
  // The same as lines (split on first use).
  const std::vector<std::string>& AnswerLines() const;
  // Stops a running request and marks the dataset cancelled; safe from any thread.
  void Cancel();
  // Waits until the last answer's diagnostic file is written.
  void FinishDiagnosticWrite();
  // The raw answer of the last request: its lines joined by CR LF.
  std::string ThreadResultStr() const { return httpTransport.ResponseText(); }

  // ---- Background requests (thread_cds.h) -----------------------------------
  // Set while a worker has the dataset; the one field besides ActionCanceled
  // that another thread may read meanwhile.
  std::atomic<bool> ThreadRunning{false};
  TCdsMode CdsMode = TCdsMode::CDS_OpenResultSet;
  TThreadCds* CdsThread = nullptr;
  // Inputs of the worker's modes (cds_mode.h).
  std::string ThreadParam_RelativePath;
  std::string ThreadParam_BackupRelativePath;
  std::string ThreadParam_SessionStr;
  std::string ThreadParam_WorkStationId;
  bool ThreadParam_BackupType = false;  // a custom backup
  std::string ThreadParam_DownloadTableName;
  std::string ThreadParam_DownloadTableSql;
  std::string ThreadParam_ObjectName;
  std::string ThreadParam_TableName;
  // The caller's own text, read back in its finish handler; the worker does not use it.
  std::string ThreadParam_NewMutexStr;

  bool TestHttpConnection();
  bool GetDatabases();
  std::vector<std::string> GetDatabasesSl();
  std::string GetDatabaseDDL();
  std::string GetDatabaseObjects();
  std::string GetObjectText(const std::string& objectName);
  bool WebApp_ResultSet_SchemaOnly(const std::string& tableName);
  // open_sql. False when the request failed; an answer whose result tables
  // came before a later batch's failure (the embedded page) still loads
  // them (HasResultSet), the failure shown as the request's error.
  bool WebApp_OpenResultSet();
  bool WebApp_ExecSql();
  bool CreateForeignKey(const std::string& fkTable, const std::string& fkField, const std::string& pkField,
                        const std::string& pkTable);
  bool SetTablePrimaryKey(const std::string& tableName, const std::string& primaryKey);

  // ---- Backup transfer calls (backup_transfer.cpp) ----------------------------
  // The job calls have no total time limit: the gateway answers when the job is done.
  TTransferLimits BackupJobLimits{30000, 120000, 0};
  TTransferLimits BackupCallLimits{30000, 120000, 600000};
  // How far into the server's progress file the client has read.
  std::int64_t BackupStreamPosition = 0;
  // Bytes received by the current download.
  std::int64_t CurrentFileDownloadedBytes = 0;

  // The whole answer text, empty on failure; the error checks are relaxed.
  std::string GetDatabaseBackupFiles(const std::string& relativePath);
  std::string BackupDatabase(const std::string& relativePath, const std::string& sessionText,
                             const std::string& workstationId, bool readOnly);
  std::string BackupTable(const std::string& relativePath, const std::string& tableName,
                          const std::string& condition);
  // Starts the progress position at 0 (or at the answer's "stream_position").
  bool InitBackupProgress(const std::string& relativePath, const std::string& workstationId, bool custom);
  // Reads on from BackupStreamPosition and moves it; BackupProgressText then
  // holds the lines read. A failure leaves the position unchanged.
  bool GetBackupProgress(const std::string& relativePath, const std::string& workstationId, bool custom);
  std::string BackupProgressText() const;
  // The seconds since the job last wrote progress, -1 when there is no job,
  // -2 when it ended; -10 for an empty answer, -11 for a non-number, -12 when
  // the request failed.
  int CheckBackupProgress(const std::string& relativePath, const std::string& workstationId, bool custom);
  // Asks the job to stop; answers whether the request went through.
  bool CancelBackupProgress(const std::string& relativePath, const std::string& workstationId, bool custom);
  // One chunk request: up to kBackupChunkSize bytes of the file from the offset.
  bool DownloadBackupChunk(const std::string& relativePath, const std::string& fileName, std::int64_t resumeFrom);
  // Downloads the server's file `fileName` into `localFileName` through
  // localFileName + ".PART", chunk by chunk from offset 0. Log lines are
  // inserted at the top of `log`; every stop is shown through the notifier
  // and answered. The ".PART" file gets the local name only when its length
  // equals the server's total; otherwise it is kept.
  TDownloadResult DownloadBackupFile(const std::string& relativePath, const std::string& fileName,
                                     std::vector<std::string>& log, const std::string& localFileName,
                                     const TDownloadOptions& options = {});

  // Sends one chunk of a script as a batch_update request ("send this chunk"
  // of the update dialog); the answer stays readable as LastAnswerText.
  bool SendBatchUpdate(const std::string& sql);
  // The same with the script already scrambled (EncryptParam), which may be
  // done on another thread.
  bool SendScrambledBatchUpdate(const std::string& scrambledSql);
  std::string LastAnswerText() const { return answer_; }

  // ---- Result pages ---------------------------------------------------------
  // Parses the answer of the last request in place; any other text is kept
  // in the dataset first.
  void ParseAllTables(const std::string& answer);
  void LoadParsedTable(const std::string& name);
  // Loads the table of the section (or of the whole text when the name is empty).
  void OpenHtmlTable(const std::string& text, const std::string& sectionName = {});

  // The local gateway's URL, port and account (the cycle's local branch).
  bool UseLocalGatewayUrlAndAccount();
  // Where a diagnostic file of this dataset goes.
  std::filesystem::path DiagnosticPath(const std::string& fileName) const;

  bool IsPhpGateway() const override;
  // The flavour of statements for this dataset's gateway.
  TSqlFlavour SqlFlavour() const { return IsPhpGateway() ? TSqlFlavour::Php : TSqlFlavour::Standard; }
  void OnUpdateTableSet(const std::string& bracketedTable) override;

 private:
  // After a refused open_sql answer: its result tables before a late error.
  void LoadTablesBeforeLateError();
  void NotifyError(const std::string& text);
  void NotifyInformation(const std::string& text);
  void ApplyPageChoice();
  void CheckReply();
  void WriteDiagnosticFile(const std::string& fileName, const std::string& text);
  // Writes the answer's diagnostic file on a thread of its own, from the
  // answer itself, while the result is parsed and loaded; the answer stays
  // unchanged until FinishDiagnosticWrite (the next request, the end).
  void WriteAnswerFileInBackground(const std::string& fileName);
  // Loads the lines of one table (the header line first) into the dataset.
  void LoadHtmlTableLines(const std::vector<std::string_view>& lines);
  void AppendException(const std::string& message, const std::string& answer);
  // Sends the mode's fields through the cycle with no time-out and the simple
  // error checks relaxed; answers the whole answer text, empty on failure.
  std::string RelaxedRequest();
  // The cycle under the limits, with the simple error checks relaxed when asked.
  bool LimitedRequest(const TTransferLimits& limits, bool relaxed);
  // Form fields of one mode, in the order they are added.
  using TFormFields = std::initializer_list<std::pair<std::string_view, std::string>>;
  void AddParams(TFormFields fields);
  // The fields, then the request cycle.
  bool ModeRequest(TFormFields fields);

  std::string answer_;
  // The answer's lines when the checks changed its text (otherwise the HTTP client's).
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
  // Before answer_ changes: the parsed tables keep their text.
  void DetachParsedTables();
};

}  // namespace dorvan
