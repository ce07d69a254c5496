#include "gateway_page/db/sqlite_connection.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "gateway_page/db/sqlite_collation.h"
#include "gateway_page/db/sqlite_confinement.h"
#include "gateway_page/db/sqlite_dialect.h"
#include "gateway_page/db/sqlite_insert_rows.h"
#include "gateway_page/db/sqlite_messages.h"
#include "gateway_page/db/sqlite_real_text.h"
#include "gateway_page/db/tsql_expressions.h"
#include "gateway_page/db/tsql_functions.h"
#include "gateway_page/db/tsql_statements.h"
#include "gateway_page/db/written_text.h"
#include "sql/lexer.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

constexpr long long kNtextSize = 1073741823;
constexpr long long kLongTextSize = 4000;  // text columns up to this many characters

using Row = std::vector<std::optional<std::string>>;

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A declared type: "nvarchar(100)" -> base "nvarchar", args {"100"}.
struct DeclaredType {
  std::string base;
  std::vector<std::string> args;
  // The first argument as a number ("nvarchar(100)"); 0 when there is none.
  long long Length() const {
    long long n = 0;
    if (!args.empty()) TryParseInt64(args[0], n);
    return n;
  }
  bool HasLength() const {
    long long n = 0;
    return !args.empty() && TryParseInt64(args[0], n);
  }
  bool IsMax() const { return !args.empty() && args[0] == "max"; }
};

DeclaredType SplitDeclType(std::string_view decl) {
  DeclaredType t;
  std::string d = ToLower(Trim(decl));
  auto open = d.find('(');
  t.base = Trim(d.substr(0, open));
  if (open != std::string::npos) {
    auto close = d.find(')', open);
    for (auto& a : Split(d.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1), ","))
      t.args.push_back(Trim(a));
  }
  return t;
}

struct ValueStats {
  bool anyText = false, anyReal = false, anyInt = false, anyBlob = false, bigInt = false;
  size_t maxChars = 0;
  // Values of another storage class than a number (SQLite allows any value
  // in any column).
  bool Textual() const { return anyText || anyBlob; }
};

// The families of declared types, in the order they are recognised: the
// first that matches wins ("point" contains "int").
enum class TypeFamily { kBit, kTinyInt, kSmallInt, kBigInt, kInt, kFloat, kDecimal, kDateTime, kGuid, kBinary, kText, kOther };

TypeFamily FamilyOf(const std::string& base) {
  if (base == "bit" || base == "bool" || base == "boolean") return TypeFamily::kBit;
  if (base == "tinyint") return TypeFamily::kTinyInt;
  if (base == "smallint") return TypeFamily::kSmallInt;
  if (base == "bigint") return TypeFamily::kBigInt;
  if (Contains(base, "int")) return TypeFamily::kInt;
  if (base == "real" || base == "float" || base == "double" || base == "double precision") return TypeFamily::kFloat;
  if (base == "decimal" || base == "numeric" || base == "money" || base == "smallmoney") return TypeFamily::kDecimal;
  if (base == "datetime" || base == "datetime2" || base == "smalldatetime" || base == "date" || base == "timestamp")
    return TypeFamily::kDateTime;
  if (base == "uniqueidentifier" || base == "guid") return TypeFamily::kGuid;
  if (base == "blob" || base == "binary" || base == "varbinary" || base == "image") return TypeFamily::kBinary;
  if (Contains(base, "char") || Contains(base, "text") || Contains(base, "clob")) return TypeFamily::kText;
  return TypeFamily::kOther;
}

// nvarchar of the declared length (4000 without one, never shorter than the
// longest value), or ntext when a value or the declaration (-1: text, (max))
// is longer than 4000 characters.
void SetText(ColumnInfo& c, const ValueStats& st, long long declared) {
  long long need = static_cast<long long>(st.maxChars);
  if (need > kLongTextSize || declared > kLongTextSize || declared < 0) {
    c.typeName = "ntext";
    c.size = kNtextSize;
  } else {
    c.typeName = "nvarchar";
    c.size = declared > 0 ? std::max(declared, need) : kLongTextSize;
  }
  c.kind = ColumnKind::kOther;
}

// An integer type, bigint when a value needs more than 32 bits.
void SetInteger(ColumnInfo& c, const ValueStats& st, const char* name, long long size) {
  c.typeName = st.bigInt ? "bigint" : name;
  c.size = st.bigInt ? 8 : size;
}

// The type of a column without a declared type (an expression), or of one
// whose values do not fit its declaration.
void ChooseFromValues(ColumnInfo& c, const ValueStats& st) {
  if (st.anyText || (st.anyBlob && (st.anyInt || st.anyReal))) {
    SetText(c, st, 0);
  } else if (st.anyBlob) {
    c.typeName = "varbinary";
    c.size = 2147483647;
    c.kind = ColumnKind::kBinary;
  } else if (st.anyReal) {
    c.typeName = "float";
    c.size = 8;
  } else if (st.anyInt) {
    SetInteger(c, st, "int", 4);
  } else {
    SetText(c, st, 0);
  }
}

// decimal and numeric with their precision and scale (18,0 when none is
// declared); money and smallmoney as decimal(19,4).
void SetDecimal(ColumnInfo& c, const DeclaredType& t) {
  c.typeName = t.base == "numeric" ? "numeric" : "decimal";
  int p = 18, s = 0;
  if (!t.args.empty()) TryParseInt(t.args[0], p);
  if (t.args.size() > 1) TryParseInt(t.args[1], s);
  if (t.base == "money" || t.base == "smallmoney") {
    p = 19;
    s = 4;
  }
  c.precision = p;
  c.scale = s;
  c.size = p;
}

// SQLite's timestamp is a date and time.
void SetDateTime(ColumnInfo& c, const DeclaredType& t) {
  c.typeName = t.base == "timestamp" ? "datetime" : t.base;
  c.kind = ColumnKindFromTypeName(c.typeName);
  c.size = t.base == "date" ? 3 : 8;
}

void SetBinary(ColumnInfo& c, const DeclaredType& t) {
  c.typeName = t.base == "blob" ? "varbinary" : t.base;
  c.size = t.HasLength() ? t.Length() : 2147483647;
  c.kind = ColumnKind::kBinary;
}

// The type of a column with a declared type. Values of another storage class
// than declared fall back to a type that holds them, so nothing is cut or
// misread.
void ChooseDeclared(ColumnInfo& c, const DeclaredType& t, const ValueStats& st) {
  const TypeFamily family = FamilyOf(t.base);
  switch (family) {
    case TypeFamily::kBit:
      if (st.Textual()) return SetText(c, st, 0);
      c.typeName = "bit";
      c.size = 1;
      c.kind = ColumnKind::kBit;
      return;
    case TypeFamily::kTinyInt:
    case TypeFamily::kSmallInt:
    case TypeFamily::kBigInt:
    case TypeFamily::kInt:
      if (st.Textual() || st.anyReal) return ChooseFromValues(c, st);
      if (family == TypeFamily::kTinyInt) return SetInteger(c, st, "tinyint", 1);
      if (family == TypeFamily::kSmallInt) return SetInteger(c, st, "smallint", 2);
      if (family == TypeFamily::kInt) return SetInteger(c, st, "int", 4);
      c.typeName = "bigint";
      c.size = 8;
      return;
    case TypeFamily::kFloat:
      if (st.Textual()) return SetText(c, st, 0);
      c.typeName = "float";
      c.size = 8;
      return;
    case TypeFamily::kDecimal:
      if (st.Textual()) return SetText(c, st, 0);
      return SetDecimal(c, t);
    case TypeFamily::kDateTime:
      if (st.anyBlob) return SetText(c, st, 0);
      return SetDateTime(c, t);
    case TypeFamily::kGuid:
      c.typeName = "uniqueidentifier";
      c.size = 16;
      if (st.maxChars > 36) SetText(c, st, 0);
      return;
    case TypeFamily::kBinary:
      if (st.anyText || st.anyInt || st.anyReal) return SetText(c, st, 0);
      return SetBinary(c, t);
    case TypeFamily::kText: {
      bool unbounded = t.IsMax() || t.base == "text" || t.base == "ntext" || t.base == "clob";
      return SetText(c, st, unbounded ? -1 : t.HasLength() ? t.Length() : 0);
    }
    case TypeFamily::kOther:
      return ChooseFromValues(c, st);
  }
}

