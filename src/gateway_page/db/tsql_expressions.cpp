#include "gateway_page/db/tsql_expressions.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "sql/lexer.h"

namespace dorvan::gateway {

namespace {

using sql::Token;
using sql::TokenKind;

constexpr int kMaxDepth = 200;

// Reserved words of T-SQL that never begin an operand (a column may not bear
// these names unquoted), sorted for binary search. Functions that are
// reserved words (LEFT, RIGHT, CONVERT, COALESCE, NULLIF ...) are not here.
constexpr std::string_view kReserved[] = {
    "add",        "all",        "alter",       "and",       "any",          "as",        "asc",       "authorization",
    "backup",     "begin",      "between",     "break",     "browse",       "bulk",      "by",        "cascade",
    "check",      "checkpoint", "close",       "clustered", "collate",      "column",    "commit",    "compute",
    "constraint", "contains",   "continue",    "create",    "cross",        "current",   "cursor",    "database",
    "deallocate", "declare",    "default",     "delete",    "deny",         "desc",      "distinct",  "drop",
    "else",       "end",        "escape",      "except",    "exec",         "execute",   "exists",    "exit",
    "fetch",      "file",       "for",         "foreign",   "from",         "full",      "function",  "go",
    "goto",       "grant",      "group",       "having",    "identity",     "if",        "in",        "index",
    "inner",      "insert",     "intersect",   "into",      "is",           "join",      "key",       "like",
    "limit",      "maxvalue",   "merge",       "minvalue",  "nonclustered", "not",       "of",        "off",
    "offset",     "on",         "open",        "option",    "or",           "order",     "outer",     "over",
    "percent",    "pivot",      "primary",     "print",     "proc",         "procedure", "raiserror", "references",
    "return",     "rollback",   "select",      "set",       "some",         "table",     "then",      "to",
    "top",        "tran",       "transaction", "trigger",   "truncate",     "union",     "unique",    "unpivot",
    "update",     "use",        "values",      "view",      "when",         "where",     "while",     "with",
    "within",
};

bool IsReserved(std::string_view word) {
  if (word.size() > 13) return false;
  char lower[16];
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return std::binary_search(std::begin(kReserved), std::end(kReserved), std::string_view(lower, word.size()));
}

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (sql::EqualsNoCase(word, w)) return true;
  return false;
}

class ExpressionRewrite {
 public:
  explicit ExpressionRewrite(std::string_view s) : s_(s), t_(sql::Tokenize(s)), n_(t_.size()), match_(n_, n_) {
    std::vector<size_t> open;
    for (size_t k = 0; k < n_; ++k) {
      if (IsOp(k, "(")) {
        open.push_back(k);
      } else if (IsOp(k, ")") && !open.empty()) {
        match_[open.back()] = k;
        open.pop_back();
      }
    }
  }

  std::string Run() {
    std::string out;
    out.reserve(s_.size() + s_.size() / 8);
    Level(0, n_, 0, out);
    return out;
  }

 private:
  std::string_view Text(size_t k) const { return sql::TokenText(s_, t_[k]); }
  bool IsOp(size_t k, std::string_view op) const {
    const Token& t = t_[k];
    if (t.kind != TokenKind::kOperator || t.end - t.begin != op.size()) return false;
    for (size_t i = 0; i < op.size(); ++i)
      if (s_[t.begin + i] != op[i]) return false;
    return true;
  }
  bool IsWord(size_t k, std::string_view w) const { return k < n_ && sql::IsKeyword(s_, t_[k], w); }
  // The next significant token at or after k, before e; e when none.
  size_t Skip(size_t k, size_t e) const {
    while (k < e && sql::IsTrivia(t_[k].kind)) ++k;
    return k;
  }
  // The ")" closing the "(" at k inside [k, e); e when none.
  size_t Close(size_t k, size_t e) const { return match_[k] < e ? match_[k] : e; }

  void Copy(size_t b, size_t e, std::string& out) const {
    if (b < e) out.append(s_.substr(t_[b].begin, t_[e - 1].end - t_[b].begin));
  }

