#include "gateway_page/db/sqlite_dialect.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <map>
#include <random>
#include <vector>

#include "sql/lexer.h"
#include "sql/statements.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

using sql::Token;
using sql::TokenKind;

constexpr std::string_view kAlterSavepoint = "dorvan_alter";

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (sql::EqualsNoCase(word, w)) return true;
  return false;
}

// Words a rewrite in context starts from (DialectRewrite); without them a
// text needs only the token by token changes of AppendToken.
bool IsContextWord(std::string_view text) {
  return text.size() >= 3 && text.size() <= 15 &&
         IsOneOf(text, {"top", "identity_insert", "isnull", "left", "right", "alter", "union", "except", "intersect",
                        "raiserror"});
}

// [a]]b] in SQLite's terms: its brackets know no escape, so such a name
// becomes "a]b". Empty for a name that needs nothing.
std::string SqliteBracketName(std::string_view s, const Token& t) {
  std::string_view text = sql::TokenText(s, t);
  if (text.find("]]") == std::string_view::npos || !sql::IsTerminated(s, t)) return {};
  std::string out = "\"";
  for (char c : sql::Unquote(text)) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A token as SQLite reads it: N'...' loses its N, [a]]b] becomes "a]b";
// anything else is copied.
void AppendToken(std::string_view s, const Token& t, std::string& out) {
  std::string_view text = sql::TokenText(s, t);
  if (t.kind == TokenKind::kNString) {
    out.append(text.substr(1));
    return;
  }
  if (t.kind == TokenKind::kBracketName && text.find("]]") != std::string_view::npos) {
    std::string name = SqliteBracketName(s, t);
    if (!name.empty()) {
      out += name;
      return;
    }
  }
  out.append(text);
}

// One rewrite of a text: its tokens and the edits the rewrites ask for, each
// rewrite one function. Edits are sparse: a replacement for a token (the
// changes of AppendToken need none), and text put before a token, where what closes a part goes before what opens the
// next one, inner closings before outer ones.
class DialectRewrite {
 public:
  explicit DialectRewrite(std::string_view s)
      : s_(s), toks_(sql::Tokenize(s)), n_(toks_.size()), cuts_(sql::FindStatementCuts(s_, toks_).cuts) {}

  std::string Run() {
    for (size_t k = 0; k < n_; ++k) {
      switch (toks_[k].kind) {
        case TokenKind::kOperator:
          if (IsOp(k, "(")) CompoundArmInParentheses(k);
          break;
        case TokenKind::kWord: k = Word(k); break;
        default: break;
      }
    }
    SeparateStatements();
    return Render();
  }

 private:
  std::string_view Text(size_t k) const { return sql::TokenText(s_, toks_[k]); }
  bool IsWord(size_t k, std::string_view w) const { return k < n_ && sql::IsKeyword(s_, toks_[k], w); }
  bool IsOp(size_t k, std::string_view op) const {
    return k < n_ && toks_[k].kind == TokenKind::kOperator && Text(k) == op;
  }
  bool IsCompoundWord(size_t k) const { return IsWord(k, "union") || IsWord(k, "except") || IsWord(k, "intersect"); }
  size_t Next(size_t k) const { return sql::SkipTrivia(toks_, k + 1); }
  size_t Prev(size_t k) const { return sql::SkipTriviaBack(toks_, k); }
  // Where text "at the end" of a part that stops before token `end` goes:
  // after its last meaningful token, before trailing blanks and comments (a
  // line comment would swallow it).
  size_t AfterLastMeaningful(size_t end) const {
    while (end > 0 && sql::IsTrivia(toks_[end - 1].kind)) --end;
    return end;
  }

  // A statement begins at k that no ";" separates from the one before.
  bool IsCut(size_t k) const { return std::binary_search(cuts_.begin(), cuts_.end(), k); }

  // Statements written one after another get the ";" SQLite needs between
  // them, after the last meaningful token of the one before (after what the
  // rewrites close there).
  void SeparateStatements() {
    for (size_t cut : cuts_) Open(AfterLastMeaningful(cut), ";");
  }

  void Replace(size_t k, std::string text) { replace_[k] = std::move(text); }
  void Drop(size_t k) { replace_[k].clear(); }
  void Open(size_t at, std::string_view text) { before_[at] += text; }
  void Close(size_t at, std::string_view text) { before_[at].insert(0, text); }