// Chooses the SQL Server type name, kind and size for a column so that the
// client's type table knows it and no value of the look-ahead is cut.
void ChooseType(ColumnInfo& c, const char* declType, const ValueStats& st) {
  if (!declType || !*declType) return ChooseFromValues(c, st);
  ChooseDeclared(c, SplitDeclType(declType), st);
}

// SQLite names an unaliased expression by its text ("max(id)", "1+1"); such
// a column is unnamed, as on SQL Server. A plain identifier is an alias.
bool LooksLikeAlias(std::string_view name) {
  if (name.empty() || IEquals(name, "null") || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                static_cast<unsigned char>(c) >= 0x80;
    if (!word) return false;
  }
  return true;
}

// An alias that is no plain word ("as [Total Orders]", "as \"a-b\"") stands in
// the statement as a quoted name; an expression's own text never does.
bool WrittenAsQuotedName(std::string_view sql, std::string_view name) {
  if (name.empty()) return false;
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'"', '"'}, std::pair{'`', '`'}, std::pair{'\'', '\''}}) {
    std::string quoted(1, open);
    for (char c : name) {
      if (c == close) quoted.push_back(close);
      quoted.push_back(c);
    }
    quoted.push_back(close);
    if (sql.find(quoted) != std::string_view::npos) return true;
  }
  return false;
}

std::string ErrorText(sqlite3* db, std::string_view sql = {}) {
  std::string text = sqlite3_errmsg(db);
  const std::string_view note = TakeRefusalNote();
  if (!note.empty()) return text.append(" (").append(note).append(")");
  if (sqlite3_errcode(db) == SQLITE_NOMEM)
    return text + " (SQLite's memory, all requests together, reached the gateway's memory budget: web.config "
                  "gateway_memory_budget_mb)";
  if (sqlite3_errcode(db) == SQLITE_TOOBIG)
    return text + " (one value may hold " + std::to_string(LongestSqliteValue()) +
           " bytes: a share of web.config gateway_memory_budget_mb)";
  if (sqlite3_errcode(db) == SQLITE_BUSY)
    return text + " (another connection held it for longer than the wait that web.config's embedded_lock_wait_ms allows)";
  // What SQL Server does and SQLite cannot: refused by name.
  if (text == "views may not be indexed") return "not supported on the embedded page: indexes on views";
  if (text == "Cannot add a column with non-constant default")
    return "not supported on the embedded page: ALTER TABLE ... ADD of a column whose DEFAULT is an expression";
  // SQL Server's words for a COMMIT or ROLLBACK without a transaction.
  if (StartsWith(text, "cannot commit - no transaction"))
    return "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.";
  if (StartsWith(text, "cannot rollback - no transaction"))
    return "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.";
  if (sqlite3_errcode(db) == SQLITE_AUTH || StartsWith(text, "not authorized"))
    return text + " (the gateway runs no statement that names a file: ATTACH, DETACH, VACUUM INTO, load_extension)";
  return SqlServerWordsFor(text, sql);
}

// The SQLite handles, closed and finalised with their owners.
struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// What SQL Server counts per connection: @@TRANCOUNT (BEGIN TRAN inside a
// transaction only counts; SQLite holds one transaction) and @@ROWCOUNT.
struct TransactionCounts {
  int depth = 0;          // BEGIN TRANs not yet committed, while SQLite's transaction is open
  bool xactAbort = false;  // SET XACT_ABORT ON: a failed statement rolls the transaction back
  long long rowCount = 0;  // rows of the statement before
  // SCOPE_IDENTITY() after an insert into a table whose IDENTITY column is
  // not its row number (set by that table's trigger while the statement
  // runs, kept when it succeeds); otherwise the last row id.
  std::optional<long long> identity, pendingIdentity;

  // A statement is about to run.
  void Starting() { pendingIdentity.reset(); }
  // It ran to its end; insert: it was an INSERT.
  void Done(bool insert) {
    if (pendingIdentity) identity = pendingIdentity;
    else if (insert) identity.reset();
    pendingIdentity.reset();
  }
};

// sqlserver_use(name): USE of the database the connection has open does
// nothing; any other database does not exist here.
void FnUse(sqlite3_context* ctx, int, sqlite3_value** v) {
  const auto* name = static_cast<const std::string*>(sqlite3_user_data(ctx));
  const unsigned char* raw = sqlite3_value_text(v[0]);
  const std::string wanted = raw ? reinterpret_cast<const char*>(raw) : "";
  if (IEquals(wanted, *name)) return sqlite3_result_null(ctx);
  const std::string message =
      "Database '" + wanted + "' does not exist. Make sure that the name is entered correctly.";
  sqlite3_result_error(ctx, message.c_str(), -1);
}

void FnIdentityGiven(sqlite3_context* ctx, int, sqlite3_value** v) {
  static_cast<TransactionCounts*>(sqlite3_user_data(ctx))->pendingIdentity = sqlite3_value_int64(v[0]);
  sqlite3_result_null(ctx);
}

void FnScopeIdentity(sqlite3_context* ctx, int, sqlite3_value**) {
  const auto* counts = static_cast<const TransactionCounts*>(sqlite3_user_data(ctx));
  sqlite3_result_int64(ctx, counts->identity ? *counts->identity
                                             : sqlite3_last_insert_rowid(sqlite3_context_db_handle(ctx)));
}

void FnXactAbort(sqlite3_context* ctx, int, sqlite3_value** v) {
  static_cast<TransactionCounts*>(sqlite3_user_data(ctx))->xactAbort = sqlite3_value_int(v[0]) != 0;
  sqlite3_result_null(ctx);
}

// After a failed statement: with XACT_ABORT on, the open transaction is
// rolled back whole, as SQL Server does.
void AbortTransactionIfAsked(sqlite3* db, TransactionCounts& counts) {
  if (!counts.xactAbort || sqlite3_get_autocommit(db)) return;
  sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
  counts.depth = 0;
}

// A failed statement whose error ends only that statement on SQL Server (a
// duplicate key, a NULL into NOT NULL, a broken foreign key or CHECK): the
// batch goes on, unless XACT_ABORT is on.
// Asked with the failed step's result code, taken before anything else runs.
bool EndsOnlyTheStatement(int resultCode, const TransactionCounts& counts) {
  return !counts.xactAbort && resultCode == SQLITE_CONSTRAINT;
}

void FnTranCount(sqlite3_context* ctx, int, sqlite3_value**) {
  const auto* counts = static_cast<const TransactionCounts*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, sqlite3_get_autocommit(sqlite3_context_db_handle(ctx)) ? 0 : std::max(counts->depth, 1));
}

