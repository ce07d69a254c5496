#include "gateway_page/db/sqlite_dialect.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <map>
#include <random>
#include <vector>

#include "gateway_page/db/connection.h"
#include "gateway_page/db/sqlite_collation.h"
#include "gateway_page/db/tsql_functions.h"
#include "gateway_page/db/tsql_statements.h"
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
  return text.size() >= 3 && text.size() <= 27 &&
         IsOneOf(text, {"top", "identity_insert", "isnull", "left", "right", "alter", "union", "except", "intersect",
                        "raiserror", "tran", "transaction", "commit", "rollback", "insert", "dbo", "clustered",
                        "nonclustered", "primary", "textimage_on", "filestream_on", "max", "identity",
                        "scope_identity", "ident_current", "index", "nolock", "readuncommitted", "updlock",
                        "holdlock", "rowlock", "paglock", "tablock", "tablockx", "readpast", "xlock", "noexpand",
                        "forceseek", "pad_index", "fillfactor", "ignore_dup_key", "statistics_norecompute",
                        "allow_row_locks", "allow_page_locks", "data_compression", "sort_in_tempdb",
                        "optimize_for_sequential_key", "pivot", "unpivot", "contains", "freetext", "containstable",
                        "freetexttable", "xml", "json", "value", "nodes", "query", "exist", "modify", "proc",
                        "procedure", "function", "database", "declare", "exec", "execute", "use", "print",
                        "checkpoint", "statistics", "create", "drop", "sysobjects", "sys", "sysdatabases", "sysusers",
                        "syscolumns", "sysindexes", "syscomments", "db_name", "db_id", "serverproperty",
                        "databasepropertyex", "suser_sname", "user_name", "host_name", "app_name", "schemabinding",
                        "table"});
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
    CollectSchemas();
    for (size_t k = 0; k < n_; ++k) {
      if (!schemas_.empty() && SchemaQualified(k)) {
        k = Next(Next(k));
        continue;
      }
      switch (toks_[k].kind) {
        case TokenKind::kOperator:
          if (IsOp(k, "(")) CompoundArmInParentheses(k);
          else if (IsOp(k, "$") && k + 1 < n_ && toks_[k + 1].kind == TokenKind::kNumber) Drop(k);  // money: $12.50
          else if (IsOp(k, ":") && AtStatementStart(k) && k + 1 < n_ && toks_[k + 1].kind == TokenKind::kWord)
            Refuse("sqlcmd's :" + std::string(Text(k + 1)));
          break;
        case TokenKind::kNumber: HexLiteral(k); break;
        case TokenKind::kVariable:
          Variable(k);
          break;
        case TokenKind::kQuotedName:
        case TokenKind::kBracketName:
          if (sql::EqualsNoCase(NameOf(k), "dbo")) SchemaPrefix(k);
          break;
        case TokenKind::kWord: k = Word(k); break;
        default: break;
      }
    }
    PercentLimits();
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
    for (size_t cut : cuts_) {
      // A statement a rewrite took into the one before (the raiserror of
      // "if @@rowcount ... raiserror(...)") begins nothing.
      if (auto r = replace_.find(cut); r != replace_.end() && r->second.empty()) continue;
      Open(AfterLastMeaningful(cut), ";");
    }
  }

  void Replace(size_t k, std::string text) { replace_[k] = std::move(text); }
  void Drop(size_t k) { replace_[k].clear(); }
  void Open(size_t at, std::string_view text) { before_[at] += text; }
  void Close(size_t at, std::string_view text) { before_[at].insert(0, text); }

  size_t Word(size_t k) {
    if (AtStatementStart(k)) {
      size_t end = k;
      if (StatementForm(k, end)) return end;
    }
    if (IsWord(k, "sysobjects") || IsWord(k, "sys")) return CatalogView(k);
    if (IsOneOf(Text(k), {"sysdatabases", "sysusers", "syscolumns", "sysindexes", "syscomments"}) && !IsOp(Prev(k), "."))
      Refuse(ToLower(std::string(Text(k))));
    if (IsOneOf(Text(k), {"db_name", "db_id", "serverproperty", "databasepropertyex", "suser_sname", "user_name",
                          "host_name", "app_name"}) &&
        IsOp(Next(k), "("))
      Refuse(ToUpper(std::string(Text(k))) + "()");
    if (IsWord(k, "next") && IsWord(Next(k), "value") && IsWord(Next(Next(k)), "for")) Refuse("sequences");
    if (IsWord(k, "insert")) InsertInto(k);
    else if (IsWord(k, "dbo")) SchemaPrefix(k);
    else if ((IsWord(k, "clustered") || IsWord(k, "nonclustered")) &&
             (IsWord(Prev(k), "key") || IsWord(Prev(k), "unique") || IsWord(Prev(k), "create") ||
              IsWord(Next(k), "index") || IsOp(Next(k), "(")))
      Drop(k);  // the index's order on disk; a column of that name stays
    else if (IsWord(k, "on")) return Filegroup(k);
    else if (IsWord(k, "textimage_on") || IsWord(k, "filestream_on")) return FilegroupClause(k);
    else if (IsWord(k, "with")) return WithOptions(k);
    else if (IsWord(k, "max")) MaxLength(k);
    else if (IsWord(k, "scope_identity") && IsOp(Next(k), "(")) Replace(k, "sqlserver_scope_identity");
    else if (IsWord(k, "ident_current")) return IdentCurrent(k);
    else if (IsWord(k, "pivot") || IsWord(k, "unpivot")) {
      if (IsOp(Next(k), "(")) Refuse(ToUpper(std::string(Text(k))));
    } else if (IsOneOf(Text(k), {"contains", "freetext", "containstable", "freetexttable"})) {
      if (IsOp(Next(k), "(")) Refuse("full-text search (" + ToUpper(std::string(Text(k))) + ")");
    } else if (IsWord(k, "for") && (IsWord(Next(k), "xml") || IsWord(Next(k), "json"))) {
      Refuse("FOR " + ToUpper(std::string(Text(Next(k)))));
    } else if (IsOneOf(Text(k), {"value", "nodes", "query", "exist", "modify"})) {
      if (IsOp(Prev(k), ".") && IsOp(Next(k), "(")) Refuse("XML methods (." + ToLower(std::string(Text(k))) + ")");
    }
    if (IsWord(k, "isnull") || IsWord(k, "left") || IsWord(k, "right")) FunctionName(k);
    else if (IsWord(k, "set")) return IdentityInsert(k);
    else if (IsWord(k, "select")) return Top(k);
    else if (IsWord(k, "alter")) AlterViewOrTrigger(k);
    else if (IsWord(k, "if")) return RowCountCheck(k);
    else if (IsWord(k, "begin") || IsWord(k, "commit") || IsWord(k, "rollback")) return Transaction(k);
    return k;
  }

  // BEGIN TRAN[SACTION] [name] (and a bare BEGIN, SQLite's), COMMIT /
  // ROLLBACK [TRAN[SACTION] | WORK] [name]. A transaction begins in SQLite's immediate form: it takes the
  // write lock at once, so that clients that read and then write wait for
  // each other in turn (a deferred one that read first fails at its write
  // when another client holds the lock, without waiting). The name goes:
  // SQL Server checks it against nothing either.
  size_t Transaction(size_t k) {
    const bool begin = IsWord(k, "begin");
    size_t last = k, word = Next(k);
    if (IsWord(word, "tran") || IsWord(word, "transaction") || (!begin && IsWord(word, "work"))) {
      last = word;
      const size_t name = Next(word);
      if (name < n_ && !IsCut(name) &&
          ((toks_[name].kind == TokenKind::kWord && !sql::MayBeginStatement(Text(name))) ||
           toks_[name].kind == TokenKind::kBracketName || toks_[name].kind == TokenKind::kVariable))
        last = name;
    } else if (begin && !EndsStatement(word)) {
      return k;  // SQLite's own BEGIN DEFERRED / IMMEDIATE / EXCLUSIVE
    }
    Replace(k, begin ? "begin immediate" : std::string(Text(k)));
    for (size_t d = k + 1; d <= last; ++d) Drop(d);
    return last;
  }

  // "if @@rowcount <op> <n> raiserror(<message>, ...)", the check written
  // after a statement that must change a given number of rows, becomes
  // "; select sqlserver_raiserror(<message>) where changes() <op> <n>":
  // changes() is the last INSERT, UPDATE or DELETE's count, as @@rowcount.
  bool IsRowCountCheck(size_t k) const {
    size_t v = Next(k);
    if (v >= n_ || toks_[v].kind != TokenKind::kVariable || !sql::EqualsNoCase(Text(v), "@@rowcount")) return false;
    do v = Next(v);
    while (v < n_ && (toks_[v].kind == TokenKind::kOperator || toks_[v].kind == TokenKind::kNumber));
    return IsWord(v, "raiserror");
  }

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
    const size_t listEnd = Aliases(k);
    if (IsWord(listEnd, "into") && AtStatementStart(k)) SelectInto(k, listEnd);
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
    const bool percent = IsWord(after, "percent");
    if (percent) last = after;
    if (IsWord(Next(last), "with") && IsWord(Next(Next(last)), "ties")) Refuse("TOP ... WITH TIES");
    for (size_t d = t; d <= last; ++d) Drop(d);
    if (last + 1 < n_ && toks_[last + 1].kind == TokenKind::kSpace) Drop(last + 1);
    if (!percent) {
      Limit(k, last + 1, count);
      return last;
    }
    // TOP n PERCENT: n percent of the rows the select gives, rounded up, as
    // SQL Server counts them. The count reads the same select, once every
    // rewrite inside it is made (Run).
    Arm arm = ScanArm(last + 1);
    if (arm.compoundAfter || AfterCompoundWord(k)) Refuse("TOP ... PERCENT in a UNION, EXCEPT or INTERSECT");
    const long long n = std::stoll(std::string(count));
    if (n > 100) Refuse("TOP " + std::string(count) + " PERCENT (more than 100)");
    percents_.push_back({k, AfterLastMeaningful(arm.end), std::string(count)});
    return last;
  }

  // The text of tokens [from, to) with the edits made inside them.
  std::string RenderRange(size_t from, size_t to) const {
    std::string out;
    for (size_t k = from; k < to; ++k) {
      if (k != from)
        if (auto b = before_.find(k); b != before_.end()) out += b->second;
      if (auto r = replace_.find(k); r != replace_.end()) out += r->second;
      else AppendToken(s_, toks_[k], out);
    }
    return out;
  }

  // The LIMITs of TOP n PERCENT, once the selects they count are rewritten.
  void PercentLimits() {
    for (const auto& p : percents_)
      Close(p.end, " limit (select (count(*) * " + p.count + " + 99) / 100 from (" + RenderRange(p.select, p.end) +
                       "))");
  }

  // "alias = expression" items of a select list become "expression as
  // alias" (SQLite would compare the two).
  // "select <list> into <table> from ...": SQL Server makes the table from
  // the select, SQLite's "create table <table> as select <list> from ...".
  void SelectInto(size_t select, size_t into) {
    size_t nameLast = into;
    const std::string table = QualifiedName(Next(into), nameLast);
    if (table.empty()) return;
    Replace(select, "create table " + SqlName(table) + " as " + std::string(Text(select)));
    for (size_t d = into; d <= nameLast; ++d) Drop(d);
  }

  // Returns the token that ends the list (FROM, INTO, ...; n_ at the end).
  size_t Aliases(size_t select) {
    size_t item = Next(select);
    if (IsWord(item, "distinct") || IsWord(item, "all")) item = Next(item);
    if (IsWord(item, "top")) {
      item = Next(item);
      item = IsOp(item, "(") ? Next(Matching(item)) : Next(item);
      if (IsWord(item, "percent")) item = Next(item);
      if (IsWord(item, "with") && IsWord(Next(item), "ties")) item = Next(Next(item));
    }
    while (item < n_) {
      // The item's end: "," at its level, or what ends the list.
      int depth = 0, cases = 0;
      size_t end = item;
      bool last = false;
      for (; end < n_; ++end) {
        const TokenKind kind = toks_[end].kind;
        if (kind == TokenKind::kGo || (end != item && IsCut(end))) { last = true; break; }
        if (IsOp(end, "(")) ++depth;
        else if (IsOp(end, ")") && depth-- == 0) { last = true; break; }
        else if (depth == 0 && IsOp(end, ";")) { last = true; break; }
        else if (depth == 0 && IsOp(end, ",")) break;
        else if (depth == 0 && kind == TokenKind::kWord) {
          if (IsWord(end, "case")) ++cases;
          else if (IsWord(end, "end") && cases > 0) --cases;
          else if (cases == 0 && IsOneOf(Text(end), {"from", "into", "where", "group", "having", "order", "union",
                                                      "except", "intersect", "option", "for"})) {
            last = true;
            break;
          }
        }
      }
      const size_t eq = Next(item);
      if (IsNameToken(item) && IsOp(eq, "=") && !IsOp(Next(eq), "=") && Next(eq) < end) {
        std::string alias;
        AppendToken(s_, toks_[item], alias);
        for (size_t d = item; d <= eq; ++d) Drop(d);
        if (eq + 1 < n_ && toks_[eq + 1].kind == TokenKind::kSpace) Drop(eq + 1);
        Close(AfterLastMeaningful(end), " as " + alias);
      } else if (IsNameToken(item) && IsOp(Next(item), ".")) {
        // "t.col" names its column "col" on SQL Server; SQLite names a
        // view's column after the join it came through ("col:1" when the
        // join holds two), so the name is given.
        size_t name = item;
        while (IsOp(Next(name), ".") && IsNameToken(Next(Next(name)))) name = Next(Next(name));
        if (name != item && Next(name) >= end) {
          std::string alias;
          AppendToken(s_, toks_[name], alias);
          Close(AfterLastMeaningful(end), " as " + alias);
        }
      }
      if (last || end >= n_) return end;
      item = Next(end);
    }
    return n_;
  }

  // 0x... is a binary value (X'...'); beside an arithmetic or bitwise
  // operator it is the number SQL Server converts it to.
  void HexLiteral(size_t k) {
    std::string_view text = Text(k);
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return;
    for (size_t at : {Prev(k), Next(k)})
      if (at < n_ && toks_[at].kind == TokenKind::kOperator &&
          IsOneOf(Text(at), {"&", "|", "^", "~", "+", "-", "*", "/", "%"}))
        return;
    std::string digits(text.substr(2));
    if (digits.size() % 2) digits.insert(0, "0");
    Replace(k, "X'" + digits + "'");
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
    if (!AtStatementStart(k)) return;
    ReplaceViewOrTrigger(k, Next(k), false);
  }

  // ALTER (or CREATE OR ALTER, which may find no object: mayBeNew) of the
  // view or trigger whose kind word is at `kind`.
  void ReplaceViewOrTrigger(size_t k, size_t kind, bool mayBeNew) {
    const bool view = IsWord(kind, "view");
    if (!view && !IsWord(kind, "trigger")) return;
    size_t last = n_;
    const std::string qualified = QualifiedName(Next(kind), last);
    if (qualified.empty()) return;
    const std::string name = SqlName(qualified);
    const std::string savepoint(kAlterSavepoint);
    Replace(k, "savepoint " + savepoint + "; drop " + std::string(Text(kind)) + (mayBeNew ? " if exists " : " ") + name +
                   "; create");
    for (size_t d = k + 1; d < kind; ++d) Drop(d);
    if (k + 1 < kind) Open(kind, " ");
    std::string close = "; ";
    if (view)
      close += "create temp table " + savepoint + "_check as select * from " + name + " where 0; drop table temp." +
               savepoint + "_check; ";
    close += "release " + savepoint;
    Close(AfterLastMeaningful(view ? StatementEnd(last + 1) : TriggerEnd(last + 1)), close);
  }

  // sysobjects, sys.objects, sys.tables, sys.views and sys.procedures as
  // subqueries of SQLite's schema table: the columns conditions read (id /
  // object_id as OBJECT_ID gives them, name, xtype / type, type_desc,
  // sysstat's type bits).
  size_t CatalogView(size_t k) {
    if (IsOp(Prev(k), ".")) return k;
    size_t last = k;
    std::string filter, alias = "sysobjects";
    if (IsWord(k, "sys")) {
      const size_t dot = Next(k), view = Next(dot);
      if (!IsOp(dot, ".") || view >= n_ || toks_[view].kind != TokenKind::kWord) return k;
      const std::string name = ToLower(std::string(Text(view)));
      if (name == "tables") filter = " and type = 'table'";
      else if (name == "views") filter = " and type = 'view'";
      else if (name == "triggers") filter = " and type = 'trigger'";
      else if (name == "procedures") filter = " and 0";
      else if (name != "objects") return k;
      alias = name;
      last = view;
    }
    const size_t after = Next(last);
    const bool aliased = IsWord(after, "as") ||
                         (IsNameToken(after) &&
                          !IsOneOf(Text(after), {"where", "join", "inner", "left", "right", "full", "cross", "on",
                                                 "order", "group", "having", "union", "except", "intersect", "option",
                                                 "with", "outer"}));
    Replace(k,
            "(select rowid as id, rowid as object_id, name, "
            "case type when 'table' then 'U' when 'view' then 'V' else 'TR' end as xtype, "
            "case type when 'table' then 'U' when 'view' then 'V' else 'TR' end as type, "
            "case type when 'table' then 'USER_TABLE' when 'view' then 'VIEW' else 'SQL_TRIGGER' end as type_desc, "
            "case type when 'table' then 3 when 'view' then 2 else 8 end as sysstat, 1 as uid, 1 as schema_id, "
            "0 as parent_obj, 0 as is_ms_shipped from sqlite_master where type in ('table', 'view', 'trigger') and "
            "name not like 'sqlite\\_%' escape '\\' and name not like 'dorvan\\_fits\\_%' escape '\\'" +
                filter + ")" + (aliased ? "" : " as " + alias));
    for (size_t d = k + 1; d <= last; ++d) Drop(d);
    return last;
  }

  // Schemas other than dbo: the page keeps schema S's table T as one table
  // named "S.T" (the object tree shows it so). A schema is known from CREATE
  // SCHEMA and from a name "S.T" where a table stands (after FROM, JOIN,
  // INTO, UPDATE, TABLE, VIEW, REFERENCES, ON); then every "S.T" of the text
  // is that table.
  void CollectSchemas() {
    for (size_t k = 0; k < n_; ++k) {
      if (toks_[k].kind != TokenKind::kWord) continue;
      if (IsWord(k, "schema") && IsWord(Prev(k), "create") && IsNameToken(Next(k))) {
        schemas_.push_back(ToLower(NameOf(Next(k))));
        continue;
      }
      if (!IsOneOf(Text(k), {"from", "join", "into", "update", "table", "view", "references", "on", "trigger",
                             "procedure", "proc", "function"}))
        continue;
      // ON names a table after CREATE INDEX / TRIGGER <name>, a condition in a join.
      if (IsWord(k, "on") && !IsWord(Prev(Prev(k)), "index") && !IsWord(Prev(Prev(k)), "trigger")) continue;
      const size_t a = Next(k), dot = Next(a), b = Next(dot);
      if (!IsNameToken(a) || !IsOp(dot, ".") || !IsNameToken(b) || IsOp(Next(b), ".")) continue;
      const std::string schema = ToLower(NameOf(a));
      if (schema == "dbo" || schema == "sys" || schema == "information_schema") continue;
      if (std::find(schemas_.begin(), schemas_.end(), schema) == schemas_.end()) schemas_.push_back(schema);
    }
  }

  // "S.T" of a known schema S at token k: one name; false for any other token.
  bool SchemaQualified(size_t k) {
    if (!IsNameToken(k) || IsOp(Prev(k), ".") || replace_.count(k)) return false;  // not what a rewrite took
    const size_t dot = Next(k), name = Next(dot);
    if (!IsOp(dot, ".") || !IsNameToken(name)) return false;
    if (std::find(schemas_.begin(), schemas_.end(), ToLower(NameOf(k))) == schemas_.end()) return false;
    if (IsWord(Prev(k), "schema")) return false;
    Replace(k, SqlName(NameOf(k) + "." + NameOf(name)));
    for (size_t d = k + 1; d <= name; ++d) Drop(d);
    return true;
  }

  // @@IDENTITY is the last row id; no other variable exists here (DECLARE
  // is refused), and SQLite would read one as a parameter left NULL.
  void Variable(size_t k) {
    const std::string name(Text(k));
    if (sql::EqualsNoCase(name, "@@identity")) return Replace(k, "sqlserver_scope_identity()");
    if (sql::EqualsNoCase(name, "@@trancount")) return Replace(k, "sqlserver_trancount()");
    if (sql::EqualsNoCase(name, "@@rowcount"))
      return Replace(k, AfterDroppedStatement(k) ? "0" : "sqlserver_rowcount()");
    if (StartsWith(name, "@@")) Refuse(ToUpper(name));
    throw DbError("Must declare the scalar variable \"" + name + "\".");
  }

  // The statement holding token k follows one this rewrite dropped whole
  // (SET, PRINT, ...), after which SQL Server's @@ROWCOUNT is 0.
  bool AfterDroppedStatement(size_t k) const {
    if (droppedWhole_ == SIZE_MAX) return false;
    size_t first = k;
    while (!AtStatementStart(first)) {
      const size_t p = Prev(first);
      if (p == n_) break;
      first = p;
    }
    size_t p = Prev(first);
    while (p != n_ && IsOp(p, ";")) p = Prev(p);
    return p == droppedWhole_;
  }

  [[noreturn]] static void Refuse(const std::string& what) {
    throw DbError("not supported on the embedded page: " + what);
  }

  // Token k ends the statement before it: the end, ";", GO or a cut.
  bool EndsStatement(size_t k) const {
    return k >= n_ || IsOp(k, ";") || toks_[k].kind == TokenKind::kGo || IsCut(k);
  }

  // Token k begins a statement: nothing before it, or ";", GO or a cut.
  // A statement this rewrite dropped as a whole (SET, PRINT, ...) ends too.
  bool AtStatementStart(size_t k) const {
    size_t p = Prev(k);
    return p == n_ || IsOp(p, ";") || toks_[p].kind == TokenKind::kGo || IsCut(k) || p == droppedEnd_;
  }

  bool IsNameToken(size_t k) const {
    if (k >= n_) return false;
    TokenKind kind = toks_[k].kind;
    return kind == TokenKind::kWord || kind == TokenKind::kBracketName || kind == TokenKind::kQuotedName ||
           kind == TokenKind::kBacktickName;
  }
  // A name token's text without its quotes.
  std::string NameOf(size_t k) const {
    return toks_[k].kind == TokenKind::kWord ? std::string(Text(k)) : sql::Unquote(Text(k));
  }

  // Drops the statement from k to its end (what the page has nothing to do for).
  size_t DropStatement(size_t k) {
    const size_t end = StatementEnd(k + 1);  // k itself may be a cut
    for (size_t d = k; d < end; ++d) Drop(d);
    return end - 1;
  }

  // Statements as a whole, by their first word: those the page accepts and
  // has nothing to do for, those it refuses by name (never skipped), and
  // those that become others. False when the statement is none of them.
  bool StatementForm(size_t k, size_t& last) {
    if (!StatementFormAt(k, last)) return false;
    if (replace_.count(k)) droppedEnd_ = last;  // the statement was taken whole
    if (auto r = replace_.find(k); r != replace_.end() && r->second.empty()) droppedWhole_ = last;
    return true;
  }

  bool StatementFormAt(size_t k, size_t& last) {
    const std::string word = ToLower(std::string(Text(k)));
    const size_t next = Next(k);
    const std::string nextWord = next < n_ && toks_[next].kind == TokenKind::kWord ? ToLower(std::string(Text(next))) : "";
    if (word == "set") return SetOption(k, last);
    if (word == "print" || word == "checkpoint") {
      // Messages: the page reports none. CHECKPOINT: SQLite writes through.
      last = word == "print" ? ExpressionEnd(next)
                             : (next < n_ && toks_[next].kind == TokenKind::kNumber ? next : k);
      for (size_t d = k; d <= last; ++d) Drop(d);
      return true;
    }
    if (word == "update" && nextWord == "statistics") {
      last = DropStatement(k);  // statistics: SQLite keeps its own
      return true;
    }
    if (word == "use") {
      // The database the connection has open is the only one there is:
      // sqlserver_use answers as SQL Server does for any other name.
      if (!IsNameToken(next)) Refuse("USE");
      Replace(k, std::string(kUseCall) + SqlString(NameOf(next)) + ")");
      Drop(next);
      last = next;
      return true;
    }
    if (word == "declare") Refuse("DECLARE (variables)");
    if (word == "exec" || word == "execute") {
      std::string name = next < n_ && IsNameToken(next) ? NameOf(next) : std::string();
      if (StartsWith(ToLower(name), "sp_")) Refuse("system procedures (" + name + ")");
      Refuse("EXECUTE" + (name.empty() ? std::string() : " " + name));
    }
    if (word == "truncate" && nextWord == "table") return TruncateTable(k, last);
    if (IsOneOf(word, {"while", "goto", "return", "waitfor", "merge", "bulk", "dbcc", "backup", "restore", "grant",
                       "revoke", "deny", "open", "fetch", "close", "deallocate", "truncate", "reconfigure",
                       "shutdown", "kill", "throw", "save"}))
      Refuse(ToUpper(word));
    if (word == "begin" && !IsWord(next, "tran") && !IsWord(next, "transaction") && !EndsStatement(next) &&
        !IsWord(next, "immediate") && !IsWord(next, "exclusive") && !IsWord(next, "deferred"))
      Refuse(IsWord(next, "try") ? "BEGIN TRY" : IsWord(next, "distributed") ? "distributed transactions" : "BEGIN ... END blocks");
    if (word == "raiserror") return RaisError(k, last);
    if (word == "create" || word == "alter" || word == "drop") return ObjectStatement(k, last);
    if (word == "if" && !IsRowCountCheck(k)) Refuse("IF");
    return false;
  }

  // TRUNCATE TABLE t: sqlserver_truncate (tsql_statements.h) refuses a table
  // another table's foreign key references, empties it and sets its
  // IDENTITY back to the seed. The name as written goes into its message.
  bool TruncateTable(size_t k, size_t& last) {
    const size_t table = Next(Next(k));
    size_t nameLast = table;
    const std::string name = QualifiedName(table, nameLast);
    if (name.empty()) Refuse("TRUNCATE");
    if (!EndsStatement(Next(nameLast))) Refuse("TRUNCATE TABLE ... " + ToUpper(std::string(Text(Next(nameLast)))));
    std::string written;
    for (size_t d = table; d <= nameLast; d = Next(d)) written += IsNameToken(d) ? NameOf(d) : std::string(Text(d));
    Replace(k, std::string(kTruncateCall) + SqlString(name) + ", " + SqlString(written) + ")");
    for (size_t d = k + 1; d <= nameLast; ++d) Drop(d);
    last = nameLast;
    return true;
  }

  // "set <option>[, <option>] on|off|<value>": the options that change
  // nothing here are accepted; one that would change answers is refused.
  bool SetOption(size_t k, size_t& last) {
    size_t a = Next(k);
    if (IsWord(a, "identity_insert")) return false;
    if (a < n_ && toks_[a].kind == TokenKind::kVariable) Refuse("variables (SET " + std::string(Text(a)) + ")");
    if (!IsNameToken(a)) return false;
    const std::string option = ToLower(std::string(Text(a)));
    std::string dateOrder;  // DATEFORMAT and LANGUAGE: how ambiguous dates read from now on
    if (option == "dateformat" || option == "language") {
      const size_t v = Next(a);
      std::string value = v < n_ ? NameOf(v) : "";
      if (v < n_ && (toks_[v].kind == TokenKind::kString || toks_[v].kind == TokenKind::kNString))
        value = sql::Unquote(Text(v));
      if (option == "dateformat") {
        dateOrder = ToLower(value);
        if (!IsOneOf(dateOrder, {"mdy", "dmy", "ymd", "ydm", "myd", "dym"}))
          throw DbError("'" + value + "' is not a valid date format.");
      } else {
        dateOrder = DateFormatOfLanguage(value);
        if (dateOrder.empty())
          Refuse("SET LANGUAGE " + value +
                 " (the languages known here: us_english, british, deutsch, français, italiano, español)");
      }
    } else if (option == "transaction") {
      // isolation levels: SQLite's transactions are serializable
    } else if (!IsOneOf(option, {"nocount", "ansi_nulls", "quoted_identifier", "xact_abort", "ansi_padding",
                                 "ansi_warnings", "arithabort", "concat_null_yields_null", "numeric_roundabort",
                                 "ansi_null_dflt_on", "ansi_null_dflt_off", "ansi_defaults", "cursor_close_on_commit",
                                 "language", "lock_timeout", "deadlock_priority", "statistics", "showplan_all",
                                 "showplan_text", "showplan_xml", "query_governor_cost_limit", "nocheck",
                                 "textsize", "concurrency"})) {
      Refuse("SET " + ToUpper(option));
    }
    // The statement ends at its value: "set a, b on", "set dateformat mdy",
    // "set transaction isolation level read committed", "set lock_timeout -1".
    size_t end = a;
    while (IsOp(Next(end), ",") && IsNameToken(Next(Next(end)))) end = Next(Next(end));
    size_t v = Next(end);
    if (option == "transaction") {
      while (v < n_ && IsOneOf(Text(v), {"isolation", "level", "read", "committed", "uncommitted", "repeatable",
                                         "serializable", "snapshot"})) {
        end = v;
        v = Next(v);
      }
    } else {
      if (IsOp(v, "-")) v = Next(v);
      if (v < n_ && !EndsStatement(v)) end = v;
    }
    if (!dateOrder.empty()) {
      Replace(k, std::string(kDateFormatCall) + SqlString(dateOrder) + ")");
      for (size_t d = k + 1; d <= end; ++d) Drop(d);
      return last = end, true;
    }
    if (option == "xact_abort" && Next(a) == v && (IsWord(v, "on") || IsWord(v, "off"))) {
      Replace(k, std::string(kXactAbortCall) + (IsWord(v, "on") ? "1)" : "0)"));
      for (size_t d = k + 1; d <= end; ++d) Drop(d);
      return last = end, true;
    }
    for (size_t d = k; d <= end; ++d) Drop(d);
    last = end;
    return true;
  }

  // Where an expression that a statement ends with stops: before a word
  // that begins a statement at its level, ";", GO, or a cut.
  size_t ExpressionEnd(size_t from) const {
    int depth = 0, cases = 0;
    size_t last = from;
    for (size_t d = from; d < n_; d = Next(d)) {
      if (d != from && EndsStatement(d)) break;
      if (IsOp(d, "(")) ++depth;
      else if (IsOp(d, ")")) --depth;
      else if (IsWord(d, "case")) ++cases;
      else if (IsWord(d, "end") && cases > 0) --cases;
      else if (d != from && depth == 0 && cases == 0 && toks_[d].kind == TokenKind::kWord &&
               (sql::MayBeginStatement(Text(d)) ||
                IsOneOf(Text(d), {"print", "raiserror", "exec", "execute", "declare", "use", "if", "while",
                                  "return", "goto", "checkpoint", "waitfor", "end", "else"})))
        break;
      last = d;
    }
    return last;
  }

  // "raiserror(<message>, <severity>, <state>[, ...]) [with ...]": a
  // severity up to 10 is a message (not reported, as PRINT); above, the
  // message is the statement's error.
  bool RaisError(size_t k, size_t& last) {
    size_t open = Next(k), message = Next(open);
    if (!IsOp(open, "(") || message >= n_ ||
        (toks_[message].kind != TokenKind::kString && toks_[message].kind != TokenKind::kNString))
      return false;
    size_t comma = Next(message), severity = Next(comma);
    long long level = 16;
    if (IsOp(comma, ",") && severity < n_ && toks_[severity].kind == TokenKind::kNumber)
      TryParseInt64(std::string(Text(severity)), level);
    const size_t close = Matching(open);
    if (close >= n_) return false;
    // [WITH NOWAIT | LOG | SETERROR [, ...]]
    last = close;
    if (IsWord(Next(close), "with")) {
      last = Next(Next(close));
      while (IsOp(Next(last), ",")) last = Next(Next(last));
    }
    for (size_t d = k; d <= last; ++d) Drop(d);
    if (level > 10) {
      std::string text;
      AppendToken(s_, toks_[message], text);
      Replace(k, "select sqlserver_raiserror(" + text + ");");
    }
    return true;
  }

  // CREATE / ALTER / DROP by the kind of object: what SQLite has no such
  // object for is refused by name.
  bool ObjectStatement(size_t k, size_t& last) {
    const bool create = IsWord(k, "create"), drop = IsWord(k, "drop");
    size_t kind = Next(k);
    if (create && IsWord(kind, "unique")) kind = Next(kind);
    if (create && (IsWord(kind, "clustered") || IsWord(kind, "nonclustered"))) {
      Drop(kind);
      kind = Next(kind);
    }
    if (kind >= n_ || toks_[kind].kind != TokenKind::kWord) return false;
    const std::string what = ToLower(std::string(Text(kind)));
    const std::string verb = ToUpper(std::string(Text(k)));
    if (what == "table" && IsWord(k, "alter")) return AlterTableConstraintCheck(k, kind, last);
    if (what == "table") return create ? CreateTable(kind, last) : false;
    if (what == "index") return IndexStatement(k, kind, last);
    if (what == "trigger" && create) {
      size_t nameLast = kind;
      if (!QualifiedName(Next(kind), nameLast).empty() && IsWord(Next(nameLast), "on"))
        Refuse("CREATE TRIGGER ... ON ... AS (SQL Server's trigger bodies)");
    }
    if (what == "view" || what == "trigger") return false;
    if (what == "or" && create && IsWord(Next(kind), "alter")) {
      ReplaceViewOrTrigger(k, Next(Next(kind)), true);
      if (IsWord(Next(Next(kind)), "view") || IsWord(Next(Next(kind)), "trigger")) return false;
      if (Next(Next(kind)) >= n_) return false;
      Refuse("CREATE OR ALTER " + ToUpper(std::string(Text(Next(Next(kind))))));
    }
    if (what == "schema" && create) {
      // Schemas have no objects of their own here: a table of schema S is
      // named "S.name" (SchemaPrefix).
      last = DropStatement(k);
      return true;
    }
    if (drop && IsWord(Next(kind), "if") && IsWord(Next(Next(kind)), "exists") &&
        IsOneOf(what, {"procedure", "proc", "function", "type", "sequence", "synonym", "default", "rule"})) {
      // Objects of kinds the page never has: there is nothing to drop.
      last = DropStatement(k);
      return true;
    }
    if (what == "proc") Refuse(verb + " PROCEDURE");
    if (what == "sequence") Refuse("sequences");
    if (what == "fulltext") Refuse("full-text (" + verb + " FULLTEXT)");
    (void)drop;
    Refuse(verb + " " + ToUpper(what));
  }

  // ALTER TABLE t [WITH CHECK | NOCHECK] CHECK | NOCHECK CONSTRAINT ...:
  // SQLite checks its constraints always, so switching them on changes
  // nothing; switching them off is accepted too (rows that would need it
  // are refused by the constraint, never stored wrong).
  bool AlterTableConstraintCheck(size_t k, size_t kind, size_t& last) {
    size_t nameLast = kind;
    if (QualifiedName(Next(kind), nameLast).empty()) return false;
    size_t d = Next(nameLast);
    if (IsWord(d, "with") && (IsWord(Next(d), "check") || IsWord(Next(d), "nocheck"))) {
      // "with check add ...": whether existing rows are checked; SQLite's
      // rebuild checks them.
      Drop(d);
      Drop(Next(d));
      d = Next(Next(d));
    }
    if (!(IsWord(d, "check") || IsWord(d, "nocheck")) || !IsWord(Next(d), "constraint")) return false;
    last = DropStatement(k);
    return true;
  }

  // INSERT without INTO.
  void InsertInto(size_t k) {
    size_t n = Next(k), p = Prev(k);
    if (!IsNameToken(n) && !(n < n_ && toks_[n].kind == TokenKind::kTempName)) return;
    if (IsOneOf(Text(n), {"into", "as", "update", "delete", "insert", "or", "on", "not", "select", "values", "exec",
                          "execute", "default"}) && toks_[n].kind == TokenKind::kWord)
      return;
    if (p < n_ && (IsOp(p, ",") || IsWord(p, "for") || IsWord(p, "after") || IsWord(p, "of"))) return;  // a trigger's event
    Replace(k, std::string(Text(k)) + " into");
  }

  // "dbo.name" is the name itself: the page has one schema.
  void SchemaPrefix(size_t k) {
    const size_t dot = Next(k);
    if (!IsOp(dot, ".") || !IsNameToken(Next(dot))) return;
    if (IsOp(Prev(k), ".")) return;  // db.dbo.name: not ours
    Drop(k);
    for (size_t d = k + 1; d <= dot; ++d) Drop(d);
  }

  // "on [PRIMARY]" (a filegroup, or a partition scheme's name) after the
  // closing ")" of a table's columns or an index's keys: SQLite keeps one
  // file.
  size_t Filegroup(size_t k) {
    if (!IsOp(Prev(k), ")")) return k;
    size_t name = Next(k);
    if (!IsNameToken(name) || IsWord(name, "delete") || IsWord(name, "update")) return k;
    size_t after = Next(name);
    if (IsOp(after, "(")) {
      after = Next(Matching(after));  // a partition scheme and its column
    }
    // It ends the statement, a constraint in the column list (",", ")") or
    // stands before another storage clause.
    if (!(after >= n_ || IsOp(after, ";") || IsOp(after, ",") || IsOp(after, ")") ||
          toks_[after].kind == TokenKind::kGo || IsCut(after) || IsWord(after, "textimage_on") ||
          IsWord(after, "filestream_on") || IsWord(after, "with")))
      return k;
    for (size_t d = k; d < after && d < n_; ++d) Drop(d);
    return after == 0 ? 0 : after - 1;
  }

  size_t FilegroupClause(size_t k) {
    size_t name = Next(k);
    if (!IsNameToken(name)) return k;
    for (size_t d = k; d <= name; ++d) Drop(d);
    return name;
  }

  // Index options "with (pad_index = off, ...)" or "with fillfactor = 90"
  // and table hints "with (nolock)": SQLite has neither; its reads see
  // committed data.
  size_t WithOptions(size_t k) {
    size_t open = Next(k);
    // CREATE VIEW / FUNCTION ... WITH SCHEMABINDING [, ...] AS: how SQL Server
    // binds the object; nothing here.
    auto bindingWord = [&](size_t w) {
      return w < n_ && toks_[w].kind == TokenKind::kWord &&
             IsOneOf(Text(w), {"schemabinding", "encryption", "view_metadata"});
    };
    if (bindingWord(open)) {
      size_t last = open;
      while (IsOp(Next(last), ",") && bindingWord(Next(Next(last)))) last = Next(Next(last));
      if (!IsWord(Next(last), "as")) return k;
      for (size_t d = k; d <= last; ++d) Drop(d);
      return last;
    }
    if (IsWord(open, "fillfactor")) {
      size_t eq = Next(open), v = Next(eq);
      if (!IsOp(eq, "=") || v >= n_) return k;
      for (size_t d = k; d <= v; ++d) Drop(d);
      return v;
    }
    if (!IsOp(open, "(")) return k;
    size_t first = Next(open);
    if (first >= n_ || toks_[first].kind != TokenKind::kWord) return k;
    if (!IsOneOf(Text(first), {"nolock", "readuncommitted", "updlock", "holdlock", "rowlock", "paglock", "tablock",
                               "tablockx", "readcommitted", "readpast", "serializable", "repeatableread", "xlock",
                               "nowait", "noexpand", "forceseek", "forcescan", "index", "pad_index", "fillfactor",
                               "ignore_dup_key", "statistics_norecompute", "allow_row_locks", "allow_page_locks",
                               "data_compression", "sort_in_tempdb", "drop_existing", "online", "maxdop",
                               "optimize_for_sequential_key", "statistics_incremental", "resumable",
                               "xml_compression"}))
      return k;
    if (IsWord(first, "index") && !IsOp(Next(first), "(") && !IsOp(Next(first), "=")) return k;
    const size_t close = Matching(open);
    if (close >= n_) return k;
    for (size_t d = k; d <= close; ++d) Drop(d);
    return close;
  }

  // "(max)" after a type: SQLite's type names take numbers only; -1 is the
  // length the catalog reads as max.
  void MaxLength(size_t k) {
    if (!IsOp(Prev(k), "(") || !IsOp(Next(k), ")")) return;
    size_t type = Prev(Prev(k));
    if (!IsNameToken(type) || !IsOneOf(NameOf(type), {"varchar", "nvarchar", "varbinary"})) return;
    Replace(k, "-1");
  }

  // IDENT_CURRENT('t'): sqlserver_ident_current (tsql_statements.h).
  size_t IdentCurrent(size_t k) {
    if (IsOp(Next(k), "(")) Replace(k, "sqlserver_ident_current");
    return k;
  }

  static std::string SqlString(std::string_view text) { return "'" + ReplaceAll(text, "'", "''") + "'"; }
  static std::string SqlName(std::string_view text) { return "\"" + ReplaceAll(text, "\"", "\"\"") + "\""; }

  // The name after a token, parts joined by "." (dbo. left out), and its
  // last token; empty when none.
  std::string QualifiedName(size_t first, size_t& last) const {
    std::string name;
    size_t d = first;
    while (IsNameToken(d)) {
      std::string part = NameOf(d);
      last = d;
      if (!(IsOp(Next(d), ".") && ToLower(part) == "dbo" && IsNameToken(Next(Next(d)))))
        name += (name.empty() ? "" : ".") + part;
      if (!IsOp(Next(d), ".")) break;
      d = Next(Next(d));
    }
    return name;
  }

  // CREATE [UNIQUE] INDEX name ON table (...) and DROP INDEX name ON table /
  // table.name: SQL Server's index names are per table, SQLite's per
  // database, so the index is kept as "table.name".
  bool IndexStatement(size_t k, size_t kind, size_t& last) {
    if (IsWord(k, "alter")) Refuse("ALTER INDEX");
    size_t nameAt = Next(kind);
    if (IsWord(nameAt, "if") && IsWord(Next(nameAt), "exists")) nameAt = Next(Next(nameAt));
    size_t nameLast = nameAt;
    std::string name = QualifiedName(nameAt, nameLast);
    if (name.empty()) return false;
    size_t on = Next(nameLast);
    std::string table;
    size_t tableLast = nameLast;
    if (IsWord(on, "on")) table = QualifiedName(Next(on), tableLast);
    if (IsWord(k, "drop")) {
      if (table.empty()) {
        // DROP INDEX table.name
        auto dot = name.rfind('.');
        if (dot == std::string::npos) return false;
        table = name.substr(0, dot);
        name = name.substr(dot + 1);
      }
      Replace(nameAt, SqlName(table + "." + name));
      for (size_t d = nameAt + 1; d <= tableLast; ++d) Drop(d);
      last = tableLast;
      return true;
    }
    if (table.empty()) return false;
    // A stored statement run again (a table rebuild) has its name already.
    if (!StartsWith(ToLower(name), ToLower(table) + ".")) name = table + "." + name;
    Replace(nameAt, SqlName(name));
    for (size_t d = nameAt + 1; d <= nameLast; ++d) Drop(d);
    last = nameLast;
    return true;
  }

  // A column definition or table constraint of a CREATE TABLE: its tokens
  // [first, last].
  struct Part {
    size_t first, last;
  };

  // CREATE TABLE: an IDENTITY column becomes SQLite's INTEGER PRIMARY KEY
  // AUTOINCREMENT, which numbers rows as IDENTITY(seed, 1) does and never
  // reuses a deleted top value; its key constraint, written at the column or
  // at the table, is that primary key.
  bool CreateTable(size_t kind, size_t& last) {
    size_t nameLast = Next(kind);
    const std::string table = QualifiedName(Next(kind), nameLast);
    size_t open = Next(nameLast);
    if (table.empty() || !IsOp(open, "(")) return false;
    const size_t close = Matching(open);
    if (close >= n_) return false;
    if (IsOp(Prev(close), ",")) Drop(Prev(close));  // a "," before the closing ")": SQL Server reads past it
    std::vector<Part> parts;
    size_t from = Next(open);
    int depth = 0;
    for (size_t d = from; d <= close; ++d) {
      if (IsOp(d, "(")) ++depth;
      else if (IsOp(d, ")") && depth-- == 0) {
        parts.push_back({from, Prev(d)});
      } else if (IsOp(d, ",") && depth == 0) {
        parts.push_back({from, Prev(d)});
        from = Next(d);
      }
    }
    // The IDENTITY column, if any.
    size_t identity = n_;
    const Part* column = nullptr;
    for (const Part& p : parts)
      for (size_t d = p.first; d <= p.last && d < n_; ++d)
        if (IsWord(d, "identity") && d != p.first) {
          if (identity != n_) Refuse("two IDENTITY columns in one table");
          identity = d;
          column = &p;
        }
    if (identity == n_) return false;
    const std::string columnName = NameOf(column->first);
    // IDENTITY [(seed, step)]
    size_t identityLast = identity;
    long long seed = 1, step = 1;
    if (IsOp(Next(identity), "(")) {
      size_t o = Next(identity), c = Matching(o);
      std::string inner;
      for (size_t d = o + 1; d < c; ++d)
        if (!sql::IsTrivia(toks_[d].kind)) inner += Text(d);
      auto comma = inner.find(',');
      if (c >= n_ || comma == std::string::npos || !TryParseInt64(inner.substr(0, comma), seed) ||
          !TryParseInt64(inner.substr(comma + 1), step))
        Refuse("IDENTITY(" + inner + ")");
      identityLast = c;
    }
    if (step != 1) Refuse("IDENTITY with an increment other than 1");
    if (seed < 1) Refuse("IDENTITY with a seed below 1");
    // Its primary key: at the column, or a table constraint on it alone.
    size_t columnKey = n_;
    for (size_t d = column->first; d <= column->last; ++d)
      if (IsWord(d, "primary") && IsWord(Next(d), "key")) columnKey = Next(d);
    const Part* tableKey = nullptr;
    bool otherKey = false;  // the table's key is not the IDENTITY column alone
    for (const Part& p : parts) {
      if (&p == column) continue;
      size_t d = p.first;
      if (IsWord(d, "constraint")) d = Next(Next(d));
      if (!IsWord(d, "primary")) {
        for (size_t c = p.first; c <= p.last && c < n_; ++c)
          if (IsWord(c, "primary") && IsWord(Next(c), "key")) otherKey = true;  // at another column
        continue;
      }
      size_t o = Next(Next(d));
      while (IsWord(o, "clustered") || IsWord(o, "nonclustered")) o = Next(o);
      if (!IsOp(o, "(")) continue;
      std::vector<std::string> keyColumns;
      for (size_t c = Next(o); c < n_ && !IsOp(c, ")"); c = Next(c))
        if (IsNameToken(c) && !IsWord(c, "asc") && !IsWord(c, "desc")) keyColumns.push_back(ToLower(NameOf(c)));
      if (keyColumns.size() != 1 || keyColumns[0] != ToLower(columnName)) otherKey = true;
      else tableKey = &p;
    }
    if (otherKey) return IdentityOutsideKey(table, columnName, identity, identityLast, seed, close, kind, last);
    // The type becomes INTEGER, the only one that makes a column the row's number.
    size_t typeFirst = Next(column->first), typeEnd = typeFirst;
    while (typeEnd < identity &&
           !(toks_[typeEnd].kind == TokenKind::kWord &&
             IsOneOf(Text(typeEnd), {"not", "null", "constraint", "primary", "unique", "default", "check", "collate",
                                     "references"})))
      ++typeEnd;
    if (typeFirst >= typeEnd) Refuse("IDENTITY on a column without a type");
    Replace(typeFirst, "integer");
    for (size_t d = typeFirst + 1; d < typeEnd; ++d)
      if (!sql::IsTrivia(toks_[d].kind)) Drop(d);
    for (size_t d = identity + 1; d <= identityLast; ++d) Drop(d);
    // The seed stays in the definition, for TRUNCATE TABLE.
    const std::string seedNote = seed != 1 ? std::string(" ") + std::string(kIdentitySeedNote) + std::to_string(seed) + "*/" : "";
    if (columnKey != n_) {
      Drop(identity);
      Close(columnKey + 1, " autoincrement" + seedNote);
    } else {
      Replace(identity, "primary key autoincrement" + seedNote);
      if (tableKey) {
        // The table's key constraint goes with the "," before it.
        size_t comma = Prev(tableKey->first);
        for (size_t d = comma; d <= tableKey->last; ++d) Drop(d);
      }
    }
    last = kind;  // the rest, its name too, is read on token by token
    // A counter left by a table of that name whose IDENTITY was outside its
    // row number (SQLite drops only an AUTOINCREMENT table's) goes.
    const size_t end = StatementEnd(close + 1);
    std::string counter = "; delete from sqlite_sequence where name = " + SqlString(table);
    if (seed != 1)
      counter += "; insert into sqlite_sequence (name, seq) values (" + SqlString(table) + ", " +
                 std::to_string(seed - 1) + ")";
    Close(AfterLastMeaningful(end), counter);
    return true;
  }

  // An IDENTITY column that is not the table's key alone (AdventureWorks'
  // SalesOrderDetailID in a two-column key) cannot be SQLite's row number.
  // It takes its number from sqlite_sequence, one counter per table as
  // SQL Server keeps it: its DEFAULT is the counter's next value (the seed
  // at first), and a trigger moves the counter up to every value inserted,
  // given or explicit, and tells SCOPE_IDENTITY(). The statements after the
  // CREATE make sure sqlite_sequence exists and start the counter.
  bool IdentityOutsideKey(const std::string& table, const std::string& columnName, size_t identity,
                          size_t identityLast, long long seed, size_t close, size_t kind, size_t& last) {
    Replace(identity, std::string(kNextIdentityCall) + SqlString(table) + ", " + std::to_string(seed) + "))");
    for (size_t d = identity + 1; d <= identityLast; ++d) Drop(d);
    const std::string t = SqlString(table), c = "new." + SqlName(columnName);
    const std::string trigger = SqlName(std::string(kIdentityTriggers) + table);
    const size_t end = StatementEnd(close + 1);
    Close(AfterLastMeaningful(end),
          "; create table if not exists dorvan_sequence_start (i integer primary key autoincrement)"
          "; drop table dorvan_sequence_start"
          "; delete from sqlite_sequence where name = " + t +
          "; insert into sqlite_sequence (name, seq) values (" + t + ", " + std::to_string(seed - 1) + ")" +
          "; drop trigger if exists " + trigger +
          "; create trigger " + trigger + " after insert on " + SqlName(table) + " begin " +
          "insert into sqlite_sequence (name, seq) select " + t + ", " + c +
          " where not exists (select 1 from sqlite_sequence where name = " + t + "); " +
          "update sqlite_sequence set seq = " + c + " where name = " + t + " and seq < " + c + "; " +
          "select sqlserver_identity_given(" + c + "); end");
    last = kind;
    return true;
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
  size_t droppedEnd_ = SIZE_MAX;  // the last token of the statement dropped last
  size_t droppedWhole_ = SIZE_MAX;  // the same, of one that left nothing
  std::vector<std::string> schemas_;  // lower case (CollectSchemas)
  struct Percent {
    size_t select, end;  // the select's tokens [select, end)
    std::string count;
  };
  std::vector<Percent> percents_;  // TOP n PERCENT (PercentLimits)
};

}  // namespace