  size_t Word(size_t k) {
    if (IsWord(k, "isnull") || IsWord(k, "left") || IsWord(k, "right")) FunctionName(k);
    else if (IsWord(k, "set")) return IdentityInsert(k);
    else if (IsWord(k, "select")) return Top(k);
    else if (IsWord(k, "alter")) AlterViewOrTrigger(k);
    else if (IsWord(k, "if")) return RowCountCheck(k);
    return k;
  }

  // "if @@rowcount <op> <n> raiserror(<message>, ...)", the check written
  // after a statement that must change a given number of rows, becomes
  // "; select sqlserver_raiserror(<message>) where changes() <op> <n>":
  // changes() is the last INSERT, UPDATE or DELETE's count, as @@rowcount.
  size_t RowCountCheck(size_t k) {
    size_t v = Next(k);
    if (v >= n_ || toks_[v].kind != TokenKind::kVariable || !sql::EqualsNoCase(Text(v), "@@rowcount")) return k;
    std::string condition;
    size_t r = Next(v);
    for (; r < n_ && !IsWord(r, "raiserror"); r = Next(r)) {
      if (toks_[r].kind != TokenKind::kOperator && toks_[r].kind != TokenKind::kNumber) return k;
      condition += " " + std::string(Text(r));
    }
    size_t open = Next(r), message = Next(open);
    if (condition.empty() || !IsOp(open, "(") || message >= n_ ||
        (toks_[message].kind != TokenKind::kString && toks_[message].kind != TokenKind::kNString))
      return k;
    int depth = 0;
    size_t end = open;
    for (; end < n_; ++end) {
      if (IsOp(end, "(")) ++depth;
      else if (IsOp(end, ")") && --depth == 0) break;
    }
    if (end >= n_) return k;
    std::string text;
    AppendToken(s_, toks_[message], text);
    size_t p = Prev(k);
    const bool separated = p == n_ || IsOp(p, ";") || toks_[p].kind == TokenKind::kGo;
    Replace(k, std::string(separated ? "" : "; ") + "select sqlserver_raiserror(" + text + ") where changes()" + condition);
    for (size_t d = k + 1; d <= end; ++d) Drop(d);
    return end;
  }

  // Function names SQLite reads as keywords: isnull (an operator), left and
  // right (joins).
  void FunctionName(size_t k) {
    if (!IsOp(Next(k), "(")) return;
    Replace(k, IsWord(k, "isnull") ? "ifnull" : IsWord(k, "left") ? "sqlserver_left" : "sqlserver_right");
  }

  // "set identity_insert <table> on|off" goes: SQLite takes explicit key
  // values anyway. An empty statement is left.
  size_t IdentityInsert(size_t k) {
    size_t a = Next(k);
    if (!IsWord(a, "identity_insert")) return k;
    size_t b = Next(a);
    bool sawName = false;
    while (b < n_) {
      TokenKind kind = toks_[b].kind;
      bool namePart = (kind == TokenKind::kWord && !IsWord(b, "on") && !IsWord(b, "off")) ||
                      kind == TokenKind::kBracketName || kind == TokenKind::kQuotedName ||
                      kind == TokenKind::kBacktickName || kind == TokenKind::kTempName || IsOp(b, ".");
      if (!namePart) break;
      sawName = true;
      b = Next(b);
    }
    if (!sawName || !(IsWord(b, "on") || IsWord(b, "off"))) return k;
    for (size_t d = k; d <= b; ++d) Drop(d);
    return b;
  }

  // "select [distinct|all] top n" / "top (n)": the TOP goes and a LIMIT
  // closes the select.
  size_t Top(size_t k) {
    size_t t = Next(k);
    if (IsWord(t, "distinct") || IsWord(t, "all")) t = Next(t);
    if (!IsWord(t, "top")) return k;
    size_t v = Next(t), last = v;
    std::string_view count;
    if (v < n_ && toks_[v].kind == TokenKind::kNumber) {
      count = Text(v);
    } else if (IsOp(v, "(")) {
      size_t num = Next(v), close = Next(num);
      if (num < n_ && toks_[num].kind == TokenKind::kNumber && IsOp(close, ")")) {
        count = Text(num);
        last = close;
      }
    }
    if (count.empty() || !IsDigits(count)) return k;
    size_t after = Next(last);
    if (IsWord(after, "percent") || IsWord(after, "with")) return k;  // not ours to guess
    for (size_t d = t; d <= last; ++d) Drop(d);
    if (last + 1 < n_ && toks_[last + 1].kind == TokenKind::kSpace) Drop(last + 1);
    Limit(k, last + 1, count);
    return last;
  }