void FnRowCount(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int64(ctx, static_cast<const TransactionCounts*>(sqlite3_user_data(ctx))->rowCount);
}

// The first word of a prepared statement, lower case.
std::string FirstWord(sqlite3_stmt* stmt) {
  const char* sql = sqlite3_sql(stmt);
  if (!sql) return {};
  std::string_view text(sql);
  sql::Lexer lexer(text);
  sql::Token t;
  while (lexer.NextSignificant(t)) {
    if (t.kind == sql::TokenKind::kOperator && sql::TokenText(text, t) == ";") continue;
    return t.kind == sql::TokenKind::kWord ? ToLower(sql::TokenText(text, t)) : std::string();
  }
  return {};
}

// The rows a statement that ran to its end changed: an INSERT's, UPDATE's
// or DELETE's count, 0 for others.
long long ChangedRows(sqlite3* db, sqlite3_stmt* stmt) {
  const std::string word = FirstWord(stmt);
  if (word == "insert" || word == "update" || word == "delete" || word == "replace" || word == "with")
    return sqlite3_changes64(db);
  return 0;
}

// A statement ran to its end: @@ROWCOUNT and SCOPE_IDENTITY() follow it.
// rows: the rows it returned, for a statement that returns columns.
void StatementDone(sqlite3* db, sqlite3_stmt* stmt, TransactionCounts& counts, std::optional<long long> rows) {
  const std::string word = FirstWord(stmt);
  counts.rowCount = rows ? *rows : ChangedRows(db, stmt);
  counts.Done(word == "insert" || word == "replace");
}

// An open database and what the statements prepared on it did to it.
struct SqliteSession {
  DatabaseHandle db;
  std::string key;                  // what it was opened for (KeepKey)
  std::filesystem::path file;       // the file, every link followed
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  // A statement other than a plain read was prepared (a write, a pragma, a
  // transaction, a temporary object, an attached database): the connection
  // may hold state a later request must not see, so it is not kept.
  bool touched = false;
  TransactionCounts counts;
};

// The functions of the page that run statements of their own on the
// connection: a trigger or view that calls one would run it again from
// inside itself, through C frames no depth of SQLite's counts.
constexpr std::string_view kFunctionsRunningStatements[] = {"sqlserver_truncate"};

// Statements running on the connection at once, beyond which no other is
// prepared: a page function run from a default or a check (which name no
// trigger) could otherwise nest them until the stack ends. A request's own
// statements nest three or four deep at most.
constexpr int kMostNestedStatements = 24;

int RunningStatements(sqlite3* db) {
  int running = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
    running += sqlite3_stmt_busy(s) != 0;
  return running;
}

// SQLITE_DENY, with a note naming what was refused, for a page function
// that runs statements called from a trigger or view, and for any statement
// prepared while too many run already.
int RefuseReentry(sqlite3* db, int action, const char* arg2, const char* triggerOrView) {
  if (action == SQLITE_FUNCTION && arg2 && triggerOrView) {
    for (std::string_view name : kFunctionsRunningStatements) {
      if (!IEquals(name, arg2)) continue;
      NoteRefusal("the trigger or view " + std::string(triggerOrView) + " calls " + std::string(name) +
                  ", a function of the page that runs statements itself: only a request's own statement may call it");
      return SQLITE_DENY;
    }
  }
  const bool startsStatement = action == SQLITE_SELECT || action == SQLITE_INSERT || action == SQLITE_UPDATE ||
                               action == SQLITE_DELETE;
  if (startsStatement && RunningStatements(db) > kMostNestedStatements) {
    NoteRefusal("statements nested more than " + std::to_string(kMostNestedStatements) +
                " deep: a default, check or trigger calls a function of the page that runs them again");
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// Refuses what would reach files beside the one database: attaching or
// detaching databases, VACUUM INTO (an ATTACH of its file), and the risky
// forms of sqlite_confinement.h. The one ATTACH let through is that of ""
// (literal), the temporary database VACUUM makes for itself; a name that is
// no literal comes as NULL and is refused, as its file is known only when
// the statement runs. Notes every statement that does more than read.
int AuthorizeStatement(void* data, int action, const char* arg1, const char* arg2, const char*,
                       const char* triggerOrView) {
  auto* session = static_cast<SqliteSession*>(data);
  if (action != SQLITE_SELECT && action != SQLITE_READ && action != SQLITE_FUNCTION && action != SQLITE_RECURSIVE)
    session->touched = true;
  if (const int refused = RefuseReentry(session->db.get(), action, arg2, triggerOrView); refused != SQLITE_OK)
    return refused;
  switch (action) {
    case SQLITE_ATTACH:
      return arg1 && !*arg1 ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_DETACH:
      return SQLITE_DENY;
    default:
      return RefuseRiskyForm(action, arg1, arg2);
  }
}

// Prepares the first statement of tail; nullptr for blanks, comments or an
// The failure of the last call on db: the stop message when the request's
// query was stopped (SQLite reports "interrupted"), else SQLite's message.
// A failed step of stmt: a broken NOT NULL, key or unique constraint in SQL
// Server's words.
DbError Failure(sqlite3* db, const QueryControl* control, sqlite3_stmt* stmt = nullptr) {
  if (control && control->Cancelled()) return DbError(control->StopMessage());
  const char* sql = stmt ? sqlite3_sql(stmt) : nullptr;
  if (stmt && sqlite3_errcode(db) == SQLITE_CONSTRAINT) {
    const std::string message = SqlServerConstraintMessage(db, sqlite3_errmsg(db), sql ? sql : "");
    if (message != sqlite3_errmsg(db)) return DbError(message);
  }
  return DbError(ErrorText(db, sql ? sql : ""));
}

// A select the bridge made of a statement that returns nothing (TRUNCATE
// TABLE): its row is no result set.
bool IsRunForItsEffect(sqlite3_stmt* stmt) {
  const char* sql = sqlite3_sql(stmt);
  if (!sql) return false;
  std::string_view text(sql);
  const size_t first = text.find_first_not_of(" \t\r\n;");
  if (first == std::string_view::npos) return false;
  text.remove_prefix(first);
  return StartsWith(text, kTruncateCall) || StartsWith(text, kUseCall) || StartsWith(text, kXactAbortCall) ||
         StartsWith(text, kDateFormatCall);
}

// Asked every 1000 virtual machine steps: a non-zero answer interrupts the
// statement.
int StopWhenCancelled(void* control) { return static_cast<const QueryControl*>(control)->Cancelled() ? 1 : 0; }

// empty statement. next gets where the statement ended. Raises DbError.
StatementHandle Prepare(sqlite3* db, const char* tail, const char*& next, const QueryControl* control) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, tail, -1, &stmt, &next) != SQLITE_OK) throw Failure(db, control);
  return StatementHandle(stmt);
}

// BEGIN, COMMIT and ROLLBACK as SQL Server counts them: a BEGIN inside a
// transaction and a COMMIT of an inner one only count; the outermost COMMIT
// commits, a ROLLBACK rolls everything back. False when stmt is none of
// them (nothing run). Raises DbError.
bool RunTransactionStatement(sqlite3* db, sqlite3_stmt* stmt, TransactionCounts& counts, const QueryControl* control) {
  const std::string word = FirstWord(stmt);
  const bool begin = word == "begin", commit = word == "commit" || word == "end", rollback = word == "rollback";
  if (!begin && !commit && !rollback) return false;
  const char* sql = sqlite3_sql(stmt);
  if (rollback && sql && IContains(sql, " to ")) return false;  // to a savepoint
  const bool open = !sqlite3_get_autocommit(db);
  counts.rowCount = 0;
  if (open && begin) {
    counts.depth = std::max(counts.depth, 1) + 1;
    return true;
  }
  if (open && commit && counts.depth > 1) {
    --counts.depth;
    return true;
  }
  if (sqlite3_step(stmt) != SQLITE_DONE) throw Failure(db, control, stmt);
  counts.depth = begin ? 1 : 0;
  return true;
}

