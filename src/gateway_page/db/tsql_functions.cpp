/*
 * Implements, as SQLite functions, the T-SQL built-ins and the sqlserver_* helpers that rewritten
 * statements call, so that strings, LIKE patterns, dates, arithmetic and type conversions give SQL
 * Server's results and SQL Server's error texts. RegisterSqlServerFunctions binds the entry points
 * to one connection. The entry points share a few layers: UTF-8 is decoded into code points and
 * case-folded for comparison, dates are parsed into a Moment (days since 1970-01-01 plus
 * nanoseconds into the day) and formatted back, and declared type names are parsed into SqlType.
 * Long loops report their work to a StopCheck, so a stopped request ends the statement as
 * interrupted. A thread-local day-first flag, set through SET DATEFORMAT, changes how later date
 * texts on the same thread are read.
 */
#include "gateway_page/db/tsql_functions.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gateway_page/db/query_control.h"
#include "util/encoding.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

// The text is fetched before its byte count, the order SQLite asks for, and copied with that count
// so embedded NUL bytes survive. A NULL value has no text pointer and gives an empty string, which
// is how CONCAT and the other callers come to treat NULL as ''.
std::string ArgText(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v))) : std::string();
}

// Code points of a UTF-8 text.
std::vector<size_t> CodePointStarts(const std::string& s) {
  std::vector<size_t> starts;
  // Every byte that is not a UTF-8 continuation byte (10xxxxxx) starts a code point: for "hé" (68
  // C3 A9) the starts are 0 and 1, so the number of starts is the number of code points.
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

// Counts and positions come from SQL and may be any 64-bit value: the
// arithmetic below never leaves the range of long long.
std::string CodePointSlice(const std::string& s, long long from, long long count) {
  // Takes count code points beginning at code point from. A negative from eats into the count
  // first, so from -1 with count 2 yields one code point. For "héllo" the starts are 0,1,3,4,5;
  // from 1, count 2 gives b = 1, to = 3, e = 4, and the result "él".
  auto starts = CodePointStarts(s);
  long long n = static_cast<long long>(starts.size());
  if (count <= 0) return {};
  if (from < 0) {
    count += from;  // count > 0 > from: cannot overflow
    from = 0;
    if (count <= 0) return {};
  }
  if (from >= n) return {};
  // Comparing count with n - from, instead of adding from + count, keeps a count near LLONG_MAX
  // from overflowing; to equal to n means the slice runs to the end of the text.
  long long to = count > n - from ? n : from + count;
  size_t b = starts[static_cast<size_t>(from)];
  size_t e = to >= n ? s.size() : starts[static_cast<size_t>(to)];
  return s.substr(b, e - b);
}

// Long work asks now and then whether the request was stopped (its time
// limit, its client gone, the gateway draining); stopped stays set.
struct StopCheck {
  size_t steps = 0;
  bool stopped = false;
  // work: the steps done since the last call.
  bool Stopped(size_t work = 1) {
    steps += work;
    // The query-control call is made only once per 16384 units of reported work, and a single call
    // may report many units at once (a class of ten ranges, a copied string).
    if (steps >= 0x4000) {
      steps = 0;
      // Once stopped is set the short-circuit skips the query-control call, and every later call
      // returns true.
      stopped = stopped || ThisThreadsQueryStopped();
    }
    return stopped;
  }
};

// A function stopped with its request fails as an interrupted statement.
void ResultStopped(sqlite3_context* ctx) { sqlite3_result_error_code(ctx, SQLITE_INTERRUPT); }

// The longest value a function may make: the connection's length limit,
// which the gateway sets from its memory budget.
size_t LongestValue(sqlite3_context* ctx) {
  // sqlite3_limit with -1 reads the connection's current limit without changing it; the max with 0
  // keeps a negative reading from turning into a huge size_t.
  return static_cast<size_t>(std::max(0, sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1)));
}

