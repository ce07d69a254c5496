#include "gateway_page/db/odbc_connection.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "util/text.h"

namespace dorvan::gateway {

namespace {

// An ODBC handle of one type, freed with the object.
template <SQLSMALLINT Type>
class OdbcHandle {
 public:
  OdbcHandle() = default;
  ~OdbcHandle() { reset(); }
  OdbcHandle(OdbcHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OdbcHandle& operator=(OdbcHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;

  // Allocates the handle below parent; false when ODBC refuses.
  bool Allocate(SQLHANDLE parent) {
    reset();
    return SQL_SUCCEEDED(SQLAllocHandle(Type, parent, &handle_));
  }
  SQLHANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_) SQLFreeHandle(Type, handle_);
    handle_ = nullptr;
  }

 private:
  SQLHANDLE handle_ = nullptr;
};

using EnvHandle = OdbcHandle<SQL_HANDLE_ENV>;
using DbcHandle = OdbcHandle<SQL_HANDLE_DBC>;
using StmtHandle = OdbcHandle<SQL_HANDLE_STMT>;

// The message of every diagnostic record of a handle, without the
// "[vendor][driver]" prefixes, joined by CR LF.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view fallback = "ODBC call failed") {
  std::string out;
  for (SQLSMALLINT rec = 1; rec < 100; ++rec) {
    SQLCHAR state[8] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[2048] = {0};
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, rec, state, &native, msg, sizeof msg, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    std::string_view m(reinterpret_cast<const char*>(msg));
    while (!m.empty() && m.front() == '[') {
      auto close = m.find(']');
      if (close == std::string_view::npos) break;
      m.remove_prefix(close + 1);
    }
    std::string text = Trim(m);
    if (text.empty()) continue;
    if (!out.empty()) out += "\r\n";
    out += text;
  }
  return out.empty() ? std::string(fallback) : out;
}

std::string Braced(std::string_view v) {
  if (v.find_first_of(";{}= ") == std::string_view::npos) return std::string(v);
  std::string out = "{";
  out += ReplaceAll(v, "}", "}}");
  out += '}';
  return out;
}

struct Pair {
  std::string key;  // lower case, trimmed
  std::string value;
  std::string written;  // the key as the string spells it
};

// key=value pairs separated by ";"; a value in single or double quotes may
// hold ";" (a doubled quote stands for one).
std::vector<Pair> ParsePairs(std::string_view cs) {
  std::vector<Pair> out;
  size_t i = 0;
  while (i < cs.size()) {
    size_t eq = cs.find('=', i);
    size_t semi = cs.find(';', i);
    if (eq == std::string_view::npos) break;
    if (semi != std::string_view::npos && semi < eq) {
      i = semi + 1;
      continue;
    }
    std::string written = Trim(cs.substr(i, eq - i));
    std::string key = ToLower(written);
    size_t v = eq + 1;
    while (v < cs.size() && (cs[v] == ' ' || cs[v] == '\t')) ++v;
    std::string value;
    if (v < cs.size() && (cs[v] == '\'' || cs[v] == '"')) {
      char q = cs[v];
      size_t j = v + 1;
      while (j < cs.size()) {
        if (cs[j] == q) {
          if (j + 1 < cs.size() && cs[j + 1] == q) {
            value.push_back(q);
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        value.push_back(cs[j++]);
      }
      size_t end = cs.find(';', j);
      i = end == std::string_view::npos ? cs.size() : end + 1;
    } else {
      size_t end = cs.find(';', v);
      value = Trim(cs.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v));
      i = end == std::string_view::npos ? cs.size() : end + 1;
    }
    out.push_back({key, value, written});
  }
  return out;
}

bool IsTrue(std::string_view v) {
  return IEquals(v, "true") || IEquals(v, "yes") || IEquals(v, "sspi") || v == "1";
}

// Sizes as SQL Server's .NET client reports them for types of fixed size.
const std::map<std::string, long long, std::less<>>& FixedSizes() {
  static const std::map<std::string, long long, std::less<>> sizes = {
      {"bigint", 8},   {"int", 4},         {"smallint", 2},          {"tinyint", 1},      {"bit", 1},
      {"float", 8},    {"real", 4},        {"datetime", 8},          {"smalldatetime", 4}, {"date", 3},
      {"time", 5},     {"datetime2", 8},   {"datetimeoffset", 10},   {"decimal", 17},     {"numeric", 17},
      {"money", 8},    {"smallmoney", 4},  {"uniqueidentifier", 16}, {"timestamp", 8},   {"sql_variant", 8016},
      {"ntext", 1073741823}, {"text", 2147483647}, {"image", 2147483647}, {"xml", 2147483647},
  };
  return sizes;
}

std::string TypeNameFromCode(SQLSMALLINT t) {
  switch (t) {
    case SQL_CHAR: return "char";
    case SQL_VARCHAR: return "varchar";
    case SQL_LONGVARCHAR: return "text";
    case SQL_WCHAR: return "nchar";
    case SQL_WVARCHAR: return "nvarchar";
    case SQL_WLONGVARCHAR: return "ntext";
    case SQL_DECIMAL: return "decimal";
    case SQL_NUMERIC: return "numeric";
    case SQL_SMALLINT: return "smallint";
    case SQL_INTEGER: return "int";
    case SQL_REAL: return "real";
    case SQL_FLOAT:
    case SQL_DOUBLE: return "float";
    case SQL_BIT: return "bit";
    case SQL_TINYINT: return "tinyint";
    case SQL_BIGINT: return "bigint";
    case SQL_BINARY: return "binary";
    case SQL_VARBINARY: return "varbinary";
    case SQL_LONGVARBINARY: return "image";
    case SQL_TYPE_DATE: return "date";
    case SQL_TYPE_TIME: return "time";
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME: return "datetime";
    case SQL_GUID: return "uniqueidentifier";
    default: return "sql_variant";
  }
}

// A statement's failure: the stop message when the request's query was
// stopped (the driver reports a cancelled operation), else the driver's.
DbError StatementFailure(SQLHSTMT stmt, const QueryControl* control) {
  if (control && control->Cancelled()) return DbError(control->StopMessage());
  return DbError(Diagnostics(SQL_HANDLE_STMT, stmt));
}

// A statement handle and the command running on it, which SQLCancel stops
// from another thread. The command ends before the handle is freed.
struct RunningStatement {
  StmtHandle handle;
  std::unique_ptr<QueryControl::Command> command;
};

// The text form of these types has a short bound: a value is read through a
// bound buffer of kShortWidth bytes.
bool HasShortText(SQLSMALLINT type) {
  switch (type) {
    case SQL_SMALLINT: case SQL_INTEGER: case SQL_TINYINT: case SQL_BIGINT: case SQL_BIT:
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_DECIMAL: case SQL_NUMERIC:
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case SQL_DATETIME: case SQL_GUID:
      return true;
    default:
      return false;
  }
}

class OdbcReader : public ResultReader {
 public:
  // bindColumns: the driver lets SQLGetData read any unbound column and a
  // bound one again (SQL_GD_ANY_COLUMN, SQL_GD_BOUND).
  OdbcReader(RunningStatement stmt, const QueryControl* control, bool bindColumns)
      : handle_(std::move(stmt.handle)),
        command_(std::move(stmt.command)),
        stmt_(handle_.get()),
        control_(control),
        bindColumns_(bindColumns) {}
  ~OdbcReader() override { Close(); }

  // After SQLExecDirect: skip results without columns; keep one empty
  // result when there is nothing else.
  void Start() {
    if (!DescribeOrSkip()) columns_.clear();
  }

  const std::vector<ColumnInfo>& Columns() const override { return columns_; }

  bool Read() override {
    if (!stmt_ || columns_.empty() || done_) return false;
    SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) {
      done_ = true;
      return false;
    }
    if (!SQL_SUCCEEDED(rc)) throw StatementFailure(stmt_, control_);
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Bound& b = bound_[i];
      if (b.width == 0) {
        ReadValue(i);
      } else if (b.length == SQL_NULL_DATA) {
        nulls_[i] = true;
        values_[i].clear();
      } else if (b.length >= 0 && static_cast<size_t>(b.length) < b.width) {
        nulls_[i] = false;
        values_[i].assign(boundData_.data() + b.offset, static_cast<size_t>(b.length));
      } else {
        ReadValue(i);  // longer than the buffer: read whole, from its start
      }
    }
    return true;
  }

