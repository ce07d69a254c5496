/*
 * Moves import values through two steps: cells read from a file become stored values
 * (ReadFileCell, then ConvertCell by field type), and stored values become SQL literals for the
 * target page (AppendImportLiteral). A null optional stands for SQL null throughout, and each step
 * decides on its own when an empty text turns into null.
 */
#include "import/import_cells.h"

#include "dataset/dataset_values.h"
#include "dataset/edits_to_sql.h"
#include "util/null_cells.h"
#include "util/text.h"

namespace dorvan {

// Decodes the markers: "a<dorvan:ln>b" gives "a\r\nb", and a "<" that starts no known marker is
// kept, with scanning resuming right after it.
void AppendVolumeUnescaped(std::string_view cell, std::string& out) {
  size_t i = 0;
  while (i < cell.size()) {
    size_t j = cell.find('<', i);
    if (j == std::string_view::npos) {
      out.append(cell.substr(i));
      return;
    }
    out.append(cell.substr(i, j - i));
    std::string_view rest = cell.substr(j);
    if (rest.starts_with("<dorvan:ln>")) {
      out += "\r\n", i = j + 11;
    } else if (rest.starts_with("<dorvan:tab>")) {
      out += '\t', i = j + 12;
    } else if (rest.starts_with("<dorvan:lt>")) {
      out += '<', i = j + 11;
    } else if (rest.starts_with("<error :>")) {
      out += "error:", i = j + 9;
    } else if (rest.starts_with("<warning :>")) {
      out += "warning:", i = j + 11;
    } else {
      out += '<', i = j + 1;
    }
  }
}

void ReadFileCell(std::string_view cell, bool emptyAsText, std::optional<std::string>& out) {
  // An empty cell is null unless emptyAsText, and the kEmptyTextCell marker gives an empty text;
  // clearing in place keeps the string's buffer for the next cell.
  if (cell.empty() && !emptyAsText) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  out->clear();
  if (cell != kEmptyTextCell) AppendVolumeUnescaped(cell, *out);
}

std::optional<std::string> ConvertCell(const std::optional<std::string>& cell, const TFieldDef& field,
                                       TDateMode dates) {
  if (!cell) return std::nullopt;
  const FieldType type = field.type;
  // Text keeps the cell as read, empty included; for any other type an empty cell is null.
  if (IsTextType(type)) return *cell;
  if (cell->empty()) return std::nullopt;
  if (type == FieldType::Boolean) {
    std::string t = Trim(*cell);
    // Trimmed and case-insensitive: " True " gives "TRUE".
    if (t == "1" || IEquals(t, "true")) return std::string("TRUE");
    if (t == "0" || IEquals(t, "false")) return std::string("FALSE");
    throw std::runtime_error("'" + *cell + "' is not a valid boolean value");
  }
  TDateReading reading{static_cast<int>(dates), 0};
  std::string out;
  if (IsDateType(type)) {
    // The slash modes read any numbers; a day or month out of range is no date.
    try {
      AppendStoredValue(*cell, field, reading, out);
      ValidateStored(out, type);
    } catch (const std::exception&) {
      // Any parse or validation error becomes this one message naming the cell.
      throw std::runtime_error("'" + *cell + "' is not a valid date and time");
    }
    return out;
  }
  if (!AppendStoredValue(*cell, field, reading, out)) return std::nullopt;
  return out;
}

namespace {

void Put(std::string& out, int v, int width) {
  // Negatives are written as 0, and wider numbers are not cut: Put(out, 7, 2) writes "07",
  // Put(out, 12345, 4) writes "12345".
  std::string s = std::to_string(v < 0 ? 0 : v);
  if (s.size() < static_cast<size_t>(width)) out.append(width - s.size(), '0');
  out += s;
}

}  // namespace

std::string ImportLiteral(const TFieldDef& field, const std::optional<std::string>& stored, TPageKind page) {
  std::string out;
  AppendImportLiteral(out, field, stored, page);
  return out;
}

void AppendImportLiteral(std::string& out, const TFieldDef& field, const std::optional<std::string>& stored,
                         TPageKind page) {
  if (!stored) {
    out += "null";
    return;
  }
  if (page == TPageKind::SqlServer && IsDateType(field.type)) {
    const TDateTimeValue d = ParseStoredDate(*stored);
    out += '\'';
    // Dates become 'YYYYMMDD' without separators, times 'hh:mm:ss.fff', and other date types
    // 'YYYY-MM-DDThh:mm:ss.fff'.
    if (field.type == FieldType::Date) {
      Put(out, d.year, 4), Put(out, d.month, 2), Put(out, d.day, 2);
    } else if (field.type == FieldType::Time) {
      Put(out, d.hour, 2), out += ':', Put(out, d.minute, 2), out += ':', Put(out, d.second, 2), out += '.',
          Put(out, d.msec, 3);
    } else {
      Put(out, d.year, 4), out += '-', Put(out, d.month, 2), out += '-', Put(out, d.day, 2), out += 'T';
      Put(out, d.hour, 2), out += ':', Put(out, d.minute, 2), out += ':', Put(out, d.second, 2), out += '.',
          Put(out, d.msec, 3);
    }
    out += '\'';
    return;
  }
  if (IsTextType(field.type) && stored->find('\a') != std::string::npos) {
    // The gateway cuts scripts into statements at BEL characters, so a text
    // holding one is sent as pieces joined around char(7).
    const std::string_view join = page == TPageKind::SqlServer ? " + NCHAR(7) + " : " || char(7) || ";
    out += '(';
    bool first = true;
    for (const auto& piece : Split(*stored, "\a")) {
      if (!first) out += join;
      first = false;
      AppendSqlLiteral(out, field, std::string_view(piece));
    }
    out += ')';
    return;
  }
  AppendSqlLiteral(out, field, std::string_view(*stored));
}

}  // namespace dorvan
