// The one small interface every database backend of the gateway sits behind:
// open from a connection string, server version and current database, run a
// command and read its result sets one after the other, run a statement.
// Only the backends (odbc_connection, sqlite_connection) include ODBC or
// SQLite headers; page code and tests see nothing but this file.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan::gateway {

// A failure reported by the database or its client library. what() is the
// server's message text, which the page copies into its error answers.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the renderer has to treat specially. Everything else is written in
// its text form.
enum class ColumnKind {
  kOther,
  kDate,           // date only
  kDateTime,
  kDateTime2,
  kSmallDateTime,
  kTimestamp,      // row version: 8 bytes
  kBit,
  kBinary,         // binary, varbinary, image
};

// Kind of a column from its SQL Server type name (case-insensitive):
// date, datetime, datetime2, smalldatetime, timestamp/rowversion, bit,
// binary/varbinary/image; kOther for the rest.
ColumnKind ColumnKindFromTypeName(std::string_view typeName);

struct ColumnInfo {
  std::string name;      // empty for an unnamed expression
  std::string typeName;  // as SQL Server reports it: int, nvarchar, datetime, ...
  int typeCode = 0;      // the backend's own type code (ODBC SQL type, SQLite storage class)
  ColumnKind kind = ColumnKind::kOther;
  long long size = 0;    // as SQL Server's .NET client reports it (nvarchar(max): 2147483647)
  int precision = 0;     // decimal/numeric; 0 when unknown
  int scale = 0;
  bool nullable = true;
};

// A forward-only reader over the result sets of one command. Values come as
// text: numbers in invariant form, bit as "1"/"0", dates as
// "yyyy-mm-dd[ hh:mm:ss[.fffffff]]", binary kinds (kBinary, kTimestamp) as
// their raw bytes.
// Readers and connections own their handles in the client library and
// cannot be copied.
class ResultReader {
 public:
  ResultReader() = default;
  ResultReader(const ResultReader&) = delete;
  ResultReader& operator=(const ResultReader&) = delete;
  virtual ~ResultReader() = default;
  // Columns of the current result set; empty when it has none (an UPDATE).
  virtual const std::vector<ColumnInfo>& Columns() const = 0;
  // Moves to the next row of the current result set; false at its end.
  // Raises DbError for an error the server reports while rows are read.
  virtual bool Read() = 0;
  virtual bool IsNull(size_t column) const = 0;
  // Valid until the next Read/NextResult/Close.
  virtual std::string_view Value(size_t column) const = 0;
  // Drops the unread rows and moves to the next result set; false when none.
  virtual bool NextResult() = 0;
  // Drops everything unread. A closed reader may be closed again.
  virtual void Close() = 0;
};

// Command time-outs in seconds.
inline constexpr int kNoTimeout = 0;
inline constexpr int kDefaultTimeout = -1;  // the client library's default (30 s)

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;
  virtual std::string ServerVersion() = 0;
  virtual std::string Database() = 0;
  // Runs a command text and gives a reader positioned before the first row
  // of its first result set. Only one reader is open at a time: the caller
  // closes (or drops) it before the next command. Raises DbError.
  virtual std::unique_ptr<ResultReader> Execute(std::string_view sql, int timeoutSeconds) = 0;
  // Runs a command and discards whatever it returns. Raises DbError.
  virtual void ExecuteNonQuery(std::string_view sql, int timeoutSeconds) = 0;
};

}  // namespace dorvan::gateway
