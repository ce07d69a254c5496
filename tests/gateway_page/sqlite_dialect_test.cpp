// The SQL Server dialect bridge on SQLite: the rewrites as text, the same
// rewrites run on the real SQLite backend, and a view saved through the real
// gateway on the embedded page.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "gateway_page/db/sqlite_connection.h"
#include "gateway_page/db/sqlite_dialect.h"
#include "support/gateway_process.h"
#include "support/page_post.h"
#include "support/temp_dir.h"
#include "util/scramble.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::gateway;
using namespace dorvan::test;

namespace {

// Options for a connection to a file of the folder, with a short busy time-out.
SqliteOptions Options(const std::filesystem::path& folder, int lookAheadRows) {
  SqliteOptions o;
  o.folder = folder;
  o.lookAheadRows = lookAheadRows;
  o.busyTimeoutMs = 1000;
  return o;
}

void MakeDb(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_close(db);
}

// The first column of every row, "," between rows and "|" between result sets.
std::string FirstColumn(Connection& conn, const std::string& sql) {
  auto reader = conn.Execute(sql, kNoTimeout);
  std::string out;
  do {
    if (!out.empty()) out += "|";
    bool first = true;
    while (reader->Read()) {
      if (!first) out += ",";
      first = false;
      out += reader->IsNull(0) ? "null" : std::string(reader->Value(0));
    }
  } while (reader->NextResult());
  return out;
}

TEST(SqliteDialect, Rewrites) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"insert into T values (N'a''b', n'c')", "insert into T values ('a''b', 'c')"},
      {"select top 10 * from [T]", "select * from [T] limit 10"},
      {"SELECT DISTINCT TOP (5) a FROM T ORDER BY a;select 1", "SELECT DISTINCT a FROM T ORDER BY a limit 5;select 1"},
      {"select * from T where id in (select top 1 id from U order by id) and x = 1",
       "select * from T where id collate nocase in (select id from U order by id limit 1) and x = 1"},
      {"select top 3 a from T -- note", "select a from T limit 3 -- note"},
      {"set identity_insert [T] on;\ninsert into T values (1)", ";\ninsert into T values (1)"},
      {"SET IDENTITY_INSERT dbo.[My T] OFF", ""},
      // never inside literals, comments or bracketed names
      {"select 'N''x top 5', [N'top 1] from T /* select top 2 */", "select 'N''x top 5', [N'top 1] from T /* select top 2 */"},
      {"select 'set identity_insert T on'", "select 'set identity_insert T on'"},
      // unknown forms pass unchanged
      {"select a from topics", "select a from topics"},
      {"update T set name = N'unterminated", "update T set name = 'unterminated"},
      {"select [a]]b], [c] from T", "select \"a]b\", [c] from T"},
      // Literals and names beside a rewrite in context; a dropped name stays dropped.
      {"select top 1 N'x', [a]]b] from [c]]d]", "select 'x', \"a]b\" from \"c]d\" limit 1"},
      {"set identity_insert [a]]b] on;select N'y'", ";select 'y'"},
      {"select isnull(a, 0), left (b, 2), right(c, 1) from T t left join U", "select ifnull(a, 0), sqlserver_left (b, 2), "
       "sqlserver_right(c, 1) from T t left join U"},
      // A TOP in an arm of a compound select: SQLite's LIMIT would take the
      // whole compound, so the arm becomes a subquery of its own; the last
      // arm ends before the compound's ORDER BY.
      {"select top 2 a from T union all select top 3 b from U order by b",
       "select * from (select a from T limit 2) union all select * from (select b from U limit 3) order by b"},
      {"select a from T union select top (3) b from U except select c from V",
       "select a from T union select * from (select b from U limit 3) except select c from V"},
      // Parenthesised arms, which SQLite does not take, become subqueries.
      {"(select top 2 a from T order by a) union (select top 1 a from T order by a desc) order by a",
       "select * from (select a from T order by a limit 2) union select * from (select a from T order by a desc limit 1) "
       "order by a"},
      {"select * from ((select a from T) union all (select b from U)) x",
       "select * from (select * from (select a from T) union all select * from (select b from U)) x"},
      // A TOP in a subquery and one outside it; a TOP in each of two statements.
      {"select top 2 a from T where a in (select top 5 a from U order by a desc) order by a",
       "select a from T where a collate nocase in (select a from U order by a desc limit 5) order by a limit 2"},
      {"select top 1 a from T order by a select top 1 b from U\nGO\nselect top 1 case when a = 1 then 2 end from T",
       "select a from T order by a limit 1; select b from U limit 1\nGO\nselect case when a = 1 then 2 end from T limit 1"},
      // Statements one after another get the ";" SQLite needs, before a
      // comment at the end of a line; continuations get none.
      {"select 1 -- one\nselect 2\n\ninsert into T select a from U", "select 1; -- one\nselect 2;\n\ninsert into T select a from U"},
      {"alter view V as select 1 select 2",
       "savepoint dorvan_alter; drop view \"V\"; create view V as select 1; create temp table dorvan_alter_check as "
       "select * from \"V\" where 0; drop table temp.dorvan_alter_check; release dorvan_alter; select 2"},
      {"select [select] from T where a = N'x select y'", "select [select] from T where a = 'x select y' collate nocase"},
      // ALTER VIEW and ALTER TRIGGER: a drop and a create under one savepoint;
      // a view must also compile (SQLite would only check it when used).
      {"alter VIEW [V] AS select a from T\r\n",
       "savepoint dorvan_alter; drop VIEW \"V\"; create VIEW [V] AS select a from T; create temp table "
       "dorvan_alter_check as select * from \"V\" where 0; drop table temp.dorvan_alter_check; release dorvan_alter\r\n"},
      {"-- saved\nALTER TRIGGER tr AFTER INSERT ON T BEGIN insert into L values (case new.a when 1 then 2 end); END;\nselect 1",
       "-- saved\nsavepoint dorvan_alter; drop TRIGGER \"tr\"; create TRIGGER tr AFTER INSERT ON T BEGIN insert into L values "
       "(case new.a when 1 then 2 end); END; release dorvan_alter;\nselect 1"},
      // SQL Server's statement forms in SQLite's: INSERT without INTO, dbo.,
      // hints, aliases, transactions, IDENTITY, storage clauses, per-table
      // index names, binary and money literals, identity functions.
      {"insert T values (1)", "insert into T values (1)"},
      {"select Total = a + 1, [b c] = 'x' from dbo.T with (nolock) where a = 1",
       "select a + 1 as Total, 'x' as [b c] from T  where a = 1"},
      // A view names a column "t.col" as "col", whatever join it came through.
      {"create view V as select o.Id, [c].[Name], c.Name n from O o join C c on 1",
       "create view V as select o.Id as Id, [c].[Name] as [Name], c.Name n from O o join C c on 1"},
      {"begin tran t1\nupdate T set a = 1\ncommit tran t1", "begin immediate;\nupdate T set a = 1;\ncommit"},
      {"create table [dbo].[P] ([Id] [int] IDENTITY(10,1) NOT NULL, [N] [nvarchar](max) NULL, CONSTRAINT [PK_P] "
       "PRIMARY KEY CLUSTERED ([Id] ASC) WITH (PAD_INDEX = OFF) ON [PRIMARY]) ON [PRIMARY] TEXTIMAGE_ON [PRIMARY]",
       "create table [P] ([Id] integer primary key autoincrement /*identity seed 10*/ NOT NULL, [N] [nvarchar](-1) collate nocase NULL) ; delete from "
       "sqlite_sequence where name = 'P' collate nocase; insert into sqlite_sequence (name, seq) values ('P', 9)"},
      {"create unique nonclustered index IX on dbo.T (a desc)", "create unique  index \"T.IX\" on T (a desc)"},
      {"select 0x0A0b1, $5, 0xff & 1", "select X'00A0b1', 5, 0xff & 1"},
      {"set nocount on\nselect scope_identity(), @@identity, ident_current('dbo.T')",
       ";\nselect sqlserver_scope_identity(), sqlserver_scope_identity(), sqlserver_ident_current('dbo.T')"},
      // Forms that stay as they are.
      {"select clustered, [dbo] from T where on_hand = 0x", "select clustered, [dbo] from T where on_hand = X''"},
      // A text that ends where a form would go on.
      {"alter table T with", "alter table T with"},
      {"create or alter", "create or alter"},
      {"create view V with schemabinding,", "create view V with schemabinding,"},
      {"alter table T add c int", "alter table T add c int"},
      {"create or alter view dbo.V as select 1",
       "savepoint dorvan_alter; drop view if exists \"V\"; create view V as select 1; create temp table "
       "dorvan_alter_check as select * from \"V\" where 0; drop table temp.dorvan_alter_check; release dorvan_alter"},
      {"select * from T where a in (select b from U) union select 1",
       "select * from T where a collate nocase in (select b from U) union select 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteSqlServerDialect(c.in), c.out) << c.in;
}