// An IF's condition, read through SQLite: true when it holds. Raises DbError.
bool ConditionHolds(sqlite3* db, std::string_view condition, const QueryControl* control) {
  const std::string text = RewriteSqlServerDialect(RewriteTsqlExpressions(ConditionQuery(condition)));
  const char* rest = nullptr;
  StatementHandle stmt = Prepare(db, text.c_str(), rest, control);
  if (!stmt) throw DbError("IF without a condition");
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) throw Failure(db, control);
  return sqlite3_column_int(stmt.get(), 0) != 0;
}

// What SQLite runs of a text.
std::string ForSqlite(std::string_view text) {
  return RewriteSqlServerDialect(RewriteTsqlExpressions(KeepWrittenText(text)));
}

class SqliteReader : public ResultReader {
 public:
  // The reader's command lasts until it is closed; raises DbError when the
  // request's query was stopped already.
  SqliteReader(sqlite3* db, std::string sql, int lookAhead, QueryControl* control, TransactionCounts& counts)
      : db_(db),
        counts_(counts),
        pending_(std::move(sql)),
        tail_(nullptr),
        lookAhead_(lookAhead),
        control_(control),
        command_(std::make_unique<QueryControl::Command>(control, nullptr)) {}
  ~SqliteReader() override { Close(); }

  // Positions on the first statement that returns columns, running the
  // others; leaves an empty result when none does.
  void Start() {
    try {
      if (!AdvanceStatement()) columns_.clear();
    } catch (const DbError&) {
      AbortTransactionIfAsked(db_, counts_);
      ThrowEarlierStatementError();
      throw;
    }
  }

  const std::vector<ColumnInfo>& Columns() const override { return columns_; }

  bool Read() override {
    if (!buffer_.empty()) {
      current_ = std::move(buffer_.front());
      buffer_.pop_front();
      return true;
    }
    if (!stmt_ || stmtDone_) return false;
    try {
      return StepRow(current_);
    } catch (const DbError&) {
      AbortTransactionIfAsked(db_, counts_);
      ThrowEarlierStatementError();
      throw;
    }
  }

  bool IsNull(size_t c) const override { return !current_[c].has_value(); }
  std::string_view Value(size_t c) const override {
    return current_[c] ? std::string_view(*current_[c]) : std::string_view();
  }

  bool NextResult() override {
    AlterRollbackGuard alterGuard(db_);
    FinishStatement();
    buffer_.clear();
    try {
      return AdvanceStatement();
    } catch (const DbError&) {
      AbortTransactionIfAsked(db_, counts_);
      ThrowEarlierStatementError();
      throw;
    }
  }

  // A statement that failed earlier in the batch is its first error, as
  // SQL Server reports it first: raised instead of a later one.
  void ThrowEarlierStatementError() {
    if (!statementError_) return;
    DbError first = std::move(*statementError_);
    statementError_.reset();
    throw first;
  }

  void Close() override {
    FinishStatement();
    buffer_.clear();
    tail_ = nullptr;
    pending_.clear();
    statementError_.reset();
    command_.reset();
  }

 private:
  void FinishStatement() {
    if (rowsRead_ >= 0 && stmt_) StatementDone(db_, stmt_, counts_, rowsRead_);
    rowsRead_ = -1;
    stmtHandle_.reset();
    stmt_ = nullptr;
    stmtDone_ = true;
  }

