#include "gateway_page/db/tsql_functions.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "util/text.h"

namespace dorvan::gateway {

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

// raiserror's message as the statement's error ("%%" is a "%").
void FnRaisError(sqlite3_context* ctx, int, sqlite3_value** v) {
  const std::string message = ReplaceAll(ArgText(v[0]), "%%", "%");
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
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
      {"sqlserver_raiserror", 1, FnRaisError, false},
  };
  bool ok = true;
  for (const auto& fn : fns) {
    int flags = SQLITE_UTF8 | (fn.deterministic ? SQLITE_DETERMINISTIC : 0);
    ok &= sqlite3_create_function_v2(db, fn.name, fn.args, flags, nullptr, fn.f, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  return ok;
}

}  // namespace dorvan::gateway
