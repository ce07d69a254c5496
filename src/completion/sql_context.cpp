#include "completion/sql_context.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "completion/sql_words.h"
#include "util/text.h"

namespace dorvan::completion {

using sql::Token;
using namespace std::string_view_literals;
using sql::TokenKind;

bool IsWordByte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '#' || c == '.' || c == '@' || c == '[' || c == ']' || c == '_' || c == '~';
}

size_t CaretPosition(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t p = offset;
  for (int n = 0; p > 0 && p < text.size() && n < 3 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80; ++n) --p;
  // Only a lead byte starts the character; stray continuation bytes stand alone.
  return p < text.size() && (static_cast<unsigned char>(text[p]) & 0xC0) == 0xC0 ? p : offset;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t b = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > b) out.emplace_back(text.substr(b, i - b));
  }
  return out;
}

namespace {

enum class TStatementWord { kNone, kStart, kSelect, kUnion };

// The words that start a statement (a select only outside parentheses) and
// "union", no case; each compared only with those of its length.
TStatementWord StatementWordOf(std::string_view w) {
  auto is = [&w](std::string_view k) { return sql::EqualsNoCase(w, k); };
  switch (w.size()) {
    case 2: return is("go") ? TStatementWord::kStart : TStatementWord::kNone;
    case 3: return is("use") ? TStatementWord::kStart : TStatementWord::kNone;
    case 4: return is("exec") || is("drop") ? TStatementWord::kStart : TStatementWord::kNone;
    case 5: return is("alter") ? TStatementWord::kStart : is("union") ? TStatementWord::kUnion : TStatementWord::kNone;
    case 6:
      if (is("select")) return TStatementWord::kSelect;
      return is("insert") || is("update") || is("delete") || is("create") ? TStatementWord::kStart
                                                                          : TStatementWord::kNone;
    case 7: return is("declare") ? TStatementWord::kStart : TStatementWord::kNone;
    case 8: return is("truncate") ? TStatementWord::kStart : TStatementWord::kNone;
    default: return TStatementWord::kNone;
  }
}

bool IsNameToken(TokenKind k) {
  return k == TokenKind::kWord || k == TokenKind::kBracketName || k == TokenKind::kQuotedName ||
         k == TokenKind::kBacktickName;
}

// A name as one item part: lower case, unquoted, blanks written "~".
std::string NamePart(std::string_view text, const Token& t) {
  std::string_view raw = sql::TokenText(text, t);
  std::string s = t.kind == TokenKind::kWord ? std::string(raw) : sql::Unquote(raw);
  for (char& c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '~';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A name token as the schema is asked for it: unquoted, lower case.
std::string LowerName(std::string_view text, const Token& t) {
  return ToLower(t.kind == TokenKind::kWord ? std::string(sql::TokenText(text, t)) : sql::Unquote(sql::TokenText(text, t)));
}

bool IsDot(std::string_view text, const Token& t) {
  return t.kind == TokenKind::kOperator && sql::TokenText(text, t) == "."sv;
}

// Appends the items of the statement's tokens [from, to) to `items`, which
// holds those of the tokens before `from`.
void AppendItems(std::string_view text, const std::vector<Token>& tokens, size_t from, size_t to,
                 TStatementItems& items) {
  std::vector<std::string>& words = items.words;
  std::vector<TItemSpan>& spans = items.spans;
  // Two-word clause keywords and the selects that open a subquery join the
  // item before them.
  auto add = [&](std::string word, size_t begin, size_t end, size_t last) {
    if (word == "by"sv && !words.empty() && (words.back() == "order"sv || words.back() == "group"sv)) {
      words.back() += "#by";
      spans.back().end = end;
      spans.back().last = last;
      return;
    }
    if (word == "select"sv && !words.empty() && words.back() == "("sv) word = "inner_select";
    words.push_back(std::move(word));
    spans.push_back({begin, end, last});
  };
  for (size_t i = from; i < to; ++i) {
    const Token& t = tokens[i];
    if (sql::IsTrivia(t.kind) || t.kind == TokenKind::kGo) continue;
    if (IsNameToken(t.kind) || (IsDot(text, t) && i + 1 < to && IsNameToken(tokens[i + 1].kind))) {
      // A dotted name: parts joined by adjacent dots, a trailing dot kept.
      std::string word;
      size_t itemEnd = t.end;
      size_t j = i;
      if (IsNameToken(t.kind)) {
        word = NamePart(text, t);
      } else {
        word = ".";
      }
      while (j + 1 < to && IsDot(text, tokens[j + 1]) && tokens[j + 1].begin == tokens[j].end) {
        ++j;
        word += '.';
        itemEnd = tokens[j].end;
        if (j + 1 < to && IsNameToken(tokens[j + 1].kind) && tokens[j + 1].begin == tokens[j].end) {
          ++j;
          word += NamePart(text, tokens[j]);
          itemEnd = tokens[j].end;
        }
      }
      if (!IsNameToken(t.kind) && j == i) {  // the dot alone started it: take the name after it
        ++j;
        word += NamePart(text, tokens[j]);
        itemEnd = tokens[j].end;
      }
      add(std::move(word), t.begin, itemEnd, j);
      i = j;
      continue;
    }
    if (t.kind == TokenKind::kString || t.kind == TokenKind::kNString) {
      add("''", t.begin, t.end, i);
      continue;
    }
    add(ToLower(sql::TokenText(text, t)), t.begin, t.end, i);
  }
}

using Words = std::vector<std::string_view>;

// SplitWords without copies: views into the text.
Words SplitViews(std::string_view text) {
  Words out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t b = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > b) out.push_back(text.substr(b, i - b));
  }
  return out;
}

template <class W>
std::string JoinItems(const std::vector<W>& words, size_t from, size_t to) {
  to = std::min(to, words.size());
  if (from >= to) return {};
  size_t size = 1;
  for (size_t i = from; i < to; ++i) size += words[i].size() + 1;
  std::string s;
  s.reserve(size);
  for (size_t i = from; i < to; ++i) {
    s += ' ';
    s += words[i];
  }
  s += ' ';
  return s;
}
template <class W>
std::string JoinItems(const std::vector<W>& words) {
  return JoinItems(words, 0, words.size());
}

size_t IndexOf(const Words& words, std::string_view w) {
  auto it = std::find(words.begin(), words.end(), w);
  return it == words.end() ? words.size() : static_cast<size_t>(it - words.begin());
}

// Parenthesis depth of the caret: -1 at once when a ")" closes more than was opened.
int DepthAt(const Words& words, size_t caret) {
  int depth = 0;
  for (size_t i = 0; i < caret && i < words.size(); ++i) {
    if (words[i] == "("sv) ++depth;
    else if (words[i] == ")"sv && --depth < 0) return -1;
  }
  return depth;
}

// The query that holds the caret: the innermost enclosing group that opens
// with a subquery's select, that select made a plain one. The whole text
// when the caret is in no subquery.
Words ExtractInnerSelectAtCaret(const Words& words) {
  size_t caret = IndexOf(words, kCaretMarker);
  if (caret == words.size()) return words;
  int depth = 0;
  for (size_t j = caret; j-- > 0;) {
    if (words[j] == ")"sv) {
      ++depth;
    } else if (words[j] == "("sv) {
      if (depth > 0) {
        --depth;
        continue;
      }
      if (j + 1 < words.size() && words[j + 1] == "inner_select"sv) {
        size_t k = caret + 1;
        for (int d = 0; k < words.size(); ++k) {
          if (words[k] == "("sv) ++d;
          else if (words[k] == ")"sv && d-- == 0) break;
        }
        Words group(words.begin() + static_cast<long>(j) + 1, words.begin() + static_cast<long>(k));
        group[0] = "select"sv;
        return group;
      }
    }
  }
  return words;
}

// Empties every top-level group that holds a query, unless the caret is in it.
Words BlankInnerSelects(const Words& words) {
  Words out;
  out.reserve(words.size());
  int depth = 0;
  size_t open = 0;
  bool query = false, caret = false;
  for (std::string_view w : words) {
    if (w == "("sv) {
      if (depth++ == 0) {
        open = out.size();
        query = caret = false;
      }
    } else if (w == ")"sv && depth > 0) {
      if (--depth == 0 && query && !caret) out.resize(open + 1);
    } else if (depth > 0) {
      if (w == "inner_select"sv || w == "select"sv || w == "from"sv || w == "where"sv) query = true;
      if (w == kCaretMarker) caret = true;
    }
    out.push_back(w);
  }
  return out;
}

bool IsClauseStart(std::string_view w) {
  return w == "from"sv || w == "where"sv || w == "group#by"sv || w == "having"sv || w == "order#by"sv || w == "set"sv;
}

std::string FirstWord(const Words& words, size_t skip = 0) {
  for (std::string_view w : words) {
    if (w == kCaretMarker) continue;
    if (skip-- == 0) return std::string(w);
  }
  return {};
}

std::string KindOf(const Words& words) {
  const std::string first = FirstWord(words);
  if (first == "create"sv && FirstWord(words, 1) == "table"sv) return "create table";
  static constexpr std::array<std::string_view, 13> kinds = {
      "select", "insert", "update", "delete", "create", "alter", "exec",
      "truncate", "drop", "declare", "set", "use", "inner_select"};
  for (std::string_view k : kinds)
    if (first == k) return k == "inner_select"sv ? "select" : std::string(k);
  return "---";
}

// The table lines of a FROM clause: every table of the list and of every
// join, with its alias ("customers -> c"); join conditions and table hints
// are skipped; an emptied subquery is "#embedded#".
std::vector<std::string> AliasLines(const std::vector<std::string>& from) {
  std::vector<std::string> lines;
  std::vector<std::string> segment;
  bool skipping = false;
  auto flush = [&] {
    if (!segment.empty()) lines.push_back(Join(segment, " -> "));
    segment.clear();
    skipping = false;
  };
  for (size_t i = 0; i < from.size(); ++i) {
    const std::string& w = from[i];
    if (w == kCaretMarker || w == "from"sv || w == "as"sv) continue;
    if (w == "("sv) {
      size_t k = i + 1;
      for (int d = 0; k < from.size(); ++k) {
        if (from[k] == "("sv) ++d;
        else if (from[k] == ")"sv && d-- == 0) break;
      }
      if (!skipping && k == i + 1) segment.push_back("#embedded#");
      i = k;
      continue;
    }
    if (w == ","sv || w == "join"sv || w == "apply"sv) {
      while (!segment.empty() &&
             (segment.back() == "inner"sv || segment.back() == "outer"sv || segment.back() == "left"sv ||
              segment.back() == "right"sv || segment.back() == "full"sv || segment.back() == "cross"sv)) {
        segment.pop_back();
      }
      flush();
      continue;
    }
    if (w == "on"sv || w == "with"sv) {
      skipping = true;
      continue;
    }
    if (!skipping) segment.push_back(w);
  }
  flush();
  return lines;
}

// The line of the byte offset: [begin, end) without its line break.
void LineBounds(std::string_view text, size_t at, size_t& begin, size_t& end) {
  size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  begin = nl == std::string_view::npos ? 0 : nl + 1;
  end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  if (end > begin && text[end - 1] == '\r') --end;
}

std::string CharAt(std::string_view text, size_t at) {
  if (at >= text.size()) return {};
  size_t n = 1;
  while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
  return std::string(text.substr(at, n));
}

// The caret marker as an item of the clause. Looked for by its "_": blanks
// are everywhere in a clause, underscores seldom.
bool HasWord(std::string_view clause) {
  for (size_t p = clause.find(kCaretMarker, 1); p != std::string_view::npos; p = clause.find(kCaretMarker, p + 1))
    if (clause[p - 1] == ' ' && p + kCaretMarker.size() < clause.size() && clause[p + kCaretMarker.size()] == ' ')
      return true;
  return false;
}

}  // namespace

