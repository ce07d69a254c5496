/*
 * Derives names for the import from user text and source names. DestinationName and
 * DestinationSchemaCommand read a destination text as a table name or a select. The other
 * functions pull a destination out of a file name, a backup volume section or an Access table
 * name, make a name safe as a file name and fill date variables into file names. Matching is
 * case-insensitive through FindNoCase and ASCII-only Lower, and trimming covers spaces, tabs, CR
 * and LF.
 */
#include "import/import_names.h"

#include <ctime>
#include <stdexcept>

#include "sql/lexer.h"
#include "sql/quoting.h"
#include "util/text.h"

namespace dorvan {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Answers the first position where `what` occurs regardless of ASCII case, or npos when it does
// not occur; an empty `what` matches at 0.
size_t FindNoCase(std::string_view text, std::string_view what) {
  if (what.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && Lower(text[i + k]) == Lower(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string DestinationName(std::string_view text) {
  std::string_view t = text;
  // Both patterns need their surrounding spaces. For example, "select * from dbo.T where x=1"
  // keeps "dbo.T where x=1" after " from ", then "dbo.T" once the text is cut before " where ".
  if (size_t from = FindNoCase(t, " from "); from != std::string_view::npos) t = t.substr(from + 6);
  if (size_t where = FindNoCase(t, " where "); where != std::string_view::npos) t = t.substr(0, where);
  t = TrimView(t);
  if (t.empty() || t == "[]") throw std::runtime_error("No destination table name");
  return sql::QuoteNameParts(t);
}

std::string DestinationSchemaCommand(std::string_view text) {
  const std::string trimmed(TrimView(text));
  // Tokenizing means a delete, insert or update counts only as a keyword, so the same letters
  // inside quoted text or a longer word do not trigger the error.
  const auto tokens = sql::Tokenize(trimmed);
  bool select = false;
  for (const auto& t : tokens) {
    if (t.kind != sql::TokenKind::kWord) continue;
    if (sql::IsKeyword(trimmed, t, "delete") || sql::IsKeyword(trimmed, t, "insert") ||
        sql::IsKeyword(trimmed, t, "update"))
      throw std::runtime_error("illegal expression");
    if (sql::IsKeyword(trimmed, t, "select")) select = true;
  }
  if (!select) return "select * from " + DestinationName(trimmed) + " where 1=2";
  if (FindNoCase(trimmed, " where ") != std::string::npos)
    throw std::runtime_error("no \"where\" is needed. \"where 1=2\" is assumed");
  // The trimmed text must begin with "select " in any case. A select found only further in falls
  // through to the final error.
  if (FindNoCase(trimmed, "select ") == 0) return trimmed + " where 1=2";
  throw std::runtime_error("expression must start with \"select \", or just the table name");
}

std::string TableFromTxtFileName(std::string_view path) {
  // Only '/' separates folders here.
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t txt = FindNoCase(name, ".txt");
  if (txt == std::string_view::npos) return {};
  std::string rest(name.substr(txt + 4));
  // Every ".tsv" after ".txt" is removed, not only a trailing one. For example,
  // "orders.txt_customers.tsv" gives "_customers", then "customers".
  for (size_t at = FindNoCase(rest, ".tsv"); at != std::string::npos; at = FindNoCase(rest, ".tsv"))
    rest.erase(at, 4);
  if (!rest.empty() && rest.front() == '_') rest.erase(0, 1);
  return std::string(TrimView(rest));
}

TSourceTableName DestinationFromVolumeSection(std::string_view section) {
  TSourceTableName r;
  // Everything from the first ".." on is dropped, whatever follows it.
  if (size_t dots = section.find(".."); dots != std::string_view::npos) {
    r.updates = true;
    section = section.substr(0, dots);
  }
  r.destination = std::string(TrimView(section));
  return r;
}

TSourceTableName DestinationFromAccessTable(std::string_view table) {
  TSourceTableName r;
  std::string_view t = TrimView(table);
  // The cut happens before the brackets are checked, so "[x_orders]__updates" gives "[x_orders]",
  // then "x_orders", then "orders".
  if (size_t at = FindNoCase(t, "__updates"); at != std::string_view::npos) {
    r.updates = true;
    t = t.substr(0, at);
  }
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  if (size_t u = t.find('_'); u != std::string_view::npos) t = t.substr(u + 1);
  r.destination = std::string(t);
  return r;
}

std::string PlainFileName(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    bool bad = c < 32 || c == 127 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
               c == '<' || c == '>' || c == '|';
    out += bad ? '_' : static_cast<char>(c);
  }
  // find_first_not_of answers npos for an empty name and for dots only, so "" gives "_" and ".."
  // gives "_..".
  if (out.find_first_not_of('.') == std::string::npos) out.insert(0, "_");
  return out;
}

std::string ExpandFileNameVariables(std::string_view name, const std::tm& m) {
  auto two = [](int v) {
    std::string s = std::to_string(v);
    // Pads single digits to two: 7 gives "07".
    return s.size() < 2 ? "0" + s : s;
  };
  const int year = m.tm_year + 1900;
  std::string out(name);
  // Longer variables first, so "[dd]" is not read as "[d]" plus text.
  const std::pair<const char*, std::string> vars[] = {
      {"[yyyy]", std::to_string(year)}, {"[yy]", two((year - 2000 + 100) % 100)},
      {"[dd]", two(m.tm_mday)},         {"[d]", std::to_string(m.tm_mday)},
      {"[mm]", two(m.tm_mon + 1)},      {"[m]", std::to_string(m.tm_mon + 1)},
      {"[hh]", two(m.tm_hour)},         {"[ii]", two(m.tm_min)},
      {"[ss]", two(m.tm_sec)},
  };
  for (const auto& [var, value] : vars) out = ReplaceAll(out, var, value);
  return out;
}

std::string ExpandFileNameVariables(std::string_view name) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a local struct instead of the shared one that localtime uses.
  localtime_r(&now, &local);
  return ExpandFileNameVariables(name, local);
}

}  // namespace dorvan
