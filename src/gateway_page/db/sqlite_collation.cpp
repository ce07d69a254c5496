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

// The next code point of UTF-8 text at i (moved past it); a byte that starts
// no valid sequence stands for itself.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const size_t extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC0 && c < 0xE0 ? 1 : 0;
  if (extra == 0 || i + extra >= s.size()) {
    ++i;
    return c;
  }
  char32_t cp = c & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// The lower-case letter of an upper-case one: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic.
char32_t Fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// The letter an accented Latin letter sorts with (lower case): dictionary
// order puts "Åsa" before "Bo". Other code points stand for themselves.
char32_t BaseLetter(char32_t c) {
  c = Fold(c);
  if (c < 0xE0 || c > 0x17F) return c;
  if (c <= 0xFF) {
    static constexpr char kLatin1[] = "aaaaaa\0ceeeeiiiidnooooo\0ouuuuy\0y";  // U+00E0 ... U+00FF
    const char base = kLatin1[c - 0xE0];
    return base ? static_cast<char32_t>(base) : c;
  }
  struct Range {
    char32_t from, to;
    char base;
  };
  static constexpr Range kExtendedA[] = {
      {0x100, 0x105, 'a'}, {0x106, 0x10D, 'c'}, {0x10E, 0x111, 'd'}, {0x112, 0x11B, 'e'}, {0x11C, 0x123, 'g'},
      {0x124, 0x127, 'h'}, {0x128, 0x131, 'i'}, {0x134, 0x135, 'j'}, {0x136, 0x138, 'k'}, {0x139, 0x142, 'l'},
      {0x143, 0x14B, 'n'}, {0x14C, 0x151, 'o'}, {0x154, 0x159, 'r'}, {0x15A, 0x161, 's'}, {0x162, 0x167, 't'},
      {0x168, 0x173, 'u'}, {0x174, 0x175, 'w'}, {0x176, 0x178, 'y'}, {0x179, 0x17E, 'z'}, {0x17F, 0x17F, 's'}};
  for (const Range& r : kExtendedA)
    if (c >= r.from && c <= r.to) return static_cast<char32_t>(r.base);
  return c;
}

std::string_view WithoutTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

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
  if (lower == "nocase" || lower == "binary" || lower == "rtrim") return {};
  if (lower.find("_ci") != std::string::npos) return "nocase";
  if (lower.find("_cs") != std::string::npos || lower.find("_bin") != std::string::npos) return "binary";
  return {};
}

enum class StatementKind { kNone, kQuery, kCreateTable, kOther };

struct Edit {
  size_t begin, end;  // the bytes replaced ([begin, begin) to insert)
  std::string text;
};

}  // namespace

int CompareAsServer(std::string_view a, std::string_view b) {
  a = WithoutTrailingBlanks(a);
  b = WithoutTrailingBlanks(b);
  // First the letters without their accents, then, for texts equal so far,
  // the accents: accent-sensitive, in dictionary order.
  for (char32_t (*weight)(char32_t) : {BaseLetter, Fold}) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      const char32_t x = weight(NextCodePoint(a, i)), y = weight(NextCodePoint(b, j));
      if (x != y) return x < y ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
  }
  return 0;
}

bool RegisterServerCollation(sqlite3* db) {
  return sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, nullptr, CollateAsServer) == SQLITE_OK;
}

std::string ApplyServerCollation(std::string text) {
  const std::vector<Token> toks = sql::Tokenize(text);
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
  auto closeColumn = [&] {
    if (collateAt && !columnHasCollate) edits.push_back({*collateAt, *collateAt, " collate nocase"});
    collateAt.reset();
    columnHasCollate = false;
  };
  for (size_t i = 0; i < sig.size(); ++i) {
    const Token& t = tok(i);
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
    if (isWord(i, "collate") && i + 1 < sig.size() && IsName(tok(i + 1).kind)) {
      const std::string_view to = CollationFor(word(i + 1));
      if (!to.empty()) edits.push_back({tok(i + 1).begin, tok(i + 1).end, std::string(to)});
      if (kind == StatementKind::kCreateTable) columnHasCollate = true;
      ++i;
      continue;
    }
    if (kind == StatementKind::kCreateTable) {
      if (depth == 0 && isWord(i, "as")) {
        kind = StatementKind::kQuery;  // CREATE TABLE ... AS SELECT
        continue;
      }
      if (isOp(i, "(")) {
        if (++depth == 1) columnStart = i + 1;
      } else if (isOp(i, ")")) {
        if (depth-- == 1) closeColumn();
      } else if (depth == 1 && isOp(i, ",")) {
        closeColumn();
        columnStart = i + 1;
      } else if (depth == 1 && i == columnStart + 1 && IsName(tok(columnStart).kind) &&
                 !IsOneOf(word(columnStart), {"constraint", "primary", "unique", "check", "foreign"}) &&
                 IsName(t.kind) && IsTextType(sql::Unquote(word(i)))) {
        size_t end = i;
        if (isWord(i + 1, "varying")) ++end;
        if (isOp(end + 1, "(")) {
          size_t k = end + 1;
          while (k < sig.size() && !isOp(k, ")")) ++k;
          end = k < sig.size() ? k : end;
        }
        collateAt = tok(end).end;
      }
      continue;
    }
    if (kind != StatementKind::kQuery) continue;
    if (isWord(i, "set")) inSetClause = true;
    else if (isWord(i, "where") || isWord(i, "from") || isWord(i, "output")) inSetClause = false;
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
      const bool assigned = inSetClause && i > 0 && isOp(i - 1, "=");  // UPDATE ... SET c = 'x'
      const bool compared = (i > 0 && comparison(i - 1) && !assigned) || comparison(i + 1) || betweenBound ||
                            (i > 0 && isWord(i - 1, "when") && !comparison(i + 1));
      // "'a' = 'A' collate X": the other side's own COLLATE decides.
      const bool otherSideCollates = (comparison(i + 1) && isWord(i + 3, "collate")) || isWord(i + 1, "collate");
      if (compared && !otherSideCollates) edits.push_back({t.end, t.end, " collate nocase"});
    } else if (isWord(i, "in") && isOp(i + 1, "(") && i > 0) {
      size_t left = isWord(i - 1, "not") ? i - 2 : i - 1;
      if (left < sig.size() && IsName(tok(left).kind) &&
          !(tok(left).kind == TokenKind::kWord &&
            IsOneOf(word(left), {"end", "null", "and", "or", "not", "where", "on", "when", "then", "else", "select",
                                 "by", "having", "exists", "is", "distinct", "all", "any", "some", "nocase", "binary"})))
        edits.push_back({tok(left).end, tok(left).end, " collate nocase"});
    }
  }
  if (edits.empty()) return text;
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size() + edits.size() * 15);
  size_t copied = 0;
  for (const Edit& e : edits) {
    out.append(text, copied, e.begin - copied);
    out += e.text;
    copied = e.end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace dorvan::gateway
