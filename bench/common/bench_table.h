// The table the gateway benchmarks read: 10 columns of mixed types, `rows` rows.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace dorvan::bench {

// Creates table R and fills it in one statement, with sqlite3_open creating a missing file. The
// recursive CTE counts x from 1 up to rows, so rows of 0 or less still insert one row. If R
// already exists, the create fails and an exception is thrown.
inline void CreateBenchTable(const std::string& dbPath, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + dbPath);
  const std::string sql =
      "create table R(id integer primary key, a int, b nvarchar(40), c float, d datetime, e nvarchar(20),"
      " f bigint, g nvarchar(60), h decimal(10,2), i bit);"
      "with recursive n(x) as (select 1 union all select x + 1 from n where x < " +
      std::to_string(rows) +
      ") insert into R select x, x * 7, 'name ' || x, x / 3.0, '2024-01-02 03:04:05', 'tag' || (x % 13), "
      "x * 100000, 'a longer text value for row ' || x, x * 1.25, x % 2 from n;";
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied before sqlite3_free and the close, so the exception thrown afterwards
  // still carries it.
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot create the bench table: " + message);
}

}  // namespace dorvan::bench
