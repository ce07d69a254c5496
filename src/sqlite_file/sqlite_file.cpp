/*
 * Wraps one SQLite connection that holds a single transaction from construction until Commit, plus
 * the prepared statements made on it. The constructor opens the file and begins the transaction,
 * Exec and Prepare run SQL inside it, and Commit ends it. Rollback, Close or the destructor
 * discard whatever was not committed. The open_ flag records whether a transaction is still open,
 * so the SQL rollback runs at most once. Each statement owns its sqlite3_stmt and finalizes it
 * when destroyed.
 */
#include "sqlite_file/sqlite_file.h"

#include <sqlite3.h>

#include <stdexcept>

#include "util/text.h"

namespace dorvan {

namespace {

// Reads the connection's last error, so it must be called before any other call on db can replace
// that message.
std::runtime_error ErrorIn(const std::string& sql, sqlite3* db) {
  return std::runtime_error("error in: " + sql + "\r\n\r\n" + sqlite3_errmsg(db));
}

}  // namespace

// Example: a"b becomes "a""b" inside outer quotes, so the name reaches SQL as one quoted
// identifier.
std::string QuoteSqliteName(std::string_view name) { return "\"" + ReplaceAll(name, "\"", "\"\"") + "\""; }

void TSqliteStatement::TFinalize::operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }

// Reset alone keeps earlier bindings. Clearing them as well makes every parameter that is not
// bound again read as NULL on the next run.
void TSqliteStatement::Reset() {
  sqlite3_reset(st_.get());
  sqlite3_clear_bindings(st_.get());
}

void TSqliteStatement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so the caller's text may
  // change or go away right after the call.
  sqlite3_bind_text(st_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void TSqliteStatement::BindTextInPlace(int index, std::string_view text) {
  sqlite3_bind_text(st_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}
void TSqliteStatement::BindInt64(int index, std::int64_t value) { sqlite3_bind_int64(st_.get(), index, value); }
void TSqliteStatement::BindDouble(int index, double value) { sqlite3_bind_double(st_.get(), index, value); }

// SQLITE_ROW and SQLITE_DONE are the only results that are not errors. Any other code becomes an
// exception carrying the connection's message.
bool TSqliteStatement::Step() {
  const int rc = sqlite3_step(st_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(st_.get())));
}

bool TSqliteStatement::StepUnlessTaken() {
  const int rc = sqlite3_step(st_.get());
  // An insert normally reports SQLITE_DONE, and a returned row also counts as success. The
  // extended code separates a key clash from other constraint failures such as NOT NULL, which
  // still raise.
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  sqlite3* db = sqlite3_db_handle(st_.get());
  const int code = sqlite3_extended_errcode(db);
  if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE) return false;
  throw std::runtime_error(sqlite3_errmsg(db));
}

std::int64_t TSqliteStatement::ColumnInt64(int column) const { return sqlite3_column_int64(st_.get(), column); }
std::string TSqliteStatement::ColumnText(int column) const {
  // A NULL value gives a null pointer and so an empty string. The length is read after the text,
  // so it counts the bytes of that UTF-8 form, and zero bytes inside the value are kept.
  const unsigned char* t = sqlite3_column_text(st_.get(), column);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st_.get(), column)))
           : std::string();
}

TSqliteWriteFile::TSqliteWriteFile(const std::string& file, TSqliteFileUse use) {
  // The handle may be set even when opening fails, so it is closed on failure too. Closing a null
  // handle does nothing.
  const int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw std::runtime_error("Export database could not be initialized: " + file + ": " + why);
  }
  sqlite3_busy_timeout(db_, 5000);
  // A file nobody else sees until it is whole needs no journal on disk (the
  // one in memory still undoes a failed statement or a rollback) and no
  // syncs while it grows; the caller syncs it once before it takes its name.
  const char* begin = use == TSqliteFileUse::PrivateNew
                          ? "pragma journal_mode = memory; pragma synchronous = off; "
                            "pragma locking_mode = exclusive; begin immediate"
                          : "begin immediate";
  char* error = nullptr;
  // begin immediate takes the write lock at once, so a file that another writer holds fails here
  // and not at the first insert.
  if (sqlite3_exec(db_, begin, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw std::runtime_error("Export database could not be initialized: " + file + ": " + why);
  }
  open_ = true;
}

TSqliteWriteFile::~TSqliteWriteFile() { Close(); }

void TSqliteWriteFile::Close() {
  // Rollback does nothing after a commit, and closing a null handle does nothing, so Close may run
  // again from the destructor.
  Rollback();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void TSqliteWriteFile::Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("error in: " + sql + "\r\n\r\n" + message);
  }
}

TSqliteStatement TSqliteWriteFile::Prepare(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
    throw ErrorIn(sql, db_);
  return TSqliteStatement(st);
}

std::vector<std::pair<std::string, int>> TSqliteWriteFile::TableInfo(const std::string& table) {
  std::vector<std::pair<std::string, int>> info;
  TSqliteStatement st = Prepare("pragma table_info(" + QuoteSqliteName(table) + ")");
  while (st.Step()) info.emplace_back(st.ColumnText(1), static_cast<int>(st.ColumnInt64(5)));
  return info;
}

std::int64_t TSqliteWriteFile::CountRows(const std::string& table) {
  TSqliteStatement st = Prepare("select count(*) from " + QuoteSqliteName(table));
  return st.Step() ? st.ColumnInt64(0) : 0;
}

std::int64_t TSqliteWriteFile::Changes() const { return sqlite3_changes64(db_); }

bool TSqliteWriteFile::Commit(std::string& problem) {
  char* error = nullptr;
  // A failed commit can leave the transaction open. open_ is still true here, so the rollback
  // below runs and the file keeps none of the rows.
  if (sqlite3_exec(db_, "commit", nullptr, nullptr, &error) != SQLITE_OK) {
    problem = std::string("the rows could not be committed: ") + (error ? error : "");
    sqlite3_free(error);
    Rollback();
    return false;
  }
  open_ = false;
  return true;
}

void TSqliteWriteFile::Rollback() {
  if (!open_) return;
  sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
  open_ = false;
}

}  // namespace dorvan
