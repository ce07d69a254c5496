/*
 * Turns result-table cells and typed input into stored values, checks stored values, and writes
 * them back out as display text, typed values, ISO text and XML. Date cells go through
 * ReadDateCell, which picks a reader from TDateReading. In mode 0 it detects the layout from the
 * first date cell and records it in mssqlDateMode, so every cell of one load must share the same
 * TDateReading. Stored dates are the fixed 20-character form written by AppendPacketDate and read
 * back by ParseStoredDate; DaysValid and TimeValid guard every reader.
 */
#include "dataset/dataset_values.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "util/text.h"

namespace dorvan {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The six ASCII blanks only; bytes above 127 never count as blank.
bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Trim without a copy: the same blanks as Trim.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

bool DaysValid(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years 1 to 9999 with the Gregorian leap rule: 2000 is a leap year, 1900 is not (divisible by
  // 100 but not by 400).
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  int max = days[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
  return d <= max;
}

bool TimeValid(const TDateTimeValue& v) {
  return v.hour >= 0 && v.hour < 24 && v.minute >= 0 && v.minute < 60 && v.second >= 0 &&
         v.second < 60 && v.msec >= 0 && v.msec < 1000;
}

// The pivot goes by the count of typed digits, not by the value: "49" gives 2049 and "50" gives
// 1950, while "0049" (four digits) stays the year 49.
int CenturyYear(int y, size_t digits) {
  if (digits > 2) return y;
  return y < 50 ? y + 2000 : y + 1900;
}

// Reads an unsigned decimal number at p; false when there is none.
bool ReadNumber(std::string_view s, size_t& p, int& out, size_t* digits = nullptr) {
  size_t start = p;
  long v = 0;
  while (p < s.size() && IsDigit(s[p]) && p - start < 9) v = v * 10 + (s[p++] - '0');
  if (p == start) return false;
  if (digits) *digits = p - start;
  out = static_cast<int>(v);
  return true;
}

// "hh:nn[:ss[.z...]][ AM|PM]" from p to the end of the text.
bool ReadTime(std::string_view s, size_t p, TDateTimeValue& v) {
  // Seconds are optional and a fraction only follows seconds; for example "1:05 pm" gives hour 1
  // and minute 5, and the suffix then makes hour 13.
  if (!ReadNumber(s, p, v.hour)) return false;
  if (p >= s.size() || s[p] != ':') return false;
  ++p;
  if (!ReadNumber(s, p, v.minute)) return false;
  if (p < s.size() && s[p] == ':') {
    ++p;
    if (!ReadNumber(s, p, v.second)) return false;
    if (p < s.size() && s[p] == '.') {
      ++p;
      size_t start = p;
      int ms = 0, n = 0;
      while (p < s.size() && IsDigit(s[p])) {
        // Only the first three fraction digits count and the rest are skipped without rounding:
        // ".12345" gives 123, and ".5" is padded to 500.
        if (n < 3) ms = ms * 10 + (s[p] - '0'), ++n;
        ++p;
      }
      if (p == start) return false;
      while (n < 3) ms *= 10, ++n;
      v.msec = ms;
    }
  }
  while (p < s.size() && s[p] == ' ') ++p;
  // What follows the blanks must be exactly AM or PM in any case; any other trailing text rejects
  // the whole time.
  if (p < s.size()) {
    std::string rest = ToUpper(s.substr(p));
    if (rest != "AM" && rest != "PM") return false;
    // A 12-hour clock needs hours 1 to 12: 12 AM becomes 0, 12 PM stays 12, and 3 PM becomes 15.
    if (v.hour < 1 || v.hour > 12) return false;
    if (rest == "AM" && v.hour == 12) v.hour = 0;
    if (rest == "PM" && v.hour != 12) v.hour += 12;
  }
  // The ranges are checked after the AM/PM shift, so "25:00" or "10:60" fails here.
  return TimeValid(v);
}

enum class Order { YMD, MDY, DMY };

// A date in the given order and separator, optionally followed by a blank and
// a time; a time alone is accepted too (on the zero date).
bool ReadDateTime(std::string_view text, Order order, char sep, TDateTimeValue& out) {
  std::string_view s = TrimView(text);
  TDateTimeValue v;
  size_t p = 0;
  int a, b, c;
  size_t da = 0, dc = 0;
  // There is a date only when the first number is followed by the separator; otherwise the text is
  // re-read from 0 as a bare time, and the date keeps the zero date 1899-12-30 from
  // TDateTimeValue's defaults.
  bool hasDate = ReadNumber(s, p, a, &da) && p < s.size() && s[p] == sep;
  if (!hasDate) {
    if (!ReadTime(s, 0, v)) return false;
    out = v;
    return true;
  }
  ++p;
  if (!ReadNumber(s, p, b) || p >= s.size() || s[p] != sep) return false;
  ++p;
  if (!ReadNumber(s, p, c, &dc)) return false;
  switch (order) {
    // For example, with MDY and '/', "3/4/21" gives month 3, day 4 and year 2021, because the year
    // had two digits.
    case Order::YMD: v.year = CenturyYear(a, da), v.month = b, v.day = c; break;
    case Order::MDY: v.month = a, v.day = b, v.year = CenturyYear(c, dc); break;
    case Order::DMY: v.day = a, v.month = b, v.year = CenturyYear(c, dc); break;
  }
  if (!DaysValid(v.year, v.month, v.day)) return false;
  if (p < s.size()) {
    // Any run of blanks and 'T' letters may sit between date and time; if that run reaches the
    // end, the time stays 00:00:00.000.
    if (s[p] != ' ' && s[p] != 'T') return false;
    while (p < s.size() && (s[p] == ' ' || s[p] == 'T')) ++p;
    if (p < s.size() && !ReadTime(s, p, v)) return false;
  }
  out = v;
  return true;
}

// Exactly "yyyy-mm-dd hh:nn:ss.zzz" with a valid date and time; what the
// year-month-day reading gives for it.
bool ReadGatewayDateTime(std::string_view s, TDateTimeValue& out) {
  // Fixed positions only, so no blanks or shorter fields are allowed; "2021-03-04 10:20:30.456"
  // gives msec 456.
  if (s.size() != 23 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':' || s[19] != '.') {
    return false;
  }
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22}) {
    if (!IsDigit(s[i])) return false;
  }
  auto two = [&](size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); };
  TDateTimeValue v;
  // The year is built from two two-digit pairs: "2021" gives 20 * 100 + 21.
  v.year = two(0) * 100 + two(2);
  v.month = two(5), v.day = two(8), v.hour = two(11), v.minute = two(14), v.second = two(17);
  v.msec = (s[20] - '0') * 100 + two(21);
  if (!DaysValid(v.year, v.month, v.day) || !TimeValid(v)) return false;
  out = v;
  return true;
}

