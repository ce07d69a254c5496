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
    const void* lf = std::memchr(text.data() + t.end, '\n', text.size() - t.end);
    size_t lineEnd = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1 : text.size();
    out.push_back({begin, lineBegin, GoCount(TokenText(text, t))});
    begin = lineEnd;
  }
  out.push_back({begin, text.size(), 1});
  return out;
}

}  // namespace dorvan::sql
