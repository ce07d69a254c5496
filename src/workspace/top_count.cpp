/*
 * Builds the Top 10 or count statement from a selection. Text without a select keyword is treated
 * as a table name and turned into a select * from statement. The tokens are then walked at
 * parenthesis depth zero to find the first SELECT, the first FROM after it and the first ORDER BY
 * after that. Everything between SELECT and FROM is replaced, and the text from FROM on is copied.
 */
#include "workspace/top_count.h"

#include <vector>

#include "sql/lexer.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Depth is not tracked here, so a select inside a subquery also makes the text count as a
// statement.
bool HasSelectWord(std::string_view text) {
  for (const sql::Token& t : sql::Tokenize(text))
    if (sql::IsKeyword(text, t, "select")) return true;
  return false;
}

}  // namespace

TTopCountResult BuildTopCountStatement(std::string_view source, TTopCountKind kind) {
  TTopCountResult result;
  std::string text = Trim(source);
  if (text.empty()) {
    result.Alert = "Select a table name or a SELECT statement first";
    return result;
  }
  if (!HasSelectWord(text)) {
    // A name with a blank is bracketed unless it already starts with a bracket: my table becomes
    // [my table].
    if (Contains(text, " ") && !StartsWith(text, "[")) text = "[" + text + "]";
    text = "select * from " + text;
  }
  const std::vector<sql::Token> tokens = sql::Tokenize(text);
  const sql::Token* select = nullptr;
  const sql::Token* from = nullptr;
  const sql::Token* orderBy = nullptr;
  int depth = 0;
  // depth counts open parentheses, so in select (select x from y) from t only the outer select and
  // the last from are taken.
  for (size_t i = 0; i < tokens.size(); ++i) {
    const sql::Token& t = tokens[i];
    const std::string_view s = sql::TokenText(text, t);
    if (t.kind == sql::TokenKind::kOperator && s == "(") ++depth;
    if (t.kind == sql::TokenKind::kOperator && s == ")") --depth;
    if (depth != 0 || t.kind != sql::TokenKind::kWord) continue;
    if (!select) {
      if (sql::IsKeyword(text, t, "select")) select = &t;
    } else if (!from) {
      if (sql::IsKeyword(text, t, "from")) from = &t;
    } else if (!orderBy && sql::IsKeyword(text, t, "order")) {
      const size_t next = sql::SkipTrivia(tokens, i + 1);
      if (next < tokens.size() && sql::IsKeyword(text, tokens[next], "by")) orderBy = &t;
    }
  }
  if (!select || !from) {
    result.Alert = "p1 or p2 = 0";
    return result;
  }
  const std::string replacement = kind == TTopCountKind::Top10 ? " top 10 * " : " count(*) ";
  // For a count, the tail stops at ORDER BY. For example, select a from t order by a becomes
  // select plus two blanks, count(*), two blanks and from t, with the trailing blank trimmed. Top
  // 10 keeps the ordering.
  const size_t tailEnd = kind == TTopCountKind::Count && orderBy ? orderBy->begin : text.size();
  std::string sql = text.substr(0, select->end) + " " + replacement + " " +
                    text.substr(from->begin, tailEnd - from->begin);
  result.Sql = Trim(sql);
  return result;
}

}  // namespace dorvan