  struct Arm {
    size_t end;       // the token that ends the select: ")", ";", UNION..., a next statement, GO, or n_
    size_t orderBy;   // its ORDER BY at its own level, or n_
    bool compoundAfter;
  };

  // Reads a select from token `from` on, at its own level of parentheses.
  Arm ScanArm(size_t from) const {
    Arm arm{n_, n_, false};
    int depth = 0, cases = 0;
    size_t d = from;
    for (; d < n_; ++d) {
      const TokenKind kind = toks_[d].kind;
      if (kind == TokenKind::kGo || IsCut(d)) break;
      if (kind == TokenKind::kOperator) {
        if (IsOp(d, "(")) ++depth;
        else if (IsOp(d, ")") && depth-- == 0) break;
        else if (IsOp(d, ";") && depth == 0) break;
        continue;
      }
      if (kind != TokenKind::kWord || depth > 0) continue;
      if (IsWord(d, "case")) {
        ++cases;
      } else if (IsWord(d, "end") && cases > 0) {
        --cases;
      } else if (IsWord(d, "order") && IsWord(Next(d), "by")) {
        if (arm.orderBy == n_) arm.orderBy = d;
      } else if (IsCompoundWord(d)) {
        arm.compoundAfter = true;
        break;
      } else if (cases == 0 && StartsStatement(d)) {
        break;
      }
    }
    arm.end = d;
    return arm;
  }

  // Words that begin a statement (all reserved, so never a bare name).
  bool StartsStatement(size_t d) const {
    return IsOneOf(Text(d), {"select", "insert", "update", "delete", "create", "alter", "drop", "exec", "execute",
                             "declare", "set", "print", "if", "else", "while", "begin", "end", "commit", "rollback",
                             "truncate", "use", "return", "merge"});
  }

  // Token k stands right after UNION [ALL], EXCEPT or INTERSECT.
  bool AfterCompoundWord(size_t k) const {
    size_t p = Prev(k);
    if (IsWord(p, "all") || IsWord(p, "distinct")) p = Prev(p);
    return IsCompoundWord(p);
  }

  // The LIMIT of the select at token `select` whose TOP ends before `from`.
  // A lone select takes it at its end, after its ORDER BY. SQLite would apply
  // it to a whole compound select, so an arm of one becomes a subquery with
  // its own LIMIT; the last arm ends before the compound's ORDER BY.
  void Limit(size_t select, size_t from, std::string_view count) {
    Arm arm = ScanArm(from);
    std::string limit = " limit " + std::string(count);
    if (!arm.compoundAfter && !AfterCompoundWord(select)) {
      Close(AfterLastMeaningful(arm.end), limit);
      return;
    }
    size_t end = arm.compoundAfter ? arm.end : std::min(arm.orderBy, arm.end);
    Open(select, "select * from (");
    Close(AfterLastMeaningful(end), limit + ")");
  }

  size_t Matching(size_t open) const { return sql::MatchingParen(s_, toks_, open); }

  // "(select ...) union (select ...)": SQLite takes no parenthesised arm, but
  // takes it as a subquery.
  void CompoundArmInParentheses(size_t k) {
    if (!IsWord(Next(k), "select")) return;
    size_t p = Prev(k);
    bool arm = AfterCompoundWord(k);
    if (!arm && (p == n_ || IsOp(p, ";") || IsOp(p, "(") || toks_[p].kind == TokenKind::kGo)) {
      size_t close = Matching(k);
      arm = close < n_ && IsCompoundWord(Next(close));
    }
    if (arm) Open(k, "select * from ");
  }

  // The name after ALTER VIEW / TRIGGER, parts joined by "."; empty when none.
  std::string ObjectName(size_t first, size_t& last) const {
    std::string name;
    for (size_t d = first; d < n_;) {
      TokenKind kind = toks_[d].kind;
      if (kind != TokenKind::kWord && kind != TokenKind::kBracketName && kind != TokenKind::kQuotedName &&
          kind != TokenKind::kBacktickName)
        break;
      std::string bracket = kind == TokenKind::kBracketName ? SqliteBracketName(s_, toks_[d]) : std::string();
      name += bracket.empty() ? std::string(Text(d)) : bracket;
      last = d;
      if (!IsOp(Next(d), ".")) break;
      name += ".";
      d = Next(Next(d));
    }
    return name;
  }

  // The end of a statement: ";" at its level, GO, the next statement, or the
  // end of the text.
  size_t StatementEnd(size_t from) const {
    int depth = 0;
    for (size_t d = from; d < n_; ++d) {
      if (toks_[d].kind == TokenKind::kGo || IsCut(d)) return d;
      if (IsOp(d, "(")) ++depth;
      else if (IsOp(d, ")")) --depth;
      else if (IsOp(d, ";") && depth <= 0) return d;
    }
    return n_;
  }

