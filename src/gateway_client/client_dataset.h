// TClientDataSetK: a session with the result table it fills, for the callers
// not yet moved to TGatewaySession and a TDataSet of their own. Its calls
// answer success or failure and show every error through the notifier;
// the session's calls throw instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "gateway_client/cds_mode.h"
#include "gateway_client/gateway_session.h"

namespace dorvan {

class TThreadCds;

// What a worker's run of a dataset threw besides a failed request (an answer
// it could not read, a failed load); the original error nested inside.
class TDatasetRunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The ended test: true once the dataset with this InstanceId was freed.
// Numbers are never reused, so a caller that kept a dataset's number may
// touch the dataset only while this answers false. Safe from any thread.
bool CdsEnded(int instanceId);

// Threads: as every TDataSet, used by one thread at a time (the request cycle
// is checked in debug builds, see dataset.h); Cancel is the one call allowed
// from another thread while a request runs.
class TClientDataSetK : public TDataSet, public TGatewaySession {
 public:
  TClientDataSetK();
  ~TClientDataSetK() override;

  std::string MssqlCommandText;

  // Copies the connection settings (the scrambling key and the local gateway included).
  void GetSettingsFrom(const TClientDataSetK& source);
  // One notifier, the dataset's, for the dataset and its requests.
  void SetNotifier(INotifier* notifier) override { TDataSet::SetNotifier(notifier); }
  INotifier* Notifier() const override { return TDataSet::Notifier(); }
  void BindToCurrentThread() {
    TDataSet::BindToCurrentThread();
    TGatewaySession::BindToCurrentThread();
  }
  bool IsPhpGateway() const { return TGatewaySession::IsPhpGateway(); }

  // ---- Request state --------------------------------------------------------
  THttpTransport& httpTransport;
  // Why the last call did not go through, null after a success: a failed
  // request's TGatewayError (shown through the notifier as it failed), or
  // the TDatasetRunError of a worker's run (not shown). The one record of
  // a failure; the calls below read it.
  std::exception_ptr Failure;
  bool Failed() const { return Failure != nullptr; }
  // True when the failure is of the kind E (TGatewayError: a failed request).
  template <typename E>
  bool FailedWith() const {
    if (!Failure) return false;
    try {
      std::rethrow_exception(Failure);
    } catch (const E&) {
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  // The failure's text: a failed request's error as shown ("" for a cancel
  // and for an outdated gateway, shown as information), a run's error, or "".
  std::string FailureText() const;
  std::atomic<bool>& ActionCanceled;
  // Number of the dataset within the process, from 1, never reused.
  const int InstanceId;
  bool HasResultSet = false;
  // Set while the dataset is being loaded from a form; open_sql and exec_sql
  // then send nothing.
  bool LoadingFromForm = false;

  // The request cycle: answers success or failure; every message goes to the notifier.
  bool ExecuteRequest();
  void AddParam(const std::string& name, const std::string& value) { AddField(name, value); }
  // Stops a running request and marks the dataset cancelled; safe from any thread.
  void Cancel() { TGatewaySession::Cancel(); }
  std::string LastAnswerText() const { return AnswerText(); }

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

  // The whole answer text, empty on failure; the error checks are relaxed.
  std::string GetDatabaseBackupFiles(const std::string& relativePath);
  std::string BackupDatabase(const std::string& relativePath, const std::string& sessionText,
                             const std::string& workstationId, bool readOnly);
  std::string BackupTable(const std::string& relativePath, const std::string& tableName,
                          const std::string& condition);
  bool InitBackupProgress(const std::string& relativePath, const std::string& workstationId, bool custom);
  bool GetBackupProgress(const std::string& relativePath, const std::string& workstationId, bool custom);
  // BackupJobIdleSeconds, and -12 when the request failed.
  int CheckBackupProgress(const std::string& relativePath, const std::string& workstationId, bool custom);
  bool CancelBackupProgress(const std::string& relativePath, const std::string& workstationId, bool custom);
  bool DownloadBackupChunk(const std::string& relativePath, const std::string& fileName, std::int64_t resumeFrom);
  bool SendBatchUpdate(const std::string& sql);
  bool SendScrambledBatchUpdate(const std::string& scrambledSql);

  // ---- Result pages ---------------------------------------------------------
  void LoadParsedTable(const std::string& name) { TGatewaySession::LoadParsedTable(name, *this); }
  void OpenHtmlTable(const std::string& text, const std::string& sectionName = {}) {
    LoadTable(text, sectionName, *this);
  }

  void OnUpdateTableSet(const std::string& bracketedTable) override;

 private:
  // Runs one call of the session: true when it went through; a failed
  // request is kept (Failure) and shown, a failure to read its answer is
  // thrown on.
  template <typename F>
  bool Attempt(F&& call);
};

}  // namespace dorvan
