// Rewrites a script of about 10 MB of statements full of T-SQL expressions
// (operators, CAST / CONVERT, date parts) into calls SQLite runs, and prints
// its throughput beside the lexer alone and beside the statement rewrite
// that follows it on the embedded page; then the whole road of a text to
// SQLite (the nesting check, the written texts, both rewrites) on a tenth
// of the script and on all of it: the ratio of the two times is 10 when
// the time grows in proportion to the text.
//
//   bench_expression_rewrite [STATEMENTS]     (default 100000)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/throughput.h"
#include "gateway_page/db/sqlite_dialect.h"
#include "gateway_page/db/tsql_expressions.h"
#include "gateway_page/db/written_text.h"
#include "sql/lexer.h"

using dorvan::bench::Throughput;

namespace {

std::string StatementText(size_t i) {
  const std::string n = std::to_string(i);
  switch (i % 6) {
    case 0:
      return "select FirstName + ' ' + LastName as Name, Price * Qty * (1 - Discount) / 100 from People where Id = " +
             n;
    case 1:
      return "update Stock set Level = Level - " + n + " * 2, Note = N'row ' + cast(" + n + " as varchar(10))";
    case 2:
      return "select convert(varchar(10), OrderDate, 103), datediff(day, OrderDate, getdate()) from Orders where Id "
             "= " +
             n;
    case 3:
      return "insert into Log (At, Note) values (dateadd(hh, -" + n + ", getdate()), 'a + b -- not an operator')";
    case 4:
      return "select case when Total > " + n + " then Total % 7 else -Total end + 1 as x from [Sales] s -- " + n;
    default:
      return "delete from Sessions where LastSeen < '2024-01-01' and UserId = " + n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long long count = argc > 1 ? std::atoll(argv[1]) : 100000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: bench_expression_rewrite [STATEMENTS]\n");
    return 2;
  }
  std::string text;
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) text += "\n" + StatementText(i) + "\n";

  std::vector<dorvan::sql::Token> tokens;
  size_t lexed = 0, rewritten = 0, both = 0;
  const double lexer = Throughput(
      text.size(),
      [&] {
        dorvan::sql::Tokenize(text, tokens);
        return tokens.size();
      },
      lexed);
  const double expressions = Throughput(
      text.size(), [&] { return dorvan::gateway::RewriteTsqlExpressions(text).size(); }, rewritten);
  const double whole = Throughput(
      text.size(),
      [&] { return dorvan::gateway::RewriteSqlServerDialect(dorvan::gateway::RewriteTsqlExpressions(text)).size(); },
      both);

  std::printf("script: %.1f MB, %lld statements, %zu tokens, %zu bytes rewritten\n",
              static_cast<double>(text.size()) / (1024.0 * 1024.0), count, lexed, rewritten);
  std::printf("%-40s %10.0f MB/s\n", "Tokenize (reused vector)", lexer);
  std::printf("%-40s %10.0f MB/s\n", "RewriteTsqlExpressions", expressions);
  std::printf("%-40s %10.0f MB/s\n", "RewriteTsqlExpressions + dialect", whole);

  auto road = [](const std::string& script) {
    dorvan::gateway::CheckNesting(script);
    return dorvan::gateway::RewriteSqlServerDialect(
               dorvan::gateway::RewriteTsqlExpressions(dorvan::gateway::KeepWrittenText(script)))
        .size();
  };
  const std::string tenth = text.substr(0, text.find('\n', text.size() / 10) + 1);
  size_t small = 0, large = 0;
  const double tenthSpeed = Throughput(tenth.size(), [&] { return road(tenth); }, small);
  const double wholeSpeed = Throughput(text.size(), [&] { return road(text); }, large);
  const double ratio = (static_cast<double>(text.size()) / wholeSpeed) / (static_cast<double>(tenth.size()) / tenthSpeed);
  std::printf("%-40s %10.0f MB/s (%.1f MB)\n", "whole road to SQLite, a tenth", tenthSpeed,
              static_cast<double>(tenth.size()) / (1024.0 * 1024.0));
  std::printf("%-40s %10.0f MB/s (%.1f MB)\n", "whole road to SQLite, all", wholeSpeed,
              static_cast<double>(text.size()) / (1024.0 * 1024.0));
  std::printf("%-40s %10.1f (linear: %.1f)\n", "time ratio, all / a tenth", ratio,
              static_cast<double>(text.size()) / static_cast<double>(tenth.size()));
  return rewritten > text.size() && both > 0 ? 0 : 1;
}
