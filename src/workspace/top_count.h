// "Top 10" and "count (*)": a prepared statement made from the selection (a
// table name or a SELECT statement). The statement is handed to the
// execution as its argument; nothing is kept for a later run.
#pragma once

#include <string>
#include <string_view>

namespace dorvan {

enum class TTopCountKind { Top10, Count };

struct TTopCountResult {
  std::string Sql;    // the statement to run; empty when refused
  std::string Alert;  // why it was refused
};

// A source without "select" (any case) is a table name: bracketed when it
// holds a blank, then "select * from" it. In the statement, what stands
// between the first SELECT and the first FROM outside parentheses, strings
// and comments becomes " top 10 * " or " count(*) "; for a count, the text
// from the first ORDER BY on is cut. Keywords are found in any case.
TTopCountResult BuildTopCountStatement(std::string_view source, TTopCountKind kind);

}  // namespace dorvan
