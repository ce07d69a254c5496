/*
 * Runs requests against a gateway and reads their answers. Each mode method puts its scrambled
 * form fields on the transport, and Send posts them with the connection fields after them. It then
 * checks the answer and the page version, turning transfer and answer failures into TGatewayError
 * subclasses. OpenSql parses the answer into named sections whose lines are string views into
 * answer_, parsedText_ or normalisedText_; viewsIntoAnswer_ and parsedInPlace_ record which.
 * Before the next request reuses answer_, DetachParsedTables keeps those views alive. A background
 * thread may still be reading answer_ for a diagnostic file, so it is joined before answer_
 * changes and in the destructor.
 */
#include "gateway_client/gateway_session.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "gateway_client/client_diagnostics.h"
#include "gateway_client/gateway_errors.h"
#include "util/notifier.h"
#include "gateway_client/result_page.h"
#include "util/files.h"
#include "util/stage_marks.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Strips one pair of matching outer quotes: "'a.db'" gives "a.db"; a single quote character or
// mismatched quotes such as 'a" come back unchanged.
std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The 32-byte buffer holds the 19 characters of "YYYY-MM-DD HH:MM:SS" plus the terminator;
// localtime_r is the POSIX reentrant form.
std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

}  // namespace

// Example: "Server=x;Data Source=/data/App.DB3" splits into two pairs; the second has the key
// "Data Source", and its value holds "/" and ends in ".db3" ignoring case, so the result is true.
// "Data Source=app.db" has no "/" and gives false.
bool UsesEmbeddedPage(std::string_view connectionString) {
  if (IContains(connectionString, ".sdf")) return true;
  for (const auto& pair : Split(connectionString, ";")) {
    size_t eq = pair.find('=');
    // Pairs without "=" and pairs with any other key are skipped; the key is compared after
    // trimming and ignoring case.
    if (eq == std::string::npos || !IEquals(Trim(pair.substr(0, eq)), "Data Source")) continue;
    std::string value = Unquote(Trim(pair.substr(eq + 1)));
    if (!Contains(value, "/")) continue;
    for (const char* ext : {".sqlite", ".sqlite3", ".db", ".db3"}) {
      if (IEndsWith(value, ext)) return true;
    }
  }
  return false;
}

void ShowGatewayError(INotifier* notifier, const TGatewayError& error) {
  // The cancel test comes first, so a cancelled request shows nothing even when a notifier is
  // given.
  if (!notifier || dynamic_cast<const TGatewayCanceled*>(&error)) return;
  if (dynamic_cast<const TGatewayOutdated*>(&error)) {
    notifier->ShowInformation(error.what());
  } else {
    notifier->ShowError(error.what());
  }
}

TGatewaySession::TGatewaySession() = default;

TGatewaySession::TGatewaySession(const TConnectionSettings& settings) : TConnectionSettings(settings) {}

// The writer thread captures this and reads answer_, so it must be joined before the members are
// destroyed.
TGatewaySession::~TGatewaySession() {
  FinishDiagnosticWrite();
  ClearParsedTables();
}

const std::vector<std::string>& TGatewaySession::AnswerLines() const {
  // When CheckReply rewrote answer_, the transport's lines no longer match it, so the session's
  // own split is returned instead.
  return answerLinesChanged_ ? answerLines_ : transport_.ResultLines();
}

void TGatewaySession::ClearParsedTables() {
  // The names, the line views and the texts they point into are cleared together, so no view
  // outlives its text; tablesParsed is not reset here.
  tablesAr.clear();
  tableDataAr.clear();
  parsedText_.clear();
  normalisedText_.clear();
  viewsIntoAnswer_ = false;
  parsedInPlace_ = false;
}

bool TGatewaySession::IsPhpGateway() const { return IContains(MssqlApplicationUrl, ".php"); }

void TGatewaySession::Notice(const std::string& text) {
  // Notices go out through ShowError; without a notifier they are dropped.
  if (INotifier* n = Notifier()) n->ShowError(text);
}

void TGatewaySession::AddField(const std::string& name, const std::string& value) {
  // Only the value is scrambled with ScrambleKey; the field name goes out as given.
  transport_.AddMultipartVar(name, Scramble(value));
}

