// Embedded database files through SQLite's C API, with the SQL Server dialect
// bridge (sqlite_dialect.h) in front of every command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/db/connection.h"
#include "gateway_page/db/query_control.h"

namespace dorvan::gateway {

struct SqliteOptions {
  std::filesystem::path folder;  // relative database paths resolve against it
  // Rows read ahead of the first row handed out, to choose column types and
  // sizes from the values (no value is cut): the page's row cap + 1.
  int lookAheadRows = 3001;
  // How long a statement waits for a database another connection holds
  // locked (web.config "embedded_lock_wait_ms").
  int busyTimeoutMs = 10000;
  // The folders a database file must lie in once every link is followed
  // (web.config "embedded_data_folders"); empty: the folder alone.
  std::vector<std::filesystem::path> dataFolders;
  // Stops the running statement when cancelled (the request's; may be null).
  QueryControl* control = nullptr;
  // Keep the connection for the next request of this thread on the same
  // file: kept only when every statement only read and no transaction is
  // open, and used again only while the file (device and inode) is the
  // same one; a replaced or deleted file is opened (or refused) anew.
  bool keepPerThread = false;
};

// The database file named by "Data Source=" (or "Database=" / "Filename=").
// Raises std::runtime_error when the string names none.
std::filesystem::path SqliteDatabasePath(std::string_view connectionString,
                                         const std::filesystem::path& folder);

// True when the text is one statement as SQLite reads it, followed by no more
// than ";", blanks and comments. A definition that the database keeps (an
// index's or a trigger's CREATE statement) and that the gateway runs again
// must be one: SQLite reads only the first statement of a stored text, so a
// crafted file may carry more behind it.
bool IsSingleSqliteStatement(std::string_view sql);

// Process-wide SQLite settings for a server that opens connections on many
// threads: no memory statistics (each allocation would take a global lock);
// instead SQLite's memory, all connections together, is counted without a
// lock and held to memoryBudgetBytes (16 MB at least; an allocation past it
// fails, and the statement with it), and no one value may be longer than an
// eighth of the budget (1 MB at least).
// Call once before any other thread uses SQLite; later calls do nothing.
void ConfigureSqliteForServer(std::uint64_t memoryBudgetBytes);

// The longest text or blob a connection makes (SQLite's length limit), from
// the budget given above; SQLite's own default until then.
int LongestSqliteValue();

// Opens an existing database file; raises DbError when it is missing or not a
// database, when it lies outside the data folders, or when it has the name of
// the gateway's credentials or configuration file. The connection refuses
// every statement that names a file (ATTACH, DETACH, VACUUM INTO,
// load_extension, the directory pragmas).
std::unique_ptr<Connection> OpenSqliteConnection(const std::string& connectionString,
                                                 const SqliteOptions& options);

// How many times this process opened a database file (a kept connection
// used again opens none).
std::uint64_t SqliteFilesOpened();

}  // namespace dorvan::gateway
