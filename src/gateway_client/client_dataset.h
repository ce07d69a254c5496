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
#include <utility>
#include <vector>

#include "gateway_client/connection_settings.h"
#include "dataset/dataset.h"
#include "gateway_client/local_gateway.h"
#include "gateway_client/win_http_x.h"
#include "util/scramble.h"

namespace dorvan {

// True when requests with this connection string go to the embedded page
// "DorvanCe.aspx": the string names a ".sdf" file anywhere (any case), or its
// "Data Source=" value is a path (it holds a "/") ending in ".sqlite",
// ".sqlite3", ".db" or ".db3" (any case), because the embedded page serves
// SQLite database files.
bool UsesEmbeddedPage(std::string_view connectionString);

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
  TWinHttpX winHttpX;
  std::string ExceptionMessage;
  std::string ExceptionMessageL2;
  bool flagIgnoreSimpleError = false;
  bool retryingApp = false;
  std::atomic<bool> ActionCanceled{false};
  const int InstanceId;
  bool HasResultSet = false;
  std::int32_t BackupStreamPosition = 0;
  std::int32_t CurrentFileDownloadedBytes = 0;
  // Set while the dataset is being loaded from a form; open_sql and exec_sql
  // then send nothing.
  bool LoadingFromForm = false;

  // ---- Parsed tables --------------------------------------------------------
  std::vector<std::string> tablesAr;
  std::vector<std::vector<std::string>> tableDataAr;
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
  // Stops a running request and marks the dataset cancelled; safe from any thread.
  void Cancel();

  bool TestHttpConnection();
  bool GetDatabases();
  std::vector<std::string> GetDatabasesSl();
  std::string GetDatabaseDDL();
  std::string GetDatabaseObjects();
  std::string GetObjectText(const std::string& objectName);
  bool WebApp_ResultSet_SchemaOnly(const std::string& tableName);
  bool WebApp_OpenResultSet();
  bool WebApp_ExecSql();
  bool CreateForeignKey(const std::string& fkTable, const std::string& fkField, const std::string& pkField,
                        const std::string& pkTable);
  bool SetTablePrimaryKey(const std::string& tableName, const std::string& primaryKey);
  std::string GetDatabaseBackupFiles(const std::string& relativePath);
  std::string BackupDatabase(const std::string& relativePath, const std::string& sessionText,
                             const std::string& workstationId, bool readOnly);
  std::string BackupTable(const std::string& relativePath, const std::string& tableName,
                          const std::string& condition);
  bool DownloadBackupFile(const std::string& relativePath, const std::string& fileName, std::int64_t resumeFrom,
                          std::int64_t chunkSize);
  bool InitBackupProgress(const std::string& relativePath, const std::string& workstationId,
                          const std::string& backupType);
  bool GetBackupProgress(const std::string& relativePath, const std::string& workstationId,
                         const std::string& backupType);
  bool CheckBackupProgress(const std::string& relativePath, const std::string& workstationId,
                           const std::string& backupType);
  bool CancelBackupProgress(const std::string& relativePath, const std::string& workstationId,
                            const std::string& backupType);

  // Sends one chunk of a script as a batch_update request ("send this chunk"
  // of the update dialog); the answer stays readable as LastAnswerText.
  bool SendBatchUpdate(const std::string& sql);
  std::string LastAnswerText() const { return answer_; }

  // ---- Result pages ---------------------------------------------------------
  void ParseAllTables(const std::string& answer);
  void LoadParsedTable(const std::string& name);
  // Loads the table of the section (or of the whole text when the name is empty).
  void OpenHtmlTable(const std::string& text, const std::string& sectionName = {});

  // The local gateway's URL, port and account (the cycle's local branch).
  bool SetCassiniUrlAndAccount();
  // Where a diagnostic file of this dataset goes.
  std::filesystem::path DiagnosticPath(const std::string& fileName) const;

  bool IsPhpGateway() const override;
  // The flavour of statements for this dataset's gateway.
  TSqlFlavour SqlFlavour() const { return IsPhpGateway() ? TSqlFlavour::Php : TSqlFlavour::Standard; }
  void OnUpdateTableSet(const std::string& bracketedTable) override;

 private:
  void NotifyError(const std::string& text);
  void NotifyInformation(const std::string& text);
  void ApplyPageChoice();
  void CheckReply();
  void WriteDiagnosticFile(const std::string& fileName, const std::string& text);
  // Loads the lines of one table (the header line first) into the dataset.
  void LoadHtmlTableLines(const std::vector<std::string>& lines);
  void AppendException(const std::string& message, const std::string& answer);
  // Sends the mode's fields through the cycle with no time-out and the simple
  // error checks relaxed; answers the whole answer text, empty on failure.
  std::string RelaxedRequest();
  // Form fields of one mode, in the order they are added.
  using TFormFields = std::initializer_list<std::pair<std::string_view, std::string>>;
  void AddParams(TFormFields fields);
  // The fields, then the request cycle (ModeRequest) or its relaxed form.
  bool ModeRequest(TFormFields fields);
  std::string RelaxedModeRequest(TFormFields fields);

  std::string answer_;
};

}  // namespace dorvan
