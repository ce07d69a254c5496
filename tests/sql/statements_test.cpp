// Cutting a batch into its statements: batches in, statements out, and the
// real scripts cut without a split inside a routine's body.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql/batches.h"
#include "sql/lexer.h"
#include "sample_scripts.h"
#include "sql/statements.h"

using namespace dorvan::sql;
using dorvan::sql::test::ReadFile;
using dorvan::sql::test::SamplesDir;

namespace {

// Copies each piece SplitStatements returns into a std::string so that whole lists compare with
// EXPECT_EQ and print when they differ. The cases show that pieces come back without surrounding
// blanks, with a statement's own trailing ';' kept, and with empty statements dropped: ";; select
// 1;; " gives only "select 1;".
std::vector<std::string> Statements(std::string_view text) {
  std::vector<std::string> out;
  for (auto s : SplitStatements(text)) out.emplace_back(s);
  return out;
}

using V = std::vector<std::string>;

// A cut falls where a word that may begin a statement appears outside parentheses, strings,
// comments and names, and not as a continuation of the statement before it. For example, "select
// 1\r\n\r\nselect 2;\nselect 3" gives three pieces: the blank lines between the first two are
// dropped and the ';' stays on "select 2;". WITH starts a statement only when a statement before
// it has ended, not after a table name or TOP n.
TEST(SqlStatements, CutWhereAStatementBegins) {
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"select 1 select 2", {"select 1", "select 2"}},
      {"select 1\r\n\r\nselect 2;\nselect 3", {"select 1", "select 2;", "select 3"}},
      {"select * from t order by a\ninsert into t values (1)\nupdate t set a = 2\ndelete from t",
       {"select * from t order by a", "insert into t values (1)", "update t set a = 2", "delete from t"}},
      {"create table t (a int) insert t values (1) drop table t",
       {"create table t (a int)", "insert t values (1)", "drop table t"}},
      {"begin transaction update t set a = 1 commit", {"begin transaction", "update t set a = 1", "commit"}},
      {"begin tran delete from t rollback tran", {"begin tran", "delete from t", "rollback tran"}},
      {"truncate table t select 1", {"truncate table t", "select 1"}},
      {"set identity_insert t on insert t (id) values (1) set identity_insert t off",
       {"set identity_insert t on", "insert t (id) values (1)", "set identity_insert t off"}},
      {"select 1 with c as (select 2 as x) select x from c", {"select 1", "with c as (select 2 as x) select x from c"}},
      {"select 1 with c (x) as (select 2) insert into t select x from c",
       {"select 1", "with c (x) as (select 2) insert into t select x from c"}},
      // Continuations: nothing is cut.
      {"select 1 union select 2 union all select 3 except select 4 intersect select 5",
       {"select 1 union select 2 union all select 3 except select 4 intersect select 5"}},
      {"insert into t (a, b) select a, b from u", {"insert into t (a, b) select a, b from u"}},
      {"insert t select 1", {"insert t select 1"}},
      {"insert into t exec p", {"insert into t exec p"}},
      {"select * from (select 1 as a) x where a in (select 2)", {"select * from (select 1 as a) x where a in (select 2)"}},
      {"with a as (select 1 x), b as (select x from a) select * from b",
       {"with a as (select 1 x), b as (select x from a) select * from b"}},
      {"select case when exists (select 1) then 'a' else 'b' end from t",
       {"select case when exists (select 1) then 'a' else 'b' end from t"}},
      {"create view v as select 1 as a", {"create view v as select 1 as a"}},
      {"create view v as with c as (select 1 a) select a from c select 2",
       {"create view v as with c as (select 1 a) select a from c", "select 2"}},
      {"create table c as select * from t", {"create table c as select * from t"}},
      {"alter table t add constraint f foreign key (a) references u (a) on delete cascade on update set null",
       {"alter table t add constraint f foreign key (a) references u (a) on delete cascade on update set null"}},
      {"alter table t alter column a int alter table t drop column b",
       {"alter table t alter column a int", "alter table t drop column b"}},
      {"select * from t with (nolock) select top 5 with ties a from t order by a",
       {"select * from t with (nolock)", "select top 5 with ties a from t order by a"}},
      {"update t set a = 1 from t join u on u.id = t.id", {"update t set a = 1 from t join u on u.id = t.id"}},
      {"select a from t for update", {"select a from t for update"}},
      {"insert or rollback into t values (1)", {"insert or rollback into t values (1)"}},
      {"explain query plan select 1", {"explain query plan select 1"}},
      {"merge t using s on t.id = s.id when matched then update set a = s.a when not matched then insert values (s.a) "
       "when not matched by source then delete;",
       {"merge t using s on t.id = s.id when matched then update set a = s.a when not matched then insert values (s.a) "
        "when not matched by source then delete;"}},
      // Strings, comments and names hold no statement.
      {"select 'a select b' select [select] from \"insert\" -- update\nselect /* delete */ 1",
       {"select 'a select b'", "select [select] from \"insert\"", "select /* delete */ 1"}},
      {"select a from t.[select] select b", {"select a from t.[select]", "select b"}},
      // A trigger's body is whole; after its END the next statement is cut.
      {"create trigger tr after insert on t for each row begin update u set n = n + 1; "
       "insert into l select new.id; delete from x where case when 1 then 1 end; end select 1",
       {"create trigger tr after insert on t for each row begin update u set n = n + 1; "
        "insert into l select new.id; delete from x where case when 1 then 1 end; end",
        "select 1"}},
      {"create trigger tr on t for insert as begin update u set n = 1 end select 1 insert t values (2)",
       {"create trigger tr on t for insert as begin update u set n = 1 end select 1 insert t values (2)"}},
      {"create procedure p as select 1 select 2; select 3", {"create procedure p as select 1 select 2; select 3"}},
      {"if exists (select 1 from t) select 2 else select 3", {"if exists (select 1 from t) select 2 else select 3"}},
      {"begin select 1; select 2 end", {"begin select 1; select 2 end"}},
      // An unbalanced text is not cut.
      {"select (1 select 2", {"select (1 select 2"}},
      {"select 1) select 2", {"select 1) select 2"}},
      {"select 'open select 2", {"select 'open select 2"}},
      {"select case when 1 then 2 select 3", {"select case when 1 then 2 select 3"}},
      {"select 1 /* x */ select 2 /* select 3", {"select 1 /* x */ select 2"}},
      // Messages, SET options, declarations and procedure calls begin
      // statements; an UPDATE's SET and an INSERT's EXEC do not.
      {"select 1 print 'a' raiserror('b', 0, 1) set nocount on declare @x int use db exec p",
       {"select 1", "print 'a'", "raiserror('b', 0, 1)", "set nocount on", "declare @x int", "use db", "exec p"}},
      {"update T set nocount = 1 insert into T exec p", {"update T set nocount = 1", "insert into T exec p"}},
      // Empty statements and GO.
      {";; select 1;; ", {"select 1;"}},
      {"select 1\ngo\nselect 2", {"select 1", "select 2"}},
      {"", {}},
  };
  // Pieces are compared in order and by exact text, so a blank or ';' kept on the wrong side of a
  // cut fails the case.
  for (const auto& c : cases) EXPECT_EQ(Statements(c.text), c.want) << c.text;
}