  bool IsNull(size_t c) const override { return nulls_[c] != 0; }
  std::string_view Value(size_t c) const override { return nulls_[c] ? std::string_view() : std::string_view(values_[c]); }

  bool NextResult() override {
    if (!stmt_) return false;
    SQLRETURN rc = SQLMoreResults(stmt_);
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) throw StatementFailure(stmt_, control_);
    return DescribeOrSkip();
  }

  void Close() override {
    command_.reset();
    handle_.reset();
    stmt_ = nullptr;
  }

 private:
  // Describes the current result when it has columns; otherwise moves on.
  bool DescribeOrSkip() {
    for (;;) {
      SQLSMALLINT count = 0;
      if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &count))) throw StatementFailure(stmt_, control_);
      if (count > 0) {
        Describe(count);
        return true;
      }
      SQLRETURN rc = SQLMoreResults(stmt_);
      if (rc == SQL_NO_DATA) return false;
      if (!SQL_SUCCEEDED(rc)) throw StatementFailure(stmt_, control_);
    }
  }

  void Describe(SQLSMALLINT count) {
    done_ = false;
    if (!boundData_.empty()) SQLFreeStmt(stmt_, SQL_UNBIND);
    columns_.assign(static_cast<size_t>(count), ColumnInfo{});
    values_.assign(static_cast<size_t>(count), std::string());
    nulls_.assign(static_cast<size_t>(count), 1);
    for (SQLSMALLINT i = 0; i < count; ++i) {
      SQLCHAR name[512] = {0};
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
      SQLCHAR typeName[128] = {0};
      SQLSMALLINT typeNameLen = 0;
      SQLColAttribute(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_TYPE_NAME, typeName, sizeof typeName,
                      &typeNameLen, nullptr);
      auto& c = columns_[static_cast<size_t>(i)];
      c.name = reinterpret_cast<const char*>(name);
      std::string tn = ToLower(Trim(reinterpret_cast<const char*>(typeName)));
      if (auto paren = tn.find('('); paren != std::string::npos) tn = Trim(tn.substr(0, paren));
      // Some SQL Server drivers name an identity column's type "int identity";
      // the result page carries the type alone.
      if (EndsWith(tn, " identity")) tn = Trim(tn.substr(0, tn.size() - 9));
      if (tn.empty()) tn = TypeNameFromCode(type);
      c.typeName = tn;
      c.typeCode = type;
      c.kind = ColumnKindFromTypeName(tn);
      if (c.kind == ColumnKind::kOther &&
          (type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY))
        c.kind = ColumnKind::kBinary;
      c.nullable = nullable != SQL_NO_NULLS;
      c.precision = static_cast<int>(size);
      c.scale = digits;
      auto fixed = FixedSizes().find(tn);
      if (fixed != FixedSizes().end()) {
        c.size = fixed->second;
      } else if (size == 0 || size > 8000) {
        c.size = 2147483647;  // the (max) forms
      } else {
        c.size = static_cast<long long>(size);
      }
    }
    Bind();
  }

  // Binds the columns whose values are short (numbers, dates, text of a
  // declared length up to 4000): one fetch fills them, instead of a
  // SQLGetData call per cell. Long and binary values stay with SQLGetData. A
  // value longer than its buffer (SQLite keeps no value to its declared
  // width) is read again whole with SQLGetData.
  void Bind() {
    bound_.assign(columns_.size(), Bound{});
    boundData_.clear();
    if (!bindColumns_) return;
    size_t total = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const ColumnInfo& c = columns_[i];
      if (c.kind == ColumnKind::kBinary || c.kind == ColumnKind::kTimestamp) continue;
      const bool text = c.typeCode == SQL_CHAR || c.typeCode == SQL_VARCHAR || c.typeCode == SQL_WCHAR ||
                        c.typeCode == SQL_WVARCHAR;
      if (HasShortText(static_cast<SQLSMALLINT>(c.typeCode))) {
        bound_[i].width = kShortWidth;
      } else if (text && c.size > 0 && c.size <= 4000) {
        // Up to four bytes a character in UTF-8, and the closing NUL.
        bound_[i].width = std::min<size_t>(static_cast<size_t>(c.size) * 4 + 1, kLongestBound);
      } else {
        continue;
      }
      bound_[i].offset = total;
      total += bound_[i].width;
    }
    boundData_.resize(total);
    for (size_t i = 0; i < columns_.size(); ++i) {
      Bound& b = bound_[i];
      if (b.width == 0) continue;
      if (!SQL_SUCCEEDED(SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, boundData_.data() + b.offset,
                                    static_cast<SQLLEN>(b.width), &b.length)))
        b.width = 0;  // read with SQLGetData instead
    }
  }

  // Reads one cell into the column's own buffer, which keeps its room from row
  // to row. The first piece is read into a small buffer: drivers may fill the
  // whole buffer they are given, so a large one costs on every short value.
  // Longer values come in further, larger pieces.
  void ReadValue(size_t i) {
    bool binary = columns_[i].kind == ColumnKind::kBinary || columns_[i].kind == ColumnKind::kTimestamp;
    SQLSMALLINT target = binary ? SQL_C_BINARY : SQL_C_CHAR;
    std::string& value = values_[i];
    value.clear();
    nulls_[i] = false;
    char first[256];
    char* chunk = first;
    size_t chunkSize = sizeof first;
    for (;;) {
      SQLLEN ind = 0;
      SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(i + 1), target, chunk,
                                static_cast<SQLLEN>(chunkSize), &ind);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) throw StatementFailure(stmt_, control_);
      if (ind == SQL_NULL_DATA) {
        nulls_[i] = true;
        value.clear();
        return;
      }
      size_t room = binary ? chunkSize : chunkSize - 1;  // text ends in a NUL
      size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) ? room : static_cast<size_t>(ind);
      value.append(chunk, got);
      if (rc == SQL_SUCCESS) break;  // no truncation left
      if (chunk == first) {
        large_.resize(kLargePiece);
        chunk = large_.data();
        chunkSize = large_.size();
      }
    }
  }

  static constexpr size_t kLargePiece = 65536;
  static constexpr size_t kShortWidth = 128;
  static constexpr size_t kLongestBound = 1024;

  // A bound column: its place in boundData_ and the length the driver gives.
  struct Bound {
    size_t offset = 0;
    size_t width = 0;  // 0: not bound
    SQLLEN length = 0;
  };

  StmtHandle handle_;
  std::unique_ptr<QueryControl::Command> command_;  // ends before handle_ is freed
  SQLHSTMT stmt_;  // handle_'s, or nullptr once closed
  const QueryControl* control_;
  bool done_ = false;
  std::vector<ColumnInfo> columns_;
  std::vector<std::string> values_;
  std::vector<char> nulls_;
  std::vector<char> large_;
  bool bindColumns_;
  std::vector<Bound> bound_;     // by column; the driver writes the lengths
  std::vector<char> boundData_;  // the bound columns' buffers
};

