/*
 * Cuts T-SQL text into tokens: a 256-entry byte-class table drives per-kind scanners, and ScanOne
 * picks one by the first byte of each token. Lexer::Next calls ScanOne in a loop and tracks
 * whether only blanks have come since the last line end, which is the only way a two-letter "go"
 * word can become a kGo token. Retokenize and LastTokenBefore keep the tokens ending well before
 * the line of a given byte (TokensThatHold), rebuild the line-start flag from them, and resume a
 * Lexer at the end of the last kept token. The remaining functions read token vectors: skipping
 * trivia, matching parentheses, unquoting, reading GO counts and locating a caret.
 */
#include "sql/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace dorvan::sql {

namespace {

// Bit flags, so one byte can carry several classes; a digit, for example, is kDigit, kWordPart and
// kHex at once.
enum : std::uint8_t { kBlank = 1, kWordStart = 2, kWordPart = 4, kDigit = 8, kHex = 16 };

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\r', '\n', '\v', '\f'}) t[c] = kBlank;
  for (int c = 0; c < 256; ++c) {
    // Every byte from 0x80 up counts as a letter, so multi-byte UTF-8 names lex as one word; 0xEF,
    // the first byte of a byte-order mark, is a word start too, which ScanOne checks before
    // building a word.
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    if (letter) t[c] |= kWordStart | kWordPart;
    if (c >= '0' && c <= '9') t[c] |= kDigit | kWordPart | kHex;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) t[c] |= kHex;
  }
  // These bytes only continue a word; at a token start "@" and "#" are handled by ScanOne as
  // variables and temp names.
  for (unsigned char c : {'$', '@', '#'}) t[c] |= kWordPart;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

// The cast keeps bytes from 0x80 up at indexes 128 to 255 even where char is signed.
inline bool Is(char c, std::uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }

// `from` is just past the opening delimiter; a doubled `close` escapes it.
size_t ScanQuoted(std::string_view s, size_t from, char close, bool& closed) {
  const size_t n = s.size();
  size_t i = from;
  while (i < n) {
    // memchr jumps straight to the next candidate close; for 'it''s' from 1 it finds index 3, sees
    // a second quote at 4 and goes on from 5, then finds index 6 with nothing after it and returns
    // 7.
    const void* p = std::memchr(s.data() + i, close, n - i);
    if (!p) break;
    i = static_cast<size_t>(static_cast<const char*>(p) - s.data());
    if (i + 1 < n && s[i + 1] == close) {
      i += 2;
      continue;
    }
    closed = true;
    return i + 1;
  }
  closed = false;
  return n;
}

// `from` is just past the opening "/*"; comments nest.
size_t ScanBlockComment(std::string_view s, size_t from, bool& closed) {
  const size_t n = s.size();
  size_t depth = 1;
  size_t i = from;
  // Stops one byte short of the end, because both two-byte markers need s[i + 1]; an unclosed
  // comment returns n with closed false.
  while (i + 1 < n) {
    const char c = s[i];
    if (c == '*' && s[i + 1] == '/') {
      i += 2;
      if (--depth == 0) {
        closed = true;
        return i;
      }
    } else if (c == '/' && s[i + 1] == '*') {
      i += 2;
      ++depth;
    } else {
      ++i;
    }
  }
  closed = false;
  return n;
}

// `from` is at "--": up to the line end, without the LF or CR LF.
size_t ScanLineComment(std::string_view s, size_t from) {
  const void* p = std::memchr(s.data() + from, '\n', s.size() - from);
  if (!p) return s.size();
  size_t e = static_cast<size_t>(static_cast<const char*>(p) - s.data());
  // The CR is dropped only when it lies after the "--", so the CR LF pair goes to the following
  // blank token.
  if (e > from + 2 && s[e - 1] == '\r') --e;
  return e;
}

size_t ScanDigits(std::string_view s, size_t i) {
  while (i < s.size() && Is(s[i], kDigit)) ++i;
  return i;
}