void TSqlContext::Clear() {
  TSqlContext kept;
  kept.tokens_ = std::move(tokens_);
  kept.tokensText_ = std::move(tokensText_);
  kept.cache_ = std::move(cache_);
  *this = std::move(kept);
}

namespace {

// `t`: the last token of the text left of the caret.
bool CommentAtEnd(std::string_view left, const Token& t) {
  if (t.kind == TokenKind::kLineComment) return true;
  // A block comment that closes right before the caret is behind it.
  return t.kind == TokenKind::kBlockComment && !sql::IsTerminated(left, t);
}

}  // namespace

bool TSqlContext::IsEditorInSqlComment(std::string_view text, size_t caret) {
  caret = std::min(caret, text.size());
  if (caret == 0) return false;
  std::vector<Token> tokens;
  // Only the text up to the caret decides: a comment opened before it.
  sql::Tokenize(text.substr(0, caret), tokens);
  return !tokens.empty() && CommentAtEnd(text.substr(0, caret), tokens.back());
}

void TSqlContext::ParseSql_All(std::string_view text, size_t caret, TTextSelection selection,
                               const ISchemaLookup& schema) {
  std::vector<std::string> previousTables = ReferencedTables;
  Clear();
  // Byte offsets from the editor may lie past the end or inside a character.
  caret = CaretPosition(text, caret);
  Caret = WordBegin = WordEnd = caret;
  selection.end = std::min(selection.end, text.size());
  selection.begin = std::min(selection.begin, selection.end);

  cache_.unchangedTokens = std::min(cache_.unchangedTokens, sql::Retokenize(tokensText_, text, tokens_));
  tokensText_.assign(text);
  // Only the text up to the caret decides: a comment opened before it.
  Token last;
  InComment = caret > 0 && sql::LastTokenBefore(text, tokens_, caret, last) && CommentAtEnd(text.substr(0, caret), last);
  if (InComment) {
    ReferencedTables = std::move(previousTables);
    return;
  }
  FindWordAtCaret(text);
  AnalyseStatement(text, selection, schema);
}