void ResultTooLong(sqlite3_context* ctx) {
  const std::string message = "the value would be longer than the " + std::to_string(LongestValue(ctx)) +
                              " bytes one value may hold (a share of web.config gateway_memory_budget_mb)";
  // The message carries the limit in bytes so the user can relate it to the configured memory
  // budget.
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's temporary
  // string may be destroyed right after the call.
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void FnIsNull(sqlite3_context* ctx, int, sqlite3_value** v) {
  // The chosen sqlite3_value is passed through as it is, so ISNULL keeps the type of whichever
  // argument it returns.
  sqlite3_result_value(ctx, sqlite3_value_type(v[0]) == SQLITE_NULL ? v[1] : v[0]);
}
void FnLen(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  // Counts code points, not bytes, after the trailing blanks go: LEN('ab  ') is 2, LEN('  ab') is
  // 4, LEN('é') is 1.
  std::string s = ArgText(v[0]);
  while (!s.empty() && s.back() == ' ') s.pop_back();  // trailing blanks do not count
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(CodePointStarts(s).size()));
}
void FnDataLength(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  // A float counts 8 bytes and an integer 4 or 8 by its range; text and blobs count their stored
  // bytes, which for text are UTF-8 bytes.
  if (sqlite3_value_type(v[0]) == SQLITE_FLOAT) return sqlite3_result_int(ctx, 8);
  if (sqlite3_value_type(v[0]) == SQLITE_INTEGER) {  // int, or bigint beyond its range
    const sqlite3_int64 i = sqlite3_value_int64(v[0]);
    return sqlite3_result_int(ctx, i >= INT_MIN && i <= INT_MAX ? 4 : 8);
  }
  sqlite3_result_int64(ctx, sqlite3_value_bytes(v[0]));
}
void FnLeft(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  // The length counts code points, so LEFT('héllo', 2) is "hé"; a length beyond the text gives the
  // whole text, and a negative one fails as SQL Server fails it.
  if (sqlite3_value_int64(v[1]) < 0)
    return sqlite3_result_error(ctx, "Invalid length parameter passed to the left function.", -1);
  ResultText(ctx, CodePointSlice(ArgText(v[0]), 0, sqlite3_value_int64(v[1])));
}
void FnRight(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  if (sqlite3_value_int64(v[1]) < 0)
    return sqlite3_result_error(ctx, "Invalid length parameter passed to the right function.", -1);
  std::string s = ArgText(v[0]);
  long long n = static_cast<long long>(CodePointStarts(s).size());
  // Clamping the count to 0..n keeps n - count a valid start: RIGHT('abc', 5) clamps to 3 and
  // slices from 0, giving 'abc'.
  long long count = std::clamp(sqlite3_value_int64(v[1]), 0LL, n);
  ResultText(ctx, CodePointSlice(s, n - count, count));
}
void FnSubstring(sqlite3_context* ctx, int, sqlite3_value** v) {
  for (int i = 0; i < 3; ++i)
    if (sqlite3_value_type(v[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (sqlite3_value_int64(v[2]) < 0)
    return sqlite3_result_error(ctx, "Invalid length parameter passed to the substring function.", -1);
  long long start = sqlite3_value_int64(v[1]);
  // The 1-based start becomes a 0-based from, and a start at or below 0 shortens the slice through
  // CodePointSlice: SUBSTRING('abc', 0, 2) gives from -1, count 2, hence one code point, 'a'.
  // LLONG_MIN is kept as it is because subtracting 1 would overflow.
  long long from = start == LLONG_MIN ? start : start - 1;  // a slice from there is empty either way
  ResultText(ctx, CodePointSlice(ArgText(v[0]), from, sqlite3_value_int64(v[2])));
}
void FnNewId(sqlite3_context* ctx, int, sqlite3_value**) {
  // One 64-bit generator per thread, seeded once from random_device; two draws fill the 16 bytes,
  // each draw low byte first.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  unsigned char b[16];
  for (int i = 0; i < 16; i += 8) {
    auto r = rng();
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  // Byte 6 gets the version nibble 4 and byte 8 the top bits 10, the bit layout of a random
  // (version 4) GUID; the text is 36 upper-case hex characters in 8-4-4-4-12 groups, which the
  // 40-byte buffer holds with its terminator.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  ResultText(ctx, buf);
}
void FnReplicate(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string s = ArgText(v[0]), out;
  long long n = sqlite3_value_int64(v[1]);
  // A negative count gives NULL, not an error, and an empty text gives an empty result whatever
  // the count, before the division by its size could divide by zero.
  if (n < 0) return sqlite3_result_null(ctx);
  if (s.empty()) return ResultText(ctx, out);
  // Divide rather than multiply: a huge count must not wrap around the limit.
  if (static_cast<unsigned long long>(n) > LongestValue(ctx) / s.size()) return ResultTooLong(ctx);
  // With a limit of 1,000,000 bytes and a 3-byte text, counts up to 333,333 pass the check above;
  // the total is reserved once and each copy reports its bytes to the stop check.
  out.reserve(s.size() * static_cast<size_t>(n));
  StopCheck stop;
  for (long long i = 0; i < n; ++i) {
    if (stop.Stopped(s.size())) return ResultStopped(ctx);
    out += s;
  }
  ResultText(ctx, out);
}
void FnSpace(sqlite3_context* ctx, int, sqlite3_value** v) {
  long long n = sqlite3_value_int64(v[0]);
  if (n < 0) return sqlite3_result_null(ctx);
  // Each blank is one byte, so the count compares directly with the byte limit; a negative count
  // gives NULL.
  if (static_cast<unsigned long long>(n) > LongestValue(ctx)) return ResultTooLong(ctx);
  ResultText(ctx, std::string(static_cast<size_t>(n), ' '));
}

// raiserror's message as the statement's error ("%%" is a "%").
void FnRaisError(sqlite3_context* ctx, int, sqlite3_value** v) {
  // The first argument is read as text and only "%%" is rewritten; any other % sequence stays as
  // written in the message.
  const std::string message = ReplaceAll(ArgText(v[0]), "%%", "%");
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

// ---- Errors -----------------------------------------------------------------

void Fail(sqlite3_context* ctx, const std::string& message) {
  // The explicit byte length lets SQLite copy the message, so callers may pass temporaries.
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

std::string NotSupported(const std::string& what) { return "not supported on the embedded page: " + what; }

bool IsNull(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_NULL; }

// ---- Code points --------------------------------------------------------------

std::u32string Decode(std::string_view s) {
  // Reads UTF-8 without rejecting anything: a lead byte announces one to three continuation bytes,
  // and if one is missing or is not 10xxxxxx the lead byte alone becomes a code point of its own
  // value. C3 A9 gives U+00E9, while C3 41 gives U+00C3 and then 'A'.
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from F0 up are read as four-byte leads, E0 to EF as three-byte, C0 to DF as two-byte;
    // anything below C0, a stray continuation byte included, is one code point by itself.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra) && i + j < s.size(); ++j) {
      unsigned char d = static_cast<unsigned char>(s[i + j]);
      if ((d & 0xC0) != 0x80) break;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (extra > 0 && j <= static_cast<size_t>(extra)) cp = c;  // a stray byte stands for itself
    out += cp;
    // After a complete sequence j is one past its last byte; after a broken one only the lead is
    // consumed, so the byte that broke it is read again as the start of the next code point.
    i += extra > 0 && j <= static_cast<size_t>(extra) ? 1 : j;
  }
  return out;
}

std::string Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  // Reserving the code point count is only a lower bound; multi-byte code points grow the string
  // further.
  for (char32_t c : s) AppendUtf8(out, static_cast<uint32_t>(c));
  return out;
}

// Lower case as a case-insensitive Latin collation compares: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic capitals.
char32_t FoldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  // Latin-1 capitals U+00C0 to U+00DE lie 32 below their small letters; U+00D7, the multiplication
  // sign, has no case and is skipped.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // In U+0100 to U+0137 and U+014A to U+0177 each capital sits on the even code point of its pair,
  // so setting bit 0 lowers it: U+0100 (Ā) becomes U+0101 (ā).
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  // In U+0139 to U+0148 and U+0179 to U+017E the capital sits on the odd code point, so it moves
  // up by one: U+0139 (Ĺ) becomes U+013A (ĺ).
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  // U+03A2 is unassigned among the Greek capitals and is skipped; the capitals map 32 up, U+0391
  // (Α) to U+03B1 (α).
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // U+0400 to U+040F map 80 up to U+0450 to U+045F, while the basic Cyrillic capitals U+0410 to
  // U+042F map 32 up.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// The inverse of FoldCase over the same ranges: U+00FF maps to U+0178, while U+00DF, the Greek
// final sigma U+03C2 and U+00F7 stay as they are.
char32_t UpperCase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~char32_t{1};
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  if (c == 0xFF) return 0x178;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

// ---- LIKE patterns ------------------------------------------------------------

// One element of a LIKE pattern: % (any run), _ (any one), [..] / [^..] (a
// class) or a character.
struct PatternPart {
  // c is used only by kChar; negated and ranges only by kClass, where a single member is stored as
  // the range (x, x).
  enum Kind { kRun, kAny, kClass, kChar } kind = kChar;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

// Builds every part but a class, which needs its ranges filled in.
PatternPart Part1(PatternPart::Kind kind, char32_t c = 0) {
  PatternPart part;
  part.kind = kind;
  part.c = c;
  return part;
}

// Turns a pattern into parts, one per text character to match, except for runs. With an escape,
// the escape and the character after it become one literal part, so with escape '!' the pattern
// '5!%' matches only '5%'; an escape at the very end is read as it would be without an escape.
std::vector<PatternPart> ParsePattern(const std::u32string& p, bool hasEscape, char32_t escape) {
  std::vector<PatternPart> parts;
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (hasEscape && c == escape && i + 1 < p.size()) {
      parts.push_back(Part1(PatternPart::kChar, p[++i]));
    } else if (c == '%') {
      // Consecutive % collapse into one run part, so '%%a' parses as a run followed by 'a'.
      if (parts.empty() || parts.back().kind != PatternPart::kRun) parts.push_back(Part1(PatternPart::kRun));
    } else if (c == '_') {
      parts.push_back(Part1(PatternPart::kAny));
    } else if (c == '[' && p.find(']', i + 2) != std::u32string::npos) {
      PatternPart part = Part1(PatternPart::kClass);
      size_t j = i + 1;
      if (p[j] == '^') {
        part.negated = true;
        ++j;
      }
      // The search for the closing bracket starts one past the first member, so a ']' right after
      // '[' or '[^' is a member: '[]a]' holds ']' and 'a'. When no later ']' exists, as in '[^]',
      // the bracket right after '^' closes an empty class, which negated matches any one
      // character.
      size_t close = p.find(']', j + 1);
      if (close == std::u32string::npos) close = p.find(']', j);
      for (size_t k = j; k < close; ++k) {
        // 'a-z' inside the brackets is a range; a '-' with no member after it before the bracket
        // is a member itself, so '[a-]' holds 'a' and '-'.
        if (k + 2 < close && p[k + 1] == '-') {
          part.ranges.push_back({p[k], p[k + 2]});
          k += 2;
        } else {
          part.ranges.push_back({p[k], p[k]});
        }
      }
      parts.push_back(std::move(part));
      // i lands on the closing bracket and the loop's ++i moves past it.
      i = close;
    } else {
      parts.push_back(Part1(PatternPart::kChar, c));
    }
  }
  return parts;
}

bool InRange(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

bool PartMatches(const PatternPart& part, char32_t c) {
  // Runs never reach this switch, since LikeMatches handles them first; the default only covers
  // them for completeness of the enum.
  switch (part.kind) {
    case PatternPart::kAny:
      return true;
    case PatternPart::kChar:
      return FoldCase(part.c) == FoldCase(c);
    case PatternPart::kClass: {
      bool in = false;
      // Each range is tried as written, with all three code points folded and with all three
      // upper-cased, so '[A-C]' matches 'b' (folded, 'b' lies in 'a'..'c') and '[a-c]' matches 'B'
      // (upper-cased, 'B' lies in 'A'..'C').
      for (auto [lo, hi] : part.ranges)
        in = in || InRange(c, lo, hi) || InRange(FoldCase(c), FoldCase(lo), FoldCase(hi)) ||
             InRange(UpperCase(c), UpperCase(lo), UpperCase(hi));
      return in != part.negated;
    }
    default:
      return false;
  }
}

// The steps one comparison with a part takes: a class compares each range.
size_t Work(const PatternPart& part) { return part.kind == PatternPart::kClass ? part.ranges.size() + 1 : 1; }

// Whether the text from `from` on matches the pattern; every part but %
// takes one character, so the last % is the only point to come back to:
// text times pattern steps at worst. False when stopped.
bool LikeMatches(const std::vector<PatternPart>& parts, const std::u32string& s, size_t from, StopCheck& stop) {
  // starP remembers the last run seen and starI the text position it was last tried from; on a
  // mismatch the run swallows one more character and matching resumes just after it. "a%c" on
  // "abc": 'a' matches, the run is noted at i 1, 'c' fails on 'b', the run takes 'b', and 'c' then
  // matches 'c'.
  size_t p = 0, i = from, starP = std::string::npos, starI = 0;
  while (i < s.size()) {
    // Past the end of the pattern a step still costs one unit, so text left over after the pattern
    // is counted too.
    if (stop.Stopped(p < parts.size() ? Work(parts[p]) : 1)) return false;
    if (p < parts.size() && parts[p].kind == PatternPart::kRun) {
      starP = p++;
      starI = i;
    } else if (p < parts.size() && PartMatches(parts[p], s[i])) {
      ++p;
      ++i;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      i = ++starI;
    } else {
      return false;
    }
  }
  while (p < parts.size() && parts[p].kind == PatternPart::kRun) ++p;
  return p == parts.size();
}

// like(pattern, text [, escape]): SQLite's LIKE operator, with T-SQL's classes.
void FnLike(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  // A NULL pattern, text or escape makes the result NULL; an escape of '' or of two code points is
  // an error, not NULL.
  if (IsNull(v[0]) || IsNull(v[1]) || (argc > 2 && IsNull(v[2]))) return sqlite3_result_null(ctx);
  std::u32string escape = argc > 2 ? Decode(ArgText(v[2])) : std::u32string();
  if (argc > 2 && escape.size() != 1) return Fail(ctx, "The escape character of LIKE must be one character.");
  // The pattern comes first and the text second, the order in which SQLite calls like() for "text
  // LIKE pattern".
  auto parts = ParsePattern(Decode(ArgText(v[0])), argc > 2, argc > 2 ? escape[0] : 0);
  StopCheck stop;
  const bool matches = LikeMatches(parts, Decode(ArgText(v[1])), 0, stop);
  // A stopped match reports an interrupt instead of the false LikeMatches returned.
  if (stop.stopped) return ResultStopped(ctx);
  sqlite3_result_int(ctx, matches ? 1 : 0);
}

// The first place from which the text matches the pattern (after its
// leading % when anywhere); npos when none. The parts before the pattern's
// next % take a fixed number of characters: without another %, only the
// text's end can hold them; with one, the earliest place they match is the
// answer, since what follows a % matches from a place when it matches from
// any later one. Text times pattern steps at worst.
size_t PatternStart(const std::vector<PatternPart>& parts, const std::u32string& s, bool anywhere, StopCheck& stop) {
  // Without a leading % the whole text must match from its first character, so the answer is 0 or
  // none: PATINDEX('ab%', 'abc') gives 1.
  if (!anywhere) return LikeMatches(parts, s, 0, stop) ? 0 : std::u32string::npos;
  // fixed counts the parts before the first remaining run. '%b_d%' in 'abcd' leaves [b, _, d,
  // run], fixed 3: position 0 fails on 'a', position 1 matches 'bcd', the rest [run] matches from
  // 4, and 1 is returned, shown as 2.
  const size_t fixed = static_cast<size_t>(
      std::find_if(parts.begin(), parts.end(), [](const PatternPart& p) { return p.kind == PatternPart::kRun; }) -
      parts.begin());
  if (fixed == parts.size()) {
    if (s.size() < fixed) return std::u32string::npos;
    // With no further %, as '%cd' in 'abcd' (fixed 2), only position 2 can hold the parts; they
    // match there, so PATINDEX gives 3.
    return LikeMatches(parts, s, s.size() - fixed, stop) ? s.size() - fixed : std::u32string::npos;
  }
  for (size_t i = 0; i + fixed <= s.size(); ++i) {
    size_t k = 0, work = 1;
    // The comparisons made at this position, the failing one included, are reported so the stop
    // check sees the real cost of a class-heavy pattern.
    for (; k < fixed && PartMatches(parts[k], s[i + k]); ++k) work += Work(parts[k]);
    if (k < fixed) work += Work(parts[k]);
    if (stop.Stopped(work)) return std::u32string::npos;
    if (k < fixed) continue;
    // The rest starts with a run and is matched after the fixed parts; its answer at the first
    // fitting position is final, matched or not.
    const std::vector<PatternPart> rest(parts.begin() + static_cast<std::ptrdiff_t>(fixed), parts.end());
    return LikeMatches(rest, s, i + fixed, stop) ? i : std::u32string::npos;
  }
  return std::u32string::npos;
}

// PATINDEX('%pattern%', text): where the pattern first matches, from 1; 0 when nowhere.
void FnPatIndex(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (IsNull(v[0]) || IsNull(v[1])) return sqlite3_result_null(ctx);
  auto parts = ParsePattern(Decode(ArgText(v[0])), false, 0);
  const std::u32string s = Decode(ArgText(v[1]));
  // A leading % means "anywhere" and is removed so that PatternStart finds the first place rather
  // than matching it away.
  const bool anywhere = !parts.empty() && parts.front().kind == PatternPart::kRun;
  if (anywhere) parts.erase(parts.begin());
  StopCheck stop;
  const size_t at = PatternStart(parts, s, anywhere, stop);
  if (stop.stopped) return ResultStopped(ctx);
  sqlite3_result_int64(ctx, at == std::u32string::npos ? 0 : static_cast<sqlite3_int64>(at + 1));
}

// ---- Strings ----------------------------------------------------------------

void FnUpperLower(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (IsNull(v[0])) return sqlite3_result_null(ctx);
  // UPPER is registered with user data 1 and LOWER with none, so one function serves both; LOWER
  // uses the same folding as comparisons.
  const bool upper = sqlite3_user_data(ctx) != nullptr;
  std::u32string s = Decode(ArgText(v[0]));
  for (auto& c : s) c = upper ? UpperCase(c) : FoldCase(c);
  ResultText(ctx, Encode(s));
}

void FnReverse(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (IsNull(v[0])) return sqlite3_result_null(ctx);
  // Reversing code points rather than bytes keeps multi-byte characters whole: 'hé' becomes 'éh'.
  std::u32string s = Decode(ArgText(v[0]));
  std::reverse(s.begin(), s.end());
  ResultText(ctx, Encode(s));
}

// Finds a text in another in steps linear in both (a plain search takes
// text times key on "aaa...ab"), asking the stop check as it goes.
class TextFinder {
 public:
  // fallback_ is built by the usual prefix-function pass, k being the length of the prefix matched
  // so far: for "abab" it holds 0, 0, 1, 2. Both callers hand it a non-empty key.
  explicit TextFinder(std::u32string key) : key_(std::move(key)), fallback_(key_.size(), 0) {
    for (size_t i = 1, k = 0; i < key_.size(); ++i) {
      while (k > 0 && key_[i] != key_[k]) k = fallback_[k - 1];
      if (key_[i] == key_[k]) ++k;
      fallback_[i] = k;
    }
  }
  // The first place at or after from; npos when none, or when stopped.
  size_t Find(const std::u32string& text, size_t from, StopCheck& stop) const {
    // k counts the key characters matched ending at text[i]; on a mismatch k falls back instead of
    // the search restarting, so each text character is read once plus the fallbacks, and a full
    // match ending at i starts at i + 1 - k.
    for (size_t i = from, k = 0; i < text.size(); ++i) {
      if (stop.Stopped()) return std::u32string::npos;
      while (k > 0 && text[i] != key_[k]) k = fallback_[k - 1];
      if (text[i] == key_[k]) ++k;
      if (k == key_.size()) return i + 1 - k;
    }
    return std::u32string::npos;
  }
  // Lets FnReplace resume the search just past a match.
  size_t size() const { return key_.size(); }

 private:
  std::u32string key_;
  std::vector<size_t> fallback_;  // the longest proper prefix of key_[0..i] that is also its suffix
};

// REPLACE compares as the collation does: without case.
void FnReplace(sqlite3_context* ctx, int, sqlite3_value** v) {
  // Any NULL argument gives NULL; an empty search text returns the first argument's text
  // unchanged, since TextFinder needs a non-empty key.
  if (IsNull(v[0]) || IsNull(v[1]) || IsNull(v[2])) return sqlite3_result_null(ctx);
  const std::u32string s = Decode(ArgText(v[0])), from = Decode(ArgText(v[1])), to = Decode(ArgText(v[2]));
  if (from.empty()) return ResultText(ctx, ArgText(v[0]));
  // Matches are found in case-folded copies but text is copied from the original s; FoldCase maps
  // one code point to one, so positions agree. REPLACE('Abcabc', 'B', 'x') gives 'Axcaxc'.
  std::u32string folded = s, key = from, out;
  for (auto& c : folded) c = FoldCase(c);
  for (auto& c : key) c = FoldCase(c);
  const TextFinder finder(std::move(key));
  StopCheck stop;
  size_t i = 0;
  // Each search resumes past the previous match, so matches never overlap: REPLACE('aaa', 'aa',
  // 'b') gives 'ba'.
  for (size_t at; (at = finder.Find(folded, i, stop)) != std::u32string::npos; i = at + finder.size()) {
    out.append(s, i, at - i);
    out += to;
    // out counts code points, and a code point takes up to four UTF-8 bytes, so it is held to a
    // quarter of the byte limit; the check runs after each replacement.
    if (out.size() > LongestValue(ctx) / 4) return ResultTooLong(ctx);
  }
  // Find also returns npos when stopped, which ends the loop, so the flag decides between an
  // interrupt and a normal finish.
  if (stop.stopped) return ResultStopped(ctx);
  out.append(s, i, std::u32string::npos);
  ResultText(ctx, Encode(out));
}

// CHARINDEX compares as the collation does: without case.
void FnCharIndex(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  // The needle comes first and the text second; both are case-folded so CHARINDEX compares as the
  // collation does.
  if (IsNull(v[0]) || IsNull(v[1]) || (argc > 2 && IsNull(v[2]))) return sqlite3_result_null(ctx);
  std::u32string needle = Decode(ArgText(v[0])), hay = Decode(ArgText(v[1]));
  for (auto& c : needle) c = FoldCase(c);
  for (auto& c : hay) c = FoldCase(c);
  // A start below 1, or none given, counts from 1; a start past the end of the text, or an empty
  // needle, gives 0. CHARINDEX('C', 'abcabc', 4) searches from index 3, finds index 5, and returns
  // 6.
  const long long start = std::max(argc > 2 ? sqlite3_value_int64(v[2]) : 1, 1LL);
  if (needle.empty() || start > static_cast<long long>(hay.size())) return sqlite3_result_int(ctx, 0);
  StopCheck stop;
  const size_t at = TextFinder(std::move(needle)).Find(hay, static_cast<size_t>(start - 1), stop);
  if (stop.stopped) return ResultStopped(ctx);
  sqlite3_result_int64(ctx, at == std::u32string::npos ? 0 : static_cast<sqlite3_int64>(at + 1));
}

void FnRoundWithoutPlaces(sqlite3_context* ctx, int, sqlite3_value**) {
  // Registering round with one argument overrides SQLite's own one-argument round, so ROUND(x)
  // fails with SQL Server's message.
  Fail(ctx, "The round function requires 2 to 3 arguments.");
}

void FnStuff(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (IsNull(v[0]) || IsNull(v[1]) || IsNull(v[2])) return sqlite3_result_null(ctx);
  std::u32string s = Decode(ArgText(v[0]));
  const long long start = sqlite3_value_int64(v[1]), length = sqlite3_value_int64(v[2]);
  const long long n = static_cast<long long>(s.size());
  // A start outside 1..length of the text or a negative length gives NULL, not an error.
  if (start < 1 || start > n || length < 0) return sqlite3_result_null(ctx);
  const size_t from = static_cast<size_t>(start - 1);
  // The deleted length is clipped to what remains and a NULL replacement deletes only:
  // STUFF('abcdef', 2, 3, 'X') removes 'bcd' and gives 'aXef'.
  s.replace(from, static_cast<size_t>(std::min(length, n - start + 1)), IsNull(v[3]) ? U"" : Decode(ArgText(v[3])));
  ResultText(ctx, Encode(s));
}

// STR(number [, length [, decimals]]): right-aligned in `length` (10), with
// `decimals` (0, at most 16) as far as the length allows; stars when even the
// whole part does not fit.
void FnStr(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  for (int i = 0; i < argc; ++i)
    if (IsNull(v[i])) return sqlite3_result_null(ctx);
  const double x = sqlite3_value_double(v[0]);
  const long long length = argc > 1 ? sqlite3_value_int64(v[1]) : 10;
  const long long decimals = argc > 2 ? std::clamp(sqlite3_value_int64(v[2]), 0LL, 16LL) : 0;
  // A length outside 1..8000 gives NULL.
  if (length <= 0 || length > 8000) return sqlite3_result_null(ctx);
  // Tries the asked decimals first and drops one at a time until the text fits: STR(123.456, 5, 2)
  // tries '123.46' (6 characters), then '123.5', which fits. STR(12345, 3) fits with no decimals
  // at all and gives '***'.
  for (long long d = decimals; d >= 0; --d) {
    char buf[400];
    // 400 bytes hold the widest double printed in full, about 309 integer digits, with sign, point
    // and 16 decimals.
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(d), x);
    std::string text = buf;
    if (static_cast<long long>(text.size()) <= length)
      return ResultText(ctx, std::string(static_cast<size_t>(length) - text.size(), ' ') + text);
  }
  ResultText(ctx, std::string(static_cast<size_t>(length), '*'));
}

void FnConcat(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  // NULL arguments add nothing, since ArgText gives '' for them, and numbers add SQLite's text
  // form of them.
  if (argc < 2) return Fail(ctx, "The concat function requires 2 to 254 arguments.");
  std::string out;
  for (int i = 0; i < argc; ++i) out += ArgText(v[i]);
  ResultText(ctx, out);
}

void FnConcatWs(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  if (argc < 3) return Fail(ctx, "The concat_ws function requires 3 to 254 arguments.");
  const std::string separator = ArgText(v[0]);
  std::string out;
  bool first = true;
  // NULL values are skipped together with their separator: CONCAT_WS('-', 'a', NULL, 'b') gives
  // 'a-b'.
  for (int i = 1; i < argc; ++i) {
    if (IsNull(v[i])) continue;
    if (!first) out += separator;
    first = false;
    out += ArgText(v[i]);
  }
  ResultText(ctx, out);
}

// Lives in SQLite's aggregate context memory, which SQLite zero-fills on first request, so text
// starts null; the string it points to is allocated in StringAggStep and deleted in
// StringAggFinal.
struct StringAggState {
  std::string* text;
};

void StringAggStep(sqlite3_context* ctx, int, sqlite3_value** v) {
  // A NULL value is skipped before any memory is requested, so it adds neither text nor separator.
  if (IsNull(v[0])) return;
  auto* state = static_cast<StringAggState*>(sqlite3_aggregate_context(ctx, sizeof(StringAggState)));
  if (!state) return sqlite3_result_error_nomem(ctx);
  // The first non-NULL value starts the string without a separator; each later one is preceded by
  // the second argument, read again on every row.
  if (!state->text) {
    state->text = new std::string();
  } else {
    *state->text += ArgText(v[1]);
  }
  *state->text += ArgText(v[0]);
  if (state->text->size() > LongestValue(ctx)) ResultTooLong(ctx);
}

void StringAggFinal(sqlite3_context* ctx) {
  // With size 0 no memory is allocated: the state is null when every row was NULL or there were no
  // rows, and the result is then NULL.
  auto* state = static_cast<StringAggState*>(sqlite3_aggregate_context(ctx, 0));
  if (!state || !state->text) return sqlite3_result_null(ctx);
  ResultText(ctx, *state->text);
  delete state->text;
  state->text = nullptr;
}

void FnChoose(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  if (argc < 2) return Fail(ctx, "The choose function requires 2 or more arguments.");
  if (IsNull(v[0])) return sqlite3_result_null(ctx);
  const long long i = sqlite3_value_int64(v[0]);
  // Index 1 picks the second argument and the index must stay below argc; any other index gives
  // NULL. CHOOSE(2, 'a', 'b') gives 'b', keeping its type.
  if (i < 1 || i >= argc) return sqlite3_result_null(ctx);
  sqlite3_result_value(ctx, v[i]);
}

// Registered with two arguments; only the first, naming the construct, enters the message.
void FnNotSupported(sqlite3_context* ctx, int, sqlite3_value** v) { Fail(ctx, NotSupported(ArgText(v[0]))); }

// ---- Numbers ------------------------------------------------------------------

constexpr char kOverflowBigint[] = "Arithmetic overflow error converting expression to data type bigint.";
constexpr char kDivideByZero[] = "Divide by zero error encountered.";

// A text as an integer the way a conversion to int reads it: blanks around, a
// sign, digits; "" is 0.
enum class IntText { kOk, kNotNumber, kOverflow };
IntText ParseIntegerText(std::string_view s, long long& out) {
  std::string t = Trim(s);
  out = 0;
  // Trim runs first, so blank-only text reads as 0 like empty text, while a lone sign is not a
  // number.
  if (t.empty()) return IntText::kOk;
  size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
  if (i == t.size()) return IntText::kNotNumber;
  // The digits build a 128-bit value so growth past LLONG_MAX is seen before it could wrap.
  // LLONG_MAX + 1 is let through: '-9223372036854775808' reads as LLONG_MIN, while the same digits
  // without '-' fail at the check after the sign.
  __int128 value = 0;
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') return IntText::kNotNumber;
    value = value * 10 + (t[k] - '0');
    if (value > static_cast<__int128>(LLONG_MAX) + 1) return IntText::kOverflow;
  }
  if (t[0] == '-') value = -value;
  if (value > LLONG_MAX) return IntText::kOverflow;
  out = static_cast<long long>(value);
  return IntText::kOk;
}

// A text as a number with a fraction: blanks, sign, digits, "." (and an
// exponent when allowed).
bool ParseRealText(std::string_view s, bool exponent, double& out) {
  // Accepts '1.', '.5' and '-3', refuses '.' and 'e5'; empty or blank text reads as 0. The scan
  // lets through only those shapes, so strtod never reads hex or 'inf', and an overflow to
  // infinity such as '1e999' is refused.
  std::string t = Trim(s);
  if (t.empty()) {
    out = 0;
    return true;
  }
  size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9')
      digits = true;
    else if (t[i] == '.' && !dot)
      dot = true;
    else
      break;
  }
  if (!digits) return false;
  if (i < t.size()) {
    // With an exponent allowed, 'e' or 'E' with an optional sign must be followed by digits to the
    // end: '1.5e-3' reads, '1.5e' does not.
    if (!exponent || (t[i] != 'e' && t[i] != 'E')) return false;
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j == t.size()) return false;
    for (; j < t.size(); ++j)
      if (t[j] < '0' || t[j] > '9') return false;
  }
  out = std::strtod(t.c_str(), nullptr);
  return std::isfinite(out);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string ConversionFailed(const std::string& text, const std::string& type) {
  return "Conversion failed when converting the varchar value " + Quoted(text) + " to data type " + type + ".";
}

// ---- Dates and times --------------------------------------------------------

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long DaysFromCivil(long long y, int m, int d) {
  // Counts in 400-year eras of 146097 days with years that begin on March 1, so a leap day falls
  // at the end of a year; January and February count in the year before. 1970-01-01 gives 0,
  // 2000-03-01 gives 11017, 1900-01-01 gives -25567.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(long long z, long long& y, int& m, int& d) {
  // The inverse with the same March-based eras, 11017 giving 2000-03-01; the era division is
  // shifted for negative z so that it rounds toward minus infinity.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int DaysInMonth(long long y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap years: 2000 and 2024 are leap, 1900 is not; m must lie in 1..12.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

constexpr long long kNanosPerDay = 86'400'000'000'000LL;
// -25567: the day numbers count from here, and so does MomentOf when it reads a number as days.
const long long kDay1900 = DaysFromCivil(1900, 1, 1);

// A point in time: a day and the nanoseconds into it. `form` remembers what
// the text gave: a date alone, a time of day with up to 3 decimals, or more.
struct Moment {
  long long days = 0;
  // Normalize keeps nanos within one day, 0 to 86,399,999,999,999; FieldsOf relies on it.
  long long nanos = 0;
  enum Form { kDate, kDateTime, kDateTime2 } form = kDateTime;
};

struct Fields {
  long long year;
  int month, day, hour, minute, second;
  long long nanos;  // into the second
};

Fields FieldsOf(const Moment& m) {
  Fields f{};
  CivilFromDays(m.days, f.year, f.month, f.day);
  long long n = m.nanos;
  // 45,296,500,000,000 nanoseconds split into 12:34:56 with 500,000,000 nanoseconds left for the
  // fraction.
  f.hour = static_cast<int>(n / 3'600'000'000'000LL);
  n %= 3'600'000'000'000LL;
  f.minute = static_cast<int>(n / 60'000'000'000LL);
  n %= 60'000'000'000LL;
  f.second = static_cast<int>(n / 1'000'000'000LL);
  f.nanos = n % 1'000'000'000LL;
  return f;
}

// Carries nanoseconds over whole days.
void Normalize(Moment& m) {
  // C++ division truncates toward zero, so a negative remainder is moved up by a day and one more
  // day borrowed: nanos -1 becomes 86,399,999,999,999 with days one lower.
  long long carry = m.nanos / kNanosPerDay;
  m.nanos %= kNanosPerDay;
  if (m.nanos < 0) {
    m.nanos += kNanosPerDay;
    --carry;
  }
  m.days += carry;
}

bool InYearRange(const Moment& m, long long from, long long to) {
  // Inclusive from January 1 of from through December 31 of to, compared in whole days, so the
  // time of day does not matter.
  return m.days >= DaysFromCivil(from, 1, 1) && m.days <= DaysFromCivil(to, 12, 31);
}

// Callers map the two failures to different SQL Server messages depending on the target type.
enum class Parsed { kOk, kMalformed, kOutOfRange };

// Reads digits at s[i..], at most `max`; false when none.
bool Digits(std::string_view s, size_t& i, size_t max, long long& out, size_t* count = nullptr) {
  // At most max digits are read, so '20240131' read with max 2 takes '20'; count, when asked,
  // receives the number of digits read.
  size_t start = i;
  out = 0;
  while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') out = out * 10 + (s[i++] - '0');
  if (count) *count = i - start;
  return i > start;
}

// A time of day "hh:mi[:ss[.fffffff]][ AM|PM]" from s[i..].
Parsed ParseTime(std::string_view s, size_t& i, long long& nanos, int& fractionDigits) {
  long long h = 0, mi = 0, sec = 0, frac = 0;
  size_t fracDigits = 0;
  if (!Digits(s, i, 2, h) || i >= s.size() || s[i] != ':') return Parsed::kMalformed;
  ++i;
  if (!Digits(s, i, 2, mi)) return Parsed::kMalformed;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!Digits(s, i, 2, sec)) return Parsed::kMalformed;
    if (i < s.size() && (s[i] == '.' || s[i] == ':')) {
      ++i;
      // At most nine fraction digits are read and later ones skipped unrounded; fracDigits keeps
      // the count so '.5' is scaled to 500,000,000 below.
      if (!Digits(s, i, 9, frac, &fracDigits)) return Parsed::kMalformed;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;  // beyond nanoseconds
    }
  }
  size_t j = i;
  while (j < s.size() && s[j] == ' ') ++j;
  // AM or PM may follow after blanks and is consumed only when present; 12 AM is hour 0, 12 PM
  // hour 12, and an hour of 0 or above 12 before AM or PM is out of range.
  if (j + 1 < s.size() && (s[j + 1] == 'M' || s[j + 1] == 'm') &&
      (s[j] == 'A' || s[j] == 'a' || s[j] == 'P' || s[j] == 'p')) {
    if (h < 1 || h > 12) return Parsed::kOutOfRange;
    const bool pm = s[j] == 'P' || s[j] == 'p';
    h = h % 12 + (pm ? 12 : 0);
    i = j + 2;
  }
  if (h > 23 || mi > 59 || sec > 59) return Parsed::kOutOfRange;
  for (size_t d = fracDigits; d < 9; ++d) frac *= 10;
  nanos = ((h * 60 + mi) * 60 + sec) * 1'000'000'000LL + frac;
  // More than three fraction digits later make the moment a datetime2.
  fractionDigits = static_cast<int>(fracDigits);
  return Parsed::kOk;
}

// SET DATEFORMAT of the request running on this thread: true when the day
// comes before the month.
thread_local bool tDayFirst = false;

// A date and time as SQL Server reads one under the request's DATEFORMAT
// (month before day by default): "yyyy-mm-dd", "yyyymmdd", "mm/dd/yyyy", each with an optional
// time after a blank or "T", or a time alone (on 1900-01-01). A style of
// CONVERT picks the order of day and month: 103 and 104 read day first.
Parsed ParseMoment(std::string_view text, int style, Moment& out) {
  std::string t = Trim(text);
  std::string_view s = t;
  size_t i = 0;
  long long y = 1900, mo = 1, d = 1;
  bool hasDate = true;
  long long a = 0;
  size_t count = 0;
  // Up to eight leading digits decide the shape: a ':' after them, exactly eight digits, four
  // digits and a separator, or one or two digits and a separator; three, five, six or seven digits
  // are malformed.
  if (!Digits(s, i, 8, a, &count)) return Parsed::kMalformed;
  if (i < s.size() && s[i] == ':') {  // a time alone
    // A time alone: reading restarts at the first character and the date stays 1900-01-01.
    i = 0;
    hasDate = false;
  } else if (count == 8) {
    // 'yyyymmdd': 20240131 gives year 2024, month 1, day 31.
    y = a / 10000;
    mo = a / 100 % 100;
    d = a % 100;
  } else if (count == 4 && i < s.size() && (s[i] == '-' || s[i] == '/' || s[i] == '.')) {
    const char sep = s[i++];
    y = a;
    // 'yyyy-mm-dd' with the same separator twice: '2024/01/31' and '2024.1.31' read, '2024-01/31'
    // does not.
    if (!Digits(s, i, 2, mo) || i >= s.size() || s[i++] != sep || !Digits(s, i, 2, d)) return Parsed::kMalformed;
  } else if (count <= 2 && i < s.size() && (s[i] == '-' || s[i] == '/' || s[i] == '.')) {
    const char sep = s[i++];
    long long b = 0;
    size_t yearDigits = 0;
    if (!Digits(s, i, 2, b) || i >= s.size() || s[i++] != sep || !Digits(s, i, 4, y, &yearDigits))
      return Parsed::kMalformed;
    // A two-digit year below 50 is 20xx and one of 50 or more 19xx: '1/2/49' is in 2049, '1/2/50'
    // in 1950; three-digit years are malformed.
    if (yearDigits == 2)
      y += y < 50 ? 2000 : 1900;
    else if (yearDigits != 4)
      return Parsed::kMalformed;
    const bool dayFirst = style == 103 || style == 104 || style == 105 || style == 3 || style == 4 || style == 5 ||
                          (style == 0 && tDayFirst);
    // Under a day-first order '31/01/2024' reads as January 31; under the default month-first
    // order the same text has month 31 and is out of range.
    mo = dayFirst ? b : a;
    d = dayFirst ? a : b;
  } else {
    return Parsed::kMalformed;
  }
  long long nanos = 0;
  int fraction = 0;
  bool hasTime = !hasDate;
  // A time follows blanks or a 'T'; a date followed only by them has none and stays a date.
  if (hasDate && i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
    while (i < s.size() && (s[i] == ' ' || s[i] == 'T')) ++i;
    hasTime = i < s.size();
  }
  if (hasTime) {
    Parsed r = ParseTime(s, i, nanos, fraction);
    if (r != Parsed::kOk) return r;
    // A trailing 'Z' after the time is accepted and ignored, so no time zone shift is applied.
    if (i < s.size() && s[i] == 'Z') ++i;
  }
  if (i != s.size()) return Parsed::kMalformed;
  // A real-looking but impossible date is out of range, not malformed: '2023-02-29' fails here,
  // while '2023-02-xx' failed earlier.
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, static_cast<int>(mo)))
    return Parsed::kOutOfRange;
  out.days = DaysFromCivil(y, static_cast<int>(mo), static_cast<int>(d));
  out.nanos = nanos;
  // A date alone is kDate, a time with more than three fraction digits kDateTime2, and a time
  // alone on 1900-01-01 kDateTime.
  out.form = !hasTime ? Moment::kDate : fraction > 3 ? Moment::kDateTime2 : Moment::kDateTime;
  return Parsed::kOk;
}

constexpr char kDateConversion[] = "Conversion failed when converting date and/or time from character string.";

// A value as a moment: text as above, a number as days since 1900-01-01 (as
// datetime counts). False with the message when it is none.
bool MomentOf(sqlite3_value* v, Moment& out, std::string& error) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
      const double days = sqlite3_value_double(v);
      // Written as !(x < limit) so that NaN fails too; 3,000,000 days lies beyond the years 1 to
      // 9999 in either direction from 1900.
      if (!(std::fabs(days) < 3'000'000)) {
        error = "Arithmetic overflow error converting expression to data type datetime.";
        return false;
      }
      const double whole = std::floor(days);
      out.days = kDay1900 + static_cast<long long>(whole);
      // The fraction of a day is the time, rounded to whole milliseconds: 1.5 gives 1900-01-02
      // 12:00:00, -1 gives 1899-12-31.
      out.nanos = std::llround((days - whole) * 86400.0 * 1000.0) * 1'000'000LL;
      out.form = Moment::kDateTime;
      Normalize(out);
      return true;
    }
    case SQLITE_TEXT:
      if (ParseMoment(ArgText(v), 0, out) == Parsed::kOk) return true;
      error = kDateConversion;
      return false;
    default:
      error = "Operand type clash: varbinary is incompatible with datetime";
      return false;
  }
}

