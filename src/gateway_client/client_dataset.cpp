/*
 * Runs TClientDataSetK's request cycle against the gateway. Each mode method adds its form fields,
 * passing values through EncryptParam, and then calls ExecuteRequest, which posts them, checks the
 * reply and the page version, and records LastOutcome. The answer is kept in answer_; when
 * CheckReply rewrites it, it is split again into answerLines_, which AnswerLines then prefers over
 * the transport's lines. Result pages are parsed into tablesAr/tableDataAr as string views, either
 * into answer_ or into a private copy, and LoadParsedTable feeds one named table into the dataset.
 * A background thread writing the answer file is joined before the next request and in the
 * destructor, and the numbers of destroyed datasets go into a process-wide set that CdsEnded
 * reads.
 */
#include "gateway_client/client_dataset.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_set>

#include "gateway_client/client_diagnostics.h"
#include "gateway_client/gateway_errors.h"
#include "util/notifier.h"
#include "gateway_client/result_page.h"
#include "util/files.h"
#include "util/stage_marks.h"
#include "util/text.h"

namespace dorvan {

namespace {

// The source of InstanceId; the pre-increment means the first dataset gets 1.
std::atomic<int> gDatasetCounter{0};

// The list of ended datasets. Numbers only grow, so the list is a set that is
// never shrunk; one lock for every thread that frees or asks.
struct TEndedDatasets {
  std::mutex mutex;
  std::unordered_set<int> numbers;
};

TEndedDatasets& EndedDatasets() {
  // Never deleted, so a dataset destroyed during static destruction still finds the set.
  static TEndedDatasets* list = new TEndedDatasets;  // lives until the process ends
  return *list;
}

// Strips one pair of matching outer quotes: "'a.db'" becomes a.db, while a value opening with one
// kind of quote and closing with the other stays as it is.
std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Uses POSIX localtime_r; the formatted text is 19 characters, well within the buffer.
std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

}  // namespace

// Examples: "Data Source=/home/u/app.sqlite" is true; "Data Source=app.db" is false because the
// value has no "/"; ".sdf" anywhere in the string is true.
bool UsesEmbeddedPage(std::string_view connectionString) {
  if (IContains(connectionString, ".sdf")) return true;
  for (const auto& pair : Split(connectionString, ";")) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos || !IEquals(Trim(pair.substr(0, eq)), "Data Source")) continue;
    std::string value = Unquote(Trim(pair.substr(eq + 1)));
    if (!Contains(value, "/")) continue;
    for (const char* ext : {".sqlite", ".sqlite3", ".db", ".db3"}) {
      if (IEndsWith(value, ext)) return true;
    }
  }
  return false;
}

// The counter is atomic, so datasets built on different threads still get distinct numbers.
TClientDataSetK::TClientDataSetK() : InstanceId(++gDatasetCounter) {}

// The writer thread reads answer_, so it is joined before the members go; the number goes into the
// ended set last, under its lock.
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

// answerLinesChanged_ is set only when CheckReply rewrote the answer; otherwise the transport's
// own split lines are current.
const std::vector<std::string>& TClientDataSetK::AnswerLines() const {
  return answerLinesChanged_ ? answerLines_ : httpTransport.ResultLines();
}

// Clears the parsed views together with the texts they may point into, and both flags that say
// where they point.
void TClientDataSetK::ClearParsedTables() {
  tablesAr.clear();
  tableDataAr.clear();
  parsedText_.clear();
  normalisedText_.clear();
  viewsIntoAnswer_ = false;
  parsedInPlace_ = false;
}

bool TClientDataSetK::IsPhpGateway() const { return IContains(MssqlApplicationUrl, ".php"); }

// When no query is set yet, the table gets one that returns no rows, only its columns.
void TClientDataSetK::OnUpdateTableSet(const std::string& bracketedTable) {
  if (MssqlCommandText.empty()) MssqlCommandText = "select * from " + bracketedTable + " where 1=2";
}

void TClientDataSetK::NotifyError(const std::string& text) {
  if (notifier_) notifier_->ShowError(text);
}

void TClientDataSetK::NotifyInformation(const std::string& text) {
  if (notifier_) notifier_->ShowInformation(text);
}

