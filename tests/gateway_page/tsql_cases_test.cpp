// T-SQL as a SQL Server user writes it, against the embedded page of the
// real gateway: one fixture file per group of constructs under tsql_cases/,
// each case run on a fresh database made by its file's setup.
//
// A fixture file:
//   setup:            SQLite statements that make each case's database (plain sqlite3, as a file made elsewhere)
//   == <title>        a case; then any of, in this order:
//   exec:             a script sent through exec_sql (lines up to the next key); it must run,
//   exec error:       ... or the start of the error it must answer
//   open:             a query through open_sql (lines up to the next key)
//   want:             its rows (cells joined by ",", rows by "|", result tables by " / "), or
//                     "error: ..." the start of the error it must answer (after its rows, behind " / ")
//                     (open: and want: may follow each other several times)
// Lines starting with "#" are comments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "result_rows.h"
#include "sqlite_file.h"
#include "support/page_post.h"
#include "support/shared_gateway.h"
#include "util/text.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

struct Query {
  std::string open, want;
};

struct Case {
  std::string file, title, exec, execError;
  std::vector<Query> queries;
  int line = 0;
};

struct Fixture {
  std::string setup;
  std::vector<Case> cases;
};

Fixture ReadFixture(const std::filesystem::path& path) {
  Fixture f;
  std::ifstream in(path);
  std::string line, *into = &f.setup;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line, "#")) continue;
    if (StartsWith(line, "== ")) {
      f.cases.push_back({path.filename().string(), line.substr(3), "", "", {}, number});
      into = nullptr;
      continue;
    }
    bool key = false;
    for (auto [name, field] : {std::pair{"setup:", &f.setup}, std::pair{"exec error:", (std::string*)nullptr},
                               std::pair{"exec:", (std::string*)nullptr}, std::pair{"open:", (std::string*)nullptr},
                               std::pair{"want:", (std::string*)nullptr}}) {
      if (!StartsWith(line, name)) continue;
      key = true;
      const std::string rest = Trim(line.substr(std::string(name).size()));
      std::string* target = field;
      if (!target) {
        if (f.cases.empty()) ADD_FAILURE() << path << ":" << number << ": " << name << " outside a case";
        Case& c = f.cases.back();
        if (std::string(name) == "open:") c.queries.push_back({});
        if (std::string(name) == "want:" && c.queries.empty()) c.queries.push_back({});
        target = std::string(name) == "exec error:" ? &c.execError
                 : std::string(name) == "exec:"     ? &c.exec
                 : std::string(name) == "open:"     ? &c.queries.back().open
                                                     : &c.queries.back().want;
      }
      *target = rest;
      into = target;
      break;
    }
    if (key || !into) continue;
    if (!into->empty()) *into += "\n";
    *into += line;
  }
  for (Case& c : f.cases) {
    for (std::string* field : {&c.exec, &c.execError}) *field = TrimRight(*field);
    for (Query& q : c.queries)
      for (std::string* field : {&q.open, &q.want}) *field = TrimRight(*field);
  }
  return f;
}

class TsqlCases : public SharedGateway<TsqlCases> {
 protected:
  std::string Post(const std::string& file, const std::string& mode, const std::string& sql) {
    PageReply reply = PostToPage(gw->EmbeddedUrl(), mode, "Data Source=" + file, {{"sql", sql}}, 60);
    return reply.transportOk ? reply.body : "transport: " + reply.transportError;
  }
};

