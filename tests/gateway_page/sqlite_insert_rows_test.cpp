// Inserts of literal rows on the SQLite backend: which statements take the
// row-by-row road, values stored exactly as SQLite stores the literals (type
// and text, in columns of every affinity), and a failing row that undoes its
// statement's rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "gateway_page/db/sqlite_connection.h"
#include "gateway_page/db/sqlite_dialect.h"
#include "gateway_page/db/sqlite_insert_rows.h"
#include "sqlite_file.h"
#include "support/temp_dir.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// "kind:text" of each value, "|" between rows; "-" when the statement is not read.
std::string Read(const std::string& sql) {
  InsertRows rows;
  if (!ReadInsertRows(sql, rows)) return "-";
  std::string out;
  for (size_t i = 0; i < rows.values.size(); ++i) {
    if (i) out += i % rows.columns ? "," : "|";
    const LiteralValue& v = rows.values[i];
    switch (v.kind) {
      case LiteralValue::Kind::kNull: out += "n"; break;
      case LiteralValue::Kind::kInteger: out += "i:" + std::to_string(v.integer); break;
      case LiteralValue::Kind::kReal: out += "r:" + std::string(v.text); break;
      case LiteralValue::Kind::kText: out += "t:" + std::string(v.text); break;
    }
  }
  return out + " end=" + std::to_string(rows.end);
}

TEST(SqliteInsertRows, WhichStatementsAreRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"insert into T (a, b) values (1, 'x')", "i:1,t:x end=36"},
      {" /* c */ INSERT INTO [dbo].[T] ([a]) VALUES (-5), (+2.50), ( null ), ('it''s');select 1",
       "i:-5|r:2.50|n|t:it's end=79"},
      {"insert into T (a) values (N'x''y'), (n'z')", "t:x'y|t:z end=42"},
      {"insert into T (a) values (- 9223372036854775808), (9223372036854775808), (1e3)",
       "i:-9223372036854775808|r:9223372036854775808|r:1e3 end=78"},
      // Anything else goes to SQLite as it is.
      {"insert into T values (1)", "-"},
      {"insert into T (a) select 1", "-"},
      {"insert or replace into T (a) values (1)", "-"},
      {"insert into T (a) values (1 + 1)", "-"},
      {"insert into T (a) values (getdate())", "-"},
      {"insert into T (a, b) values (1)", "-"},
      {"insert into T (a) values (0x1F)", "-"},
      {"insert into T (a) values ('open", "-"},
      {"insert into T (a) values (1) returning a", "-"},
      {"insert into T (a) values (1), ", "-"},
      {"update T set a = 1", "-"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(Read(sql), want) << sql;
}

// Each column's type and value of every row, "|" between rows.
std::string Rows(sqlite3* db, const std::string& table) {
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "select * from " + table + " order by rowid";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  std::string out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (!out.empty()) out += "|";
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      out += std::to_string(sqlite3_column_type(stmt, c)) + ":" + (text ? text : "<null>") + ",";
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

TEST(SqliteInsertRows, RowsAreStoredAsSqliteStoresTheLiterals) {
  TempDir dir;
  const std::string table =
      "(t text, i int, r real, n numeric, d decimal(12,2), b blob, x, dt datetime)";
  MakeDb(dir / "fast.db", "create table T " + table);
  MakeDb(dir / "plain.db", "create table T " + table);
  const std::vector<std::string> values = {
      "1", "-1", "1.50", "-0.0", "007", "1e3", "12345678901234567890", "-9223372036854775808", "0.1",
      "123456.789012345678", "'1.50'", "'x''y'", "N'G\xC3\xA8ne''ve'", "''", "N''", "null", "'2024-05-06 07:08:09'", "3.0", "1e400", ".5",
  };
  // The head goes through the dialect bridge as the rest of a command does.
  std::string sql = "insert into [T] ([t], i, r, n, d, b, x, dt) values ";
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    sql += (i ? ", (" : "(") + v + ", " + v + ", " + v + ", " + v + ", " + v + ", " + v + ", " + v + ", " + v + ")";
  }
  SqliteOptions options;
  options.folder = dir.path();
  auto conn = OpenSqliteConnection("Data Source=fast.db", options);
  conn->ExecuteNonQuery(sql, kNoTimeout);
  conn.reset();
  MakeDb(dir / "plain.db", RewriteSqlServerDialect(sql));

  sqlite3* fast = nullptr;
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "fast.db").c_str(), &fast), SQLITE_OK);
  ASSERT_EQ(sqlite3_open((dir / "plain.db").c_str(), &plain), SQLITE_OK);
  const std::string got = Rows(fast, "T"), want = Rows(plain, "T");
  EXPECT_EQ(got, want);
  EXPECT_NE(want.find("3:1.50,"), std::string::npos) << want;  // the literal's text in a text column
  sqlite3_close(fast);
  sqlite3_close(plain);
}

TEST(SqliteInsertRows, AFailingRowUndoesItsStatementOnly) {
  TempDir dir;
  MakeDb(dir / "k.db", "create table K (id integer primary key, v text)");
  SqliteOptions options;
  options.folder = dir.path();
  auto conn = OpenSqliteConnection("Data Source=k.db", options);
  try {
    conn->ExecuteNonQuery("insert into K (id, v) values (1, 'a');\ninsert into K (id, v) values (2, 'b'), (3, 'c'), "
                          "(1, 'again'), (4, 'd');\ninsert into K (id, v) values (5, 'e')",
                          kNoTimeout);
    ADD_FAILURE() << "no failure";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object 'dbo.K'. "
                           "The duplicate key is in (id).");
  }
  // The statement after the failed one ran, as on SQL Server.
  auto reader = conn->Execute("select group_concat(id) from K", kNoTimeout);
  ASSERT_TRUE(reader->Read());
  EXPECT_EQ(reader->Value(0), "1,5");
  reader->Close();
  // The savepoint is gone: a transaction begins and ends as usual.
  conn->ExecuteNonQuery("begin transaction; insert into K (id, v) values (7, 'g'), (8, 'h'); commit", kNoTimeout);
  reader = conn->Execute("select count(*) from K", kNoTimeout);
  ASSERT_TRUE(reader->Read());
  EXPECT_EQ(reader->Value(0), "4");
}

}  // namespace