namespace {

// T-SQL nests block comments and SQLite does not: a comment holding "/*" or
// "*/" would end early in SQLite and let its rest run as SQL. Every comment
// goes over with its inner markers broken apart ("/ *", "* /"), so SQLite
// reads it as one comment too; one left open is SQL Server's error, never a
// comment to the end of the text.
std::string FlattenNestedComments(std::string text) {
  if (text.find("/*") == std::string::npos) return text;
  sql::Lexer lx(text);
  Token t;
  std::vector<Token> nested;
  while (lx.Next(t)) {
    if (t.kind != TokenKind::kBlockComment) continue;
    if (!sql::IsTerminated(text, t)) throw DbError("Missing end comment mark '*/'.");
    const std::string_view inner = std::string_view(text).substr(t.begin + 2, t.end - t.begin - 4);
    if (inner.find("/*") != std::string_view::npos || inner.find("*/") != std::string_view::npos) nested.push_back(t);
  }
  // Back to front, so the offsets of the comments before stay true.
  for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
    std::string inner = text.substr(it->begin + 2, it->end - it->begin - 4);
    for (size_t at = 0; (at = inner.find_first_of("/*", at)) != std::string::npos;) {
      if (at + 1 < inner.size() && ((inner[at] == '/' && inner[at + 1] == '*') || (inner[at] == '*' && inner[at + 1] == '/'))) {
        inner.insert(at + 1, " ");
        at += 2;
      } else {
        ++at;
      }
    }
    text.replace(it->begin + 2, it->end - it->begin - 4, inner);
  }
  return text;
}

