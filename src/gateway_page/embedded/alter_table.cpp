/*
 * Runs the ALTER TABLE forms that need a table rebuild: dropping a table constraint, changing a
 * column's type, adding a default, and adding a primary key, foreign key, unique or check
 * constraint. Statement wraps the tokens of one statement. EmbeddedAlterTableStatement matches a
 * form, collects the table, column and expression, passes any expression through
 * RewriteSqlServerDialect, checks that the table exists, and then gives EmbeddedRebuildTable one
 * edit of the table definition, throwing on failure. A form it does not match returns false before
 * the database is touched.
 */
#include "gateway_page/embedded/alter_table.h"

#include <string>
#include <vector>

#include "gateway_page/db/sqlite_dialect.h"
#include "gateway_page/db/connection.h"
#include "gateway_page/request/gateway_page.h"
#include "gateway_page/embedded/catalog.h"
#include "gateway_page/embedded/table_rebuild.h"
#include "sql/lexer.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

using sql::Token;
using sql::TokenKind;

// The token predicates (IsWord, IsOp, IsName) treat an index at or past the end as no match, so
// callers can test what Next returns without checking bounds first.
class Statement {
 public:
  explicit Statement(std::string_view s) : s_(s), toks_(sql::Tokenize(s)), n_(toks_.size()) {}

  size_t First() const { return sql::SkipTrivia(toks_, 0); }
  size_t Next(size_t k) const { return sql::SkipTrivia(toks_, k + 1); }
  bool IsWord(size_t k, std::string_view w) const { return k < n_ && sql::IsKeyword(s_, toks_[k], w); }
  bool IsOp(size_t k, std::string_view op) const {
    return k < n_ && toks_[k].kind == TokenKind::kOperator && sql::TokenText(s_, toks_[k]) == op;
  }
  bool IsName(size_t k) const {
    if (k >= n_) return false;
    const TokenKind kind = toks_[k].kind;
    return kind == TokenKind::kWord || kind == TokenKind::kBracketName || kind == TokenKind::kQuotedName ||
           kind == TokenKind::kBacktickName;
  }
  // A bare word comes back as written; a bracketed, quoted or backtick name goes through
  // sql::Unquote. The caller must have checked IsName, because k is not bounds-checked here.
  std::string Name(size_t k) const {
    const std::string_view text = sql::TokenText(s_, toks_[k]);
    return toks_[k].kind == TokenKind::kWord ? std::string(text) : sql::Unquote(text);
  }
  // A name, "dbo." left out, another schema's written "schema.name"; `k`
  // moves to its last part.
  std::string QualifiedName(size_t& k) const {
    std::string name;
    while (IsName(k)) {
      const std::string part = Name(k);
      // A "dbo" part is dropped only when another name follows it. So "dbo.t" and "[dbo].[t]" give
      // "t", "s.t" stays "s.t", and a lone "dbo" stays "dbo".
      const bool more = IsOp(Next(k), ".") && IsName(Next(Next(k)));
      if (!(more && IEquals(part, "dbo"))) name += (name.empty() ? "" : ".") + part;
      if (!more) break;
      k = Next(Next(k));
    }
    return name;
  }
  // The text from token k to the end, without a closing ";".
  std::string Rest(size_t k) const {
    // Only trailing semicolons and blanks are cut, so "int not null ;" gives "int not null". A ";"
    // inside the text stays.
    if (k >= n_) return {};
    std::string_view rest = s_.substr(toks_[k].begin);
    while (!rest.empty() && (rest.back() == ';' || rest.back() == ' ' || rest.back() == '\t' ||
                             rest.back() == '\r' || rest.back() == '\n'))
      rest.remove_suffix(1);
    return std::string(rest);
  }
  size_t Size() const { return n_; }

 private:
  std::string_view s_;
  std::vector<Token> toks_;
  size_t n_;
};

}  // namespace