TEST(SqliteDialect, Functions) {
  TempDir dir;
  MakeDb(dir / "f.db", "create table x(a)");
  auto conn = OpenSqliteConnection("Data Source=f.db", Options(dir.path(), 10));
  auto reader = conn->Execute(
      "select isnull(null, 'd'), len('ab  '), charindex('C', 'abcabc', 4), left('héllo', 2), right('hello', 3), "
      "substring('hello', 2, 3), year('2024-05-06'), month('2024-05-06'), day('2024-05-06'), replicate('ab', 2), "
      "datalength('ab'), length(newid()), length(getdate())",
      kNoTimeout);
  ASSERT_TRUE(reader->Read());
  std::vector<std::string> got;
  for (size_t i = 0; i < reader->Columns().size(); ++i) got.emplace_back(reader->Value(i));
  EXPECT_EQ(got, (std::vector<std::string>{"d", "2", "6", "hé", "llo", "ell", "2024", "5", "6", "abab", "2", "36", "23"}));
  reader->Close();
  // A huge count is refused, never wrapped around the size limit or looped.
  EXPECT_THROW(conn->Execute("select replicate('ab', 9223372036854775807)", kNoTimeout), DbError);
  reader = conn->Execute("select replicate('', 9223372036854775807)", kNoTimeout);
  ASSERT_TRUE(reader->Read());
  EXPECT_EQ(reader->Value(0), "");
  reader->Close();
  // Positions and counts at the ends of the 64-bit range slice without
  // overflowing.
  const std::pair<const char*, const char*> slices[] = {
      {"substring('abc', -9223372036854775808, 9223372036854775807)", ""},
      {"substring('abc', 2, 9223372036854775807)", "bc"},
      {"substring('abc', -1, 3)", "a"},
      {"left('abc', 9223372036854775807)", "abc"},
      {"left('abc', 0)", ""},
      {"right('abc', 9223372036854775807)", "abc"},
      {"right('abc', 0)", ""},
  };
  for (const auto& [expr, want] : slices) {
    reader = conn->Execute(std::string("select ") + expr, kNoTimeout);
    ASSERT_TRUE(reader->Read()) << expr;
    EXPECT_EQ(reader->Value(0), want) << expr;
    reader->Close();
  }
}


