#include "gateway_page/request/gateway_page.h"

#include <string.h>

#include <algorithm>

#include "gateway_page/db/odbc_connection.h"
#include "gateway_page/db/sqlite_connection.h"
#include "gateway_page/results/result_rendering.h"
#include "gateway_page/request/failed_logins.h"
#include "gateway_page/text/structure_params.h"
#include "sql/batches.h"
#include "sql/statements.h"
#include "util/sections.h"
#include "util/null_cells.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

std::shared_ptr<const PageSettings> SettingsOf(const PageRequest& request) {
  if (request.settings) return request.settings;
  static const auto empty = std::make_shared<const PageSettings>();
  return empty;
}

}  // namespace

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Runs over the longer text whatever the contents, so the time tells
  // nothing about where the texts differ.
  const size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string EmbeddedConnectionString(std::string_view cs) {
  if (Contains(cs, "Data Source=")) return std::string(cs);
  return "Data Source=" + std::string(cs);
}

std::string EmbeddedDatabaseName(std::string_view cs) {
  std::string path;
  try {
    path = SqliteDatabasePath(cs, {}).string();
  } catch (const std::exception&) {
    path = std::string(cs);
  }
  std::string name = ReplaceAll(path, "\\", "/");
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

GatewayPage::GatewayPage(const PageRequest& request, PageKind kind, const ModeRegistry& modes)
    : request_(request),
      kind_(kind),
      modes_(modes),
      settings_(SettingsOf(request)),
      buffer_(answer_, *settings_),
      context_(request, buffer_),
      queryControl_(request.queryControl ? request.queryControl : std::make_shared<QueryControl>()) {
  // None by default, as open_sql has no time-out of its own.
  int seconds = 0;
  if (TryParseInt(Trim(settings_->AppSetting("query_time_limit_seconds")), seconds) && seconds > 0)
    queryControl_->SetTimeLimit(std::chrono::seconds(seconds));
}

GatewayPage::~GatewayPage() = default;

PageAnswer GatewayPage::Handle() {
  try {
    Run();
    buffer_.Finish();  // a mode that returns ends here, without unwinding
  } catch (const RequestEnded&) {
  } catch (const PageFailure&) {
    throw;
  } catch (const std::exception& e) {
    throw PageFailure(e.what());
  }
  // The connection goes with the request (the embedded backend may keep it for this worker's next one).
  sqlConn_.reset();
  return std::move(answer_);
}

void GatewayPage::Authenticate() {
  const std::string* rawUser = context_.RawField("username");
  const std::string* rawPassword = context_.RawField("password");
  if (!rawUser || !rawPassword) EndWithOnly("error: Please supply login information");
  std::string user = Field("username");
  // The password is compared in its scrambled form, exactly as sent.
  const std::string& password = *rawPassword;

  std::string file = context_.ReadCredentialsFile();
  if (file.empty()) EndWithOnly("error: This dorvan service has not been assigned a password yet");
  auto lines = SplitLines(file);
  std::string expectedUser;
  if (kind_ == PageKind::kSqlServer) {
    expectedUser = GetIniSectionStr("[dorvan_username]", lines);
    if (expectedUser.empty()) EndWithOnly("error: Could not read dorvan username");
  } else {
    expectedUser = std::string(EmbeddedPageUsername);
  }
  std::string expectedPassword = GetIniSectionStr("[dorvan_password]", lines);
  if (expectedPassword.empty()) EndWithOnly("error: Could not read dorvan password");

  bool userOk = user == expectedUser;
  bool passwordOk = ConstantTimeEquals(password, expectedPassword);
  const std::string& address = request_.clientAddress;
  if (!(userOk && passwordOk)) {
    // Guessing from one address gets slower; the answer names no account,
    // so it tells no one which user names exist.
    if (!address.empty()) answer_.holdFor = FailedLogins::Shared().Failed(address, FailedLogins::Clock::now());
    EndWithOnly("error: Dorvan authentication failed.");
  }
  if (!address.empty()) FailedLogins::Shared().Succeeded(address);
}

std::unique_ptr<Connection> GatewayPage::OpenConnection(const std::string& cs) {
  if (request_.openConnection) return request_.openConnection(cs);
  if (kind_ == PageKind::kSqlServer) {
    OdbcOptions options;
    options.driver = settings_->AppSetting("odbc_driver", "FreeTDS");
    options.dsns = settings_->AppSettingList("odbc_dsns");
    options.control = queryControl_.get();
    int timeout = 0;
    if (TryParseInt(Trim(settings_->AppSetting("odbc_login_timeout")), timeout) && timeout > 0)
      options.loginTimeoutSeconds = timeout;
    int limit = 0;
    if (TryParseInt(Trim(settings_->AppSetting("odbc_login_time_limit_seconds")), limit) && limit > 0)
      options.loginLimitSeconds = limit;
    return OpenOdbcConnection(cs, options);
  }
  SqliteOptions options;
  options.folder = request_.folder;
  // Relative entries are folders below the page folder.
  for (const auto& folder : settings_->AppSettingList("embedded_data_folders"))
    options.dataFolders.push_back(request_.folder / std::filesystem::path(folder));
  int lockWait = 0;
  if (TryParseInt(Trim(settings_->AppSetting("embedded_lock_wait_ms")), lockWait) && lockWait >= 0)
    options.busyTimeoutMs = lockWait;
  options.lookAheadRows = MaxRows() + 1;
  options.control = queryControl_.get();
  options.keepPerThread = true;
  return OpenSqliteConnection(cs, options);
}

void GatewayPage::Run() {
  Write("[dorvan version]\r\n");
  Write(DorvanServerVersion);
  Write("\r\n");

  Authenticate();

  std::string mode = context_.RawField("mode") ? Field("mode") : std::string("open_sql");

  if (mode == "test_http" && kind_ == PageKind::kSqlServer) EndWith("");
  if (mode == "get_connectionstrings") {
    Write("[text]\r\n");
    for (const auto& [name, value] : settings_->connectionStrings) WriteLine(name);
    EndWith("");
  }

  const std::string* method = context_.RawField("connection_method");
  if (!method || *method != "1") EndWithOnly("error: unknown connection method");
  connectionString = Field("connection_string");
  if (kind_ == PageKind::kEmbedded) connectionString = EmbeddedConnectionString(connectionString);

  try {
    sqlConn_ = OpenConnection(connectionString);
  } catch (const std::exception& e) {
    throw PageFailure(e.what());
  }
  if (!sqlConn_) throw PageFailure("the connection could not be opened");

  Write("[sql server version]\r\n");
  WriteLine(sqlConn_->ServerVersion());
  Write("[timestamp]\r\n");
  WriteLine(NowText());
  Write("[database]\r\n");
  WriteLine(sqlConn_->Database());
  Write("<br>\r\n");

  if (const ModeHandler* handler = modes_.FindMode(mode)) (*handler)(*this);
}

// --- SQL helpers

void GatewayPage::EndWithSqlError(const std::exception& e, std::string_view sql) {
  std::string answer = "error: ";
  answer.append(e.what()).append("\r\n\r\nsql=").append(sql);
  EndWithOnly(answer);
}

std::unique_ptr<ResultReader> GatewayPage::QueryOrEnd(std::string_view sql) {
  try {
    return sqlConn_->Execute(sql, kNoTimeout);
  } catch (const std::exception& e) {
    EndWithSqlError(e, sql);
  }
}

std::unique_ptr<ResultReader> GatewayPage::QueryOrThrow(std::string_view sql) {
  return sqlConn_->Execute(sql, kDefaultTimeout);
}

namespace {

template <class Reader>
bool FirstValue(Reader& reader, std::string& out) {
  if (reader.Columns().empty() || !reader.Read() || reader.IsNull(0)) return false;
  out = std::string(reader.Value(0));
  return true;
}

int ToInt(const std::string& v) {
  int n = 0;
  if (TryParseInt(Trim(v), n)) return n;
  long long big = 0;
  if (TryParseInt64(Trim(v), big)) return static_cast<int>(big);
  // "12.0" and the like
  try {
    return static_cast<int>(std::stod(v));
  } catch (const std::exception&) {
    throw DbError("not an integer: " + v);
  }
}

}  // namespace

int GatewayPage::QueryIntOrEnd(std::string_view sql) {
  auto reader = QueryOrEnd(sql);
  std::string v;
  bool found = FirstValue(*reader, v);
  reader->Close();
  return found ? ToInt(v) : -1;
}

int GatewayPage::QueryIntOrThrow(std::string_view sql) {
  auto reader = QueryOrThrow(sql);
  std::string v;
  bool found = FirstValue(*reader, v);
  reader->Close();
  return found ? ToInt(v) : -1;
}

std::string GatewayPage::QueryDateTimeOrEnd(std::string_view sql) {
  auto reader = QueryOrEnd(sql);
  std::string v;
  bool found = FirstValue(*reader, v);
  reader->Close();
  return found ? FormatDateTimeValue(v) : std::string("1900-01-01 00:00:00.000");
}

std::string GatewayPage::QueryTextOrEnd(std::string_view sql) {
  auto reader = QueryOrEnd(sql);
  std::string v;
  bool found = FirstValue(*reader, v);
  reader->Close();
  return found ? v : std::string();
}

void GatewayPage::ExecuteOrEnd(std::string_view sql) {
  try {
    sqlConn_->ExecuteNonQuery(sql, kDefaultTimeout);
  } catch (const std::exception& e) {
    EndWithSqlError(e, sql);
  }
}

namespace {

// Trim's blanks, without a copy.
bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlankByte(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankByte(s.back())) s.remove_suffix(1);
  return s;
}

// The batches of one script that failed, for the embedded page, which runs
// a script's GO batches as SQL Server's own tools do: a failing batch is
// noted and the batches after it run.
class FailedBatches {
 public:
  explicit FailedBatches(std::string_view script) : script_(script) {}

  void Ran() {
    ++ran_;
    ranAfterFailure_ = ranAfterFailure_ || !failures_.empty();
  }
  // batch lies inside the script.
  void Failed(std::string_view batch, std::string message) {
    failures_.push_back({batch, std::move(message)});
  }
  bool Any() const { return !failures_.empty(); }
  // One batch failed and nothing ran after it: answered as a single
  // statement's failure (the message and the text), as before.
  bool EndedAtTheOnlyFailure() const { return failures_.size() == 1 && !ranAfterFailure_; }
  const std::string& FirstMessage() const { return failures_.front().message; }
  std::string_view FirstBatch() const { return failures_.front().batch; }

  // Every failed batch by the line it starts on in the script, its first
  // line and the message; then how many of how many failed. The first
  // failure leads, as the client shows an error's beginning.
  std::string Report() const {
    std::string out;
    size_t line = 1, counted = 0;
    for (const auto& f : failures_) {
      const size_t at = static_cast<size_t>(f.batch.data() - script_.data());
      line += static_cast<size_t>(std::count(script_.begin() + counted, script_.begin() + at, '\n'));
      counted = at;
      std::string_view first = f.batch.substr(0, f.batch.find_first_of("\r\n"));
      if (first.size() > 120) first = first.substr(0, 120);
      out.append("batch at line ").append(std::to_string(line)).append(" (").append(first).append("): ");
      out.append(f.message).append("\r\n");
    }
    out.append("\r\n").append(std::to_string(failures_.size())).append(" of ").append(std::to_string(ran_));
    out.append(" batches failed; the others ran.");
    return out;
  }

 private:
  struct Failure {
    std::string_view batch;
    std::string message;
  };
  std::string_view script_;
  size_t ran_ = 0;
  bool ranAfterFailure_ = false;
  std::vector<Failure> failures_;
};

}  // namespace

