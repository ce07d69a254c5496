#include "gateway_page/db/sqlite_dialect.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "util/text.h"

namespace dorvan::gateway {

namespace {

enum class Tok { kWord, kNumber, kString, kQuoted, kBracket, kComment, kSpace, kPunct };

struct Token {
  Tok type;
  size_t begin, end;
};

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '@' || c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Splits the text into tokens; an unterminated literal, name or comment runs
// to the end of the text.
std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  const size_t n = s.size();
  auto closeQuote = [&](size_t from, char q) {  // doubled quote escapes
    size_t j = from + 1;
    while (j < n) {
      if (s[j] == q) {
        if (j + 1 < n && s[j + 1] == q) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  };
  while (i < n) {
    char c = s[i];
    size_t start = i;
    if (c == '\'' ) {
      i = closeQuote(i, '\'');
      out.push_back({Tok::kString, start, i});
    } else if (c == '"') {
      i = closeQuote(i, '"');
      out.push_back({Tok::kQuoted, start, i});
    } else if (c == '[') {
      i = closeQuote(i, ']');
      out.push_back({Tok::kBracket, start, i});
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      out.push_back({Tok::kComment, start, i});
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
      out.push_back({Tok::kComment, start, i});
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n' || s[i] == '\f' || s[i] == '\v')) ++i;
      out.push_back({Tok::kSpace, start, i});
    } else if (c >= '0' && c <= '9') {
      while (i < n && (IsWordChar(s[i]) || s[i] == '.')) ++i;
      out.push_back({Tok::kNumber, start, i});
    } else if (IsWordChar(c)) {
      while (i < n && IsWordChar(s[i])) ++i;
      out.push_back({Tok::kWord, start, i});
    } else {
      ++i;
      out.push_back({Tok::kPunct, start, i});
    }
  }
  return out;
}

}  // namespace

std::string RewriteSqlServerDialect(std::string_view s) {
  // Fast path: none of the forms can be present.
  if (!IContains(s, "n'") && !IContains(s, "top") && !IContains(s, "identity_insert") && !IContains(s, "isnull") &&
      !IContains(s, "left") && !IContains(s, "right") && s.find("]]") == std::string_view::npos)
    return std::string(s);

  auto toks = Tokenize(s);
  auto text = [&](size_t k) { return s.substr(toks[k].begin, toks[k].end - toks[k].begin); };
  auto isWord = [&](size_t k, std::string_view w) { return k < toks.size() && toks[k].type == Tok::kWord && IEquals(text(k), w); };
  // Next token that is neither blank nor comment.
  auto next = [&](size_t k) {
    ++k;
    while (k < toks.size() && (toks[k].type == Tok::kSpace || toks[k].type == Tok::kComment)) ++k;
    return k;
  };

  std::vector<bool> drop(toks.size(), false);
  std::vector<std::string> insertBefore(toks.size() + 1);
  std::vector<std::string> replace(toks.size());
  std::vector<bool> replaced(toks.size(), false);

  for (size_t k = 0; k < toks.size(); ++k) {
    // [a]]b]: SQLite's brackets know no escape, so such a name becomes "a]b".
    if (toks[k].type == Tok::kBracket && text(k).find("]]") != std::string_view::npos &&
        (text(k).size() - 1 - text(k).find_last_not_of(']')) % 2 == 1) {  // closed by a lone "]"
      std::string_view inner = text(k).substr(1, text(k).size() - 2);
      replace[k] = "\"" + ReplaceAll(ReplaceAll(inner, "]]", "]"), "\"", "\"\"") + "\"";
      replaced[k] = true;
      continue;
    }
    // N'...' : a lone word "N" directly followed by a string literal.
    if (toks[k].type == Tok::kWord && IEquals(text(k), "n") && k + 1 < toks.size() &&
        toks[k + 1].type == Tok::kString) {
      drop[k] = true;
      continue;
    }
    // Function names SQLite reads as keywords: isnull (an operator), left
    // and right (joins).
    if (isWord(k, "isnull") || isWord(k, "left") || isWord(k, "right")) {
      size_t p = next(k);
      if (p < toks.size() && text(p) == "(") {
        replace[k] = isWord(k, "isnull") ? "ifnull" : isWord(k, "left") ? "sqlserver_left" : "sqlserver_right";
        replaced[k] = true;
      }
      continue;
    }
    // set identity_insert <name> on|off
    if (isWord(k, "set")) {
      size_t a = next(k);
      if (isWord(a, "identity_insert")) {
        size_t b = next(a);
        bool sawName = false;
        while (b < toks.size() &&
               ((toks[b].type == Tok::kWord && !isWord(b, "on") && !isWord(b, "off")) ||
                toks[b].type == Tok::kBracket || toks[b].type == Tok::kQuoted ||
                (toks[b].type == Tok::kPunct && text(b) == "."))) {
          sawName = true;
          b = next(b);
        }
        size_t onoff = b;
        if (sawName && (isWord(onoff, "on") || isWord(onoff, "off"))) {
          for (size_t d = k; d <= onoff; ++d) drop[d] = true;
          k = onoff;
          continue;
        }
      }
    }
    // select [distinct|all] top n | top (n)
    if (isWord(k, "select")) {
      size_t t = next(k);
      if (isWord(t, "distinct") || isWord(t, "all")) t = next(t);
      if (!isWord(t, "top")) continue;
      size_t v = next(t);
      size_t lastTopTok = v;
      std::string count;
      if (v < toks.size() && toks[v].type == Tok::kNumber) {
        count = std::string(text(v));
      } else if (v < toks.size() && text(v) == "(") {
        size_t num = next(v);
        size_t close = next(num);
        if (num < toks.size() && toks[num].type == Tok::kNumber && close < toks.size() && text(close) == ")") {
          count = std::string(text(num));
          lastTopTok = close;
        }
      }
      if (count.empty() || !IsDigits(count)) continue;
      size_t after = next(lastTopTok);
      if (isWord(after, "percent") || isWord(after, "with")) continue;  // not ours to guess
      for (size_t d = t; d <= lastTopTok; ++d) drop[d] = true;
      if (lastTopTok + 1 < toks.size() && toks[lastTopTok + 1].type == Tok::kSpace) drop[lastTopTok + 1] = true;
      // The end of this select: a ")" that closes an enclosing parenthesis,
      // a ";" at this depth, or the end of the text.
      int depth = 0;
      size_t end = toks.size();
      for (size_t d = lastTopTok + 1; d < toks.size(); ++d) {
        if (toks[d].type != Tok::kPunct) continue;
        std::string_view p = text(d);
        if (p == "(") ++depth;
        if (p == ")") {
          if (depth == 0) {
            end = d;
            break;
          }
          --depth;
        }
        if (p == ";" && depth == 0) {
          end = d;
          break;
        }
      }
      // Put the limit after the last meaningful token, before trailing blanks
      // and comments (a line comment would swallow it).
      size_t at = end;
      while (at > 0 && (toks[at - 1].type == Tok::kSpace || toks[at - 1].type == Tok::kComment)) --at;
      insertBefore[at] += " limit " + count;
      k = lastTopTok;
    }
  }

  std::string out;
  out.reserve(s.size() + 16);
  for (size_t k = 0; k < toks.size(); ++k) {
    out += insertBefore[k];
    if (drop[k]) continue;
    if (replaced[k]) {
      out += replace[k];
      continue;
    }
    out.append(text(k));
  }
  out += insertBefore[toks.size()];
  return out;
}

namespace {

std::string ArgText(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v))) : std::string();
}