size_t ScanNumber(std::string_view s, size_t i) {
  const size_t n = s.size();
  // "0x" takes every hex digit after it, none at all included, so "0x" alone is a two-byte number.
  if (s[i] == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    i += 2;
    while (i < n && Is(s[i], kHex)) ++i;
    return i;
  }
  i = ScanDigits(s, i);
  if (i < n && s[i] == '.') i = ScanDigits(s, i + 1);
  // The exponent is taken only when a digit follows the optional sign: "2e10" is one token, while
  // "1e+" gives "1" and leaves "e" to start a word.
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < n && Is(s[j], kDigit)) i = ScanDigits(s, j);
  }
  return i;
}

size_t ScanWordPart(std::string_view s, size_t i) {
  while (i < s.size() && Is(s[i], kWordPart)) ++i;
  return i;
}

// A word "GO" at a line start: when the rest of its line is blanks, a count,
// blanks and a line comment at most, returns where the kGo token ends (after
// the count); otherwise 0.
size_t GoLineEnd(std::string_view s, size_t wordEnd) {
  const size_t n = s.size();
  // Blanks are skipped only up to a LF, so the check never leaves the GO's own line; a CR before
  // the LF is a blank and is skipped.
  auto skipBlanks = [&](size_t i) {
    while (i < n && s[i] != '\n' && Is(s[i], kBlank)) ++i;
    return i;
  };
  size_t end = wordEnd;
  size_t i = skipBlanks(wordEnd);
  if (i < n && Is(s[i], kDigit)) {
    end = ScanDigits(s, i);
    i = skipBlanks(end);
  }
  // The returned end stops after the count, so trailing blanks and a line comment become tokens of
  // their own; "GO 3 -- x" ends after "3", while "GO x" returns 0 and stays a word. A real end is
  // never 0, since the word already spans two bytes.
  if (i == n || s[i] == '\n' || (s[i] == '-' && i + 1 < n && s[i + 1] == '-')) return end;
  return 0;
}

size_t ScanOperator(std::string_view s, size_t i) {
  const char c = s[i];
  // At the last byte d is NUL, which pairs with nothing, so the operator is one byte.
  const char d = i + 1 < s.size() ? s[i + 1] : '\0';
  bool two = false;
  switch (c) {
    case '<': two = d == '=' || d == '>'; break;
    case '>': two = d == '='; break;
    case '!': two = d == '=' || d == '<' || d == '>'; break;
    case ':': two = d == ':'; break;
    case '|': two = d == '|' || d == '='; break;
    case '+': case '-': case '*': case '/': case '%': case '&': case '^': two = d == '='; break;
    default: break;
  }
  return i + (two ? 2 : 1);
}

bool IsBom(std::string_view s, size_t i) {
  // Needs all three bytes inside the text; a byte-order mark is recognised at any offset, not just
  // at the text start.
  return i + 2 < s.size() && s[i] == '\xEF' && s[i + 1] == '\xBB' && s[i + 2] == '\xBF';
}

