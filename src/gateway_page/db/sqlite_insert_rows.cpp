/*
 * Recognises a multi-row INSERT ... VALUES whose values are all literals and turns each row into
 * values for a single-row insert. A Reader walks the lexer's significant tokens. ReadInsertRows
 * checks the head and counts the columns, then reads each row through TakeValue, which appends to
 * out.values and keeps any rewritten text in out.unquoted. SingleRowInsert and RowShape both index
 * values as row * columns + c, so they rely on a successful ReadInsertRows on the same InsertRows.
 * The statement text must outlive the views held in head and values.
 */
#include "gateway_page/db/sqlite_insert_rows.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "sql/lexer.h"

namespace dorvan::gateway {

namespace {

using sql::Token;
using sql::TokenKind;

// The significant tokens of a statement, one after the other.
class Reader {
 public:
  // Advance here loads the first token, so Current and AtEnd are valid at once; an empty or
  // comment-only text starts at its end.
  explicit Reader(std::string_view s) : s_(s), lx_(s) { Advance(); }

  bool AtEnd() const { return end_; }
  const Token& Current() const { return t_; }
  std::string_view Text() const { return sql::TokenText(s_, t_); }
  bool IsWord(std::string_view w) const { return !end_ && sql::IsKeyword(s_, t_, w); }
  bool IsOp(std::string_view op) const { return !end_ && t_.kind == TokenKind::kOperator && Text() == op; }
  bool IsName() const {
    return !end_ && (t_.kind == TokenKind::kWord || t_.kind == TokenKind::kBracketName ||
                     t_.kind == TokenKind::kQuotedName || t_.kind == TokenKind::kBacktickName);
  }
  // At the end t_ keeps the last token read, which is why IsWord, IsOp and IsName test end_ first.
  void Advance() { end_ = !lx_.NextSignificant(t_); }
  // Takes the operator or word when it stands next.
  bool Take(std::string_view text, bool word) {
    if (word ? !IsWord(text) : !IsOp(text)) return false;
    Advance();
    return true;
  }

