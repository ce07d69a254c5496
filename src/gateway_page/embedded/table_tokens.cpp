/*
 * Cuts CREATE TABLE text into tokens whose texts, joined, give the text again. The tokens are runs
 * of blanks, comments, quoted names, string and blob literals, numbers, words and single
 * punctuation characters. Quoted names keep both their written and their unquoted form, so edits
 * can compare names and still write them back unchanged.
 */
#include "gateway_page/embedded/table_tokens.h"

#include "gateway_page/embedded/table_definition.h"
#include "util/text.h"

namespace dorvan::gateway::sqlite_rebuild {

bool Token::IsWord(std::string_view upper) const {
  // The caller passes the word in upper case; only the token's text is converted.
  return kind == TokenKind::kWord && ToUpper(text) == upper;
}

namespace {

bool IsIdentChar(unsigned char c) {
  // Bytes from 0x80 up count as name characters, so a UTF-8 name stays one word.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$' || c >= 0x80;
}

}  // namespace

std::vector<Token> TokenizeTableSql(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  // Reads from the opening quote at i to its closing one. Where doubling applies, two closing
  // characters give one character of the value: "a""b" gives value a"b. Brackets have no doubling,
  // so the first ] closes.
  auto quoted = [&](char close, TokenKind kind, bool doubling) {
    size_t start = i;
    std::string value;
    ++i;
    while (true) {
      if (i >= s.size()) throw RebuildError("unterminated quote in: " + std::string(s));
      if (s[i] == close) {
        if (doubling && i + 1 < s.size() && s[i + 1] == close) {
          value += close;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      value += s[i++];
    }
    // Only a quoted name keeps the unquoted value; a string literal's value is its whole text.
    out.push_back({kind, std::string(s.substr(start, i - start)),
                   kind == TokenKind::kQuoted ? value : std::string(s.substr(start, i - start))});
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      size_t start = i;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n' ||
                              s[i] == '\f' || s[i] == '\v'))
        ++i;
      out.push_back({TokenKind::kSpace, std::string(s.substr(start, i - start)), ""});
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      // The line end stays for the following blank token.
      size_t end = s.find('\n', i);
      if (end == std::string_view::npos) end = s.size();
      out.push_back({TokenKind::kComment, std::string(s.substr(i, end - i)), ""});
      i = end;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      // An unclosed block comment runs to the end of the text instead of raising.
      end = end == std::string_view::npos ? s.size() : end + 2;
      out.push_back({TokenKind::kComment, std::string(s.substr(i, end - i)), ""});
      i = end;
    } else if (c == '\'') {
      quoted('\'', TokenKind::kString, true);
    } else if ((c == 'x' || c == 'X') && i + 1 < s.size() && s[i + 1] == '\'') {
      // Steps past the x to the quote, then widens text and value to start with the x.
      size_t start = i++;
      quoted('\'', TokenKind::kString, true);
      out.back().text = std::string(s.substr(start, i - start));
      out.back().value = out.back().text;
    } else if (c == '"') {
      quoted('"', TokenKind::kQuoted, true);
    } else if (c == '`') {
      quoted('`', TokenKind::kQuoted, true);
    } else if (c == '[') {
      quoted(']', TokenKind::kQuoted, false);
    } else if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < s.size() && s[i + 1] >= '0' &&
                                          s[i + 1] <= '9')) {
      size_t start = i;
      // Name characters and dots belong to the number, and so does a sign right after e or E, so
      // 1.5e-3 and 0x1F are each one token.
      while (i < s.size()) {
        char d = s[i];
        if (IsIdentChar(static_cast<unsigned char>(d)) || d == '.') {
          ++i;
        } else if ((d == '+' || d == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E')) {
          ++i;
        } else {
          break;
        }
      }
      out.push_back({TokenKind::kNumber, std::string(s.substr(start, i - start)), ""});
    } else if (IsIdentChar(static_cast<unsigned char>(c))) {
      size_t start = i;
      while (i < s.size() && IsIdentChar(static_cast<unsigned char>(s[i]))) ++i;
      std::string w(s.substr(start, i - start));
      out.push_back({TokenKind::kWord, w, w});
    } else {
      out.push_back({TokenKind::kPunct, std::string(1, c), std::string(1, c)});
      ++i;
    }
  }
  return out;
}

}  // namespace dorvan::gateway::sqlite_rebuild
