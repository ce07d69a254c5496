// The one lexer of T-SQL text: every reader of SQL (the gateway's dialect
// bridge, the table definition parser, the schema script model, completion,
// comparison) cuts text into tokens here, so that all of them agree on where
// a string, a comment or a bracketed name begins and ends.
//
// Tokens carry byte offsets into the text they came from; every byte of the
// text belongs to exactly one token, in order, so the tokens' texts joined
// give the text back. Text is UTF-8, but any bytes are accepted: a string,
// name or comment whose closing delimiter is missing runs to the end of the
// text. Nothing here allocates except the vector that Tokenize fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan::sql {

enum class TokenKind : std::uint8_t {
  kSpace,         // a run of blanks (space, TAB, CR, LF, VT, FF); a UTF-8 byte-order mark alone
  kLineComment,   // "--" up to the line end, which it leaves out (LF, or CR LF)
  kBlockComment,  // "/* ... */"; nests: "/* a /* b */ c */" is one comment
  kString,        // '...', a doubled '' inside
  kNString,       // N'...' (or n'...')
  kQuotedName,    // "...", a doubled "" inside
  kBracketName,   // [...], a doubled ]] inside
  kBacktickName,  // `...`, a doubled `` inside
  kVariable,      // @name, @@name
  kTempName,      // #name, ##name
  kNumber,        // 12, 1.5, .5, 1., 2e10, 1.5E-3, 0x1F (0x alone too)
  kWord,          // names and keywords: a letter, "_" or non-ASCII byte, then also digits, "$", "@", "#"
  kOperator,      // operators and punctuation: <= >= <> != !< !> :: || += -= *= /= %= &= |= ^=,
                  // otherwise any other single byte
  kGo,            // "GO" or "GO <count>" on a line holding nothing else but blanks and a line comment
};

struct Token {
  TokenKind kind;
  size_t begin, end;  // byte offsets: [begin, end)
};

// Token by token without a vector:
//   Lexer lx(text); Token t; while (lx.Next(t)) { ... }
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}
  // Resumes at a token boundary `from`; lineStart: only blanks since the
  // last line end before it (or the text start).
  Lexer(std::string_view text, size_t from, bool lineStart) : text_(text), pos_(from), lineStart_(lineStart) {}
  // The next token; false at the end of the text.
  bool Next(Token& out);
  // The next token that is neither blank nor comment; false at the end.
  bool NextSignificant(Token& out);
  // Offset where the next token begins.
  size_t Position() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool lineStart_ = true;  // only blanks since the last line end (GO lines)
};

// The whole text as tokens.
std::vector<Token> Tokenize(std::string_view text);
// The same into `out`, emptied first: a caller that lexes again and again
// (on every keystroke) keeps its room and allocates nothing.
void Tokenize(std::string_view text, std::vector<Token>& out);
// The same for a text edited since `tokens` were made of it (`before`): the
// tokens of the lines ahead of the first changed byte are kept, the rest is
// lexed again. The result is exactly Tokenize(text). Returns how many tokens
// at the start were kept as they were.
size_t Retokenize(std::string_view before, std::string_view text, std::vector<Token>& tokens);
// The last token of text.substr(0, n), from the tokens of the whole text:
// only the line of n is lexed again. False when that part has no token.
bool LastTokenBefore(std::string_view text, const std::vector<Token>& tokens, size_t n, Token& last);

inline std::string_view TokenText(std::string_view text, const Token& t) {
  return text.substr(t.begin, t.end - t.begin);
}

// Blanks and comments.
inline bool IsTrivia(TokenKind k) {
  return k == TokenKind::kSpace || k == TokenKind::kLineComment || k == TokenKind::kBlockComment;
}
// Strings, quoted and bracketed names and comments: what has an opening and a
// closing delimiter.
bool IsDelimited(TokenKind k);

// Index of the first token at or after i that is no trivia; tokens.size() when none.
size_t SkipTrivia(const std::vector<Token>& tokens, size_t i);
// Index of the last token before i that is no trivia; tokens.size() when none.
size_t SkipTriviaBack(const std::vector<Token>& tokens, size_t i);

// Index of the ")" that closes the "(" at index open; tokens.size() when none does.
size_t MatchingParen(std::string_view text, const std::vector<Token>& tokens, size_t open);

// ASCII letters compared without case; other bytes must be equal.
bool EqualsNoCase(std::string_view a, std::string_view b);
// A word token whose text is the keyword, compared without case.
inline bool IsKeyword(std::string_view text, const Token& t, std::string_view keyword) {
  return t.kind == TokenKind::kWord && EqualsNoCase(TokenText(text, t), keyword);
}

// For a delimited token: false when its closing delimiter is missing (it ran
// to the end of the text). True for every other kind.
bool IsTerminated(std::string_view text, const Token& t);

// The name or value a token's text stands for: [a]]b] -> a]b, "x""y" -> x"y,
// `a``b` -> a`b, 'it''s' and N'it''s' -> it's. A missing closing delimiter is
// no error: the rest of the text is the value. Any other text comes back as is.
std::string Unquote(std::string_view tokenText);

// The count of a kGo token ("GO 3" -> 3); 1 without one. Saturates at UINT32_MAX.
std::uint32_t GoCount(std::string_view tokenText);

// Index of the token that holds byte offset `offset`; tokens.size() past the end.
size_t TokenIndexAt(const std::vector<Token>& tokens, size_t offset);
// True when a caret standing before byte `caret` is inside a string, quoted
// or bracketed name or comment: after its opening delimiter and before its
// closing one (at the end of a line comment, or of an unterminated token, too).
bool CaretInsideDelimited(std::string_view text, const std::vector<Token>& tokens, size_t caret);

}  // namespace dorvan::sql