void GatewayPage::RunBatch(std::string_view batch) {
  // The statements the page's handler takes run there; the runs of others
  // between them go to the connection as they stand in the batch.
  const StatementHandler* handler = modes_.Statements();
  if (!handler || !IContains(batch, "alter")) return sqlConn_->ExecuteNonQuery(batch, kDefaultTimeout);
  const char* pending = nullptr;  // where the statements not yet run begin
  const char* const end = batch.data() + batch.size();
  for (std::string_view statement : sql::SplitStatements(batch)) {
    if (!pending) pending = statement.data();
    if (!IStartsWith(statement, "alter")) continue;
    // What comes before it runs first.
    if (pending != statement.data())
      sqlConn_->ExecuteNonQuery(std::string_view(pending, static_cast<size_t>(statement.data() - pending)),
                                kDefaultTimeout);
    pending = (*handler)(*this, statement) ? statement.data() + statement.size() : statement.data();
  }
  if (pending && pending < end) {
    const std::string_view rest(pending, static_cast<size_t>(end - pending));
    if (!TrimView(rest).empty()) sqlConn_->ExecuteNonQuery(rest, kDefaultTimeout);
  }
}

void GatewayPage::RefuseGoCount(std::uint32_t count) {
  // SQL Server's tools take a count that fits an int; a larger one (the
  // splitter gives the largest 32-bit count for any longer number) is
  // refused, not run some other number of times.
  constexpr std::uint32_t kMostRuns = 2147483647;
  if (count > kMostRuns)
    EndWithOnly("error: the count of a GO line must be between 1 and " + std::to_string(kMostRuns) + ": GO " +
                (count == UINT32_MAX ? std::string("4294967295 or more") : std::to_string(count)));
}

