/*
 * Turns rows from a ResultReader into HTML table rows or tab-separated lines, and builds the
 * matching header of name:type:size cells. Callers take ColumnKinds once per result and pass it
 * with each row, so each non-null cell is rendered by its column's kind. Date values may be
 * reformatted to a fixed 23-character form, timestamps are shown as a decimal or a placeholder,
 * bits as False/True or 0/1, and binaries as a placeholder. Text is escaped only when a byte scan
 * finds something to change, and each "error:" or "warning:" in a value is replaced by a marker.
 */
#include "gateway_page/results/result_rendering.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cstdio>

#include "util/null_cells.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

bool IsDateKind(ColumnKind k) {
  return k == ColumnKind::kDate || k == ColumnKind::kDateTime || k == ColumnKind::kDateTime2 ||
         k == ColumnKind::kSmallDateTime;
}

void AppendColumnHeaders(const std::vector<ColumnInfo>& columns, std::string& out, std::string_view sep,
                         bool leadingSep) {
  // Unnamed columns are called computed_1, computed_2, ... in order among the unnamed ones only;
  // named columns don't advance the count.
  int unnamed = 0;
  bool first = true;
  for (const auto& c : columns) {
    // leadingSep also puts the separator before the first column: HTML needs a <td> for each cell
    // after AutoRowId, while TSV needs separators only between columns.
    if (leadingSep || !first) out.append(sep);
    first = false;
    if (c.name.empty()) {
      out.append("computed_").append(std::to_string(++unnamed));
    } else {
      out.append(c.name);
    }
    // A column id of type int and size 4 gives id:int:4.
    out.append(":").append(c.typeName).append(":").append(std::to_string(c.size));
  }
}

// The bytes that can make a value of a result table need more than a plain copy.
struct HtmlSpecialBytes {
  bool is[256] = {};
  constexpr HtmlSpecialBytes() {
    // The colon is only a cheap first filter; the Needs functions then check whether it ends
    // "error" or "warning".
    for (unsigned char c : {'<', '>', '\r', '\n', ':'}) is[c] = true;
  }
};
constexpr HtmlSpecialBytes kHtmlSpecial;

// True when the value holds "<", ">", CR, LF, "error:" or "warning:".
bool NeedsHtmlEscape(std::string_view v) {
  const auto* d = reinterpret_cast<const unsigned char*>(v.data());
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    if (!kHtmlSpecial.is[d[i]]) continue;
    if (d[i] != ':') return true;
    // In "an error: x" the colon sits at 8, so the check compares v[3..7] with "error" and
    // matches.
    if ((i >= 5 && v.compare(i - 5, 5, "error") == 0) || (i >= 7 && v.compare(i - 7, 7, "warning") == 0)) return true;
  }
  return false;
}

// The bytes that can make a value of a tab-separated line need more than a plain copy.
struct TsvSpecialBytes {
  bool is[256] = {};
  constexpr TsvSpecialBytes() {
    for (unsigned char c : {'\t', '\r', '\n', ':'}) is[c] = true;
  }
};
constexpr TsvSpecialBytes kTsvSpecial;

// True when the value holds TAB, CR, LF, "error:" or "warning:" (a colon
// alone, as in every time of day, needs nothing).
bool NeedsTsvEscape(std::string_view v) {
  const auto* d = reinterpret_cast<const unsigned char*>(v.data());
  for (size_t i = 0, n = v.size(); i < n; ++i) {
    if (!kTsvSpecial.is[d[i]]) continue;
    if (d[i] != ':') return true;
    if ((i >= 5 && v.compare(i - 5, 5, "error") == 0) || (i >= 7 && v.compare(i - 7, 7, "warning") == 0)) return true;
  }
  return false;
}

// Replaces "error:" and "warning:" by their markers while appending.
void AppendMarkers(std::string& out, std::string_view v) {
  size_t pos = 0;
  while (pos < v.size()) {
    size_t e = v.find("error:", pos);
    size_t w = v.find("warning:", pos);
    // npos is the largest size_t, so min picks a real hit whenever either word occurs. The two
    // words can't start at the same place, so hit == e means "error:".
    size_t hit = std::min(e, w);
    if (hit == std::string_view::npos) {
      out.append(v.substr(pos));
      return;
    }
    out.append(v.substr(pos, hit - pos));
    if (hit == e) {
      out.append("<error :>");
      // Skips the six characters of "error:"; the branch below skips the eight of "warning:".
      pos = hit + 6;
    } else {
      out.append("<warning :>");
      pos = hit + 8;
    }
  }
}

}  // namespace