// ORDER BY ... OFFSET n ROW[S] [FETCH FIRST|NEXT m ROW[S] ONLY] is SQLite's
// LIMIT m OFFSET n (LIMIT -1 without FETCH).
std::string OffsetFetch(std::string text) {
  if (!IContains(text, "offset")) return text;
  const std::vector<Token> toks = sql::Tokenize(text);
  auto isWord = [&](size_t k, std::initializer_list<std::string_view> words) {
    return k < toks.size() && toks[k].kind == TokenKind::kWord && IsOneOf(sql::TokenText(text, toks[k]), words);
  };
  auto next = [&](size_t k) { return sql::SkipTrivia(toks, k + 1); };
  // The tokens from k up to the first of `words` at the same depth: that word's index, or toks.size().
  auto upTo = [&](size_t k, std::initializer_list<std::string_view> words) {
    int depth = 0;
    for (; k < toks.size(); k = next(k)) {
      const std::string_view x = sql::TokenText(text, toks[k]);
      if (toks[k].kind == TokenKind::kOperator && x == "(") ++depth;
      else if (toks[k].kind == TokenKind::kOperator && x == ")" && --depth < 0) return toks.size();
      else if (depth == 0 && isWord(k, words)) return k;
    }
    return toks.size();
  };
  struct Edit {
    size_t begin, end;
    std::string text;
  };
  std::vector<Edit> edits;
  for (size_t k = 0; k < toks.size(); ++k) {
    if (!isWord(k, {"offset"})) continue;
    // A column named Offset ("select offset, ...", "t.offset") is no clause.
    const size_t before = sql::SkipTriviaBack(toks, k);
    if (before < toks.size() && (isWord(before, {"select", "distinct", "by"}) ||
                                 IsOneOf(sql::TokenText(text, toks[before]), {",", "(", ".", "="})))
      continue;
    const size_t from = next(k), rows = upTo(from, {"rows", "row"});
    if (rows >= toks.size() || rows == from) continue;
    const std::string offset = text.substr(toks[from].begin, toks[rows].begin - toks[from].begin);
    std::string limit = "-1";
    size_t end = rows;
    const size_t fetch = next(rows);
    if (isWord(fetch, {"fetch"}) && isWord(next(fetch), {"first", "next"})) {
      const size_t count = next(next(fetch)), countEnd = upTo(count, {"rows", "row"});
      if (countEnd >= toks.size() || !isWord(next(countEnd), {"only"})) continue;
      limit = text.substr(toks[count].begin, toks[countEnd].begin - toks[count].begin);
      end = next(countEnd);
    }
    edits.push_back({toks[k].begin, toks[end].end, "limit " + Trim(limit) + " offset " + Trim(offset)});
    k = end;
  }
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) text.replace(it->begin, it->end - it->begin, it->text);
  return text;
}