void GatewayPage::ExecuteScript(std::string_view text) {
  // Statements are cut at each "--new command" (with the line end that
  // follows it: CR LF, LF or CR) and at each BEL, and run in place.
  constexpr std::string_view kSeparator = "--new command";
  // A piece with GO lines runs batch by batch, each as often as its GO
  // line's count says.
  FailedBatches failed(text);
  auto exec = [this, &failed](std::string_view batch) {
    if (kind_ != PageKind::kEmbedded) return ExecuteOrEnd(batch);
    failed.Ran();
    try {
      RunBatch(batch);
    } catch (const DbError& e) {
      if (queryControl_ && queryControl_->Cancelled()) EndWithSqlError(e, batch);  // a stop stops the script
      failed.Failed(batch, e.what());
    }
  };
  auto run = [this, &exec](std::string_view raw) {
    std::string_view piece = TrimView(raw);
    if (piece.empty()) return;
    if (StartsWith(piece, "dorvan ")) {
      RunStructureCommand(piece);
    } else if (!sql::MayHoldGoLine(piece)) {
      exec(piece);
    } else {
      for (const sql::Batch& b : sql::SplitBatches(piece)) {
        const std::string_view batch = TrimView(piece.substr(b.begin, b.end - b.begin));
        if (batch.empty()) continue;
        RefuseGoCount(b.count);
        for (std::uint32_t n = 0; n < b.count; ++n) exec(batch);
      }
    }
  };
  // Where the next separator and the next BEL stand, each looked up again
  // only once passed. memmem: the separator's first byte, "-", is common in
  // scripts (dates, negative numbers), which a search by first byte stops at.
  auto findSeparator = [text, kSeparator](size_t from) -> size_t {
    const void* at = ::memmem(text.data() + from, text.size() - from, kSeparator.data(), kSeparator.size());
    return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
  };
  size_t start = 0, separator = findSeparator(0), bel = text.find('\a');
  // On the embedded page the batches of a piece all run, but a piece that
  // failed stops the script: pieces are the statements the workbench
  // generates (grid edits, table changes), which must not run past a
  // failed one.
  while (!failed.Any() && (separator != std::string_view::npos || bel != std::string_view::npos)) {
    if (bel < separator) {
      run(text.substr(start, bel - start));
      start = bel + 1;
    } else {
      run(text.substr(start, separator - start));
      start = separator + kSeparator.size();
      if (start < text.size() && text[start] == '\r') ++start;
      if (start < text.size() && text[start] == '\n') ++start;
    }
    if (separator != std::string_view::npos && separator < start) separator = findSeparator(start);
    if (bel != std::string_view::npos && bel < start) bel = text.find('\a', start);
  }
  if (!failed.Any()) run(text.substr(start));
  if (!failed.Any()) return;
  if (failed.EndedAtTheOnlyFailure()) EndWithSqlError(DbError(failed.FirstMessage()), failed.FirstBatch());
  EndWithOnly("error: " + failed.Report());
}