// Code points of a UTF-8 text.
std::vector<size_t> CodePointStarts(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

// Counts and positions come from SQL and may be any 64-bit value: the
// arithmetic below never leaves the range of long long.
std::string CodePointSlice(const std::string& s, long long from, long long count) {
  auto starts = CodePointStarts(s);
  long long n = static_cast<long long>(starts.size());
  if (count <= 0) return {};
  if (from < 0) {
    count += from;  // count > 0 > from: cannot overflow
    from = 0;
    if (count <= 0) return {};
  }
  if (from >= n) return {};
  long long to = count > n - from ? n : from + count;
  size_t b = starts[static_cast<size_t>(from)];
  size_t e = to >= n ? s.size() : starts[static_cast<size_t>(to)];
  return s.substr(b, e - b);
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string NowStamp(bool utc) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  if (utc) gmtime_r(&t, &tm); else localtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

void FnIsNull(sqlite3_context* ctx, int, sqlite3_value** v) {
  sqlite3_result_value(ctx, sqlite3_value_type(v[0]) == SQLITE_NULL ? v[1] : v[0]);
}
void FnGetDate(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, NowStamp(false)); }
void FnGetUtcDate(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, NowStamp(true)); }
void FnLen(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string s = ArgText(v[0]);
  while (!s.empty() && s.back() == ' ') s.pop_back();  // trailing blanks do not count
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(CodePointStarts(s).size()));
}
void FnDataLength(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, sqlite3_value_bytes(v[0]));
}
void FnCharIndex(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string needle = ToLower(ArgText(v[0])), hay = ToLower(ArgText(v[1]));
  long long start = argc > 2 ? sqlite3_value_int64(v[2]) : 1;
  auto starts = CodePointStarts(hay);
  if (start < 1) start = 1;
  if (needle.empty() || static_cast<size_t>(start) > starts.size()) return sqlite3_result_int(ctx, 0);
  size_t pos = hay.find(needle, starts[static_cast<size_t>(start - 1)]);
  if (pos == std::string::npos) return sqlite3_result_int(ctx, 0);
  long long cp = static_cast<long long>(CodePointStarts(hay.substr(0, pos)).size()) + 1;
  sqlite3_result_int64(ctx, cp);
}
void FnLeft(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  ResultText(ctx, CodePointSlice(ArgText(v[0]), 0, sqlite3_value_int64(v[1])));
}
void FnRight(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string s = ArgText(v[0]);
  long long n = static_cast<long long>(CodePointStarts(s).size());
  long long count = std::clamp(sqlite3_value_int64(v[1]), 0LL, n);
  ResultText(ctx, CodePointSlice(s, n - count, count));
}
void FnSubstring(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  long long start = sqlite3_value_int64(v[1]);
  long long from = start == LLONG_MIN ? start : start - 1;  // a slice from there is empty either way
  ResultText(ctx, CodePointSlice(ArgText(v[0]), from, sqlite3_value_int64(v[2])));
}
void FnNewId(sqlite3_context* ctx, int, sqlite3_value**) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  unsigned char b[16];
  for (int i = 0; i < 16; i += 8) {
    auto r = rng();
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  ResultText(ctx, buf);
}
template <int From, int Count>
void FnDatePart(sqlite3_context* ctx, int, sqlite3_value** v) {
  std::string s = ArgText(v[0]);
  if (sqlite3_value_type(v[0]) == SQLITE_NULL || s.size() < From + Count) return sqlite3_result_null(ctx);
  int value = 0;
  if (!TryParseInt(s.substr(From, Count), value)) return sqlite3_result_null(ctx);
  sqlite3_result_int(ctx, value);
}
void FnReplicate(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string s = ArgText(v[0]), out;
  long long n = sqlite3_value_int64(v[1]);
  if (n < 0) return sqlite3_result_null(ctx);
  if (s.empty()) return ResultText(ctx, out);
  // Divide rather than multiply: a huge count must not wrap around the limit.
  constexpr size_t kLimit = 100u * 1024 * 1024;
  if (static_cast<unsigned long long>(n) > kLimit / s.size()) return sqlite3_result_error_toobig(ctx);
  out.reserve(s.size() * static_cast<size_t>(n));
  for (long long i = 0; i < n; ++i) out += s;
  ResultText(ctx, out);
}
void FnSpace(sqlite3_context* ctx, int, sqlite3_value** v) {
  long long n = sqlite3_value_int64(v[0]);
  if (n < 0) return sqlite3_result_null(ctx);
  if (n > 100LL * 1024 * 1024) return sqlite3_result_error_toobig(ctx);
  ResultText(ctx, std::string(static_cast<size_t>(n), ' '));
}

}  // namespace

