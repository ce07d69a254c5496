// A SQLite database file written in one transaction, and its statements: the
// one writer of the files the backup extraction and the result export make.
// Names reach SQL only through QuoteSqliteName, values only as bound
// parameters. Nothing is kept unless Commit succeeds: the file rolls back
// when it is closed without one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dorvan {

// "name" with inner double quotes doubled.
std::string QuoteSqliteName(std::string_view name);

class TSqliteStatement {
 public:
  TSqliteStatement() = default;
  explicit TSqliteStatement(sqlite3_stmt* st) : st_(st) {}
  explicit operator bool() const { return static_cast<bool>(st_); }
  // Ready for the next row: bindings cleared (NULL).
  void Reset();
  // Parameters count from 1.
  void BindText(int index, std::string_view text);
  // Not copied: the text must stay as it is until the next Reset.
  void BindTextInPlace(int index, std::string_view text);
  void BindInt64(int index, std::int64_t value);
  void BindDouble(int index, double value);
  // One step: true for a row, false when done; raises on an error.
  bool Step();
  // One step of an insert: false when a primary key or unique value is
  // already taken (nothing written); raises on any other error.
  bool StepUnlessTaken();
  std::int64_t ColumnInt64(int column) const;
  std::string ColumnText(int column) const;

 private:
  struct TFinalize {
    void operator()(sqlite3_stmt* st) const;
  };
  std::unique_ptr<sqlite3_stmt, TFinalize> st_;
};

// Who else may touch the file while it is written.
enum class TSqliteFileUse {
  Shared,       // an existing file others may read: journaled, synced
  PrivateNew,   // a new file nobody reads until it is renamed into place:
                // journal in memory, no syncs, locked for the writer alone
};

class TSqliteWriteFile {
 public:
  // Opens the file (created when missing) and begins an immediate
  // transaction; raises "Export database could not be initialized: " + file
  // + ": " + why. One thread uses the connection.
  explicit TSqliteWriteFile(const std::string& file, TSqliteFileUse use = TSqliteFileUse::Shared);
  ~TSqliteWriteFile();
  TSqliteWriteFile(const TSqliteWriteFile&) = delete;
  TSqliteWriteFile& operator=(const TSqliteWriteFile&) = delete;

  // Raises "error in: " + sql + CR LF CR LF + SQLite's message.
  void Exec(const std::string& sql);
  TSqliteStatement Prepare(const std::string& sql);
  // The columns of a table (name, position in the primary key); empty when
  // there is no such table.
  std::vector<std::pair<std::string, int>> TableInfo(const std::string& table);
  bool TableExists(const std::string& table) { return !TableInfo(table).empty(); }
  std::int64_t CountRows(const std::string& table);
  // Rows the last finished insert, update or delete wrote.
  std::int64_t Changes() const;
  // Ends the transaction; false (and `problem` says why) when it could not
  // be committed, and then nothing of it is kept.
  bool Commit(std::string& problem);
  void Rollback();
  // Closes the connection (rolling back what is not committed).
  void Close();

 private:
  sqlite3* db_ = nullptr;
  bool open_ = false;  // a transaction is open
};

}  // namespace dorvan
