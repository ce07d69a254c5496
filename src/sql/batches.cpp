/*
 * Splits T-SQL text into batches at the lexer's GO tokens, and offers a cheap byte scan saying
 * whether any line could begin with GO.
 */
#include "sql/batches.h"

#include <cstring>

#include "sql/lexer.h"

namespace dorvan::sql {

std::vector<Batch> SplitBatches(std::string_view text) {
  std::vector<Batch> out;
  size_t begin = 0;
  Lexer lx(text);
  Token t;
  while (lx.Next(t)) {
    if (t.kind != TokenKind::kGo) continue;
    // Only blanks stand before GO on its line, and only blanks and a line
    // comment after it.
    size_t lineBegin = t.begin;
    while (lineBegin > 0 && text[lineBegin - 1] != '\n') --lineBegin;
    // The batch ends where GO's line begins and the next starts after its line feed, so the GO
    // line belongs to neither; without a line feed the rest is consumed.
    const void* lf = std::memchr(text.data() + t.end, '\n', text.size() - t.end);
    size_t lineEnd = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1 : text.size();
    out.push_back({begin, lineBegin, GoCount(TokenText(text, t))});
    begin = lineEnd;
  }
  // The text after the last GO is always added, even when empty, with a count of 1.
  out.push_back({begin, text.size(), 1});
  return out;
}

bool MayHoldGoLine(std::string_view text) {
  for (size_t line = 0; line < text.size();) {
    size_t i = line;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    // Matches "go" in either case by setting bit 0x20; a following word character, as in "goto",
    // rules the line out.
    if (i + 1 < text.size() && (text[i] | 0x20) == 'g' && (text[i + 1] | 0x20) == 'o') {
      const size_t after = i + 2;
      if (after == text.size()) return true;
      const char c = text[after];
      const bool wordGoesOn = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '$' || c == '@' || c == '#' || static_cast<unsigned char>(c) >= 0x80;
      if (!wordGoesOn) return true;
    }
    const void* lf = std::memchr(text.data() + i, '\n', text.size() - i);
    if (!lf) break;
    line = static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
  }
  return false;
}

}  // namespace dorvan::sql