// datetime keeps 1/300 of a second: .000, .003, .007 ...
Moment RoundToDateTime(Moment m) {
  // 2 ms rounds to one tick and shows as .003, 5 ms to two ticks and .007; .999 s rounds to 300
  // ticks, a whole second, and at 23:59:59.999 Normalize carries it into the next day.
  const long long ticks = (m.nanos * 3 + 5'000'000) / 10'000'000;  // of 1/300 s, rounded
  m.nanos = (ticks * 10 + 1) / 3 * 1'000'000;  // shown in whole milliseconds: 1/300 s is .003, 2/300 .007
  Normalize(m);
  return m;
}

// Keeps `digits` decimals of the seconds, rounded.
Moment RoundToDigits(Moment m, int digits) {
  // unit is 10^(9 - digits) nanoseconds, 100 for 7 digits and a whole second for 0; nanos is never
  // negative, so this rounds halves up, and a carry into the next second or day is normalized.
  long long unit = 1;
  for (int i = digits; i < 9; ++i) unit *= 10;
  m.nanos = (m.nanos + unit / 2) / unit * unit;
  Normalize(m);
  return m;
}

std::string DateText(const Fields& f) {
  char buf[32];
  // The year is zero-padded to four digits, so year 1 shows as 0001.
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", f.year, f.month, f.day);
  return buf;
}

