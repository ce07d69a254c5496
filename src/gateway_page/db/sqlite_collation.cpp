/*
 * Rewrites SQL text before SQLite reads it, so that text compares with case and trailing blanks
 * ignored, and supplies that comparison as the connection's NOCASE collation. ApplyServerCollation
 * tokenizes once and walks only the significant tokens. As it goes, it tracks the current
 * statement's kind, the paren depth of a CREATE TABLE column list, the current column, and whether
 * an UPDATE's SET clause is open. It records edits as byte ranges of the original text and applies
 * them in one forward copy at the end. CompareAsServer is the ordering the registered collation
 * uses.
 */
#include "gateway_page/db/sqlite_collation.h"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "sql/lexer.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

using sql::Token;
using sql::TokenKind;

// Only the space character is trimmed, so "ab  " becomes "ab", while a trailing tab still counts.
std::string_view WithoutTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// SQLite passes byte lengths with buffers that need not end in a zero, so each side is wrapped by
// its length.
int CollateAsServer(void*, int na, const void* a, int nb, const void* b) {
  return CompareAsServer(std::string_view(static_cast<const char*>(a), static_cast<size_t>(na)),
                         std::string_view(static_cast<const char*>(b), static_cast<size_t>(nb)));
}

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (sql::EqualsNoCase(word, w)) return true;
  return false;
}

bool IsTextType(std::string_view word) {
  return IsOneOf(word, {"char", "varchar", "nchar", "nvarchar", "text", "ntext", "sysname", "character"});
}

bool IsName(TokenKind k) {
  return k == TokenKind::kWord || k == TokenKind::kBracketName || k == TokenKind::kQuotedName ||
         k == TokenKind::kBacktickName;
}

// SQLite's collation for one of SQL Server's names; empty for a name of
// neither family.
std::string_view CollationFor(std::string_view name) {
  const std::string lower = ToLower(std::string(sql::Unquote(name)));
  // SQLite's own names yield empty, meaning no edit. "Latin1_General_CI_AS" is lowered and
  // contains "_ci", giving nocase. "Latin1_General_BIN2" contains "_bin", giving binary. "_ci" is
  // tested first.
  if (lower == "nocase" || lower == "binary" || lower == "rtrim") return {};
  if (lower.find("_ci") != std::string::npos) return "nocase";
  if (lower.find("_cs") != std::string::npos || lower.find("_bin") != std::string::npos) return "binary";
  return {};
}

enum class StatementKind { kNone, kQuery, kCreateTable, kOther };

// begin == end inserts the text without removing any bytes.
struct Edit {
  size_t begin, end;  // the bytes replaced ([begin, begin) to insert)
  std::string text;
};

}  // namespace

int CompareAsServer(std::string_view a, std::string_view b) {
  // SQLite's own NOCASE order (ASCII letters folded, bytes otherwise), with
  // trailing blanks ignored: an index made by either orders its keys as the
  // other reads them.
  a = WithoutTrailingBlanks(a);
  b = WithoutTrailingBlanks(b);
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Only ASCII A–Z are folded; bytes from 0x80 up compare as unsigned values.
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
  }
  // Once one text runs out, the shorter one sorts first. "abc " vs "ABD" trims to "abc" vs "ABD",
  // and 'c' < 'd' gives -1. "ab" vs "abc" also gives -1.
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool RegisterServerCollation(sqlite3* db) {
  // The collation replaces the built-in NOCASE on this connection only; SQLITE_UTF8 makes SQLite
  // hand it UTF-8 bytes.
  return sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, nullptr, CollateAsServer) == SQLITE_OK;
}

