#include "gateway_page/db/sqlite_real_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dorvan::gateway {

namespace {

// The digits and the decimal exponent of a scientific text "d.ddde-xx".
int Digits(const char* text, const char* end, char* digits, int& exponent) {
  int count = 0;
  const char* p = text;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  const bool negative = p + 1 < end && p[1] == '-';
  exponent = 0;
  for (p += 2; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative) exponent = -exponent;
  return count;
}

// Rounds digits[0..15) up by one in the last place.
void RoundUp(char* digits, int& exponent) {
  int i = 14;
  for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
  if (i >= 0) {
    ++digits[i];
  } else {
    digits[0] = '1';
    ++exponent;
  }
}

}  // namespace

bool SqliteRealText(double value, std::string& out) {
  const double magnitude = std::fabs(value);
  // SQLite scales by powers of ten in long double arithmetic; these are
  // exact up to 1e27, and a few steps reach 1e-30. Beyond, its own rounding
  // errors decide digits.
  if (!(magnitude >= 1e-30 && magnitude < 1e27)) return false;
  char text[40];
  char digits[24];
  int exponent = 0;
  // The shortest text that reads back as the value. The value lies within
  // half a binary step of it: less than 0.12 of a unit of its 15th digit.
  // With 15 digits or fewer, that text is the value rounded to 15 digits;
  // with more, its 16th and 17th digits round it unless they are near a half.
  const char* end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
  int count = Digits(text, end, digits, exponent);
  if (count > 15) {
    const int tail = (digits[15] - '0') * 10 + (count > 16 ? digits[16] - '0' : 0);
    if (tail <= 36 || tail >= 64) {
      count = 15;
      if (tail >= 64) RoundUp(digits, exponent);
    } else {
      // 20 exact digits: the 15 kept and the five that round them.
      end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 19).ptr;
      if (Digits(text, end, digits, exponent) != 20) return false;
      int exact = 0;
      for (int i = 15; i < 20; ++i) exact = exact * 10 + (digits[i] - '0');
      // SQLite rounds with long double arithmetic: close to a half, its
      // answer may go either way.
      if (exact >= 49000 && exact <= 51000) return false;
      count = 15;
      if (exact > 50000) RoundUp(digits, exponent);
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