  // types (when given) gets each value's storage class, taken before the
  // value is read as text: SQLite leaves it undefined after a conversion.
  bool StepRow(Row& row, std::vector<int>* types = nullptr) {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
      stmtDone_ = true;
      return false;
    }
    if (rc != SQLITE_ROW) {
      DbError error = Failure(db_, control_, stmt_);
      FinishStatement();
      throw error;
    }
    if (rowsRead_ >= 0) ++rowsRead_;
    int n = sqlite3_column_count(stmt_);
    // The row's strings are reused from row to row: no allocation per value.
    row.resize(static_cast<size_t>(n));
    if (types) types->assign(static_cast<size_t>(n), SQLITE_NULL);
    for (int i = 0; i < n; ++i) {
      // The column's value read in place: the connection is this thread's
      // alone (opened without a mutex), so the column calls' own locking
      // adds nothing.
      sqlite3_value* v = sqlite3_column_value(stmt_, i);
      const int type = sqlite3_value_type(v);
      if (types) (*types)[static_cast<size_t>(i)] = type;
      std::optional<std::string>& cell = row[static_cast<size_t>(i)];
      if (type == SQLITE_NULL) {
        cell.reset();
        continue;
      }
      if (!cell) cell.emplace();
      std::string& value = *cell;
      if (type == SQLITE_INTEGER) {
        // The same decimal text SQLite writes, without its conversion.
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_value_int64(v)).ptr;
        value.assign(digits, static_cast<size_t>(end - digits));
      } else if (type == SQLITE_FLOAT && SqliteRealText(sqlite3_value_double(v), value)) {
      } else if (type == SQLITE_BLOB) {
        const void* p = sqlite3_value_blob(v);
        int len = sqlite3_value_bytes(v);
        value.assign(static_cast<const char*>(p), static_cast<size_t>(len));
      } else {
        const unsigned char* t = sqlite3_value_text(v);
        int len = sqlite3_value_bytes(v);
        if (!t) throw DbError("out of memory while reading a value");  // only then is a value no text
        value.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(len));
      }
    }
    return true;
  }

  // The next piece of the text to run: up to its next IF, whose condition
  // is read once the statements before it ran, and then the statement it
  // chooses and what follows. False at the end.
  bool LoadNext() {
    while (!pending_.empty()) {
      if (control_ && control_->Cancelled()) throw DbError(control_->StopMessage());
      const std::string text = std::move(pending_);
      pending_.clear();
      IfParts parts;
      if (!FindIf(text, parts)) {
        if (IsOnlyTrivia(text)) return false;
        sql_ = ForSqlite(text);
        tail_ = sql_.c_str();
        return true;
      }
      if (!IsOnlyTrivia(parts.before)) {
        pending_ = text.substr(parts.before.size());
        sql_ = ForSqlite(parts.before);
        tail_ = sql_.c_str();
        return true;
      }
      const std::string_view branch = ConditionHolds(db_, parts.condition, control_) ? parts.then : parts.otherwise;
      counts_.rowCount = 0;  // an IF sets @@ROWCOUNT to 0, as on SQL Server
      pending_.assign(branch).append(";\n").append(parts.after);
    }
    return false;
  }

  // Prepares and runs statements until one returns columns. Raises DbError.
  bool AdvanceStatement() {
    for (;;) {
      if (!tail_ || !*tail_) {
        try {
          if (!LoadNext()) {
            // The batch ran to its end: a statement that failed on the way is its error.
            if (statementError_) {
              DbError error = std::move(*statementError_);
              statementError_.reset();
              throw error;
            }
            return false;
          }
        } catch (const DbError&) {
          tail_ = nullptr;
          pending_.clear();
          throw;
        }
        continue;
      }
      const char* next = nullptr;
      StatementHandle stmt;
      try {
        stmt = Prepare(db_, tail_, next, control_);
      } catch (const DbError&) {
        // An insert without a column list into a table with an IDENTITY
        // column: SQL Server fills the other columns.
        std::string filled;
        size_t length = 0;
        const std::string_view rest(tail_);
        if (std::string_view(sqlite3_errmsg(db_)).find("values were supplied") == std::string_view::npos ||
            !InsertWithoutIdentity(db_, rest, filled, length)) {
          tail_ = nullptr;
          pending_.clear();
          throw;
        }
        const char* unused = nullptr;
        stmt = Prepare(db_, filled.c_str(), unused, control_);
        next = tail_ + length;
      }
      tail_ = next;
      if (!stmt) continue;  // blanks, comments, empty statement
      try {
        if (RunTransactionStatement(db_, stmt.get(), counts_, control_)) continue;
      } catch (const DbError&) {
        tail_ = nullptr;
        pending_.clear();
        throw;
      }
      stmtHandle_ = std::move(stmt);
      stmt_ = stmtHandle_.get();
      stmtDone_ = false;
      counts_.Starting();
      if (sqlite3_column_count(stmt_) == 0 || IsRunForItsEffect(stmt_)) {
        const std::string losing = sqlite3_sql(stmt_) ? TableLosingColumn(sqlite3_sql(stmt_)) : std::string();
        if (!losing.empty()) DropDeclaredTypeTriggers(db_, losing);
        int rc;
        while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
          const bool goOn = EndsOnlyTheStatement(sqlite3_errcode(db_), counts_);
          DbError error = Failure(db_, control_, stmt_);
          FinishStatement();
          if (!losing.empty()) MakeDeclaredTypesHold(db_, losing);
          if (goOn) {
            if (!statementError_) statementError_ = std::move(error);
            counts_.rowCount = 0;
            continue;
          }
          tail_ = nullptr;
          pending_.clear();
          throw error;
        }
        const char* ran = sqlite3_sql(stmt_);
        const std::string made = ran ? TableMadeBy(ran) : std::string();
        StatementDone(db_, stmt_, counts_, std::nullopt);
        FinishStatement();
        MakeDeclaredTypesHold(db_, made);
        continue;
      }
      rowsRead_ = 0;
      Describe();
      return true;
    }
  }

  // Reads ahead and chooses the columns' types. The columns are read after
  // the first step: SQLite notices another connection's schema change only
  // when the statement runs, and recompiles it then (a "*" prepared on a
  // kept connection would otherwise list the columns as they were).
  void Describe() {
    std::vector<ValueStats> stats;
    std::vector<int> types;
    // The rows read ahead hold a share of the memory budget at most (one
    // row at least): long values beyond it choose their columns' types as
    // text and binary of unbounded length anyway.
    const size_t mostBytes = static_cast<size_t>(LongestSqliteValue()) / 2;
    size_t bytes = 0;
    for (int r = 0; r < std::max(1, lookAhead_) && (r == 0 || bytes <= mostBytes); ++r) {
      Row row;
      if (!StepRow(row, &types)) break;
      for (const auto& v : row) bytes += v ? v->size() : 0;
      stats.resize(row.size());
      for (size_t i = 0; i < row.size(); ++i) {
        auto& st = stats[i];
        const auto& v = row[i];
        if (!v) continue;
        switch (types[i]) {
          case SQLITE_INTEGER: {
            st.anyInt = true;
            long long x = 0;
            TryParseInt64(*v, x);
            if (x > 2147483647LL || x < -2147483648LL) st.bigInt = true;
            break;
          }
          case SQLITE_FLOAT: st.anyReal = true; break;
          case SQLITE_BLOB: st.anyBlob = true; break;
          default: st.anyText = true;
        }
        st.maxChars = std::max(st.maxChars, CodePoints(*v));
      }
      buffer_.push_back(std::move(row));
    }
    const int n = sqlite3_column_count(stmt_);
    stats.resize(static_cast<size_t>(n));
    columns_.assign(static_cast<size_t>(n), ColumnInfo{});
    for (int i = 0; i < n; ++i) {
      auto& c = columns_[static_cast<size_t>(i)];
      const char* name = sqlite3_column_name(stmt_, i);
      // An expression without an alias is an unnamed column, as on SQL Server.
      const char* origin = sqlite3_column_origin_name(stmt_, i);
      const char* decl = sqlite3_column_decltype(stmt_, i);
      const char* text = sqlite3_sql(stmt_);
      c.name = name && (origin || LooksLikeAlias(name) || (text && WrittenAsQuotedName(text, name))) ? name : "";
      c.typeCode = 0;
      ChooseType(c, decl, stats[static_cast<size_t>(i)]);
    }
  }

  sqlite3* db_;
  TransactionCounts& counts_;
  long long rowsRead_ = -1;  // rows stepped of the result statement running; -1 for none
  std::string pending_;  // the text after the piece running, not yet through the bridge
  std::optional<DbError> statementError_;  // the first statement that failed while the batch went on
  std::string sql_;       // the piece running, as SQLite reads it
  const char* tail_;
  int lookAhead_;
  const QueryControl* control_;
  std::unique_ptr<QueryControl::Command> command_;
  StatementHandle stmtHandle_;
  sqlite3_stmt* stmt_ = nullptr;  // stmtHandle_'s
  bool stmtDone_ = true;
  std::vector<ColumnInfo> columns_;
  std::deque<Row> buffer_;
  Row current_;
};

// Inserts of literal rows (sqlite_insert_rows.h) run row by row through
// single-row inserts prepared once per shape and kept for the command. The
// rows of one statement go under a savepoint, so that a failing row undoes
// the statement's rows before it, as SQLite does for the statement itself.
class LiteralInserts {
 public:
  LiteralInserts(sqlite3* db, const QueryControl* control) : db_(db), control_(control) {}

  // The rows of the insert that ran last.
  size_t Rows() const { return rows_.Rows(); }
  // After TryRun failed on a row: SQLite's result code of that row, and
  // where the insert ends in the text it was given.
  int FailureCode() const { return failureCode_; }
  size_t End() const { return rows_.end; }

  // True when the statement at the start of text was such an insert and ran
  // (`next` then points past it); false, nothing run, for any other.
  // Raises DbError when a row fails.
  bool TryRun(std::string_view text, const char*& next) {
    if (!ReadInsertRows(text, rows_)) return false;
    Run();
    next = text.data() + rows_.end;
    return true;
  }

  // True when the whole command is one such insert, not yet through the
  // dialect bridge, and ran: only its head needs the bridge, the literals
  // are the same for SQLite (N'...' read as '...'). Each piece of an import
  // is one, and its values are read once.
  bool TryRunAlone(std::string_view command) {
    if (!ReadInsertRows(command, rows_) || !IsOnlyTrivia(command.substr(rows_.end))) return false;
    head_ = RewriteSqlServerDialect(RewriteTsqlExpressions(rows_.head));
    rows_.head = head_;
    Run();
    return true;
  }