  // One level of a text: every expression found in it rewritten, all else copied.
  void Level(size_t b, size_t e, int depth, std::string& out) const {
    if (depth > kMaxDepth) return Copy(b, e, out);
    std::pair<size_t, size_t> column{0, 0};  // the column name just written, if that was all
    size_t k = b;
    while (k < e) {
      if (sql::IsTrivia(t_[k].kind)) {
        Copy(k, k + 1, out);
        ++k;
        continue;
      }
      if (IsOp(k, "$") && k + 1 < e && IsOp(k + 1, "(") && Close(k + 1, e) < e) {
        // $(name): a script variable of sqlcmd, left whole for the statement rewrite to name.
        const size_t close = Close(k + 1, e);
        Copy(k, close + 1, out);
        k = close + 1;
        continue;
      }
      if (IsWord(k, "collate")) {  // the collation's name is no operand
        const size_t name = Skip(k + 1, e);
        Copy(k, std::min(name + 1, e), out);
        k = std::min(name + 1, e);
        continue;
      }
      if (column.first < column.second) {
        const size_t next = DateLiteralAfterColumn(column, k, e, out);
        if (next != k) {
          k = next;
          continue;
        }
      }
      column = {0, 0};
      if (const size_t next = DateLiteralBeforeColumn(k, e, out); next != k) {
        k = next;
        continue;
      }
      size_t end = Expression(k, e, depth, out);
      if (end == k) {
        Copy(k, k + 1, out);
        ++k;
      } else {
        if (IsColumn(k, end) && StartsCondition(k)) column = {k, end};
        k = end;
      }
    }
  }

  // A column name alone: a word or quoted name, maybe with its table before it.
  // A column name, also in parentheses ("((Orders.ShippedDate))", as
  // generated views write it).
  bool IsColumn(size_t b, size_t e) const {
    while (b < e && sql::IsTrivia(t_[b].kind)) ++b;
    while (e > b && sql::IsTrivia(t_[e - 1].kind)) --e;
    while (e - b > 2 && IsOp(b, "(") && IsOp(e - 1, ")") && Close(b, e) == e - 1) {
      ++b;
      --e;
    }
    if (b >= e) return false;
    for (size_t d = b; d < e; ++d)
      if (!sql::IsTrivia(t_[d].kind) && !IsName(d) && !IsOp(d, ".")) return false;
    return true;
  }

  // Token k begins a condition: it follows WHERE, ON, HAVING, WHEN, AND, OR,
  // NOT or "(" (so never "set col = ..." nor an "alias = ..." column).
  bool StartsCondition(size_t k) const {
    const size_t p = sql::SkipTriviaBack(t_, k);
    if (p >= n_) return false;
    if (IsOp(p, "(")) return true;
    return t_[p].kind == TokenKind::kWord && IsOneOf(Text(p), {"where", "on", "having", "when", "and", "or", "not"});
  }

  static bool IsComparison(std::string_view op) {
    return op == "=" || op == "<>" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=" || op == "!<" ||
           op == "!>";
  }

  // A string literal that may be a date ("19970101", "1997-01-01 10:00",
  // "01/31/1997"), standing alone as an operand.
  bool IsDateLiteral(size_t k, size_t e) const {
    if (k >= e || (t_[k].kind != TokenKind::kString && t_[k].kind != TokenKind::kNString)) return false;
    const std::string value = sql::Unquote(Text(k));
    if (value.size() < 8 || value.size() > 30 || value[0] < '0' || value[0] > '9') return false;
    for (char c : value)
      if (!((c >= '0' && c <= '9') || c == '-' || c == '/' || c == '.' || c == ':' || c == ' ' || c == 'T'))
        return false;
    const size_t after = Skip(k + 1, e);
    return after >= e || !(t_[after].kind == TokenKind::kOperator && (Precedence(Text(after)) > 0 || IsOp(after, ".") ||
                                                                      IsOp(after, "(") || IsBitwise(Text(after))));
  }

  // After a column: "<column> <comparison> '<date>'" and "<column> [not]
  // between '<date>' and '<date>'" compare the literal in the form the
  // column's value is written in (sqlserver_date_as), as SQL Server converts
  // the literal to the column's type. Returns where it stopped; k when
  // nothing of this begins at k.
  size_t DateLiteralAfterColumn(std::pair<size_t, size_t>& column, size_t k, size_t e, std::string& out) const {
    auto wrap = [&](size_t literal) {
      out += "sqlserver_date_as(";
      Copy(column.first, column.second, out);
      out += ", ";
      Copy(literal, literal + 1, out);
      out += ")";
    };
    if (t_[k].kind == TokenKind::kOperator && IsComparison(Text(k))) {
      const size_t literal = Skip(k + 1, e);
      if (!IsDateLiteral(literal, e)) return k;
      Copy(k, literal, out);
      wrap(literal);
      column = {0, 0};
      return literal + 1;
    }
    size_t between = k;
    if (IsWord(k, "not")) between = Skip(k + 1, e);
    if (between < e && IsWord(between, "in")) return DateList(column, k, Skip(between + 1, e), e, out);
    if (between >= e || !IsWord(between, "between")) return k;
    const size_t low = Skip(between + 1, e);
    const size_t conj = low < e ? Skip(low + 1, e) : e;
    const size_t high = conj < e ? Skip(conj + 1, e) : e;
    if (!IsDateLiteral(low, e) || conj >= e || !IsWord(conj, "and") || !IsDateLiteral(high, e)) return k;
    Copy(k, low, out);
    wrap(low);
    Copy(low + 1, high, out);
    wrap(high);
    column = {0, 0};
    return high + 1;
  }