bool RegisterSqlServerFunctions(sqlite3* db) {
  struct Fn {
    const char* name;
    int args;
    void (*f)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  } fns[] = {
      {"isnull", 2, FnIsNull, true},         {"getdate", 0, FnGetDate, false},
      {"getutcdate", 0, FnGetUtcDate, false}, {"len", 1, FnLen, true},
      {"datalength", 1, FnDataLength, true}, {"charindex", 2, FnCharIndex, true},
      {"charindex", 3, FnCharIndex, true},   {"sqlserver_left", 2, FnLeft, true},
      {"sqlserver_right", 2, FnRight, true},           {"substring", 3, FnSubstring, true},
      {"newid", 0, FnNewId, false},          {"year", 1, FnDatePart<0, 4>, true},
      {"month", 1, FnDatePart<5, 2>, true},  {"day", 1, FnDatePart<8, 2>, true},
      {"replicate", 2, FnReplicate, true},   {"space", 1, FnSpace, true},
  };
  bool ok = true;
  for (const auto& fn : fns) {
    int flags = SQLITE_UTF8 | (fn.deterministic ? SQLITE_DETERMINISTIC : 0);
    ok &= sqlite3_create_function_v2(db, fn.name, fn.args, flags, nullptr, fn.f, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  return ok;
}

}  // namespace dorvan::gateway
