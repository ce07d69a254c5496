// Embedded database files through SQLite's C API, with the SQL Server dialect
// bridge (sqlite_dialect.h) in front of every command.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "gateway_page/db/connection.h"

namespace dorvan::gateway {

struct SqliteOptions {
  std::filesystem::path folder;  // relative database paths resolve against it
  // Rows read ahead of the first row handed out, to choose column types and
  // sizes from the values (no value is cut): the page's row cap + 1.
  int lookAheadRows = 3001;
  int busyTimeoutMs = 10000;
};

// The database file named by "Data Source=" (or "Database=" / "Filename=").
// Raises std::runtime_error when the string names none.
std::filesystem::path SqliteDatabasePath(std::string_view connectionString,
                                         const std::filesystem::path& folder);

// Process-wide SQLite settings for a server that opens one connection per
// request: no memory statistics (each allocation would take a global lock).
// Call once before any other thread uses SQLite; later calls do nothing.
void ConfigureSqliteForServer();

// Opens an existing database file; raises DbError when it is missing or not a
// database.
std::unique_ptr<Connection> OpenSqliteConnection(const std::string& connectionString,
                                                 const SqliteOptions& options);

}  // namespace dorvan::gateway