// The fraction is printed as nine digits and cut, not rounded, to `digits`, so callers round
// first: 500,000,000 ns with 3 digits gives '.500'. Callers pass at most 7.
std::string TimeText(const Fields& f, int digits) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", f.hour, f.minute, f.second);
  std::string out = buf;
  if (digits > 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", f.nanos);
    out.append(buf, static_cast<size_t>(digits) + 1);
  }
  return out;
}

// "yyyy-mm-dd hh:mi:ss.mmm", datetime's form (rounded to its 1/300 s).
std::string DateTimeText(const Moment& m) {
  // Rounding comes before splitting into fields, so a carry from .999 reaches the seconds, the
  // date and the year alike.
  const Fields f = FieldsOf(RoundToDateTime(m));
  return DateText(f) + " " + TimeText(f, 3);
}

// A moment in the form it came in: a date, a datetime, or 7 decimals.
std::string MomentText(const Moment& m) {
  // A date gives 'yyyy-mm-dd', a datetime2 seven decimals, anything else datetime's three:
  // '2024-01-31 10:00:00.000'.
  if (m.form == Moment::kDate) return DateText(FieldsOf(m));
  if (m.form == Moment::kDateTime2) {
    const Fields f = FieldsOf(RoundToDigits(m, 7));
    return DateText(f) + " " + TimeText(f, 7);
  }
  return DateTimeText(m);
}

// Indexed by month - 1; the styles print only the first three letters through %.3s.
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// Indexed by DayOfWeek, 0 being Sunday.
const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A date and time in one of CONVERT's styles; empty for a style it does not
// know. Styles below 100 write the year with two digits.
std::string StyledText(const Moment& moment, long long style) {
  if (moment.form == Moment::kDate) {
    // A date has no time of day to write: the styles with one write the date alone.
    switch (style) {
      case 8:
      case 108:
      case 14:
      case 114:
        return {};
      case 20:
      case 21:
      case 25:
      case 120:
      case 121:
      case 126:
        return DateText(FieldsOf(moment));
      case 0:
      case 100:
      case 9:
      case 109:
      case 13:
      case 113: {
        // These styles are built at midnight and cut before the time: style 0 for 2024-01-05
        // builds 'Jan  5 2024 12:00AM', cuts at the blank before the first ':', and trims to 'Jan
        // 5 2024'.
        Moment atMidnight = moment;
        atMidnight.form = Moment::kDateTime;
        std::string text = StyledText(atMidnight, style);
        const size_t cut = text.find(':');
        return cut == std::string::npos ? text : Trim(text.substr(0, text.rfind(' ', cut)));
      }
      default:
        break;
    }
  }
  // datetime2 values keep their nanoseconds; dates and datetimes are rounded to 1/300 s.
  const Moment m = moment.form == Moment::kDateTime2 ? moment : RoundToDateTime(moment);
  const Fields f = FieldsOf(m);
  const int digits = moment.form == Moment::kDateTime2 ? 7 : 3;
  // Styles below 100 write a two-digit year, except 0, 8, 9, 13, 14 and 20 to 25; the rest share
  // the layout of the style 100 above, so style 3 for 2024-01-05 gives '05/01/24' and style 103
  // '05/01/2024'.
  const bool shortYear = style < 100 && style != 0 && style != 8 && style != 9 && style != 13 && style != 14 &&
                         !(style >= 20 && style <= 25);
  char year[8];
  std::snprintf(year, sizeof year, shortYear ? "%02lld" : "%04lld", shortYear ? f.year % 100 : f.year);
  const int h12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
  const char* ampm = f.hour < 12 ? "AM" : "PM";
  const long long ms = f.nanos / 1'000'000;
  char buf[96];
  switch (style < 100 && shortYear ? style + 100 : style) {
    case 0:
    case 100:
      // %2d pads the day and the hour with a blank: 'Jan  5 2024  3:07PM'.
      std::snprintf(buf, sizeof buf, "%.3s %2d %s %2d:%02d%s", kMonthNames[f.month - 1], f.day, year, h12, f.minute,
                    ampm);
      return buf;
    case 101:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%s", f.month, f.day, year);
      return buf;
    case 102:
      std::snprintf(buf, sizeof buf, "%s.%02d.%02d", year, f.month, f.day);
      return buf;
    case 103:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%s", f.day, f.month, year);
      return buf;
    case 104:
      std::snprintf(buf, sizeof buf, "%02d.%02d.%s", f.day, f.month, year);
      return buf;
    case 105:
      std::snprintf(buf, sizeof buf, "%02d-%02d-%s", f.day, f.month, year);
      return buf;
    case 106:
      std::snprintf(buf, sizeof buf, "%02d %.3s %s", f.day, kMonthNames[f.month - 1], year);
      return buf;
    case 107:
      std::snprintf(buf, sizeof buf, "%.3s %02d, %s", kMonthNames[f.month - 1], f.day, year);
      return buf;
    case 8:
    case 108:
      // hh:mi:ss without a fraction.
      return TimeText(f, 0);
    case 9:
    case 109:
      // Milliseconds after a ':' and AM or PM at the end: 'Jan  5 2024  3:07:09:123PM'.
      std::snprintf(buf, sizeof buf, "%.3s %2d %s %2d:%02d:%02d:%03lld%s", kMonthNames[f.month - 1], f.day, year, h12,
                    f.minute, f.second, ms, ampm);
      return buf;
    case 110:
      std::snprintf(buf, sizeof buf, "%02d-%02d-%s", f.month, f.day, year);
      return buf;
    case 111:
      std::snprintf(buf, sizeof buf, "%s/%02d/%02d", year, f.month, f.day);
      return buf;
    case 112:
      std::snprintf(buf, sizeof buf, "%s%02d%02d", year, f.month, f.day);
      return buf;
    case 13:
    case 113:
      std::snprintf(buf, sizeof buf, "%02d %.3s %s %02d:%02d:%02d:%03lld", f.day, kMonthNames[f.month - 1], year,
                    f.hour, f.minute, f.second, ms);
      return buf;
    case 14:
    case 114:
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03lld", f.hour, f.minute, f.second, ms);
      return buf;
    case 20:
    case 120:
      return DateText(f) + " " + TimeText(f, 0);
    case 21:
    case 25:
    case 121:
      return DateText(f) + " " + TimeText(f, digits);
    case 23:
      return DateText(f);
    case 126:
      // The fraction is left out when it is zero: '2024-01-05T10:00:00'.
      return DateText(f) + "T" + TimeText(f, f.nanos == 0 ? 0 : digits);
    default:
      return {};
  }
}

std::string NowText(bool utc, int digits) {
  // The clock is read once per call; local time adds tm_gmtoff, the local offset from UTC in
  // seconds, to the seconds since 1970, whose day count matches Moment's day zero.
  const auto now = std::chrono::system_clock::now();
  const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  long long seconds = ns / 1'000'000'000LL;
  if (!utc) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    seconds += tm.tm_gmtoff;
  }
  Moment m;
  m.days = seconds / 86400;
  m.nanos = (seconds % 86400) * 1'000'000'000LL + ns % 1'000'000'000LL;
  Normalize(m);
  // Three digits follow datetime's 1/300 s rounding.
  if (digits == 3) return DateTimeText(m);
  const Fields f = FieldsOf(m);  // truncated, as the clock is read
  return DateText(f) + " " + TimeText(f, digits);
}

// getdate and getutcdate give datetime's three decimals, sysdatetime and sysutcdatetime seven; the
// first of each pair is local time.
void FnGetDate(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, NowText(false, 3)); }
void FnGetUtcDate(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, NowText(true, 3)); }
void FnSysDateTime(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, NowText(false, 7)); }
void FnSysUtcDateTime(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, NowText(true, 7)); }

// kNone marks a part name that PartOf does not know.
enum class Part {
  kYear,
  kQuarter,
  kMonth,
  kDayOfYear,
  kDay,
  kWeek,
  kWeekday,
  kHour,
  kMinute,
  kSecond,
  kMillisecond,
  kMicrosecond,
  kNanosecond,
  kIsoWeek,
  kNone
};

Part PartOf(sqlite3_value* v) {
  // The name is trimmed and lower-cased, so ' DD ' is day; among the single letters 'y' is
  // dayofyear, 'w' weekday, 'm' month, 'n' minute and 's' second.
  const std::string p = ToLower(Trim(ArgText(v)));
  struct Name {
    const char* name;
    Part part;
  } static const names[] = {
      {"year", Part::kYear},       {"yy", Part::kYear},
      {"yyyy", Part::kYear},       {"quarter", Part::kQuarter},
      {"qq", Part::kQuarter},      {"q", Part::kQuarter},
      {"month", Part::kMonth},     {"mm", Part::kMonth},
      {"m", Part::kMonth},         {"dayofyear", Part::kDayOfYear},
      {"dy", Part::kDayOfYear},    {"y", Part::kDayOfYear},
      {"day", Part::kDay},         {"dd", Part::kDay},
      {"d", Part::kDay},           {"week", Part::kWeek},
      {"wk", Part::kWeek},         {"ww", Part::kWeek},
      {"weekday", Part::kWeekday}, {"dw", Part::kWeekday},
      {"w", Part::kWeekday},       {"hour", Part::kHour},
      {"hh", Part::kHour},         {"minute", Part::kMinute},
      {"mi", Part::kMinute},       {"n", Part::kMinute},
      {"second", Part::kSecond},   {"ss", Part::kSecond},
      {"s", Part::kSecond},        {"millisecond", Part::kMillisecond},
      {"ms", Part::kMillisecond},  {"microsecond", Part::kMicrosecond},
      {"mcs", Part::kMicrosecond}, {"nanosecond", Part::kNanosecond},
      {"ns", Part::kNanosecond},   {"iso_week", Part::kIsoWeek},
      {"isowk", Part::kIsoWeek},   {"isoww", Part::kIsoWeek},
  };
  for (const auto& n : names)
    if (p == n.name) return n.part;
  return Part::kNone;
}

void UnknownPart(sqlite3_context* ctx, const char* function, sqlite3_value* part) {
  // The name is quoted as the caller wrote it, blanks and case included.
  Fail(ctx, std::string("'") + ArgText(part) + "' is not a recognized " + function + " option.");
}

// Rounds toward minus infinity: FloorDiv(-1, 12) is -1 and FloorDiv(13, 12) is 1.
long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 0 = Sunday.
int DayOfWeek(long long days) { return static_cast<int>(((days + 4) % 7 + 7) % 7); }

long long IsoWeek(long long days) {
  // The week belongs to the ISO year of its Thursday: 2021-01-01 is a Friday, its Thursday is
  // 2020-12-31, day 365 of 2020, so 365 / 7 + 1 gives week 53.
  const int isoDow = (DayOfWeek(days) + 6) % 7;  // 0 = Monday
  const long long thursday = days - isoDow + 3;
  long long y;
  int m, d;
  CivilFromDays(thursday, y, m, d);
  return (thursday - DaysFromCivil(y, 1, 1)) / 7 + 1;
}

long long PartValue(const Moment& moment, Part part) {
  const Fields f = FieldsOf(moment);
  const long long jan1 = DaysFromCivil(f.year, 1, 1);
  switch (part) {
    case Part::kYear:
      return f.year;
    case Part::kQuarter:
      return (f.month - 1) / 3 + 1;
    case Part::kMonth:
      return f.month;
    case Part::kDayOfYear:
      return moment.days - jan1 + 1;
    case Part::kDay:
      return f.day;
    case Part::kWeek:
      // Weeks start on Sunday and January 1 is always in week 1: in 2021, whose January 1 is a
      // Friday, Sunday January 3 gives (2 + 5) / 7 + 1, week 2.
      return (moment.days - jan1 + DayOfWeek(jan1)) / 7 + 1;
    case Part::kWeekday:
      // 1 for Sunday through 7 for Saturday.
      return DayOfWeek(moment.days) + 1;
    case Part::kHour:
      return f.hour;
    case Part::kMinute:
      return f.minute;
    case Part::kSecond:
      return f.second;
    case Part::kMillisecond:
      return f.nanos / 1'000'000;
    case Part::kMicrosecond:
      return f.nanos / 1'000;
    case Part::kNanosecond:
      return f.nanos;
    case Part::kIsoWeek:
      return IsoWeek(moment.days);
    default:
      return 0;
  }
}

// The moment of a date function's argument; false after failing the call.
bool ArgMoment(sqlite3_context* ctx, sqlite3_value* v, Moment& m) {
  // The call has already failed with the message when this returns false, so callers just return.
  std::string error;
  if (MomentOf(v, m, error)) return true;
  Fail(ctx, error);
  return false;
}

// The part name is checked before the NULL test, so an unknown part fails even on a NULL date.
void FnDatePart(sqlite3_context* ctx, int, sqlite3_value** v) {
  const Part part = PartOf(v[0]);
  if (part == Part::kNone) return UnknownPart(ctx, "datepart", v[0]);
  if (IsNull(v[1])) return sqlite3_result_null(ctx);
  Moment m;
  if (!ArgMoment(ctx, v[1], m)) return;
  // A datetime-form value is rounded to 1/300 s except for microseconds and nanoseconds:
  // DATEPART(ms, '10:00:00.002') gives 3.
  if (m.form == Moment::kDateTime) {
    const Moment rounded = RoundToDateTime(m);
    if (part != Part::kMicrosecond && part != Part::kNanosecond) m = rounded;
  }
  sqlite3_result_int64(ctx, PartValue(m, part));
}

// Month and weekday give their English names; other parts give their number as text, DATENAME(day,
// '2024-01-05') giving '5'.
void FnDateName(sqlite3_context* ctx, int, sqlite3_value** v) {
  const Part part = PartOf(v[0]);
  if (part == Part::kNone) return UnknownPart(ctx, "datename", v[0]);
  if (IsNull(v[1])) return sqlite3_result_null(ctx);
  Moment m;
  if (!ArgMoment(ctx, v[1], m)) return;
  if (part == Part::kMonth) return ResultText(ctx, kMonthNames[FieldsOf(m).month - 1]);
  if (part == Part::kWeekday) return ResultText(ctx, kDayNames[DayOfWeek(m.days)]);
  ResultText(ctx, std::to_string(PartValue(m, part)));
}