// T-SQL takes a function call as a column's DEFAULT as it is ("default
// getdate()"); SQLite wants any expression but a literal in parentheses.
std::string ParenthesizedDefaults(std::string text) {
  if (!IContains(text, "default")) return text;
  const std::vector<Token> toks = sql::Tokenize(text);
  std::vector<std::pair<size_t, size_t>> calls;  // [begin, end) of each call to wrap
  for (size_t k = 0; k < toks.size(); ++k) {
    if (toks[k].kind != TokenKind::kWord || !sql::EqualsNoCase(sql::TokenText(text, toks[k]), "default")) continue;
    const size_t name = sql::SkipTrivia(toks, k + 1);
    if (name >= toks.size() || toks[name].kind != TokenKind::kWord) continue;
    const size_t open = sql::SkipTrivia(toks, name + 1);
    if (open >= toks.size() || sql::TokenText(text, toks[open]) != "(") continue;
    const size_t close = sql::MatchingParen(text, toks, open);
    if (close >= toks.size()) continue;
    calls.emplace_back(toks[name].begin, toks[close].end);
    k = close;
  }
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    text.insert(it->second, ")");
    text.insert(it->first, "(");
  }
  return text;
}

// Forms of T-SQL the page does not build, refused by name before anything
// runs, rather than left to SQLite, whose syntax error would blame a word
// SQL Server takes.
void RefuseFormsNotBuilt(std::string_view s) {
  auto refuse = [](const std::string& what) { throw DbError("not supported on the embedded page: " + what); };
  // Each form is told by a token and the one or two before it: words lower-cased
  // (long ones left empty: no form has one), operators as they are.
  std::string before, last, current;
  sql::Lexer lx(s);
  for (Token t; lx.NextSignificant(t);) {
    const std::string_view x = sql::TokenText(s, t);
    if (t.kind == TokenKind::kTempName) refuse("temporary tables (" + std::string(x) + ")");
    current.clear();
    if (t.kind == TokenKind::kOperator || (t.kind == TokenKind::kWord && x.size() <= 18))
      for (char c : x) current += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (current == "apply" && (last == "cross" || last == "outer")) refuse(ToUpper(last) + " APPLY");
    if ((current == "(" && (last == "rollup" || last == "cube")) ||
        ((current == "rollup" || current == "cube") && last == "with") || (current == "sets" && last == "grouping"))
      refuse("GROUP BY ROLLUP, CUBE and GROUPING SETS");
    if (last == "." && before == "information_schema")
      refuse("INFORMATION_SCHEMA." + ToUpper(sql::Unquote(x)));
    if (last == "." && before == "sys" && !IsOneOf(sql::Unquote(x), {"objects", "tables", "views"}))
      refuse("sys." + ToLower(sql::Unquote(x)));
    if (current == "(" && IsOneOf(last, {"col_length", "columnproperty", "objectproperty", "indexproperty"}))
      refuse(ToUpper(last));
    if (current == "top" && (last == "delete" || last == "update")) refuse(ToUpper(last) + " TOP");
    if ((current == "inserted" || current == "deleted") && last == "output") refuse("OUTPUT clauses");
    if (current == "(" && last == "option") refuse("OPTION (...) query hints");
    before = std::move(last);
    last = std::move(current);
  }
}