void TGatewaySession::AddFields(TFormFields fields) {
  for (const auto& [name, value] : fields) AddField(std::string(name), value);
}

void TGatewaySession::Cancel() {
  // canceled_ stays set, so each later SendOnce throws TGatewayCanceled once its transfer returns;
  // the transport call stops the transfer under way.
  canceled_ = true;
  transport_.CancelFromOtherThread();
}

// ---------------------------------------------------------------- diagnostics

std::filesystem::path TGatewaySession::DiagnosticPath(const std::string& fileName) const {
  std::filesystem::path name(fileName);
  // An absolute name is used as it is; a relative one goes under SettingsFolder, or under
  // DataFolder() when SettingsFolder is blank after trimming.
  if (name.is_absolute()) return name;
  std::filesystem::path folder = Trim(SettingsFolder).empty() ? DataFolder() : std::filesystem::path(SettingsFolder);
  return folder / name;
}

// Diagnostic files never fail a request: a file that cannot be written is skipped.
void TGatewaySession::WriteDiagnosticFile(const std::string& fileName, const std::string& text) {
  std::filesystem::path path = DiagnosticPath(fileName);
  std::error_code ec;
  // A failure to create the folder is kept in ec and ignored; the result of the write is not
  // checked either.
  std::filesystem::create_directories(path.parent_path(), ec);
  WriteTextWithRetry(path, text);
}

void TGatewaySession::WriteAnswerFileInBackground(const std::string& fileName) {
  // The previous writer is joined before answerFileWriter_ is assigned, because assigning to a
  // joinable std::thread calls std::terminate.
  FinishDiagnosticWrite();
  std::filesystem::path path = DiagnosticPath(fileName);
  try {
    // The thread captures path by value but reads answer_ through this, with no copy. SendOnce and
    // the destructor therefore join it before answer_ is changed.
    answerFileWriter_ = std::thread([this, path] {
      std::error_code ec;
      std::filesystem::create_directories(path.parent_path(), ec);
      WriteTextWithRetry(path, answer_);
    });
  } catch (const std::system_error&) {
    WriteDiagnosticFile(fileName, answer_);  // no thread to be had: written here
  }
}

void TGatewaySession::FinishDiagnosticWrite() {
  if (answerFileWriter_.joinable()) answerFileWriter_.join();
}

void TGatewaySession::AppendException(const std::string& message, const std::string& answer) {
  std::filesystem::path path = DiagnosticPath("Exceptions.html");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Each entry is HTML appended to Exceptions.html: an "<hr>" separator, the local time, the
  // message and the raw answer.
  AppendToLogFile(path, "<hr>" + LocalTimeText() + "<br>Message = " + message + "<br><br>Details = <br>" + answer);
}

// ---------------------------------------------------------------- the cycle

void TGatewaySession::ApplyPageChoice() {
  if (UsesEmbeddedPage(MssqlConnectionString)) {
    // Only the page name is swapped; a URL without "Dorvan.aspx", or one already naming
    // DorvanCe.aspx, stays the same.
    MssqlApplicationUrl = ReplaceAll(MssqlApplicationUrl, "Dorvan.aspx", "DorvanCe.aspx");
  }
}

bool TGatewaySession::UseLocalGatewayUrlAndAccount() {
  // The URL is set before any check, so after a failed start it still holds "{port}"; SendOnce
  // turns the false return into TGatewaySetupError.
  MssqlApplicationUrl = UsesEmbeddedPage(MssqlConnectionString) ? "http://localhost:{port}/DorvanCe.aspx"
                                                                : "http://localhost:{port}/Dorvan.aspx";
  if (!LocalGateway) return false;
  int port = LocalGateway->StartLocalGateway();
  // A port of 0 counts as a failed start.
  if (port == 0) return false;
  MssqlApplicationUrl = ReplaceAll(MssqlApplicationUrl, "{port}", std::to_string(port));
  TLocalGatewayAccount account = LocalGateway->Account();
  DorvanUserName = account.UserName;
  DorvanPassword = account.Password;
  return true;
}

