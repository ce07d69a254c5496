#include "gateway_client/client_dataset.h"

#include <mutex>
#include <unordered_set>

#include <algorithm>

#include "util/notifier.h"
#include "util/text.h"

namespace dorvan {

namespace {

std::atomic<int> gDatasetCounter{0};

// The list of ended datasets. Numbers only grow, so the list is a set that is
// never shrunk; one lock for every thread that frees or asks.
struct TEndedDatasets {
  std::mutex mutex;
  std::unordered_set<int> numbers;
};

TEndedDatasets& EndedDatasets() {
  static TEndedDatasets* list = new TEndedDatasets;  // lives until the process ends
  return *list;
}

}  // namespace

TClientDataSetK::TClientDataSetK()
    : httpTransport(Transport()), ActionCanceled(CanceledFlag()), InstanceId(++gDatasetCounter) {}

TClientDataSetK::~TClientDataSetK() {
  FinishDiagnosticWrite();
  ClearParsedTables();
  TEndedDatasets& ended = EndedDatasets();
  std::lock_guard lock(ended.mutex);
  ended.numbers.insert(InstanceId);
}

bool CdsEnded(int instanceId) {
  TEndedDatasets& ended = EndedDatasets();
  std::lock_guard lock(ended.mutex);
  return ended.numbers.count(instanceId) > 0;
}

void TClientDataSetK::GetSettingsFrom(const TClientDataSetK& source) { Settings() = source.Settings(); }

void TClientDataSetK::OnUpdateTableSet(const std::string& bracketedTable) {
  if (MssqlCommandText.empty()) MssqlCommandText = "select * from " + bracketedTable + " where 1=2";
}

std::string TClientDataSetK::FailureText() const {
  if (!Failure) return {};
  try {
    std::rethrow_exception(Failure);
  } catch (const TGatewayCanceled&) {
    return {};
  } catch (const TGatewayOutdated&) {
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

template <typename F>
bool TClientDataSetK::Attempt(F&& call) {
  TDataSet::threadOwner_.Check("TClientDataSetK::ExecuteRequest");
  Failure = nullptr;
  sendFailed_ = false;
  try {
    call();
    return true;
  } catch (const TGatewayError& e) {
    // What went wrong reading an answer that came goes on to the caller.
    if (!LastSendFailed()) throw;
    Failure = std::current_exception();
    ShowGatewayError(TDataSet::Notifier(), e);
    return false;
  }
}

bool TClientDataSetK::ExecuteRequest() {
  return Attempt([&] { Send(); });
}

bool TClientDataSetK::TestHttpConnection() {
  bool result = false;
  return Attempt([&] { result = TestConnection(); }) && result;
}

bool TClientDataSetK::GetDatabases() {
  return Attempt([&] { LoadDatabases(*this); });
}

std::vector<std::string> TClientDataSetK::GetDatabasesSl() {
  std::vector<std::string> names;
  if (!GetDatabases()) return names;
  int column = -1;
  for (int i = 0; i < FieldCount(); ++i) {
    if (IEquals(FieldName(i), "name")) column = i;
  }
  if (column < 0) return names;
  for (int row = 0; row < RecordCount(); ++row) names.push_back(ValueText(row, column));
  std::sort(names.begin(), names.end());
  return names;
}

std::string TClientDataSetK::GetDatabaseDDL() {
  std::string text;
  Attempt([&] { text = DatabaseScript(); });
  return text;
}

std::string TClientDataSetK::GetDatabaseObjects() {
  std::string text;
  Attempt([&] { text = DatabaseObjects(); });
  return text;
}

std::string TClientDataSetK::GetObjectText(const std::string& objectName) {
  std::string text;
  Attempt([&] { text = ObjectText(objectName); });
  return text;
}

bool TClientDataSetK::WebApp_ResultSet_SchemaOnly(const std::string& tableName) {
  return Attempt([&] { LoadTableSchema(tableName, *this); });
}

bool TClientDataSetK::WebApp_OpenResultSet() {
  if (LoadingFromForm) return false;
  TOpenSqlResult result;
  HasResultSet = false;  // until this answer brings one
  const bool ok = Attempt([&] { result = OpenSql(MssqlCommandText, *this); });
  if (!ok) {
    // The tables before a late failure loaded all the same.
    HasResultSet = FailedWith<TGatewayRefusal>() && FieldCount() > 0;
    return false;
  }
  if (MssqlCommandText.empty()) return false;
  HasResultSet = result.HasResultSet;
  if (!result.Message.empty()) {
    if (TDataSet::Notifier()) TDataSet::Notifier()->ShowInformation(result.Message);
  }
  return true;
}

bool TClientDataSetK::WebApp_ExecSql() {
  if (LoadingFromForm) return false;
  return Attempt([&] { ExecSql(MssqlCommandText); });
}

bool TClientDataSetK::CreateForeignKey(const std::string& fkTable, const std::string& fkField,
                                       const std::string& pkField, const std::string& pkTable) {
  return Attempt([&] { AddForeignKey(fkTable, fkField, pkField, pkTable); });
}

bool TClientDataSetK::SetTablePrimaryKey(const std::string& tableName, const std::string& primaryKey) {
  return Attempt([&] { SetPrimaryKey(tableName, primaryKey); });
}

bool TClientDataSetK::SendBatchUpdate(const std::string& sql) {
  return Attempt([&] { RunBatchUpdate(sql); });
}

bool TClientDataSetK::SendScrambledBatchUpdate(const std::string& scrambledSql) {
  return Attempt([&] { RunScrambledBatchUpdate(scrambledSql); });
}

std::string TClientDataSetK::GetDatabaseBackupFiles(const std::string& relativePath) {
  std::string text;
  Attempt([&] { text = ListBackupFiles(relativePath); });
  return text;
}

std::string TClientDataSetK::BackupDatabase(const std::string& relativePath, const std::string& sessionText,
                                            const std::string& workstationId, bool readOnly) {
  std::string text;
  Attempt([&] {
    text = readOnly ? RunReadOnlyBackupScan(relativePath, sessionText, workstationId)
                    : RunDatabaseBackup(relativePath, sessionText, workstationId);
  });
  return text;
}

std::string TClientDataSetK::BackupTable(const std::string& relativePath, const std::string& tableName,
                                         const std::string& condition) {
  std::string text;
  Attempt([&] { text = RunTableBackup(relativePath, tableName, condition); });
  return text;
}

bool TClientDataSetK::InitBackupProgress(const std::string& relativePath, const std::string& workstationId,
                                         bool custom) {
  return Attempt([&] { OpenBackupProgress(relativePath, workstationId, custom); });
}

bool TClientDataSetK::GetBackupProgress(const std::string& relativePath, const std::string& workstationId,
                                        bool custom) {
  return Attempt([&] { ReadBackupProgress(relativePath, workstationId, custom); });
}

int TClientDataSetK::CheckBackupProgress(const std::string& relativePath, const std::string& workstationId,
                                         bool custom) {
  int seconds = -12;
  Attempt([&] { seconds = BackupJobIdleSeconds(relativePath, workstationId, custom); });
  return seconds;
}

bool TClientDataSetK::CancelBackupProgress(const std::string& relativePath, const std::string& workstationId,
                                           bool custom) {
  return Attempt([&] { CancelBackupJob(relativePath, workstationId, custom); });
}

bool TClientDataSetK::DownloadBackupChunk(const std::string& relativePath, const std::string& fileName,
                                          std::int64_t resumeFrom) {
  return Attempt([&] { RequestBackupChunk(relativePath, fileName, resumeFrom); });
}

}  // namespace dorvan
