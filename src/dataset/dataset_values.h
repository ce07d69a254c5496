// Cell values of the result dataset: from result-table cells to stored values,
// dates in their reading modes, and the texts written back (display, packet,
// tab-separated export).
//
// A stored value is the value of the data packet before XML escaping: text as
// it is; integers and decimals as numeric text with "." as the decimal point;
// booleans "TRUE" or "FALSE"; dates, times and date-times as
// "yyyymmddThh:nn:sszzz". NULL is held apart from the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dataset/dataset_types.h"
#include "util/encoding.h"

namespace dorvan {

struct TDateTimeValue {
  int year = 1899, month = 12, day = 30;  // the zero date
  int hour = 0, minute = 0, second = 0, msec = 0;
  bool operator==(const TDateTimeValue&) const = default;
};

// A typed value for views: NULL, text, whole number, number, boolean, date-time.
using TFieldValue =
    std::variant<std::monostate, std::string, long long, double, bool, TDateTimeValue>;

// How date cells of one load are read. `xDateFormat` 0 reads results from the
// gateway and detects the layout from the first date cell (`mssqlDateMode`
// 1 to 4); 1 is month/day/year, 2 day/month/year, 10 "yyyy-mm-ddThh:nn:ss.zzz".
struct TDateReading {
  int xDateFormat = 0;
  int mssqlDateMode = 0;
};

// Undoes the value escapes of result tables ("<dorvan:ln>", "<dorvan:tab>",
// "&lt;", "&gt;") and appends the result to `out`.
void AppendUnescapedCell(std::string_view cell, std::string& out);

// Converts one unescaped cell into a stored value appended to `out`; false means
// NULL (nothing appended). Raises the date-reading errors of modes 1, 2 and 10
// and "'x' is not a valid integer value" / "... floating point value" for numbers.
bool AppendStoredValue(std::string_view cell, const TFieldDef& field, TDateReading& dates,
                       std::string& out);

// Reads a date cell by the reading mode; raises in modes 1, 2 and 10, gives the
// zero date for a cell that does not fit the detected layout of mode 0.
TDateTimeValue ReadDateCell(std::string_view cell, TDateReading& dates);

// Converts a text that a user typed (or a program set) into a stored value:
// numbers with "." or ",", booleans as 1/0/true/false, dates as
// "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]" (or with "T"), times as "hh:nn[:ss[.zzz]]".
// Raises "'x' is not a valid ... value" when the text does not fit the type.
std::string StoredFromInput(std::string_view text, FieldType type);

// Checks a stored value read from elsewhere (a data packet); raises as above.
void ValidateStored(std::string_view stored, FieldType type);

std::string FormatPacketDate(const TDateTimeValue& d);   // yyyymmddThh:nn:sszzz
TDateTimeValue ParseStoredDate(std::string_view stored);  // of FormatPacketDate
std::string FormatIsoDateTime(const TDateTimeValue& d);  // yyyy-mm-dd hh:nn:ss.zzz
std::string FormatIsoDate(const TDateTimeValue& d);      // yyyy-mm-dd
std::string FormatIsoTime(const TDateTimeValue& d);      // hh:nn:ss.zzz

// The display text of a stored value (what grids and lists show).
std::string DisplayText(std::string_view stored, FieldType type);
TFieldValue TypedValue(const std::optional<std::string_view>& stored, FieldType type);

// XML escape of a packet value: "&", characters above 127 as numeric
// references, CR, LF and TAB, double quote, "<" and ">".
void AppendXmlEscaped(std::string_view value, std::string& out);
// Undoes XML character and entity references.
std::string XmlUnescape(std::string_view text);

// Formats a count with "," as thousands separator.
std::string FormatThousands(long long n);

}  // namespace dorvan