int StrToInt(std::string_view piece) {
  int v = 0;
  if (!TryParseInt(piece, v)) throw std::runtime_error("'" + std::string(piece) + "' is not a valid integer value");
  return v;
}

// Date formats 1 and 2: strict pieces, errors raised.
TDateTimeValue ReadSlashDate(std::string_view cell, bool monthFirst) {
  // Everything before the first blank is the date and everything after it is the time; unlike
  // ReadDateTime, each piece goes through TryParseInt and a bad piece raises.
  std::string t = Trim(cell);
  size_t sp = t.find(' ');
  std::string datePart = t.substr(0, sp);
  if (datePart.find('/') == std::string::npos)
    throw std::runtime_error("k-Date format should contain a forward slash");
  auto pieces = Split(datePart, "/");
  if (pieces.size() != 3) throw std::runtime_error("k-Date does not have 3 parts");
  TDateTimeValue v;
  int first = StrToInt(pieces[0]), second = StrToInt(pieces[1]);
  v.month = monthFirst ? first : second;
  v.day = monthFirst ? second : first;
  v.year = StrToInt(pieces[2]);
  // The pivot here goes by value, not by digit count: "21" and "0021" both give 2021, and "75"
  // gives 1975.
  if (v.year < 50) v.year += 2000;
  else if (v.year < 100) v.year += 1900;
  if (sp != std::string::npos) {
    std::string timePart = Trim(t.substr(sp + 1));
    if (!timePart.empty()) {
      auto tp = Split(timePart, ":");
      int* slots[] = {&v.hour, &v.minute, &v.second, &v.msec};
      // Up to four colon pieces fill hour, minute, second and msec in that order; "10:20:30:5"
      // sets msec to 5, not 500.
      for (size_t i = 0; i < tp.size() && i < 4; ++i) {
        std::string piece = tp[i];
        // Seconds may carry their milliseconds after a point.
        if (i == 2 && piece.find('.') != std::string::npos && tp.size() == 3) {
          auto sm = Split(piece, ".");
          v.second = StrToInt(sm[0]);
          std::string ms = sm.size() > 1 ? sm[1].substr(0, 3) : "0";
          while (ms.size() < 3) ms += '0';
          v.msec = StrToInt(ms);
          break;
        }
        *slots[i] = StrToInt(piece);
      }
    }
  }
  // The whole value is checked once, after all pieces are read; a day such as 31/04 raises here.
  if (!DaysValid(v.year, v.month, v.day) || !TimeValid(v))
    throw std::runtime_error("Invalid argument to date encode");
  return v;
}