  // "<column> [not] in ('<date>', ...)": every literal in the column's form.
  size_t DateList(std::pair<size_t, size_t>& column, size_t k, size_t open, size_t e, std::string& out) const {
    if (open >= e || !IsOp(open, "(") || Close(open, e) >= e) return k;
    const size_t close = Close(open, e);
    std::vector<size_t> items;
    for (size_t d = Skip(open + 1, close);;) {
      if (!IsDateLiteral(d, close)) return k;
      items.push_back(d);
      const size_t next = Skip(d + 1, close);
      if (next == close) break;
      if (!IsOp(next, ",")) return k;
      d = Skip(next + 1, close);
    }
    size_t from = k;
    for (size_t item : items) {
      Copy(from, item, out);
      out += "sqlserver_date_as(";
      Copy(column.first, column.second, out);
      out += ", ";
      Copy(item, item + 1, out);
      out += ")";
      from = item + 1;
    }
    Copy(from, close + 1, out);
    column = {0, 0};
    return close + 1;
  }

  // "'<date>' <comparison> <column>" in a condition: the literal in the
  // column's form, as after a column. Returns k when this is none.
  size_t DateLiteralBeforeColumn(size_t k, size_t e, std::string& out) const {
    if (!IsDateLiteral(k, e) || !StartsCondition(k)) return k;
    const size_t op = Skip(k + 1, e);
    if (op >= e || t_[op].kind != TokenKind::kOperator || !IsComparison(Text(op))) return k;
    const size_t name = Skip(op + 1, e);
    if (name >= e) return k;
    const size_t end = Primary(name, e);
    if (end == name || !IsColumn(name, end)) return k;
    const size_t after = Skip(end, e);
    if (after < e && ((t_[after].kind == TokenKind::kOperator && (Precedence(Text(after)) > 0 || IsOp(after, "("))) ||
                      IsWord(after, "collate")))
      return k;
    out += "sqlserver_date_as(";
    Copy(name, end, out);
    out += ", ";
    Copy(k, k + 1, out);
    out += ")";
    Copy(k + 1, end, out);
    return end;
  }

  // The end of the primary that begins at k (a literal, variable, name,
  // call, parenthesised group or CASE ... END); k when none begins there.
  size_t Primary(size_t k, size_t e) const {
    switch (t_[k].kind) {
      case TokenKind::kString:
      case TokenKind::kNString:
      case TokenKind::kNumber:
      case TokenKind::kVariable:
        return k + 1;
      case TokenKind::kOperator:
        if (IsOp(k, "(")) {
          size_t close = Close(k, e);
          return close < e ? close + 1 : k;
        }
        return k;
      case TokenKind::kWord:
        if (IsWord(k, "case")) return CaseEnd(k, e);
        // x'0A': a blob literal, a word and a string without a blank between.
        if ((Text(k) == "x" || Text(k) == "X") && k + 1 < e && t_[k + 1].kind == TokenKind::kString) return k + 2;
        if (IsReserved(Text(k))) return k;
        [[fallthrough]];
      case TokenKind::kTempName:
      case TokenKind::kBracketName:
      case TokenKind::kQuotedName:
      case TokenKind::kBacktickName: {
        size_t last = k;
        for (;;) {  // a.b.c
          size_t dot = Skip(last + 1, e);
          if (dot >= e || !IsOp(dot, ".")) break;
          size_t name = Skip(dot + 1, e);
          if (name >= e || !IsName(name)) break;
          last = name;
        }
        size_t open = Skip(last + 1, e);
        if (open >= e || !IsOp(open, "(")) return last + 1;
        size_t close = Close(open, e);
        if (close >= e) return last + 1;
        size_t after = Skip(close + 1, e);  // f(...) OVER (...), f(...) WITHIN GROUP (...)
        if (after < e && IsWord(after, "over")) {
          size_t group = Skip(after + 1, e);
          if (group < e && IsOp(group, "(") && Close(group, e) < e) return Close(group, e) + 1;
        } else if (after < e && IsWord(after, "within")) {
          size_t g = Skip(after + 1, e), group = g < e ? Skip(g + 1, e) : e;
          if (g < e && IsWord(g, "group") && group < e && IsOp(group, "(") && Close(group, e) < e)
            return Close(group, e) + 1;
        }
        return close + 1;
      }
      default:
        return k;
    }
  }