TEST_F(TsqlCases, EachFixtureGivesSqlServersAnswer) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(DORVAN_TSQL_CASES)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  int made = 0, ran = 0;
  for (const auto& path : files) {
    const Fixture f = ReadFixture(path);
    for (const Case& c : f.cases) {
      SCOPED_TRACE(c.file + ":" + std::to_string(c.line) + " " + c.title);
      const std::string db = "case" + std::to_string(++made) + ".db";
      MakeDb(gw->folder() / db, f.setup.empty() ? "select 1" : f.setup);
      if (!c.exec.empty()) {
        const std::string answer = AfterPreamble(Post(db, "exec_sql", c.exec));
        if (c.execError.empty()) EXPECT_FALSE(StartsWith(answer, "error:")) << answer;
        else EXPECT_TRUE(StartsWith(answer, c.execError)) << answer;
      }
      for (const Query& q : c.queries) {
        const std::string rows = ResultRows(Post(db, "open_sql", q.open));
        if (q.want.find("error:") != std::string::npos) EXPECT_TRUE(StartsWith(rows, q.want)) << q.open << "\n" << rows;
        else EXPECT_EQ(rows, q.want) << q.open;
      }
      ++ran;
    }
  }
  EXPECT_GT(ran, 0);
}

}  // namespace

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Shapes that once ended the gateway or ran for many seconds: each is
// answered, by SQL Server's message where it nests too deeply, and the
// gateway serves the next request.
TEST_F(TsqlCases, DeepAndLongTextsAreAnsweredAndTheGatewayStaysUp) {
  MakeDb(gw->folder() / "deep.db", "create table T (a int); insert into T values (1);");
  const std::string tooDeep = "error: Some part of your SQL statement is nested too deeply.";
  struct Shape {
    std::string name, mode, sql, want;
  } shapes[] = {
      {"nested IFs (exec_sql)", "exec_sql", Repeat("if 1=1 ", 100000) + "select 1", tooDeep},
      {"nested IFs (open_sql)", "open_sql", Repeat("if 1=1 ", 100000) + "select 1", tooDeep},
      {"nested blocks", "exec_sql", Repeat("if 1=1 begin ", 5000) + "select 1" + Repeat(" end", 5000), tooDeep},
      {"unclosed CASEs", "open_sql", "select 1+1, " + Repeat("case ", 80000),
       "error: Case expressions may only be nested to level 10."},
      {"nested subqueries", "open_sql", "select 1+1, " + Repeat("(select ", 80000), tooDeep},
      {"nested TOP PERCENT", "open_sql", Repeat("select top 1 percent * from (", 10000) + "select 1 a" +
                                             Repeat(") x", 10000), tooDeep},
      {"a long ELSE IF chain", "open_sql", "if 1=0 select 0" + Repeat(" else if 1=0 select 0", 3000) + " else select 7",
       "7"},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::string answer = s.mode == "open_sql" ? ResultRows(Post("deep.db", s.mode, s.sql))
                                                   : AfterPreamble(Post("deep.db", s.mode, s.sql));
    EXPECT_TRUE(StartsWith(answer, s.want)) << answer.substr(0, 300);
    EXPECT_EQ(ResultRows(Post("deep.db", "open_sql", "select count(*) from T")), "1");
  }
  // Many IFs one after the other run, each in its turn.
  const std::string many = Repeat("if 1=1 insert into T values (2);\n", 2000);
  EXPECT_EQ(AfterPreamble(Post("deep.db", "exec_sql", many)), "");
  EXPECT_EQ(ResultRows(Post("deep.db", "open_sql", "select count(*) from T")), "2001");
}

}  // namespace

namespace {

// Text columns made on the page compare without case, and their indexes
// stay in the order every SQLite program reads them in: the plain library
// finds the file sound and looks keys up through them.
TEST_F(TsqlCases, IndexesOfTextMadeOnThePageServeOtherSqlitePrograms) {
  MakeDb(gw->folder() / "index.db", "select 1");
  ASSERT_EQ(AfterPreamble(Post("index.db", "exec_sql",
                               "create table P (Id int primary key, Name nvarchar(40))\n"
                               "create index IX_P_Name on P (Name)\n"
                               "insert into P values (1, 'Zoe'), (2, 'Élodie'), (3, 'ann'), (4, 'Bo  '), (5, 'Ärla'),"
                               " (6, 'bob'), (7, 'a!'), (8, 'A')")),
            "");
  EXPECT_EQ(ResultRows(Post("index.db", "open_sql", "select Id from P where Name = 'BO' order by Name")), "4");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((gw->folder() / "index.db").c_str(), &db), SQLITE_OK);
  auto first = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out = "no row";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) out = sqlite3_errmsg(db);
    else if (sqlite3_step(stmt) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  };
  EXPECT_EQ(first("pragma integrity_check"), "ok");
  EXPECT_EQ(first("select Id from P indexed by \"P.IX_P_Name\" where Name = 'zoe'"), "1");
  EXPECT_EQ(first("select group_concat(Id) from (select Id from P order by Name)"), "8,7,3,4,6,1,5,2");
  sqlite3_close(db);
}

}  // namespace