// One token from byte i (< s.size()). `closed` tells whether a delimited
// token found its closing delimiter.
size_t ScanOne(std::string_view s, size_t i, bool lineStart, TokenKind& kind, bool& closed) {
  const size_t n = s.size();
  const char c = s[i];
  const char d = i + 1 < n ? s[i + 1] : '\0';
  // Defaults to closed, so kinds without a closing delimiter always report true.
  closed = true;
  switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '\v': case '\f': {
      size_t e = i + 1;
      while (e < n && Is(s[e], kBlank)) ++e;
      kind = TokenKind::kSpace;
      return e;
    }
    case '\'':
      kind = TokenKind::kString;
      return ScanQuoted(s, i + 1, '\'', closed);
    case '"':
      kind = TokenKind::kQuotedName;
      return ScanQuoted(s, i + 1, '"', closed);
    case '[':
      kind = TokenKind::kBracketName;
      return ScanQuoted(s, i + 1, ']', closed);
    case '`':
      kind = TokenKind::kBacktickName;
      return ScanQuoted(s, i + 1, '`', closed);
    case '-':
      if (d != '-') break;
      kind = TokenKind::kLineComment;
      return ScanLineComment(s, i);
    case '/':
      if (d != '*') break;
      kind = TokenKind::kBlockComment;
      return ScanBlockComment(s, i + 2, closed);
    // N or n followed by a quote is an N-string; otherwise the switch breaks and the byte is lexed
    // as the start of a word.
    case 'N': case 'n':
      if (d != '\'') break;
      kind = TokenKind::kNString;
      return ScanQuoted(s, i + 2, '\'', closed);
    case '@': case '#':
      // "@@x" is one variable, since "@" is a word part; a lone "@" or "#" falls through to an
      // operator.
      if (!Is(d, kWordPart)) break;
      kind = c == '@' ? TokenKind::kVariable : TokenKind::kTempName;
      return ScanWordPart(s, i + 1);
    case '.':
      if (!Is(d, kDigit)) break;
      kind = TokenKind::kNumber;
      return ScanNumber(s, i);
    default:
      break;
  }
  if (Is(c, kDigit)) {
    kind = TokenKind::kNumber;
    return ScanNumber(s, i);
  }
  if (Is(c, kWordStart)) {
    if (c == '\xEF' && IsBom(s, i)) {
      kind = TokenKind::kSpace;
      return i + 3;
    }
    size_t e = ScanWordPart(s, i + 1);
    kind = TokenKind::kWord;
    // The word must be exactly two bytes, so "GO3" or "gone" stay words; OR-ing 0x20 folds the
    // ASCII case of both letters.
    if (lineStart && e == i + 2 && (c | 0x20) == 'g' && (d | 0x20) == 'o') {
      if (size_t go = GoLineEnd(s, e)) {
        kind = TokenKind::kGo;
        return go;
      }
    }
    return e;
  }
  kind = TokenKind::kOperator;
  return ScanOperator(s, i);
}

}  // namespace

bool Lexer::Next(Token& out) {
  if (pos_ >= text_.size()) return false;
  bool closed;
  out.begin = pos_;
  out.end = ScanOne(text_, pos_, lineStart_, out.kind, closed);
  pos_ = out.end;
  if (out.kind != TokenKind::kSpace) {
    lineStart_ = false;
  } else if (!lineStart_) {
    lineStart_ = std::memchr(text_.data() + out.begin, '\n', out.end - out.begin) != nullptr;
  }
  return true;
}

bool Lexer::NextSignificant(Token& out) {
  while (Next(out))
    if (!IsTrivia(out.kind)) return true;
  return false;
}

void Tokenize(std::string_view text, std::vector<Token>& out) {
  out.clear();
  // Scripts average six to eight bytes a token: one allocation for most texts.
  out.reserve(text.size() / 5 + 4);
  Lexer lx(text);
  Token t;
  while (lx.Next(t)) out.push_back(t);
}

namespace {

// How many of the tokens of a text still hold when its bytes from `same` on
// change, and whether the lexer stands at a line start after them. A
// token's kind and end depend on up to three bytes past it, a GO (or a word
// "go") on the rest of its line: only tokens that end on an earlier line,
// three bytes ahead of its start, hold.
size_t TokensThatHold(std::string_view text, const std::vector<Token>& tokens, size_t same, bool& lineStart) {
  // lineBegin is the first byte of the line holding `same`; the bytes before `same` match in the
  // old and the new text, so the search can use either. With the last LF before `same` at 39,
  // lineBegin is 40 and only tokens ending at 37 or earlier are kept.
  const size_t nl = same == 0 ? std::string_view::npos : text.rfind('\n', same - 1);
  const size_t lineBegin = nl == std::string_view::npos ? 0 : nl + 1;
  // partition_point works because token ends rise strictly through the vector.
  const size_t keep = static_cast<size_t>(
      std::partition_point(tokens.begin(), tokens.end(), [&](const Token& t) { return t.end + 3 <= lineBegin; }) -
      tokens.begin());
  lineStart = true;
  // Walks back from the last kept token: a blank run containing a LF proves a line start, any
  // other token first disproves it, and running out of tokens means the text start, which counts
  // as a line start.
  for (size_t i = keep; i-- > 0;) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::kSpace) {
      lineStart = false;
      break;
    }
    if (std::memchr(text.data() + t.begin, '\n', t.end - t.begin)) break;
  }
  return keep;
}

}  // namespace