void TClientDataSetK::AddParam(const std::string& name, const std::string& value) {
  httpTransport.AddMultipartVar(name, EncryptParam(value));
}

// May be called from another thread; ExecuteRequest checks ActionCanceled after the post returns,
// and the table loaders skip loading while it is set.
void TClientDataSetK::Cancel() {
  ActionCanceled = true;
  httpTransport.CancelFromOtherThread();
}

// ---------------------------------------------------------------- diagnostics

std::filesystem::path TClientDataSetK::DiagnosticPath(const std::string& fileName) const {
  // An absolute name is used as it is; a relative one goes under SettingsFolder, or under
  // DataFolder when SettingsFolder is blank.
  std::filesystem::path name(fileName);
  if (name.is_absolute()) return name;
  std::filesystem::path folder = Trim(SettingsFolder).empty() ? DataFolder() : std::filesystem::path(SettingsFolder);
  return folder / name;
}

// Diagnostic files never fail a request: a file that cannot be written is skipped.
void TClientDataSetK::WriteDiagnosticFile(const std::string& fileName, const std::string& text) {
  std::filesystem::path path = DiagnosticPath(fileName);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  WriteTextWithRetry(path, text);
}

// The previous writer is joined first, so at most one runs. The thread captures this and reads
// answer_, so answer_ must not change until it is joined, which ExecuteRequest and the destructor
// both do first.
void TClientDataSetK::WriteAnswerFileInBackground(const std::string& fileName) {
  FinishDiagnosticWrite();
  std::filesystem::path path = DiagnosticPath(fileName);
  try {
    answerFileWriter_ = std::thread([this, path] {
      std::error_code ec;
      std::filesystem::create_directories(path.parent_path(), ec);
      WriteTextWithRetry(path, answer_);
    });
  } catch (const std::system_error&) {
    WriteDiagnosticFile(fileName, answer_);  // no thread to be had: written here
  }
}

void TClientDataSetK::FinishDiagnosticWrite() {
  if (answerFileWriter_.joinable()) answerFileWriter_.join();
}

// Each exception appends one HTML fragment to Exceptions.html: a rule, the local time, the message
// and the full answer.
void TClientDataSetK::AppendException(const std::string& message, const std::string& answer) {
  std::filesystem::path path = DiagnosticPath("Exceptions.html");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  AppendToLogFile(path, "<hr>" + LocalTimeText() + "<br>Message = " + message + "<br><br>Details = <br>" + answer);
}

// ---------------------------------------------------------------- the cycle

void TClientDataSetK::ApplyPageChoice() {
  // When the connection string points at an embedded database file, the request goes to the CE
  // page instead of the main one.
  if (UsesEmbeddedPage(MssqlConnectionString)) {
    MssqlApplicationUrl = ReplaceAll(MssqlApplicationUrl, "Dorvan.aspx", "DorvanCe.aspx");
  }
}

// The URL template is set before the server starts, so after a failure it still holds "{port}",
// which ExecuteRequest tests. It returns false when there is no LocalGateway or the server reports
// port 0.
bool TClientDataSetK::UseLocalGatewayUrlAndAccount() {
  MssqlApplicationUrl = UsesEmbeddedPage(MssqlConnectionString) ? "http://localhost:{port}/DorvanCe.aspx"
                                                                : "http://localhost:{port}/Dorvan.aspx";
  if (!LocalGateway) return false;
  int port = LocalGateway->StartLocalGateway();
  if (port == 0) return false;
  MssqlApplicationUrl = ReplaceAll(MssqlApplicationUrl, "{port}", std::to_string(port));
  TLocalGatewayAccount account = LocalGateway->Account();
  DorvanUserName = account.UserName;
  DorvanPassword = account.Password;
  return true;
}