  // The end of a CREATE TRIGGER: just after the END of its BEGIN (CASE ...
  // END inside counted).
  size_t TriggerEnd(size_t from) const {
    const size_t statementEnd = StatementEnd(from);
    size_t begin = from;
    while (begin < statementEnd && !IsWord(begin, "begin")) ++begin;
    if (begin == statementEnd) return statementEnd;
    int depth = 0;
    for (size_t d = begin; d < n_; ++d) {
      if (IsWord(d, "begin") || IsWord(d, "case")) ++depth;
      else if (IsWord(d, "end") && --depth == 0) return d + 1;
    }
    return n_;
  }

  // ALTER VIEW / ALTER TRIGGER at the start of a statement: SQLite has
  // neither, so a drop and a create under one savepoint. When a statement
  // of the pair fails, the connection rolls the savepoint back
  // (AlterRollbackGuard) and the old object stays. A view must also compile:
  // SQLite itself checks a view's names only when it is used.
  void AlterViewOrTrigger(size_t k) {
    size_t p = Prev(k);
    if (p != n_ && !IsOp(p, ";") && toks_[p].kind != TokenKind::kGo && !IsCut(k)) return;
    size_t kind = Next(k);
    const bool view = IsWord(kind, "view");
    if (!view && !IsWord(kind, "trigger")) return;
    size_t last = n_;
    std::string name = ObjectName(Next(kind), last);
    if (name.empty()) return;
    const std::string savepoint(kAlterSavepoint);
    Replace(k, "savepoint " + savepoint + "; drop " + std::string(Text(kind)) + " " + name + "; create");
    std::string close = "; ";
    if (view)
      close += "create temp table " + savepoint + "_check as select * from " + name + " where 0; drop table temp." +
               savepoint + "_check; ";
    close += "release " + savepoint;
    Close(AfterLastMeaningful(view ? StatementEnd(last + 1) : TriggerEnd(last + 1)), close);
  }

  std::string Render() const {
    std::string out;
    out.reserve(s_.size() + 64);
    auto r = replace_.begin();
    auto b = before_.begin();
    for (size_t k = 0; k <= n_; ++k) {
      if (b != before_.end() && b->first == k) out += (b++)->second;
      if (k == n_) break;
      if (r != replace_.end() && r->first == k) out += (r++)->second;
      else AppendToken(s_, toks_[k], out);
    }
    return out;
  }

  std::string_view s_;
  std::vector<Token> toks_;
  size_t n_;
  std::vector<size_t> cuts_;  // sql::FindStatementCuts
  std::map<size_t, std::string> replace_, before_;
};

}  // namespace

std::string RewriteSqlServerDialect(std::string_view s) {
  // One pass token by token; only a text with a word of a rewrite in
  // context, or a word that may begin a statement where no ";" ended the one
  // before, is read again as a whole.
  // Unchanged text goes over in runs up to the next token that changes.
  std::string out;
  out.reserve(s.size());
  size_t copied = 0;
  sql::Lexer lx(s);
  Token t;
  bool statementStart = true;  // only blanks, comments, ";" and GO so far since the last statement
  while (lx.Next(t)) {
    if (sql::IsTrivia(t.kind)) continue;
    const bool atStart = statementStart;
    statementStart = t.kind == TokenKind::kGo || (t.kind == TokenKind::kOperator && sql::TokenText(s, t) == ";");
    switch (t.kind) {
      case TokenKind::kWord: {
        const std::string_view word = sql::TokenText(s, t);
        // SET begins a statement only as "set identity_insert", a context word.
        if (IsContextWord(word) || (!atStart && sql::MayBeginStatement(word) && !sql::EqualsNoCase(word, "set")))
          return DialectRewrite(s).Run();
        continue;
      }
      case TokenKind::kNString:
      case TokenKind::kBracketName:
        out.append(s.substr(copied, t.begin - copied));
        AppendToken(s, t, out);
        copied = t.end;
        continue;
      default:
        continue;
    }
  }
  out.append(s.substr(copied));
  return out;
}

void UndoUnfinishedAlter(sqlite3* db) {
  // Fails harmlessly ("no such savepoint") when no ALTER is under way.
  const std::string sql = "rollback to " + std::string(kAlterSavepoint) + "; release " + std::string(kAlterSavepoint);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace dorvan::gateway
