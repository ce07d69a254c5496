// The T-SQL lexer on any bytes: tokens cover the text in order without gap or
// overlap, the walk and the vector agree, every token lexed alone is the same
// token, unquoting a closed name or string and quoting it again gives its text
// back, and the GO batches join back to the text with one GO line between two.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql/batches.h"
#include "sql/lexer.h"

using namespace dorvan::sql;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string Quote(std::string_view value, char open, char close) {
  std::string out(1, open);
  for (char c : value) {
    if (c == close) out += close;
    out += c;
  }
  return out + close;
}

void CheckToken(std::string_view text, const Token& t) {
  std::string_view s = TokenText(text, t);
  // Alone, a token lexes the same, except a word GO, which alone is a GO line.
  if (!(t.kind == TokenKind::kWord && EqualsNoCase(s, "go"))) {
    auto alone = Tokenize(s);
    Check(alone.size() == 1 && alone[0].kind == t.kind && alone[0].end == s.size());
  }
  if (!IsDelimited(t.kind)) return;
  if (!IsTerminated(text, t)) {
    Check(t.end == text.size());
    return;
  }
  std::string value = Unquote(s);
  switch (t.kind) {
    case TokenKind::kString: Check(Quote(value, '\'', '\'') == s); break;
    case TokenKind::kNString: Check(s[0] + Quote(value, '\'', '\'') == s); break;
    case TokenKind::kQuotedName: Check(Quote(value, '"', '"') == s); break;
    case TokenKind::kBracketName: Check(Quote(value, '[', ']') == s); break;
    case TokenKind::kBacktickName: Check(Quote(value, '`', '`') == s); break;
    case TokenKind::kBlockComment: Check(s.size() >= 4 && s.substr(s.size() - 2) == "*/"); break;
    default: break;
  }
}

void CheckBatches(std::string_view text, const std::vector<Token>& tokens) {
  size_t goTokens = 0;
  for (const Token& t : tokens) goTokens += t.kind == TokenKind::kGo;
  auto batches = SplitBatches(text);
  Check(batches.size() == goTokens + 1);
  Check(batches.front().begin == 0 && batches.back().end == text.size());
  for (size_t i = 0; i < batches.size(); ++i) {
    Check(batches[i].begin <= batches[i].end);
    if (i + 1 == batches.size()) break;
    // Between two batches: one whole GO line and nothing else.
    std::string_view line = text.substr(batches[i].end, batches[i + 1].begin - batches[i].end);
    Check(batches[i].end == 0 || text[batches[i].end - 1] == '\n');
    Check(batches[i + 1].begin == text.size() || line.back() == '\n');
    auto lineTokens = Tokenize(line);
    size_t go = SkipTrivia(lineTokens, 0);
    Check(go < lineTokens.size() && lineTokens[go].kind == TokenKind::kGo);
    Check(SkipTrivia(lineTokens, go + 1) == lineTokens.size());
    Check(GoCount(TokenText(line, lineTokens[go])) == batches[i].count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tokens = Tokenize(text);
  size_t at = 0;
  for (const Token& t : tokens) {
    Check(t.begin == at && t.begin < t.end && t.end <= text.size());
    at = t.end;
  }
  Check(at == text.size());

  Lexer lx(text);
  Token t;
  size_t k = 0, significant = 0;
  while (lx.Next(t)) {
    Check(k < tokens.size() && t.kind == tokens[k].kind && t.begin == tokens[k].begin && t.end == tokens[k].end);
    significant += !IsTrivia(t.kind);
    ++k;
  }
  Check(k == tokens.size());
  Lexer sig(text);
  while (sig.NextSignificant(t)) {
    Check(!IsTrivia(t.kind) && significant > 0);
    --significant;
  }
  Check(significant == 0);

  for (const Token& tok : tokens) CheckToken(text, tok);
  CheckBatches(text, tokens);
  for (size_t caret = 0; caret <= text.size(); caret += 1 + text.size() / 16) {
    CaretInsideDelimited(text, tokens, caret);
    size_t i = TokenIndexAt(tokens, caret);
    Check(caret == text.size() ? i == tokens.size() : (tokens[i].begin <= caret && caret < tokens[i].end));
  }
  return 0;
}
