// The query modes both pages share: open_sql, and exec_sql (which
// batch_update is as well).
#pragma once

namespace dorvan::gateway {

class DorvanAspx;

// open_sql: every result set of "sql", or one structure command.
void MxOpenSql(DorvanAspx& page);
// exec_sql and batch_update: "sql" as a script split at "--new command".
void MxExecSql(DorvanAspx& page);

}  // namespace dorvan::gateway
