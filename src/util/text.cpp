/*
 * ASCII-level text helpers for trimming, case folding, searching, replacing, splitting and
 * checking numbers over std::string_view. Each returns a new string except ReplaceAllInPlace. Case
 * folding touches only A–Z and a–z, so the bytes of multibyte UTF-8 characters pass through
 * unchanged and compare exactly. Every case-insensitive function builds on IEquals.
 */
#include "util/text.h"

#include <algorithm>
#include <charconv>

namespace dorvan {
namespace {
// The six ASCII blanks are tested without the C locale functions, so the result depends neither on
// process settings nor on char being signed.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
}  // namespace

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// An empty text counts as blank, since all_of holds when there are no characters.
bool IsBlankText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), IsBlank);
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string ToLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LowerAscii(c);
  return r;
}

std::string ToUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperAscii(c);
  return r;
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// substr clamps to the text's length, so a prefix longer than s simply compares unequal.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool IStartsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && IEquals(s.substr(0, p.size()), p);
}
bool IEndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && IEquals(s.substr(s.size() - p.size()), p);
}
bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}
bool IContains(std::string_view s, std::string_view part) {
  return IFind(s, part) != std::string_view::npos;
}

size_t IFind(std::string_view s, std::string_view part, size_t from) {
  // An empty part matches at `from` itself while that is within the text: IFind("abc", "", 3)
  // gives 3, and from 4 gives npos.
  if (part.empty()) return from <= s.size() ? from : std::string_view::npos;
  if (s.size() < part.size()) return std::string_view::npos;
  // Look for the first character in both cases, compare the rest only there.
  const char pair[] = {LowerAscii(part[0]), UpperAscii(part[0])};
  const std::string_view first(pair, 2);
  // Candidates are the positions holding either case of the first character, and the bound stops
  // the loop once part can no longer fit. IFind("xAbc", "ab") finds 'A' at 1, and IEquals("Ab",
  // "ab") makes 1 the result.
  for (size_t i = s.find_first_of(first, from); i != std::string_view::npos && i + part.size() <= s.size();
       i = s.find_first_of(first, i + 1)) {
    if (IEquals(s.substr(i, part.size()), part)) return i;
  }
  return std::string_view::npos;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string r(s);
  ReplaceAllInPlace(r, from, to);
  return r;
}

void ReplaceAllInPlace(std::string& s, std::string_view from, std::string_view to) {
  // Nothing is allocated when from is empty or does not occur; s then stays as it is.
  if (from.empty() || s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  AppendReplaced(out, s, from, to);
  s.swap(out);
}

void AppendReplaced(std::string& out, std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) {
    out.append(s);
    return;
  }
  size_t last = 0;
  // The search resumes after each replacement, so inserted text is never searched again. "aaa"
  // with "aa" → "a" gives "a" plus the leftover "a", i.e. "aa".
  for (size_t pos = s.find(from); pos != std::string_view::npos; pos = s.find(from, last)) {
    out.append(s, last, pos - last);
    out.append(to);
    last = pos + from.size();
  }
  out.append(s.substr(last));
}

std::vector<std::string> SplitTextLines(std::string_view s) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      lines.emplace_back(s.substr(start, i - start));
      // A CR directly followed by LF is one break: "a\r\n\nb" gives "a", "" and "b".
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < s.size()) lines.emplace_back(s.substr(start));
  return lines;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  // With an empty separator the whole text is one part. Otherwise n separators give n + 1 parts,
  // empty ones included: "a,,b" gives a, "" and b, and an empty text gives one empty part.
  if (sep.empty()) {
    parts.emplace_back(s);
    return parts;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string r;
  size_t total = 0;
  // Reserving each part plus one separator per part keeps the appends from reallocating.
  for (const auto& p : parts) total += p.size() + sep.size();
  r.reserve(total);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r.append(sep);
    r.append(parts[i]);
  }
  return r;
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool TryParseInt(std::string_view s, int& out) {
  auto t = Trim(s);
  if (t.empty()) return false;
  const char* b = t.data();
  // from_chars takes a leading '-' but not '+', so a '+' is stepped over here. The whole trimmed
  // text must be consumed, and an out-of-range value fails: " +42 " gives 42, while "12x" fails.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), out);
  return ec == std::errc() && p == t.data() + t.size();
}

bool TryParseInt64(std::string_view s, long long& out) {
  auto t = Trim(s);
  if (t.empty()) return false;
  const char* b = t.data();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), out);
  return ec == std::errc() && p == t.data() + t.size();
}

bool IsNumberText(std::string_view s, bool allowExponent) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t p = 0, digits = 0;
  // Digits before and after the point count together, so ".5" and "5." pass while "." and "-"
  // fail.
  if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
  while (p < s.size() && digit(s[p])) ++p, ++digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && digit(s[p])) ++p, ++digits;
  }
  if (digits == 0) return false;
  // Without allowExponent the scan stops at the 'e' and the final check rejects the text. For
  // "-1.5e+3" the scan takes the sign, 1, the point, 5 (two digits), e, +, then 3 (one exponent
  // digit), and ends at the text's end, so the result is true. "1e" fails because it has no
  // exponent digits.
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E') && allowExponent) {
    ++p;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
    size_t e = 0;
    while (p < s.size() && digit(s[p])) ++p, ++e;
    if (e == 0) return false;
  }
  return p == s.size();
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const char* XmlEntityOf(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
  }
}

std::string XmlEscaped(std::string_view text) {
  std::string out;
  // The reserve covers the input size; each entity grows the string beyond it.
  out.reserve(text.size());
  for (char c : text) {
    if (const char* entity = XmlEntityOf(c)) out += entity;
    else out += c;
  }
  return out;
}

}  // namespace dorvan