// With the debug switch on, failing to write LastReply.html throws, and ExecuteRequest turns that
// into a failed request. dorvan::CheckReply may rewrite answer_; its lines are then split again
// for AnswerLines.
void TClientDataSetK::CheckReply() {
  if (DebugSwitch()) {
    std::filesystem::path path = DiagnosticPath("LastReply.html");
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!WriteTextWithRetry(path, answer_, std::chrono::milliseconds(1000))) {
      throw std::runtime_error("WriteToNewFile_5x failed: " + path.string());
    }
  }
  bool changed = dorvan::CheckReply(answer_, flagIgnoreSimpleError,
                                    [this](const std::string& name, const std::string& text) {
                                      WriteDiagnosticFile(name, text);
                                    });
  if (changed) {
    answerLines_ = SplitTextLines(answer_);
    answerLinesChanged_ = true;
  }
}

bool TClientDataSetK::ExecuteRequest() {
  threadOwner_.Check("TClientDataSetK::ExecuteRequest");
  // Clears everything left by the previous request. The writer thread is joined before
  // DetachParsedTables, because detaching moves answer_ out from under it.
  ExceptionMessage.clear();
  ExceptionMessageL2.clear();
  FinishDiagnosticWrite();
  DetachParsedTables();
  answer_.clear();
  answerLines_.clear();
  answerLinesChanged_ = false;
  LastOutcome = TRequestOutcome::Setup;
  if (MssqlLocalWebserver) {
    bool started = false;
    try {
      started = UseLocalGatewayUrlAndAccount();
    } catch (const std::exception&) {
      started = false;
    }
    // A start that reported success but left "{port}" in the URL is refused too.
    if (!started) {
      NotifyError("Could not start local server (1)");
      return false;
    }
    if (Contains(MssqlApplicationUrl, "{port}")) {
      NotifyError("Could not start local server (2)");
      return false;
    }
  }
  if (Trim(MssqlApplicationUrl).empty()) {
    NotifyError("Application URL not defined");
    return false;
  }
  ApplyPageChoice();

  // The gateway receives the method number counting from 1.
  httpTransport.AddMultipartVar("connection_method", std::to_string(fMssqlConnectionMethod + 1));
  AddParam("username", DorvanUserName);
  AddParam("password", DorvanPassword);
  // Only method 0 sends a connection string; any other method is reported, but the post still goes
  // out.
  if (fMssqlConnectionMethod == 0) {
    AddParam("connection_string", MssqlConnectionString);
  } else {
    NotifyError("Unknown connection method");
  }

  httpTransport.FRequestMethod = THttpRequestMethod::Post;
  httpTransport.FReceiveTimeout = 0;
  try {
    httpTransport.Post(MssqlApplicationUrl);
  } catch (const std::exception& e) {
    LastOutcome = TRequestOutcome::Transport;
    ExceptionMessageL2 = e.what();
    NotifyError(ExceptionMessageL2);
    return false;
  }
  StageMark("request");
  // Cancel is checked only after the post returns, so the answer of a canceled request is never
  // checked or parsed.
  if (ActionCanceled) {
    LastOutcome = TRequestOutcome::Canceled;
    return false;
  }
  answer_ = httpTransport.ResponseText();

  try {
    CheckReply();
  } catch (const std::exception& e) {
    // A TGatewayRefusal is recorded as a refusal, any other error in the reply as a bad answer;
    // LoadTablesBeforeLateError relies on this difference.
    LastOutcome = dynamic_cast<const TGatewayRefusal*>(&e) ? TRequestOutcome::Refusal : TRequestOutcome::Answer;
    std::string message = e.what();
    ExceptionMessageL2 = message;
    NotifyError(message);
    AppendException(message, answer_);
    // A host flush failure is retried exactly once; retryingApp blocks a second retry and is
    // cleared whether the retry returns or throws.
    if (dynamic_cast<const TGatewayHostFlushFailure*>(&e) && !retryingApp) {
      retryingApp = true;
      NotifyError("Retrying");
      bool result = false;
      try {
        result = ExecuteRequest();
      } catch (...) {
        retryingApp = false;
        throw;
      }
      retryingApp = false;
      return result;
    }
    return false;
  }

  try {
    // The page version is checked against the rewritten lines when CheckReply changed them,
    // otherwise against the transport's text.
    bool ok = answerLinesChanged_ ? CheckPageVersion(answerLines_, notifier_)
                                  : CheckPageVersion(httpTransport.ResultText(), notifier_);
    LastOutcome = ok ? TRequestOutcome::Ok : TRequestOutcome::Answer;
    StageMark("checks");
    return ok;
  } catch (const std::exception& e) {
    LastOutcome = TRequestOutcome::Answer;
    ExceptionMessageL2 = e.what();
    // Not a result page at all: an error page of a proxy or web server in
    // front of the gateway (nginx's 502) says more by its status than by its text.
    if (httpTransport.errorCode >= 300) {
      ExceptionMessageL2 = "The server returned HTTP " + std::to_string(httpTransport.errorCode);
      if (!Trim(httpTransport.errorMessage).empty()) ExceptionMessageL2 += " " + Trim(httpTransport.errorMessage);
      ExceptionMessageL2 += " instead of a result page";
    }
    NotifyError(ExceptionMessageL2);
    return false;
  }
}

