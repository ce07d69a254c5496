// The query modes both pages share: open_sql, and exec_sql (which
// batch_update is as well).
#pragma once

namespace dorvan::gateway {

class GatewayPage;

// open_sql: every result set of "sql", or one structure command.
void OpenSqlMode(GatewayPage& page);
// exec_sql and batch_update: "sql" as a script split at "--new command".
void ExecSqlMode(GatewayPage& page);

}  // namespace dorvan::gateway
