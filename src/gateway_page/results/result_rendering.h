// Rendering of result rows: result tables for the result page and
// tab-separated lines for backup files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/db/connection.h"

namespace dorvan::gateway {

// The text written for every binary value.
inline constexpr std::string_view kBinaryPlaceholder = "(binary)";

class ResultRendering {
 public:
  // The kinds of the current result set's columns, in order.
  static std::vector<ColumnKind> ColumnKinds(const ResultReader& reader);
  // The header row: the row-number column, then name:type:size per column.
  static void AppendHtmlHeader(const std::vector<ColumnInfo>& columns, std::string& out);
  // One data row "<tr><td>n<td>v1<td>v2..." (cells and rows never closed).
  // A NULL is an empty cell, or the NULL cell when markNulls is set.
  static void AppendHtmlRow(const ResultReader& reader, const std::vector<ColumnKind>& kinds,
                               long long rowNumber, std::string& out, bool markNulls = false);
  // name:type:size per column joined by TAB.
  static std::string TsvHeader(const std::vector<ColumnInfo>& columns);
  // The values of the row joined by TAB; a NULL is an empty cell. For a
  // backup volume (volumeCells) an empty text is the cell "<dorvan:empty>", so
  // the two stay apart, and a date is the text the database gives (a copy
  // made from the volume answers as its source does); otherwise an empty
  // text is an empty cell too and dates are "yyyy-MM-dd HH:mm:ss.fff".
  static void AppendTsvRow(const ResultReader& reader, const std::vector<ColumnKind>& kinds,
                              std::string& out, bool volumeCells = false);

  // Value escapes of result tables and of tab-separated lines.
  static void AppendHtmlEscaped(std::string& out, std::string_view value);
  static void AppendTsvEscaped(std::string& out, std::string_view value);
};

// Date and time text as "yyyy-MM-dd HH:mm:ss.fff" (finer fractions cut off);
// a text that is no date comes back unchanged.
std::string FormatDateTimeValue(std::string_view value);
// A row version's eight bytes read big-endian, as a decimal number.
std::string TimestampToDecimal(std::string_view bytes);

}  // namespace dorvan::gateway