void TGatewaySession::CheckReply() {
  // In debug mode the raw answer is written to LastReply.html before the checks. A failed write
  // throws; SendOnce logs it and wraps it as TGatewayAnswerError.
  if (DebugSwitch()) {
    std::filesystem::path path = DiagnosticPath("LastReply.html");
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!WriteTextWithRetry(path, answer_, std::chrono::milliseconds(1000))) {
      throw std::runtime_error("WriteToNewFile_5x failed: " + path.string());
    }
  }
  // The free CheckReply may rewrite answer_ in place and reports whether it did; relaxed_ is set
  // only during RelaxedRequest.
  bool changed = dorvan::CheckReply(answer_, relaxed_, [this](const std::string& name, const std::string& text) {
    WriteDiagnosticFile(name, text);
  });
  if (changed) {
    answerLines_ = SplitTextLines(answer_);
    answerLinesChanged_ = true;
  }
}

void TGatewaySession::Send() {
  // The flag covers the whole cycle, including the one repeat; it is set for any exception, which
  // is then rethrown unchanged.
  sendFailed_ = false;
  try {
    SendOnce(false);
  } catch (...) {
    sendFailed_ = true;
    throw;
  }
}

void TGatewaySession::SendOnce(bool repeated) {
  threadOwner_.Check("TGatewaySession::Send");
  // Order matters here: the background writer is joined and the parsed views are detached before
  // answer_ is cleared, because both still read answer_.
  FinishDiagnosticWrite();
  DetachParsedTables();
  answer_.clear();
  answerLines_.clear();
  answerLinesChanged_ = false;
  if (MssqlLocalWebserver) {
    bool started = false;
    try {
      started = UseLocalGatewayUrlAndAccount();
    } catch (const std::exception&) {
      // Any exception from starting the local gateway becomes a TGatewaySetupError with the cause
      // nested.
      std::throw_with_nested(TGatewaySetupError("Could not start local server (1)"));
    }
    if (!started) throw TGatewaySetupError("Could not start local server (1)");
    // A URL that still holds "{port}" was never filled with a real port.
    if (Contains(MssqlApplicationUrl, "{port}")) throw TGatewaySetupError("Could not start local server (2)");
  }
  if (Trim(MssqlApplicationUrl).empty()) throw TGatewaySetupError("Application URL not defined");
  ApplyPageChoice();

  // The method goes out unscrambled as its index plus one (method 0 is sent as "1"). Any other
  // method adds no connection string, and the request is still sent after the notice.
  transport_.AddMultipartVar("connection_method", std::to_string(fMssqlConnectionMethod + 1));
  AddField("username", DorvanUserName);
  AddField("password", DorvanPassword);
  if (fMssqlConnectionMethod == 0) {
    AddField("connection_string", MssqlConnectionString);
  } else {
    Notice("Unknown connection method");
  }

  transport_.FRequestMethod = THttpRequestMethod::Post;
  transport_.FReceiveTimeout = 0;
  try {
    // Transport errors pass through as they are; any other exception from Post becomes a
    // TGatewayTransportError with the cause nested.
    transport_.Post(MssqlApplicationUrl);
  } catch (const TGatewayTransportError&) {
    throw;
  } catch (const std::exception& e) {
    std::throw_with_nested(TGatewayTransportError(e.what()));
  }
  StageMark("request");
  // The cancel check follows the transfer, so a cancelled request still waits for Post to return.
  if (canceled_) throw TGatewayCanceled();
  answer_ = transport_.ResponseText();

  try {
    CheckReply();
  } catch (const TGatewayHostFlushFailure& e) {
    AppendException(e.what(), answer_);
    if (repeated) throw;
    // The host cut the answer short: the request is sent once more.
    Notice(e.what());
    Notice("Retrying");
    SendOnce(true);
    return;
  } catch (const TGatewayError& e) {
    AppendException(e.what(), answer_);
    throw;
  } catch (const std::exception& e) {
    AppendException(e.what(), answer_);
    std::throw_with_nested(TGatewayAnswerError(e.what()));
  }

  try {
    // The version check reads the rewritten lines when CheckReply changed the answer, and the
    // transport's text otherwise.
    if (answerLinesChanged_) {
      CheckPageVersion(answerLines_);
    } else {
      CheckPageVersion(transport_.ResultText());
    }
    StageMark("checks");
  } catch (const TGatewayOutdated&) {
    throw;
  } catch (const std::exception& e) {
    // Not a result page at all: an error page of a proxy or web server in
    // front of the gateway (nginx's 502) says more by its status than by its text.
    if (transport_.errorCode >= 300) {
      // Example: status 502 with errorMessage "Bad Gateway" gives "The server returned HTTP 502
      // Bad Gateway instead of a result page". Below 300, a gateway error is rethrown and anything
      // else is wrapped.
      std::string text = "The server returned HTTP " + std::to_string(transport_.errorCode);
      if (!Trim(transport_.errorMessage).empty()) text += " " + Trim(transport_.errorMessage);
      text += " instead of a result page";
      std::throw_with_nested(TGatewayAnswerError(text));
    }
    if (dynamic_cast<const TGatewayError*>(&e)) throw;
    std::throw_with_nested(TGatewayAnswerError(e.what()));
  }
}

