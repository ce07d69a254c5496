// Where a batch holds one statement after another. SQL Server reads a batch
// of statements written one after another without semicolons; other engines
// need a ";" between them. The cut falls before a word that can only begin a
// statement (select, insert, update, delete, a CTE's with, create, alter and
// drop of an object, begin/commit/rollback of a transaction, truncate table,
// set of an option, print, raiserror, declare, use, exec[ute]), at nesting
// level 0 and outside every BEGIN ... END
// and CASE ... END, and never where the word continues the statement before
// it: a select after UNION / EXCEPT / INTERSECT [ALL], after "insert into t
// (...)", after AS, after a CTE's definitions; an exec[ute] after "insert
// into t"; an insert, update or delete
// after ON, FOR, OF, THEN or OR; anything inside a trigger before the end of
// its body, or inside a procedure, a function or an IF / WHILE, which run to
// the end of the batch.
//
// Strings, comments and names are the lexer's tokens, so nothing is cut
// inside them. A text that is not balanced (a parenthesis, a CASE or BEGIN
// without its END, a string or comment left open) is not cut at all.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "sql/lexer.h"

namespace dorvan::sql {

struct StatementCuts {
  // Tokens that begin a statement after one that no ";" ends: where a ";"
  // must go for an engine that needs one. In order.
  std::vector<size_t> cuts;
  // The ";" tokens that end a statement (one inside a trigger's body does not).
  std::vector<size_t> ends;
};

// The cuts of a batch's tokens (as Tokenize gives them). A GO token ends the
// statement before it too.
StatementCuts FindStatementCuts(std::string_view text, const std::vector<Token>& tokens);

// A word that may begin a statement by the rules above: a quick test before
// a text is read as a whole.
bool MayBeginStatement(std::string_view word);

// The statements of a batch, each from its first to its last token that is
// no blank or comment (an ending ";" included). Empty statements are left out.
std::vector<std::string_view> SplitStatements(std::string_view text);

}  // namespace dorvan::sql