// YEAR / MONTH / DAY.
template <Part P>
void FnDateField(sqlite3_context* ctx, int, sqlite3_value** v) {
  // Instantiated for YEAR, MONTH and DAY, read from the value without rounding it.
  if (IsNull(v[0])) return sqlite3_result_null(ctx);
  Moment m;
  if (!ArgMoment(ctx, v[0], m)) return;
  sqlite3_result_int64(ctx, PartValue(m, P));
}

// Adds months, the day kept within the month reached (Jan 31 + 1 month = Feb 28/29).
bool AddMonths(Moment& m, long long months) {
  // Months are counted from year 0: 2024-01-31 plus 1 gives total 24289, year 2024, month 2, and
  // the day clamped to 29; the time of day is kept, and a year outside 1..9999 leaves m unchanged
  // and gives false.
  Fields f = FieldsOf(m);
  const long long total = f.year * 12 + (f.month - 1) + months;
  const long long y = FloorDiv(total, 12);
  if (y < 1 || y > 9999) return false;
  const int mo = static_cast<int>(total - y * 12) + 1;
  m.days = DaysFromCivil(y, mo, std::min(f.day, DaysInMonth(y, mo)));
  return true;
}

void FnDateAdd(sqlite3_context* ctx, int, sqlite3_value** v) {
  const Part part = PartOf(v[0]);
  // iso_week is a known part but DATEADD and DATEDIFF refuse it.
  if (part == Part::kNone || part == Part::kIsoWeek) return UnknownPart(ctx, "dateadd", v[0]);
  if (IsNull(v[1]) || IsNull(v[2])) return sqlite3_result_null(ctx);
  Moment m;
  if (!ArgMoment(ctx, v[2], m)) return;
  const double real = sqlite3_value_double(v[1]);
  // A float is truncated toward zero, so DATEADD(day, 1.9, d) adds one day; beyond 3e9 no int
  // holds it, and the range check below catches the rest.
  if (sqlite3_value_type(v[1]) == SQLITE_FLOAT && !(std::fabs(real) < 3e9))
    return Fail(ctx, "Arithmetic overflow error converting expression to data type int.");
  const long long n =
      sqlite3_value_type(v[1]) == SQLITE_FLOAT ? static_cast<long long>(real) : sqlite3_value_int64(v[1]);
  if (n > INT_MAX || n < INT_MIN) return Fail(ctx, "Arithmetic overflow error converting expression to data type int.");
  bool ok = true;
  __int128 nanos = 0;
  // Date parts move whole days or months; time parts become nanoseconds in 128 bits, since INT_MAX
  // hours is about 7.7e21 ns, beyond long long.
  switch (part) {
    case Part::kYear:
      ok = AddMonths(m, n * 12);
      break;
    case Part::kQuarter:
      ok = AddMonths(m, n * 3);
      break;
    case Part::kMonth:
      ok = AddMonths(m, n);
      break;
    case Part::kDayOfYear:
    case Part::kDay:
    case Part::kWeekday:
      m.days += n;
      break;
    case Part::kWeek:
      m.days += n * 7;
      break;
    case Part::kHour:
      nanos = static_cast<__int128>(n) * 3'600'000'000'000LL;
      break;
    case Part::kMinute:
      nanos = static_cast<__int128>(n) * 60'000'000'000LL;
      break;
    case Part::kSecond:
      nanos = static_cast<__int128>(n) * 1'000'000'000LL;
      break;
    case Part::kMillisecond:
      nanos = static_cast<__int128>(n) * 1'000'000LL;
      break;
    case Part::kMicrosecond:
      nanos = static_cast<__int128>(n) * 1'000LL;
      break;
    default:
      nanos = n;
      break;
  }
  if (nanos != 0) {
    // A date gains a time of day only when a time part is added: DATEADD(hour, 1, '2024-01-31')
    // gives '2024-01-31 01:00:00.000', while DATEADD(day, 1, ...) on a date stays a date.
    if (m.form == Moment::kDate) m.form = Moment::kDateTime;
    m.days += static_cast<long long>(nanos / kNanosPerDay);
    m.nanos += static_cast<long long>(nanos % kNanosPerDay);
    Normalize(m);
  }
  // AddMonths already refused years outside 1..9999; day and time parts are checked here, after
  // Normalize.
  if (!ok || !InYearRange(m, 1, 9999)) return Fail(ctx, "Adding a value to a 'datetime' column caused an overflow.");
  ResultText(ctx, MomentText(m));
}