std::string TGatewaySession::RelaxedRequest() {
  // The guard sets relaxed_ for this request and clears it on every exit, including when Send
  // throws. The removed time limits are not restored here.
  struct Relax {
    bool& flag;
    explicit Relax(bool& f) : flag(f) { flag = true; }
    ~Relax() { flag = false; }
  } relax(relaxed_);
  transport_.RemoveTimeLimits();
  Send();
  return answer_;
}

// ---------------------------------------------------------------- the modes

bool TGatewaySession::TestConnection() {
  AddField("mode", "test_http");
  Send();
  // True when the marker appears anywhere in the answer, not only on its first line.
  return Contains(answer_, "[dorvan version]");
}

void TGatewaySession::LoadDatabases(TDataSet& into) {
  AddField("mode", "get_databases");
  Send();
  // Reads "table1" straight from answer_, bypassing the parsed sections.
  LoadTable(answer_, "table1", into);
}

std::vector<std::string> TGatewaySession::DatabaseNames() {
  TDataSet table;
  table.SetNotifier(Notifier());
  LoadDatabases(table);
  std::vector<std::string> names;
  // The last column named "name" (any case) wins, and with no such column the list is empty.
  // std::sort orders the names by byte, so the order is case sensitive.
  int column = -1;
  for (int i = 0; i < table.FieldCount(); ++i) {
    if (IEquals(table.FieldName(i), "name")) column = i;
  }
  if (column < 0) return names;
  for (int row = 0; row < table.RecordCount(); ++row) names.push_back(table.ValueText(row, column));
  std::sort(names.begin(), names.end());
  return names;
}

std::string TGatewaySession::DatabaseScript() {
  AddField("mode", "get_db_schema");
  return RelaxedRequest();
}

std::string TGatewaySession::DatabaseObjects() {
  AddField("mode", "get_db_objects");
  Send();
  return answer_;
}

std::string TGatewaySession::ObjectText(const std::string& objectName) {
  AddField("mode", "get_object_text");
  AddField("object_name", objectName);
  Send();
  static const std::string marker = "[[ObjectText]]\r\n";
  size_t pos = answer_.find(marker);
  // The marker includes its CRLF. Everything after its first occurrence is returned, and an answer
  // without the marker is returned whole.
  return pos == std::string::npos ? answer_ : answer_.substr(pos + marker.size());
}

void TGatewaySession::LoadTableSchema(const std::string& tableName, TDataSet& into) {
  transport_.MultipartPost = true;
  AddField("mode", "get_table_schema2");
  AddField("table_name", tableName);
  // The reset comes before Send, so a failed request leaves the dataset empty.
  into.ResetDataSet();
  Send();
  // A table that does not exist answers "[table1]" with an empty descriptor
  // line: that is an empty dataset without columns (what a new table starts
  // from), not a failed load.
  if (AnswerSectionText(answer_, "table1").empty()) return;
  LoadTable(answer_, "table1", into);
}

