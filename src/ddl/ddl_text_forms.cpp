#include "ddl/ddl_text_forms.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "sql/lexer.h"
#include "util/text.h"

namespace dorvan::ddl {

namespace {

// ASCII letters folded to lower case, every other byte as it is.
struct TFold {
  unsigned char map[256];
  constexpr TFold() : map() {
    for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
};
constexpr TFold kFold;

// The first occurrence of a lower-case pattern at or after `from`, letters
// compared without case. The rules run over whole schemas: a pattern with a
// byte that is neither a letter nor a blank is found by that byte (memchr),
// the others in one tight loop.
size_t FindFolded(std::string_view s, std::string_view lowerPattern, size_t from) {
  const size_t n = lowerPattern.size();
  if (n == 0 || s.size() < n || from > s.size() - n) return std::string::npos;
  const auto* p = reinterpret_cast<const unsigned char*>(lowerPattern.data());
  const auto* t = reinterpret_cast<const unsigned char*>(s.data());
  auto matchesAt = [&](size_t i) {
    size_t k = 0;
    while (k < n && kFold.map[t[i + k]] == p[k]) ++k;
    return k == n;
  };
  size_t anchor = 0;
  while (anchor < n && ((p[anchor] >= 'a' && p[anchor] <= 'z') || p[anchor] == ' ')) ++anchor;
  if (anchor < n) {
    // Folding changes letters only, so this byte stands for itself.
    for (size_t at = from + anchor; at < s.size();) {
      const void* hit = std::memchr(t + at, p[anchor], s.size() - at);
      if (!hit) return std::string::npos;
      const size_t i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - t) - anchor;
      if (i + n > s.size()) return std::string::npos;
      if (matchesAt(i)) return i;
      at = i + anchor + 1;
    }
    return std::string::npos;
  }
  for (size_t i = from, last = s.size() - n; i <= last; ++i) {
    if (kFold.map[t[i]] == p[0] && matchesAt(i)) return i;
  }
  return std::string::npos;
}

// Replaces the pattern until the text no longer holds it, in one pass: the
// output is built byte by byte, and whenever it ends with the pattern, that
// end is replaced; the replacement's bytes go through the same check, so an
// occurrence that a replacement completes ("  (" -> " (" -> "(") goes too.
// Linear in the text, whatever its runs of blanks. Between occurrences the
// text is copied whole: once the output's last n-1 bytes are the text's own,
// no match can end before the text's next occurrence does.
void ReplaceUntilGone(std::string& s, std::string_view from, std::string_view to, bool foldCase) {
  const std::string pattern = foldCase ? ToLower(from) : std::string(from);
  const size_t n = pattern.size();
  if (n == 0) return;
  auto find = [&](size_t at) { return foldCase ? FindFolded(s, pattern, at) : s.find(pattern, at); };
  if (find(0) == std::string::npos) return;
  auto same = [&](char a, char b) {
    return foldCase ? kFold.map[static_cast<unsigned char>(a)] == static_cast<unsigned char>(b) : a == b;
  };
  std::string out;
  out.reserve(s.size());
  std::string pending;  // replacement bytes still to go out, last first
  size_t own = n - 1;   // how many of the output's last bytes are the text's own, unchanged
  for (size_t i = 0; i < s.size() || !pending.empty();) {
    char c;
    if (!pending.empty()) {
      c = pending.back();
      pending.pop_back();
      own = 0;
    } else {
      if (own >= n - 1) {
        const size_t at = find(i >= n - 1 ? i - (n - 1) : 0);
        if (at == std::string::npos) {
          out.append(s, i, std::string::npos);
          break;
        }
        // Up to the occurrence's last byte, which the check below meets.
        const size_t last = at + n - 1;
        out.append(s, i, last - i);
        i = last;
      }
      c = s[i++];
      ++own;
    }
    out += c;
    if (out.size() < n || !same(c, pattern[n - 1])) continue;
    size_t k = 1;
    while (k < n && same(out[out.size() - 1 - k], pattern[n - 1 - k])) ++k;
    if (k < n) continue;
    out.resize(out.size() - n);
    pending.append(to.rbegin(), to.rend());
    own = 0;
  }
  s = std::move(out);
}

void IReplaceRepeated(std::string& s, std::string_view from, std::string_view to) {
  ReplaceUntilGone(s, from, to, true);
}

void ReplaceRepeated(std::string& s, std::string_view from, std::string_view to) {
  ReplaceUntilGone(s, from, to, false);
}

template <typename Line>
std::string JoinLines(const std::vector<Line>& lines) {
  std::string out;
  size_t n = 0;
  for (const auto& l : lines) n += l.size() + 2;
  out.reserve(n);
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// The lines of a text as SplitTextLines cuts them, without copies.
std::vector<std::string_view> LineViews(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r' && s[i] != '\n') continue;
    lines.push_back(s.substr(start, i - start));
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool LessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    unsigned char p = static_cast<unsigned char>(x), q = static_cast<unsigned char>(y);
    if (p >= 'A' && p <= 'Z') p = static_cast<unsigned char>(p + 32);
    if (q >= 'A' && q <= 'Z') q = static_cast<unsigned char>(q + 32);
    return p < q;
  });
}

// Lines that hold nothing but a line comment become empty; then the first
// block comment goes (one only, as the comparison has always done).
std::string WithoutComments(const std::string& text) {
  if (text.find("--") == std::string::npos && text.find("/*") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  sql::Lexer lx(text);
  sql::Token t;
  const bool lineComments = text.find("--") != std::string::npos;
  while (lineComments && lx.Next(t)) {
    if (t.kind != sql::TokenKind::kLineComment) continue;
    size_t nl = t.begin == 0 ? std::string::npos : text.rfind('\n', t.begin - 1);
    size_t lineStart = nl == std::string::npos ? 0 : nl + 1;
    if (lineStart < last) continue;
    bool alone = true;
    for (size_t i = lineStart; i < t.begin; ++i)
      if (text[i] != ' ' && text[i] != '\t') alone = false;
    if (!alone) continue;
    out.append(text, last, lineStart - last);
    last = t.end;
  }
  out.append(text, last, std::string::npos);
  if (out.find("/*") == std::string::npos) return out;
  sql::Lexer lx2(out);
  while (lx2.Next(t)) {
    if (t.kind == sql::TokenKind::kBlockComment) {
      if (sql::IsTerminated(out, t)) out.erase(t.begin, t.end - t.begin);
      break;
    }
  }
  return out;
}

void CutCollation(std::string& line) {
  size_t p = FindFolded(line, "collate ", 0);
  if (p == std::string::npos) return;
  size_t blank = line.find(' ', p + 8);
  if (blank == std::string::npos)
    line.resize(p);
  else
    line.erase(p, blank + 1 - p);
}

}  // namespace

std::string NormaliseDdlText(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kRules[] = {
      {"\t", " "},           {"TIME (7)", "TIME"}, {"Latin1_General_CI_AS", "SQL_Latin1_General_CP1_CI_AS"},
      {" (", "("},           {" = NULL", "=NULL"}, {"[dbo].", ""},
      {" as ", " "},         {" = ", "="},         {", ", ","},
  };
  std::string s(text);
  for (const auto& [from, to] : kRules) IReplaceRepeated(s, from, to);
  return s;
}

namespace {

// The form of lines that point into the caller's text: copied once, into the
// joined text, and again only where a collation is cut.
std::string CompareFormOf(std::vector<std::string_view>& lines, const TCompareOptions& options, bool isTable) {
  if (isTable && options.SortFields) std::stable_sort(lines.begin(), lines.end(), LessNoCase);
  if (options.Trim)
    for (auto& l : lines) l = TrimView(l);
  std::string text = JoinLines(lines);
  if (options.IgnoreComments) text = WithoutComments(text);
  text = NormaliseDdlText(text);
  lines = LineViews(text);
  if (!options.IgnoreLines.empty()) {
    const std::string ignore = ToLower(options.IgnoreLines);
    for (auto& l : lines)
      if (FindFolded(l, ignore, 0) != std::string::npos) l = {};
  }
  std::deque<std::string> cut;  // lines without their collation (a deque keeps them in place)
  if (options.IgnoreCollations && FindFolded(text, "collate ", 0) != std::string::npos) {
    for (auto& l : lines) {
      if (FindFolded(l, "collate ", 0) == std::string::npos) continue;
      std::string& line = cut.emplace_back(l);
      CutCollation(line);
      l = line;
    }
  }
  std::string out;
  if (options.SpSingleLine) {
    // Every line after a blank, runs of blanks made one.
    out.reserve(text.size() + lines.size());
    for (const auto l : lines) {
      if (out.empty() || out.back() != ' ') out += ' ';
      for (char c : l)
        if (c != ' ' || out.back() != ' ') out += c;
    }
  } else {
    out = JoinLines(lines);
  }
  ReplaceRepeated(out, " ,", ",");
  ReplaceRepeated(out, ", ", ",");
  if (!options.CaseSensitive)
    for (char& c : out) c = static_cast<char>(kFold.map[static_cast<unsigned char>(c)]);
  return std::string(TrimView(out));
}

}  // namespace

std::string CompareForm(const std::vector<std::string>& input, const TCompareOptions& options, bool isTable) {
  std::vector<std::string_view> lines(input.begin(), input.end());
  return CompareFormOf(lines, options, isTable);
}

std::string CompareForm(std::string_view text, const TCompareOptions& options, bool isTable) {
  std::vector<std::string_view> lines = LineViews(text);
  return CompareFormOf(lines, options, isTable);
}

std::string DisplayForm(std::string_view original) {
  std::string text = ReplaceAll(original, "\t", " ");
  size_t sep = text.find("\r\nAS\r\n");
  if (sep == std::string::npos) sep = text.find("\r\nas\r\n");
  if (sep == std::string::npos) return std::string(original);
  std::string head = text.substr(0, sep);
  std::string body = text.substr(sep + 6);
  std::string joined;
  for (auto line : SplitTextLines(head)) {
    if (!StartsWith(Trim(line), "--") && !Contains(line, "--") && std::count(line.begin(), line.end(), '@') > 1)
      line = ReplaceAll(line, "@", "\r\n@");
    for (const auto& part : SplitTextLines(line)) {
      joined += TrimRight(part);
      joined += "\r\n";
    }
    if (line.empty()) joined += "\r\n";
  }
  head = ReplaceAll(joined, "\r\n\r\n", "\r\n");
  ReplaceRepeated(head, " ,", ",");
  ReplaceRepeated(head, ", ", ",");
  ReplaceAllInPlace(head, "\r\n,\r\n", ",\r\n");
  ReplaceAllInPlace(head, "\r\n,", ",\r\n");
  ReplaceAllInPlace(head, "\r\n@", "\r\n  @");
  head = Trim(head);
  ReplaceAllInPlace(head, " (", "(");
  ReplaceAllInPlace(head, "=", " = ");
  ReplaceRepeated(head, "  ", " ");
  return head + "\r\nAS\r\n" + body;
}

std::string EscapeForList(std::string_view item) {
  std::string out;
  out.reserve(item.size());
  for (char c : item) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t': out += "  "; break;
      default: out += c;
    }
  }
  return out;
}