// The flag that ignores simple errors is on only for this call; time limits are removed, and a
// failed request gives an empty string.
std::string TClientDataSetK::RelaxedRequest() {
  struct Relax {
    TClientDataSetK& ds;
    explicit Relax(TClientDataSetK& d) : ds(d) { ds.flagIgnoreSimpleError = true; }
    ~Relax() { ds.flagIgnoreSimpleError = false; }
  } relax(*this);
  httpTransport.RemoveTimeLimits();
  return ExecuteRequest() ? answer_ : std::string();
}

// ---------------------------------------------------------------- the modes

bool TClientDataSetK::TestHttpConnection() {
  AddParam("mode", "test_http");
  // Success needs both a sound request and the version marker in the answer.
  return ExecuteRequest() && Contains(answer_, "[dorvan version]");
}

bool TClientDataSetK::GetDatabases() {
  AddParam("mode", "get_databases");
  if (!ExecuteRequest()) return false;
  OpenHtmlTable(answer_, "table1");
  return true;
}

// The column named "name" is matched in any case, and the last match wins; the names come back
// sorted, and empty when the request fails or the column is missing.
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
  AddParam("mode", "get_db_schema");
  return RelaxedRequest();
}

std::string TClientDataSetK::GetDatabaseObjects() {
  AddParam("mode", "get_db_objects");
  return ExecuteRequest() ? answer_ : std::string();
}

std::string TClientDataSetK::GetObjectText(const std::string& objectName) {
  AddParam("mode", "get_object_text");
  AddParam("object_name", objectName);
  if (!ExecuteRequest()) return {};
  // Gives the text after the marker, or the whole answer when the marker is missing.
  static const std::string marker = "[[ObjectText]]\r\n";
  size_t pos = answer_.find(marker);
  return pos == std::string::npos ? answer_ : answer_.substr(pos + marker.size());
}

bool TClientDataSetK::WebApp_ResultSet_SchemaOnly(const std::string& tableName) {
  httpTransport.MultipartPost = true;
  AddParam("mode", "get_table_schema2");
  AddParam("table_name", tableName);
  ResetDataSet();
  if (!ExecuteRequest()) return false;
  // A table that does not exist answers "[table1]" with an empty descriptor
  // line: that is an empty dataset without columns (what a new table starts
  // from), not a failed load.
  if (AnswerSectionText(answer_, "table1").empty()) return true;
  OpenHtmlTable(answer_, "table1");
  return true;
}

// While loading from a form nothing is sent; in that case, and when the query is empty, false is
// returned.
bool TClientDataSetK::WebApp_OpenResultSet() {
  if (LoadingFromForm) return false;
  httpTransport.MultipartPost = true;
  AddParam("mode", "open_sql");
  AddParam("sql", MssqlCommandText);
  AddParam(NullCellsRequestField().first, NullCellsRequestField().second);
  ResetDataSet();
  HasResultSet = false;  // until this answer brings one
  if (MssqlCommandText.empty()) return false;
  if (!ExecuteRequest()) {
    LoadTablesBeforeLateError();
    return false;
  }
  // The writer thread only reads answer_, as does the parse that follows, so both can run at once.
  WriteAnswerFileInBackground(DorvanInstanceId + "_LastResultSet.html");
  StageMark("diagnostic");
  // A [message] section means the statement returned no result set; the message is shown as
  // information, and no table is loaded.
  std::string message = AnswerSectionText(answer_, "message");
  StageMark("message");
  if (!message.empty()) {
    HasResultSet = false;
    NotifyInformation(message);
  } else {
    HasResultSet = true;
    ParseAllTables(answer_);
    StageMark("parse");
    LoadParsedTable("table1");
    StageMark("load");
  }
  return true;
}