// An optional sign and then at least one digit. The limit of 20 counts characters, sign included,
// and does not check the value's range.
bool IsIntegerText(std::string_view s) {
  size_t p = 0;
  if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
  if (p == s.size()) return false;
  for (; p < s.size(); ++p)
    if (!IsDigit(s[p])) return false;
  return s.size() <= 20;
}

[[noreturn]] void NotValid(std::string_view text, const char* what) {
  throw std::runtime_error("'" + std::string(text) + "' is not a valid " + what + " value");
}

// Integer types need plain signed digits; every other numeric type goes to IsNumberText, which
// gets true only for Float.
void CheckNumber(std::string_view s, FieldType type) {
  if (IsIntegerType(type)) {
    if (!IsIntegerText(s)) NotValid(s, "integer");
  } else if (!IsNumberText(s, type == FieldType::Float)) {
    NotValid(s, "floating point");
  }
}

// Writes only the last two decimal digits of v: Put2 with 2021 writes "21", which the date writers
// use for the lower half of a year.
void Put2(char* p, int v) { p[0] = char('0' + v / 10 % 10), p[1] = char('0' + v % 10); }

void AppendPacketDate(const TDateTimeValue& d, std::string& out);

}  // namespace

// Copies each run without '<' or '&' in one append. A '<' or '&' that starts none of the five
// known escapes is copied as it is, and the scan resumes at the next byte. The skip lengths 11,
// 12, 11, 4 and 4 are the lengths of those escapes.
void AppendUnescapedCell(std::string_view cell, std::string& out) {
  size_t i = 0;
  while (i < cell.size()) {
    size_t j = i;
    while (j < cell.size() && cell[j] != '<' && cell[j] != '&') ++j;
    out.append(cell.data() + i, j - i);
    if (j == cell.size()) break;
    std::string_view rest = cell.substr(j);
    if (rest.starts_with("<dorvan:ln>")) out += "\r\n", i = j + 11;
    else if (rest.starts_with("<dorvan:tab>")) out += '\t', i = j + 12;
    else if (rest.starts_with("<dorvan:lt>")) out += '<', i = j + 11;
    else if (rest.starts_with("&lt;")) out += '<', i = j + 4;
    else if (rest.starts_with("&gt;")) out += '>', i = j + 4;
    else out += cell[j], i = j + 1;
  }
}

