/*
 * Turns names into bracketed T-SQL names and back. BracketName wraps and doubles "]",
 * UnbracketName removes one enclosing pair, and QuoteName trims and unbrackets before bracketing
 * the text again as one name. QuoteNameParts splits on dots that lie outside "[...]" or "\"...\""
 * parts and brackets each part.
 */
#include "sql/quoting.h"

#include <vector>

namespace dorvan::sql {

namespace {

// Only space, TAB, CR and LF are trimmed; VT and FF stay.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string BracketName(std::string_view name) {
  std::string out;
  // Reserves the two brackets; each doubled "]" may make the string grow later.
  out.reserve(name.size() + 2);
  out += '[';
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  out += ']';
  return out;
}

std::string UnbracketName(std::string_view name) {
  // "[]" gives an empty name; a lone "]" inside, as in "[a]b]", is kept as it is.
  if (name.size() < 2 || name.front() != '[' || name.back() != ']') return std::string(name);
  std::string out;
  name = name.substr(1, name.size() - 2);
  for (size_t i = 0; i < name.size(); ++i) {
    out += name[i];
    if (name[i] == ']' && i + 1 < name.size() && name[i + 1] == ']') ++i;
  }
  return out;
}

std::string QuoteName(std::string_view name) {
  // Trimming first puts any brackets at the ends; trimming again drops blanks inside them, so " [
  // a ] " gives "[a]".
  return BracketName(TrimView(UnbracketName(TrimView(name))));
}

std::string QuoteNameParts(std::string_view name) {
  name = TrimView(name);
  std::vector<std::string> parts(1);
  // One flag per part, kept in step with parts; a delimited part keeps its inner blanks.
  std::vector<bool> delimited(1, false);
  size_t i = 0;
  while (i < name.size()) {
    char c = name[i];
    // A delimiter opens a part only when that part holds nothing but blanks so far; in "a[b" the
    // "[" is plain data.
    if ((c == '[' || c == '"') && TrimView(parts.back()).empty()) {
      // A delimited part: up to its closing delimiter, a doubled one is data.
      const char close = c == '[' ? ']' : '"';
      // Drops the blanks that came before the delimiter.
      parts.back().clear();
      delimited.back() = true;
      ++i;
      while (i < name.size()) {
        if (name[i] == close) {
          if (i + 1 < name.size() && name[i + 1] == close) {
            parts.back() += close;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        parts.back() += name[i++];
      }
      while (i < name.size() && name[i] != '.') ++i;  // blanks after the delimiter
      continue;
    }
    if (c == '.') {
      parts.emplace_back();
      delimited.push_back(false);
    } else {
      parts.back() += c;
    }
    ++i;
  }
  std::string out;
  for (size_t p = 0; p < parts.size(); ++p) {
    if (p) out += '.';
    std::string_view part = parts[p];
    // Blanks around an undelimited part are not part of the name.
    if (!delimited[p]) part = TrimView(part);
    // An empty part, delimited or not, adds nothing between its dots, so "db..T" keeps both dots.
    if (!part.empty()) out += BracketName(part);
  }
  return out;
}

}  // namespace dorvan::sql