TEST(SqliteDialect, TopsInCompoundsAndSubqueriesRunOnSqlite) {
  TempDir dir;
  MakeDb(dir / "n.db",
         "create table N(i integer primary key);"
         "with recursive c(x) as (select 1 union all select x + 1 from c where x < 10) insert into N select x from c");
  auto conn = OpenSqliteConnection("Data Source=n.db", Options(dir.path(), 100));
  const std::pair<const char*, const char*> cases[] = {
      {"select top 2 i from N where i > 5 union all select top 3 i from N where i < 5 order by i", "1,2,3,6,7"},
      {"(select top 2 i from N order by i desc) union all (select top 1 i from N order by i) order by i", "1,9,10"},
      {"select top 2 i from N where i in (select top 5 i from N order by i desc) order by i", "6,7"},
      {"select top 1 i from N order by i; select top 1 i from N order by i desc", "1|10"},
      {"select top 1 i from N order by i select top 1 i from N order by i desc", "1|10"},
      {"select i from N where i < 3 union all select 9 select count(*) from N", "1,2,9|10"},
      {"select count(*) from (select top 4 i from N union select top (2) i from N) x", "4"},
      {"with c as (select top 2 i from N where i > 7 union all select top 1 i from N) select i from c order by i",
       "1,8,9"},
      {"select top 3 i from N where i > 5 union all (select top 1 i from N order by i desc) order by i", "6,7,8,10"},
  };
  for (const auto& [sql, want] : cases) {
    try {
      EXPECT_EQ(FirstColumn(*conn, sql), want) << sql;
    } catch (const DbError& e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
  }
}

class SqliteAlterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDb(dir / "a.db",
           "create table T(a int, b int); insert into T values (1, 10), (2, 20);"
           "create table L(v int);"
           "create view V as select a from T;"
           "create trigger TR after insert on T begin insert into L values (new.a); end;");
    conn = OpenSqliteConnection("Data Source=a.db", Options(dir.path(), 100));
  }
  std::string ViewColumns() {
    auto reader = conn->Execute("select * from V", kNoTimeout);
    std::string names;
    for (const auto& c : reader->Columns()) names += c.name + ";";
    return names;
  }
  std::string Failure(const std::string& sql, bool nonQuery = true) {
    try {
      if (nonQuery) conn->ExecuteNonQuery(sql, kNoTimeout);
      else conn->Execute(sql, kNoTimeout);
    } catch (const DbError& e) {
      return e.what();
    }
    return "no failure";
  }
  TempDir dir;
  std::unique_ptr<Connection> conn;
};