// Formats 1, 2 and 10 always raise on a bad cell. Format 10 turns every 'T' into a blank and reads
// year-month-day with '-'. Any other format uses the gateway layout first and then layout
// detection.
TDateTimeValue ReadDateCell(std::string_view cell, TDateReading& dates) {
  TDateTimeValue v;
  switch (dates.xDateFormat) {
    case 1: return ReadSlashDate(cell, true);
    case 2: return ReadSlashDate(cell, false);
    case 10: {
      std::string t = ReplaceAll(cell, "T", " ");
      if (!ReadDateTime(t, Order::YMD, '-', v))
        throw std::runtime_error("'" + t + "' is not a valid date and time");
      return v;
    }
    default: break;
  }
  // The gateway's own layout, "yyyy-mm-dd hh:nn:ss.zzz", read straight; a
  // cell that does not fit it exactly takes the general reading below.
  if ((dates.mssqlDateMode == 0 || dates.mssqlDateMode == 4) && ReadGatewayDateTime(cell, v)) {
    dates.mssqlDateMode = 4;
    return v;
  }
  if (dates.mssqlDateMode == 0) {
    // Detection uses the first cell that misses the exact layout: a dash at index 4 selects
    // year-month-day, as in "2021-03-04 10:20"; a blank at index 10 selects month/day/year, as in
    // "03/04/2021 10:20"; a leading digit selects day/month/year, so "3/4/2021" is read as 3
    // April; anything else falls back to month/day/year.
    size_t dash = cell.find('-'), space = cell.find(' ');
    if (dash == 4) dates.mssqlDateMode = 4;
    else if (space == 10) dates.mssqlDateMode = 3;
    else if (!cell.empty() && IsDigit(cell[0])) dates.mssqlDateMode = 2;
    else dates.mssqlDateMode = 1;
  }
  bool ok = false;
  switch (dates.mssqlDateMode) {
    case 4: ok = ReadDateTime(cell, Order::YMD, '-', v); break;
    case 3: ok = ReadDateTime(cell, Order::MDY, '/', v); break;
    case 2: ok = ReadDateTime(cell, Order::DMY, '/', v); break;
    default: ok = ReadDateTime(cell, Order::MDY, '/', v); break;
  }
  // In these modes a cell that does not parse gives the zero date rather than an error.
  return ok ? v : TDateTimeValue{};
}

bool AppendStoredValue(std::string_view cell, const TFieldDef& field, TDateReading& dates,
                       std::string& out) {
  const FieldType type = field.type;
  // Text is kept untrimmed. An empty text cell is an empty value, but an empty Blob cell is NULL.
  if (IsTextType(type) || type == FieldType::Blob) {
    if (cell.empty() && type == FieldType::Blob) return false;
    out.append(cell);
    return true;
  }
  if (cell.empty()) return false;
  if (IsDateType(type)) {
    TDateTimeValue v;
    // The exact gateway layout is copied digit by digit without parsing. For example, "2021-03-04
    // 10:20:30.456" becomes "20210304T10:20:30456": the year, month and day go to 0–7, the 'T' to
    // 8, "hh:nn:ss" to 9–16, and the milliseconds to 17–19.
    if (dates.xDateFormat == 0 && (dates.mssqlDateMode == 0 || dates.mssqlDateMode == 4) &&
        ReadGatewayDateTime(cell, v)) {
      // The gateway's layout: the packet form takes its digits as they are.
      dates.mssqlDateMode = 4;
      char r[20];
      std::memcpy(r, cell.data(), 4), std::memcpy(r + 4, cell.data() + 5, 2), std::memcpy(r + 6, cell.data() + 8, 2);
      r[8] = 'T';
      std::memcpy(r + 9, cell.data() + 11, 8);  // hh:nn:ss
      std::memcpy(r + 17, cell.data() + 20, 3);
      out.append(r, 20);
      return true;
    }
    AppendPacketDate(ReadDateCell(cell, dates), out);
    return true;
  }
  if (type == FieldType::Boolean) {
    // Only "1", "0", "true" and "false" in any case are accepted, with no trimming; any other cell
    // becomes NULL, not an error.
    if (cell == "1" || IEquals(cell, "true")) out += "TRUE";
    else if (cell == "0" || IEquals(cell, "false")) out += "FALSE";
    else return false;
    return true;
  }
  // Every comma becomes a point, so "3,5" stores "3.5". An integer cell with a comma skips this
  // branch and fails in CheckNumber.
  if (IsDecimalType(type) && cell.find(',') != std::string_view::npos) {
    std::string s = ReplaceAll(cell, ",", ".");
    CheckNumber(s, type);
    out += s;
    return true;
  }
  CheckNumber(cell, type);
  out.append(cell);
  return true;
}