TOpenSqlResult TGatewaySession::OpenSql(const std::string& sql, TDataSet& into) {
  transport_.MultipartPost = true;
  AddField("mode", "open_sql");
  AddField("sql", sql);
  AddField(NullCellsRequestField().first, NullCellsRequestField().second);
  // The fields are set and the dataset is reset even for an empty statement; that call then
  // returns with no table and no message, and nothing is sent.
  into.ResetDataSet();
  TOpenSqlResult result;
  if (sql.empty()) return result;
  try {
    Send();
  } catch (const TGatewayRefusal&) {
    // Only a refusal can have result tables before a late error. They are loaded when present, and
    // the refusal is rethrown either way.
    LoadTablesBeforeLateError(into);
    throw;
  }
  // The file is written from answer_ on its own thread while the parse and the load run; the next
  // SendOnce joins it first.
  WriteAnswerFileInBackground(DorvanInstanceId + "_LastResultSet.html");
  StageMark("diagnostic");
  result.Message = AnswerSectionText(answer_, "message");
  StageMark("message");
  // A non-empty message section means no result set: HasResultSet stays false and nothing is
  // parsed.
  if (!result.Message.empty()) return result;
  result.HasResultSet = true;
  // Passing answer_ itself lets the sections view answer_ in place rather than a copy.
  ParseAllTables(answer_);
  StageMark("parse");
  LoadParsedTable("table1", into);
  StageMark("load");
  return result;
}

bool TGatewaySession::LoadTablesBeforeLateError(TDataSet& into) {
  // The embedded page runs the batches of a script after a failed one: its
  // answer holds the result tables of the batches that ran, then the
  // failures as an error at the end. The tables load before the error is
  // thrown. Any other refused answer loads nothing.
  if (!StartsWith(answer_, "[dorvan version]")) return false;
  // Example: "[dorvan version]...\r\n[table1]\r\n...\r\nerror: x" keeps everything before the last
  // "\r\nerror: ", because the first "[table1]" line starts earlier. Since this text is not
  // answer_, ParseAllTables copies it into parsedText_.
  const size_t late = answer_.rfind("\r\nerror: ");
  const size_t table = answer_.find("\r\n[table1]\r\n");
  if (late == std::string::npos || table == std::string::npos || table > late) return false;
  std::string tables = answer_.substr(0, late);
  ReplaceAllInPlace(tables, "<error :>", "error:");
  ReplaceAllInPlace(tables, "<warning :>", "warning:");
  ParseAllTables(tables);
  LoadParsedTable("table1", into);
  return true;
}

void TGatewaySession::ExecSql(const std::string& sql) {
  transport_.MultipartPost = true;
  AddField("mode", "exec_sql");
  AddField("sql", sql);
  Send();
  // Unlike OpenSql's answer file, this one is written synchronously before ExecSql returns.
  WriteDiagnosticFile("AppResult.html", answer_);
}

void TGatewaySession::AddForeignKey(const std::string& fkTable, const std::string& fkField, const std::string& pkField,
                                    const std::string& pkTable) {
  AddField("mode", "exec_sql");
  // The names are joined with "|" as fkTable, fkField, pkTable, pkField; pkTable comes before
  // pkField, unlike the parameter order.
  AddField("sql", "dorvan create_foreign_key " + fkTable + "|" + fkField + "|" + pkTable + "|" + pkField);
  Send();
}

void TGatewaySession::RunBatchUpdate(const std::string& sql) { RunScrambledBatchUpdate(Scramble(sql)); }

void TGatewaySession::RunScrambledBatchUpdate(const std::string& scrambledSql) {
  AddField("mode", "batch_update");
  // The value is already scrambled, so it skips AddField and is not scrambled a second time.
  transport_.AddMultipartVar("sql", scrambledSql);
  Send();
}

void TGatewaySession::SetPrimaryKey(const std::string& tableName, const std::string& primaryKey) {
  AddField("mode", "set_table_primarykey");
  AddField("tableName", tableName);
  AddField("primarykey", primaryKey);
  Send();
}

// ---------------------------------------------------------------- result pages

void TGatewaySession::ParseAllTables(const std::string& answer) {
  struct MarkParsed {
    bool& flag;
    ~MarkParsed() { flag = true; }
  } mark{tablesParsed};
  ClearParsedTables();
  std::string_view text = answer;
  // The test is by address: only answer_ itself is viewed in place, while any other string, even
  // an equal copy, is copied into parsedText_.
  if (&answer == &answer_) {
    viewsIntoAnswer_ = true;
  } else {
    parsedText_ = answer;  // the views must outlive the caller's text
    text = parsedText_;
  }
  parsedInPlace_ = dorvan::ParsePage(text, normalisedText_, tablesAr, tableDataAr);
  // When ParsePage could not read the text in place, the views point into normalisedText_ rather
  // than answer_, so nothing needs detaching later.
  if (!parsedInPlace_) viewsIntoAnswer_ = false;
}