  bool IsName(size_t k) const {
    TokenKind kind = t_[k].kind;
    return (kind == TokenKind::kWord && !IsReserved(Text(k))) || kind == TokenKind::kBracketName ||
           kind == TokenKind::kQuotedName || kind == TokenKind::kBacktickName || kind == TokenKind::kTempName;
  }

  // Just after the END of the CASE at k; k when it has none before e.
  size_t CaseEnd(size_t k, size_t e) const {
    int depth = 0;
    for (size_t d = k; d < e; ++d) {
      if (IsWord(d, "case"))
        ++depth;
      else if (IsWord(d, "end") && --depth == 0)
        return d + 1;
    }
    return k;
  }

  // The end of a factor (signs, then a primary) beginning at k; k when none.
  size_t Factor(size_t k, size_t e) const {
    size_t p = k;
    while (p < e && (IsOp(p, "-") || IsOp(p, "+") || IsOp(p, "~") ||
                     (IsOp(p, "$") && p + 1 < e && t_[p + 1].kind == TokenKind::kNumber)))
      p = Skip(p + 1, e);
    if (p >= e) return k;
    size_t end = Primary(p, e);
    if (end == p) return k;
    const size_t collate = Skip(end, e);  // "a collate X" is one operand
    if (collate < e && IsWord(collate, "collate") && Skip(collate + 1, e) < e) end = Skip(collate + 1, e) + 1;
    return end;
  }

  static int Precedence(std::string_view op) {
    if (op == "*" || op == "/" || op == "%") return 2;
    // & and | stand with + and - in T-SQL; SQLite puts them below, so they get parentheses.
    if (op == "+" || op == "-" || op == "&" || op == "|") return 1;
    return 0;
  }

  static bool IsBitwise(std::string_view op) { return op == "&" || op == "|"; }

  static const char* FunctionOf(std::string_view op) {
    switch (op[0]) {
      case '+':
        return "sqlserver_add(";
      case '-':
        return "sqlserver_subtract(";
      case '*':
        return "sqlserver_multiply(";
      case '/':
        return "sqlserver_divide(";
      case '%':
        return "sqlserver_modulo(";
      default:
        return "(";  // & and |
    }
  }

  struct Piece {
    size_t b, e;  // a factor's tokens
    size_t op;    // the operator before it (none for the first)
  };

