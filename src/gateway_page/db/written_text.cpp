#include "gateway_page/db/written_text.h"

#include <optional>
#include <vector>

#include "gateway_page/db/sqlite_dialect.h"
#include "gateway_page/db/tsql_expressions.h"
#include "sql/lexer.h"
#include "util/text.h"
#include "sql/statements.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

using sql::Token;
using sql::TokenKind;

constexpr std::string_view kOpen = "/*as written:";
constexpr std::string_view kClose = "*/";

// No "*" inside: the comment can neither close early nor open a nested one.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '*') out += "\\s";
    else out += c;
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out += text[i] == 's' ? '*' : text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsMarker(std::string_view text, const Token& t) {
  return t.kind == TokenKind::kBlockComment && sql::TokenText(text, t).substr(0, kOpen.size()) == kOpen;
}

std::string MarkerText(std::string_view written) {
  return " " + std::string(kOpen) + Escape(written) + std::string(kClose);
}

std::string Decode(std::string_view text, const Token& marker) {
  std::string_view body = sql::TokenText(text, marker);
  body.remove_prefix(kOpen.size());
  if (body.size() >= kClose.size()) body.remove_suffix(kClose.size());
  return Unescape(body);
}

// What SQLite gets for a text; nullopt when the bridge refuses it.
std::optional<std::string> Rewritten(std::string_view text) {
  try {
    return RewriteSqlServerDialect(RewriteTsqlExpressions(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The texts of the tokens that are neither blanks nor comments, a closing
// ";" left out.
std::vector<std::string_view> Meaningful(std::string_view text, const std::vector<Token>& toks, size_t from,
                                         size_t to) {
  std::vector<std::string_view> out;
  for (size_t k = from; k < to && k < toks.size(); ++k)
    if (!sql::IsTrivia(toks[k].kind)) out.push_back(sql::TokenText(text, toks[k]));
  while (!out.empty() && out.back() == ";") out.pop_back();
  return out;
}

std::vector<std::string_view> Meaningful(std::string_view text) {
  const auto toks = sql::Tokenize(text);
  return Meaningful(text, toks, 0, toks.size());
}

// The text without the marker token at index m and the blank the comment
// brought before it.
std::string WithoutMarker(std::string_view text, const std::vector<Token>& toks, size_t m) {
  size_t begin = toks[m].begin;
  if (m > 0 && toks[m - 1].kind == TokenKind::kSpace && sql::TokenText(text, toks[m - 1]) == " ")
    begin = toks[m - 1].begin;
  return std::string(text.substr(0, begin)) + std::string(text.substr(toks[m].end));
}

// A column definition or table constraint as written still gives the stored
// one when the bridge rewrites it.
bool ItemStillTrue(std::string_view written, std::string_view stored) {
  const auto rewritten = Rewritten("create table t (" + std::string(written) + "\n)");
  if (!rewritten) return false;
  const auto toks = sql::Tokenize(*rewritten);
  size_t open = 0;
  while (open < toks.size() && sql::TokenText(*rewritten, toks[open]) != "(") ++open;
  const size_t close = sql::MatchingParen(*rewritten, toks, open);
  if (close >= toks.size()) return false;
  return Meaningful(*rewritten, toks, open + 1, close) == Meaningful(stored);
}

// A view's or trigger's text after its name, as written, still gives the
// stored text after its name.
bool RestStillTrue(std::string_view kind, std::string_view written, std::string_view stored) {
  const auto rewritten = Rewritten("create " + std::string(kind) + " t " + std::string(written));
  if (!rewritten) return false;
  const auto toks = sql::Tokenize(*rewritten);
  size_t k = 0;
  for (int words = 0; k < toks.size(); ++k)
    if (!sql::IsTrivia(toks[k].kind) && ++words == 3) break;
  return Meaningful(*rewritten, toks, k + 1, toks.size()) == Meaningful(stored);
}

bool IsWord(std::string_view text, const std::vector<Token>& toks, size_t k, std::string_view word) {
  return k < toks.size() && sql::IsKeyword(text, toks[k], word);
}

// The index after the object's name that begins at k ("a", "s.a", "[s].[a]").
size_t AfterName(std::string_view text, const std::vector<Token>& toks, size_t k) {
  if (k >= toks.size()) return k;
  size_t last = k;
  for (;;) {
    const size_t dot = sql::SkipTrivia(toks, last + 1);
    if (dot >= toks.size() || sql::TokenText(text, toks[dot]) != ".") break;
    const size_t next = sql::SkipTrivia(toks, dot + 1);
    if (next >= toks.size()) break;
    last = next;
  }
  return last + 1;
}

struct Edit {
  size_t begin, end;  // bytes of the batch replaced
  std::string text;
};

// One column definition or table constraint, tokens [from, to) of the
// statement at offset base of the batch.
void MarkItem(std::string_view stmt, const std::vector<Token>& toks, size_t from, size_t to, size_t base,
              std::vector<Edit>& edits) {
  const size_t first = sql::SkipTrivia(toks, from);
  if (first >= to) return;
  size_t last = to;
  while (last > first && sql::IsTrivia(toks[last - 1].kind)) --last;
  std::optional<size_t> marker;
  for (size_t k = first; k < last; ++k)
    if (IsMarker(stmt, toks[k])) marker = k;
  const std::string_view item = stmt.substr(toks[first].begin, toks[last - 1].end - toks[first].begin);
  std::string plain(item);
  if (marker) {
    std::vector<Token> local = sql::Tokenize(item);
    for (size_t k = 0; k < local.size(); ++k)
      if (IsMarker(item, local[k])) {
        if (ItemStillTrue(Decode(item, local[k]), WithoutMarker(item, local, k))) return;
        plain = WithoutMarker(item, local, k);
        break;
      }
  }
  const bool rewritten = RewriteTsqlExpressions(plain) != plain;
  if (!marker && !rewritten) return;
  // The marker goes after the item's first word: SQLite keeps a column
  // added by ALTER TABLE only to its last token.
  const std::string_view word = sql::TokenText(stmt, toks[first]);
  std::string text = std::string(word) + (rewritten ? MarkerText(plain) : std::string()) +
                     plain.substr(word.size() <= plain.size() ? word.size() : plain.size());
  edits.push_back({base + toks[first].begin, base + toks[last - 1].end, std::move(text)});
}

// The items of a list at tokens [from, to), split at the commas of its level.
void MarkItems(std::string_view stmt, const std::vector<Token>& toks, size_t from, size_t to, size_t base,
               std::vector<Edit>& edits) {
  int depth = 0;
  size_t begin = from;
  for (size_t k = from; k < to; ++k) {
    const std::string_view t = toks[k].kind == TokenKind::kOperator ? sql::TokenText(stmt, toks[k]) : "";
    if (t == "(") ++depth;
    else if (t == ")") --depth;
    else if (t == "," && depth == 0) {
      MarkItem(stmt, toks, begin, k, base, edits);
      begin = k + 1;
    }
  }
  MarkItem(stmt, toks, begin, to, base, edits);
}

void MarkStatement(std::string_view stmt, size_t base, std::vector<Edit>& edits) {
  const auto toks = sql::Tokenize(stmt);
  auto next = [&](size_t k) { return sql::SkipTrivia(toks, k + 1); };
  size_t k = sql::SkipTrivia(toks, 0);
  const bool create = IsWord(stmt, toks, k, "create");
  if (!create && !IsWord(stmt, toks, k, "alter")) return;
  k = next(k);
  if (create && IsWord(stmt, toks, k, "or")) {
    k = next(k);
    if (!IsWord(stmt, toks, k, "alter")) return;
    k = next(k);
  }
  if (IsWord(stmt, toks, k, "view") || IsWord(stmt, toks, k, "trigger")) {
    const std::string_view kind = sql::TokenText(stmt, toks[k]);
    const size_t nameEnd = AfterName(stmt, toks, next(k));
    if (nameEnd > toks.size()) return;
    size_t last = toks.size();
    while (last > nameEnd && (sql::IsTrivia(toks[last - 1].kind) || sql::TokenText(stmt, toks[last - 1]) == ";"))
      --last;
    if (last <= nameEnd) return;
    const size_t restBegin = toks[nameEnd - 1].end;
    const std::string_view rest = stmt.substr(restBegin, toks[last - 1].end - restBegin);
    if (rest.find(kOpen) != std::string_view::npos) return;
    const auto rewritten = Rewritten("create " + std::string(kind) + " t " + std::string(rest));
    if (!rewritten || RestStillTrue(kind, rest, rest)) return;  // SQLite keeps it as written anyway
    edits.push_back({base + restBegin, base + restBegin, MarkerText(rest)});
    return;
  }
  if (!IsWord(stmt, toks, k, "table")) return;
  const size_t nameEnd = AfterName(stmt, toks, next(k));
  size_t at = sql::SkipTrivia(toks, nameEnd);
  if (create) {
    if (at >= toks.size() || sql::TokenText(stmt, toks[at]) != "(") return;
    const size_t close = sql::MatchingParen(stmt, toks, at);
    if (close >= toks.size()) return;
    MarkItems(stmt, toks, at + 1, close, base, edits);
  } else if (IsWord(stmt, toks, at, "add")) {
    const size_t from = next(at);
    // ADD CONSTRAINT goes through a table rebuild, whose CREATE TABLE is
    // marked when it runs.
    if (IsWord(stmt, toks, from, "constraint")) return;
    size_t last = toks.size();
    while (last > from && (sql::IsTrivia(toks[last - 1].kind) || sql::TokenText(stmt, toks[last - 1]) == ";"))
      --last;
    MarkItems(stmt, toks, from, last, base, edits);
  }
}

// A word of the batch may begin such a statement: most batches hold none.
bool MayHoldDefinitions(std::string_view batch) {
  for (size_t i = 0; i + 5 <= batch.size(); ++i) {
    const char c = static_cast<char>(batch[i] | 0x20);
    if ((c == 'c' && i + 6 <= batch.size() && sql::EqualsNoCase(batch.substr(i, 6), "create")) ||
        (c == 'a' && sql::EqualsNoCase(batch.substr(i, 5), "alter")))
      return true;
  }
  return false;
}

}  // namespace

std::string KeepWrittenText(std::string_view batch) {
  if (!MayHoldDefinitions(batch)) return std::string(batch);
  std::vector<Edit> edits;
  for (std::string_view stmt : sql::SplitStatements(batch))
    MarkStatement(stmt, static_cast<size_t>(stmt.data() - batch.data()), edits);
  if (edits.empty()) return std::string(batch);
  std::string out;
  out.reserve(batch.size() + 256);
  size_t copied = 0;
  for (const Edit& e : edits) {
    out.append(batch.substr(copied, e.begin - copied)).append(e.text);
    copied = e.end;
  }
  out.append(batch.substr(copied));
  return out;
}

bool HoldsWrittenText(std::string_view storedSql) { return storedSql.find(kOpen) != std::string_view::npos; }

namespace {

// "collate nocase" is the page's own (T-SQL has no collation of that name):
// the default collation it gives text columns and compared literals. Shown
// texts leave it out, as the user never wrote it.
std::string WithoutPageCollation(std::string text) {
  if (!IContains(text, "nocase")) return text;
  const auto toks = sql::Tokenize(text);
  std::vector<std::pair<size_t, size_t>> cuts;
  for (size_t k = 0; k < toks.size(); ++k) {
    if (!IsWord(text, toks, k, "collate")) continue;
    const size_t name = sql::SkipTrivia(toks, k + 1);
    if (name >= toks.size() || !IsWord(text, toks, name, "nocase")) continue;
    const size_t from = k > 0 && toks[k - 1].kind == sql::TokenKind::kSpace ? toks[k - 1].begin : toks[k].begin;
    cuts.emplace_back(from, toks[name].end);
    k = name;
  }
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) text.erase(it->first, it->second - it->first);
  return text;
}

std::string AsWrittenWithPageCollation(std::string_view stored);

}  // namespace

std::string AsWritten(std::string_view stored) { return WithoutPageCollation(AsWrittenWithPageCollation(stored)); }

namespace {

std::string AsWrittenWithPageCollation(std::string_view stored) {
  if (!HoldsWrittenText(stored)) return std::string(stored);
  const auto toks = sql::Tokenize(stored);
  size_t k = sql::SkipTrivia(toks, 0);
  if (!IsWord(stored, toks, k, "create")) return std::string(stored);
  k = sql::SkipTrivia(toks, k + 1);
  while (k < toks.size() && (IsWord(stored, toks, k, "temp") || IsWord(stored, toks, k, "temporary") ||
                             IsWord(stored, toks, k, "unique")))
    k = sql::SkipTrivia(toks, k + 1);
  if (k >= toks.size()) return std::string(stored);
  const std::string_view kind = sql::TokenText(stored, toks[k]);
  if (!sql::EqualsNoCase(kind, "table")) {
    for (size_t m = k; m < toks.size(); ++m) {
      if (!IsMarker(stored, toks[m])) continue;
      const std::string written = Decode(stored, toks[m]);
      const std::string_view rest = stored.substr(toks[m].end);
      std::string head = WithoutMarker(stored.substr(0, toks[m].end), toks, m);
      if (RestStillTrue(kind, written, rest)) return head + written;
      return head + std::string(rest);
    }
    return std::string(stored);
  }
  // A table: item by item, in its column list.
  size_t open = k;
  while (open < toks.size() && sql::TokenText(stored, toks[open]) != "(") ++open;
  const size_t close = open < toks.size() ? sql::MatchingParen(stored, toks, open) : toks.size();
  if (close >= toks.size()) return std::string(stored);
  std::string out(stored.substr(0, toks[open].end));
  int depth = 0;
  size_t begin = open + 1;
  auto item = [&](size_t from, size_t to) {
    const std::string_view text = stored.substr(toks[from].begin, toks[to - 1].end - toks[from].begin);
    const std::vector<Token> local = sql::Tokenize(text);
    for (size_t m = 0; m < local.size(); ++m) {
      if (!IsMarker(text, local[m])) continue;
      const std::string plain = WithoutMarker(text, local, m);
      const std::string written = Decode(text, local[m]);
      // Blanks before and after the item stay as stored.
      const size_t lead = plain.find_first_not_of(" \t\r\n");
      const size_t trail = plain.find_last_not_of(" \t\r\n");
      if (lead == std::string::npos || !ItemStillTrue(written, plain)) {
        out += plain;
        return;
      }
      out += plain.substr(0, lead) + written + plain.substr(trail + 1);
      return;
    }
    out += text;
  };
  for (size_t t = open + 1; t < close; ++t) {
    const std::string_view s = toks[t].kind == TokenKind::kOperator ? sql::TokenText(stored, toks[t]) : "";
    if (s == "(") ++depth;
    else if (s == ")") --depth;
    else if (s == "," && depth == 0) {
      if (t > begin) item(begin, t);
      out += ",";
      begin = t + 1;
    }
  }
  if (close > begin) item(begin, close);
  out += stored.substr(toks[close].begin);
  return out;
}

}  // namespace

}  // namespace dorvan::gateway