std::string StoredFromInput(std::string_view text, FieldType type) {
  if (IsTextType(type) || type == FieldType::Blob) return std::string(text);
  // Non-text input is trimmed, but the error messages quote the text as it was typed.
  std::string t = Trim(text);
  if (type == FieldType::Boolean) {
    if (t == "1" || IEquals(t, "true")) return "TRUE";
    if (t == "0" || IEquals(t, "false")) return "FALSE";
    NotValid(text, "boolean");
  }
  if (IsDateType(type)) {
    TDateTimeValue v;
    // Text that already has the stored shape is checked in full by ValidateStored and kept as it
    // is, instead of being read as year-month-day.
    if (t.size() == 20 && t[8] == 'T' && t[11] == ':') {  // already a stored value
      ValidateStored(t, type);
      return t;
    }
    // Only year-month-day with '-' is read, with a blank or 'T' before the time; a bare time is
    // stored on the zero date.
    if (!ReadDateTime(t, Order::YMD, '-', v)) NotValid(text, "date and time");
    return FormatPacketDate(v);
  }
  if (IsDecimalType(type)) t = ReplaceAll(t, ",", ".");
  CheckNumber(t, type);
  return t;
}

void ValidateStored(std::string_view stored, FieldType type) {
  if (IsTextType(type) || type == FieldType::Blob) return;
  if (type == FieldType::Boolean) {
    if (stored != "TRUE" && stored != "FALSE") NotValid(stored, "boolean");
    return;
  }
  if (IsDateType(type)) {
    // The shape needs 'T' at 8, ':' at 11 and 14, and digits everywhere else; ParseStoredDate and
    // the range checks then reject values such as "20210230T00:00:00000".
    bool shape = stored.size() == 20 && stored[8] == 'T' && stored[11] == ':' && stored[14] == ':';
    for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 15, 16, 17, 18, 19})
      if (shape && !IsDigit(stored[i])) shape = false;
    if (!shape) NotValid(stored, "date and time");
    TDateTimeValue v = ParseStoredDate(stored);
    if (!DaysValid(v.year, v.month, v.day) || !TimeValid(v)) NotValid(stored, "date and time");
    return;
  }
  CheckNumber(stored, type);
}