  // Reads "factor (op factor)*" from k and writes it rewritten; returns where
  // it ends (k when no factor begins there). A trailing operator without a
  // factor after it is left for the caller to copy.
  size_t Expression(size_t k, size_t e, int depth, std::string& out) const {
    size_t end = Factor(k, e);
    if (end == k) return k;
    const size_t firstOp = Skip(end, e);
    if (firstOp >= e || t_[firstOp].kind != TokenKind::kOperator || Precedence(Text(firstOp)) == 0) {
      FactorText(k, end, depth, out);  // an operand alone, the usual case
      return end;
    }
    std::vector<Piece> pieces;
    pieces.push_back({k, end, n_});
    for (;;) {
      size_t op = Skip(end, e);
      if (op >= e || t_[op].kind != TokenKind::kOperator || Precedence(Text(op)) == 0) break;
      size_t f = Skip(op + 1, e);
      if (f >= e) break;
      size_t fEnd = Factor(f, e);
      if (fEnd == f) break;
      pieces.push_back({f, fEnd, op});
      end = fEnd;
    }
    // Terms: runs of * / % pieces, joined by + and -; each folds from the left.
    std::vector<std::pair<size_t, size_t>> terms;  // [first piece, last piece + 1)
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i == 0 || Precedence(Text(pieces[i].op)) == 1)
        terms.push_back({i, i + 1});
      else
        terms.back().second = i + 1;
    }
    for (size_t t = terms.size(); t-- > 1;) out += FunctionOf(Text(pieces[terms[t].first].op));
    for (size_t t = 0; t < terms.size(); ++t) {
      if (t > 0) Between(pieces[terms[t].first - 1].e, pieces[terms[t].first], out);
      Term(pieces, terms[t].first, terms[t].second, depth, out);
      if (t > 0) out += ")";
    }
    return end;
  }

  void Term(const std::vector<Piece>& pieces, size_t first, size_t last, int depth, std::string& out) const {
    for (size_t i = last; i-- > first + 1;) out += FunctionOf(Text(pieces[i].op));
    for (size_t i = first; i < last; ++i) {
      if (i > first) Between(pieces[i - 1].e, pieces[i], out);
      FactorText(pieces[i].b, pieces[i].e, depth, out);
      if (i > first) out += ")";
    }
  }

  // ", " between two operands; comments around the operator are kept.
  void Between(size_t leftEnd, const Piece& right, std::string& out) const {
    bool comment = false;
    for (size_t d = leftEnd; d < right.op; ++d) comment = comment || t_[d].kind != TokenKind::kSpace;
    if (comment) Copy(leftEnd, right.op, out);
    if (IsBitwise(Text(right.op))) {
      out += " ";
      Copy(right.op, right.op + 1, out);
    } else {
      out += ",";
    }
    bool any = false;
    for (size_t d = right.op + 1; d < right.b; ++d) {
      Copy(d, d + 1, out);
      any = true;
    }
    if (!any) out += " ";
  }

  void FactorText(size_t b, size_t e, int depth, std::string& out) const {
    size_t p = b;
    while (p < e && (IsOp(p, "-") || IsOp(p, "+") || IsOp(p, "~") || IsOp(p, "$") || sql::IsTrivia(t_[p].kind))) ++p;
    if (p >= e) return Copy(b, e, out);  // "$" before a number: a money literal of the statement rewrite
    if (t_[p].kind == TokenKind::kNumber && p > b && IsOp(p - 1, "$")) return Copy(b, e, out);
    Copy(b, p, out);
    const size_t primaryEnd = Primary(p, e);
    PrimaryText(p, primaryEnd, depth + 1, out);
    Copy(primaryEnd, e, out);  // a COLLATE after it
  }

  void PrimaryText(size_t p, size_t e, int depth, std::string& out) const {
    if (depth > kMaxDepth) return Copy(p, e, out);
    if (IsOp(p, "(")) {
      out += "(";
      Level(p + 1, e - 1, depth, out);
      out += ")";
      return;
    }
    if (IsWord(p, "case")) {
      Copy(p, p + 1, out);
      Level(p + 1, e - 1, depth, out);
      Copy(e - 1, e, out);
      return;
    }
    // A column's DEFAULT keeps its own (the table's definition reads as it was written).
    if (IsWord(p, "current_timestamp") && p + 1 == e && !IsWord(sql::SkipTriviaBack(t_, p), "default")) {
      out += "(getdate())";  // in parentheses: a DEFAULT takes no call without them
      return;
    }
    // A name, maybe called: find its "(".
    size_t open = p;
    while (open < e && !IsOp(open, "(")) ++open;
    if (open >= e) return Copy(p, e, out);
    const size_t close = match_[open];
    const std::string_view name = Text(p);
    const bool bare = open == Skip(p + 1, e);  // one word, no schema
    if (bare && IsOneOf(name, {"cast", "try_cast"}) && Cast(open, close, IsOneOf(name, {"try_cast"}), depth, out))
      return;
    if (bare && IsOneOf(name, {"convert", "try_convert"}) &&
        Convert(open, close, IsOneOf(name, {"try_convert"}), depth, out))
      return;
    Copy(p, open + 1, out);
    size_t inner = open + 1;
    if (bare && IsOneOf(name, {"dateadd", "datediff", "datediff_big", "datepart", "datename"})) {
      size_t part = Skip(inner, close), comma = part < close ? Skip(part + 1, close) : close;
      if (part < close && t_[part].kind == TokenKind::kWord && comma < close && IsOp(comma, ",")) {
        Copy(inner, part, out);
        out += "'" + std::string(Text(part)) + "'";
        inner = part + 1;
      }
    }
    if (close + 1 < e && bare && IsOneOf(name, {"string_agg"})) {
      // SQLite here has no ordered aggregates: every row refuses, the WITHIN GROUP goes.
      size_t comma = inner;
      while (comma < close && !IsOp(comma, ",")) comma = IsOp(comma, "(") ? Close(comma, close) + 1 : comma + 1;
      out += "sqlserver_not_supported('STRING_AGG ... WITHIN GROUP (ORDER BY ...)', ";
      Level(inner, comma, depth, out);
      out += ")";
      Level(comma, close, depth, out);
      out += ")";
      return;
    }
    Level(inner, close, depth, out);
    Copy(close, e, out);
  }

  // The type of a CAST or CONVERT as one lower-case text: "decimal(10,2)",
  // "nvarchar(max)", "double precision".
  std::string TypeText(size_t b, size_t e) const {
    std::string type;
    for (size_t d = b; d < e; ++d) {
      if (sql::IsTrivia(t_[d].kind)) continue;
      std::string part = t_[d].kind == TokenKind::kBracketName || t_[d].kind == TokenKind::kQuotedName
                             ? sql::Unquote(Text(d))
                             : std::string(Text(d));
      const bool word = t_[d].kind != TokenKind::kOperator && t_[d].kind != TokenKind::kNumber;
      if (word && !type.empty() && type.back() != '(' && type.back() != ',') type += ' ';
      for (char c : part) {
        if (c == '\'') return {};  // not a type
        type += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      }
    }
    return type;
  }

  bool Cast(size_t open, size_t close, bool tolerant, int depth, std::string& out) const {
    size_t as = close;
    for (size_t d = open + 1; d < close; ++d) {
      if (IsOp(d, "("))
        d = Close(d, close);
      else if (IsWord(d, "as"))
        as = d;
    }
    if (as >= close) return false;
    std::string type = TypeText(as + 1, close);
    if (type.empty()) return false;
    out += "sqlserver_convert('" + type + "', ";
    size_t valueEnd = as;
    while (valueEnd > open + 1 && sql::IsTrivia(t_[valueEnd - 1].kind)) --valueEnd;
    Level(open + 1, valueEnd, depth, out);
    out += tolerant ? ", null, 1)" : ", null, 0)";
    return true;
  }

  bool Convert(size_t open, size_t close, bool tolerant, int depth, std::string& out) const {
    std::vector<size_t> commas;
    for (size_t d = open + 1; d < close; ++d) {
      if (IsOp(d, "("))
        d = Close(d, close);
      else if (IsOp(d, ","))
        commas.push_back(d);
    }
    if (commas.empty() || commas.size() > 2) return false;
    std::string type = TypeText(open + 1, commas[0]);
    if (type.empty()) return false;
    out += "sqlserver_convert('" + type + "',";
    const size_t valueEnd = commas.size() > 1 ? commas[1] : close;
    Level(commas[0] + 1, valueEnd, depth, out);
    if (commas.size() > 1) {
      out += ",";
      Level(commas[1] + 1, close, depth, out);
    } else {
      out += ", null";
    }
    out += tolerant ? ", 1)" : ", 0)";
    return true;
  }

  std::string_view s_;
  std::vector<Token> t_;
  size_t n_;
  std::vector<size_t> match_;  // for each "(", its ")"; n_ when none
};

// What calls for a full read: an arithmetic operator, a word of a rewrite, a
// string that may be a date. A text without any passes unchanged.
bool NeedsRewrite(std::string_view s) {
  sql::Lexer lx(s);
  Token t;
  while (lx.Next(t)) {
    std::string_view text = sql::TokenText(s, t);
    if (t.kind == TokenKind::kOperator && text.size() == 1 &&
        std::string_view("+-*/%").find(text[0]) != std::string_view::npos)
      return true;
    if (t.kind == TokenKind::kString && text.size() >= 10 && text[1] >= '0' && text[1] <= '9') return true;
    if (t.kind == TokenKind::kNString && text.size() >= 11 && text[2] >= '0' && text[2] <= '9') return true;
    if (t.kind == TokenKind::kWord &&
        IsOneOf(text, {"cast", "try_cast", "convert", "try_convert", "dateadd", "datediff", "datediff_big", "datepart",
                       "datename", "string_agg", "current_timestamp"}))
      return true;
  }
  return false;
}

}  // namespace

std::string RewriteTsqlExpressions(std::string_view sql) {
  if (!NeedsRewrite(sql)) return std::string(sql);
  return ExpressionRewrite(sql).Run();
}

}  // namespace dorvan::gateway