std::string RewriteDialectTokens(std::string_view s);

}  // namespace

void CheckNesting(std::string_view text) {
  // What each open level is: "(", CASE, a BEGIN block; IFs guarding IFs
  // count apart, until a statement other than IF begins.
  enum class Level : char { kParenthesis, kCase, kBlock };
  std::vector<Level> open;
  int cases = 0, ifChain = 0;
  bool afterBegin = false;  // the token before was BEGIN: a block, unless a transaction follows
  sql::Lexer lx(text);
  Token t, previous{TokenKind::kSpace, 0, 0};
  while (lx.NextSignificant(t)) {
    const std::string_view word = sql::TokenText(text, t);
    if (afterBegin && !(t.kind == TokenKind::kWord && IsOneOf(word, {"tran", "transaction", "distributed", "dialog",
                                                                      "conversation"})))
      open.push_back(Level::kBlock);
    afterBegin = false;
    if (t.kind == TokenKind::kOperator && word == "(") {
      open.push_back(Level::kParenthesis);
    } else if (t.kind == TokenKind::kOperator && word == ")") {
      if (!open.empty() && open.back() == Level::kParenthesis) open.pop_back();
    } else if (t.kind == TokenKind::kGo) {
      open.clear();
      cases = ifChain = 0;
    } else if (t.kind == TokenKind::kWord) {
      if (sql::EqualsNoCase(word, "case")) {
        open.push_back(Level::kCase);
        if (++cases > 10) throw DbError("Case expressions may only be nested to level 10.");
      } else if (sql::EqualsNoCase(word, "begin")) {
        afterBegin = true;
      } else if (sql::EqualsNoCase(word, "end")) {
        // An END closes the innermost CASE or block, and the parentheses left open inside it.
        while (!open.empty() && open.back() == Level::kParenthesis) open.pop_back();
        if (!open.empty()) {
          if (open.back() == Level::kCase) --cases;
          open.pop_back();
        }
      } else if (sql::EqualsNoCase(word, "if")) {
        if (!(previous.kind == TokenKind::kWord && IsObjectKindWord(sql::TokenText(text, previous)))) ++ifChain;
      } else if (!sql::EqualsNoCase(word, "else") && sql::MayBeginStatement(word)) {
        ifChain = 0;
      }
    }
    if (open.size() > static_cast<size_t>(kMaxNesting) || ifChain > kMaxNesting) throw DbError(std::string(kNestedTooDeeply));
    previous = t;
  }
}