void GatewayPage::WriteAllResultSets(std::string_view text) {
  // The batches between GO lines run in turn on the connection, each as
  // often as its GO line's count says; every result set of every batch
  // comes back in order, numbered on. A statement without a result set
  // takes no section, unless no statement has one at all. A failing batch
  // ends the run with its own text in the error answer. On the embedded
  // page it is noted and the batches after it run: the result sets written
  // stay, and the failures follow them as an error at the end of the answer.
  const std::string sql = Trim(ReplaceAll(text, "all_results", ""));
  const bool goOn = kind_ == PageKind::kEmbedded;
  FailedBatches failed(sql);
  auto fail = [&](const DbError& e, std::string_view batch) {
    if (!goOn || (queryControl_ && queryControl_->Cancelled())) EndWithSqlError(e, batch);
    failed.Failed(batch, e.what());
  };
  int n = 0;
  for (const sql::Batch& b : sql::SplitBatches(sql)) {
    const std::string_view batch = TrimView(std::string_view(sql).substr(b.begin, b.end - b.begin));
    if (batch.empty()) continue;
    RefuseGoCount(b.count);
    for (std::uint32_t run = 0; run < b.count; ++run) {
      failed.Ran();
      std::unique_ptr<ResultReader> reader;
      try {
        reader = sqlConn_->Execute(batch, kNoTimeout);
      } catch (const DbError& e) {
        fail(e, batch);
        continue;
      }
      bool more = true;
      while (more) {
        if (!reader->Columns().empty()) {
          Write("\r\n[table");
          Write(std::to_string(++n));
          Write("]\r\n");
          WriteResultSet(*reader);
        }
        try {
          more = reader->NextResult();
        } catch (const DbError& e) {
          fail(e, batch);
          more = false;
        }
      }
      reader->Close();
    }
  }
  if (failed.Any()) {
    if (failed.EndedAtTheOnlyFailure()) EndWithSqlError(DbError(failed.FirstMessage()), failed.FirstBatch());
    if (n == 0) EndWithOnly("error: " + failed.Report());
    Write("\r\nerror: ");
    Write(failed.Report());
    return;
  }
  if (n == 0) buffer_.WriteTable1("executed ok");
}