void TClientDataSetK::LoadTablesBeforeLateError() {
  // The embedded page runs the batches of a script after a failed one: its
  // answer holds the result tables of the batches that ran, then the
  // failures as an error at the end. The error was shown; the tables load
  // too. Any other refused answer loads nothing.
  if (LastOutcome != TRequestOutcome::Refusal || !StartsWith(answer_, "[dorvan version]")) return;
  // Example: "[dorvan version]...\r\n[table1]\r\n...\r\nerror: x" keeps everything before the last
  // "\r\nerror: "; an answer whose first table comes after that error loads nothing.
  const size_t late = answer_.rfind("\r\nerror: ");
  const size_t table = answer_.find("\r\n[table1]\r\n");
  if (late == std::string::npos || table == std::string::npos || table > late) return;
  std::string tables = answer_.substr(0, late);
  // The two markers are turned back into plain "error:" and "warning:" text inside the kept
  // tables.
  ReplaceAllInPlace(tables, "<error :>", "error:");
  ReplaceAllInPlace(tables, "<warning :>", "warning:");
  HasResultSet = true;
  ParseAllTables(tables);
  LoadParsedTable("table1");
}

bool TClientDataSetK::WebApp_ExecSql() {
  if (LoadingFromForm) return false;
  httpTransport.MultipartPost = true;
  AddParam("mode", "exec_sql");
  AddParam("sql", MssqlCommandText);
  if (!ExecuteRequest()) return false;
  WriteDiagnosticFile("AppResult.html", answer_);
  return true;
}

bool TClientDataSetK::CreateForeignKey(const std::string& fkTable, const std::string& fkField,
                                       const std::string& pkField, const std::string& pkTable) {
  AddParam("mode", "exec_sql");
  // The command text gives the parent table before the parent field, unlike the order of the
  // parameters.
  AddParam("sql", "dorvan create_foreign_key " + fkTable + "|" + fkField + "|" + pkTable + "|" + pkField);
  return ExecuteRequest();
}

// The SQL is encrypted here, and SendScrambledBatchUpdate adds it with AddMultipartVar, not
// AddParam, so it is not encrypted a second time.
bool TClientDataSetK::SendBatchUpdate(const std::string& sql) { return SendScrambledBatchUpdate(EncryptParam(sql)); }

bool TClientDataSetK::SendScrambledBatchUpdate(const std::string& scrambledSql) {
  AddParam("mode", "batch_update");
  httpTransport.AddMultipartVar("sql", scrambledSql);
  return ExecuteRequest();
}

bool TClientDataSetK::SetTablePrimaryKey(const std::string& tableName, const std::string& primaryKey) {
  AddParam("mode", "set_table_primarykey");
  AddParam("tableName", tableName);
  AddParam("primarykey", primaryKey);
  return ExecuteRequest();
}

// The fields of a mode in the order given, then the request cycle.

void TClientDataSetK::AddParams(TFormFields fields) {
  for (const auto& [name, value] : fields) AddParam(std::string(name), value);
}

bool TClientDataSetK::ModeRequest(TFormFields fields) {
  AddParams(fields);
  return ExecuteRequest();
}

// ---------------------------------------------------------------- result pages

void TClientDataSetK::ParseAllTables(const std::string& answer) {
  // tablesParsed is set when this function exits, even when ParsePage throws.
  struct MarkParsed {
    bool& flag;
    ~MarkParsed() { flag = true; }
  } mark{tablesParsed};
  ClearParsedTables();
  std::string_view text = answer;
  // The check is by address: parsing answer_ itself leaves views into answer_, and that is flagged
  // so DetachParsedTables can keep them alive before answer_ is cleared.
  if (&answer == &answer_) {
    viewsIntoAnswer_ = true;
  } else {
    parsedText_ = answer;  // the views must outlive the caller's text
    text = parsedText_;
  }
  // ParsePage reports whether the views point into text (read in place) or into normalisedText_;
  // in the second case they do not point into answer_, so the flag is dropped.
  parsedInPlace_ = dorvan::ParsePage(text, normalisedText_, tablesAr, tableDataAr);
  if (!parsedInPlace_) viewsIntoAnswer_ = false;
}