 private:
  void Run() {
    failureCode_ = SQLITE_OK;
    const size_t count = rows_.Rows();
    const bool several = count > 1;
    if (several) Exec("savepoint dorvan_rows");
    for (size_t r = 0; r < count; ++r) {
      if (control_ && control_->Cancelled()) Fail(several, DbError(control_->StopMessage()));
      sqlite3_stmt* stmt = StatementFor(r);
      Bind(stmt, r);
      const int rc = sqlite3_step(stmt);
      if (rc != SQLITE_DONE) {
        failureCode_ = sqlite3_errcode(db_);
        DbError error = Failure(db_, control_, stmt);
        sqlite3_reset(stmt);
        Fail(several, std::move(error));
      }
      sqlite3_reset(stmt);
    }
    if (several) Exec("release dorvan_rows");
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw Failure(db_, control_);
  }
  [[noreturn]] void Fail(bool several, DbError error) {
    if (several) sqlite3_exec(db_, "rollback to dorvan_rows; release dorvan_rows", nullptr, nullptr, nullptr);
    throw error;
  }

  sqlite3_stmt* StatementFor(size_t row) {
    RowShape(rows_, row, shape_);
    key_.assign(rows_.head).append(1, '\0').append(shape_);
    auto it = prepared_.find(key_);
    if (it == prepared_.end()) {
      const std::string sql = SingleRowInsert(rows_, row);
      const char* rest = nullptr;
      it = prepared_.emplace(key_, Prepare(db_, sql.c_str(), rest, control_)).first;
    }
    return it->second.get();
  }

  void Bind(sqlite3_stmt* stmt, size_t row) {
    int index = 0;
    for (size_t c = 0; c < rows_.columns; ++c) {
      const LiteralValue& v = rows_.values[row * rows_.columns + c];
      switch (v.kind) {
        case LiteralValue::Kind::kNull: break;
        case LiteralValue::Kind::kInteger: sqlite3_bind_int64(stmt, ++index, v.integer); break;
        case LiteralValue::Kind::kReal:
        case LiteralValue::Kind::kText:
          sqlite3_bind_text(stmt, ++index, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
          break;
      }
    }
  }

  sqlite3* db_;
  const QueryControl* control_;
  InsertRows rows_;
  std::string head_, shape_, key_;
  std::unordered_map<std::string, StatementHandle> prepared_;
  int failureCode_ = SQLITE_OK;
};

// Connections kept by one worker thread between requests, the most recently
// used last.
class KeptSessions {
 public:
  static constexpr std::size_t kMaxKept = 4;

  std::unique_ptr<SqliteSession> Take(const std::string& key) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if ((*it)->key == key) {
        auto session = std::move(*it);
        kept_.erase(it);
        return session;
      }
    return nullptr;
  }
  void Put(std::unique_ptr<SqliteSession> session) {
    if (kept_.size() >= kMaxKept) kept_.erase(kept_.begin());
    kept_.push_back(std::move(session));
  }

 private:
  std::vector<std::unique_ptr<SqliteSession>> kept_;
};

thread_local KeptSessions tKept;
constexpr int kKeptCacheBytes = 256 * 1024;
std::atomic<std::uint64_t> gFilesOpened{0};

class SqliteConnection : public Connection {
 public:
  // keep: hand the session to this thread's kept connections when done, if
  // it may be kept.
  SqliteConnection(std::unique_ptr<SqliteSession> session, bool keep, int lookAhead, QueryControl* control)
      : session_(std::move(session)),
        db_(session_->db.get()),
        keep_(keep),
        thread_(std::this_thread::get_id()),
        lookAhead_(lookAhead),
        control_(control),
        onThisThread_(control) {
    // What a kept session's request before set was for its own batches.
    session_->counts.xactAbort = false;
    SetDateFormatOfThisThread("mdy");
  }

  // Kept only when every statement was a read, no transaction is open and no
  // statement is left running.
  ~SqliteConnection() override {
    if (!keep_ || session_->touched || thread_ != std::this_thread::get_id() || !sqlite3_get_autocommit(db_) ||
        sqlite3_next_stmt(db_, nullptr) != nullptr)
      return;
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);  // the request's control goes with the request
    // An idle connection holds a small page cache at most: many workers
    // times several files would add up. The parsed schema stays, which is
    // what keeping saves.
    int used = 0, highwater = 0;
    if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0) != SQLITE_OK ||
        used > kKeptCacheBytes)
      sqlite3_db_release_memory(db_);
    tKept.Put(std::move(session_));
  }

  std::string ServerVersion() override { return std::string("SQLite ") + sqlite3_libversion(); }
  std::string Database() override { return session_->name; }

  std::unique_ptr<ResultReader> Execute(std::string_view sql, int) override {
    ClearRefusalNote();
    CheckNesting(sql);
    AlterRollbackGuard alterGuard(db_);
    auto reader = std::make_unique<SqliteReader>(db_, std::string(sql), lookAhead_, control_, session_->counts);
    reader->Start();
    return reader;
  }

  void ExecuteNonQuery(std::string_view sql, int) override {
    ClearRefusalNote();
    QueryControl::Command command(control_, nullptr);
    AlterRollbackGuard alterGuard(db_);
    LiteralInserts inserts(db_, control_);
    session_->counts.Starting();
    CheckNesting(sql);
    if (inserts.TryRunAlone(sql)) {
      session_->counts.rowCount = static_cast<long long>(inserts.Rows());
      session_->counts.Done(true);
      return;
    }
    statementError_.reset();
    try {
      RunBatch(sql, inserts);
    } catch (const DbError&) {
      AbortTransactionIfAsked(db_, session_->counts);
      // A statement that failed earlier is the first error, as SQL Server reports it first.
      if (statementError_) {
        DbError first = std::move(*statementError_);
        statementError_.reset();
        throw first;
      }
      throw;
    }
    // The batch ran to its end: a statement that failed on the way is its error.
    if (statementError_) {
      DbError error = std::move(*statementError_);
      statementError_.reset();
      throw error;
    }
  }

 private:
  // A batch with its IFs: the condition is read, and only the statement it
  // chooses runs.
  // A branch that runs to the end of its text (a nested IF, ELSE IF) goes on
  // in the same loop; only a block followed by more text takes a frame, and
  // blocks nest at most kMaxNesting deep (CheckNesting).
  void RunBatch(std::string_view sql, LiteralInserts& inserts, int depth = 0) {
    if (depth > kMaxNesting) throw DbError(std::string(kNestedTooDeeply));
    for (;;) {
      if (control_ && control_->Cancelled()) throw DbError(control_->StopMessage());
      IfParts parts;
      if (!FindIf(sql, parts)) return RunStatements(sql, inserts);
      if (!IsOnlyTrivia(parts.before)) RunStatements(parts.before, inserts);
      const bool holds = ConditionHolds(db_, parts.condition, control_);
      session_->counts.rowCount = 0;  // an IF sets @@ROWCOUNT to 0, as on SQL Server
      const std::string_view branch = holds ? parts.then : parts.otherwise;
      if (IsOnlyTrivia(parts.after)) {
        if (branch.empty()) return;
        sql = branch;
        continue;
      }
      if (!branch.empty()) RunBatch(branch, inserts, depth + 1);
      sql = parts.after;
    }
  }


  void RunStatements(std::string_view sql, LiteralInserts& inserts) {
    std::string text = ForSqlite(sql);
    const char* tail = text.c_str();
    const char* const end = text.c_str() + text.size();
    while (tail && *tail) {
      const char* next = nullptr;
      session_->counts.Starting();
      bool inserted = false;
      try {
        inserted = inserts.TryRun(std::string_view(tail, static_cast<size_t>(end - tail)), next);
      } catch (const DbError& error) {
        if (!EndsOnlyTheStatement(inserts.FailureCode(), session_->counts)) throw;
        if (!statementError_) statementError_ = error;
        session_->counts.rowCount = 0;
        tail += inserts.End();
        continue;
      }
      if (inserted) {
        session_->counts.rowCount = static_cast<long long>(inserts.Rows());
        session_->counts.Done(true);
        tail = next;
        continue;
      }
      StatementHandle stmt;
      std::string filled;
      try {
        stmt = Prepare(db_, tail, next, control_);
      } catch (const DbError&) {
        // An insert without a column list into a table with an IDENTITY
        // column: SQL Server fills the other columns.
        size_t length = 0;
        if (std::string_view(sqlite3_errmsg(db_)).find("values were supplied") == std::string_view::npos ||
            !InsertWithoutIdentity(db_, std::string_view(tail, static_cast<size_t>(end - tail)), filled, length))
          throw;
        const char* rest = nullptr;
        stmt = Prepare(db_, filled.c_str(), rest, control_);
        next = tail + length;
      }
      tail = next;
      if (!stmt) continue;
      if (RunTransactionStatement(db_, stmt.get(), session_->counts, control_)) continue;
      const std::string losing = sqlite3_sql(stmt.get()) ? TableLosingColumn(sqlite3_sql(stmt.get())) : std::string();
      if (!losing.empty()) DropDeclaredTypeTriggers(db_, losing);
      session_->counts.Starting();
      int rc;
      long long rows = 0;
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) ++rows;
      if (rc != SQLITE_DONE) {
        const bool goOn = EndsOnlyTheStatement(sqlite3_errcode(db_), session_->counts);
        DbError error = Failure(db_, control_, stmt.get());
        stmt.reset();
        if (!losing.empty()) MakeDeclaredTypesHold(db_, losing);
        if (!goOn) throw error;
        if (!statementError_) statementError_ = std::move(error);
        session_->counts.rowCount = 0;
        continue;
      }
      const char* ran = sqlite3_sql(stmt.get());
      const std::string made = ran ? TableMadeBy(ran) : std::string();
      StatementDone(db_, stmt.get(), session_->counts,
                    sqlite3_column_count(stmt.get()) > 0 && !IsRunForItsEffect(stmt.get()) ? std::optional(rows)
                                                                                           : std::nullopt);
      stmt.reset();
      MakeDeclaredTypesHold(db_, made);
    }
  }

  std::unique_ptr<SqliteSession> session_;
  std::optional<DbError> statementError_;  // the first statement that failed while the batch went on
  sqlite3* db_;  // session_'s
  bool keep_;
  std::thread::id thread_;
  int lookAhead_;
  QueryControl* control_;
  QueryOnThisThread onThisThread_;  // the page's functions stop with the request
};