namespace {

// Every value a date reading gives is within these ranges; others take the printf road.
bool PlainDateFields(const TDateTimeValue& d) {
  // Each field must fit its fixed width. Otherwise the printf branch writes a longer text, for
  // example for a year of 10000 or a negative hour.
  return d.year >= 0 && d.year <= 9999 && d.month >= 0 && d.month <= 99 && d.day >= 0 && d.day <= 99 &&
         d.hour >= 0 && d.hour <= 99 && d.minute >= 0 && d.minute <= 99 && d.second >= 0 && d.second <= 99 &&
         d.msec >= 0 && d.msec <= 999;
}

void AppendPacketDate(const TDateTimeValue& d, std::string& out) {
  if (!PlainDateFields(d)) {
    char b[32];
    int n = std::snprintf(b, sizeof b, "%04d%02d%02dT%02d:%02d:%02d%03d", d.year, d.month, d.day, d.hour,
                          d.minute, d.second, d.msec);
    // snprintf returns the length it wanted, so n is clamped to what the 32-byte buffer actually
    // holds.
    out.append(b, static_cast<size_t>(n < 0 ? 0 : std::min<int>(n, sizeof b - 1)));
    return;
  }
  char r[20];
  // For 2021, this writes the thousands digit '2' and the hundreds digit '0', and Put2 then writes
  // "21".
  r[0] = char('0' + d.year / 1000), r[1] = char('0' + d.year / 100 % 10);
  Put2(r + 2, d.year), Put2(r + 4, d.month), Put2(r + 6, d.day);
  r[8] = 'T';
  Put2(r + 9, d.hour), r[11] = ':', Put2(r + 12, d.minute), r[14] = ':', Put2(r + 15, d.second);
  r[17] = char('0' + d.msec / 100), r[18] = char('0' + d.msec / 10 % 10), r[19] = char('0' + d.msec % 10);
  out.append(r, sizeof r);
}

}  // namespace

std::string FormatPacketDate(const TDateTimeValue& d) {
  std::string out;
  AppendPacketDate(d, out);
  return out;
}

TDateTimeValue ParseStoredDate(std::string_view s) {
  // Reads fixed positions and skips the 'T' at 8 and the colons at 11 and 14 without checking
  // them. Positions past the end add nothing, so "2021" gives year 2021 with every other field 0.
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len && i < s.size(); ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  TDateTimeValue v;
  v.year = num(0, 4), v.month = num(4, 2), v.day = num(6, 2);
  v.hour = num(9, 2), v.minute = num(12, 2), v.second = num(15, 2), v.msec = num(17, 3);
  return v;
}

std::string FormatIsoDateTime(const TDateTimeValue& d) {
  char b[32];
  // Years 0 to 9999 are written as four digits by hand; any other year, such as a negative one,
  // goes through snprintf.
  if (d.year >= 0 && d.year <= 9999) {  // the usual years without printf
    b[0] = char('0' + d.year / 1000), b[1] = char('0' + d.year / 100 % 10), b[2] = char('0' + d.year / 10 % 10),
    b[3] = char('0' + d.year % 10), b[4] = '-', b[5] = '\0';
  } else {
    std::snprintf(b, sizeof b, "%04d-", d.year);
  }
  std::string s = b;
  // The template fixes the separators at 2, 5, 8, 11 and 14; Put2 and the millisecond digits
  // overwrite only the placeholders.
  char r[20] = "mm-dd hh:nn:ss.zzz";
  Put2(r, d.month), Put2(r + 3, d.day), Put2(r + 6, d.hour), Put2(r + 9, d.minute),
      Put2(r + 12, d.second);
  r[15] = char('0' + d.msec / 100 % 10), r[16] = char('0' + d.msec / 10 % 10),
  r[17] = char('0' + d.msec % 10);
  return s + r;
}
// The date is the first ten characters "yyyy-mm-dd", and the time is everything after the blank at
// index 10.
std::string FormatIsoDate(const TDateTimeValue& d) { return FormatIsoDateTime(d).substr(0, 10); }
std::string FormatIsoTime(const TDateTimeValue& d) { return FormatIsoDateTime(d).substr(11); }

std::string DisplayText(std::string_view stored, FieldType type) {
  switch (type) {
    // Any stored boolean other than "TRUE" shows as "False".
    case FieldType::Boolean: return stored == "TRUE" ? "True" : "False";
    case FieldType::Date: return FormatIsoDate(ParseStoredDate(stored));
    case FieldType::Time: return FormatIsoTime(ParseStoredDate(stored));
    case FieldType::DateTime: return FormatIsoDateTime(ParseStoredDate(stored));
    default: return std::string(stored);
  }
}