bool LastTokenBefore(std::string_view text, const std::vector<Token>& tokens, size_t n, Token& last) {
  n = std::min(n, text.size());
  bool lineStart = true;
  const size_t keep = TokensThatHold(text, tokens, n, lineStart);
  const std::string_view part = text.substr(0, n);
  // Kept tokens end at least three bytes before lineBegin, so cutting the text at n cannot change
  // them; lexing resumes after the last one, and a token that straddles n ends at n, so a string
  // cut there reads as unterminated.
  Lexer lx(part, keep == 0 ? 0 : tokens[keep - 1].end, lineStart);
  // With n above 0 at least one token always results, so false means n is 0 after clamping or the
  // text is empty.
  bool any = keep > 0;
  if (any) last = tokens[keep - 1];
  Token t;
  while (lx.Next(t)) {
    last = t;
    any = true;
  }
  return any;
}

size_t Retokenize(std::string_view before, std::string_view text, std::vector<Token>& tokens) {
  const size_t common = std::min(before.size(), text.size());
  size_t same = 0;
  // Block by block first: a keystroke changes one place of a long text.
  constexpr size_t kBlock = 256;
  while (same + kBlock <= common && std::memcmp(before.data() + same, text.data() + same, kBlock) == 0) same += kBlock;
  while (same < common && before[same] == text[same]) ++same;
  bool lineStart = true;
  // The tokens still describe `before`, but every kept token lies in the shared prefix, so its
  // offsets and kind hold for `text` too.
  const size_t keep = TokensThatHold(text, tokens, same, lineStart);
  const size_t from = keep == 0 ? 0 : tokens[keep - 1].end;
  tokens.resize(keep);
  // Only the relexed tail is estimated; kept tokens already occupy their slots.
  tokens.reserve(keep + (text.size() - from) / 5 + 4);  // as Tokenize: one allocation for most texts
  Lexer lx(text, from, lineStart);
  Token t;
  while (lx.Next(t)) tokens.push_back(t);
  return keep;
}

std::vector<Token> Tokenize(std::string_view text) {
  std::vector<Token> out;
  Tokenize(text, out);
  return out;
}

bool IsDelimited(TokenKind k) {
  switch (k) {
    case TokenKind::kLineComment:
    case TokenKind::kBlockComment:
    case TokenKind::kString:
    case TokenKind::kNString:
    case TokenKind::kQuotedName:
    case TokenKind::kBracketName:
    case TokenKind::kBacktickName:
      return true;
    default:
      return false;
  }
}

// Returns i itself when tokens[i] is already significant.
size_t SkipTrivia(const std::vector<Token>& tokens, size_t i) {
  while (i < tokens.size() && IsTrivia(tokens[i].kind)) ++i;
  return i;
}

size_t SkipTriviaBack(const std::vector<Token>& tokens, size_t i) {
  // Clamps i, so any i past the end searches from the last token.
  i = std::min(i, tokens.size());
  while (i > 0) {
    --i;
    if (!IsTrivia(tokens[i].kind)) return i;
  }
  return tokens.size();
}

