// The tokens of an embedded table's CREATE TABLE text, as the table
// definition (table_definition.h) takes it apart and edits it. Every byte of
// the text belongs to exactly one token, so the tokens' texts joined give the
// text back. This file is the only place that knows how the text is cut.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvan::gateway::sqlite_rebuild {

enum class TokenKind {
  kSpace,    // blanks and line ends
  kComment,  // -- to the line end, /* ... */
  kWord,     // a name or key word as written
  kQuoted,   // "name", `name`, [name]
  kString,   // 'text', x'hex'
  kNumber,
  kPunct,    // one character; also the texts an edit inserts
};

struct Token {
  TokenKind kind;
  std::string text;   // as written
  std::string value;  // names: unquoted (doubled quotes made single); others: text
  bool Significant() const { return kind != TokenKind::kSpace && kind != TokenKind::kComment; }
  // A word of that text, compared in upper case.
  bool IsWord(std::string_view upper) const;
  bool IsPunct(char c) const { return kind == TokenKind::kPunct && text.size() == 1 && text[0] == c; }
};

// Raises RebuildError for a quote or literal that is not closed.
std::vector<Token> TokenizeTableSql(std::string_view text);

}  // namespace dorvan::gateway::sqlite_rebuild