class OdbcConnection : public Connection {
 public:
  // dbc is connected.
  OdbcConnection(DbcHandle dbc, QueryControl* control)
      : dbcHandle_(std::move(dbc)), dbc_(dbcHandle_.get()), control_(control) {
    SQLUINTEGER extensions = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)))
      bindColumns_ = (extensions & SQL_GD_ANY_COLUMN) && (extensions & SQL_GD_BOUND);
  }
  // The handle is freed after this.
  ~OdbcConnection() override { SQLDisconnect(dbc_); }

  std::string ServerVersion() override {
    SQLCHAR buf[256] = {0};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DBMS_VER, buf, sizeof buf, &len))) return {};
    return reinterpret_cast<const char*>(buf);
  }

  std::string Database() override {
    SQLCHAR buf[512] = {0};
    SQLINTEGER len = 0;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, buf, sizeof buf, &len))) return {};
    return reinterpret_cast<const char*>(buf);
  }

  std::unique_ptr<ResultReader> Execute(std::string_view sql, int timeoutSeconds) override {
    auto reader = std::make_unique<OdbcReader>(Run(sql, timeoutSeconds), control_, bindColumns_);
    reader->Start();
    return reader;
  }

  void ExecuteNonQuery(std::string_view sql, int timeoutSeconds) override {
    RunningStatement stmt = Run(sql, timeoutSeconds);
    // Walk every result so that an error of a later statement surfaces.
    for (;;) {
      SQLRETURN rc = SQLMoreResults(stmt.handle.get());
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) throw StatementFailure(stmt.handle.get(), control_);
    }
    stmt.command.reset();
  }

 private:
  RunningStatement Run(std::string_view sql, int timeoutSeconds) {
    RunningStatement stmt;
    if (!stmt.handle.Allocate(dbc_)) throw DbError(Diagnostics(SQL_HANDLE_DBC, dbc_));
    SQLHSTMT h = stmt.handle.get();
    SQLULEN timeout = timeoutSeconds < 0 ? 30 : static_cast<SQLULEN>(timeoutSeconds);
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
    // From here until the statement is freed, a cancel stops it (SQLCancel
    // may be called from any thread).
    stmt.command = std::make_unique<QueryControl::Command>(control_, [h] { SQLCancel(h); });
    std::string text(sql);
    SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw StatementFailure(h, control_);
    return stmt;
  }

  DbcHandle dbcHandle_;
  SQLHDBC dbc_;  // dbcHandle_'s
  QueryControl* control_;
  bool bindColumns_ = false;
};

}  // namespace