// Moving answer_ usually hands its heap buffer over, so the views stay valid; a short text is
// copied by the move, and the page is parsed again from the new bytes.
void TClientDataSetK::DetachParsedTables() {
  if (!viewsIntoAnswer_) return;
  viewsIntoAnswer_ = false;
  const char* before = answer_.data();
  parsedText_ = std::move(answer_);
  answer_.clear();
  if (parsedText_.data() == before) return;  // the bytes did not move: the views hold
  // A short text lives inside the string object and moved: read it again
  // (a parse that failed fails again and keeps what it had, as before).
  try {
    parsedInPlace_ = dorvan::ParsePage(parsedText_, normalisedText_, tablesAr, tableDataAr);
  } catch (const TGatewayError&) {
  }
}

namespace {

// True unless the lines are what normalising and splitting their joined text
// would give back: no empty line, no line break, nothing the table
// normalisation would change or refuse ("<tr", "<table", "</table>", a server
// error heading).
bool NeedsNormalising(const std::vector<std::string_view>& lines) {
  // Examples: "a<td>b" passes, while "</td>", "<tr>" and "<table" each need normalising, as does
  // any empty line or line holding "\r" or "\n".
  for (const auto& line : lines) {
    if (line.empty() || std::memchr(line.data(), '\r', line.size()) || std::memchr(line.data(), '\n', line.size())) {
      return true;
    }
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
      const void* hit = std::memchr(p, '<', static_cast<size_t>(end - p));
      if (!hit) break;
      p = static_cast<const char*>(hit) + 1;
      if (p < end && (*p == 's' || *p == '/')) return true;
      if (p + 1 < end && p[0] == 't' && (p[1] == 'r' || p[1] == 'a')) return true;
    }
  }
  return false;
}

}  // namespace

void TClientDataSetK::LoadParsedTable(const std::string& name) {
  // Throws when nothing was parsed; the name matches with or without brackets, and a name that is
  // not found leaves the dataset as it is.
  if (tablesAr.empty()) throw TGatewayAnswerError("No tables loaded");
  const std::string bracketed = "[" + name + "]";
  for (size_t i = 0; i < tablesAr.size(); ++i) {
    if (tablesAr[i] == name || tablesAr[i] == bracketed) {
      const std::vector<std::string_view>& lines = tableDataAr[i];
      // Lines read in place hold nothing a second normalisation would change;
      // lines of the full normalisation do unless checked (a removal there
      // can join markup): those go through OpenHtmlTable's reading again.
      if (lines.empty() || (!parsedInPlace_ && NeedsNormalising(lines))) {
        std::string joined;
        for (size_t k = 0; k < lines.size(); ++k) {
          if (k) joined += "\r\n";
          joined += lines[k];
        }
        OpenHtmlTable(joined);
      } else if (!ActionCanceled) {
        LoadHtmlTableLines(lines);
      }
      return;
    }
  }
}

void TClientDataSetK::OpenHtmlTable(const std::string& text, const std::string& sectionName) {
  if (ActionCanceled) return;
  const std::vector<std::string> lines = HtmlTableLines(text, sectionName);
  LoadHtmlTableLines(std::vector<std::string_view>(lines.begin(), lines.end()));
}

void TClientDataSetK::LoadHtmlTableLines(const std::vector<std::string_view>& lines) {
  // With the debug switch on, every load leaves its data packet behind.
  PacketDiagnosticFile =
      DebugSwitch() ? DiagnosticPath(DorvanInstanceId + "_output.xml").string() : std::string();
  // The schema-only answer carries its columns as one TAB-separated line.
  if (!Contains(lines[0], "<td>") && Contains(lines[0], "\t")) {
    LoadTableLines(lines, "\t");
  } else {
    LoadTableLines(lines, "<td>");
  }
  // The change log is merged after loading, and the cursor is left on the first record.
  MergeChangeLog();
  First();
}

}  // namespace dorvan
