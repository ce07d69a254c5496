// The bridge that lets SQL Server's dialect, as the workbench generates it and
// users type it, run on SQLite: a small rewrite of the syntax SQLite lacks and
// SQL functions under SQL Server's names. Anything else passes unchanged, so
// SQLite's own error comes back for what the bridge does not know.
#pragma once

#include <string>
#include <string_view>

struct sqlite3;

namespace dorvan::gateway {

// Rewrites, outside string literals, comments, quoted and bracketed names:
//  - N'...' literals become '...';
//  - "select [distinct] top n ..." / "top (n)" lose the TOP and get
//    " limit n" at the end of their select (before the closing parenthesis of
//    a subquery, before ";", or at the end of the text);
//  - "set identity_insert <table> on|off" is removed (SQLite takes explicit
//    key values anyway), leaving an empty statement.
std::string RewriteSqlServerDialect(std::string_view sql);

// Registers isnull, getdate, getutcdate, len, datalength, charindex, left,
// right, substring, newid, year, month, day, replicate, space on the
// connection. Returns false when SQLite refused one.
bool RegisterSqlServerFunctions(sqlite3* db);

}  // namespace dorvan::gateway
