// Cuts a script of statements written one after another without semicolons
// (about 10 MB, 100,000 statements of the usual kinds) and prints the
// throughput of the lexer alone beside the lexer with the cut, and of the
// cut alone over tokens already made.
//
//   bench_statement_cut [STATEMENTS]     (default 100000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sql/lexer.h"
#include "../common/throughput.h"
#include "sql/statements.h"

using namespace dorvan::sql;

using dorvan::bench::Throughput;

namespace {

// Statements with strings, comments, parentheses, CASE ... END, compounds
// and CTEs among them.
std::string StatementText(size_t i) {
  const std::string n = std::to_string(i);
  switch (i % 8) {
    case 0: return "select OrderId, Total from Orders where CustomerId = " + n + " order by OrderDate desc";
    case 1: return "insert into Log (At, Note) values (getdate(), N'row " + n + " -- not a comment; select')";
    case 2: return "update Products set Stock = Stock - 1 where ProductId in (select ProductId from Lines where Id = " +
                   n + ")";
    case 3: return "select case when Stock > " + n + " then 'many' else 'few' end as Level from [Products] p";
    case 4: return "/* totals */ select a from T where a = " + n + " union all select b from U where b < " + n;
    case 5: return "with c as (select CustomerId, count(*) n from Orders group by CustomerId) select * from c where n > " +
                   n;
    case 6: return "insert into Archive (Id, Name) select Id, Name from Customers where Id = " + n + " -- copied";
    default: return "delete from Sessions where LastSeen < '2024-01-01' and UserId = " + n;
  }
}

// Statement i of the script as written: about 100 bytes with the blank line
// before it and a comment after it.
std::string Statement(size_t i) {
  return "\n" + StatementText(i) + " -- step " + std::to_string(i) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const long long count = argc > 1 ? std::atoll(argv[1]) : 100000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: bench_statement_cut [STATEMENTS]\n");
    return 2;
  }
  std::string text;
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) text += Statement(i);

  std::vector<Token> tokens;
  size_t lexed = 0, cutWithLexer = 0, cutAlone = 0;
  const double lexer = Throughput(text.size(), [&] {
    Tokenize(text, tokens);
    return tokens.size();
  }, lexed);
  const double both = Throughput(text.size(), [&] {
    Tokenize(text, tokens);
    return FindStatementCuts(text, tokens).cuts.size();
  }, cutWithLexer);
  Tokenize(text, tokens);
  const double cut = Throughput(text.size(), [&] { return FindStatementCuts(text, tokens).cuts.size(); }, cutAlone);

  std::printf("script: %.1f MB, %lld statements, %zu tokens, %zu cuts\n",
              static_cast<double>(text.size()) / (1024.0 * 1024.0), count, lexed, cutAlone);
  std::printf("%-32s %10.0f MB/s\n", "Tokenize (reused vector)", lexer);
  std::printf("%-32s %10.0f MB/s\n", "Tokenize + FindStatementCuts", both);
  std::printf("%-32s %10.0f MB/s\n", "FindStatementCuts alone", cut);
  // Every statement after the first begins with a cut.
  return cutAlone == static_cast<size_t>(count) - 1 && cutWithLexer == cutAlone ? 0 : 1;
}