// DATEDIFF counts the boundaries of the part crossed between the two moments.
void DateDiff(sqlite3_context* ctx, sqlite3_value** v, bool big) {
  const Part part = PartOf(v[0]);
  if (part == Part::kNone || part == Part::kIsoWeek) return UnknownPart(ctx, big ? "datediff_big" : "datediff", v[0]);
  if (IsNull(v[1]) || IsNull(v[2])) return sqlite3_result_null(ctx);
  Moment a, b;
  if (!ArgMoment(ctx, v[1], a) || !ArgMoment(ctx, v[2], b)) return;
  // Both sides are rounded as datetime first, so a .999 that rounds up crosses a boundary.
  if (a.form == Moment::kDateTime) a = RoundToDateTime(a);
  if (b.form == Moment::kDateTime) b = RoundToDateTime(b);
  const Fields fa = FieldsOf(a), fb = FieldsOf(b);
  // Whole units of time since a common start, so that boundaries, not lengths, count.
  // Counted from 0001-01-01, so that every moment is positive and division floors.
  const long long first = DaysFromCivil(1, 1, 1);
  auto units = [&](long long unit) -> __int128 {
    const __int128 ua = (static_cast<__int128>(a.days - first) * kNanosPerDay + a.nanos) / unit;
    const __int128 ub = (static_cast<__int128>(b.days - first) * kNanosPerDay + b.nanos) / unit;
    return ub - ua;
  };
  __int128 diff = 0;
  switch (part) {
    case Part::kYear:
      // Only the years are compared: DATEDIFF(year, '2023-12-31', '2024-01-01') is 1.
      diff = fb.year - fa.year;
      break;
    case Part::kQuarter:
      diff = (fb.year * 4 + (fb.month - 1) / 3) - (fa.year * 4 + (fa.month - 1) / 3);
      break;
    case Part::kMonth:
      // DATEDIFF(month, '2024-01-31', '2024-02-01') is 1, though only a day lies between.
      diff = (fb.year * 12 + fb.month) - (fa.year * 12 + fa.month);
      break;
    case Part::kDayOfYear:
    case Part::kDay:
    case Part::kWeekday:
      diff = b.days - a.days;
      break;
    case Part::kWeek:
      // Adding 4 puts each Sunday on a multiple of 7 (day 3, 1970-01-04, was a Sunday), so the
      // count is of Sundays crossed.
      diff = FloorDiv(b.days + 4, 7) - FloorDiv(a.days + 4, 7);
      break;
    case Part::kHour:
      // DATEDIFF(hour, '10:59', '11:00') is 1: whole hours since 0001-01-01 are 10 and 11 on that
      // day.
      diff = units(3'600'000'000'000LL);
      break;
    case Part::kMinute:
      diff = units(60'000'000'000LL);
      break;
    case Part::kSecond:
      diff = units(1'000'000'000LL);
      break;
    case Part::kMillisecond:
      diff = units(1'000'000LL);
      break;
    case Part::kMicrosecond:
      diff = units(1'000LL);
      break;
    default:
      diff = units(1);
      break;
  }
  // The negative bound is -limit - 1, the two's-complement minimum of int or bigint.
  const __int128 limit = big ? LLONG_MAX : INT_MAX;
  if (diff > limit || diff < -limit - 1)
    return Fail(ctx, std::string("The ") + (big ? "datediff_big" : "datediff") +
                         " function resulted in an overflow. The number of dateparts separating two date/time "
                         "instances is too large. Try to use " +
                         (big ? "datediff_big" : "datediff") + " with a less precise datepart.");
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(diff));
}

// DATEDIFF must fit an int, DATEDIFF_BIG a bigint.
void FnDateDiff(sqlite3_context* ctx, int, sqlite3_value** v) { DateDiff(ctx, v, false); }
void FnDateDiffBig(sqlite3_context* ctx, int, sqlite3_value** v) { DateDiff(ctx, v, true); }

void FnEndOfMonth(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  if (IsNull(v[0]) || (argc > 1 && IsNull(v[1]))) return sqlite3_result_null(ctx);
  Moment m;
  if (!ArgMoment(ctx, v[0], m)) return;
  // The optional month offset moves through AddMonths before the last day is taken:
  // EOMONTH('2024-01-15', 1) gives '2024-02-29'.
  if (argc > 1 && !AddMonths(m, sqlite3_value_int64(v[1])))
    return Fail(ctx, "Adding a value to a 'date' column caused an overflow.");
  Fields f = FieldsOf(m);
  f.day = DaysInMonth(f.year, f.month);
  ResultText(ctx, DateText(f));
}

void FnIsDate(sqlite3_context* ctx, int, sqlite3_value** v) {
  Moment m;
  // Only text can be a date here; numbers give 0. The request's DATEFORMAT applies and years must
  // lie in 1753..9999, so ISDATE('1752-12-31') is 0.
  sqlite3_result_int(ctx, sqlite3_value_type(v[0]) == SQLITE_TEXT && ParseMoment(ArgText(v[0]), 0, m) == Parsed::kOk &&
                                  InYearRange(m, 1753, 9999)
                              ? 1
                              : 0);
}

// The shape of a date as the embedded page writes one: "yyyy-mm-dd", then
// " hh:mi", ":ss" and "." with decimals, " " or "T" before the time. The
// count of the parts after the date; -1 for a text of no such shape.
struct DateShape {
  int parts = -1;  // 0 date, 1 hh:mi, 2 hh:mi:ss, 3 with decimals
  int decimals = 0;
  char separator = ' ';
};

DateShape ShapeOf(std::string_view v) {
  DateShape shape;
  // True when count digits stand at from; false when the text is too short for them.
  auto digits = [&](size_t from, size_t count) {
    if (v.size() < from + count) return false;
    for (size_t i = from; i < from + count; ++i)
      if (v[i] < '0' || v[i] > '9') return false;
    return true;
  };
  // 'yyyy-mm-dd' is checked at fixed positions; any other date layout has no shape and parts stays
  // -1.
  if (!digits(0, 4) || v.size() < 10 || v[4] != '-' || !digits(5, 2) || v[7] != '-' || !digits(8, 2)) return shape;
  if (v.size() == 10) return shape.parts = 0, shape;
  if ((v[10] != ' ' && v[10] != 'T') || !digits(11, 2) || v.size() < 16 || v[13] != ':' || !digits(14, 2)) return shape;
  shape.separator = v[10];
  if (v.size() == 16) return shape.parts = 1, shape;
  if (v[16] != ':' || !digits(17, 2)) return shape;
  if (v.size() == 19) return shape.parts = 2, shape;
  // One to seven decimals: '2024-01-31 10:00:00.1234567' is the longest shape, 27 characters.
  if (v[19] != '.' || v.size() > 27 || !digits(20, v.size() - 20)) return shape;
  shape.parts = 3;
  shape.decimals = static_cast<int>(v.size() - 20);
  return shape;
}

// sqlserver_date_as(value, literal): a date literal compared with a column's
// value, written in the shape of that value, as SQL Server converts the
// literal to the column's type before comparing. A value of no date shape
// gets the literal unchanged.
void FnDateAs(sqlite3_context* ctx, int, sqlite3_value** v) {
  // A non-text value or literal (NULL and numbers too) passes the literal through unchanged.
  if (sqlite3_value_type(v[0]) != SQLITE_TEXT || sqlite3_value_type(v[1]) != SQLITE_TEXT)
    return sqlite3_result_value(ctx, v[1]);
  const DateShape shape = ShapeOf(ArgText(v[0]));
  if (shape.parts < 0) return sqlite3_result_value(ctx, v[1]);
  Moment m;
  const Parsed r = ParseMoment(ArgText(v[1]), 0, m);
  if (r == Parsed::kMalformed) return Fail(ctx, kDateConversion);
  if (r == Parsed::kOutOfRange)
    return Fail(ctx,
                "The conversion of a varchar data type to a datetime data type resulted in an out-of-range value.");
  // Column '2024-01-31 10:00:00' and literal '20240131' give '2024-01-31 00:00:00', which then
  // compares as text with the column's value; a date column gets only 'yyyy-mm-dd'.
  if (shape.parts == 0) return ResultText(ctx, DateText(FieldsOf(m)));
  // Three decimals are taken for datetime and rounded to 1/300 s; other counts round to that many
  // decimals.
  m = shape.parts == 3 && shape.decimals == 3 ? RoundToDateTime(m) : RoundToDigits(m, shape.decimals);
  const Fields f = FieldsOf(m);
  std::string text = DateText(f) + shape.separator + TimeText(f, shape.parts == 3 ? shape.decimals : 0);
  // Two-part shapes keep 'hh:mi' out of the 'hh:mi:ss' written above; the column's blank or 'T'
  // before the time is kept.
  if (shape.parts == 1) text.resize(16);
  ResultText(ctx, text);
}

// ---- Arithmetic -------------------------------------------------------------

enum class Op { kAdd, kSubtract, kMultiply, kDivide, kModulo };

// The operator's name in SQL Server's "invalid for ... operator" messages.
const char* OpName(Op op) {
  switch (op) {
    case Op::kAdd:
      return "add";
    case Op::kSubtract:
      return "subtract";
    case Op::kMultiply:
      return "multiply";
    case Op::kDivide:
      return "divide";
    default:
      return "modulo";
  }
}

// A text operand beside a number becomes the number's type: an integer
// beside an integer, a number with a fraction beside one.
bool NumberFromText(sqlite3_context* ctx, sqlite3_value* text, bool integer, sqlite3_value*& out, long long& i,
                    double& d) {
  // Beside an integer the text must be an integer: '12' + 1 reads 12, while '1.5' + 1 fails as a
  // conversion to int; beside a float, '1.5' reads 1.5 but an exponent is refused. On failure the
  // error is already set and false returned.
  const std::string s = ArgText(text);
  if (integer) {
    IntText r = ParseIntegerText(s, i);
    if (r == IntText::kNotNumber) {
      Fail(ctx, ConversionFailed(s, "int"));
      return false;
    }
    if (r == IntText::kOverflow) {
      Fail(ctx, "The conversion of the varchar value " + Quoted(s) + " overflowed an int column.");
      return false;
    }
  } else if (!ParseRealText(s, false, d)) {
    Fail(ctx, "Error converting data type varchar to numeric.");
    return false;
  }
  out = nullptr;
  return true;
}

// A number operand, from a number or a text converted as above.
struct Number {
  // integer tells which of i or d holds the value.
  bool integer;
  long long i;
  double d;
  double Real() const { return integer ? static_cast<double>(i) : d; }
};

void Compute(sqlite3_context* ctx, Op op, Number a, Number b) {
  // Two integers stay 64-bit with overflow checked; division truncates toward zero, -7 / 2 giving
  // -3 and -7 % 2 giving -1.
  if (a.integer && b.integer) {
    long long r = 0;
    bool overflow = false;
    switch (op) {
      case Op::kAdd:
        overflow = __builtin_add_overflow(a.i, b.i, &r);
        break;
      case Op::kSubtract:
        overflow = __builtin_sub_overflow(a.i, b.i, &r);
        break;
      case Op::kMultiply:
        overflow = __builtin_mul_overflow(a.i, b.i, &r);
        break;
      case Op::kDivide:
      case Op::kModulo:
        if (b.i == 0) return Fail(ctx, kDivideByZero);
        // LLONG_MIN / -1 overflows and fails, while LLONG_MIN % -1 is taken as 0 without running
        // %, which C++ leaves undefined for these operands.
        if (a.i == LLONG_MIN && b.i == -1)
          overflow = op == Op::kDivide;
        else
          r = op == Op::kDivide ? a.i / b.i : a.i % b.i;
        break;
    }
    if (overflow) return Fail(ctx, kOverflowBigint);
    return sqlite3_result_int64(ctx, r);
  }
  // Any float operand makes both doubles; a zero divisor fails in this path too, and 1e308 * 10
  // fails as a float overflow.
  const double x = a.Real(), y = b.Real();
  double r = 0;
  switch (op) {
    case Op::kAdd:
      r = x + y;
      break;
    case Op::kSubtract:
      r = x - y;
      break;
    case Op::kMultiply:
      r = x * y;
      break;
    case Op::kDivide:
    case Op::kModulo:
      if (y == 0) return Fail(ctx, kDivideByZero);
      r = op == Op::kDivide ? x / y : std::fmod(x, y);
      break;
  }
  if (!std::isfinite(r)) return Fail(ctx, "Arithmetic overflow error converting expression to data type float.");
  sqlite3_result_double(ctx, r);
}

bool IsNumberValue(sqlite3_value* v) {
  const int t = sqlite3_value_type(v);
  return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
}

Number NumberOf(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_INTEGER) return {true, sqlite3_value_int64(v), 0};
  return {false, 0, sqlite3_value_double(v)};
}

// A text beside a number that is no number but a date: date + days, date - days.
bool DateArithmetic(sqlite3_context* ctx, Op op, sqlite3_value* text, const Number& days, bool textFirst) {
  // Adds days in either order, but subtracts only date - days; a false return lets the caller
  // report the text as a bad number instead.
  if (!(op == Op::kAdd || (op == Op::kSubtract && textFirst))) return false;
  Moment m;
  if (ParseMoment(ArgText(text), 0, m) != Parsed::kOk) return false;
  double d = days.Real() * (op == Op::kSubtract ? -1 : 1);
  // Beyond 3,700,000 days, about 10,000 years, it is not taken for date arithmetic.
  if (!(std::fabs(d) < 3'700'000)) return false;
  const double whole = std::floor(d);
  m.days += static_cast<long long>(whole);
  m.nanos += std::llround((d - whole) * 86400.0 * 1000.0) * 1'000'000LL;
  Normalize(m);
  // True is still returned once the error is set, so the caller does not report a second one.
  if (!InYearRange(m, 1753, 9999)) {
    Fail(ctx, "Arithmetic overflow error converting expression to data type datetime.");
    return true;
  }
  // A date plus days becomes a datetime: '2024-01-31' + 1 gives '2024-02-01 00:00:00.000', and +
  // 1.5 adds a day and 12 hours.
  if (m.form == Moment::kDate) m.form = Moment::kDateTime;
  ResultText(ctx, MomentText(m));
  return true;
}

void Arithmetic(sqlite3_context* ctx, Op op, sqlite3_value* a, sqlite3_value* b) {
  // NULL first, then numbers, two texts, blobs, and last a text beside a number.
  if (IsNull(a) || IsNull(b)) return sqlite3_result_null(ctx);
  const int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
  if (IsNumberValue(a) && IsNumberValue(b)) return Compute(ctx, op, NumberOf(a), NumberOf(b));
  if (ta == SQLITE_TEXT && tb == SQLITE_TEXT) {
    // Two texts only concatenate with +; 'a' - 'b' fails with SQL Server's message.
    if (op != Op::kAdd)
      return Fail(ctx, std::string("Operand data type varchar is invalid for ") + OpName(op) + " operator.");
    std::string joined = ArgText(a) + ArgText(b);
    return ResultText(ctx, joined);
  }
  if (ta == SQLITE_BLOB || tb == SQLITE_BLOB) {
    if (op == Op::kAdd && ta == SQLITE_BLOB && tb == SQLITE_BLOB) {
      // A zero-length blob may have a null pointer, so "" with length 0 stands in; b is appended
      // only when it has bytes.
      std::string joined(
          static_cast<const char*>(sqlite3_value_blob(a)) ? static_cast<const char*>(sqlite3_value_blob(a)) : "",
          static_cast<size_t>(sqlite3_value_bytes(a)));
      if (sqlite3_value_bytes(b) > 0)
        joined.append(static_cast<const char*>(sqlite3_value_blob(b)), static_cast<size_t>(sqlite3_value_bytes(b)));
      return sqlite3_result_blob(ctx, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
    }
    return Fail(ctx, std::string("Operand data type varbinary is invalid for ") + OpName(op) + " operator.");
  }
  // A text and a number.
  const bool textFirst = ta == SQLITE_TEXT;
  sqlite3_value* text = textFirst ? a : b;
  const Number number = NumberOf(textFirst ? b : a);
  Number converted{number.integer, 0, 0};
  const std::string s = ArgText(text);
  // The text is tried as a number of the other operand's kind first, so '20240131' + 1 is the
  // integer 20240132, not a date.
  const bool isNumber =
      number.integer ? ParseIntegerText(s, converted.i) == IntText::kOk : ParseRealText(s, false, converted.d);
  if (!isNumber && DateArithmetic(ctx, op, text, number, textFirst)) return;
  sqlite3_value* unused = nullptr;
  // Parses once more to fill converted or to report the conversion error on the context.
  if (!NumberFromText(ctx, text, number.integer, unused, converted.i, converted.d)) return;
  // The operands keep their order, which subtraction, division and modulo depend on.
  return textFirst ? Compute(ctx, op, converted, number) : Compute(ctx, op, number, converted);
}

template <Op O>
void FnArithmetic(sqlite3_context* ctx, int, sqlite3_value** v) {
  // Instantiated once per operator and registered as sqlserver_add through sqlserver_modulo.
  Arithmetic(ctx, O, v[0], v[1]);
}

// ROUND(x, places [, truncate]): half away from zero; negative places round
// left of the point; an integer stays one.
void FnRound(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  if (IsNull(v[0]) || IsNull(v[1])) return sqlite3_result_null(ctx);
  // places is clamped to -38..38; a NULL x or places gives NULL, while a NULL third argument does
  // not truncate.
  const long long places = std::clamp(sqlite3_value_int64(v[1]), -38LL, 38LL);
  const bool truncate = argc > 2 && !IsNull(v[2]) && sqlite3_value_int64(v[2]) != 0;
  if (sqlite3_value_type(v[0]) == SQLITE_INTEGER) {
    const long long x = sqlite3_value_int64(v[0]);
    // An integer with places at or above 0 is unchanged; below -18 it becomes 0, as 10^19 exceeds
    // long long.
    if (places >= 0) return sqlite3_result_int64(ctx, x);
    if (places < -18) return sqlite3_result_int64(ctx, 0);
    long long unit = 1;
    for (long long i = 0; i < -places; ++i) unit *= 10;
    long long r = x / unit * unit;
    const long long rest = x % unit;
    // Half away from zero: unit 100 turns 1250 into 1300, -1250 into -1300 and 1249 into 1200, and
    // truncating gives 1200; adding the unit near LLONG_MAX fails as a bigint overflow.
    if (!truncate && (rest >= unit - unit / 2 || -rest >= unit - unit / 2) &&
        __builtin_add_overflow(r, rest > 0 ? unit : -unit, &r))
      return Fail(ctx, kOverflowBigint);
    return sqlite3_result_int64(ctx, r);
  }
  const double x = sqlite3_value_double(v[0]);
  // Negative places scale down: ROUND(1250.0, -2) scales to 12.5, rounds to 13 and gives 1300.0;
  // ROUND(2.679, 2, 1) truncates to 2.67.
  const double scale = std::pow(10.0, static_cast<double>(places));
  const double scaled = x * scale;
  // A half that binary fractions miss by a hair (2.675 is 2.67499...) still rounds away.
  double r = truncate ? std::trunc(scaled) : std::round(scaled + (scaled >= 0 ? 1 : -1) * std::fabs(scaled) * 1e-15);
  sqlite3_result_double(ctx, r / scale);
}

template <double (*F)(double)>
void FnIntegral(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (IsNull(v[0])) return sqlite3_result_null(ctx);
  // An integer stays the same integer; a float is rounded up or down and stays a float.
  if (sqlite3_value_type(v[0]) == SQLITE_INTEGER) return sqlite3_result_int64(ctx, sqlite3_value_int64(v[0]));
  sqlite3_result_double(ctx, F(sqlite3_value_double(v[0])));
}

void FnSign(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (IsNull(v[0])) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(v[0]) == SQLITE_INTEGER) {
    const long long x = sqlite3_value_int64(v[0]);
    // An integer gives -1, 0 or 1 as an integer; anything else gives -1.0, 0.0 or 1.0.
    return sqlite3_result_int64(ctx, x > 0 ? 1 : x < 0 ? -1 : 0);
  }
  const double x = sqlite3_value_double(v[0]);
  sqlite3_result_double(ctx, x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0);
}

void FnSquare(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (IsNull(v[0])) return sqlite3_result_null(ctx);
  const double x = sqlite3_value_double(v[0]);
  // Always a float, even for an integer argument.
  sqlite3_result_double(ctx, x * x);
}

// POWER keeps the type of its base: an integer base gives an integer (2^-1 is 0).
void FnPower(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (IsNull(v[0]) || IsNull(v[1])) return sqlite3_result_null(ctx);
  const double r = std::pow(sqlite3_value_double(v[0]), sqlite3_value_double(v[1]));
  // A NaN, as POWER(-8, 0.5), fails as an invalid operation.
  if (std::isnan(r)) return Fail(ctx, "An invalid floating point operation occurred.");
  if (sqlite3_value_type(v[0]) != SQLITE_INTEGER) {
    if (!std::isfinite(r)) return Fail(ctx, "Arithmetic overflow error converting expression to data type float.");
    return sqlite3_result_double(ctx, r);
  }
  // 9.2e18 stays below LLONG_MAX so the cast cannot overflow; the result is truncated toward zero,
  // POWER(2, 10) giving 1024.
  if (!(std::fabs(r) < 9.2e18)) return Fail(ctx, kOverflowBigint);
  sqlite3_result_int64(ctx, static_cast<long long>(std::trunc(r)));
}

// RAND([seed]): a float in [0, 1); a seed gives the same value every time.
void FnRand(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  // One generator per thread seeded once; a seeded call builds a fresh generator from the seed, so
  // RAND(5) gives the same number on every call, in [0, 1).
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  if (argc > 0 && !IsNull(v[0])) {
    std::mt19937_64 seeded(static_cast<std::uint64_t>(sqlite3_value_int64(v[0])));
    return sqlite3_result_double(ctx, unit(seeded));
  }
  sqlite3_result_double(ctx, unit(rng));
}

void FnPi(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_double(ctx, 3.14159265358979323846); }

// ---- Types --------------------------------------------------------------------

// A SQL Server type as declared: "nvarchar(50)", "decimal(10, 2)", "varchar(max)".
struct SqlType {
  enum Kind {
    kInteger,
    kBit,
    kDecimal,
    kMoney,
    kFloat,
    kText,
    kDate,
    kDateTime,
    kDateTime2,
    kSmallDateTime,
    kTime,
    kGuid,
    kBinary,
    kUnsupported,
    kUnknown
  } kind = kUnknown;
  // name is what later messages show, as "tinyint" or "nvarchar".
  std::string name;            // the type's word, lower case
  // Used only by integer kinds, as bounds of the values the type holds.
  long long min = 0, max = 0;  // integers
  long long length = 0;        // texts and binaries: 0 none given, -1 max
  // Decimal and money use both; time and datetime2 use scale as their count of decimals.
  int precision = 18, scale = 0;
  // national marks the n-types and sysname; fixed marks char, nchar, character and binary, which
  // FnConvert pads to their length.
  bool national = false, fixed = false;
};

SqlType ParseType(std::string_view declared) {
  SqlType t;
  std::string s;
  for (char c : declared)
    if (c != '[' && c != ']' && c != '"') s += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  s = Trim(s);
  size_t open = s.find('(');
  // The name is what stands before the first '('; a 'sys.' prefix is dropped.
  t.name = Trim(s.substr(0, open));
  if (StartsWith(t.name, "sys.")) t.name = t.name.substr(4);
  // "int identity(1,1)", "nvarchar(50) not null": the type is the first word
  // (the few names of two or three words aside); a "(" after other words is theirs.
  if (const size_t blank = t.name.find(' '); blank != std::string::npos && t.name != "double precision" &&
                                             t.name != "character varying" && t.name != "national character varying") {
    t.name = t.name.substr(0, blank);
    open = std::string::npos;
  }
  std::vector<std::string> args;
  if (open != std::string::npos) {
    // Only the text up to the first ')' is split on commas and trimmed: 'decimal(10, 2)' gives
    // '10' and '2'.
    const size_t close = s.find(')', open);
    std::string inner = s.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    size_t from = 0;
    for (size_t comma; (comma = inner.find(',', from)) != std::string::npos; from = comma + 1)
      args.push_back(Trim(inner.substr(from, comma - from)));
    args.push_back(Trim(inner.substr(from)));
  }
  auto number = [&](size_t i, long long fallback) {
    long long v = fallback;
    // A missing or unreadable argument falls back to the default the caller gives.
    if (i < args.size() && !TryParseInt64(args[i], v)) v = fallback;
    return v;
  };
  const std::string& n = t.name;
  // Each integer type is rebuilt with its range and otherwise default fields.
  if (n == "int" || n == "integer")
    t = {SqlType::kInteger, n, INT_MIN, INT_MAX};
  else if (n == "bigint")
    t = {SqlType::kInteger, n, LLONG_MIN, LLONG_MAX};
  else if (n == "smallint")
    t = {SqlType::kInteger, n, -32768, 32767};
  else if (n == "tinyint")
    t = {SqlType::kInteger, n, 0, 255};
  else if (n == "bit")
    t.kind = SqlType::kBit;
  else if (n == "decimal" || n == "numeric" || n == "dec") {
    t.kind = SqlType::kDecimal;
    // Precision is clamped to 1..38 (18 when not given), scale to 0..precision (0 when not given).
    t.precision = static_cast<int>(std::clamp(number(0, 18), 1LL, 38LL));
    t.scale = static_cast<int>(std::clamp(number(1, 0), 0LL, static_cast<long long>(t.precision)));
  } else if (n == "money" || n == "smallmoney") {
    t.kind = SqlType::kMoney;
    // money is fixed at (19, 4) and smallmoney at (10, 4).
    t.precision = n == "money" ? 19 : 10;
    t.scale = 4;
  } else if (n == "float" || n == "real" || n == "double precision") {
    t.kind = SqlType::kFloat;
  } else if (n == "varchar" || n == "nvarchar" || n == "char" || n == "nchar" || n == "sysname" || n == "text" ||
             n == "ntext" || n == "character" || n == "character varying" || n == "national character varying") {
    t.kind = SqlType::kText;
    t.national = n[0] == 'n' || n == "sysname";
    t.fixed = n == "char" || n == "nchar" || n == "character";
    // text and ntext are unbounded (-1), sysname holds 128, and the rest start with 0, no length
    // given.
    t.length = n == "text" || n == "ntext" ? -1 : n == "sysname" ? 128 : 0;
    // '(max)' gives -1 and an unreadable length gives 1.
    if (!args.empty()) t.length = args[0] == "max" ? -1 : number(0, 1);
  } else if (n == "varbinary" || n == "binary" || n == "image") {
    t.kind = SqlType::kBinary;
    t.fixed = n == "binary";
    t.length = n == "image" ? -1 : 0;
    if (!args.empty()) t.length = args[0] == "max" ? -1 : number(0, 1);
  } else if (n == "date") {
    t.kind = SqlType::kDate;
  } else if (n == "datetime") {
    t.kind = SqlType::kDateTime;
  } else if (n == "datetime2") {
    t.kind = SqlType::kDateTime2;
    t.scale = static_cast<int>(std::clamp(number(0, 7), 0LL, 7LL));
  } else if (n == "smalldatetime") {
    t.kind = SqlType::kSmallDateTime;
  } else if (n == "time") {
    t.kind = SqlType::kTime;
    t.scale = static_cast<int>(std::clamp(number(0, 7), 0LL, 7LL));
  } else if (n == "uniqueidentifier") {
    t.kind = SqlType::kGuid;
  } else if (n == "xml" || n == "sql_variant" || n == "datetimeoffset" || n == "hierarchyid" || n == "geography" ||
             n == "geometry" || n == "timestamp" || n == "rowversion") {
    // Any name not matched above stays kUnknown, which FnConvert reports as not a defined system
    // type.
    t.kind = SqlType::kUnsupported;
  }
  return t;
}

// A GUID's text in its canonical, upper-case form; empty when it is none.
std::string GuidText(std::string_view s) {
  std::string t = Trim(s);
  // Braces are dropped first: '{00112233-4455-6677-8899-aabbccddeeff}' gives
  // '00112233-4455-6677-8899-AABBCCDDEEFF'.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) return {};
  for (size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return {};
  }
  return ToUpper(t);
}

std::string Hex(const unsigned char* p, size_t n, bool prefix) {
  // Two upper-case digits per byte: the bytes 0A FF give '0x0AFF' with the prefix, '0AFF' without.
  static const char digits[] = "0123456789ABCDEF";
  std::string out = prefix ? "0x" : "";
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string SourceTypeName(sqlite3_value* v) {
  // The SQL Server type named in messages for a value's storage class; text and anything else are
  // 'varchar'.
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return "int";
    case SQLITE_FLOAT:
      return "float";
    case SQLITE_BLOB:
      return "varbinary";
    default:
      return "varchar";
  }
}

// A number rounded half away from zero to `scale` places and checked against
// `precision` digits; false (with the message) on overflow.
bool ToDecimal(double x, const SqlType& t, sqlite3_value* source, double& out, std::string& error) {
  // For decimal(5, 2) the bound is 10^3: 999.994 rounds to 999.99 and fits, 999.995 rounds to
  // 1000.00 and fails. The 1e-15 nudge carries a half that binary missed by a hair, as in FnRound.
  const double unit = std::pow(10.0, t.scale);
  const double scaled = x * unit;
  const double r = std::round(scaled + (scaled >= 0 ? 1 : -1) * std::fabs(scaled) * 1e-15) / unit;
  if (!(std::fabs(r) < std::pow(10.0, t.precision - t.scale))) {
    error = t.kind == SqlType::kMoney
                ? "Arithmetic overflow error converting expression to data type " + t.name + "."
                : "Arithmetic overflow error converting " +
                      (sqlite3_value_type(source) == SQLITE_FLOAT ? std::string("numeric") : SourceTypeName(source)) +
                      " to data type numeric.";
    return false;
  }
  out = r;
  return true;
}

struct Converted {
  bool ok = true;
  std::string error;
};

// sqlserver_convert(type, value, style, tolerant): CAST and CONVERT to a SQL
// Server type, in SQL Server's output form; a tolerant call (TRY_) gives NULL
// where the conversion fails.
void FnConvert(sqlite3_context* ctx, int, sqlite3_value** v) {
  const SqlType t = ParseType(ArgText(v[0]));
  sqlite3_value* x = v[1];
  // CAST passes a NULL style, so styled is false there.
  const bool styled = !IsNull(v[2]);
  const long long style = styled ? sqlite3_value_int64(v[2]) : 0;
  const bool tolerant = sqlite3_value_int(v[3]) != 0;
  // Type errors come before the NULL test and before the TRY_ tolerance, so even TRY_CAST(NULL AS
  // foo) fails.
  if (t.kind == SqlType::kUnknown) return Fail(ctx, "Type " + ArgText(v[0]) + " is not a defined system type.");
  if (t.kind == SqlType::kUnsupported) return Fail(ctx, NotSupported("conversion to " + t.name));
  // SQL Server's own limits; (max) values are bounded by the value length limit.
  if (const long long most = t.kind == SqlType::kText ? (t.national ? 4000 : 8000) : 8000;
      (t.kind == SqlType::kText || t.kind == SqlType::kBinary) && t.length > most)
    return Fail(ctx, "The size (" + std::to_string(t.length) + ") given to the type '" + t.name +
                         "' exceeds the maximum allowed for any data type (" + std::to_string(most) + ").");
  if (IsNull(x)) return sqlite3_result_null(ctx);
  // TRY_CAST and TRY_CONVERT turn each conversion failure after this point into NULL.
  auto fail = [&](const std::string& message) {
    if (tolerant) return sqlite3_result_null(ctx);
    Fail(ctx, message);
  };
  const int type = sqlite3_value_type(x);
  const std::string text = type == SQLITE_TEXT ? ArgText(x) : std::string();
  switch (t.kind) {
    case SqlType::kInteger: {
      long long i = 0;
      // A float is truncated toward zero and then range-checked: CAST(2.9 AS int) is 2, CAST(3e9
      // AS int) fails. Text such as ' 42 ' reads, '4.2' fails, and '300' as tinyint overflows.
      if (type == SQLITE_INTEGER) {
        i = sqlite3_value_int64(x);
      } else if (type == SQLITE_FLOAT) {
        const double d = std::trunc(sqlite3_value_double(x));
        if (!(d >= static_cast<double>(t.min) && d <= static_cast<double>(t.max) && std::fabs(d) < 9.2e18))
          return fail("Arithmetic overflow error converting float to data type " + t.name + ".");
        i = static_cast<long long>(d);
      } else if (type == SQLITE_TEXT) {
        IntText r = ParseIntegerText(text, i);
        if (r == IntText::kNotNumber) return fail(ConversionFailed(text, t.name));
        if (r == IntText::kOverflow || i < t.min || i > t.max)
          return fail("The conversion of the varchar value " + Quoted(text) + " overflowed an " + t.name + " column.");
      } else {
        return fail(NotSupported("conversion of a binary value to " + t.name));
      }
      // Catches integers out of the type's range: CAST(300 AS tinyint) fails.
      if (i < t.min || i > t.max)
        return fail("Arithmetic overflow error converting expression to data type " + t.name + ".");
      return sqlite3_result_int64(ctx, i);
    }
    case SqlType::kBit: {
      if (type == SQLITE_TEXT) {
        // 'TRUE' and 'false' are read as words; other text must be a number, nonzero giving 1: '2'
        // and '1e3' give 1, '0.0' gives 0.
        const std::string word = ToLower(Trim(text));
        if (word == "true") return sqlite3_result_int(ctx, 1);
        if (word == "false") return sqlite3_result_int(ctx, 0);
        double d = 0;
        if (!ParseRealText(text, true, d)) return fail(ConversionFailed(text, "bit"));
        return sqlite3_result_int(ctx, d != 0);
      }
      return sqlite3_result_int(ctx, sqlite3_value_double(x) != 0);
    }
    case SqlType::kDecimal:
    case SqlType::kMoney: {
      double d = 0;
      // Only money reads an exponent from text: CAST('1e3' AS money) reads 1000, while decimal
      // fails on it.
      if (type == SQLITE_TEXT && !ParseRealText(text, t.kind == SqlType::kMoney, d))
        return fail("Error converting data type varchar to " +
                    std::string(t.kind == SqlType::kMoney ? t.name : "numeric") + ".");
      if (type == SQLITE_BLOB) return fail(NotSupported("conversion of a binary value to " + t.name));
      if (type != SQLITE_TEXT) d = sqlite3_value_double(x);
      double r = 0;
      std::string error;
      if (!ToDecimal(d, t, x, r, error)) return fail(error);
      // A scale of 0 gives an integer: CAST(2.5 AS decimal(5)) rounds to 3 and returns the integer
      // 3; other scales give doubles such as 12.35.
      if (t.scale == 0 && std::fabs(r) < 9.2e18) return sqlite3_result_int64(ctx, static_cast<long long>(r));
      return sqlite3_result_double(ctx, r);
    }
    case SqlType::kFloat: {
      double d = 0;
      if (type == SQLITE_TEXT && !ParseRealText(text, true, d))
        return fail("Error converting data type varchar to float.");
      if (type == SQLITE_BLOB) return fail(NotSupported("conversion of a binary value to float"));
      if (type != SQLITE_TEXT) d = sqlite3_value_double(x);
      // real narrows to float precision: CAST(0.1 AS real) gives 0.100000001490116... as a double.
      if (t.name == "real") d = static_cast<float>(d);
      return sqlite3_result_double(ctx, d);
    }
    case SqlType::kText: {
      std::string out;
      Moment m;
      if (type == SQLITE_BLOB) {
        const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(x));
        const size_t n = static_cast<size_t>(sqlite3_value_bytes(x));
        // A blob turns into '0x' hex with style 1, bare hex with style 2, and its raw bytes
        // otherwise.
        out = style == 1 || style == 2 ? Hex(p, n, style == 1) : std::string(reinterpret_cast<const char*>(p), n);
      } else if (styled && type == SQLITE_TEXT && ParseMoment(text, 0, m) == Parsed::kOk) {
        out = StyledText(m, style);
        if (out.empty())
          return fail(std::to_string(style) +
                      " is not a valid style number when converting from datetime to a character string.");
      } else {
        out = ArgText(x);
      }
      // 30 code points when no length is given, counted in code points, not bytes.
      const long long length = t.length == 0 ? 30 : t.length;
      std::u32string cps = Decode(out);
      if (length > 0 && static_cast<long long>(cps.size()) > length) {
        // CAST(123456 AS varchar(3)) gives '*', nvarchar(3) fails, and CAST('abcdef' AS
        // varchar(3)) gives 'abc'.
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
          // A number that does not fit: "*" for varchar, an error for nvarchar.
          if (!t.national) return ResultText(ctx, "*");
          return fail("Arithmetic overflow error converting expression to data type " + t.name + ".");
        }
        cps.resize(static_cast<size_t>(length));  // CAST cuts texts without a word
      }
      // char(4) pads 'ab' to 'ab  '.
      if (t.fixed && length > 0 && static_cast<long long>(cps.size()) < length)
        cps.resize(static_cast<size_t>(length), U' ');
      return ResultText(ctx, Encode(cps));
    }
    case SqlType::kDate:
    case SqlType::kDateTime:
    case SqlType::kDateTime2:
    case SqlType::kSmallDateTime:
    case SqlType::kTime: {
      Moment m;
      if (type == SQLITE_TEXT) {
        // The style picks the order of day and month: CONVERT(date, '31/01/2024', 103) gives
        // '2024-01-31'.
        Parsed r = ParseMoment(text, styled ? static_cast<int>(style) : 0, m);
        if (r == Parsed::kMalformed) return fail(kDateConversion);
        if (r == Parsed::kOutOfRange) {
          // Only the types of old report the date that does not exist as out of range.
          if (t.kind != SqlType::kDateTime && t.kind != SqlType::kSmallDateTime) return fail(kDateConversion);
          return fail("The conversion of a varchar data type to a " + t.name +
                      " data type resulted in an out-of-range value.");
        }
      } else if (type == SQLITE_BLOB) {
        return fail(NotSupported("conversion of a binary value to " + t.name));
      } else {
        // Numbers convert only to datetime and smalldatetime, as days since 1900-01-01: CAST(1 AS
        // datetime) gives '1900-01-02 00:00:00.000'.
        if (t.kind != SqlType::kDateTime && t.kind != SqlType::kSmallDateTime)
          return fail("Explicit conversion from data type " + SourceTypeName(x) + " to " + t.name + " is not allowed.");
        std::string error;
        if (!MomentOf(x, m, error)) return fail(error);
      }
      if (t.kind == SqlType::kDate) return ResultText(ctx, DateText(FieldsOf(m)));
      // time(3) for 10:00:00.1235 gives '10:00:00.124'; datetime2 does the same after the date.
      if (t.kind == SqlType::kTime) return ResultText(ctx, TimeText(FieldsOf(RoundToDigits(m, t.scale)), t.scale));
      if (t.kind == SqlType::kDateTime2) {
        const Fields f = FieldsOf(RoundToDigits(m, t.scale));
        return ResultText(ctx, DateText(f) + " " + TimeText(f, t.scale));
      }
      if (t.kind == SqlType::kSmallDateTime) {
        // Rounds to the nearest minute: 10:00:29.999 gives 10:00 and 10:00:30 gives 10:01; the
        // range 1900-01-01 to 2079-06-06 is checked after rounding.
        m.nanos = (m.nanos + 30'000'000'000LL) / 60'000'000'000LL * 60'000'000'000LL;
        Normalize(m);
        if (m.days < DaysFromCivil(1900, 1, 1) || m.days > DaysFromCivil(2079, 6, 6))
          return fail(
              "The conversion of a varchar data type to a smalldatetime data type resulted in an out-of-range value.");
        const Fields f = FieldsOf(m);
        return ResultText(ctx, DateText(f) + " " + TimeText(f, 0));
      }
      // Checked after rounding to 1/300 s, so 9999-12-31 23:59:59.999 rounds into year 10000 and
      // fails.
      if (!InYearRange(RoundToDateTime(m), 1753, 9999))
        return fail("The conversion of a varchar data type to a datetime data type resulted in an out-of-range value.");
      return ResultText(ctx, DateTimeText(m));
    }
    case SqlType::kGuid: {
      // A 16-byte blob is kept as it is; anything else must read as GUID text.
      if (type == SQLITE_BLOB && sqlite3_value_bytes(x) == 16) return sqlite3_result_value(ctx, x);
      std::string guid = GuidText(ArgText(x));
      if (guid.empty()) return fail("Conversion failed when converting from a character string to uniqueidentifier.");
      return ResultText(ctx, guid);
    }
    case SqlType::kBinary: {
      std::string bytes;
      if (type == SQLITE_INTEGER) {
        const long long i = sqlite3_value_int64(x);
        // Big-endian, 4 bytes when the value fits an int and 8 otherwise: 1 gives 00 00 00 01, -1
        // gives FF FF FF FF.
        const int n = i >= INT_MIN && i <= INT_MAX ? 4 : 8;
        for (int k = n - 1; k >= 0; --k)
          bytes += static_cast<char>((static_cast<unsigned long long>(i) >> (8 * k)) & 0xFF);
      } else if (type == SQLITE_TEXT && (style == 1 || style == 2)) {
        std::string hex = Trim(text);
        // Style 1 needs a '0x' prefix ('0x0AFF'), style 2 bare hex ('0AFF'); an odd number of
        // digits fails.
        if (style == 1 && (hex.size() < 2 || !IStartsWith(hex, "0x")))
          return fail("Error converting data type varchar to varbinary.");
        if (style == 1) hex = hex.substr(2);
        if (hex.size() % 2 != 0) return fail("Error converting data type varchar to varbinary.");
        for (size_t i = 0; i < hex.size(); i += 2) {
          if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
              !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return fail("Error converting data type varchar to varbinary.");
          bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
      } else if (type == SQLITE_FLOAT) {
        return fail(NotSupported("conversion of float to " + t.name));
      } else {
        // Text without a hex style, and blobs, keep their bytes as they are.
        const auto* p = static_cast<const char*>(sqlite3_value_blob(x));
        bytes.assign(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(x)));
      }
      // Cut to the length (30 when none is given); binary(n) is padded with zero bytes.
      const long long length = t.length == 0 ? 30 : t.length;
      if (length > 0 && static_cast<long long>(bytes.size()) > length) bytes.resize(static_cast<size_t>(length));
      if (t.fixed && length > 0 && static_cast<long long>(bytes.size()) < length)
        bytes.resize(static_cast<size_t>(length), '\0');
      return sqlite3_result_blob(ctx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    default:
      return fail(NotSupported("conversion to " + t.name));
  }
}

constexpr char kTruncated[] = "String or binary data would be truncated.";

// sqlserver_fits(value, declared type): 1, or SQL Server's error for a value
// its column's type cannot hold (see tsql_functions.h).
void FnFits(sqlite3_context* ctx, int, sqlite3_value** v) {
  // Only checks, never converts: NULL fits anything. It fails with SQL Server's error where SQL
  // Server would fail, and as not supported where SQL Server would store the value changed.
  sqlite3_value* x = v[0];
  if (IsNull(x) || IsNull(v[1])) return sqlite3_result_int(ctx, 1);
  const SqlType t = ParseType(ArgText(v[1]));
  const int type = sqlite3_value_type(x);
  const std::string text = type == SQLITE_TEXT ? ArgText(x) : std::string();
  // The value as shown in not-supported messages; blobs are described rather than printed.
  const std::string shown = type == SQLITE_BLOB ? "a binary value" : Quoted(ArgText(x));
  auto ok = [&] { sqlite3_result_int(ctx, 1); };
  switch (t.kind) {
    case SqlType::kInteger: {
      long long i = 0;
      if (type == SQLITE_INTEGER) {
        i = sqlite3_value_int64(x);
      } else if (type == SQLITE_FLOAT) {
        const double d = sqlite3_value_double(x);
        // 3.0 fits an int column; 3.5 is refused as not supported, as SQL Server would drop its
        // fraction.
        if (d != std::trunc(d))
          return Fail(ctx, NotSupported("the value " + ArgText(x) + " in an " + t.name +
                                        " column (SQL Server would drop its fraction)"));
        if (!(d >= static_cast<double>(t.min) && d <= static_cast<double>(t.max)))
          return Fail(ctx, "Arithmetic overflow error converting expression to data type " + t.name + ".");
        return ok();
      } else if (type == SQLITE_TEXT) {
        IntText r = ParseIntegerText(text, i);
        if (r == IntText::kNotNumber) return Fail(ctx, ConversionFailed(text, t.name));
        if (r == IntText::kOverflow)
          return Fail(ctx,
                      "The conversion of the varchar value " + Quoted(text) + " overflowed an " + t.name + " column.");
        // Even a valid integer text, as '42', is refused as not supported here; bad and
        // overflowing texts get SQL Server's errors first.
        return Fail(ctx, NotSupported("the text " + Quoted(text) + " in an " + t.name + " column"));
      } else {
        return Fail(ctx, NotSupported("a binary value in an " + t.name + " column"));
      }
      if (i < t.min || i > t.max)
        return Fail(ctx, "Arithmetic overflow error converting expression to data type " + t.name + ".");
      return ok();
    }
    case SqlType::kBit:
      // 0 and 1 fit directly; the later branches let other numbers and the words through for the
      // trigger to turn into 1 or 0.
      if (type == SQLITE_INTEGER && (sqlite3_value_int64(x) == 0 || sqlite3_value_int64(x) == 1)) return ok();
      // Any other number, and 'true' / 'false', is stored as 1 or 0 by the
      // table's trigger after the row is written (tsql_statements.h).
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return ok();
      if (type == SQLITE_TEXT) {
        double ignored = 0;
        const std::string word = ToLower(Trim(text));
        if (word == "true" || word == "false") return ok();
        // Numeric text such as '2' falls through to the not-supported message below; other text
        // gets the conversion error.
        if (!ParseRealText(text, true, ignored)) return Fail(ctx, ConversionFailed(text, "bit"));
      }
      return Fail(ctx, NotSupported(shown + " in a bit column (SQL Server would store it as 0 or 1)"));
    case SqlType::kDecimal:
    case SqlType::kMoney: {
      // Any text in a decimal or money column fails: bad numbers with SQL Server's error, good
      // ones as not supported.
      if (type == SQLITE_TEXT) {
        double d = 0;
        if (!ParseRealText(text, true, d))
          return Fail(ctx, "Error converting data type varchar to " +
                               std::string(t.kind == SqlType::kMoney ? t.name : "numeric") + ".");
        return Fail(ctx, NotSupported("the text " + Quoted(text) + " in a " + t.name + " column"));
      }
      if (type == SQLITE_BLOB) return Fail(ctx, NotSupported("a binary value in a " + t.name + " column"));
      const double d = sqlite3_value_double(x);
      double r = 0;
      std::string error;
      if (!ToDecimal(d, t, x, r, error)) return Fail(ctx, error);
      // A value that rounding would change by more than a relative 1e-12 is refused: 1.235 in
      // decimal(5, 2) fails, 1.23 fits; the 1e-300 lets 0 pass.
      if (std::fabs(r - d) > std::fabs(d) * 1e-12 + 1e-300)
        return Fail(ctx, NotSupported("the value " + ArgText(x) + " has more decimals than " + ArgText(v[1]) +
                                      " keeps (SQL Server would round it)"));
      return ok();
    }
    case SqlType::kFloat:
      if (type == SQLITE_TEXT) return Fail(ctx, "Error converting data type varchar to float.");
      if (type == SQLITE_BLOB) return Fail(ctx, NotSupported("a binary value in a float column"));
      return ok();
    case SqlType::kText: {
      if (type == SQLITE_BLOB) return Fail(ctx, NotSupported("a binary value in a " + t.name + " column"));
      if (t.length < 0) return ok();
      // A declared varchar without a length holds one character, so 'ab' does not fit it.
      const long long length = t.length == 0 ? 1 : t.length;
      const std::u32string cps = Decode(ArgText(x));
      if (static_cast<long long>(cps.size()) <= length) return ok();
      for (size_t i = static_cast<size_t>(length); i < cps.size(); ++i)
        if (cps[i] != U' ') return Fail(ctx, kTruncated);
      // 'ab  ' fits varchar(2).
      return ok();  // only blanks beyond the length: SQL Server drops them
    }
    case SqlType::kBinary: {
      if (type == SQLITE_TEXT)
        return Fail(ctx, "Implicit conversion from data type varchar to " + t.name +
                             " is not allowed. Use the CONVERT function to run this query.");
      if (type != SQLITE_BLOB) return Fail(ctx, NotSupported("a number in a " + t.name + " column"));
      // Without a length a binary column holds one byte; a longer blob fails as truncated.
      if (t.length >= 0 && sqlite3_value_bytes(x) > (t.length == 0 ? 1 : t.length)) return Fail(ctx, kTruncated);
      return ok();
    }
    case SqlType::kDate:
    case SqlType::kDateTime:
    case SqlType::kDateTime2:
    case SqlType::kSmallDateTime:
    case SqlType::kTime: {
      if (type != SQLITE_TEXT) return Fail(ctx, NotSupported(shown + " in a " + t.name + " column"));
      Moment m;
      Parsed r = ParseMoment(text, 0, m);
      if (r == Parsed::kMalformed) return Fail(ctx, kDateConversion);
      // datetime needs years 1753..9999 and smalldatetime 1900-01-01..2079-06-06; date, datetime2
      // and time accept any parsed date.
      const bool inRange = t.kind == SqlType::kDateTime ? InYearRange(m, 1753, 9999)
                           : t.kind == SqlType::kSmallDateTime
                               ? m.days >= DaysFromCivil(1900, 1, 1) && m.days <= DaysFromCivil(2079, 6, 6)
                               : true;
      if (r == Parsed::kOutOfRange || !inRange) {
        // date, datetime2 and time report any out-of-range date as a plain conversion failure; the
        // older types name the range.
        if (t.kind == SqlType::kDate || t.kind == SqlType::kDateTime2 || t.kind == SqlType::kTime)
          return Fail(ctx, kDateConversion);
        return Fail(ctx, "The conversion of a varchar data type to a " + t.name +
                             " data type resulted in an out-of-range value.");
      }
      return ok();
    }
    case SqlType::kGuid:
      if (type == SQLITE_BLOB && sqlite3_value_bytes(x) == 16) return ok();
      if (GuidText(ArgText(x)).empty())
        return Fail(ctx, "Conversion failed when converting from a character string to uniqueidentifier.");
      return ok();
    // Unknown and unsupported type names fit, leaving them to other checks.
    default:
      return ok();
  }
}
}  // namespace

void SetDateFormatOfThisThread(std::string_view order) {
  // 'dmy', 'dym' and 'ydm' set day first; 'mdy', 'myd' and 'ymd', and any text not three
  // characters long, clear it. The letters are compared as given.
  tDayFirst = order.size() == 3 && order.find('d') < order.find('m');
}

std::string_view DateFormatOfLanguage(std::string_view language) {
  // The name is lower-cased before the comparisons; an unknown language gives an empty view, and
  // every view returned points to a string literal.
  const std::string name = ToLower(std::string(language));
  if (name == "us_english" || name == "english") return "mdy";
  for (std::string_view dayFirst : {"british", "british english", "deutsch", "german", "français", "french",
                                    "italiano", "italian", "español", "spanish"})
    if (name == dayFirst) return "dmy";
  return {};
}

namespace {

// sqlserver_dateformat(order): SET DATEFORMAT, run for its effect.
void FnDateFormat(sqlite3_context* ctx, int, sqlite3_value** v) {
  // Returns NULL; it is run only for its effect on the thread's date order.
  SetDateFormatOfThisThread(ArgText(v[0]));
  sqlite3_result_null(ctx);
}

}  // namespace

bool RegisterSqlServerFunctions(sqlite3* db) {
  struct Fn {
    const char* name;
    int args;
    void (*f)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
    // Upper's data is a non-null marker, not a pointer to anything.
    void* data = nullptr;
  } fns[] = {
      {"isnull", 2, FnIsNull, true},
      // The clock is read once per statement, as SQL Server reads it; marked
      // deterministic, it may also stand in a CHECK as on SQL Server.
      {"getdate", 0, FnGetDate, true},
      {"getutcdate", 0, FnGetUtcDate, true},
      {"sysdatetime", 0, FnSysDateTime, true},
      {"sysutcdatetime", 0, FnSysUtcDateTime, true},
      {"dateadd", 3, FnDateAdd, true},
      {"datediff", 3, FnDateDiff, true},
      {"datediff_big", 3, FnDateDiffBig, true},
      {"datepart", 2, FnDatePart, true},
      {"datename", 2, FnDateName, true},
      {"year", 1, FnDateField<Part::kYear>, true},
      {"month", 1, FnDateField<Part::kMonth>, true},
      {"day", 1, FnDateField<Part::kDay>, true},
      {"eomonth", 1, FnEndOfMonth, true},
      {"eomonth", 2, FnEndOfMonth, true},
      {"isdate", 1, FnIsDate, true},
      {"len", 1, FnLen, true},
      {"datalength", 1, FnDataLength, true},
      {"charindex", 2, FnCharIndex, true},
      {"charindex", 3, FnCharIndex, true},
      {"patindex", 2, FnPatIndex, true},
      {"sqlserver_left", 2, FnLeft, true},
      {"sqlserver_right", 2, FnRight, true},
      {"substring", 3, FnSubstring, true},
      {"replace", 3, FnReplace, true},
      {"replicate", 2, FnReplicate, true},
      {"reverse", 1, FnReverse, true},
      {"stuff", 4, FnStuff, true},
      {"upper", 1, FnUpperLower, true, reinterpret_cast<void*>(1)},
      {"lower", 1, FnUpperLower, true},
      {"str", 1, FnStr, true},
      {"str", 2, FnStr, true},
      {"str", 3, FnStr, true},
      {"space", 1, FnSpace, true},
      {"concat", -1, FnConcat, true},
      {"concat_ws", -1, FnConcatWs, true},
      {"choose", -1, FnChoose, true},
      {"newid", 0, FnNewId, false},
      {"round", 1, FnRoundWithoutPlaces, true},
      {"round", 2, FnRound, true},
      {"round", 3, FnRound, true},
      {"ceiling", 1, FnIntegral<std::ceil>, true},
      {"floor", 1, FnIntegral<std::floor>, true},
      {"sign", 1, FnSign, true},
      {"square", 1, FnSquare, true},
      {"power", 2, FnPower, true},
      {"pi", 0, FnPi, true},
      // Once per statement, as SQL Server draws it.
      {"rand", 0, FnRand, true},
      {"rand", 1, FnRand, true},
      {"like", 2, FnLike, true},
      {"like", 3, FnLike, true},
      {"sqlserver_add", 2, FnArithmetic<Op::kAdd>, true},
      {"sqlserver_subtract", 2, FnArithmetic<Op::kSubtract>, true},
      {"sqlserver_multiply", 2, FnArithmetic<Op::kMultiply>, true},
      {"sqlserver_divide", 2, FnArithmetic<Op::kDivide>, true},
      {"sqlserver_modulo", 2, FnArithmetic<Op::kModulo>, true},
      {"sqlserver_convert", 4, FnConvert, true},
      {"sqlserver_fits", 2, FnFits, true},
      {"sqlserver_date_as", 2, FnDateAs, true},
      {"sqlserver_not_supported", 2, FnNotSupported, true},
      {"sqlserver_raiserror", 1, FnRaisError, false},
  };
  // Every entry is registered even after a failure; the result is false if any registration
  // failed.
  bool ok = true;
  for (const auto& fn : fns) {
    // Deterministic functions are also marked SQLITE_INNOCUOUS so views and triggers may call them
    // with SQLite's trusted_schema off; newid and sqlserver_raiserror get neither flag and are
    // evaluated anew on each call.
    const int flags = SQLITE_UTF8 | (fn.deterministic ? SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS : 0);
    ok &=
        sqlite3_create_function_v2(db, fn.name, fn.args, flags, fn.data, fn.f, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // STRING_AGG(value, separator) as an aggregate with step and final callbacks.
  ok &= sqlite3_create_function_v2(db, "string_agg", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   nullptr, StringAggStep, StringAggFinal, nullptr) == SQLITE_OK;
  // SQLITE_DIRECTONLY lets only top-level SQL call it, not triggers or views.
  ok &= sqlite3_create_function_v2(db, "sqlserver_dateformat", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                   FnDateFormat, nullptr, nullptr, nullptr) == SQLITE_OK;
  return ok;
}

}  // namespace dorvan::gateway