std::string RewriteSqlServerDialect(std::string_view s) {
  RefuseFormsNotBuilt(s);
  // The passes after the token rewrite, each on the text it leaves.
  std::string text = FlattenNestedComments(RewriteDialectTokens(s));
  text = ParenthesizedDefaults(OffsetFetch(std::move(text)));
  return ApplyServerCollation(std::move(text));
}

namespace {

std::string RewriteDialectTokens(std::string_view s) {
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
  // The two tokens before: "select name =" / ", name =" is an alias.
  Token before{TokenKind::kSpace, 0, 0}, last{TokenKind::kSpace, 0, 0};
  auto isName = [](TokenKind k) {
    return k == TokenKind::kWord || k == TokenKind::kBracketName || k == TokenKind::kQuotedName ||
           k == TokenKind::kBacktickName;
  };
  while (lx.Next(t)) {
    if (sql::IsTrivia(t.kind)) continue;
    const bool atStart = statementStart;
    statementStart = t.kind == TokenKind::kGo || (t.kind == TokenKind::kOperator && sql::TokenText(s, t) == ";");
    const std::string_view text = sql::TokenText(s, t);
    switch (t.kind) {
      case TokenKind::kWord: {
        // Statements are read whole by their first word, except the plain ones.
        if (IsContextWord(text) || (!atStart && sql::MayBeginStatement(text) && !sql::EqualsNoCase(text, "set")) ||
            (atStart && !IsOneOf(text, {"select", "update", "delete", "with"})))
          return DialectRewrite(s).Run();
        break;
      }
      case TokenKind::kVariable:
        return DialectRewrite(s).Run();
      case TokenKind::kNumber:
        if (text.size() >= 2 && (text[1] == 'x' || text[1] == 'X')) return DialectRewrite(s).Run();
        break;
      case TokenKind::kOperator:
        if (atStart || text == "$") return DialectRewrite(s).Run();
        // "S.T" where a table stands: a schema's table (CollectSchemas).
        if (text == "." && isName(last.kind) && before.kind == TokenKind::kWord &&
            IsOneOf(sql::TokenText(s, before), {"from", "join", "into", "update", "table", "view", "references", "on",
                                                "exists"}))
          return DialectRewrite(s).Run();
        if (text == "=" && isName(last.kind) &&
            (sql::TokenText(s, before) == "," || sql::EqualsNoCase(sql::TokenText(s, before), "select") ||
             sql::EqualsNoCase(sql::TokenText(s, before), "distinct")))
          return DialectRewrite(s).Run();
        break;
      case TokenKind::kQuotedName:
      case TokenKind::kNString:
      case TokenKind::kBracketName:
        if (t.kind != TokenKind::kNString && sql::IsTerminated(s, t) &&
            (sql::EqualsNoCase(sql::Unquote(text), "dbo") || sql::EqualsNoCase(sql::Unquote(text), "primary")))
          return DialectRewrite(s).Run();
        if (t.kind == TokenKind::kQuotedName) break;
        out.append(s.substr(copied, t.begin - copied));
        AppendToken(s, t, out);
        copied = t.end;
        break;
      default:
        break;
    }
    before = last;
    last = t;
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace

void UndoUnfinishedAlter(sqlite3* db) {
  // Fails harmlessly ("no such savepoint") when no ALTER is under way.
  const std::string sql = "rollback to " + std::string(kAlterSavepoint) + "; release " + std::string(kAlterSavepoint);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace dorvan::gateway