namespace {

// Reads v[at] and v[at+1] without a bound check, so callers check the length first.
bool Digits2(std::string_view v, size_t at) {
  return v[at] >= '0' && v[at] <= '9' && v[at + 1] >= '0' && v[at + 1] <= '9';
}

// "yyyy-MM-dd HH:mm:ss.fff" into out (23 characters); false when the text is no date.
bool FormatDateTimeInto(std::string_view v, char* out) {
  // yyyy-mm-dd[( |T)hh:mm[:ss[.f...]]]
  if (v.size() < 10 || v[4] != '-' || v[7] != '-' || !Digits2(v, 0) || !Digits2(v, 2) || !Digits2(v, 5) ||
      !Digits2(v, 8))
    return false;
  std::memcpy(out, v.data(), 10);
  // The date part is copied as given and the rest is preset to midnight: yyyy-MM-dd alone gives
  // yyyy-MM-dd 00:00:00.000.
  std::memcpy(out + 10, " 00:00:00.000", 13);
  if (v.size() > 10) {
    // A time needs a blank or "T" at 10 and hh:mm at 11..15. Anything else at 10 makes the whole
    // value read as no date.
    if ((v[10] != ' ' && v[10] != 'T') || v.size() < 16 || v[13] != ':' || !Digits2(v, 11) || !Digits2(v, 14))
      return false;
    std::memcpy(out + 11, v.data() + 11, 2);
    std::memcpy(out + 14, v.data() + 14, 2);
    size_t p = 16;
    if (p < v.size() && v[p] == ':') {
      // Seconds are read only after a colon at 16, so a value that ends at minutes keeps :00.000.
      if (v.size() < p + 3 || !Digits2(v, p + 1)) return false;
      std::memcpy(out + 17, v.data() + p + 1, 2);
      p += 3;
      if (p < v.size() && v[p] == '.') {
        size_t q = p + 1;
        // Up to three fraction digits replace the preset zeros: .5 gives .500 and .1234567 gives
        // .123. Further characters are ignored.
        for (size_t k = 0; k < 3 && q < v.size() && v[q] >= '0' && v[q] <= '9'; ++k, ++q) out[20 + k] = v[q];
      }
    }
  }
  return true;
}

}  // namespace

std::string FormatDateTimeValue(std::string_view v) {
  char buffer[23];
  if (!FormatDateTimeInto(v, buffer)) return std::string(v);
  return std::string(buffer, sizeof buffer);
}

std::string TimestampToDecimal(std::string_view bytes) {
  std::uint64_t v = 0;
  // The first eight bytes are read big-endian, and later bytes are ignored: bytes 01 00 give 256.
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return std::to_string(v);
}

std::vector<ColumnKind> ResultRendering::ColumnKinds(const ResultReader& reader) {
  std::vector<ColumnKind> kinds;
  // AppendHtmlRow and AppendTsvRow render exactly as many cells as this vector has entries.
  for (const auto& c : reader.Columns()) kinds.push_back(c.kind);
  return kinds;
}

void ResultRendering::AppendHtmlHeader(const std::vector<ColumnInfo>& columns, std::string& out) {
  // Each HTML row starts with a row-number cell, hence the AutoRowId:int header cell.
  out.append("<tr style='background-color: #aaaaff'><td>AutoRowId:int");
  AppendColumnHeaders(columns, out, "<td>", true);
}

std::string ResultRendering::TsvHeader(const std::vector<ColumnInfo>& columns) {
  std::string out;
  AppendColumnHeaders(columns, out, "\t", false);
  return out;
}

void ResultRendering::AppendHtmlEscaped(std::string& out, std::string_view v) {
  // Fast path: nothing to escape and no "error:" or "warning:" to mark.
  if (!NeedsHtmlEscape(v)) {
    out.append(v);
    return;
  }
  std::string tmp;
  tmp.reserve(v.size() + 16);
  for (char c : v) {
    switch (c) {
      case '<': tmp.append("&lt;"); break;
      case '>': tmp.append("&gt;"); break;
      case '\r': break;
      // CR is dropped and LF becomes <dorvan:ln>, so a CR LF line end becomes a single marker.
      case '\n': tmp.append("<dorvan:ln>"); break;
      default: tmp.push_back(c);
    }
  }
  // Markers are added after escaping: their own < and > stay as written, while a value's < and >
  // are already &lt; and &gt;.
  AppendMarkers(out, tmp);
}