// key=value pairs separated by ";"; keys compared without case.
std::optional<std::string> ConnectionValue(std::string_view cs, std::initializer_list<std::string_view> keys) {
  for (const auto& part : Split(cs, ";")) {
    auto eq = part.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(part.substr(0, eq));
    for (auto k : keys)
      if (IEquals(key, k)) {
        std::string v = Trim(part.substr(eq + 1));
        if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
          v = v.substr(1, v.size() - 2);
        return v;
      }
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path SqliteDatabasePath(std::string_view cs, const std::filesystem::path& folder) {
  auto v = ConnectionValue(cs, {"Data Source", "DataSource", "Database", "Filename"});
  if (!v || v->empty()) throw std::runtime_error("the connection string names no database file (Data Source=)");
  std::filesystem::path p(ReplaceAll(*v, "\\", "/"));
  if (p.is_relative() && !folder.empty()) p = folder / p;
  return p.lexically_normal();
}

bool IsSingleSqliteStatement(std::string_view sql) {
  // The first ";" after which SQLite sees a complete statement ends it (one
  // inside a string, a comment or a trigger's body does not).
  for (size_t i = sql.find(';'); i != std::string_view::npos; i = sql.find(';', i + 1)) {
    if (!sqlite3_complete(std::string(sql.substr(0, i + 1)).c_str())) continue;
    std::string_view rest = sql.substr(i + 1);
    for (const auto& t : sql::Tokenize(rest))
      if (!sql::IsTrivia(t.kind) && sql::TokenText(rest, t) != ";") return false;
    return true;
  }
  return sqlite3_complete((std::string(sql) + ";").c_str()) != 0;
}

namespace {

// SQLite's memory, counted with one atomic: each block carries its size
// ahead of it.
std::atomic<std::uint64_t> gSqliteBytes{0};
std::uint64_t gSqliteBudget = 0;  // set before any thread allocates
std::atomic<int> gLongestValue{0};
constexpr int kSqliteDefaultLongestValue = 1000000000;  // SQLite's own length limit
constexpr std::uint64_t kLeastSqliteMemory = std::uint64_t{16} << 20;
constexpr size_t kBlockHeader = 16;  // keeps the block aligned for any type

void* BudgetMalloc(int n) {
  const auto size = static_cast<std::uint64_t>(n);
  if (gSqliteBytes.fetch_add(size, std::memory_order_relaxed) + size > gSqliteBudget) {
    gSqliteBytes.fetch_sub(size, std::memory_order_relaxed);
    return nullptr;
  }
  auto* block = static_cast<char*>(std::malloc(kBlockHeader + static_cast<size_t>(n)));
  if (!block) {
    gSqliteBytes.fetch_sub(size, std::memory_order_relaxed);
    return nullptr;
  }
  std::memcpy(block, &n, sizeof n);
  return block + kBlockHeader;
}

int BudgetSize(void* p) {
  int n = 0;
  if (p) std::memcpy(&n, static_cast<char*>(p) - kBlockHeader, sizeof n);
  return n;
}

void BudgetFree(void* p) {
  if (!p) return;
  gSqliteBytes.fetch_sub(static_cast<std::uint64_t>(BudgetSize(p)), std::memory_order_relaxed);
  std::free(static_cast<char*>(p) - kBlockHeader);
}

// In place where the C library can: SQLite grows a text near its length
// limit a little at a time.
void* BudgetRealloc(void* p, int n) {
  if (!p) return BudgetMalloc(n);
  const int old = BudgetSize(p);
  if (n > old) {
    const auto more = static_cast<std::uint64_t>(n - old);
    if (gSqliteBytes.fetch_add(more, std::memory_order_relaxed) + more > gSqliteBudget) {
      gSqliteBytes.fetch_sub(more, std::memory_order_relaxed);
      return nullptr;
    }
  }
  auto* block = static_cast<char*>(std::realloc(static_cast<char*>(p) - kBlockHeader, kBlockHeader + static_cast<size_t>(n)));
  if (!block) {
    if (n > old) gSqliteBytes.fetch_sub(static_cast<std::uint64_t>(n - old), std::memory_order_relaxed);
    return nullptr;
  }
  if (n < old) gSqliteBytes.fetch_sub(static_cast<std::uint64_t>(old - n), std::memory_order_relaxed);
  std::memcpy(block, &n, sizeof n);
  return block + kBlockHeader;
}

int BudgetRoundup(int n) { return (n + 7) & ~7; }
int BudgetInit(void*) { return SQLITE_OK; }
void BudgetShutdown(void*) {}

}  // namespace

int LongestSqliteValue() {
  const int longest = gLongestValue.load();
  return longest > 0 ? longest : kSqliteDefaultLongestValue;
}

void ConfigureSqliteForServer(std::uint64_t memoryBudgetBytes) {
  // Refused (SQLITE_MISUSE) once SQLite is initialised: then it stays as it is.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // A few connections need some room of their own whatever the budget.
  gSqliteBudget = std::max<std::uint64_t>(memoryBudgetBytes, kLeastSqliteMemory);
  static const sqlite3_mem_methods kBudgetMemory = {BudgetMalloc, BudgetFree,     BudgetRealloc, BudgetSize,
                                                    BudgetRoundup, BudgetInit, BudgetShutdown, nullptr};
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &kBudgetMemory) == SQLITE_OK)
    gLongestValue = static_cast<int>(std::clamp<std::uint64_t>(memoryBudgetBytes / 8, 1u << 20, kSqliteDefaultLongestValue));
  // "file:" names are plain names: a URI could name another file layer
  // than the confined one.
  sqlite3_config(SQLITE_CONFIG_URI, 0);
}