void TGatewaySession::DetachParsedTables() {
  // Moving answer_ usually hands its heap buffer to parsedText_, so views into it stay valid
  // without a copy or a second parse.
  if (!viewsIntoAnswer_) return;
  viewsIntoAnswer_ = false;
  const char* before = answer_.data();
  parsedText_ = std::move(answer_);
  answer_.clear();
  if (parsedText_.data() == before) return;  // the bytes did not move: the views hold
  // A short text lives inside the string object and moved: read it again. A
  // text whose parse failed fails the same way again and keeps what it had;
  // that failure was the parse's caller's, not this request's.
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
  for (const auto& line : lines) {
    // An empty line, or a CR or LF inside a line, means the lines differ from a CRLF split of
    // their joined text.
    if (line.empty() || std::memchr(line.data(), '\r', line.size()) || std::memchr(line.data(), '\n', line.size())) {
      return true;
    }
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
      const void* hit = std::memchr(p, '<', static_cast<size_t>(end - p));
      if (!hit) break;
      p = static_cast<const char*>(hit) + 1;
      // Example: "1<td>2" passes ('t' then 'd'), while "1</td>" ('/'), "<span" ('s') and "<tr" all
      // count as needing normalisation.
      if (p < end && (*p == 's' || *p == '/')) return true;
      if (p + 1 < end && p[0] == 't' && (p[1] == 'r' || p[1] == 'a')) return true;
    }
  }
  return false;
}

}  // namespace

void TGatewaySession::LoadParsedTable(const std::string& name, TDataSet& into) {
  // A throw happens only when nothing at all is parsed; a name that is missing among parsed
  // sections returns without touching the dataset.
  if (tablesAr.empty()) throw TGatewayAnswerError("No tables loaded");
  const std::string bracketed = "[" + name + "]";
  for (size_t i = 0; i < tablesAr.size(); ++i) {
    // Names match with or without brackets: "table1" finds "[table1]".
    if (tablesAr[i] == name || tablesAr[i] == bracketed) {
      const std::vector<std::string_view>& lines = tableDataAr[i];
      // Lines read in place hold nothing a second normalisation would change;
      // lines of the full normalisation do unless checked (a removal there
      // can join markup): those go through LoadTable's reading again.
      if (lines.empty() || (!parsedInPlace_ && NeedsNormalising(lines))) {
        // An empty section, or lines that need normalising, are joined with CRLF and read again
        // through LoadTable, with no section name, as one whole text.
        std::string joined;
        for (size_t k = 0; k < lines.size(); ++k) {
          if (k) joined += "\r\n";
          joined += lines[k];
        }
        LoadTable(joined, {}, into);
      } else if (!canceled_) {
        LoadTableLines(lines, into);
      }
      return;
    }
  }
}

void TGatewaySession::LoadTable(const std::string& text, const std::string& sectionName, TDataSet& into) {
  if (canceled_) return;
  // The strings are kept in lines while the views built from them are loaded.
  const std::vector<std::string> lines = HtmlTableLines(text, sectionName);
  LoadTableLines(std::vector<std::string_view>(lines.begin(), lines.end()), into);
}

void TGatewaySession::LoadTableLines(const std::vector<std::string_view>& lines, TDataSet& into) {
  // With the debug switch on, every load leaves its data packet behind.
  into.PacketDiagnosticFile =
      DebugSwitch() ? DiagnosticPath(DorvanInstanceId + "_output.xml").string() : std::string();
  into.SetPhpGateway(IsPhpGateway());
  // The schema-only answer carries its columns as one TAB-separated line.
  if (!Contains(lines[0], "<td>") && Contains(lines[0], "\t")) {
    into.LoadTableLines(lines, "\t");
  } else {
    into.LoadTableLines(lines, "<td>");
  }
  into.MergeChangeLog();
  into.First();
}

}  // namespace dorvan