void ResultRendering::AppendTsvEscaped(std::string& out, std::string_view v) {
  if (!NeedsTsvEscape(v)) {
    out.append(v);
    return;
  }
  std::string tmp;
  tmp.reserve(v.size() + 16);
  for (char c : v) {
    switch (c) {
      case '\r': break;
      case '\n': tmp.append("<dorvan:ln>"); break;
      // TAB becomes <dorvan:tab>, so a cell can't split the line. In TSV, < and > are left as they
      // are.
      case '\t': tmp.append("<dorvan:tab>"); break;
      default: tmp.push_back(c);
    }
  }
  AppendMarkers(out, tmp);
}

void ResultRendering::AppendHtmlRow(const ResultReader& reader, const std::vector<ColumnKind>& kinds,
                                       long long rowNumber, std::string& out, bool markNulls) {
  char number[24];
  // 24 characters hold any long long with its sign, so ec is never an error here.
  auto [end, ec] = std::to_chars(number, number + sizeof number, rowNumber);
  (void)ec;
  out.append("<tr><td>").append(number, static_cast<size_t>(end - number));
  for (size_t i = 0; i < kinds.size(); ++i) {
    out.append("<td>");
    // A null cell is an empty <td> unless markNulls adds kNullCell.
    if (reader.IsNull(i)) {
      if (markNulls) out.append(kNullCell);
      continue;
    }
    std::string_view v = reader.Value(i);
    switch (kinds[i]) {
      case ColumnKind::kDate:
      case ColumnKind::kDateTime:
      case ColumnKind::kDateTime2:
      case ColumnKind::kSmallDateTime: {
        char date[23];
        if (FormatDateTimeInto(v, date)) {
          out.append(date, sizeof date);  // digits, blanks and colons only
        } else {
          AppendHtmlEscaped(out, v);
        }
        break;
      }
      case ColumnKind::kTimestamp: out.append(TimestampToDecimal(v)); break;
      // A bit is False only for "0" or "false" in any case; every other value, including the empty
      // text, is True.
      case ColumnKind::kBit: out.append(v == "0" || IEquals(v, "false") ? "False" : "True"); break;
      case ColumnKind::kBinary: out.append(kBinaryPlaceholder); break;
      case ColumnKind::kOther: AppendHtmlEscaped(out, v); break;
    }
  }
}

void ResultRendering::AppendTsvRow(const ResultReader& reader, const std::vector<ColumnKind>& kinds,
                                      std::string& out, bool volumeCells) {
  for (size_t i = 0; i < kinds.size(); ++i) {
    // Tabs go only between cells, so a null cell leaves nothing between its two tabs.
    if (i) out.push_back('\t');
    if (reader.IsNull(i)) continue;
    std::string_view v = reader.Value(i);
    ColumnKind k = kinds[i];
    // With volumeCells, an empty non-null text becomes kEmptyTextCell rather than nothing, as a
    // null would give. Binary and timestamp cells skip this and get the placeholder.
    if (v.empty() && volumeCells && k != ColumnKind::kBinary && k != ColumnKind::kTimestamp) {
      out.append(kEmptyTextCell);
      continue;
    }
    // Date-time kinds are reformatted only without volumeCells, and kDate columns never are. Those
    // values go through AppendTsvEscaped as read.
    if (IsDateKind(k) && k != ColumnKind::kDate && !volumeCells) {
      char date[23];
      if (FormatDateTimeInto(v, date)) {
        out.append(date, sizeof date);  // digits, blanks and colons only
      } else {
        AppendTsvEscaped(out, v);
      }
    } else if (k == ColumnKind::kBit) {
      out.append(v == "0" || IEquals(v, "false") ? "0" : "1");
    } else if (k == ColumnKind::kBinary || k == ColumnKind::kTimestamp) {
      // Timestamps get the placeholder here, not the decimal the HTML row shows.
      out.append(kBinaryPlaceholder);
    } else {
      AppendTsvEscaped(out, v);
    }
  }
}

}  // namespace dorvan::gateway