std::string ApplyServerCollation(std::string text) {
  const std::vector<Token> toks = sql::Tokenize(text);
  // Indexes into toks with trivia skipped, so the i-1 and i+1 lookarounds pass over blanks and
  // comments.
  std::vector<size_t> sig;  // the significant tokens
  sig.reserve(toks.size());
  for (size_t k = 0; k < toks.size(); ++k)
    if (!sql::IsTrivia(toks[k].kind)) sig.push_back(k);
  auto tok = [&](size_t i) -> const Token& { return toks[sig[i]]; };
  auto word = [&](size_t i) { return sql::TokenText(text, tok(i)); };
  auto isWord = [&](size_t i, std::string_view w) {
    return i < sig.size() && tok(i).kind == TokenKind::kWord && sql::EqualsNoCase(word(i), w);
  };
  auto isOp = [&](size_t i, std::string_view op) {
    return i < sig.size() && tok(i).kind == TokenKind::kOperator && word(i) == op;
  };

  std::vector<Edit> edits;
  StatementKind kind = StatementKind::kNone;
  int depth = 0;
  bool inSetClause = false;
  // CREATE TABLE: where the current column's type ends, unless it has a COLLATE.
  size_t columnStart = 0;
  std::optional<size_t> collateAt;
  bool columnHasCollate = false;
  // Inserts " collate nocase" after the type only when the column had a text type and no COLLATE
  // of its own, then resets the column's state for the next one.
  auto closeColumn = [&] {
    if (collateAt && !columnHasCollate) edits.push_back({*collateAt, *collateAt, " collate nocase"});
    collateAt.reset();
    columnHasCollate = false;
  };
  for (size_t i = 0; i < sig.size(); ++i) {
    const Token& t = tok(i);
    // GO or ";" clears all state, so the next significant token classifies the following
    // statement.
    if (t.kind == TokenKind::kGo || isOp(i, ";")) {
      kind = StatementKind::kNone;
      depth = 0;
      inSetClause = false;
      collateAt.reset();
      continue;
    }
    if (kind == StatementKind::kNone) {
      kind = StatementKind::kOther;
      if (isOp(i, "(") || IsOneOf(word(i), {"select", "update", "delete", "with", "values"})) kind = StatementKind::kQuery;
      else if (isWord(i, "create")) {
        size_t k = i + 1;
        while (IsOneOf(k < sig.size() ? word(k) : "", {"temp", "temporary"})) ++k;
        if (isWord(k, "table")) kind = StatementKind::kCreateTable;
        else if (isWord(k, "view") || isWord(k, "trigger")) kind = StatementKind::kQuery;
      }
    }
    // The name after COLLATE is consumed by ++i, so it is never taken for a type, a literal or an
    // IN's left side.
    if (isWord(i, "collate") && i + 1 < sig.size() && IsName(tok(i + 1).kind)) {
      const std::string_view to = CollationFor(word(i + 1));
      if (!to.empty()) edits.push_back({tok(i + 1).begin, tok(i + 1).end, std::string(to)});
      if (kind == StatementKind::kCreateTable) columnHasCollate = true;
      ++i;
      continue;
    }
    if (kind == StatementKind::kCreateTable) {
      // "as" at depth 0 means CREATE TABLE ... AS SELECT, so the rest is handled as a query.
      if (depth == 0 && isWord(i, "as")) {
        kind = StatementKind::kQuery;  // CREATE TABLE ... AS SELECT
        continue;
      }
      if (isOp(i, "(")) {
        // columnStart is set only by the list's own paren; deeper parens, as in "varchar(50)",
        // leave it.
        if (++depth == 1) columnStart = i + 1;
      } else if (isOp(i, ")")) {
        if (depth-- == 1) closeColumn();
      } else if (depth == 1 && isOp(i, ",")) {
        closeColumn();
        columnStart = i + 1;
      } else if (depth == 1 && i == columnStart + 1 && IsName(tok(columnStart).kind) &&
                 !IsOneOf(word(columnStart), {"constraint", "primary", "unique", "check", "foreign"}) &&
                 IsName(t.kind) && IsTextType(sql::Unquote(word(i)))) {
        // Extends the insertion point over VARYING and a parenthesized length. "name varchar(50)
        // not null" becomes "name varchar(50) collate nocase not null".
        size_t end = i;
        if (isWord(i + 1, "varying")) ++end;
        if (isOp(end + 1, "(")) {
          size_t k = end + 1;
          while (k < sig.size() && !isOp(k, ")")) ++k;
          // With no closing paren, the point stays after the type word.
          end = k < sig.size() ? k : end;
        }
        collateAt = tok(end).end;
      }
      continue;
    }
    if (kind != StatementKind::kQuery) continue;
    if (isWord(i, "set")) inSetClause = true;
    else if (isWord(i, "where") || isWord(i, "from") || isWord(i, "output")) inSetClause = false;
    // Unterminated literals are left alone, as is a string glued to a preceding word, such as
    // X'..'.
    if ((t.kind == TokenKind::kString || t.kind == TokenKind::kNString) && sql::IsTerminated(text, t) &&
        !(i > 0 && tok(i - 1).end == t.begin && tok(i - 1).kind == TokenKind::kWord)) {  // X'..' is bytes
      // Only a literal compared: beside a comparison, a BETWEEN's bounds, a simple CASE's WHEN.
      auto comparison = [&](size_t k) {
        return k < sig.size() && tok(k).kind == TokenKind::kOperator &&
               IsOneOf(word(k), {"=", "<>", "!=", "<", ">", "<=", ">=", "!<", "!>"});
      };
      const bool betweenBound =
          i > 0 && (isWord(i - 1, "between") ||
                    (isWord(i - 1, "and") && i >= 3 && isWord(i - 3, "between")));
      // In "set c = 'x'" the literal is assigned, not compared, so it gets no collation; "where c
      // = 'x'" still does.
      const bool assigned = inSetClause && i > 0 && isOp(i - 1, "=");  // UPDATE ... SET c = 'x'
      const bool compared = (i > 0 && comparison(i - 1) && !assigned) || comparison(i + 1) || betweenBound ||
                            (i > 0 && isWord(i - 1, "when") && !comparison(i + 1));
      // "'a' = 'A' collate X": the other side's own COLLATE decides.
      const bool otherSideCollates = (comparison(i + 1) && isWord(i + 3, "collate")) || isWord(i + 1, "collate");
      if (compared && !otherSideCollates) edits.push_back({t.end, t.end, " collate nocase"});
    } else if (isWord(i, "in") && isOp(i + 1, "(") && i > 0) {
      // When i is 1, i-2 wraps to a huge value, which the left < sig.size() test below rejects.
      size_t left = isWord(i - 1, "not") ? i - 2 : i - 1;
      // Adds the collation only after a name such as a column, not after a keyword like END or
      // NULL that can come before IN.
      if (left < sig.size() && IsName(tok(left).kind) &&
          !(tok(left).kind == TokenKind::kWord &&
            IsOneOf(word(left), {"end", "null", "and", "or", "not", "where", "on", "when", "then", "else", "select",
                                 "by", "having", "exists", "is", "distinct", "all", "any", "some", "nocase", "binary"})))
        edits.push_back({tok(left).end, tok(left).end, " collate nocase"});
    }
  }
  if (edits.empty()) return text;
  // Sorted by start, so the copy below always moves forward through the text.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  // Each inserted " collate nocase" is 15 bytes.
  out.reserve(text.size() + edits.size() * 15);
  size_t copied = 0;
  for (const Edit& e : edits) {
    // Copies the bytes between the previous edit's end and this edit's begin, then the
    // replacement.
    out.append(text, copied, e.begin - copied);
    out += e.text;
    copied = e.end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace dorvan::gateway
