/*
 * Works out what the workspace shows about a result. A token scan of the statement collects table
 * names after FROM and JOIN at parenthesis depth zero, and WriteBackTableOf picks the
 * alphabetically first of them. Counts, row texts, elapsed times and the row-cap notice are
 * formatted here, and a line number is read out of server messages. TColumnMemory expects
 * WidthsFor for each new result before Remember: WidthsFor records the trimmed statement, and
 * Remember stores the widths that go with it.
 */
#include "workspace/result_summary.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sql/lexer.h"
#include "util/text.h"

namespace dorvan {

std::vector<std::string> ReferencedTables(std::string_view sql) {
  using sql::TokenKind;
  const std::vector<sql::Token> tokens = sql::Tokenize(sql);
  std::vector<std::string> tables;
  auto isName = [](TokenKind k) {
    return k == TokenKind::kWord || k == TokenKind::kBracketName || k == TokenKind::kQuotedName ||
           k == TokenKind::kBacktickName || k == TokenKind::kTempName;
  };
  // A word token equal to one of these, in any case, ends the name before it is added, so "DELETE
  // FROM WHERE" yields no table.
  static const char* const kNotNames[] = {"select", "where", "on", "as", "group", "order", "inner", "left",
                                          "right", "full", "outer", "cross", "join", "union", "having"};
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const sql::Token& t = tokens[i];
    const std::string_view s = sql::TokenText(sql, t);
    // Only FROM and JOIN at depth zero count, so "FROM (SELECT a FROM t) x" contributes no name.
    if (t.kind == TokenKind::kOperator && s == "(") ++depth;
    if (t.kind == TokenKind::kOperator && s == ")") --depth;
    if (depth != 0) continue;
    if (!sql::IsKeyword(sql, t, "from") && !sql::IsKeyword(sql, t, "join")) continue;
    // A dotted name: name (. name)*
    std::string name;
    size_t j = sql::SkipTrivia(tokens, i + 1);
    while (j < tokens.size() && isName(tokens[j].kind)) {
      const std::string_view part = sql::TokenText(sql, tokens[j]);
      if (tokens[j].kind == TokenKind::kWord) {
        bool keyword = false;
        for (const char* k : kNotNames) keyword = keyword || sql::EqualsNoCase(part, k);
        if (keyword) break;
      }
      // Each part is unquoted before joining, so "[dbo].[T]" becomes "dbo.T".
      name += sql::Unquote(part);
      const size_t dot = sql::SkipTrivia(tokens, j + 1);
      if (dot < tokens.size() && sql::TokenText(sql, tokens[dot]) == ".") {
        name += ".";
        j = sql::SkipTrivia(tokens, dot + 1);
      } else {
        break;
      }
    }
    // A name that ends in "." (a dot followed by no name part) is dropped.
    if (name.empty() || EndsWith(name, ".")) continue;
    // Duplicates are matched without regard to case, and the first spelling seen is kept.
    const bool known = std::any_of(tables.begin(), tables.end(), [&](const std::string& n) { return IEquals(n, name); });
    if (!known) tables.push_back(name);
  }
  return tables;
}

std::string WriteBackTableOf(std::string_view sql) {
  std::vector<std::string> tables = ReferencedTables(sql);
  if (tables.empty()) return {};
  // The comparison lowercases both names: for "FROM Orders JOIN customers" the result is
  // "customers". The dedup above means no two entries tie.
  return *std::min_element(tables.begin(), tables.end(),
                           [](const std::string& a, const std::string& b) { return ToLower(a) < ToLower(b); });
}

std::string FormatCount(long long n) {
  const bool negative = n < 0;
  std::string digits = std::to_string(negative ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before digit i when the digits left from i number a multiple of three. For
    // "1234567" (7 digits) that is at i=1 (6 left) and i=4 (3 left), giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return negative ? "-" + out : out;
}

int RowCapOf(bool embeddedPage) { return embeddedPage ? 3000 : 5000; }

std::string RowsText(long long rows) { return FormatCount(rows) + (rows == 1 ? " row" : " rows"); }

std::string ElapsedText(double seconds) {
  char buf[48];
  // Two decimals below 10 s and one below 60 s. From 60 s on, the time is rounded to whole
  // seconds: 125.6 becomes 126 and "2 min 06 s".
  if (seconds < 10) {
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  } else if (seconds < 60) {
    std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  } else {
    const long total = static_cast<long>(seconds + 0.5);
    std::snprintf(buf, sizeof buf, "%ld min %02ld s", total / 60, total % 60);
  }
  return buf;
}

std::string RowCapNotice(long long rows, int cap) {
  // A result of exactly `cap` rows gets the notice as well.
  if (rows < cap) return {};
  return "Only the first " + FormatCount(cap) + " rows were fetched";
}

std::optional<int> ErrorLineOf(std::string_view message) {
  const std::string lower = ToLower(message);
  size_t pos = 0;
  // Each hit moves `pos` past "line" before any other check, so the search always advances.
  while ((pos = lower.find("line", pos)) != std::string::npos) {
    // The hit must start a word: in "inline 5" the "line" is preceded by 'n' and is skipped.
    const bool wordStart = pos == 0 || !std::isalnum(static_cast<unsigned char>(lower[pos - 1]));
    size_t i = pos + 4;
    pos = i;
    if (!wordStart) continue;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == ':')) ++i;
    size_t end = i;
    while (end < lower.size() && std::isdigit(static_cast<unsigned char>(lower[end]))) ++end;
    int n = 0;
    if (end > i && TryParseInt(lower.substr(i, end - i), n) && n > 0) return n;
  }
  return std::nullopt;
}

bool IsExecutedOkResult(const std::vector<std::string>& fieldNames, std::string_view firstCell) {
  // The field names are compared in any case, but the cell must be exactly "executed ok".
  return fieldNames.size() == 2 && IEquals(fieldNames[0], "AutoRowId") && IEquals(fieldNames[1], "computed") &&
         firstCell == "executed ok";
}

std::optional<std::vector<int>> TColumnMemory::WidthsFor(const std::string& statement, size_t columnCount) {
  const std::string trimmed = Trim(statement);
  // Returns the widths only when there is a hit: same trimmed statement, widths stored and the
  // same count. On a miss the new statement replaces the old one, but the old widths stay until
  // Remember replaces them.
  if (trimmed == statement_ && !widths_.empty() && widths_.size() == columnCount) return widths_;
  statement_ = trimmed;
  return std::nullopt;
}

void TColumnMemory::Clear() {
  statement_.clear();
  widths_.clear();
}

}  // namespace dorvan
