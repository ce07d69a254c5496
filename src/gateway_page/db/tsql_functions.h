// SQL functions under SQL Server's names, registered on an embedded page's
// SQLite connection.
#pragma once

struct sqlite3;

namespace dorvan::gateway {

// Registers isnull, getdate, getutcdate, len, datalength, charindex, left,
// right, substring, newid, year, month, day, replicate, space on the
// connection. Returns false when SQLite refused one.
bool RegisterSqlServerFunctions(sqlite3* db);

}  // namespace dorvan::gateway