 private:
  std::string_view s_;
  sql::Lexer lx_;
  Token t_{};
  bool end_ = false;
};

// A name of one or more parts ("[dbo].[T]").
bool TakeName(Reader& r) {
  // Each part must be a name token, so a trailing dot as in "dbo." fails instead of stopping.
  if (!r.IsName()) return false;
  r.Advance();
  while (r.Take(".", false)) {
    if (!r.IsName()) return false;
    r.Advance();
  }
  return true;
}

// A literal: a string, NULL, or a number with an optional sign.
bool TakeValue(Reader& r, std::string_view s, InsertRows& out) {
  LiteralValue v;
  const Token& t = r.Current();
  if (r.AtEnd()) return false;
  if (t.kind == TokenKind::kString || t.kind == TokenKind::kNString) {
    if (!sql::IsTerminated(s, t)) return false;
    std::string_view text = r.Text();
    // Only a terminated literal gets here, so a quote inside it is a doubled one: 'O''Brien' is
    // unquoted into the deque as O'Brien and the view points there; any other literal is viewed in
    // place, without a copy.
    const size_t open = t.kind == TokenKind::kNString ? 2 : 1;  // N'...' is text as '...' is
    std::string_view inner = text.substr(open, text.size() - open - 1);
    if (inner.find('\'') != std::string_view::npos) {
      out.unquoted.push_back(sql::Unquote(text));
      inner = out.unquoted.back();
    }
    v.kind = LiteralValue::Kind::kText;
    v.text = inner;
    r.Advance();
  } else if (r.IsWord("null")) {
    // NULL keeps the default kind kNull.
    r.Advance();
  } else {
    bool negative = false;
    // The sign is an operator token of its own, so blanks or comments between "-" and the digits
    // are accepted.
    if (r.IsOp("-") || r.IsOp("+")) {
      negative = r.IsOp("-");
      r.Advance();
    }
    if (r.AtEnd() || r.Current().kind != TokenKind::kNumber) return false;
    std::string_view digits = r.Text();
    // A hexadecimal number fails the whole read, so the statement goes to SQLite unchanged.
    if (digits.size() > 1 && (digits[1] == 'x' || digits[1] == 'X')) return false;  // hexadecimal: SQLite's own
    const bool whole =
        std::none_of(digits.begin(), digits.end(), [](char c) { return c == '.' || c == 'e' || c == 'E'; });
    std::int64_t n = 0;
    bool fits = false;
    if (whole) {
      // The sign belongs to the number: -9223372036854775808 fits.
      std::uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
      // Example: for "-9223372036854775808" the magnitude is the int64 maximum plus one, allowed
      // only with a minus; 0 - magnitude wraps in unsigned arithmetic to the value that converts
      // to the most negative int64. The same digits without a minus, or any digits that overflow
      // uint64, become kReal.
      if (ec == std::errc() && ptr == digits.data() + digits.size() && magnitude <= kLargest + (negative ? 1 : 0)) {
        fits = true;
        n = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
      }
    }
    if (fits) {
      v.kind = LiteralValue::Kind::kInteger;
      v.integer = n;
    } else {
      // The number's text with its sign alone before it (blanks between are dropped).
      v.kind = LiteralValue::Kind::kReal;
      // The sign is joined to the digits in a new string, e.g. "- 1.5" is stored as "-1.5".
      if (negative) {
        out.unquoted.push_back("-" + std::string(digits));
        v.text = out.unquoted.back();
      } else {
        v.text = digits;
      }
    }
    r.Advance();
  }
  out.values.push_back(v);
  return true;
}

}  // namespace

// True for an empty text as well.
bool IsOnlyTrivia(std::string_view s) {
  sql::Lexer lx(s);
  Token t;
  while (lx.NextSignificant(t))
    if (!(t.kind == TokenKind::kOperator && sql::TokenText(s, t) == ";")) return false;
  return true;
}

// On false, out holds whatever was read before the failure.
bool ReadInsertRows(std::string_view s, InsertRows& out) {
  out.values.clear();
  out.unquoted.clear();
  out.columns = 0;
  Reader r(s);
  // Only the form with INTO and a column list is taken; "insert t values ..." or "insert into t
  // values ..." return false.
  if (r.AtEnd() || !r.IsWord("insert")) return false;
  const size_t headBegin = r.Current().begin;
  r.Advance();
  if (!r.Take("into", true) || !TakeName(r) || !r.IsOp("(")) return false;
  r.Advance();
  do {
    if (!r.IsName()) return false;
    r.Advance();
    ++out.columns;
  } while (r.Take(",", false));
  if (!r.IsOp(")")) return false;
  // head spans from INSERT to the ")" closing the column list, comments inside it included as
  // written.
  out.head = s.substr(headBegin, r.Current().end - headBegin);
  r.Advance();
  if (!r.Take("values", true)) return false;
  do {
    if (!r.Take("(", false)) return false;
    size_t count = 0;
    do {
      if (!TakeValue(r, s, out)) return false;
      ++count;
    } while (r.Take(",", false));
    // Each row must have exactly `columns` values, so Rows() divides exactly.
    if (count != out.columns || !r.Take(")", false)) return false;
  } while (r.Take(",", false));
  // Text after the ";" is not read; the next statement begins at out.end.
  if (r.AtEnd()) {
    out.end = s.size();
    return true;
  }
  if (!r.IsOp(";")) return false;
  out.end = r.Current().end;
  return true;
}

std::string SingleRowInsert(const InsertRows& rows, size_t row) {
  std::string sql(rows.head);
  sql += " values (";
  for (size_t c = 0; c < rows.columns; ++c) {
    if (c) sql += ", ";
    // row must be below Rows(); nothing here checks it. An integer and a text both take "?" and
    // differ only in how they are bound.
    switch (rows.values[row * rows.columns + c].kind) {
      case LiteralValue::Kind::kNull: sql += "null"; break;
      case LiteralValue::Kind::kReal: sql += "cast(? as real)"; break;
      default: sql += "?"; break;
    }
  }
  return sql + ")";
}

// Example: (1, 'a', null, 2.5) gives "itnr"; rows of equal shape give the same SingleRowInsert
// text.
void RowShape(const InsertRows& rows, size_t row, std::string& out) {
  out.clear();
  for (size_t c = 0; c < rows.columns; ++c) {
    switch (rows.values[row * rows.columns + c].kind) {
      case LiteralValue::Kind::kNull: out += 'n'; break;
      case LiteralValue::Kind::kInteger: out += 'i'; break;
      case LiteralValue::Kind::kReal: out += 'r'; break;
      case LiteralValue::Kind::kText: out += 't'; break;
    }
  }
}

}  // namespace dorvan::gateway