// Expects the token at open to be "(", which brings depth to 1. Parentheses inside strings, names
// and comments are other token kinds, so they never count.
size_t MatchingParen(std::string_view text, const std::vector<Token>& tokens, size_t open) {
  int depth = 0;
  for (size_t d = open; d < tokens.size(); ++d) {
    if (tokens[d].kind != TokenKind::kOperator || tokens[d].end - tokens[d].begin != 1) continue;
    const char c = text[tokens[d].begin];
    if (c == '(') ++depth;
    else if (c == ')' && --depth == 0) return d;
  }
  return tokens.size();
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded; bytes from 0x80 up must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool IsTerminated(std::string_view text, const Token& t) {
  if (!IsDelimited(t.kind) || t.begin >= text.size()) return true;
  TokenKind kind;
  bool closed;
  // Delimited tokens do not depend on the line start, so the token is rescanned from its first
  // byte with false just to learn whether its closing delimiter was found.
  ScanOne(text, t.begin, false, kind, closed);
  return closed;
}

std::string Unquote(std::string_view s) {
  // Skips the N of an N-string so that the quote after it is the opener; an empty text reaches the
  // next line and comes back as is.
  size_t open = (s.size() > 1 && (s[0] == 'N' || s[0] == 'n') && s[1] == '\'') ? 1 : 0;
  if (open >= s.size()) return std::string(s);
  char close;
  switch (s[open]) {
    case '[': close = ']'; break;
    case '"': case '`': case '\'': close = s[open]; break;
    default: return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == close) {
      // A lone closing delimiter ends the value and anything after it is ignored; a doubled one
      // adds a single copy. For [a]]b] the ]] at 2 gives "]", and the ] at 5 stops at "a]b".
      if (i + 1 >= s.size() || s[i + 1] != close) break;
      ++i;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::uint32_t GoCount(std::string_view s) {
  // Skips the two letters of GO, then blanks; "GO 3" gives 3, "GO" gives 1 and "GO 0" gives 0.
  size_t i = std::min<size_t>(2, s.size());
  while (i < s.size() && Is(s[i], kBlank)) ++i;
  if (i >= s.size() || !Is(s[i], kDigit)) return 1;
  std::uint64_t v = 0;
  for (; i < s.size() && Is(s[i], kDigit); ++i) {
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    // The 64-bit accumulator cannot overflow before the check, since every earlier value was at
    // most UINT32_MAX.
    if (v > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<std::uint32_t>(v);
}

size_t TokenIndexAt(const std::vector<Token>& tokens, size_t offset) {
  // Finds the first token beginning after offset and steps back to the last one beginning at or
  // before it; tokens.size() comes back for an empty vector or an offset at or past the last end.
  auto it = std::upper_bound(tokens.begin(), tokens.end(), offset,
                             [](size_t o, const Token& t) { return o < t.begin; });
  if (it == tokens.begin()) return tokens.size();
  --it;
  return offset < it->end ? static_cast<size_t>(it - tokens.begin()) : tokens.size();
}

bool CaretInsideDelimited(std::string_view text, const std::vector<Token>& tokens, size_t caret) {
  if (caret == 0) return false;
  // A caret before byte `caret` sits after byte caret - 1, so that byte's token decides.
  size_t k = TokenIndexAt(tokens, caret - 1);
  if (k == tokens.size() || !IsDelimited(tokens[k].kind)) return false;
  const Token& t = tokens[k];
  const size_t openLength = t.kind == TokenKind::kString || t.kind == TokenKind::kQuotedName ||
                                    t.kind == TokenKind::kBracketName || t.kind == TokenKind::kBacktickName
                                ? 1
                                : 2;
  if (caret < t.begin + openLength) return false;
  if (caret < t.end) return true;
  // At the very end of a token the caret is inside only when nothing closes it: a line comment, or
  // an unterminated token. For 'ab' at 0 to 4, a caret at 4 is outside and one at 1 is inside.
  return t.kind == TokenKind::kLineComment || !IsTerminated(text, t);
}

}  // namespace dorvan::sql