void EscapeForList(std::vector<std::string>& items) {
  for (auto& i : items) i = EscapeForList(i);
}

std::string StripListMarkup(std::string_view text) {
  // Markup first: after escaping, every "<" in a list item is markup.
  std::string bare;
  bare.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 12, "<font color=") == 0) {
      size_t close = text.find('>', i);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    if (text.compare(i, 3, "<b>") == 0) {
      i += 3;
      continue;
    }
    bare += text[i++];
  }
  // Entities in one pass, so "&amp;lt;" gives "&lt;".
  std::string out;
  out.reserve(bare.size());
  for (size_t i = 0; i < bare.size();) {
    if (bare.compare(i, 4, "&lt;") == 0) {
      out += '<';
      i += 4;
    } else if (bare.compare(i, 4, "&gt;") == 0) {
      out += '>';
      i += 4;
    } else if (bare.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 5;
    } else {
      out += bare[i++];
    }
  }
  return out;
}

bool CreateToAlter(std::string& text) {
  sql::Lexer lexer(text);
  sql::Token t;
  if (!lexer.NextSignificant(t)) return false;
  if (sql::IsKeyword(text, t, "alter")) return true;
  if (!sql::IsKeyword(text, t, "create")) return false;
  text.replace(t.begin, t.end - t.begin, "alter");
  return true;
}

}  // namespace dorvan::ddl