bool EmbeddedAlterTableStatement(GatewayPage& page, std::string_view text) {
  Statement st(text);
  size_t k = st.First();
  if (!st.IsWord(k, "alter") || !st.IsWord(st.Next(k), "table")) return false;
  // k is at the table name's first part. QualifiedName leaves it on the last part, so the next
  // Next(k) reaches the action word.
  k = st.Next(st.Next(k));
  const std::string table = st.QualifiedName(k);
  if (table.empty()) return false;
  // A missing table fails the batch alone (SQL Server's message), not the request.
  auto missing = [&] {
    if (!EmbeddedFindObject(page, table, "table"))
      throw DbError("Cannot find the object \"" + table + "\" because it does not exist or you do not have "
                    "permissions.");
  };
  k = st.Next(k);
  // WITH CHECK or WITH NOCHECK is skipped and changes nothing that follows.
  if (st.IsWord(k, "with") && (st.IsWord(st.Next(k), "check") || st.IsWord(st.Next(k), "nocheck")))
    k = st.Next(st.Next(k));
  if (st.IsWord(k, "drop") && st.IsWord(st.Next(k), "constraint")) {
    size_t c = st.Next(st.Next(k));
    // IF EXISTS is skipped, but the rebuild below still throws when the table has no such
    // constraint.
    if (st.IsWord(c, "if") && st.IsWord(st.Next(c), "exists")) c = st.Next(st.Next(c));
    if (!st.IsName(c)) return false;
    const std::string name = st.Name(c);
    // The table's existence is checked only once a form has matched, so an unmatched statement
    // returns false rather than raising SQL Server's error.
    missing();
    EmbeddedRebuildTable(page, table, [&](sqlite_rebuild::TableDefinition& def) {
      if (!def.DropConstraint(name))
        throw sqlite_rebuild::RebuildError("table [" + table + "] has no constraint " + name +
                                           " (only table constraints can be dropped here)");
    }, RebuildFailure::kThrow);
    return true;
  }
  if (st.IsWord(k, "alter") && st.IsWord(st.Next(k), "column")) {
    const size_t c = st.Next(st.Next(k));
    if (!st.IsName(c)) return false;
    const std::string column = st.Name(c);
    // The new type is everything after the column name, rewritten by the bridge. For example,
    // "alter column c nvarchar(10) not null" passes "nvarchar(10) not null".
    const std::string type = RewriteSqlServerDialect(st.Rest(st.Next(c)));
    missing();
    EmbeddedRebuildTable(page, table, [&](sqlite_rebuild::TableDefinition& def) { def.ChangeType(column, Trim(type)); },
                   RebuildFailure::kThrow);
    return true;
  }
  if (!st.IsWord(k, "add")) return false;
  size_t what = st.Next(k);
  std::string constraintName;
  if (st.IsWord(what, "constraint")) {
    if (!st.IsName(st.Next(what))) return false;
    constraintName = st.Name(st.Next(what));
    what = st.Next(st.Next(what));
  }
  if (st.IsWord(what, "default")) {
    // DEFAULT <expression> FOR <column>: the expression is what stands
    // before the last FOR.
    size_t forAt = st.Size(), d = st.Next(what);
    // The last FOR that is followed by a name wins. In "default 0 for c", forAt is the FOR, all is
    // "0 for c", tail is "for c", and the expression is "0".
    for (; d < st.Size(); d = st.Next(d))
      if (st.IsWord(d, "for") && st.IsName(st.Next(d))) forAt = d;
    if (forAt >= st.Size()) return false;
    const std::string all = st.Rest(st.Next(what));
    const std::string tail = st.Rest(forAt);
    // Both strings come from Rest with the same trailing trim, so tail is a suffix of all and
    // cutting its length leaves the text before FOR.
    const std::string expression = Trim(all.substr(0, all.size() - tail.size()));
    const std::string column = st.Name(st.Next(forAt));
    const std::string sqlite = Trim(RewriteSqlServerDialect(expression));
    missing();
    EmbeddedRebuildTable(page, table,
                   [&](sqlite_rebuild::TableDefinition& def) { def.SetDefault(column, sqlite); }, RebuildFailure::kThrow);
    return true;
  }
  // PRIMARY and FOREIGN need KEY next to them; UNIQUE and CHECK are accepted alone.
  const bool key = (st.IsWord(what, "primary") || st.IsWord(what, "foreign")) && st.IsWord(st.Next(what), "key");
  if (!key && !st.IsWord(what, "unique") && !st.IsWord(what, "check")) return false;
  // The constraint as SQL Server writes it, through the bridge (CLUSTERED,
  // ON [PRIMARY], index options and dbo. go).
  const std::string constraint =
      Trim(RewriteSqlServerDialect((constraintName.empty() ? std::string() : "CONSTRAINT [" + ReplaceAll(constraintName, "]", "]]") + "] ") +
                                   st.Rest(what)));
  missing();
  EmbeddedRebuildTable(page, table, [&](sqlite_rebuild::TableDefinition& def) { def.AddConstraint(constraint); },
                 RebuildFailure::kThrow);
  return true;
}

}  // namespace dorvan::gateway
