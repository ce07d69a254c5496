/*
 * Turns the gateway's tab-separated column descriptor line into editor columns, and normalizes
 * typed names and type texts. ParseColumnDescriptors cuts off each cell's default first, then
 * reads the remaining colon pieces as flags or lengths. All the name helpers go through PlainName,
 * so trimming and unbracketing agree everywhere names are compared or shown.
 */
#include "table_editor/table_columns.h"

#include <cctype>

#include "sql/quoting.h"
#include "util/text.h"

namespace dorvan {

namespace {

// A length piece is all digits, "-1" or "max" in any case; any other unknown piece in a cell is
// ignored.
bool IsLengthPiece(std::string_view p) {
  return IsDigits(p) || p == "-1" || IEquals(p, "max");
}

}  // namespace

std::vector<TEditorColumn> ParseColumnDescriptors(std::string_view line) {
  std::vector<TEditorColumn> columns;
  for (const std::string& cell : Split(line, "\t")) {
    if (Trim(cell).empty()) continue;
    std::string head = cell;
    TEditorColumn c;
    // The default is cut off before splitting on ":", so it never breaks into pieces; e.g.
    // "Price:decimal:10:2:DEF=0" gives the head "Price:decimal:10:2" and the default "0".
    if (size_t def = cell.find(":DEF="); def != std::string::npos) {
      head = cell.substr(0, def);
      c.defaultText = ReplaceAll(std::string_view(cell).substr(def + 5), "[colon]", ":");
    }
    std::vector<std::string> pieces = Split(head, ":");
    c.name = pieces[0];
    std::string type = pieces.size() > 1 ? Trim(pieces[1]) : std::string();
    std::vector<std::string> numbers;
    for (size_t i = 2; i < pieces.size(); ++i) {
      const std::string p = Trim(pieces[i]);
      if (p == "REQ") {
        c.nullable = false;
      } else if (p == "IDENT") {
        c.identity = true;
      } else if (p == "PK") {
        c.key = true;
      } else if (IsLengthPiece(p) && numbers.size() < 2) {
        numbers.push_back(p == "-1" || IEquals(p, "max") ? "MAX" : p);
      }
    }
    if (!numbers.empty()) type += "(" + Join(numbers, ",") + ")";
    c.type = type;
    columns.push_back(std::move(c));
  }
  return columns;
}

std::string RowTypeText(const TEditorColumn& column) {
  return column.identity ? column.type + " identity" : column.type;
}

std::string ApplyTypeTextRule(std::string_view text) {
  const std::string lower = ToLower(text);
  // Texts without "varchar", or with both parentheses, are returned unchanged.
  if (!Contains(lower, "varchar") || (Contains(lower, "(") && Contains(lower, ")"))) return std::string(text);
  std::string length;
  // Every digit is gathered in order, so "varchar 2x5" gives "25"; "max" anywhere then overrides
  // the digits.
  for (char c : lower)
    if (std::isdigit(static_cast<unsigned char>(c))) length += c;
  if (Contains(lower, "max")) length = "MAX";
  if (length.empty()) length = "50";
  const std::string trimmed = Trim(lower);
  // The result is lower case, e.g. "VARCHAR 100" gives "varchar(100)"; a text that contains
  // "varchar" but starts with something else stays as typed.
  if (StartsWith(trimmed, "varchar")) return "varchar(" + length + ")";
  if (StartsWith(trimmed, "nvarchar")) return "nvarchar(" + length + ")";
  return std::string(text);
}

const std::vector<std::string>& EditorTypesList() {
  static const std::vector<std::string> types = {
      "bigint",   "binary(50)",    "bit",           "char(10)",     "datetime",       "decimal(18,0)",
      "float",    "image",         "int",           "int identity", "money",          "nchar(10)",
      "ntext",    "numeric(18,0)", "nvarchar(50)",  "nvarchar(MAX)", "real",          "smalldatetime",
      "smallint", "smallmoney",    "sql_variant",   "text",         "timestamp",      "tinyint",
      "uniqueidentifier", "varbinary(50)", "varbinary(MAX)", "varchar(50)", "varchar(MAX)", "xml"};
  return types;
}

std::string RefusedName(std::string_view name) {
  const std::string plain = PlainName(name);
  // A name made only of brackets or blanks is shown as typed rather than as an empty string.
  return plain.empty() ? Trim(name) : plain;
}

std::string PlainName(std::string_view name) { return Trim(sql::UnbracketName(Trim(name))); }

std::string EditorNameKey(std::string_view name) { return ToLower(PlainName(name)); }

}  // namespace dorvan