// MayBeginStatement ignores letter case and matches whole words only. A prefix ("sel"), a longer
// word ("selects", "raiserrors") and the empty string are all refused. "end" and "go" are refused
// too, since neither ever starts a cut in the cases above.
TEST(SqlStatements, QuickWordTestAgreesWithTheCut) {
  for (const char* w : {"select", "SELECT", "Insert", "update", "delete", "with", "create", "alter", "drop", "begin",
                        "commit", "rollback", "truncate", "set", "merge", "print", "raiserror", "declare", "use",
                        "exec", "EXECUTE"})
    EXPECT_TRUE(MayBeginStatement(w)) << w;
  for (const char* w : {"sel", "selects", "from", "values", "into", "end", "go", "", "s", "raiserrors", "default"})
    EXPECT_FALSE(MayBeginStatement(w)) << w;
}

// The first word of a statement and the kind of object it creates.
bool CreatesRoutine(std::string_view statement) {
  // The statement is lexed anew so that its leading blanks and comments can be skipped before the
  // first word is checked. Anything that does not start with CREATE or ALTER is not a routine.
  auto tokens = Tokenize(statement);
  size_t k = SkipTrivia(tokens, 0);
  if (k >= tokens.size() || !(IsKeyword(statement, tokens[k], "create") || IsKeyword(statement, tokens[k], "alter")))
    return false;
  // The next three significant words are searched for a routine kind, so that words between CREATE
  // and the kind are allowed. For "create or alter procedure p", k moves to "or", then "alter",
  // then "procedure" on the third pass, and the function returns true.
  for (int i = 0; i < 3; ++i) {
    k = SkipTrivia(tokens, k + 1);
    // The statement ends before a kind word is reached, as in "create" alone.
    if (k >= tokens.size()) return false;
    for (const char* kind : {"procedure", "proc", "function", "trigger", "view"})
      if (IsKeyword(statement, tokens[k], kind)) return true;
  }
  // No routine kind is found within three words, as for "create table t".
  return false;
}

// Real scripts: a batch that creates a procedure, function, trigger or view
// is one statement (SQL Server takes such a body only alone in its batch),
// and every statement is balanced and begins outside a string.
TEST(SqlStatements, RealScriptsKeepRoutineBodiesWhole) {
  // The test is skipped rather than failed when the sample folder is missing.
  auto dir = SamplesDir() / "tsql";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no sample scripts at " << dir;
  int routines = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().extension() != ".sql") continue;
    const std::string text = ReadFile(e.path());
    const std::string label = e.path().filename().string();
    // Each batch between GO lines is cut on its own, because a routine body must stand alone in
    // its batch.
    for (const Batch& b : SplitBatches(text)) {
      std::string_view batch = std::string_view(text).substr(b.begin, b.end - b.begin);
      auto statements = SplitStatements(batch);
      // A batch with nothing but blanks, such as the one between two adjacent GO lines, yields no
      // statements and has nothing to check.
      if (statements.empty()) continue;
      if (CreatesRoutine(statements.front())) {
        ++routines;
        // The streamed message is built only when the check fails. Since statements is not empty
        // here, a failure means there are at least two statements, so statements[1] is in range
        // and shows where the wrongful cut fell.
        EXPECT_EQ(statements.size(), 1u) << label << ": " << statements[1].substr(0, 200);
      }
      for (auto s : statements) {
        // Parentheses are counted only in operator tokens, so a '(' inside a string, comment or
        // bracketed name does not count. Each statement must end with a net depth of zero, which a
        // cut inside a parenthesis would break.
        int depth = 0;
        for (const Token& t : Tokenize(s)) {
          if (t.kind != TokenKind::kOperator) continue;
          depth += TokenText(s, t) == "(";
          depth -= TokenText(s, t) == ")";
        }
        EXPECT_EQ(depth, 0) << label << ": " << s.substr(0, 200);
      }
    }
  }
  // Requiring more than twenty routine batches makes sure the whole-body check above actually ran,
  // rather than passing on scripts that hold no routines.
  EXPECT_GT(routines, 20);
}

}  // namespace
