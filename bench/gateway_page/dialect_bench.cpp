// The embedded page's translation of a T-SQL script of about 10 MB (GO
// batches of statements written as SQL Server takes them: INSERT without
// INTO, dbo., hints, IDENTITY tables, SET options, aliases) beside the
// lexer alone and the lexer with the statement cut, in MB/s.
//
//   dialect_bench [BATCHES]     (default 75000, about 10 MB)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/throughput.h"
#include "gateway_page/db/sqlite_dialect.h"
#include "gateway_page/db/tsql_expressions.h"
#include "gateway_page/db/written_text.h"
#include "sql/batches.h"
#include "sql/lexer.h"
#include "sql/statements.h"

using dorvan::bench::Throughput;

namespace {

std::string Batch(size_t i) {
  const std::string n = std::to_string(i);
  switch (i % 5) {
    case 0:
      return "CREATE TABLE [dbo].[T" + n + "]([Id] [int] IDENTITY(1,1) NOT NULL, [Name] [nvarchar](max) NULL,\r\n"
             " CONSTRAINT [PK_T" + n + "] PRIMARY KEY CLUSTERED ([Id] ASC) WITH (PAD_INDEX = OFF) ON [PRIMARY]\r\n"
             ") ON [PRIMARY] TEXTIMAGE_ON [PRIMARY]\r\n";
    case 1:
      return "SET NOCOUNT ON\r\ninsert dbo.Orders (CustomerId, Note, Amount) values (" + n + ", N'order " + n +
             "', $12.50)\r\ninsert Orders values (" + n + ", 'x', 0x0A0B)\r\n";
    case 2:
      return "select Total = o.Amount * 2, c.Name from dbo.Orders o with (nolock) join Customers c on c.Id = "
             "o.CustomerId where o.Id = " + n + " order by 1\r\n";
    case 3:
      return "begin tran\r\nupdate Orders set Amount = Amount + 1 where Id = " + n + "\r\ncommit tran\r\n";
    default:
      return "select top 10 a, b from T where a in (select top 1 a from U order by a) and b like 'x%' -- " + n +
             "\r\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long long count = argc > 1 ? std::atoll(argv[1]) : 75000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: dialect_bench [BATCHES]\n");
    return 2;
  }
  std::string script;
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) script += Batch(i) + "GO\r\n";

  std::vector<dorvan::sql::Token> tokens;
  size_t lexed = 0, cut = 0, translated = 0;
  const double lexer = Throughput(script.size(), [&] {
    dorvan::sql::Tokenize(script, tokens);
    return tokens.size();
  }, lexed);
  const double lexerCut = Throughput(script.size(), [&] {
    dorvan::sql::Tokenize(script, tokens);
    return dorvan::sql::FindStatementCuts(script, tokens).cuts.size();
  }, cut);
  // As the page runs a script: batch by batch, each translated (written
  // texts kept, expressions, statements).
  const double translation = Throughput(script.size(), [&] {
    size_t bytes = 0;
    for (const auto& b : dorvan::sql::SplitBatches(script)) {
      const std::string_view batch = std::string_view(script).substr(b.begin, b.end - b.begin);
      bytes += dorvan::gateway::RewriteSqlServerDialect(
                   dorvan::gateway::RewriteTsqlExpressions(dorvan::gateway::KeepWrittenText(batch)))
                   .size();
    }
    return bytes;
  }, translated);

  std::printf("script: %.1f MB, %lld batches, %zu tokens\n", static_cast<double>(script.size()) / (1024.0 * 1024.0),
              count, lexed);
  std::printf("%-36s %10.0f MB/s\n", "Tokenize", lexer);
  std::printf("%-36s %10.0f MB/s\n", "Tokenize + FindStatementCuts", lexerCut);
  std::printf("%-36s %10.0f MB/s\n", "SplitBatches + whole translation", translation);
  return translated > 0 ? 0 : 1;
}
