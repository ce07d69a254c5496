/*
 * Checks and quotes SQL names and literals. ReadNamePart scans one name part, bracketed or plain,
 * and IsSafeMultipart chains such parts with dots. SafeName and SafeNameList pass safe names
 * through unchanged and bracket-quote the rest. FillSql replaces {n} placeholders with the
 * arguments exactly as given, adding no escaping.
 */
#include "gateway_page/text/name_quoting.h"

#include "util/text.h"

namespace dorvan::gateway {
namespace {

// Bytes from 0x80 up count as letters, so multi-byte UTF-8 names pass as plain.
bool IsIdentStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '@' ||
         c == '#' || c >= 0x80;
}
bool IsIdentChar(unsigned char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$';
}

// The whole string must be parts joined by single dots; "a..b" or a trailing dot fails, because an
// empty part fails.
bool IsSafeMultipart(std::string_view s) {
  size_t pos = 0;
  while (true) {
    if (!ReadNamePart(s, pos)) return false;
    if (pos == s.size()) return true;
    if (s[pos] != '.') return false;
    ++pos;
  }
}

}  // namespace

bool ReadNamePart(std::string_view s, size_t& pos) {
  if (pos >= s.size()) return false;
  // Inside brackets "]]" is an escaped bracket and the first lone "]" ends the part: "[a]]b]"
  // reads whole, while "[]" and an unclosed "[" fail.
  if (s[pos] == '[') {
    size_t i = pos + 1;
    while (i < s.size()) {
      if (s[i] == ']') {
        if (i + 1 < s.size() && s[i + 1] == ']') {
          i += 2;
          continue;
        }
        if (i == pos + 1) return false;  // "[]"
        pos = i + 1;
        return true;
      }
      ++i;
    }
    return false;
  }
  if (!IsIdentStart(static_cast<unsigned char>(s[pos]))) return false;
  size_t i = pos + 1;
  while (i < s.size() && IsIdentChar(static_cast<unsigned char>(s[i]))) ++i;
  pos = i;
  return true;
}

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || !IsIdentStart(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!IsIdentChar(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string EscapeLiteral(std::string_view value) { return ReplaceAll(value, "'", "''"); }
std::string EscapeBracket(std::string_view name) { return ReplaceAll(name, "]", "]]"); }
std::string QuoteBracket(std::string_view name) { return "[" + EscapeBracket(name) + "]"; }

std::string SafeName(std::string_view name) {
  if (IsSafeMultipart(name)) return std::string(name);
  return QuoteBracket(name);
}

std::string QuoteNamePart(std::string_view name) {
  return IsPlainIdentifier(name) ? std::string(name) : QuoteBracket(name);
}

std::string SafeNameList(std::string_view commaList) {
  std::vector<std::string> parts = Split(commaList, ",");
  bool allSafe = true;
  for (const auto& p : parts) {
    std::string t = Trim(p);
    // One empty or unsafe item forces a rebuild: empty items are dropped and each other item goes
    // through SafeName, so "a, b c" becomes "a,[b c]".
    if (t.empty() || !IsSafeMultipart(t)) allSafe = false;
  }
  // When every item is safe, the original text is returned, spacing included.
  if (allSafe) return std::string(commaList);
  std::vector<std::string> quoted;
  for (const auto& p : parts) {
    std::string t = Trim(p);
    if (t.empty()) continue;
    quoted.push_back(SafeName(t));
  }
  return Join(quoted, ",");
}

std::string QuoteIdent(std::string_view name) {
  return "\"" + ReplaceAll(name, "\"", "\"\"") + "\"";
}

std::string QuoteLiteral(std::string_view value) {
  return "'" + ReplaceAll(value, "'", "''") + "'";
}

std::string QuoteCatalogName(PageKind kind, std::string_view name) {
  return kind == PageKind::kEmbedded ? QuoteIdent(name) : QuoteNamePart(name);
}

std::string FillSql(std::string_view tmpl, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{') {
      size_t close = tmpl.find('}', i + 1);
      // A brace with no closing brace, "{}", a non-number or an out-of-range index is copied
      // literally; "{1}" with two arguments gives args[1].
      if (close != std::string_view::npos && close > i + 1) {
        int index = 0;
        if (TryParseInt(tmpl.substr(i + 1, close - i - 1), index) && index >= 0 &&
            static_cast<size_t>(index) < args.size()) {
          out += args[static_cast<size_t>(index)];
          // i jumps to the "}", and the loop's ++i then moves past it.
          i = close;
          continue;
        }
      }
    }
    out += tmpl[i];
  }
  return out;
}

}  // namespace dorvan::gateway