namespace {

// The gateway's credentials and configuration files: a database of that name
// would replace them (or read them as a database).
bool IsConfigurationFileName(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  return IEquals(name, "dorvan.ini") || IEquals(name, "dorvan.config") || IEquals(name, "web.config");
}

// Both paths absolute and free of links.
bool IsInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

// The database file the connection string names, every link followed, once it
// is known to lie inside a data folder and not to be a configuration file.
// The answer for a file outside the folders is the same whether it exists
// or not.
std::filesystem::path ResolveDatabaseFile(const std::string& connectionString, const SqliteOptions& options) {
  std::filesystem::path given;
  try {
    given = SqliteDatabasePath(connectionString, options.folder);
  } catch (const std::exception& e) {
    throw DbError(e.what());
  }
  const std::string name = given.filename().string();
  auto refuseName = [&] {
    throw DbError("A database file may not be named " + name +
                  ": that name belongs to the gateway's credentials and configuration files");
  };
  if (IsConfigurationFileName(given)) refuseName();
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(given, ec), ec);
  bool inside = false;
  if (!ec) {
    std::vector<std::filesystem::path> folders = options.dataFolders;
    if (folders.empty()) folders.push_back(options.folder);
    for (const auto& folder : folders) {
      std::error_code fe;
      std::filesystem::path real = std::filesystem::canonical(folder, fe);
      if (!fe && IsInside(resolved, real)) inside = true;
    }
  }
  if (!inside)
    throw DbError("The database file is outside the folders this gateway serves (web.config "
                  "embedded_data_folders): " + name);
  if (IsConfigurationFileName(resolved)) refuseName();
  // Never create a database file by accident: a missing file is an error.
  if (!std::filesystem::is_regular_file(resolved, ec))
    throw DbError("The database file cannot be found: " + name);
  return resolved;
}

}  // namespace

namespace {

// What a kept connection is found by: the connection string and the folders
// it was resolved against.
std::string KeepKey(const std::string& connectionString, const SqliteOptions& options) {
  std::string key = connectionString;
  key.append(1, '\0').append(options.folder.string());
  for (const auto& folder : options.dataFolders) key.append(1, '\0').append(folder.string());
  return key;
}

// The file at path itself (a link is not followed).
bool FileIdentity(const std::filesystem::path& path, dev_t& device, ino_t& inode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

// This thread's kept connection for the key while its file is still the
// one it has open (one lstat); nullptr otherwise.
std::unique_ptr<SqliteSession> TakeKept(const std::string& key) {
  auto session = tKept.Take(key);
  if (!session) return nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  if (!FileIdentity(session->file, device, inode) || device != session->device || inode != session->inode)
    return nullptr;  // replaced, moved or deleted: opened anew, and refused as today
  return session;
}

std::unique_ptr<SqliteSession> OpenSession(const std::string& connectionString, const SqliteOptions& options) {
  auto session = std::make_unique<SqliteSession>();
  session->file = ResolveDatabaseFile(connectionString, options);
  // The file's identity before it is opened and after: a file replaced in
  // between gives no identity, and the connection is not kept.
  dev_t device = 0, deviceAfter = 0;
  ino_t inode = 0, inodeAfter = 0;
  const bool known = FileIdentity(session->file, device, inode);
  sqlite3* opened = nullptr;
  // One connection used by one thread at a time: no connection mutex, and a
  // private page cache whatever the process-wide shared-cache setting. The
  // path is free of links now; a link put in its place meanwhile is refused.
  // The confined file layer opens this file and no other database file.
  int rc = OpenConfinedDatabase(session->file.c_str(), &opened,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE |
                                    SQLITE_OPEN_NOFOLLOW);
  session->db.reset(opened);  // SQLite gives a handle to close even when opening fails
  sqlite3* db = session->db.get();
  if (rc != SQLITE_OK)
    throw DbError("The database file cannot be opened: " + (db ? ErrorText(db) : "out of memory"));
  ++gFilesOpened;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // No raw writes to the schema, to shadow tables or to pages, which
  // could corrupt the file and, through it, memory.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_set_authorizer(db, AuthorizeStatement, session.get());
  if (options.control) sqlite3_progress_handler(db, 1000, StopWhenCancelled, options.control);
  sqlite3_busy_timeout(db, options.busyTimeoutMs);
  sqlite3_extended_result_codes(db, 0);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, LongestSqliteValue());
  // Opening is lazy: read the schema now, so that a file that is no database
  // fails here and not in the middle of a mode.
  if (sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw DbError("The database file cannot be opened: " + ErrorText(db));
  RegisterSqlServerFunctions(db);
  RegisterServerCollation(db);
  RegisterCatalogFunctions(db);
  sqlite3_create_function_v2(db, "sqlserver_trancount", 0, SQLITE_UTF8, &session->counts, FnTranCount, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "sqlserver_xact_abort", 1, SQLITE_UTF8, &session->counts, FnXactAbort, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "sqlserver_rowcount", 0, SQLITE_UTF8, &session->counts, FnRowCount, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "sqlserver_identity_given", 1, SQLITE_UTF8, &session->counts, FnIdentityGiven,
                             nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "sqlserver_scope_identity", 0, SQLITE_UTF8, &session->counts, FnScopeIdentity,
                             nullptr, nullptr, nullptr);
  if (!known || !FileIdentity(session->file, deviceAfter, inodeAfter) || device != deviceAfter ||
      inode != inodeAfter)
    session->touched = true;
  session->device = device;
  session->inode = inode;
  // The database is named as the connection string names it, not after the file a link leads to.
  session->name = SqliteDatabasePath(connectionString, options.folder).stem().string();
  sqlite3_create_function_v2(db, "sqlserver_use", 1, SQLITE_UTF8, &session->name, FnUse, nullptr, nullptr, nullptr);
  return session;
}

}  // namespace

std::unique_ptr<Connection> OpenSqliteConnection(const std::string& connectionString, const SqliteOptions& options) {
  std::string key;
  std::unique_ptr<SqliteSession> session;
  if (options.keepPerThread) {
    key = KeepKey(connectionString, options);
    session = TakeKept(key);
  }
  if (session) {
    session->counts = TransactionCounts{};  // a new connection's, as if opened now
    sqlite3* db = session->db.get();
    if (options.control) sqlite3_progress_handler(db, 1000, StopWhenCancelled, options.control);
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
  } else {
    session = OpenSession(connectionString, options);
    session->key = std::move(key);
  }
  return std::make_unique<SqliteConnection>(std::move(session), options.keepPerThread, options.lookAheadRows,
                                            options.control);
}

std::uint64_t SqliteFilesOpened() { return gFilesOpened.load(); }

}  // namespace dorvan::gateway
