// The SQL Server dialect bridge: the rewrite of any text (with the written
// texts kept, and read back) must end and never crash (its output need not be valid SQL; a form the page refuses raises
// DbError). Short texts then run, statement
// after statement, on a fresh in-memory database with the SQL Server
// functions registered, under a step budget, to reach those functions with
// any arguments.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_sqlite_bounds.h"
#include "gateway_page/db/connection.h"
#include "gateway_page/db/sqlite_dialect.h"
#include "gateway_page/db/tsql_expressions.h"
#include "gateway_page/db/tsql_functions.h"
#include "gateway_page/db/written_text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dorvan::fuzz::InstallSqliteBounds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out;
  // The written texts kept in definitions, and read back from any text.
  const std::string marked = dorvan::gateway::KeepWrittenText(in);
  dorvan::gateway::AsWritten(in);
  dorvan::gateway::AsWritten(marked);
  try {
    out = dorvan::gateway::RewriteSqlServerDialect(dorvan::gateway::RewriteTsqlExpressions(marked));
  } catch (const dorvan::gateway::DbError&) {
    return 0;  // a form the page refuses by name
  }
  if (size > 512) return 0;

  dorvan::fuzz::ResetSqliteBudget();
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) __builtin_trap();
  if (!dorvan::gateway::RegisterSqlServerFunctions(db)) __builtin_trap();
  sqlite3_exec(db,
               "create table T(Id integer primary key, Name nvarchar(20), At datetime, Price decimal(10,2), B blob);"
               "insert into T values (1, 'héllo wörld', '2024-05-06 07:08:09.123', 2.5, x'00ff');"
               "insert into T values (2, null, 'x', -1, null);"
               "insert into T values (3, '', '', 1e300, x'');",
               nullptr, nullptr, nullptr);
  const char* tail = out.c_str();
  const char* end = out.c_str() + out.size();
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &stmt, &next);
    if (rc != SQLITE_OK || next == tail) {
      sqlite3_finalize(stmt);
      break;
    }
    tail = next;
    if (!stmt) continue;  // blank or comment
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW && ++rows < 1000) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) sqlite3_column_text(stmt, c);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return 0;
}