TFieldValue TypedValue(const std::optional<std::string_view>& stored, FieldType type) {
  if (!stored) return std::monostate{};
  std::string_view s = *stored;
  if (IsIntegerType(type)) {
    long long v = 0;
    // A leading '+' is skipped before from_chars. If parsing fails, v keeps 0, so an unreadable
    // integer reads as 0 instead of raising.
    const char* b = s.data() + (!s.empty() && s[0] == '+');
    std::from_chars(b, s.data() + s.size(), v);
    return v;
  }
  // strtod reads the stored text, which always uses '.' as the decimal point once it has passed
  // CheckNumber.
  if (IsDecimalType(type)) return std::strtod(std::string(s).c_str(), nullptr);
  if (type == FieldType::Boolean) return s == "TRUE";
  if (IsDateType(type)) return ParseStoredDate(s);
  return std::string(s);
}

void AppendXmlEscaped(std::string_view v, std::string& out) {
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c < 128) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // Line breaks and TABs as references: a parser turns raw ones in an
        // attribute into blanks.
        case '\r':
          // A CR LF pair is written as two references and both bytes are consumed, so the LF is
          // not seen again.
          if (i + 1 < v.size() && v[i + 1] == '\n') out += "&#013;&#010;", ++i;
          else out += "&#013;";
          break;
        case '\n': out += "&#010;"; break;
        case '\t': out += "&#009;"; break;
        default: out += static_cast<char>(c);
      }
      continue;
    }
    // A UTF-8 sequence becomes the reference of its code point; a byte that
    // starts no valid sequence is taken as the code of that byte.
    unsigned cp = c;
    // The lead byte sets the expected length. A continuation byte 0x80 to 0xBF on its own gets
    // length 1 and is written as its own code, so a lone 0xA9 becomes "&#169;".
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len > 1 && i + len <= v.size()) {
      // The mask 0x7F >> len keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
      // three and 0x07 for four. For example, C3 A9 gives (0x03 << 6) | 0x29 = 233, written as
      // "&#233;".
      unsigned acc = c & (0x7F >> len);
      bool ok = true;
      for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(v[i + k]);
        if ((cc & 0xC0) != 0x80) { ok = false; break; }
        acc = (acc << 6) | (cc & 0x3F);
      }
      // Only the shortest form of a code point up to U+10FFFF is a sequence
      // (anything else would read back as other bytes); the lead bytes 0xF8
      // to 0xFF start none.
      static constexpr unsigned kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
      // An overlong form such as C0 80 gives 0, which is below 0x80, so it is rejected: the lead
      // byte is written as "&#192;" and the next byte is handled on its own. A sequence cut off by
      // the end of the text is handled the same way.
      if (ok && c < 0xF8 && acc >= kShortest[len] && acc <= 0x10FFFF) cp = acc, i += len - 1;
    }
    out += "&#";
    out += std::to_string(cp);
    out += ';';
  }
}


// A reference must end at a ';' at most 12 characters after the '&'. For an unknown or malformed
// one, only the '&' is copied and the scan goes on from the next character, so the rest passes
// through as text.
std::string XmlUnescape(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '&') {
      out += t[i];
      continue;
    }
    size_t semi = t.find(';', i);
    if (semi == std::string_view::npos || semi - i > 12) {
      out += '&';
      continue;
    }
    std::string_view ent = t.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      unsigned cp = 0;
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      auto digits = ent.substr(hex ? 2 : 1);
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // from_chars reports overflow for an unsigned value, an empty digit list such as "&#x;"
      // fails, and code points above U+10FFFF are refused.
      if (ec != std::errc() || p != digits.data() + digits.size() || cp > 0x10FFFF) {
        out += '&';
        continue;
      }
      AppendUtf8(out, cp);
    } else {
      out += '&';
      continue;
    }
    // Jumping to the ';' lets the loop's ++i resume right after the reference.
    i = semi;
  }
  return out;
}

std::string FormatThousands(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that starts a group of three counted from the right: 1234567
    // gives "1,234,567". The sign is put back in front after grouping.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace dorvan