namespace {

// What a key of a SQL Server connection string means to the translation.
enum class KeyRole {
  kServer, kDatabase, kUser, kPassword, kTrusted, kTimeout, kEncrypt, kApp, kWsid, kDsn,
  kDropped,  // a SQL Server key that means nothing to ODBC
  kRefused,
};

KeyRole RoleOf(const std::string& k) {
  static const std::map<std::string, KeyRole, std::less<>> roles = {
      {"data source", KeyRole::kServer}, {"server", KeyRole::kServer}, {"address", KeyRole::kServer},
      {"addr", KeyRole::kServer}, {"network address", KeyRole::kServer},
      {"initial catalog", KeyRole::kDatabase}, {"database", KeyRole::kDatabase},
      {"user id", KeyRole::kUser}, {"uid", KeyRole::kUser}, {"user", KeyRole::kUser},
      {"password", KeyRole::kPassword}, {"pwd", KeyRole::kPassword},
      {"integrated security", KeyRole::kTrusted}, {"trusted_connection", KeyRole::kTrusted},
      {"connect timeout", KeyRole::kTimeout}, {"connection timeout", KeyRole::kTimeout},
      {"timeout", KeyRole::kTimeout}, {"encrypt", KeyRole::kEncrypt},
      {"application name", KeyRole::kApp}, {"app", KeyRole::kApp},
      {"workstation id", KeyRole::kWsid}, {"wsid", KeyRole::kWsid}, {"dsn", KeyRole::kDsn},
      // SQL Server (ADO.NET, OLE DB) keys that the ODBC string has no use for.
      {"provider", KeyRole::kDropped}, {"persist security info", KeyRole::kDropped},
      {"persistsecurityinfo", KeyRole::kDropped}, {"multipleactiveresultsets", KeyRole::kDropped},
      {"pooling", KeyRole::kDropped}, {"min pool size", KeyRole::kDropped},
      {"max pool size", KeyRole::kDropped}, {"connection lifetime", KeyRole::kDropped},
      {"load balance timeout", KeyRole::kDropped}, {"packet size", KeyRole::kDropped},
      {"trustservercertificate", KeyRole::kDropped}, {"trust server certificate", KeyRole::kDropped},
      {"user instance", KeyRole::kDropped}, {"attachdbfilename", KeyRole::kDropped},
      {"asynchronous processing", KeyRole::kDropped}, {"enlist", KeyRole::kDropped},
      {"current language", KeyRole::kDropped}, {"language", KeyRole::kDropped},
      {"network library", KeyRole::kDropped}, {"application intent", KeyRole::kDropped},
      {"applicationintent", KeyRole::kDropped}, {"multisubnetfailover", KeyRole::kDropped},
      {"connect retry count", KeyRole::kDropped}, {"connect retry interval", KeyRole::kDropped},
      {"command timeout", KeyRole::kDropped}, {"auto translate", KeyRole::kDropped},
  };
  auto it = roles.find(k);
  return it == roles.end() ? KeyRole::kRefused : it->second;
}

// The translated keys of one connection string.
struct SqlServerLogin {
  std::string server, port, database, user, password, app, wsid, encrypt, dsn;
  bool trusted = false;
  bool hasServer = false;
};

SqlServerLogin ReadLogin(const std::vector<Pair>& pairs, const OdbcOptions& options, int* loginTimeout) {
  SqlServerLogin l;
  for (const auto& p : pairs) {
    switch (RoleOf(p.key)) {
      case KeyRole::kServer: l.server = p.value; l.hasServer = true; break;
      case KeyRole::kDatabase: l.database = p.value; break;
      case KeyRole::kUser: l.user = p.value; break;
      case KeyRole::kPassword: l.password = p.value; break;
      case KeyRole::kTrusted: l.trusted = IsTrue(p.value); break;
      case KeyRole::kTimeout: {
        int t = 0;
        if (loginTimeout && TryParseInt(p.value, t)) *loginTimeout = t;
        break;
      }
      case KeyRole::kEncrypt: l.encrypt = IsTrue(p.value) ? "require" : "off"; break;
      case KeyRole::kApp: l.app = p.value; break;
      case KeyRole::kWsid: l.wsid = p.value; break;
      case KeyRole::kDsn: {
        auto listed = std::find_if(options.dsns.begin(), options.dsns.end(),
                                   [&](const std::string& d) { return IEquals(d, Trim(p.value)); });
        if (listed == options.dsns.end())
          throw DbError("The data source name \"" + p.value +
                        "\" is not one this gateway offers (web.config odbc_dsns)");
        l.dsn = *listed;
        break;
      }
      case KeyRole::kDropped: break;
      case KeyRole::kRefused:
        if (p.key == "driver")
          throw DbError("The connection string key \"" + p.written +
                        "\" is not accepted: the gateway's ODBC driver is set in web.config (odbc_driver)");
        throw DbError("The connection string key \"" + p.written + "\" is not accepted");
    }
  }
  if (!l.dsn.empty() && l.hasServer)
    throw DbError("The connection string names both a data source name (DSN) and a server");
  return l;
}

// "tcp:host,port", ".", "(local)", ".\\instance" and the like as FreeTDS and
// other drivers take them.
void SplitServer(SqlServerLogin& l) {
  if (StartsWith(ToLower(l.server), "tcp:")) l.server = l.server.substr(4);
  if (auto comma = l.server.find(','); comma != std::string::npos) {
    l.port = Trim(l.server.substr(comma + 1));
    l.server = Trim(l.server.substr(0, comma));
  }
  std::string lower = ToLower(l.server);
  if (l.server.empty() || l.server == "." || lower == "(local)" || lower == "localhost" ||
      StartsWith(l.server, ".\\") || StartsWith(lower, "(local)\\"))
    l.server = "localhost" +
               (l.server.find('\\') != std::string::npos ? l.server.substr(l.server.find('\\')) : std::string());
}

// The process's one ODBC environment: making one per request costs more
// than many a small query. Connections on any thread are allocated from it.
// It lives as long as the process, as connections may end on other threads
// during exit.
SQLHENV ProcessEnvironment() {
  static EnvHandle* const env = [] {
    auto* e = new EnvHandle;
    if (e->Allocate(SQL_NULL_HANDLE) &&
        SQL_SUCCEEDED(SQLSetEnvAttr(e->get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
      return e;
    e->reset();
    return e;
  }();
  return env->get();
}

}  // namespace

std::string TranslateConnectionString(std::string_view cs, const OdbcOptions& options, int* loginTimeout) {
  SqlServerLogin l = ReadLogin(ParsePairs(cs), options, loginTimeout);
  std::string out;
  if (!l.dsn.empty()) {
    out = "DSN=" + Braced(l.dsn) + ";";
  } else {
    SplitServer(l);
    out = "Driver={" + options.driver + "};Server=" + Braced(l.server) + ";";
    if (!l.port.empty()) out += "Port=" + Braced(l.port) + ";";
  }
  if (!l.database.empty()) out += "Database=" + Braced(l.database) + ";";
  if (l.trusted) {
    out += "Trusted_Connection=Yes;";
  } else {
    if (!l.user.empty()) out += "UID=" + Braced(l.user) + ";";
    if (!l.password.empty()) out += "PWD=" + Braced(l.password) + ";";
  }
  if (!l.app.empty()) out += "APP=" + Braced(l.app) + ";";
  if (!l.wsid.empty()) out += "WSID=" + Braced(l.wsid) + ";";
  if (l.dsn.empty() && IContains(options.driver, "tds")) {
    if (!l.encrypt.empty()) out += "Encryption=" + l.encrypt + ";";
    out += "ClientCharset=UTF-8;";
  }
  return out;
}

namespace {

// Logins given up on whose driver has not returned yet: each holds a thread.
std::atomic<int> abandonedLogins{0};
constexpr int kMostAbandonedLogins = 32;

// One login on a thread of its own: a driver may never return from
// SQLDriverConnect (FreeTDS against a port that accepts and never speaks
// keeps reconnecting, whatever the login timeout), and the request's worker
// must not wait with it.
struct PendingLogin {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool abandoned = false;
  bool cancelled = false;
  SQLRETURN rc = SQL_ERROR;
  std::string error;
  DbcHandle dbc;
  std::string odbc;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void RunLogin(const std::shared_ptr<PendingLogin>& login) {
  SQLCHAR out[1024];
  SQLSMALLINT outLen = 0;
  SQLHDBC dbc = login->dbc.get();
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(login->odbc.data()),
                                  static_cast<SQLSMALLINT>(login->odbc.size()), out, sizeof out, &outLen,
                                  SQL_DRIVER_NOPROMPT);
  std::string error;
  if (!SQL_SUCCEEDED(rc)) error = Diagnostics(SQL_HANDLE_DBC, dbc, "the connection could not be opened");
  std::unique_lock<std::mutex> lock(login->mutex);
  login->rc = rc;
  login->error = std::move(error);
  login->done = true;
  if (!login->abandoned) {
    login->changed.notify_all();
    return;
  }
  // Nobody waits: the connection is closed here.
  lock.unlock();
  if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
  login->dbc.reset();
  --abandonedLogins;
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - login->start);
  std::fprintf(stderr, "dorvan-gateway: a SQL Server login given up on returned after %lld s\n",
               static_cast<long long>(took.count()));
}

}  // namespace

std::unique_ptr<Connection> OpenOdbcConnection(const std::string& connectionString, const OdbcOptions& options) {
  int loginTimeout = options.loginTimeoutSeconds;
  std::string odbc = TranslateConnectionString(connectionString, options, &loginTimeout);
  if (loginTimeout <= 0) loginTimeout = options.loginTimeoutSeconds;

  SQLHENV env = ProcessEnvironment();
  if (!env) throw DbError("ODBC is not available");
  DbcHandle dbc;
  if (!dbc.Allocate(env)) throw DbError("ODBC is not available");
  // Without a login time-out a silent server keeps the request forever.
  SQLSetConnectAttr(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout)), 0);
  const int limit = std::max(1, options.loginLimitSeconds);
  const std::string limitText = "the SQL Server login did not end within its time limit of " + std::to_string(limit) +
                                " seconds (odbc_login_time_limit_seconds)";
  if (abandonedLogins.load() >= kMostAbandonedLogins)
    throw DbError(limitText + "; earlier logins to a server that does not answer have not ended yet");