void GatewayPage::WriteNamedResultSet(std::string_view name, std::string_view sql) {
  Write("\r\n[");
  Write(name);
  Write("]\r\n");
  auto reader = QueryOrEnd(sql);
  WriteResultSet(*reader);
  reader->Close();
}

void GatewayPage::WriteResultSet(ResultReader& reader, bool showHeader, bool showRowNumbers) {
  (void)showHeader;  // every caller asks for both
  (void)showRowNumbers;
  const auto& columns = reader.Columns();
  if (columns.empty()) {
    buffer_.WriteTable1NoHeader("executed ok");
    return;
  }
  std::string& out = buffer_.text();
  out.append("<table>");
  auto kinds = ResultRendering::ColumnKinds(reader);
  // Only a client that asks reads NULL cells; others get empty cells as always.
  const bool markNulls = Field(kNullCellsField) == kNullCellsOn;
  ResultRendering::AppendHtmlHeader(columns, out);
  const long long cap = MaxRows();
  // Once the first rows show how long a row is, room for the rest is made in
  // one step (bounded) instead of by repeated doubling and copying.
  constexpr long long kSampleRows = 64;
  constexpr size_t kMaxReserve = size_t{16} << 20;
  const size_t start = out.size();
  long long row = 0;
  while (row < cap && reader.Read()) {
    ++row;
    ResultRendering::AppendHtmlRow(reader, kinds, row, out, markNulls);
    buffer_.Charge();
    if (row == kSampleRows && cap > row) {
      const size_t perRow = (out.size() - start) / static_cast<size_t>(row);
      const size_t rest = static_cast<size_t>(cap - row) + 1;
      out.reserve(out.size() + (perRow > 0 && rest > kMaxReserve / perRow ? kMaxReserve : perRow * rest));
    }
  }
  out.append("</table>");
}

void GatewayPage::RunStructureCommand(std::string_view text) {
  std::string rest;
  if (auto blank = text.find(' '); blank != std::string_view::npos) rest = Trim(text.substr(blank + 1));
  std::string word = rest;
  std::string paramText;
  if (auto blank = rest.find(' '); blank != std::string::npos) {
    word = rest.substr(0, blank);
    paramText = Trim(rest.substr(blank + 1));
  }
  const StructureCommandHandler* handler = modes_.FindCommand(word);
  std::optional<std::string_view> kinds = CommandParamKinds(word);
  // A word that is no command would otherwise answer as a success.
  if (!handler || !kinds) EndWithOnly("error: unknown structure command: " + word);
  (*handler)(*this, SplitCommandParams(paramText, *kinds));
}

}  // namespace dorvan::gateway
