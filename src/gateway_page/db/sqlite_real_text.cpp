#include "gateway_page/db/sqlite_real_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dorvan::gateway {

bool SqliteRealText(double value, std::string& out) {
  const double magnitude = std::fabs(value);
  // SQLite scales by powers of ten in long double arithmetic; these are
  // exact up to 1e27, and a few steps reach 1e-30. Beyond, its own rounding
  // errors decide digits.
  if (!(magnitude >= 1e-30 && magnitude < 1e27)) return false;
  // 20 exact digits, "d.ddddddddddddddddddde-xx": the 15 kept and the five
  // that round them.
  char text[32];
  const char* end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 19).ptr;
  if (end - text < 25 || text[21] != 'e') return false;
  char digits[20];
  digits[0] = text[0];
  std::memcpy(digits + 1, text + 2, 19);
  int exponent = 0;
  for (const char* p = text + 23; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (text[22] == '-') exponent = -exponent;
  int tail = 0;
  for (int i = 15; i < 20; ++i) tail = tail * 10 + (digits[i] - '0');
  // SQLite rounds with long double arithmetic: close to a half, its answer
  // may go either way. Far from it, both round alike; a value with 15
  // digits or fewer lies next to a whole, not a half.
  if (tail >= 49000 && tail <= 51000) return false;
  int count = 15;
  if (tail > 50000) {
    int i = 14;
    for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++exponent;
    }
  }
  while (count > 1 && digits[count - 1] == '0') --count;

  out.clear();
  if (value < 0) out.push_back('-');
  if (exponent < -4 || exponent > 14) {
    out.push_back(digits[0]);
    out.push_back('.');
    if (count > 1) {
      out.append(digits + 1, static_cast<size_t>(count - 1));
    } else {
      out.push_back('0');
    }
    out.push_back('e');
    int e = exponent;
    out.push_back(e < 0 ? '-' : '+');
    if (e < 0) e = -e;
    if (e >= 100) {
      out.push_back(static_cast<char>('0' + e / 100));
      e %= 100;
    }
    out.push_back(static_cast<char>('0' + e / 10));
    out.push_back(static_cast<char>('0' + e % 10));
  } else if (exponent >= 0) {
    const int whole = exponent + 1;
    for (int i = 0; i < whole; ++i) out.push_back(i < count ? digits[i] : '0');
    out.push_back('.');
    if (count > whole) {
      out.append(digits + whole, static_cast<size_t>(count - whole));
    } else {
      out.push_back('0');
    }
  } else {
    out.append("0.");
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, static_cast<size_t>(count));
  }
  return true;
}

}  // namespace dorvan::gateway