  auto login = std::make_shared<PendingLogin>();
  login->dbc = std::move(dbc);
  login->odbc = std::move(odbc);
  // The client leaving, or the gateway stopping, ends the wait too.
  QueryControl::Command command(options.control, [login] {
    std::lock_guard<std::mutex> lock(login->mutex);
    login->cancelled = true;
    login->changed.notify_all();
  });
  std::thread worker(RunLogin, login);
  std::unique_lock<std::mutex> lock(login->mutex);
  bool ended = false;
  {
    OutsideWait waiting;  // another worker serves requests meanwhile
    ended = login->changed.wait_for(lock, std::chrono::seconds(limit), [&] { return login->done || login->cancelled; });
  }
  if (!login->done) {
    login->abandoned = true;
    ++abandonedLogins;
    lock.unlock();
    worker.detach();
    if (!ended) {
      std::fprintf(stderr, "dorvan-gateway: a SQL Server login did not end within %d s; given up, its thread is left to the driver\n",
                   limit);
      throw DbError(limitText);
    }
    throw DbError(options.control ? options.control->StopMessage() : std::string("the login was stopped"));
  }
  lock.unlock();
  // A login that ended is joined: its thread's own state (the loader's error
  // text among it) is gone before the request goes on.
  worker.join();
  if (!SQL_SUCCEEDED(login->rc)) throw DbError(login->error);
  return std::make_unique<OdbcConnection>(std::move(login->dbc), options.control);
}

int AbandonedOdbcLogins() { return abandonedLogins.load(); }

}  // namespace dorvan::gateway