TEST_F(SqliteAlterTest, AlterViewReplacesTheViewOrKeepsTheOldOne) {
  conn->ExecuteNonQuery("alter VIEW V AS select a, b from T\r\n", kNoTimeout);
  EXPECT_EQ(ViewColumns(), "a;b;");
  // The text SQLite keeps is the new CREATE, as the object text shows it.
  EXPECT_EQ(FirstColumn(*conn, "select sql from sqlite_master where name = 'V'"), "CREATE VIEW V AS select a, b from T");

  EXPECT_EQ(Failure("alter view V as selec a from T"), "Incorrect syntax near 'selec'.");
  EXPECT_EQ(Failure("alter view V as select nope from T"), "Invalid column name 'nope'.");
  EXPECT_EQ(Failure("alter view V as select a from Nowhere", false), "Invalid object name 'Nowhere'.");
  EXPECT_EQ(Failure("alter view Missing as select 1"), "Cannot drop the view 'Missing', because it does not exist or you do not have permission.");
  EXPECT_EQ(ViewColumns(), "a;b;");

  // Inside a transaction of the caller only the failed pair is undone.
  conn->ExecuteNonQuery("begin transaction; insert into T values (3, 30)", kNoTimeout);
  EXPECT_EQ(Failure("alter view V as select nope from T"), "Invalid column name 'nope'.");
  conn->ExecuteNonQuery("commit", kNoTimeout);
  EXPECT_EQ(FirstColumn(*conn, "select count(*) from T"), "3");
  EXPECT_EQ(ViewColumns(), "a;b;");
  // Nothing of the pair is left open: a later ALTER runs on its own.
  conn->ExecuteNonQuery("alter view V as select b from T", kNoTimeout);
  EXPECT_EQ(ViewColumns(), "b;");
}

TEST_F(SqliteAlterTest, AlterTriggerReplacesTheTriggerOrKeepsTheOldOne) {
  conn->ExecuteNonQuery("alter TRIGGER TR after insert on T begin insert into L values (new.a * 10); end", kNoTimeout);
  conn->ExecuteNonQuery("insert into T values (3, 30)", kNoTimeout);
  EXPECT_EQ(FirstColumn(*conn, "select v from L"), "30");
  EXPECT_EQ(Failure("alter trigger TR after insert on Missing begin select 1; end"), "Invalid object name 'Missing'.");
  EXPECT_EQ(Failure("alter trigger TR after insert on T begin insert into L values (; end"), "Incorrect syntax near ';'.");
  conn->ExecuteNonQuery("insert into T values (4, 40)", kNoTimeout);
  EXPECT_EQ(FirstColumn(*conn, "select v from L order by v"), "30,40");
}

// The answer after the preamble of the embedded page for one request.
std::string PostEmbedded(const GatewayProcess& gw, const std::string& mode, const std::string& field,
                         const std::string& value) {
  PageReply reply = PostToPage(gw.EmbeddedUrl(), mode, "Data Source=shop.db", {{field, value}}, 30);
  if (!reply.transportOk) return "transport: " + reply.transportError;
  const std::string& out = reply.body;
  auto p = out.find("<br>\r\n");
  return p == std::string::npos ? out : out.substr(p + 6);
}

// The object editor's road: fetch the view's text, turn its CREATE into
// ALTER, change it and save it with exec_sql; a failing save keeps the view.
TEST(EmbeddedPageOverHttp, SavingAnEditedView) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  GatewayProcess gw;
  gw.dir().Write("shop.db", "");
  ASSERT_EQ(PostEmbedded(gw, "exec_sql", "sql",
                         "create table Orders(Id integer primary key, Name nvarchar(20))\r\n--new command\r\n"
                         "insert into Orders (Name) values (N'a')\r\n--new command\r\n"
                         "CREATE VIEW [Sales] AS select Id from Orders"),
            "");
  std::string text = PostEmbedded(gw, "get_object_text", "object_name", "Sales");
  ASSERT_TRUE(StartsWith(text, "\r\n[[ObjectText]]\r\nCREATE VIEW")) << text;
  std::string edited = "alter" + text.substr(text.find("CREATE") + 6);
  ReplaceAllInPlace(edited, "select Id", "select Id, Name");
  EXPECT_EQ(PostEmbedded(gw, "exec_sql", "sql", edited + "\r\n"), "");
  std::string rows = PostEmbedded(gw, "open_sql", "sql", "select * from Sales");
  EXPECT_NE(rows.find("<td>Id:int:4<td>Name:nvarchar:20"), std::string::npos) << rows;
  EXPECT_NE(rows.find("<td>1<td>a</table>"), std::string::npos) << rows;

  EXPECT_EQ(PostEmbedded(gw, "exec_sql", "sql", "alter VIEW [Sales] AS select Id, Nmae from Orders\r\n"),
            "error: Invalid column name 'Nmae'.\r\n\r\nsql=alter VIEW [Sales] AS select Id, Nmae from Orders");
  rows = PostEmbedded(gw, "open_sql", "sql", "select * from Sales");
  EXPECT_NE(rows.find("<td>1<td>a</table>"), std::string::npos) << rows;
  EXPECT_TRUE(gw.Running());
}

}  // namespace