void TSqlContext::FindWordAtCaret(std::string_view text) {
  size_t ls = 0, le = 0;
  LineBounds(text, Caret, ls, le);
  // A caret after a line's CR (before its LF) stands on no word.
  if (Caret > le) return;
  const size_t col = Caret - ls;
  PreviousChar.clear();
  if (col > 0) {
    size_t p = ls + col - 1;
    while (p > ls && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
    PreviousChar = CharAt(text, p);
  }
  NextChar = ls + col < le ? CharAt(text, ls + col) : std::string();

  InString = false;
  if (Caret > 0) {
    size_t k = sql::TokenIndexAt(tokens_, Caret - 1);
    if (k < tokens_.size() && (tokens_[k].kind == TokenKind::kString || tokens_[k].kind == TokenKind::kNString))
      InString = sql::CaretInsideDelimited(text, tokens_, Caret);
  }

  // The line as the word sees it: lower case, blanks inside brackets "~",
  // the spaced keywords joined by "#".
  std::string line = ToLower(text.substr(ls, le - ls));
  for (size_t k = sql::TokenIndexAt(tokens_, ls); k < tokens_.size() && tokens_[k].begin < le; ++k) {
    if (tokens_[k].kind != TokenKind::kBracketName) continue;
    // A name whose "]" is not typed yet ends at the caret.
    const size_t nameEnd = sql::IsTerminated(text, tokens_[k]) ? tokens_[k].end : std::min(tokens_[k].end, Caret);
    for (size_t p = std::max(tokens_[k].begin, ls); p < std::min(nameEnd, le); ++p)
      if (line[p - ls] == ' ' || line[p - ls] == '\t') line[p - ls] = '~';
  }
  for (std::string_view spaced : SpacedStatements())
    ReplaceAllInPlace(line, spaced, ReplaceAll(spaced, " ", "#"));

  if (InString) return;
  size_t l = col, r = col;
  while (l > 0 && IsWordByte(static_cast<unsigned char>(line[l - 1]))) --l;
  while (r < line.size() && IsWordByte(static_cast<unsigned char>(line[r]))) ++r;
  WordLeftOfCaret = line.substr(l, col - l);
  TypedText = std::string(text.substr(ls + l, col - l));
  WordRightOfCaret = line.substr(col, r - col);
  WordAtCaret = WordLeftOfCaret + WordRightOfCaret;
  WordBegin = ls + l;
  WordEnd = ls + r;
  const size_t cut = WordRightOfCaret.empty() ? col : l;
  LineLeftOfCaret = line.substr(0, cut);
  LineRightOfCaret = line.substr(cut);
}

void TSqlContext::KeepItems(std::string_view text, size_t start, size_t end) {
  TKeystrokeCache& c = cache_;
  // What is left of the last statement's items and names: those of the
  // same statement start, made of tokens that did not change, and whose
  // next token (which decides a dotted name) did not either.
  const size_t valid = std::min({c.unchangedTokens, c.end, end});
  size_t keep = 0;
  if (c.start == start)
    while (keep < c.items.spans.size() && c.items.spans[keep].last + 1 < valid) ++keep;
  c.items.words.resize(keep);
  c.items.spans.resize(keep);
  const size_t from = keep == 0 ? start : c.items.spans[keep - 1].last + 1;
  AppendItems(text, tokens_, from, end, c.items);

  size_t names = 0;
  if (c.start == start)
    while (names < c.names.size() && c.names[names].first + 1 < valid) ++names;
  for (size_t i = names; i < c.names.size(); ++i) {
    auto it = c.nameCounts.find(*c.names[i].second);
    if (--it->second == 0) c.nameCounts.erase(it);
  }
  c.names.resize(names);
  std::string name;
  for (size_t i = names == 0 ? start : c.names.back().first + 1; i < end; ++i) {
    const Token& t = tokens_[i];
    if (!IsNameToken(t.kind)) continue;
    // Lowered in one buffer: a long statement names the same few things
    // again and again, and only a new one is stored.
    const std::string_view raw = sql::TokenText(text, t);
    if (t.kind == TokenKind::kWord) {
      name.assign(raw);
    } else {
      name = sql::Unquote(raw);
    }
    for (char& ch : name)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    auto it = c.nameCounts.find(std::string_view(name));
    if (it == c.nameCounts.end()) it = c.nameCounts.emplace(name, 0).first;
    ++it->second;
    c.names.emplace_back(i, &it->first);
  }
  c.start = start;
  c.end = end;
  c.unchangedTokens = tokens_.size();
}

void TSqlContext::AnalyseStatement(std::string_view text, TTextSelection selection, const ISchemaLookup& schema) {
  // The statement: from the last statement keyword at or before the caret to
  // the next one after it. A select that opens a subquery starts nothing.
  const size_t n = tokens_.size();
  size_t start = 0, end = n;
  bool afterOpen = false;
  for (size_t i = 0; i < n; ++i) {
    const Token& t = tokens_[i];
    if (sql::IsTrivia(t.kind)) continue;
    bool boundary = t.kind == TokenKind::kGo, isUnion = false;
    if (t.kind == TokenKind::kWord) {
      const TStatementWord kind = StatementWordOf(sql::TokenText(text, t));
      boundary = kind == TStatementWord::kStart || (kind == TStatementWord::kSelect && !afterOpen);
      isUnion = kind == TStatementWord::kUnion;
    }
    afterOpen = t.kind == TokenKind::kOperator && sql::TokenText(text, t) == "("sv;
    if (boundary && t.begin <= Caret) {
      start = t.kind == TokenKind::kGo ? i + 1 : i;
      continue;
    }
    if ((boundary || isUnion) && i > start) {
      end = i;
      break;
    }
  }
  KeepItems(text, start, end);
  const std::vector<std::string>& items = cache_.items.words;
  const std::vector<TItemSpan>& spans = cache_.items.spans;
  const size_t ci = static_cast<size_t>(
      std::partition_point(spans.begin(), spans.end(), [&](const TItemSpan& s) { return s.end <= Caret; }) -
      spans.begin());

  Words words;
  words.reserve(items.size() + 1);  // and the caret
  words.assign(items.begin(), items.end());
  StatementLeftOfCaret = JoinItems(words, 0, ci);
  StatementRightOfCaret = JoinItems(words, ci, words.size());
  // Both halves joined: " a b " and " c " make " a b c ".
  CurrentStatement = StatementLeftOfCaret;
  CurrentStatement.append(StatementRightOfCaret, CurrentStatement.empty() ? 0 : std::min<size_t>(1, StatementRightOfCaret.size()));
  CaretDepth = DepthAt(words, ci);
  if (ci >= 2) PreviousToken = words[ci - 2];

  // Tables and clauses come from the selection when there is one.
  TStatementItems selected;
  if (selection.end > selection.begin) {
    const std::string_view scanned = text.substr(selection.begin, selection.end - selection.begin);
    std::vector<Token> selectionTokens;
    sql::Tokenize(scanned, selectionTokens);
    AppendItems(scanned, selectionTokens, 0, selectionTokens.size(), selected);
    words.assign(selected.words.begin(), selected.words.end());
    // Each distinct name is looked up once: a long statement repeats its names.
    std::unordered_set<std::string> seen;
    for (const Token& t : selectionTokens) {
      if (!IsNameToken(t.kind)) continue;
      std::string name = LowerName(scanned, t);
      if (!seen.insert(name).second) continue;
      if (schema.IndexOfTableOrView(name) >= 0) ReferencedTables.push_back(std::move(name));
    }
  } else {
    words.insert(words.begin() + static_cast<long>(ci), kCaretMarker);
    for (const auto& [name, count] : cache_.nameCounts)
      if (schema.IndexOfTableOrView(name) >= 0) ReferencedTables.push_back(name);
  }
  std::sort(ReferencedTables.begin(), ReferencedTables.end());

  if (selection.end > selection.begin) {
    MarkedStatement = JoinItems(words);
  } else {
    // The halves with the caret between them: " a b _caret_ c ".
    MarkedStatement = StatementLeftOfCaret.empty() ? std::string(" ") : StatementLeftOfCaret;
    MarkedStatement.append(kCaretMarker);
    MarkedStatement.append(StatementRightOfCaret.empty() ? std::string_view(" ") : std::string_view(StatementRightOfCaret));
  }
  const Words level1 = BlankInnerSelects(CaretDepth != 0 ? ExtractInnerSelectAtCaret(words) : words);
  CaretQuery = JoinItems(level1);
  StatementKind = KindOf(level1);
  if (StatementKind == "---"sv) SelectClause = "unknown command";

  if (StatementKind == "select"sv || StatementKind == "update"sv || StatementKind == "delete"sv) {
    Words part;
    int depth = 0;
    auto store = [&] {
      if (part.empty()) return;
      const std::string first = FirstWord(part);
      std::string* field = nullptr;
      if (first == "from"sv) field = &FromClause;
      else if (first == "where"sv) field = &WhereClause;
      else if (StatementKind == "select"sv && first == "group#by"sv) field = &GroupByClause;
      else if (StatementKind == "select"sv && first == "having"sv) field = &HavingClause;
      else if (StatementKind == "select"sv && first == "order#by"sv) field = &OrderByClause;
      else if (StatementKind == "update"sv && first == "set"sv) field = &SetClause;
      else if (first == StatementKind)
        field = StatementKind == "select"sv ? &SelectClause : StatementKind == "update"sv ? &UpdateClause : &DeleteClause;
      if (field) {
        std::string value = JoinItems(part);
        *field = field->empty() ? value : "!!!!" + value;
      }
      part.clear();
    };
    for (std::string_view w : level1) {
      if (w == "("sv) ++depth;
      else if (w == ")"sv) --depth;
      if (depth == 0 && IsClauseStart(w)) store();
      part.push_back(w);
    }
    store();
    TableAliases = AliasLines(SplitWords(FromClause));
  }
}

std::string TSqlContext::GetTableFromAlias(std::string_view name) const {
  for (const std::string& line : TableAliases) {
    size_t p = line.rfind(" -> ");
    if (p != std::string::npos && IEquals(line.substr(p + 4), Trim(name))) {
      size_t q = line.find(" -> ");
      return line.substr(0, q);
    }
  }
  return std::string(name);
}

std::string TSqlContext::GetAliasFromTable(std::string_view name) const {
  for (const std::string& line : TableAliases) {
    size_t p = line.find(" -> ");
    if (p != std::string::npos && SameTableName(line.substr(0, p), name)) return line.substr(line.rfind(" -> ") + 4);
  }
  return std::string(name);
}

bool TSqlContext::IsCaretIn_Select() const { return HasWord(SelectClause); }
bool TSqlContext::IsCaretIn_Delete() const { return HasWord(DeleteClause); }
bool TSqlContext::IsCaretIn_Update() const { return HasWord(UpdateClause); }
bool TSqlContext::IsCaretIn_From() const { return HasWord(FromClause); }
bool TSqlContext::IsCaretIn_Where() const { return HasWord(WhereClause); }
bool TSqlContext::IsCaretIn_Having() const { return HasWord(HavingClause); }
bool TSqlContext::IsCaretIn_OrderBy() const { return HasWord(OrderByClause); }
bool TSqlContext::IsCaretIn_Set() const { return HasWord(SetClause); }

bool TSqlContext::IsFirstWordOfStatement() const {
  if (IsUnknownStatement() || Trim(WordAtCaret).empty()) return false;
  std::string rest = Trim(ReplaceAll(CaretQuery, kCaretMarker, " "));
  return rest.find(' ') == std::string::npos;
}

std::string TSqlContext::LeftOfCaretWithoutWord() const {
  const Words words = SplitViews(CaretQuery);
  size_t caret = IndexOf(words, kCaretMarker);
  if (caret == words.size()) return {};
  // The caret at the end of a word stands after its item; inside a word, before it.
  if (caret > 0 && !WordLeftOfCaret.empty() && WordRightOfCaret.empty()) --caret;
  std::string left = Trim(JoinItems(words, 0, caret));
  left.erase(std::remove_if(left.begin(), left.end(), [](char c) { return c == '[' || c == ']'; }), left.end());
  return left;
}

bool TSqlContext::IsPastObjectNames() const {
  std::string left = LeftOfCaretWithoutWord();
  if (EndsWith(left, ",")) return false;
  auto count = [](std::string_view s) { return SplitViews(s).size(); };
  const size_t words = count(left);
  const bool parens = Contains(left, "(") && Contains(left, ")");
  if (StatementKind == "declare"sv) return words > 2;
  if (StatementKind == "insert"sv) return words >= 3 && parens;
  if (StatementKind == "select"sv) {
    std::string s = " " + left + " ";
    for (std::string_view cut : {" from ", " where ", " join ", " group#by ", " order#by "}) {
      size_t p = s.rfind(cut);
      if (p != std::string::npos) s = s.substr(p);
    }
    return count(s) > 1;
  }
  if (StatementKind == "update"sv) return words > 3;
  if (StatementKind == "use"sv) return words > 1;
  if (StatementKind == "truncate"sv) return words > 2;
  if (StatementKind == "create"sv) return words > 3;
  if (StatementKind == "create table"sv) return words >= 3 && parens;
  return words > 1;
}

}  // namespace dorvan::completion
